#include "core/device.h"

#include "platform/app_errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

namespace {
constexpr int WaitBeforeRefreshMs = 2000;
constexpr int WaitWhileClosingMs = 1500;
// The status text of a search or a command that got no reply.
constexpr const char* kNoReply = QT_TRANSLATE_NOOP("TDevice", "Нет ответа от устройства");
}

TDevice::TDevice(std::unique_ptr<TComPort> port, std::unique_ptr<TTickSource> ticks, QObject* parent)
    : QObject(parent),
      link_(std::move(port), report_),
      timer_(report_, std::move(ticks)),
      search_(link_, report_),
      router_(report_),
      identification_(link_, report_),
      channels_(link_, report_),
      params_(link_, report_),
      upload_(link_, report_, timer_, params_),
      archive_(report_),
      reconnect_(report_)
{
    // The waits block the thread: no event and no received byte is handled meanwhile.
    BlockingWait = [](int milliseconds) { QThread::msleep(ulong(milliseconds)); };
    WireParts();
}

TDevice::~TDevice()
{
    // The port's close notification must not reach a half-destroyed device.
    TComPort& port = link_.Port();
    port.OnPortClose = nullptr;
    port.OnTrigger = nullptr;
    port.OnPortOpen = nullptr;
    port.OnTriggerLineError = nullptr;
    port.OnNote = nullptr;
    link_.Close();
}

void TDevice::WireParts()
{
    report_.DebugLine = [this](const QString& line) { emit DebugLine(line); };
    report_.StatusText = [this](const QString& text) { emit StatusText(text); };

    TComPort& port = link_.Port();
    port.OnTrigger = [this](quint16 count) { Guarded([&] { link_.BytesArrived(count); }); };
    port.OnPortOpen = [this] {
        Guarded([&] {
            link_.PortOpened();
            // Whichever port the program opened, it no longer waits for the lost one.
            reconnect_.Stop();
        });
    };
    port.OnPortClose = [this] { Guarded([&] { PortClosed(); }); };
    port.OnTriggerLineError = [this] { Guarded([&] { report_.Debug(QStringLiteral("Error in Line")); }); };
    port.OnNote = [this](const QString& text) { report_.Debug(text); };
    timer_.Source().OnTick = [this] { Guarded([&] { timer_.Tick(); }); };
    timer_.TimedOut = [this] { ReplyTimeOut(); };
    reconnect_.Source().OnTick = [this] { Guarded([&] { reconnect_.Tick(); }); };
    reconnect_.PathBack = [this] { PortPathBack(); };

    link_.BeforeSend = [this] { timer_.CommandSent(); };
    // An upload cannot wait for a reply to a packet that never left.
    link_.SendFailed = [this] {
        if (upload_.Running())
            upload_.EndUnanswered(TUploadOutcome::PortLost);
    };
    link_.FrameCut = [this](TReply payload) { FrameCut(payload); };
    search_.OpenFailed = [this](quint8 comNumber, const QString& reason) { emit PortOpenFailed(comNumber, reason); };
    search_.Trying = [this](quint8 comNumber, int attempt, int attempts) {
        emit SearchTrying(comNumber, attempt, attempts);
    };

    router_.Route(cmdFactoryReset, [this](TReply r) { return channels_.HandleFactoryResetReply(r); });
    router_.Route(cmdGetSerial, [this](TReply r) { return identification_.HandleSerialReply(r); });
    router_.Route(cmdGetFirmware, [this](TReply r) { return identification_.HandleFirmwareReply(r); });
    router_.Route(cmdGetMemoryType, [this](TReply r) { return identification_.HandleMemoryTypeReply(r); });
    router_.Route(cmdResetChannel, [this](TReply r) { return channels_.HandleResetReply(r); });
    router_.Route(cmdChannelDefaults, [this](TReply r) { return channels_.HandleDefaultsReply(r); });
    router_.Route(cmdGetChannel, [this](TReply r) { return channels_.HandleSettingsReply(r); });
    router_.Route(cmdSetChannel, [this](TReply r) { return channels_.HandleWrittenReply(r); });
    router_.Route(cmdGetAddSettings, [this](TReply r) { return params_.HandleRecordReply(r); });
    router_.Route(cmdSetAddSettings, [this](TReply) { return params_.HandleWrittenReply(); });
    for (quint8 code : {cmdMsgBegin, cmdMsgDataA, cmdMsgDataB})
        router_.Route(code, [this](TReply r) { return upload_.HandlePacketReply(r); });
    router_.Route(cmdMsgStop, [this](TReply) { return upload_.HandleStopReply(); });
    router_.ErrorReply = [this](quint8 errorCode) {
        if (upload_.Running())
            upload_.Abort(errorCode);
        emit ErrorReplyReceived(errorCode);
    };

    identification_.InfoChanged = [this] { emit DeviceInfoChanged(); };
    identification_.PagesNeeded = [this] { emit ChannelPagesNeeded(); };
    // Identified: the Refresh goes on with the channels, within the same step.
    identification_.Identified = [this] { channels_.Read(0); };
    channels_.Received = [this](const TChannelSettings& settings) { emit ChannelSettingsReceived(settings); };
    params_.Received = [this] { emit AddSettingsReceived(); };
    params_.CapacityKnown = [this] { upload_.CapacityKnown(); };
    params_.Unreadable = [this] { upload_.CapacityUnreadable(); };
    upload_.ProgressChanged = [this](int percent) { emit ProgressChanged(percent); };
    upload_.LockChanged = [this](bool locked) { emit TransferLockChanged(locked); };
    upload_.Ended = [this](TUploadOutcome outcome, qint64 stored, const QString& text, quint8 errorCode) {
        UploadEndedAs(outcome, stored, text, errorCode);
    };
    upload_.StopConfirmed = [this](bool refresh, const QString& confirmation) { StopConfirmed(refresh, confirmation); };
    archive_.Loaded = [this](const TChannelSettings& settings) { emit StoredChannelLoaded(settings); };
    archive_.NoneStored = [this] { emit NoStoredSettings(); };
}

