#pragma once
// How quillon-cli writes the device's records: a channel as one line of
// key=value words (the keys set-channel takes), the parameter record field
// by field, and both as JSON.

#include "core/addparams/ans_settings.h"
#include "core/channels/channel_settings.h"

#include <QJsonObject>
#include <QString>

QString ChannelLine(int channel, const TChannelSettings& settings);
QJsonObject ChannelJson(int channel, const TChannelSettings& settings);

// Every field by its name in the record's order, then the flash and
// message sizes; one line each, each ending in a line break.
QString ParamsText(const TAnsSettings& settings);
QJsonObject ParamsJson(const TAnsSettings& settings);
