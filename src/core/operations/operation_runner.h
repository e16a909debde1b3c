#pragma once
// The one runner of operations on the line. It holds the reply timer and
// the operation under way, and keeps the rules that concern every
// operation in one place: a new operation ends the one running as
// cancelled; a reply that answers the step under way moves the operation
// on, and the answer to its last step ends it as done; an error reply, an
// unreadable reply, the reply time-out and a lost port end it as the step
// says; a reply to another command (a late one) neither answers the step
// nor stops the time-out that waits for its answer.

#include "core/addparams/parameter_exchange.h"
#include "core/channels/channel_exchange.h"
#include "core/identification/identification.h"
#include "core/link/link.h"
#include "core/message/message_upload.h"
#include "core/operations/operation.h"
#include "core/reconnect/reconnect_watch.h"
#include "core/report/reporter.h"
#include "core/router/reply_router.h"
#include "core/search/port_search.h"
#include "core/timer/reply_timer.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The device needs this long after a stop before it is read again.
constexpr int WaitBeforeRefreshMs = 2000;

class TOperationRunner;

// The parts an operation drives.
struct TOperationParts {
    TLink& link;
    TPortSearch& search;
    TReplyRouter& router;
    TIdentification& identification;
    TChannelExchange& channels;
    TParameterExchange& params;
    TMessageUpload& upload;
    TReconnectWatch& reconnect;
    const TReporter& report;
    // The blocking waits (2000 ms before the Refresh that follows an upload).
    const std::function<void(int milliseconds)>& wait;
};

// An operation on the line: its table of steps, where it stands, and what
// its steps mean beyond the runner's rules.
class TLineOperation {
public:
    TLineOperation(TOperation kind, TOperationRunner& runner);
    virtual ~TLineOperation() = default;
    TLineOperation(const TLineOperation&) = delete;
    TLineOperation& operator=(const TLineOperation&) = delete;

    TOperation Kind() const { return kind_; }
    TStepTracker& Steps() { return steps_; }
    const TStepTracker& Steps() const { return steps_; }

    // Sends the first step's command (or ends at once).
    virtual void Start() = 0;
    // What the step under way says of a time-out: the device search moves
    // on to the next port, and the operation with it (a Refresh's steps; a
    // Refresh also before its first question).
    bool Searching() const
    {
        const TStep* step = steps_.Current();
        return step ? step->AtTimeOut == TStep::SearchGoesOn : searchesFromStart_;
    }
    // What the step under way says of an error reply: the message transfer
    // stops and reports the end itself; neither an error reply, an
    // unreadable one nor an error escaping the step ends the operation here.
    bool TransferReports() const
    {
        const TStep* step = steps_.Current();
        return step && step->AtError == TStep::TransferAborts;
    }
    // How the operation ends when its last step is answered, and what it
    // adds to any end (an upload's account of its message).
    virtual TOutcome DoneOutcome() const { return TOutcome::Done; }
    virtual void Complete(TOperationResult&) const {}

protected:
    TOperationRunner& runner_;
    TOperationParts& parts_;
    bool searchesFromStart_ = false;

private:
    TOperation kind_;
    TStepTracker steps_;
};

class TOperationRunner {
public:
    // ticks: null for a tick a second on the event loop.
    TOperationRunner(const TReporter& report, std::unique_ptr<TTickSource> ticks);
    ~TOperationRunner();
    // The parts are made after the runner (the upload stops its timer).
    void Attach(TOperationParts& parts);

    TReplyTimer& Timer() { return timer_; }
    const TReplyTimer& Timer() const { return timer_; }
    TOperationParts& Parts() { return *parts_; }
    std::optional<TOperation> Running() const;

    // Starts an operation a front end (or the core, after a port came back)
    // asked for; the one running ends as cancelled, unless it refuses the
    // new one (an upload under way refuses another upload).
    void Begin(std::unique_ptr<TLineOperation> operation);
    // Ends the operation under way, once.
    void End(TOutcome outcome, quint8 errorCode = 0);
    // The message transfer reported its end: the upload under way ends with
    // it, or, when the device confirmed the stop, goes on with its last steps.
    void TransferEnded(const TUploadResult& result);
    void StopConfirmed(const std::optional<TUploadResult>& result, bool refresh, const QString& confirmation);

