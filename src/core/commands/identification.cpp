// Device identification: serial number, firmware version and memory type,
// each reply asking for the next value.

#include "core/commands/identification.h"

#include "core/commands/commands.h"
#include "core/device.h"
#include "core/link/frame.h"
#include "platform/app_errors.h"

QString SerialNumberText(qint32 serialNumber)
{
    return QStringLiteral("%1").arg(serialNumber, 4, 10, QLatin1Char('0'));
}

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

void TDevice::HandleSerialReply(TReply reply)
{
    if (reply.size() < 4) {
        DebugLog(QStringLiteral("Получили не верный серийный номер"));
        ReplyUnreadable();
        return;
    }
    // Two BCD bytes, most significant pair first; a nibble above 9 makes the
    // text no number at all, and that error ends the chain in the error box.
    state_.SerialNumber = StrToInt(HexByte(reply[2]) + HexByte(reply[3]));
    ShowDeviceInfo();
    if (verboseLog_) {
        DebugLog(QStringLiteral("Получили серийный номер устройства = %1").arg(state_.SerialNumber));
        DebugLog(QStringLiteral("Запрашиваем количество каналов"));
    }
    SendSimpleCommand(cmdGetFirmware);
}

void TDevice::HandleFirmwareReply(TReply reply)
{
    if (reply.size() < 3) {
        LogAndShow(QStringLiteral("Неизвестная версия прошивки"));
        ReplyUnreadable();
        return;
    }
    state_.FirmwareVersion = reply[2];
    ShowDeviceInfo();
    if (verboseLog_) {
        DebugLog(QStringLiteral("Получили версию прошивки = %1").arg(state_.FirmwareVersion));
        DebugLog(QStringLiteral("Запрашиваем тип памяти"));
    }
    SendSimpleCommand(cmdGetMemoryType);
}

void TDevice::HandleMemoryTypeReply(TReply reply)
{
    if (reply.size() < 3) {
        LogAndShow(QStringLiteral("Получили неверный индекс памяти"));
        ReplyUnreadable();
        return;
    }
    state_.MemoryType = reply[2];
    ShowDeviceInfo();
    SendChannelRead(0);
}

void TDevice::ShowDeviceInfo()
{
    emit DeviceInfoChanged();
    if (state_.FirmwareVersion > 0)
        emit ChannelPagesNeeded();
    else
        DebugLog(QStringLiteral("Неизвестная версия прошивки = %1").arg(state_.FirmwareVersion));
}
