#include "core/device.h"

#include "platform/app_errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

namespace {
constexpr int WaitWhileClosingMs = 1500;
}

TDevice::TDevice(std::unique_ptr<TComPort> port, std::unique_ptr<TTickSource> ticks, QObject* parent)
    : QObject(parent),
      link_(std::move(port), report_),
      runner_(report_, std::move(ticks)),
      search_(link_, report_),
      router_(report_),
      channels_(link_, report_, router_),
      identification_(link_, report_, router_, channels_),
      params_(link_, report_, router_),
      upload_(link_, report_, router_, runner_.Timer(), params_),
      archive_(report_),
      reconnect_(report_),
      parts_{link_, search_, router_, identification_, channels_, params_, upload_, reconnect_, report_, BlockingWait}
{
    // The waits block the thread: no event and no received byte is handled meanwhile.
    BlockingWait = [](int milliseconds) { QThread::msleep(ulong(milliseconds)); };
    runner_.Attach(parts_);
    ConnectParts();
    // OperationEnded may be queued (the window's icon waits for it).
    qRegisterMetaType<TOperationResult>();
}

TDevice::~TDevice()
{
    // The port's close notification must not reach a half-destroyed device.
    TComPort& port = link_.Port();
    port.OnPortClose = nullptr;
    port.OnTrigger = nullptr;
    port.OnPortOpen = nullptr;
    port.OnOpenFailed = nullptr;
    port.OnTriggerLineError = nullptr;
    port.OnNote = nullptr;
    link_.Close();
}

void TDevice::ConnectParts()
{
    report_.DebugLine = [this](const QString& line) { emit DebugLine(line); };
    report_.StatusText = [this](const QString& text) { emit StatusText(text); };

    // The port's notifications and the timers' ticks: each a step of its own.
    TComPort& port = link_.Port();
    port.OnTrigger = [this](quint16 count) { Guarded([&] { link_.BytesArrived(count); }); };
    port.OnPortOpen = [this] {
        Guarded([&] {
            link_.PortOpened();
            // Whichever port the program opened, it no longer waits for the lost one.
            reconnect_.Stop();
            // A network port opened from the event loop: what waited for it goes on.
            if (search_.Opening())
                runner_.OpenSettled(true, QString());
        });
    };
    port.OnOpenFailed = [this](const QString& reason) { Guarded([&] { runner_.OpenSettled(false, reason); }); };
    port.OnPortClose = [this] { Guarded([&] { PortClosed(); }); };
    port.OnTriggerLineError = [this] { Guarded([&] { report_.Debug(QStringLiteral("Error in Line")); }); };
    port.OnNote = [this](const QString& text) { report_.Debug(text); };
    TReplyTimer& timer = runner_.Timer();
    timer.Source().OnTick = [this] { Guarded([&] { runner_.Timer().Tick(); }); };
    timer.TimedOut = [this] { runner_.TimedOut(); };
    reconnect_.Source().OnTick = [this] { Guarded([&] { reconnect_.Tick(); }); };
    reconnect_.PathBack = [this] { PortPathBack(); };

    // The line: every command the runner sees go out, every frame cut out
    // of the received bytes goes to it.
    link_.BeforeSend = [this](quint8 code) { runner_.CommandSent(code); };
    link_.SendFailed = [this] { runner_.SendFailed(); };
    link_.FrameCut = [this](TReply payload) { runner_.FrameCut(payload); };
    upload_.Ended = [this](const TUploadResult& result) { runner_.TransferEnded(result); };
    upload_.StopConfirmed = [this](const std::optional<TUploadResult>& result, bool refresh,
                                   const QString& confirmation) { runner_.StopConfirmed(result, refresh, confirmation); };

    // What the runner and the parts report, as signals.
    runner_.Started = [this](TOperation operation) { emit OperationStarted(operation); };
    runner_.Ended = [this](const TOperationResult& result) { emit OperationEnded(result); };
    runner_.Routed = [this](quint8 code) { emit ReplyRouted(code); };
    runner_.ErrorReply = [this](quint8 errorCode) { emit ErrorReplyReceived(errorCode); };
    runner_.ReplyTimedOut = [this](bool searchGoesOn) { emit ReplyTimedOut(searchGoesOn); };
    search_.OpenFailed = [this](quint8 comNumber, const QString& reason) { emit PortOpenFailed(comNumber, reason); };
    search_.Trying = [this](quint8 comNumber, int attempt, int attempts) {
        emit SearchTrying(comNumber, attempt, attempts);
    };
    identification_.InfoChanged = [this] { emit DeviceInfoChanged(); };
    identification_.PagesNeeded = [this] { emit ChannelPagesNeeded(); };
    channels_.Received = [this](const TChannelSettings& settings) { emit ChannelSettingsReceived(settings); };
    params_.Received = [this] { emit AddSettingsReceived(); };
    upload_.ProgressChanged = [this](int percent) { emit ProgressChanged(percent); };
    upload_.LockChanged = [this](bool locked) { emit TransferLockChanged(locked); };
    archive_.Loaded = [this](const TChannelSettings& settings) { emit StoredChannelLoaded(settings); };
    archive_.NoneStored = [this] { emit NoStoredSettings(); };
}