TDeviceState TDevice::State() const
{
    TDeviceState state;
    state.SelectedPort = search_.SelectedPort();
    state.TimerTicks = timer_.Ticks();
    state.BytesReceived = link_.BytesReceived();
    state.ExpectIdentReply = link_.ExpectIdentReply();
    state.ChainMode = channels_.Chain() != TChannelChain::None;
    state.SerialNumber = identification_.SerialNumber();
    state.FirmwareVersion = identification_.FirmwareVersion();
    state.MemoryType = identification_.MemoryType();
    state.SerialAnswered = identification_.SerialAnswered();
    state.FirmwareAnswered = identification_.FirmwareAnswered();
    state.MemoryAnswered = identification_.MemoryAnswered();
    state.CurrentChannel = channels_.CurrentChannel();
    state.AddSettings = params_.Settings();
    state.MessageSize = upload_.MessageSize();
    state.BytesSent = upload_.BytesSent();
    state.RefreshAfterStop = upload_.RefreshAfterStop();
    return state;
}

void TDevice::SetAutoReconnect(bool on)
{
    reconnect_.SetEnabled(on);
    if (on && !ttyEvents_)
        SetTtyEvents(MakeTtyEvents());
}

void TDevice::SetTtyEvents(std::unique_ptr<TTtyEvents> events)
{
    ttyEvents_ = std::move(events);
    // A device came or went: the watched path is looked at now, not at the
    // next tick (the look does nothing when no port is awaited).
    if (ttyEvents_)
        ttyEvents_->Changed = [this] { Guarded([&] { reconnect_.Tick(); }); };
}

bool TDevice::StartPortLog(const QString& path)
{
    return link_.Port().StartLog(path);
}

QString TDevice::StartDetailedLogs()
{
    SetVerboseLog(true);
    const QString logPath = QDir::currentPath() + QStringLiteral("/APRO.LOG");
    if (StartPortLog(logPath))
        return {};
    return QStringLiteral("%1: %2").arg(logPath, link_.Port().LastError());
}

