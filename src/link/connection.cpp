// The serial connection: Refresh, opening a COM port, the reply time-out and
// the search for the device over COM1..COM10.

#include "commands/commands.h"
#include "ui/main.h"

#include <QAction>

namespace {
constexpr quint8 LastComPort = 10;
constexpr quint8 TimeoutTicks = 3;
}

// With no port selected the search begins at COM1, and SysTimerTimer carries it on; a selected
// port is the only one tried.
void TMainForm::btnRefreshClick()
{
    ShowStatus(QString());
    OpenPort(SelectedPort == 0 ? 1 : SelectedPort);
    // Makes ComPortTrigger accept an end marker only at offset 8, the ninth byte; it has to be set
    // before the request goes out.
    ExpectIdentReply = true;
    SendSimpleCommand(cmdGetSerial);
}

void TMainForm::OpenPort(quint8 comNumber)
{
    if (ComPort->IsOpen()) {
        DebugLog(QStringLiteral("Порт уже открыт => закрываем!"));
        ComPort->Close();
    }
    if (ComPort->ComNumber() != comNumber)
        ComPort->SetComNumber(comNumber);
    // A failure is only logged. During a search the timer keeps running, so three more ticks lead
    // on to the next port.
    if (!ComPort->Open())
        DebugLog(QStringLiteral("Невозможно подключиться у кстройству на порт COM%1").arg(comNumber));
}

void TMainForm::ComPortPortOpen()
{
    DebugLog(QStringLiteral("Порт с номером %1 открыт").arg(ComPort->ComNumber()));
    if (VerboseLog)
        DebugLog(QStringLiteral("Инициализируем буфер"));
    // Each opening starts with an empty buffer, so bytes left from the previous port cannot join a
    // new frame.
    RxBuffer = std::make_unique<TComBuffer>();
}

void TMainForm::ComPortPortClose()
{
    if (VerboseLog) {
        DebugLog(QStringLiteral("Порт закрыт"));
        DebugLog(QStringLiteral("Освобождаем буфер"));
    }
    RxBuffer.reset();
}

// Acts on the third tick without received bytes. Bytes of any kind hold it off until SendCommand
// sets BytesReceived back to 0.
void TMainForm::SysTimerTimer()
{
    ++TimerTicks;
    if (TimerTicks < TimeoutTicks || BytesReceived != 0)
        return;
    TimerTicks = 0;
    AbandonChain();
    DebugLog(QStringLiteral("Превышен интервал ожидания для устройства"));
    ShowStatus(QStringLiteral("Нет ответа от устройства"));
    // The search ends after COM10, and a selected port is not left for another.
    if (ComPort->ComNumber() >= LastComPort || SelectedPort != 0) {
        SysTimer.stop();
        return;
    }
    OpenPort(ComPort->ComNumber() + 1);
    DebugLog(QStringLiteral("Подключаемся на порт COM%1").arg(ComPort->ComNumber()));
    SendSimpleCommand(cmdGetSerial);
}

void TMainForm::ComPortTriggerLineError()
{
    DebugLog(QStringLiteral("Error in Line"));
}

void TMainForm::SelectPort(quint8 port)
{
    SelectedPort = port;
    QAction* item = port == 0 ? cauto : com[port];
    item->setChecked(true);
}