TDeviceState TDevice::State() const
{
    TDeviceState state;
    state.SelectedPort = search_.SelectedPort();
    state.TimerTicks = runner_.Timer().Ticks();
    state.BytesReceived = link_.BytesReceived();
    state.ExpectIdentReply = identification_.ExpectIdentReply();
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

QString TDevice::StartDetailedLogs()
{
    SetVerboseLog(true);
    const QString logPath = QDir::currentPath() + QStringLiteral("/APRO.LOG");
    if (link_.Port().StartLog(logPath))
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
        runner_.StepFailed();
    } catch (const std::exception& error) {
        emit ErrorRaised(QString::fromLocal8Bit(error.what()));
        runner_.StepFailed();
    }
}

void TDevice::EndStoreOperation(TOperation operation, bool done)
{
    TOperationResult result;
    result.Operation = operation;
    result.Outcome = done ? TOutcome::Done : TOutcome::StoreFailed;
    emit OperationEnded(result);
}

// --- Connection and device search ---------------------------------------------

void TDevice::Refresh()
{
    report_.Status(QString());
    runner_.Begin(std::make_unique<TRefreshOperation>(runner_));
}

void TDevice::ClosePort()
{
    runner_.Timer().Stop();
    // The front end is leaving: an upload it abandons has been reported by
    // it already, and is let go without another word.
    upload_.Release();
    reconnect_.Stop();
    search_.Forget();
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
    runner_.PortClosed(lost, comNumber);
}

void TDevice::PortPathBack()
{
    const quint8 comNumber = reconnect_.ComNumber();
    const QString path = reconnect_.Path();
    if (link_.Port().IsOpen() || link_.Port().IsOpening())
        return;   // the operator's Refresh got there first (or is opening a port)
    search_.Open(comNumber, [this, comNumber, path] {
        if (!link_.Port().IsOpen())
            return;   // not to be opened yet: the watch tries again at its next tick
        // The Refresh's own steps, on the port that came back rather than
        // where the search would start: whoever answers there may be another
        // device.
        report_.Debug(QStringLiteral("Порт COM%1 (%2) снова доступен, переподключаемся").arg(comNumber).arg(path));
        report_.Status(QString());
        runner_.Begin(std::make_unique<TRefreshOperation>(runner_, true, [this, comNumber, path] {
            emit PortBack(comNumber, path);
        }));
    });
}

// --- Channels and the parameter record ----------------------------------------------

void TDevice::RequestChannelSettings(quint8 channel)
{
    runner_.Begin(std::make_unique<TSequenceOperation>(
        channel == 0 ? TOperation::ReadAllChannels : TOperation::ReadChannel, runner_,
        [this, channel] { channels_.Read(channel); }));
}

void TDevice::WriteChannelSettings(const TChannelSettings& settings)
{
    runner_.Begin(std::make_unique<TSequenceOperation>(
        settings.Channel == 0 ? TOperation::WriteAllChannels : TOperation::WriteChannel, runner_,
        [this, settings] { channels_.Write(settings); }));
}

void TDevice::ResetChannel(quint8 channel)
{
    if (channel >= 5) {
        report_.Debug(QStringLiteral("Неверный номер канала"));
        return;
    }
    runner_.Begin(std::make_unique<TSequenceOperation>(
        channel == 0 ? TOperation::ResetAllChannels : TOperation::ResetChannel, runner_,
        [this, channel] { channels_.Reset(channel); }));
}

void TDevice::FactoryReset()
{
    runner_.Begin(std::make_unique<TSequenceOperation>(TOperation::FactoryReset, runner_,
                                                      [this] { channels_.FactoryReset(); }));
}

void TDevice::RequestAddSettings()
{
    runner_.Begin(std::make_unique<TSequenceOperation>(TOperation::ReadParams, runner_, [this] { params_.Read(); }));
}

void TDevice::WriteAddSettings(const TAnsSettings& settings)
{
    runner_.Begin(std::make_unique<TSequenceOperation>(TOperation::WriteParams, runner_,
                                                      [this, settings] { params_.Write(settings); }));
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
    runner_.Begin(std::make_unique<TUploadOperation>(runner_, fileName, refreshAfterStop));
}

void TDevice::UploadSound(const QByteArray& sound, bool refreshAfterStop)
{
    runner_.Begin(std::make_unique<TUploadOperation>(runner_, sound, refreshAfterStop));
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
    search_.Forget();
    if (link_.Port().IsOpen() || link_.Port().IsOpening())
        link_.Close();
}