    // What the line and the timer report.
    void CommandSent(quint8 code);
    void SendFailed();
    void FrameCut(TReply payload);
    void TimedOut();
    // The port closed; lost: under the program.
    void PortClosed(bool lost, quint8 comNumber);
    // A network port's open under way ended, opened or failed for reason:
    // what waited for it goes on.
    void OpenSettled(bool opened, const QString& reason);
    // An error escaped a step (a reply that could not be read).
    void StepFailed();

    // The Auto search that skips unopenable ports found none left to open.
    void EndSearchWithoutPorts();

    std::function<void(TOperation operation)> Started;
    std::function<void(const TOperationResult& result)> Ended;
    // A reply was routed by its code and handled (the unknown-code branch too).
    std::function<void(quint8 code)> Routed;
    // The device answered with an error reply.
    std::function<void(quint8 errorCode)> ErrorReply;
    std::function<void(bool searchGoesOn)> ReplyTimedOut;

private:
    // Keeps an ended operation alive until no step of it can be on the
    // stack any more.
    struct TScope {
        explicit TScope(TOperationRunner& runner);
        ~TScope();
        TOperationRunner& runner;
    };

    const TReporter& report_;
    TReplyTimer timer_;
    TOperationParts* parts_ = nullptr;
    std::unique_ptr<TLineOperation> running_;
    std::vector<std::unique_ptr<TLineOperation>> ended_;
    int depth_ = 0;
    // A command went out while a reply was being handled.
    bool sentWhileHandling_ = false;
};

// The operations.

// A sequence whose first command one call sends.
class TSequenceOperation final : public TLineOperation {
public:
    TSequenceOperation(TOperation kind, TOperationRunner& runner, std::function<void()> first)
        : TLineOperation(kind, runner), first_(std::move(first))
    {
    }
    void Start() override { first_(); }

private:
    std::function<void()> first_;
};

// Finds the device, identifies it and reads its channels and parameters.
class TRefreshOperation final : public TLineOperation {
public:
    // onOpenPort: the port is open already (it came back) and is where the
    // device is asked; announce runs before the first question.
    TRefreshOperation(TOperationRunner& runner, bool onOpenPort = false, std::function<void()> announce = {})
        : TLineOperation(TOperation::Refresh, runner), onOpenPort_(onOpenPort), announce_(std::move(announce))
    {
        searchesFromStart_ = true;
    }
    void Start() override;

    // What every Refresh does before it asks: whatever was awaited on the
    // old port is no longer, and the device that answers may be another.
    static void Prepare(TOperationRunner& runner);
    // Opens the port the search starts on and, once it has settled, asks
    // who is there (then runs asked), unless the search ended without a
    // port to ask on.
    static void AskFirstPort(TOperationRunner& runner, std::function<void()> asked = nullptr);

private:
    bool onOpenPort_;
    std::function<void()> announce_;
};

// The message into the flash, the stop, the channel reset and, when asked,
// the Refresh that shows what the device now holds.
class TUploadOperation final : public TLineOperation {
public:
    TUploadOperation(TOperationRunner& runner, QString fileName, bool refreshAfterStop)
        : TLineOperation(TOperation::Upload, runner), fileName_(std::move(fileName)),
          refreshAfterStop_(refreshAfterStop)
    {
    }
    // The sound given whole, read and checked before (no file is opened).
    TUploadOperation(TOperationRunner& runner, QByteArray sound, bool refreshAfterStop)
        : TLineOperation(TOperation::Upload, runner), sound_(std::move(sound)), soundGiven_(true),
          refreshAfterStop_(refreshAfterStop)
    {
    }
    void Start() override;
    // The transfer has not ended yet: it reports its end.
    bool TransferUnderway() const { return !account_; }
    // The transfer ended before a confirmed stop: its account goes with the end.
    void KeepAccount(const TUploadResult& account) { account_ = account; }
    TOutcome DoneOutcome() const override;
    void Complete(TOperationResult& result) const override { result.Upload = account_; }

    // The device confirmed the stop: the transfer's account is kept for the
    // end, and the last steps go out.
    void StopConfirmed(const TUploadResult& result, bool refresh, const QString& confirmation);

private:
    QString fileName_;
    QByteArray sound_;
    bool soundGiven_ = false;
    bool refreshAfterStop_;
    // How the message transfer ended, once it has.
    std::optional<TUploadResult> account_;
};

// The outcome of an upload whose transfer ended before the stop was confirmed.
TOutcome OutcomeOf(TUploadOutcome outcome);