void TDevice::Guarded(const std::function<void()>& step)
{
    struct StepScope {
        TDevice& device;
        explicit StepScope(TDevice& d) : device(d) { emit device.StepStarted(); }
        ~StepScope() { emit device.StepEnded(); }
    } scope(*this);
    try {
        step();
    } catch (const EAppError& error) {
        emit ErrorRaised(error.Message());
        if (operation_ && *operation_ != TOperation::Upload)
            EndOperation(TOutcome::Malformed);
    } catch (const std::exception& error) {
        emit ErrorRaised(QString::fromLocal8Bit(error.what()));
        if (operation_ && *operation_ != TOperation::Upload)
            EndOperation(TOutcome::Malformed);
    }
}

void TDevice::BeginOperation(TOperation operation)
{
    if (operation_)
        EndOperation(TOutcome::Cancelled);
    operation_ = operation;
    emit OperationStarted(operation);
}

void TDevice::EndOperation(TOutcome outcome, quint8 errorCode)
{
    if (!operation_)
        return;
    const TOperation ended = *operation_;
    operation_.reset();
    emit OperationEnded(ended, outcome, errorCode);
}

void TDevice::EndStoreOperation(TOperation operation, bool done)
{
    emit OperationEnded(operation, done ? TOutcome::Done : TOutcome::StoreFailed, 0);
}

// --- Connection and device search ---------------------------------------------

void TDevice::BeginRefresh()
{
    report_.Status(QString());
    BeginOperation(TOperation::Refresh);
    // Whatever was awaited on the old port is no longer, and the device that
    // answers may be another one: its flash is read anew.
    timer_.Forget();
    params_.ForgetDevice();
}

void TDevice::Refresh()
{
    BeginRefresh();
    search_.OpenFirst();
    if (search_.SkipsUnopenable() && search_.SelectedPort() == 0 && !search_.OpenUntilOneOpens()) {
        EndSearchWithoutPorts();
        return;
    }
    identification_.Start();
}

void TDevice::EndSearchWithoutPorts()
{
    report_.Debug(QStringLiteral("Не удалось открыть ни один порт"));
    report_.Status(QCoreApplication::translate("TDevice", kNoReply));
    timer_.Stop();
    emit ReplyTimedOut(false);
    EndOperation(TOutcome::TimedOut);
}

void TDevice::ClosePort()
{
    timer_.Stop();
    // The front end is leaving: an upload it abandons has been reported by
    // it already, and is let go without another word.
    upload_.Release();
    reconnect_.Stop();
    link_.Close();
}

void TDevice::SelectPort(quint8 port)
{
    search_.SelectPort(port);
    link_.Port().SetDevicePath(QString());
}

void TDevice::SelectDevicePath(const QString& path)
{
    search_.SelectPort(1);
    link_.Port().SetDevicePath(path);
}

void TDevice::PortClosed()
{
    const bool lost = !link_.ClosingOnPurpose();
    const quint8 comNumber = link_.Port().ComNumber();
    const QString path = link_.Port().Path();
    link_.PortClosed();
    if (lost) {
        // Said before a cut upload ends, so that its own words (the device
        // now holds an incomplete message) are the last in the status bar.
        report_.Debug(QStringLiteral("Связь с устройством потеряна: порт COM%1 (%2) закрыт").arg(comNumber).arg(path));
        // Whoever answers on this port next may be another device: none of
        // the values the lost one gave is taken for that one's.
        identification_.Forget();
        reconnect_.PortLost(comNumber, path);
        emit PortLost(comNumber, path);
    }
    // No reply can come through a closed port: a running upload ends now,
    // not at a time-out, and so does any other operation but a search
    // (whose time-out moves on to the next port, or ends it).
    if (upload_.Running()) {
        upload_.EndUnanswered(TUploadOutcome::PortLost);
    } else if (lost && operation_ == TOperation::Refresh) {
        // The search ends with the port it was on: the device that was there
        // is waited for (when the reconnect is on), not looked for elsewhere
        // at the same time.
        timer_.Forget();
        timer_.Stop();
        report_.Debug(QStringLiteral("Поиск устройства прекращён: порт COM%1 закрыт").arg(comNumber));
        EndOperation(TOutcome::PortLost);
    } else if (operation_ && *operation_ != TOperation::Refresh && timer_.Pending()) {
        timer_.Forget();
        EndOperation(TOutcome::PortLost);
    }
}

