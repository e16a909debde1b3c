// The serial connection: Refresh, opening a COM port, the reply time-out and
// the search for the device over COM1..COM10.

#include "core/commands/commands.h"
#include "core/device.h"

namespace {
constexpr quint8 LastComPort = 10;
constexpr quint8 TimeoutTicks = 3;
}

void TDevice::Refresh()
{
    ShowStatus(QString());
    BeginOperation(TOperation::Refresh);
    // Whatever was awaited on the old port is no longer.
    replyPending_ = false;
    statusAfterRecord_.clear();
    // The device that answers may be another one: its flash is read anew.
    flashCapacity_ = -1;
    OpenPort(state_.SelectedPort == 0 ? 1 : state_.SelectedPort);
    state_.ExpectIdentReply = true;
    SendSimpleCommand(cmdGetSerial);
}

void TDevice::OpenPort(quint8 comNumber)
{
    if (ComPort->IsOpen()) {
        DebugLog(QStringLiteral("Порт уже открыт => закрываем!"));
        ComPort->Close();
    }
    if (ComPort->ComNumber() != comNumber)
        ComPort->SetComNumber(comNumber);
    if (!ComPort->Open()) {
        DebugLog(QStringLiteral("Невозможно подключиться у кстройству на порт COM%1").arg(comNumber));
        emit PortOpenFailed(comNumber, ComPort->LastError());
    }
}

void TDevice::ClosePort()
{
    SysTimer.stop();
    // The front end is leaving: an upload it abandons has been reported by
    // it already, and is let go without another word.
    ReleaseMessageFile();
    ComPort->Close();
}

void TDevice::ComPortPortOpen()
{
    DebugLog(QStringLiteral("Порт с номером %1 открыт").arg(ComPort->ComNumber()));
    if (verboseLog_)
        DebugLog(QStringLiteral("Инициализируем буфер"));
    rxBuffer_ = std::make_unique<TComBuffer>();
    ++bufferGeneration_;
}

void TDevice::ComPortPortClose()
{
    if (verboseLog_) {
        DebugLog(QStringLiteral("Порт закрыт"));
        DebugLog(QStringLiteral("Освобождаем буфер"));
    }
    rxBuffer_.reset();
    replyAwaited_ = false;
    // No reply can come through a closed port: a running upload ends now,
    // not at a time-out, and so does any other operation but a search
    // (whose time-out moves on to the next port, or ends it).
    if (TransferRunning()) {
        EndTransferUnanswered(TUploadOutcome::PortLost);
    } else if (operation_ && *operation_ != TOperation::Refresh && replyPending_) {
        replyPending_ = false;
        EndOperation(TOutcome::PortLost);
    }
}

void TDevice::SysTimerTimer()
{
    ++state_.TimerTicks;
    if (state_.TimerTicks < TimeoutTicks || !replyPending_)
        return;
    state_.TimerTicks = 0;
    replyAwaited_ = false;
    replyPending_ = false;
    statusAfterRecord_.clear();
    AbandonChain();
    DebugLog(QStringLiteral("Превышен интервал ожидания для устройства"));
    ShowStatus(QStringLiteral("Нет ответа от устройства"));
    if (TransferRunning()) {
        // The device that fell silent mid-upload is the one we found: the
        // upload ends here, and the search does not move on to other ports.
        SysTimer.stop();
        EndTransferUnanswered(TUploadOutcome::TimedOut);
        emit ReplyTimedOut(false);
        return;
    }
    if (ComPort->ComNumber() >= LastComPort || state_.SelectedPort != 0) {
        SysTimer.stop();
        emit ReplyTimedOut(false);
        EndOperation(TOutcome::TimedOut);
        return;
    }
    emit ReplyTimedOut(true);
    // The search goes on: a Refresh goes on with it; any other operation
    // has ended unanswered, and the search is the core's own.
    if (operation_ && *operation_ != TOperation::Refresh)
        EndOperation(TOutcome::TimedOut);
    OpenPort(ComPort->ComNumber() + 1);
    DebugLog(QStringLiteral("Подключаемся на порт COM%1").arg(ComPort->ComNumber()));
    SendSimpleCommand(cmdGetSerial);
}

void TDevice::ComPortTriggerLineError()
{
    DebugLog(QStringLiteral("Error in Line"));
}

void TDevice::SelectPort(quint8 port)
{
    state_.SelectedPort = port;
}
