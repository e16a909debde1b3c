#include "core/operations/operation_runner.h"

#include <QCoreApplication>

namespace {
// The status text of a search or a command that got no reply.
constexpr const char* kNoReply = QT_TRANSLATE_NOOP("TDevice", "Нет ответа от устройства");

bool IsReply(TReply payload)
{
    return payload.size() >= 2 && (payload[0] == statusOk || payload[0] == statusError);
}
}

TLineOperation::TLineOperation(TOperation kind, TOperationRunner& runner)
    : runner_(runner), parts_(runner.Parts()), kind_(kind), steps_(StepsOf(kind))
{
}

// --- The runner ----------------------------------------------------------------------

TOperationRunner::TScope::TScope(TOperationRunner& r) : runner(r)
{
    ++runner.depth_;
}

TOperationRunner::TScope::~TScope()
{
    if (--runner.depth_ == 0)
        runner.ended_.clear();
}

TOperationRunner::TOperationRunner(const TReporter& report, std::unique_ptr<TTickSource> ticks)
    : report_(report), timer_(report, std::move(ticks))
{
}

TOperationRunner::~TOperationRunner() = default;

void TOperationRunner::Attach(TOperationParts& parts)
{
    parts_ = &parts;
}

std::optional<TOperation> TOperationRunner::Running() const
{
    if (!running_)
        return std::nullopt;
    return running_->Kind();
}

void TOperationRunner::Begin(std::unique_ptr<TLineOperation> operation)
{
    TScope scope(*this);
    if (operation->Kind() == TOperation::Upload && parts_->upload.Running()) {
        report_.Debug(QStringLiteral("Загрузка сообщения уже идёт"));
        return;
    }
    // Whatever waited for a port being opened is of the operation this one
    // replaces, or of a search no operation waits for any more.
    parts_->search.Forget();
    if (running_)
        End(TOutcome::Cancelled);
    // A new read or write of channels ends a chain that did not finish, so
    // that it cannot carry on into what the operator asks now.
    switch (operation->Kind()) {
    case TOperation::ReadChannel:
    case TOperation::ReadAllChannels:
    case TOperation::WriteChannel:
    case TOperation::WriteAllChannels: parts_->channels.Abandon(); break;
    default: break;
    }
    running_ = std::move(operation);
    const TOperation kind = running_->Kind();
    if (Started)
        Started(kind);
    running_->Start();
}

void TOperationRunner::End(TOutcome outcome, quint8 errorCode)
{
    if (!running_)
        return;
    TOperationResult result;
    result.Operation = running_->Kind();
    result.Outcome = outcome;
    result.ErrorCode = errorCode;
    running_->Complete(result);
    ended_.push_back(std::move(running_));
    if (Ended)
        Ended(result);
}

void TOperationRunner::TransferEnded(const TUploadResult& result)
{
    // An upload that a later operation cancelled has ended already.
    if (!running_ || running_->Kind() != TOperation::Upload ||
        !static_cast<TUploadOperation&>(*running_).TransferUnderway())
        return;
    // The account goes with the end; the operation's steps end here.
    static_cast<TUploadOperation&>(*running_).KeepAccount(result);
    End(OutcomeOf(result.Outcome), result.ErrorCode);
}

void TOperationRunner::StopConfirmed(const std::optional<TUploadResult>& result, bool refresh,
                                     const QString& confirmation)
{
    if (result && running_ && running_->Kind() == TOperation::Upload &&
        static_cast<TUploadOperation&>(*running_).TransferUnderway()) {
        static_cast<TUploadOperation&>(*running_).StopConfirmed(*result, refresh, confirmation);
        return;
    }
    // A stop confirmed after the upload had ended (its time-out gave up on
    // it): the device is left as after any stop, on its own account.
    parts_->channels.Reset(0);
    if (refresh) {
        parts_->wait(WaitBeforeRefreshMs);
        report_.Status(QString());
        Begin(std::make_unique<TRefreshOperation>(*this));
        parts_->params.ShowAfterRecord(confirmation);
    } else if (!confirmation.isEmpty()) {
        report_.Status(confirmation);
    }
}

void TOperationRunner::CommandSent(quint8 code)
{
    timer_.CommandSent();
    sentWhileHandling_ = true;
    if (running_)
        running_->Steps().CommandSent(code);
}

