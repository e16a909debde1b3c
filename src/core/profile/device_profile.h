#pragma once
// A whole device in one readable file: where it came from, its four channels
// by the names quillon-cli's set-channel takes, its parameters by the names
// quillon-cli's params shows, and optionally its greeting (a recording beside
// the profile, with its length and SHA-256). Pure functions: the text of a
// profile, its reading with every refusal named, and what differs between a
// device and a profile.

#include "core/addparams/ans_settings.h"
#include "core/channels/channel_settings.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <array>
#include <optional>

namespace ProfileFormat {
inline constexpr char Name[] = "quillon-device-profile";
// The schema version this program writes and the newest it reads.
inline constexpr int Version = 1;
}

// A channel as the profile holds it: the settings a channel page shows.
struct TProfileChannel {
    quint8 Rings = 0;
    bool Message = false;
    bool RingBefore = false;
    bool RingDuring = false;
    bool RingAfter = false;
    quint16 WaitType = 0;   // as the record holds it: busy, hang up, or seconds
    bool operator==(const TProfileChannel&) const = default;
};

struct TProfileGreeting {
    QString File;          // as written in the profile: relative to the profile's folder
    qint64 Bytes = 0;      // the file's length
    QByteArray Sha256;     // lower-case hexadecimal, 64 digits
};

struct TDeviceProfile {
    // The device the profile was taken from.
    qint32 SerialNumber = 0;
    qint32 FirmwareVersion = 0;
    quint8 MemoryType = 0;
    qint64 FlashBytes = 0;
    QDateTime Taken;
    std::array<TProfileChannel, 4> Channels;
    // Only the operator's fields (bytes 0-18) mean anything here.
    TAnsSettings Params;
    std::optional<TProfileGreeting> Greeting;
};

// The channel page's view of a device record, and a record to write: the
// device's own record with the profile's settings put in (a ring mask the
// page cannot show counts as none, and a wait below the shortest as the
// shortest, as set-channel takes them).
TProfileChannel ProfileChannelOf(const TChannelSettings& record);
TChannelSettings WithProfileChannel(TChannelSettings record, const TProfileChannel& channel);
// The device's parameter record with the profile's operator fields put in.
TAnsSettings WithProfileParams(TAnsSettings record, const TAnsSettings& params);

// The profile as its file holds it: indented JSON, UTF-8, a line break at
// the end.
QByteArray ProfileJson(const TDeviceProfile& profile);

struct TProfileRead {
    std::optional<TDeviceProfile> Profile;
    QString Error;   // set when Profile is empty: what is wrong and where
};
// Reads a profile's text; every field is checked, and anything missing,
// unknown or out of range is refused by its name and allowed range.
TProfileRead ReadProfileJson(const QByteArray& text);

// One field that differs between a device and a profile.
struct TProfileDifference {
    QString Field;     // "channels.2.rings", "params.BusyCount", "greeting"
    QString Device;    // the value on the device, in the profile's words
    QString Profile;   // the value in the profile
    int Channel = 0;   // 1..4 for a channel's field, 0 for a parameter, -1 for the greeting
};

// What the device holds, as far as it has been read.
struct TDeviceRecords {
    std::array<std::optional<TChannelSettings>, 4> Channels;
    std::optional<TAnsSettings> Params;
};

// Field by field, in the file's order; an unread record differs in every
// field (its device value "not read").
QList<TProfileDifference> DiffProfile(const TDeviceRecords& device, const TDeviceProfile& profile);

// The greeting's length on the device (its message pages) against the
// profile's greeting: soundBytes of sound take whole pages of the device's
// page size. Empty when they match: the device reports only a length, so
// a match cannot tell whether it holds the same recording.
std::optional<TProfileDifference> DiffGreetingLength(const TAnsSettings& device, qint64 soundBytes);

// The profile's fields of one record, for a message that says what was
// written and what was not.
QStringList FieldsOf(const QList<TProfileDifference>& differences, int channel);
