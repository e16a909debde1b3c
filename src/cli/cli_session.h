#pragma once
// One run of quillon-cli against the device core: identify the device (the
// same Refresh the window runs at start-up), carry out the command, print
// the result and end with the exit status.

#include "cli/cli_request.h"
#include "core/device.h"
#include "core/profile/device_profile.h"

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
constexpr int Mismatch = 4;   // restore: the device read back differs from the profile
constexpr int Usage = 64;
constexpr int FileRefused = 65;
constexpr int StoreUnusable = 74;
constexpr int Interrupted = 130;
}

// What main() prepared once for every device of the run.
struct TCliShared {
    std::optional<TDeviceProfile> Profile;   // diff, restore: the profile read and checked
    // The greeting's (restore --with-message) or the message's (upload on
    // several devices) sound, read and checked once; no file is held.
    std::optional<QByteArray> Sound;
    // Several devices at once: nothing is asked, no progress line is drawn,
    // and the two seconds before a device is read again after an upload
    // hold no other device back.
    bool Many = false;
    // Several devices: where --log's debug lines go, each after its port's
    // name (the rest of a device's output waits for its one line).
    QTextStream* Log = nullptr;
};

// How one device's run ended, for the line a run on several devices prints.
struct TCliDeviceReport {
    QString Port;            // "COM2 (/dev/ttyUSB1)"
    bool Identified = false;
    qint32 Serial = 0;
    int Exit = -1;
    QStringList Changed;     // restore: the fields written; diff: those that differ
    QString Detail;          // backup: the file written; upload: the bytes stored
    QString Error;           // why it did not end as done
    double Seconds = 0;
};

class TCliSession : public QObject {
    Q_OBJECT
public:
    TCliSession(const TCliRequest& request, std::unique_ptr<TComPort> port, QTextStream& out, QTextStream& err,
                const TCliShared* shared = nullptr);

    // Once Finished came: how this device's run ended.
    const TCliDeviceReport& Report() const { return report_; }

    // Starts the conversation; Finished comes with the exit status.
    void Start();
    // A termination signal: a running upload is stopped cleanly first (the
    // stop reply is awaited), anything else ends at once.
    void Interrupt();

signals:
    void Finished(int exitStatus);

private:
    enum class Phase { Identifying, Acting, ReadingBack, Uploading, WaitingAfterUpload, Restoring, Verifying, Done };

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
    // Why the port was lost, in brackets, when the port layer knows (a
    // serial server's words); empty otherwise.
    QString LossReason() const;
    // What {port} in a backup's file name becomes: COMn, the device file's name, or HOST-PORT.
    QString PortFileName() const;

    // Profiles.
    TDeviceRecords Records() const;
    void Backup();
    void Diff();
    void Restore();
    // Writes the next record that differs from the profile, or reads the
    // device back once all are written.
    void WriteNextRecord();
    void Verify();
    // The line for a restore that stopped part of the way.
    QString RestoreProgressText() const;
    void PrintDifferences(const QList<TProfileDifference>& differences);
    bool ConfirmRestore(int fields);
    // After an upload on several devices or a restore's greeting: the two
    // seconds the device needs, then it is read again, without blocking.
    void ReadAgainAfterUpload();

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

    const TCliShared* shared_ = nullptr;
    TCliDeviceReport report_;
    QElapsedTimer clock_;
    // The restore: the differences being written, the records still to
    // write (channel 1..4, 0 for the parameters), the fields written so far.
    QList<TProfileDifference> restoring_;
    QList<int> toWrite_;
    QStringList written_;
    bool restoreStarted_ = false;
    bool greetingWritten_ = false;
    QTimer readAgain_;
};