void TOperationRunner::SendFailed()
{
    // An upload cannot wait for a reply to a packet that never left.
    if (parts_->upload.Running())
        parts_->upload.EndUnanswered(TUploadOutcome::PortLost);
}

void TOperationRunner::FrameCut(TReply payload)
{
    TScope scope(*this);
    TLineOperation* operation = running_.get();
    // Only a frame with a status the device sends, and a code, is a reply: a
    // stray marker in the noise cuts out an empty or garbled frame, and the
    // reply the noise spoiled is still awaited (and timed out).
    const bool reply = IsReply(payload);
    const bool answersStep = reply && operation && operation->Steps().Answers(payload[1]);
    if (answersStep)
        operation->Steps().Answered();
    sentWhileHandling_ = false;
    const TRouting routing = parts_->router.Dispatch(payload);
    const bool sent = std::exchange(sentWhileHandling_, false);
    if (routing.Routed && Routed)
        Routed(routing.Code);
    if (routing.ErrorCode && ErrorReply)
        ErrorReply(*routing.ErrorCode);
    // The operation the reply reached (a handler may have ended it, or a
    // Refresh begun in its place).
    const bool stillRunning = running_ && running_.get() == operation;
    const bool awaited = stillRunning && operation->Steps().Awaiting() && !answersStep;
    // A reply to another command while the step's answer is awaited (a late
    // one) leaves the time-out waiting for that answer; any other reply ends
    // the wait, unless a command that followed it is awaited now.
    const bool endsStep = routing.ErrorCode || routing.Unreadable || answersStep;
    if (reply && !sent && (!awaited || endsStep))
        timer_.Answered();
    if (!stillRunning || operation->TransferReports() || !reply)
        return;
    if (routing.ErrorCode) {
        End(TOutcome::Refused, *routing.ErrorCode);
    } else if (routing.Unreadable) {
        End(TOutcome::Malformed);
    } else if (answersStep && !operation->Steps().Awaiting()) {
        // Nothing followed the answer: the last step is done; any other
        // step's part always sends what follows, so nothing more can come.
        const TStep* step = operation->Steps().Current();
        End(step && step->After == TStep::Last ? operation->DoneOutcome() : TOutcome::Malformed);
    }
}

void TOperationRunner::TimedOut()
{
    TScope scope(*this);
    TOperationParts& parts = *parts_;
    parts.params.ForgetStatusAfterRecord();
    parts.channels.Abandon();
    if (running_)
        running_->Steps().Forget();
    report_.Debug(QStringLiteral("Превышен интервал ожидания для устройства"));
    report_.Status(QCoreApplication::translate("TDevice", kNoReply));
    if (parts.upload.Running()) {
        // The device that fell silent mid-upload is the one we found: the
        // upload ends here, and the search does not move on to other ports.
        timer_.Stop();
        parts.upload.EndUnanswered(TUploadOutcome::TimedOut);
        if (ReplyTimedOut)
            ReplyTimedOut(false);
        return;
    }
    const bool searching = running_ && running_->Searching();
    // While a lost port is waited for, only a Refresh searches other ports:
    // a command that went nowhere does not start a search.
    const bool awaitingLostPort = parts.reconnect.Watching() && !searching;
    if (!parts.search.GoesOn() || awaitingLostPort) {
        timer_.Stop();
        if (ReplyTimedOut)
            ReplyTimedOut(false);
        End(TOutcome::TimedOut);
        return;
    }
    if (ReplyTimedOut)
        ReplyTimedOut(true);
    // The search goes on: a Refresh goes on with it; any other operation
    // has ended unanswered, and the search is the core's own.
    if (!searching)
        End(TOutcome::TimedOut);
    parts.search.OpenNext([this] {
        if (running_)
            running_->Steps().Restart();
        TOperationParts& parts = *parts_;
        if (!parts.search.SkipsUnopenable()) {
            parts.identification.AskSerialNumber();
            return;
        }
        parts.search.OpenUntilOneOpens([this](bool opened) {
            if (opened)
                parts_->identification.AskSerialNumber();
            else
                EndSearchWithoutPorts();
        });
    });
}

void TOperationRunner::OpenSettled(bool opened, const QString& reason)
{
    TScope scope(*this);
    parts_->search.OpenSettled(opened, reason);
}

