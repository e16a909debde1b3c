/*
 * Handles the parameter record's replies on behalf of the router and passes the results on through
 * optional callbacks. A whole record updates the stored settings and the flash capacity before any
 * callback runs, so callbacks can read both; a short one changes neither.
 */
#include "core/addparams/parameter_exchange.h"

#include "core/link/frame.h"

#include <utility>

TParameterExchange::TParameterExchange(TLink& link, const TReporter& report, TReplyRouter& router)
    : link_(link), report_(report)
{
    // The handlers capture this, so the object must stay at its address for as long as the router
    // may call them.
    router.Route(cmdGetAddSettings, [this](TReply r) { return HandleRecordReply(r); });
    router.Route(cmdSetAddSettings, [this](TReply) { return HandleWrittenReply(); });
}

TReplyRead TParameterExchange::HandleRecordReply(TReply reply)
{
    constexpr qsizetype wholeReply = 2 + AnsSettingsSize;
    if (reply.size() < wholeReply) {
        // A short record is shown byte by byte and changes nothing.
        for (quint8 byte : reply)
            report_.Debug(QStringLiteral("%1 - %2").arg(HexByte(byte)).arg(byte));
        report_.Debug(QStringLiteral("TAnsSettings = %1; Size = %2").arg(AnsSettingsSize).arg(reply.size()));
        report_.Debug(QStringLiteral("Не верно приняты дополнительые параметры"));
        // Each callback is tested first, because calling an empty std::function throws.
        if (Unreadable)
            Unreadable();
        return TReplyRead::Unreadable;
    }
    report_.Debug(QStringLiteral("Получены дополнительные параметры "));
    settings_ = AnsSettingsFromBytes(reply.data() + 2);
    flashCapacity_ = qint64(settings_.FlashPages) * settings_.PageSize;
    report_.Detail(QStringLiteral("Формируем инфиормацию о сообщении"));
    report_.Status(tr("Получены дополнительные параметры"));
    if (Received)
        Received();
    // The exchange empties the stored text as it is shown, so it replaces the record's own status
    // once and not after later records.
    if (!statusAfterRecord_.isEmpty())
        report_.Status(std::exchange(statusAfterRecord_, QString()));
    // Called last, so whatever it starts comes after the record's status texts.
    if (CapacityKnown)
        CapacityKnown();
    return TReplyRead::Read;
}

TReplyRead TParameterExchange::HandleWrittenReply()
{
    report_.Debug(QStringLiteral("Настройки записаны"));
    report_.Status(tr("Дополнительные параметры успешно сохранены!"));
    return TReplyRead::Read;
}
