/*
 * Builds the payloads that read and write a channel's settings, and decodes the settings reply.
 * Requests hold the record from byte 3 and replies from byte 4, so offsets cannot be shared
 * between the two directions.
 */
#include "core/channels/channel_codec.h"

#include "core/commands/commands.h"

namespace {
constexpr size_t ChannelReplyLength = 9;
}

QByteArray ChannelReadRequest(quint8 index)
{
    const char payload[] = {char(cmdGetChannel), char(index), char(ChannelCommandConstant)};
    return QByteArray(payload, sizeof payload);
}

QByteArray ChannelWriteRequest(quint8 index, const TChannelSettings& settings)
{
    // WaitType goes low byte first, as the decoder expects it: 0x0123 is sent as 0x23, 0x01.
    const char payload[] = {char(cmdSetChannel),
                            char(index),
                            char(ChannelCommandConstant),
                            char(settings.Ring),
                            char(settings.AutoAnswer),
                            char(settings.WaitType & 0xFF),
                            char(settings.WaitType >> 8),
                            char(settings.SpeakMsg)};
    return QByteArray(payload, sizeof payload);
}

std::optional<TChannelSettings> DecodeChannelReply(TReply reply)
{
    // Byte 8 is the last one read below, so nine bytes are the least that will do; extra bytes are
    // ignored.
    if (reply.size() < ChannelReplyLength)
        return std::nullopt;
    TChannelSettings settings;
    // This is the device's index, counted from 0. Byte 3 of the reply is skipped.
    settings.Channel = reply[2];
    settings.Ring = reply[4];
    settings.AutoAnswer = reply[5];
    settings.WaitType = quint16(reply[6] | reply[7] << 8);
    settings.SpeakMsg = reply[8];
    return settings;
}
