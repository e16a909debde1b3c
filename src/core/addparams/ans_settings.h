#pragma once
// The device-wide parameter record: the same 25 bytes in memory, on the wire
// and in the store. Multi-byte fields are little-endian on every host: the
// codec below reads and writes them byte by byte. Bytes 0-18 are the
// operator's settings; 19-24 are reported by the device and never sent.

#include "platform/language.h"
#include "platform/number_text.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>
#include <cstddef>

#pragma pack(push, 1)
struct TAnsSettings {
    quint8 PauseBeforeMsg = 0;
    quint8 BusyCount = 0;            // busy-tone signals needed to recognise busy, 1..10
    quint16 SilentLength = 0;        // seconds
    quint16 SilentPauseMin = 0;      // 125 µs
    quint8 RingPeriod = 0;           // seconds, upper limit
    quint8 BusyPeriod = 0;           // seconds, 1..10
    quint16 SilentPauseInBusy = 0;
    quint16 BusyPeriodMax = 0;       // 125 µs
    quint16 BusyPeriodMin = 0;       // 125 µs
    quint8 OknoMax = 0;              // 425 Hz window, 125 µs
    quint8 OknoMin = 0;
    quint8 AddErrorInSilent = 0;
    quint8 AddErrorInBusy = 0;
    // Bits 0-3: busy recognised while waiting on channels 1-4; bits 4-7:
    // while the message plays on channels 1-4.
    quint8 BusyDetectMask = 0;
    quint16 FlashPages = 0;          // flash capacity, pages
    quint16 PageSize = 0;            // bytes a page
    quint16 MessagePages = 0;        // length of the stored message, pages
};
#pragma pack(pop)

static_assert(sizeof(TAnsSettings) == 25);
static_assert(offsetof(TAnsSettings, PauseBeforeMsg) == 0);
static_assert(offsetof(TAnsSettings, BusyCount) == 1);
static_assert(offsetof(TAnsSettings, SilentLength) == 2);
static_assert(offsetof(TAnsSettings, SilentPauseMin) == 4);
static_assert(offsetof(TAnsSettings, RingPeriod) == 6);
static_assert(offsetof(TAnsSettings, BusyPeriod) == 7);
static_assert(offsetof(TAnsSettings, SilentPauseInBusy) == 8);
static_assert(offsetof(TAnsSettings, BusyPeriodMax) == 10);
static_assert(offsetof(TAnsSettings, BusyPeriodMin) == 12);
static_assert(offsetof(TAnsSettings, OknoMax) == 14);
static_assert(offsetof(TAnsSettings, OknoMin) == 15);
static_assert(offsetof(TAnsSettings, AddErrorInSilent) == 16);
static_assert(offsetof(TAnsSettings, AddErrorInBusy) == 17);
static_assert(offsetof(TAnsSettings, BusyDetectMask) == 18);
static_assert(offsetof(TAnsSettings, FlashPages) == 19);
static_assert(offsetof(TAnsSettings, PageSize) == 21);
static_assert(offsetof(TAnsSettings, MessagePages) == 23);

constexpr int AnsSettingsSize = 25;
// The operator's settings: the part of the record that is written back.
constexpr int AnsSettingsWritableSize = 19;

using TAnsSettingsBytes = std::array<quint8, AnsSettingsSize>;

TAnsSettings AnsSettingsFromBytes(const quint8* bytes);
TAnsSettingsBytes AnsSettingsToBytes(const TAnsSettings& settings);
bool operator==(const TAnsSettings& a, const TAnsSettings& b);

// cmdSetAddSettings: the command code and bytes 0-18 of the record, always
// 20 bytes whatever the device-reported fields hold.
QByteArray AddSettingsWriteRequest(const TAnsSettings& settings);

// "Доступно на FLASH": FlashPages × PageSize in megabytes, 15 digits, " Мб",
// the number as the language in force writes it (Translated) or as scripts
// read it (AsWritten).
QString FlashSizeText(const TAnsSettings& settings, TWording wording = TWording::Translated);
// "Длина сообщения": PageSize × MessagePages in megabytes, one digit, " Мб".
QString MessageLengthText(const TAnsSettings& settings, TWording wording = TWording::Translated);
