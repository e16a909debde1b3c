#pragma once
// One run of quillon-cli against the device core: identify the device (the
// same Refresh the window runs at start-up), carry out the command, print
// the result and end with the exit status.

#include "cli/cli_request.h"
#include "core/device.h"

#include <QObject>
#include <QTextStream>
#include <QElapsedTimer>
#include <QTimer>
#include <array>
#include <optional>

namespace CliExit {
constexpr int Done = 0;
constexpr int Cancelled = 1;
constexpr int NoDevice = 2;
constexpr int Refused = 3;
constexpr int Usage = 64;
constexpr int FileRefused = 65;
constexpr int StoreUnusable = 74;
constexpr int Interrupted = 130;
}

class TCliSession : public QObject {
    Q_OBJECT
public:
    TCliSession(const TCliRequest& request, std::unique_ptr<TComPort> port, QTextStream& out, QTextStream& err);

    // Starts the conversation; Finished comes with the exit status.
    void Start();
    // A termination signal: a running upload is stopped cleanly first (the
    // stop reply is awaited), anything else ends at once.
    void Interrupt();

signals:
    void Finished(int exitStatus);

private:
    enum class Phase { Identifying, Acting, ReadingBack, Uploading, Done };

    // The CLI waits on the core's operations; it knows no reply code.
    void OnOperationEnded(const TOperationResult& result);
    // An operation that did not end as done: the exit status and the line
    // that say why, for the operation's kind and the phase the run is in.
    void EndUnsuccessful(TOperation operation, TOutcome outcome, quint8 errorCode);
    void StartCommand();
    void Finish(int exitStatus, const QString& errorLine = {});
    void PrintIdentity();
    void PrintChannels(quint8 onlyChannel);
    void PrintParams();
    void StartUpload();
    void OnUploadEnded(const TOperationResult& result);
    void ShowProgress(bool final, qint64 bytesConfirmed);
    QString PortName() const;

    TCliRequest request_;
    TDevice device_;
    QTextStream& out_;
    QTextStream& err_;
    Phase phase_ = Phase::Identifying;
    std::array<std::optional<TChannelSettings>, 4> channels_;
    bool paramsRead_ = false;   // a whole parameter record came since it was last asked for
    QString lastStatus_;
    QStringList openFailures_;
    // The upload: what the check and the transfer reported, when it began,
    // whether the operator stopped it, the last progress shown.
    QStringList uploadMessages_;
    QElapsedTimer uploadClock_;
    bool interrupted_ = false;
    bool cancelRefused_ = false;   // Ctrl+C came after the last packet: the upload ends as it is
    int shownDecile_ = -1;
};
