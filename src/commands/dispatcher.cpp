// The single entry point for everything the device sends back.

#include "commands/commands.h"
#include "link/frame.h"
#include "ui/main.h"

// Byte 0 of a reply is the status and byte 1 the command code, which selects the handler. Each
// handler gets the whole reply, status and code included, so its own data starts at byte 2, and it
// must check the length it needs itself.
void TMainForm::HandleReply(TReply reply)
{
    const quint16 length = quint16(reply.size());
    // Both bytes read below must exist; an empty or one-byte reply ends here and reaches no
    // handler.
    if (length < 2) {
        DebugLog(QStringLiteral("Получен неверный ответ от устройства"));
        return;
    }
    const quint8 status = reply[0];
    if (status == statusOk) {
        if (VerboseLog)
            DebugLog(QStringLiteral("Команда выполнена успешно!"));
    } else if (status == statusError) {
        DebugLog(QStringLiteral("Ошибка при выполнении команды!"));
        if (VerboseLog) {
            // In an error reply byte 1 is the error code, not a command, so it must not reach the
            // routing switch below.
            switch (reply[1]) {
            case errChecksum: DebugLog(QStringLiteral("Ошибка контрольной суммы")); break;
            case errBusy: DebugLog(QStringLiteral("Устройств занято другим процессом")); break;
            case errUnknown: DebugLog(QStringLiteral("Неизвестная ошибка!")); break;
            case errUnexpectedCommand: DebugLog(QStringLiteral("Неожиданная команда!")); break;
            default: DebugLog(QStringLiteral("Ну очень неизвестная ошибка с кодом %1").arg(reply[1])); break;
            }
        }
        // An error reply is never routed by its code: the chain ends here.
        return;
    } else if (VerboseLog) {
        // Any other status is only logged, and only in verbose mode; the reply still goes on to be
        // routed by its code.
        DebugLog(QStringLiteral("Невозможно обработать команды устройства!"));
    }

    switch (reply[1]) {
    case 0x00:
        DebugLog(QStringLiteral("Пустая команда"));
        return;
    case cmdFactoryReset: HandleFactoryResetReply(reply); return;
    case cmdGetSerial: HandleSerialReply(reply); return;
    case cmdGetFirmware: HandleFirmwareReply(reply); return;
    case cmdGetMemoryType: HandleMemoryTypeReply(reply); return;
    case cmdResetChannel: HandleChannelResetReply(reply); return;
    case cmdChannelDefaults: HandleChannelDefaultsReply(reply); return;
    case cmdGetChannel: HandleChannelSettingsReply(reply); return;
    case cmdSetChannel: HandleChannelWrittenReply(reply); return;
    default:
        break;
    }
    // Unknown code (the reply to cmdResetAllChannels among them).
    DebugLog(QStringLiteral("Принято %1 неизвестных байт ").arg(length));
    if (VerboseLog) {
        for (quint8 byte : reply)
            DebugLog(QStringLiteral("Unknown BYTE = %1 - %2 - %3").arg(HexByte(byte)).arg(byte).arg(ByteChar(byte)));
    }
}

void TMainForm::SendSimpleCommand(quint8 code)
{
    // The payload is the parameter itself, so the pointer is valid only until this method returns.
    SendCommand(&code, 1);
}
