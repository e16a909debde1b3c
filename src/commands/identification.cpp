// Device identification: serial number, firmware version and memory type,
// each reply asking for the next value.

#include "commands/commands.h"
#include "link/frame.h"
#include "platform/app_errors.h"
#include "ui/main.h"

#include <QLabel>

namespace {
// Gives the size label for a memory type code. A code outside the table, 0 included, gives dashes,
// so the label can be filled before the device has reported its memory.
QString MemorySizeText(quint8 memoryType)
{
    switch (memoryType) {
    case 0x08: return QStringLiteral("128кб");
    case 0x1C: return QStringLiteral("512кб");
    case 0x24: return QStringLiteral("1Мб");
    case 0x34: return QStringLiteral("4Мб");
    default: return QStringLiteral("-----");
    }
}
}

// First step of the identification chain. The reply needs status, code and two number bytes; a
// shorter one keeps the old serial number and sends no further request, which stops the chain.
// Bytes 0x12 0x34 give the number 1234.
void TMainForm::HandleSerialReply(TReply reply)
{
    if (reply.size() < 4) {
        DebugLog(QStringLiteral("Получили не верный серийный номер"));
        return;
    }
    // Two BCD bytes, most significant pair first; a nibble above 9 makes the
    // text no number at all, and that error ends the chain in the error box.
    SerialNumber = StrToInt(HexByte(reply[2]) + HexByte(reply[3]));
    ShowDeviceInfo();
    if (VerboseLog) {
        DebugLog(QStringLiteral("Получили серийный номер устройства = %1").arg(SerialNumber));
        DebugLog(QStringLiteral("Запрашиваем количество каналов"));
    }
    SendSimpleCommand(cmdGetFirmware);
}

void TMainForm::HandleFirmwareReply(TReply reply)
{
    if (reply.size() < 3) {
        LogAndShow(QStringLiteral("Неизвестная версия прошивки"));
        return;
    }
    FirmwareVersion = reply[2];
    ShowDeviceInfo();
    if (VerboseLog) {
        DebugLog(QStringLiteral("Получили версию прошивки = %1").arg(FirmwareVersion));
        DebugLog(QStringLiteral("Запрашиваем тип памяти"));
    }
    // The next request goes out only after this value is stored and shown, and a short reply
    // returns before it.
    SendSimpleCommand(cmdGetMemoryType);
}

void TMainForm::HandleMemoryTypeReply(TReply reply)
{
    if (reply.size() < 3) {
        LogAndShow(QStringLiteral("Получили неверный индекс памяти"));
        return;
    }
    MemoryType = reply[2];
    ShowDeviceInfo();
    // Ends identification and starts reading the channels, from device index 0.
    RequestChannelSettings(0);
}

// Runs after each of the three replies, so the labels can show values not yet refreshed by the
// current chain.
void TMainForm::ShowDeviceInfo()
{
    // Padded to four digits with zeros: 7 is shown as 0007.
    SerialValueLabel->setText(QStringLiteral("%1").arg(SerialNumber, 4, 10, QLatin1Char('0')));
    FirmwareValueLabel->setText(QString::number(FirmwareVersion));
    MemoryValueLabel->setText(MemorySizeText(MemoryType));
    for (QLabel* value : {SerialValueLabel, FirmwareValueLabel, MemoryValueLabel})
        value->setVisible(true);
    // Channel pages wait for a nonzero firmware version. Later replies come through here again, so
    // CreateChannelPage gets the same channel numbers repeatedly.
    if (FirmwareVersion > 0) {
        for (int channel = 1; channel <= 4; ++channel)
            CreateChannelPage(channel);
    } else {
        DebugLog(QStringLiteral("Неизвестная версия прошивки = %1").arg(FirmwareVersion));
    }
}
