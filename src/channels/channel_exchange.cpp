// Moving channel records across the line: reads and writes of one channel or
// of all four (as chains, each reply sending the next request), resets and
// the factory reset's reply.

#include "commands/commands.h"
#include "ui/main.h"

namespace {
// Third byte of both the read and the write request.
constexpr quint8 ChannelCommandConstant = 0x0F;
// Read and write requests count channels from 0, so index 3 is channel 4, after which the write
// chain ends.
constexpr quint8 LastChannelIndex = 3;
}

// Takes 1 to 4 for one channel, sent as 0 to 3, or 0 for all four. Zero asks for index 0 and sets
// ChainMode; HandleChannelSettingsReply then calls back here with each next number.
void TMainForm::RequestChannelSettings(quint8 channel)
{
    quint8 payload[3] = {cmdGetChannel, 0, ChannelCommandConstant};
    if (channel == 0) {
        payload[1] = 0;
        ChainMode = true;
        if (VerboseLog)
            DebugLog(QStringLiteral("Запрашиваем настройки ВСЕХ каналов"));
    } else {
        payload[1] = quint8(channel - 1);
    }
    // Cleared before the last reply arrives, so that this reply leads to cmdGetAddSettings and not
    // to a request for a fifth channel.
    if (channel == 4)
        ChainMode = false;
    SendCommand(payload, sizeof payload);
}

// WaitType goes low byte first, the order in which HandleChannelSettingsReply reads it: 300 is
// sent as 44, 1.
void TMainForm::WriteChannelSettings(const TChannelSettings& settings)
{
    quint8 payload[8] = {cmdSetChannel, 0, ChannelCommandConstant, settings.Ring, settings.AutoAnswer,
                         quint8(settings.WaitType & 0xFF), quint8(settings.WaitType >> 8), settings.SpeakMsg};
    if (settings.Channel == 0) {
        ChainMode = true;
        // HandleChannelWrittenReply takes the values for channels 2 to 4 from this copy, changing
        // only the channel number.
        CurrentChannel = settings;
        payload[1] = 0;
    } else {
        payload[1] = quint8(settings.Channel - 1);
    }
    SendCommand(payload, sizeof payload);
}

// Unlike reads and writes, a reset sends the number as given, counted from 1; 0 selects the
// command for all channels, and 5 or more sends nothing.
void TMainForm::ResetChannel(quint8 channel)
{
    if (channel >= 5) {
        DebugLog(QStringLiteral("Неверный номер канала"));
        return;
    }
    if (channel == 0) {
        SendSimpleCommand(cmdResetAllChannels);
        DebugLog(QStringLiteral("Отправлена команда на сброс состояния всех каналов"));
        return;
    }
    const quint8 payload[2] = {cmdResetChannel, channel};
    SendCommand(payload, sizeof payload);
    DebugLog(QStringLiteral("Отправлена команда на сброс состояния канала %1").arg(channel));
}

void TMainForm::AbandonChain()
{
    // A chain whose next reply never came or was refused must not carry on
    // into the operator's next single read or write.
    ChainMode = false;
}

void TMainForm::HandleChannelSettingsReply(TReply reply)
{
    if (reply.size() < 9) {
        LogAndShow(QStringLiteral("Не верно приняты настройки каналов!"));
        return;
    }
    CurrentChannel.Channel = reply[2];
    CurrentChannel.Ring = reply[4];
    CurrentChannel.AutoAnswer = reply[5];
    CurrentChannel.WaitType = quint16(reply[6] + 256 * reply[7]);
    CurrentChannel.SpeakMsg = reply[8];
    LogAndShow(QStringLiteral("Получены настройки канала %1").arg(reply[2] + 1));
    ShowChannelSettings(CurrentChannel);
    if (ChainMode) {
        if (VerboseLog)
            DebugLog(QStringLiteral("Запрашиваем настройки следующего канала"));
        // The reply's index counts from 0 and the argument from 1, so the next channel is index +
        // 2: index 0 leads to channel 2, index 2 to channel 4.
        RequestChannelSettings(quint8(reply[2] + 2));
    } else {
        SendSimpleCommand(cmdGetAddSettings);
    }
}

void TMainForm::HandleChannelWrittenReply(TReply reply)
{
    if (reply.size() < 3) {
        DebugLog(QStringLiteral("Не верный ответ устройства на запись параметров"));
        return;
    }
    if (VerboseLog)
        DebugLog(QStringLiteral("Обновляем настройки канала"));
    if (ChainMode) {
        if (reply[2] == LastChannelIndex) {
            // The write chain is over; the call below sets ChainMode again for a read chain that
            // shows what the device now holds.
            ChainMode = false;
            RequestChannelSettings(0);
        } else {
            CurrentChannel.Channel = quint8(reply[2] + 2);
            WriteChannelSettings(CurrentChannel);
        }
        return;
    }
    LogAndShow(QStringLiteral("Записаны настройки канала %1").arg(reply[2] + 1));
}

void TMainForm::HandleChannelResetReply(TReply reply)
{
    if (reply.size() < 3) {
        LogAndShow(QStringLiteral("Получили не верный номер канала при его сбросе"));
        return;
    }
    LogAndShow(QStringLiteral("Сброшен канал %1").arg(reply[2]));
}

void TMainForm::HandleChannelDefaultsReply(TReply reply)
{
    if (reply.size() < 3) {
        LogAndShow(QStringLiteral("Получили не верный номер канала при установке значений по умолчанию"));
        return;
    }
    DebugLog(QStringLiteral("Установлены значения по умолчанию для канала %1").arg(reply[2] + 1));
    if (VerboseLog)
        DebugLog(QStringLiteral("Запрашиваем настройки для канала %1").arg(reply[2] + 1));
    // Reads the channel back, since the reply is used here only for its number.
    RequestChannelSettings(quint8(reply[2] + 1));
}

void TMainForm::HandleFactoryResetReply(TReply)
{
    DebugLog(QStringLiteral("Установлены значения по умолчанию"));
    ShowStatus(QStringLiteral("Осуществлен возврат к установкам по умолчанию"));
    SendSimpleCommand(cmdGetAddSettings);
}
