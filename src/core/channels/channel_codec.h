#pragma once
// The channel record on the wire: request payloads and the decoding of the
// channel-settings reply. Pure functions.

#include "core/channels/channel_settings.h"
#include "core/commands/commands.h"

#include <QByteArray>
#include <optional>

// The constant byte that follows the channel index in the channel commands.
constexpr quint8 ChannelCommandConstant = 0x0F;

// cmdGetChannel for a device channel index 0..3.
QByteArray ChannelReadRequest(quint8 index);
// cmdSetChannel for a device channel index 0..3 with the record's values.
QByteArray ChannelWriteRequest(quint8 index, const TChannelSettings& settings);
// The record of a channel-settings reply (Channel: the device index), or
// nothing when the reply is shorter than its 9 bytes.
std::optional<TChannelSettings> DecodeChannelReply(TReply reply);