void TDevice::PortPathBack()
{
    const quint8 comNumber = reconnect_.ComNumber();
    const QString path = reconnect_.Path();
    if (link_.Port().IsOpen())
        return;   // the operator's Refresh got there first; its open ended the watch
    search_.Open(comNumber);
    if (!link_.Port().IsOpen())
        return;   // not to be opened yet: the watch tries again at its next tick
    // The Refresh's own steps, on the port that came back rather than where
    // the search would start: whoever answers there may be another device.
    report_.Debug(QStringLiteral("Порт COM%1 (%2) снова доступен, переподключаемся").arg(comNumber).arg(path));
    BeginRefresh();
    emit PortBack(comNumber, path);
    identification_.Start();
}

void TDevice::ReplyTimeOut()
{
    link_.ForgetReply();
    params_.ForgetStatusAfterRecord();
    channels_.Abandon();
    report_.Debug(QStringLiteral("Превышен интервал ожидания для устройства"));
    report_.Status(QCoreApplication::translate("TDevice", kNoReply));
    if (upload_.Running()) {
        // The device that fell silent mid-upload is the one we found: the
        // upload ends here, and the search does not move on to other ports.
        timer_.Stop();
        upload_.EndUnanswered(TUploadOutcome::TimedOut);
        emit ReplyTimedOut(false);
        return;
    }
    // While a lost port is waited for, only the operator's Refresh searches
    // other ports: a command that went nowhere does not start a search.
    const bool awaitingLostPort = reconnect_.Watching() && operation_ != TOperation::Refresh;
    if (!search_.GoesOn() || awaitingLostPort) {
        timer_.Stop();
        emit ReplyTimedOut(false);
        EndOperation(TOutcome::TimedOut);
        return;
    }
    emit ReplyTimedOut(true);
    // The search goes on: a Refresh goes on with it; any other operation
    // has ended unanswered, and the search is the core's own.
    if (operation_ && *operation_ != TOperation::Refresh)
        EndOperation(TOutcome::TimedOut);
    search_.OpenNext();
    if (search_.SkipsUnopenable() && !search_.OpenUntilOneOpens()) {
        EndSearchWithoutPorts();
        return;
    }
    identification_.AskSerialNumber();
}

// --- Replies ---------------------------------------------------------------------

void TDevice::FrameCut(TReply payload)
{
    // Only a frame with a status the device sends, and a code, answers the
    // command: a stray marker in the noise cuts out an empty or garbled
    // frame, and the reply the noise spoiled must still be waited for (and
    // timed out).
    if (payload.size() >= 2 && (payload[0] == statusOk || payload[0] == statusError))
        timer_.Answered();
    const TRouting routing = router_.Dispatch(payload);
    if (routing.Routed)
        emit ReplyRouted(routing.Code);
    // A reply after which nothing more was asked ends the operation it
    // answered (an upload ends by its own steps).
    if (operation_ && *operation_ != TOperation::Upload && !timer_.Pending()) {
        if (routing.ErrorCode)
            EndOperation(TOutcome::Refused, *routing.ErrorCode);
        else
            EndOperation(routing.Unreadable ? TOutcome::Malformed : TOutcome::Done);
    }
}

// --- Channels and the parameter record ----------------------------------------------

void TDevice::RequestChannelSettings(quint8 channel)
{
    BeginOperation(channel == 0 ? TOperation::ReadAllChannels : TOperation::ReadChannel);
    channels_.Read(channel);
}

void TDevice::WriteChannelSettings(const TChannelSettings& settings)
{
    BeginOperation(settings.Channel == 0 ? TOperation::WriteAllChannels : TOperation::WriteChannel);
    channels_.Write(settings);
}

void TDevice::ResetChannel(quint8 channel)
{
    if (channel >= 5) {
        report_.Debug(QStringLiteral("Неверный номер канала"));
        return;
    }
    BeginOperation(channel == 0 ? TOperation::ResetAllChannels : TOperation::ResetChannel);
    channels_.Reset(channel);
}

