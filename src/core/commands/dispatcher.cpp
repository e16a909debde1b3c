// The single entry point for everything the device sends back.

#include "core/commands/commands.h"
#include "core/device.h"
#include "core/link/frame.h"

// Sorts a reply by its status byte first and its code second. A reply that is too short or reports
// an error leaves early, without ReplyRouted; the others reach that signal at the end, even with a
// code that has no handler.
void TDevice::HandleReply(TReply reply)
{
    const quint16 length = quint16(reply.size());
    if (length < 2) {
        DebugLog(QStringLiteral("Получен неверный ответ от устройства"));
        ReplyUnreadable();
        return;
    }
    const quint8 status = reply[0];
    if (status == statusOk) {
        if (verboseLog_)
            DebugLog(QStringLiteral("Команда выполнена успешно!"));
    } else if (status == statusError) {
        DebugLog(QStringLiteral("Ошибка при выполнении команды!"));
        if (verboseLog_)
            DebugLog(ErrorCodeText(reply[1]));
        // Stored before the abort and the signal, so code run by either already sees the new
        // error.
        replyErrorCode_ = reply[1];
        if (TransferRunning())
            AbortTransfer(reply[1]);
        // An error reply is never routed by its code: the chain ends here.
        emit ErrorReplyReceived(reply[1]);
        // Byte 1 is an error code here: in the switch below, 2 (errBusy) would be taken for
        // cmdFactoryReset.
        return;
    } else if (verboseLog_) {
        // A status that is neither OK nor error is at most logged; the reply is still routed by
        // its code.
        DebugLog(QStringLiteral("Невозможно обработать команды устройства!"));
    }

    const quint8 code = reply[1];
    switch (code) {
    case 0x00:
        DebugLog(QStringLiteral("Пустая команда"));
        ReplyUnreadable();
        break;
    case cmdFactoryReset: HandleFactoryResetReply(reply); break;
    case cmdGetSerial: HandleSerialReply(reply); break;
    case cmdGetFirmware: HandleFirmwareReply(reply); break;
    case cmdGetMemoryType: HandleMemoryTypeReply(reply); break;
    case cmdResetChannel: HandleChannelResetReply(reply); break;
    case cmdChannelDefaults: HandleChannelDefaultsReply(reply); break;
    case cmdGetChannel: HandleChannelSettingsReply(reply); break;
    case cmdSetChannel: HandleChannelWrittenReply(reply); break;
    case cmdGetAddSettings: HandleAddSettingsReply(reply); break;
    case cmdSetAddSettings: HandleAddSettingsWrittenReply(); break;
    case cmdMsgBegin:
    case cmdMsgDataA:
    case cmdMsgDataB: HandleMessagePacketReply(code); break;
    case cmdMsgStop: HandleMessageStopReply(); break;
    default:
        // Unknown code (the reply to cmdResetAllChannels among them).
        DebugLog(QStringLiteral("Принято %1 неизвестных байт ").arg(length));
        // The answer to a reset of all channels is expected and has no handler, so it must not
        // count as unreadable.
        if (code != cmdResetAllChannels)
            ReplyUnreadable();
        if (verboseLog_) {
            for (quint8 byte : reply)
                DebugLog(QStringLiteral("Unknown BYTE = %1 - %2 - %3").arg(HexByte(byte)).arg(byte).arg(ByteChar(byte)));
        }
        break;
    }
    // Emitted after the handler, so a follow-up request made there goes out before listeners hear
    // of this reply.
    emit ReplyRouted(code);
}

void TDevice::SendSimpleCommand(quint8 code)
{
    // The payload is the parameter itself, so its address is good only until this method returns.
    SendCommand(&code, 1);
}

QString ErrorCodeText(quint8 errorCode)
{
    switch (errorCode) {
    case errChecksum: return QStringLiteral("Ошибка контрольной суммы");
    case errBusy: return QStringLiteral("Устройств занято другим процессом");
    case errUnknown: return QStringLiteral("Неизвестная ошибка!");
    case errUnexpectedCommand: return QStringLiteral("Неожиданная команда!");
    // 0 and codes from 5 up end here, with the number in the text.
    default: return QStringLiteral("Ну очень неизвестная ошибка с кодом %1").arg(errorCode);
    }
}
