#include "core/router/reply_router.h"

#include "core/link/frame.h"

TRouting TReplyRouter::Dispatch(TReply reply)
{
    TRouting routing;
    const quint16 length = quint16(reply.size());
    if (length < 2) {
        report_.Debug(QStringLiteral("Получен неверный ответ от устройства"));
        routing.Unreadable = true;
        return routing;
    }
    const quint8 status = reply[0];
    if (status == statusOk) {
        report_.Detail(QStringLiteral("Команда выполнена успешно!"));
    } else if (status == statusError) {
        report_.Debug(QStringLiteral("Ошибка при выполнении команды!"));
        if (report_.Verbose)
            report_.Debug(ErrorCodeLogText(reply[1]));
        // An error reply is never routed by its code: the chain ends here.
        routing.ErrorCode = reply[1];
        for (const auto& handler : errorHandlers_)
            handler(reply[1]);
        return routing;
    } else {
        report_.Detail(QStringLiteral("Невозможно обработать команды устройства!"));
    }

    const quint8 code = reply[1];
    routing.Routed = true;
    routing.Code = code;
    if (code == 0x00) {
        report_.Debug(QStringLiteral("Пустая команда"));
        routing.Unreadable = true;
    } else if (const THandler& handler = handlers_[code]) {
        routing.Unreadable = handler(reply) == TReplyRead::Unreadable;
    } else {
        // Unknown code (the reply to cmdResetAllChannels among them).
        report_.Debug(QStringLiteral("Принято %1 неизвестных байт ").arg(length));
        routing.Unreadable = code != cmdResetAllChannels;
        if (report_.Verbose) {
            for (quint8 byte : reply)
                report_.Debug(QStringLiteral("Unknown BYTE = %1 - %2 - %3")
                                  .arg(HexByte(byte))
                                  .arg(byte)
                                  .arg(ByteChar(byte)));
        }
    }
    return routing;
}
