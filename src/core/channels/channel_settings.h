#pragma once
#include <QtGlobal>
#include <cstddef>

// One channel's answering settings. What Channel holds depends on where the
// record comes from: the device index 0..3 in a device reply, 0 (all) or the
// channel number 1..4 from the editor, the channel number from the store.
#pragma pack(push, 1)
struct TChannelSettings {
    quint8 Channel = 0;
    quint8 AutoAnswer = 0;   // rings before the device picks up
    quint8 SpeakMsg = 0;     // 1: play the voice message after pick-up
    quint8 Ring = 0;         // bit 0 before pick-up, bit 1 during, bit 2 after the message
    quint16 WaitType = 0;    // 0 wait for busy, 2 hang up, N >= 3 seconds then hang up
};
#pragma pack(pop)

// What WaitType means: after the message the channel waits for the busy
// tone, hangs up at once, or waits that many seconds (3 or more) and hangs up.
// The one home of this encoding; the editor, quillon-cli and the record's
// text all read it from here.
namespace WaitTypes {
constexpr quint16 WaitForBusy = 0;
constexpr quint16 HangUp = 2;
constexpr quint16 MinimumSeconds = 3;
enum class TAfterMessage { WaitForBusy, HangUp, Seconds };
constexpr TAfterMessage AfterMessage(quint16 waitType)
{
    return waitType == WaitForBusy ? TAfterMessage::WaitForBusy
           : waitType == HangUp    ? TAfterMessage::HangUp
                                   : TAfterMessage::Seconds;
}
}

static_assert(sizeof(TChannelSettings) == 6);
static_assert(offsetof(TChannelSettings, Ring) == 3);
static_assert(offsetof(TChannelSettings, WaitType) == 4);