void TDevice::FactoryReset()
{
    BeginOperation(TOperation::FactoryReset);
    channels_.FactoryReset();
}

void TDevice::RequestAddSettings()
{
    BeginOperation(TOperation::ReadParams);
    params_.Read();
}

void TDevice::WriteAddSettings(const TAnsSettings& settings)
{
    BeginOperation(TOperation::WriteParams);
    params_.Write(settings);
}

// --- Stored settings ---------------------------------------------------------------

void TDevice::SaveChannelSettings(const TChannelSettings& settings)
{
    try {
        EndStoreOperation(TOperation::SaveChannels, archive_.SaveChannels(settings));
    } catch (...) {
        EndStoreOperation(TOperation::SaveChannels, false);
        throw;
    }
}

void TDevice::LoadChannelSettings(quint8 channel)
{
    try {
        EndStoreOperation(TOperation::LoadChannels, archive_.LoadChannels(channel));
    } catch (...) {
        EndStoreOperation(TOperation::LoadChannels, false);
        throw;
    }
}

void TDevice::SaveAddSettings()
{
    try {
        EndStoreOperation(TOperation::SaveParams, archive_.SaveParams(params_.Settings()));
    } catch (...) {
        EndStoreOperation(TOperation::SaveParams, false);
        throw;
    }
}

bool TDevice::LoadAddSettings()
{
    std::optional<TAnsSettings> loaded;
    try {
        loaded = archive_.LoadParams();
    } catch (...) {
        EndStoreOperation(TOperation::LoadParams, false);
        throw;
    }
    if (loaded)
        params_.SetSettings(*loaded);
    EndStoreOperation(TOperation::LoadParams, loaded.has_value());
    return loaded.has_value();
}

// --- Voice message ----------------------------------------------------------------

void TDevice::UploadMessage(const QString& fileName, bool refreshAfterStop)
{
    if (upload_.Running()) {
        report_.Debug(QStringLiteral("Загрузка сообщения уже идёт"));
        return;
    }
    BeginOperation(TOperation::Upload);
    upload_.Start(fileName, refreshAfterStop);
}

void TDevice::UploadEndedAs(TUploadOutcome outcome, qint64 bytesStored, const QString& text, quint8 errorCode)
{
    emit UploadEnded(outcome, bytesStored, text, errorCode);
    if (operation_ != TOperation::Upload)
        return;   // a stop confirmed late: the upload had ended already
    switch (outcome) {
    case TUploadOutcome::Stored: EndOperation(TOutcome::Done); break;
    case TUploadOutcome::FileRefused:
    case TUploadOutcome::TooLong: EndOperation(TOutcome::NotStarted); break;
    case TUploadOutcome::DeviceRefused: EndOperation(TOutcome::Refused, errorCode); break;
    case TUploadOutcome::TimedOut: EndOperation(TOutcome::TimedOut); break;
    case TUploadOutcome::PortLost: EndOperation(TOutcome::PortLost); break;
    case TUploadOutcome::Unreadable: EndOperation(TOutcome::Malformed); break;
    case TUploadOutcome::Cancelled: EndOperation(TOutcome::Cancelled); break;
    }
}

void TDevice::StopConfirmed(bool refresh, const QString& confirmation)
{
    ResetChannel(0);
    if (refresh) {
        BlockingWait(WaitBeforeRefreshMs);
        Refresh();
        // Shown when the Refresh has read the parameter record, in place of
        // the record's own status text.
        params_.ShowAfterRecord(confirmation);
    } else if (!confirmation.isEmpty()) {
        report_.Status(confirmation);
    }
}

void TDevice::FormCloseQuery()
{
    upload_.ForgetRefresh();
    if (upload_.Running() && link_.Port().IsOpen()) {
        const bool sending = upload_.Phase() != TTransferPhase::ReadingCapacity;
        if (sending)
            link_.SendCode(cmdMsgStop);
        upload_.Release();
        if (sending)
            BlockingWait(WaitWhileClosingMs);
    }
    // Closing with the port already gone: nothing can be sent, and the
    // file is let go all the same.
    upload_.Release();
    reconnect_.Stop();
    if (link_.Port().IsOpen())
        link_.Close();
}
