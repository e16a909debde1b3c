/*
 * Sends the requests that read, write and reset channels and handles their replies. A public call
 * sends one request and returns; the router later hands the answer to a handler, which may call
 * Read or Write again for the next channel. chain_ tells the handlers whether such a sequence is
 * under way, and current_ holds the values that a write to all channels repeats. Callers number
 * channels from 1, while read and write requests carry an index from 0.
 */
#include "core/channels/channel_exchange.h"

#include "core/channels/channel_codec.h"
#include "core/commands/commands.h"

namespace {
// Index 3 is channel 4, whose confirmation ends a write-all chain.
constexpr quint8 LastChannelIndex = 3;
}

TChannelExchange::TChannelExchange(TLink& link, const TReporter& report, TReplyRouter& router)
    : link_(link), report_(report)
{
    // The handlers capture this, so the object must stay alive and in place while the router can
    // call them.
    router.Route(cmdFactoryReset, [this](TReply r) { return HandleFactoryResetReply(r); });
    router.Route(cmdResetChannel, [this](TReply r) { return HandleResetReply(r); });
    router.Route(cmdChannelDefaults, [this](TReply r) { return HandleDefaultsReply(r); });
    router.Route(cmdGetChannel, [this](TReply r) { return HandleSettingsReply(r); });
    router.Route(cmdSetChannel, [this](TReply r) { return HandleWrittenReply(r); });
}

void TChannelExchange::Read(quint8 channel)
{
    quint8 index = 0;
    if (channel == 0) {
        chain_ = TChannelChain::ReadAll;
        report_.Detail(QStringLiteral("Запрашиваем настройки ВСЕХ каналов"));
    } else {
        // chain_ is left alone here because a running chain steps through this branch too: Read(2)
        // and Read(3) must not stop it.
        index = quint8(channel - 1);
    }
    // The last channel's read ends any chain: its reply asks for the
    // parameter record instead of a next channel.
    if (channel == 4)
        chain_ = TChannelChain::None;
    link_.Send(ChannelReadRequest(index));
}

void TChannelExchange::Write(const TChannelSettings& settings)
{
    quint8 index = 0;
    if (settings.Channel == 0) {
        chain_ = TChannelChain::WriteAll;
        // Kept because each confirmation sends these values again, when the caller's settings may
        // be gone.
        current_ = settings;
    } else {
        index = quint8(settings.Channel - 1);
    }
    link_.Send(ChannelWriteRequest(index, settings));
}

void TChannelExchange::Reset(quint8 channel)
{
    if (channel == 0) {
        link_.SendCode(cmdResetAllChannels);
        report_.Debug(QStringLiteral("Отправлена команда на сброс состояния всех каналов"));
        return;
    }
    // A reset carries the channel number as given, 1 to 4, not the index that reads and writes
    // send.
    const quint8 payload[2] = {cmdResetChannel, channel};
    link_.Send(payload, sizeof payload);
    report_.Debug(QStringLiteral("Отправлена команда на сброс состояния канала %1").arg(channel));
}

TReplyRead TChannelExchange::HandleSettingsReply(TReply reply)
{
    const std::optional<TChannelSettings> settings = DecodeChannelReply(reply);
    if (!settings) {
        report_.LogAndShow(tr("Не верно приняты настройки каналов!"));
        return TReplyRead::Unreadable;
    }
    current_ = *settings;
    report_.LogAndShow(tr("Получены настройки канала %1").arg(reply[2] + 1));
    // The callback runs before chain_ is looked at, so an Abandon() made in it already stops the
    // next channel's request.
    if (Received)
        Received(current_);
    if (chain_ != TChannelChain::None) {
        report_.Detail(QStringLiteral("Запрашиваем настройки следующего канала"));
        // Index 0 is channel 1, so the next one is 0 + 2 = channel 2. Index 2 gives Read(4), which
        // clears the chain.
        Read(quint8(reply[2] + 2));
    } else {
        link_.SendCode(cmdGetAddSettings);
    }
    return TReplyRead::Read;
}

TReplyRead TChannelExchange::HandleWrittenReply(TReply reply)
{
    if (reply.size() < 3) {
        report_.Debug(QStringLiteral("Не верный ответ устройства на запись параметров"));
        return TReplyRead::Unreadable;
    }
    report_.Detail(QStringLiteral("Обновляем настройки канала"));
    // A single write confirmed while a read-all chain runs (a late reply
    // restarted it) is no step of a write-all chain: carrying on would write
    // the last record read, or an empty one, to the next channel.
    if (chain_ == TChannelChain::WriteAll) {
        if (reply[2] == LastChannelIndex) {
            chain_ = TChannelChain::None;
            Read(0);
        } else {
            // Index 1 gives channel 3. A nonzero Channel makes Write carry on with the chain,
            // where 0 would start it over.
            current_.Channel = quint8(reply[2] + 2);
            Write(current_);
        }
        return TReplyRead::Read;
    }
    report_.LogAndShow(tr("Записаны настройки канала %1").arg(reply[2] + 1));
    return TReplyRead::Read;
}

TReplyRead TChannelExchange::HandleResetReply(TReply reply)
{
    if (reply.size() < 3) {
        report_.LogAndShow(tr("Получили не верный номер канала при его сбросе"));
        return TReplyRead::Unreadable;
    }
    report_.LogAndShow(tr("Сброшен канал %1").arg(reply[2]));
    return TReplyRead::Read;
}

TReplyRead TChannelExchange::HandleDefaultsReply(TReply reply)
{
    if (reply.size() < 3) {
        report_.LogAndShow(tr("Получили не верный номер канала при установке значений по умолчанию"));
        return TReplyRead::Unreadable;
    }
    report_.Debug(QStringLiteral("Установлены значения по умолчанию для канала %1").arg(reply[2] + 1));
    if (report_.Verbose)
        report_.Debug(QStringLiteral("Запрашиваем настройки для канала %1").arg(reply[2] + 1));
    // Index 0 becomes Read(1); the bare 0 would start a read of all channels.
    Read(quint8(reply[2] + 1));
    return TReplyRead::Read;
}

TReplyRead TChannelExchange::HandleFactoryResetReply(TReply)
{
    report_.Debug(QStringLiteral("Установлены значения по умолчанию"));
    report_.Status(tr("Осуществлен возврат к установкам по умолчанию"));
    link_.SendCode(cmdGetAddSettings);
    return TReplyRead::Read;
}