void TOperationRunner::EndSearchWithoutPorts()
{
    report_.Debug(QStringLiteral("Не удалось открыть ни один порт"));
    report_.Status(QCoreApplication::translate("TDevice", kNoReply));
    timer_.Stop();
    if (ReplyTimedOut)
        ReplyTimedOut(false);
    End(TOutcome::TimedOut);
}

void TOperationRunner::PortClosed(bool lost, quint8 comNumber)
{
    TScope scope(*this);
    // No reply can come through a closed port: a running upload ends now,
    // not at a time-out, and so does any other operation but a search
    // (whose time-out moves on to the next port, or ends it).
    if (parts_->upload.Running()) {
        parts_->upload.EndUnanswered(TUploadOutcome::PortLost);
        return;
    }
    if (!running_)
        return;
    if (running_->Searching()) {
        if (!lost)
            return;   // the search itself closed it, to open the next
        // The search ends with the port it was on: the device that was there
        // is waited for (when the reconnect is on), not looked for elsewhere
        // at the same time.
        timer_.Forget();
        timer_.Stop();
        report_.Debug(QStringLiteral("Поиск устройства прекращён: порт COM%1 закрыт").arg(comNumber));
        End(TOutcome::PortLost);
    } else if (timer_.Pending()) {
        timer_.Forget();
        End(TOutcome::PortLost);
    }
}

void TOperationRunner::StepFailed()
{
    if (running_ && !running_->TransferReports())
        End(TOutcome::Malformed);
}

// --- The operations ---------------------------------------------------------------------

void TRefreshOperation::Prepare(TOperationRunner& runner)
{
    runner.Timer().Forget();
    runner.Parts().params.ForgetDevice();
}

void TRefreshOperation::AskFirstPort(TOperationRunner& runner, std::function<void()> asked)
{
    auto ask = [&runner, asked = std::move(asked)] {
        runner.Parts().identification.Start();
        if (asked)
            asked();
    };
    runner.Parts().search.OpenFirst([&runner, ask = std::move(ask)] {
        TOperationParts& parts = runner.Parts();
        if (!parts.search.SkipsUnopenable() || parts.search.SelectedPort() != 0) {
            ask();
            return;
        }
        parts.search.OpenUntilOneOpens([&runner, ask](bool opened) {
            if (opened)
                ask();
            else
                runner.EndSearchWithoutPorts();
        });
    });
}

void TRefreshOperation::Start()
{
    Prepare(runner_);
    if (!onOpenPort_) {
        AskFirstPort(runner_);
        return;
    }
    if (announce_)
        announce_();
    parts_.identification.Start();
}

void TUploadOperation::Start()
{
    if (soundGiven_)
        parts_.upload.StartWithSound(sound_, refreshAfterStop_);
    else
        parts_.upload.Start(fileName_, refreshAfterStop_);
}

TOutcome TUploadOperation::DoneOutcome() const
{
    return account_ && account_->Outcome == TUploadOutcome::Cancelled ? TOutcome::Cancelled : TOutcome::Done;
}

void TUploadOperation::StopConfirmed(const TUploadResult& result, bool refresh, const QString& confirmation)
{
    account_ = result;
    // Whatever the message did to the channels' state is undone.
    parts_.channels.Reset(0);
    if (!refresh) {
        if (!confirmation.isEmpty())
            parts_.report.Status(confirmation);
        return;
    }
    parts_.wait(WaitBeforeRefreshMs);
    // The Refresh's own steps, as part of the upload: the device is read
    // again, and the confirmation is shown once its parameter record came,
    // in place of the record's own status text.
    parts_.report.Status(QString());
    TRefreshOperation::Prepare(runner_);
    TRefreshOperation::AskFirstPort(runner_, [this, confirmation] { parts_.params.ShowAfterRecord(confirmation); });
}

TOutcome OutcomeOf(TUploadOutcome outcome)
{
    switch (outcome) {
    case TUploadOutcome::Stored: return TOutcome::Done;
    case TUploadOutcome::FileRefused:
    case TUploadOutcome::TooLong: return TOutcome::NotStarted;
    case TUploadOutcome::DeviceRefused: return TOutcome::Refused;
    case TUploadOutcome::TimedOut: return TOutcome::TimedOut;
    case TUploadOutcome::PortLost: return TOutcome::PortLost;
    case TUploadOutcome::Unreadable: return TOutcome::Malformed;
    case TUploadOutcome::Cancelled: return TOutcome::Cancelled;
    }
    return TOutcome::Done;
}
