#include "core/device.h"

#include "platform/app_errors.h"

#include <QDir>
#include <QThread>

TDevice::TDevice(std::unique_ptr<TComPort> port, QObject* parent) : QObject(parent), ComPort(std::move(port))
{
    Q_ASSERT(ComPort);
    SysTimer.setInterval(1000);
    // The waits block the thread: no event and no received byte is handled meanwhile.
    BlockingWait = [](int milliseconds) { QThread::msleep(ulong(milliseconds)); };
    ComPort->OnTrigger = [this](quint16 count) { Guarded([&] { ComPortTrigger(count); }); };
    ComPort->OnPortOpen = [this] { Guarded([&] { ComPortPortOpen(); }); };
    ComPort->OnPortClose = [this] { Guarded([&] { ComPortPortClose(); }); };
    ComPort->OnTriggerLineError = [this] { Guarded([&] { ComPortTriggerLineError(); }); };
    connect(&SysTimer, &QTimer::timeout, this, [this] { Guarded([&] { SysTimerTimer(); }); });
}

TDevice::~TDevice()
{
    // The port's close notification must not reach a half-destroyed device.
    ComPort->OnPortClose = nullptr;
    ComPort->OnTrigger = nullptr;
    ComPort->OnPortOpen = nullptr;
    ComPort->OnTriggerLineError = nullptr;
    ComPort->Close();
}

bool TDevice::StartPortLog(const QString& path)
{
    return ComPort->StartLog(path);
}

QString TDevice::StartDetailedLogs()
{
    SetVerboseLog(true);
    const QString logPath = QDir::currentPath() + QStringLiteral("/APRO.LOG");
    if (StartPortLog(logPath))
        return {};
    return QStringLiteral("%1: %2").arg(logPath, ComPort->LastError());
}

void TDevice::LogAndShow(const QString& text)
{
    DebugLog(text);
    ShowStatus(text);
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
}

void TDevice::EndOperation(TOutcome outcome, quint8 errorCode)
{
    if (!operation_)
        return;
    const TOperation ended = *operation_;
    operation_.reset();
    emit OperationEnded(ended, outcome, errorCode);
}
