#pragma once
#include <QtGlobal>
#include <cstddef>

// The device-wide parameter record: the same 25 bytes in memory, on the wire
// and in the store. Multi-byte fields are little-endian. Bytes 0-18 are the
// operator's settings; 19-24 are reported by the device and never sent.
#pragma pack(push, 1)
struct TAnsSettings {
    quint8 PauseBeforeMsg = 0;
    quint8 BusyCount = 0;
    quint16 SilentLength = 0;
    quint16 SilentPauseMin = 0;
    quint8 RingPeriod = 0;
    quint8 BusyPeriod = 0;
    quint16 SilentPauseInBusy = 0;
    quint16 BusyPeriodMax = 0;
    quint16 BusyPeriodMin = 0;
    quint8 OknoMax = 0;
    quint8 OknoMin = 0;
    quint8 AddErrorInSilent = 0;
    quint8 AddErrorInBusy = 0;
    quint8 BusyDetectMask = 0;
    quint16 FlashPages = 0;
    quint16 PageSize = 0;
    quint16 MessagePages = 0;
};
#pragma pack(pop)

static_assert(sizeof(TAnsSettings) == 25);
static_assert(offsetof(TAnsSettings, SilentLength) == 2);
static_assert(offsetof(TAnsSettings, RingPeriod) == 6);
static_assert(offsetof(TAnsSettings, SilentPauseInBusy) == 8);
static_assert(offsetof(TAnsSettings, OknoMax) == 14);
static_assert(offsetof(TAnsSettings, BusyDetectMask) == 18);
static_assert(offsetof(TAnsSettings, FlashPages) == 19);
static_assert(offsetof(TAnsSettings, MessagePages) == 23);
