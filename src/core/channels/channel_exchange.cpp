// Moving channel records across the line: reads and writes of one channel or
// of all four (as chains, each reply sending the next request), resets and
// the factory reset's reply.

#include "core/channels/channel_codec.h"
#include "core/commands/commands.h"
#include "core/device.h"

namespace {
constexpr quint8 LastChannelIndex = 3;

void Send(TDevice& device, const QByteArray& payload)
{
    device.SendCommand(reinterpret_cast<const quint8*>(payload.constData()), quint16(payload.size()));
}
}

void TDevice::RequestChannelSettings(quint8 channel)
{
    BeginOperation(channel == 0 ? TOperation::ReadAllChannels : TOperation::ReadChannel);
    SendChannelRead(channel);
}

void TDevice::SendChannelRead(quint8 channel)
{
    quint8 index = 0;
    if (channel == 0) {
        state_.ChainMode = true;
        writeAllChain_ = false;
        if (verboseLog_)
            DebugLog(QStringLiteral("Запрашиваем настройки ВСЕХ каналов"));
    } else {
        index = quint8(channel - 1);
    }
    if (channel == 4)
        state_.ChainMode = false;
    Send(*this, ChannelReadRequest(index));
}

void TDevice::WriteChannelSettings(const TChannelSettings& settings)
{
    BeginOperation(settings.Channel == 0 ? TOperation::WriteAllChannels : TOperation::WriteChannel);
    SendChannelWrite(settings);
}

void TDevice::SendChannelWrite(const TChannelSettings& settings)
{
    quint8 index = 0;
    if (settings.Channel == 0) {
        state_.ChainMode = true;
        writeAllChain_ = true;
        state_.CurrentChannel = settings;
    } else {
        index = quint8(settings.Channel - 1);
    }
    Send(*this, ChannelWriteRequest(index, settings));
}

void TDevice::ResetChannel(quint8 channel)
{
    if (channel >= 5) {
        DebugLog(QStringLiteral("Неверный номер канала"));
        return;
    }
    BeginOperation(channel == 0 ? TOperation::ResetAllChannels : TOperation::ResetChannel);
    if (channel == 0) {
        SendSimpleCommand(cmdResetAllChannels);
        DebugLog(QStringLiteral("Отправлена команда на сброс состояния всех каналов"));
        return;
    }
    const quint8 payload[2] = {cmdResetChannel, channel};
    SendCommand(payload, sizeof payload);
    DebugLog(QStringLiteral("Отправлена команда на сброс состояния канала %1").arg(channel));
}

void TDevice::FactoryReset()
{
    BeginOperation(TOperation::FactoryReset);
    SendSimpleCommand(cmdFactoryReset);
}

void TDevice::AbandonChain()
{
    state_.ChainMode = false;
    writeAllChain_ = false;
}

void TDevice::HandleChannelSettingsReply(TReply reply)
{
    const std::optional<TChannelSettings> settings = DecodeChannelReply(reply);
    if (!settings) {
        LogAndShow(QStringLiteral("Не верно приняты настройки каналов!"));
        ReplyUnreadable();
        return;
    }
    state_.CurrentChannel = *settings;
    LogAndShow(QStringLiteral("Получены настройки канала %1").arg(reply[2] + 1));
    emit ChannelSettingsReceived(state_.CurrentChannel);
    if (state_.ChainMode) {
        if (verboseLog_)
            DebugLog(QStringLiteral("Запрашиваем настройки следующего канала"));
        SendChannelRead(quint8(reply[2] + 2));
    } else {
        SendSimpleCommand(cmdGetAddSettings);
    }
}

void TDevice::HandleChannelWrittenReply(TReply reply)
{
    if (reply.size() < 3) {
        DebugLog(QStringLiteral("Не верный ответ устройства на запись параметров"));
        ReplyUnreadable();
        return;
    }
    if (verboseLog_)
        DebugLog(QStringLiteral("Обновляем настройки канала"));
    // A single write confirmed while a read-all chain runs (a late reply
    // restarted it) is no step of a write-all chain: carrying on would write
    // the last record read, or an empty one, to the next channel.
    if (state_.ChainMode && writeAllChain_) {
        if (reply[2] == LastChannelIndex) {
            state_.ChainMode = false;
            writeAllChain_ = false;
            SendChannelRead(0);
        } else {
            state_.CurrentChannel.Channel = quint8(reply[2] + 2);
            SendChannelWrite(state_.CurrentChannel);
        }
        return;
    }
    LogAndShow(QStringLiteral("Записаны настройки канала %1").arg(reply[2] + 1));
}

void TDevice::HandleChannelResetReply(TReply reply)
{
    if (reply.size() < 3) {
        LogAndShow(QStringLiteral("Получили не верный номер канала при его сбросе"));
        ReplyUnreadable();
        return;
    }
    LogAndShow(QStringLiteral("Сброшен канал %1").arg(reply[2]));
}

void TDevice::HandleChannelDefaultsReply(TReply reply)
{
    if (reply.size() < 3) {
        LogAndShow(QStringLiteral("Получили не верный номер канала при установке значений по умолчанию"));
        ReplyUnreadable();
        return;
    }
    DebugLog(QStringLiteral("Установлены значения по умолчанию для канала %1").arg(reply[2] + 1));
    if (verboseLog_)
        DebugLog(QStringLiteral("Запрашиваем настройки для канала %1").arg(reply[2] + 1));
    SendChannelRead(quint8(reply[2] + 1));
}

void TDevice::HandleFactoryResetReply(TReply)
{
    DebugLog(QStringLiteral("Установлены значения по умолчанию"));
    ShowStatus(QStringLiteral("Осуществлен возврат к установкам по умолчанию"));
    SendSimpleCommand(cmdGetAddSettings);
}
