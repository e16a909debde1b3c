#pragma once
// The device core over a fake port, with everything it reports collected:
// the debug log, the status text, error-box texts, the channel records it
// asks to show.

#include "core/device.h"
#include "fake_com_port.h"

#include <QList>
#include <QMap>
#include <QStringList>
#include <functional>
#include <memory>

// Lets a test put the core into a state that only a long conversation
// would reach (a quiet line, a chain half done), or hand it a reply payload
// as if a frame had just been cut out.
class TDeviceTestAccess {
public:
    // Below the operations: the line, the buffer, the timer, the reconnect.
    static const TComBuffer* RxBuffer(const TDevice& device) { return device.link_.RxBuffer(); }
    static bool TimerActive(const TDevice& device) { return device.runner_.Timer().Active(); }
    // A raw command, framed and sent (its reply is routed by its code).
    static void SendCommand(TDevice& device, const quint8* payload, quint16 count) { device.link_.Send(payload, count); }
    static void SendSimpleCommand(TDevice& device, quint8 code) { device.link_.SendCode(code); }
    static void OpenPort(TDevice& device, quint8 comNumber) { device.search_.Open(comNumber); }
    static bool AutoReconnect(const TDevice& device) { return device.reconnect_.Enabled(); }
    static void SetTtyEvents(TDevice& device, std::unique_ptr<TTtyEvents> events)
    {
        device.SetTtyEvents(std::move(events));
    }
    static void SetExpectIdentReply(TDevice& device, bool expect) { device.identification_.expectIdentReply_ = expect; }
    static void SetBytesReceived(TDevice& device, quint16 count) { device.link_.bytesReceived_ = count; }
    static void SetTimerTicks(TDevice& device, quint8 ticks) { device.runner_.Timer().ticks_ = ticks; }
    static void SetChain(TDevice& device, TChannelChain chain) { device.channels_.chain_ = chain; }
    static void SetSerialNumber(TDevice& device, qint32 serial) { device.identification_.serialNumber_ = serial; }
    // The flash's size as a parameter record would have reported it.
    static void SetFlashCapacity(TDevice& device, qint64 bytes) { device.params_.flashCapacity_ = bytes; }
    static void Route(TDevice& device, TReply payload) { device.runner_.FrameCut(payload); }
    // Ends a chain that did not finish, as a new read or write of channels does.
    static void AbandonChain(TDevice& device) { device.channels_.Abandon(); }
    // The channel exchange itself, below the operations that drive it.
    static TChannelExchange& Channels(TDevice& device) { return device.channels_; }
    // The watch for a lost port: tests give it their own view of the paths
    // and its ticks by hand (Source().OnTick()).
    static TReconnectWatch& Reconnect(TDevice& device) { return device.reconnect_; }
    // Every payload the link cuts out of the line is also handed to tap,
    // before the core handles it.
    static void TapFrames(TDevice& device, std::function<void(TReply)> tap)
    {
        device.link_.FrameCut = [next = device.link_.FrameCut, tap = std::move(tap)](TReply payload) {
            tap(payload);
            next(payload);
        };
    }
};

// Reply-timer ticks that a test gives by hand.
class FakeTickSource final : public TTickSource {
public:
    void Start() override { active_ = true; }
    void Stop() override { active_ = false; }
    bool IsActive() const override { return active_; }
    // One tick, as the timer would give it (whether or not it runs).
    void Tick()
    {
        if (OnTick)
            OnTick();
    }
    // The ticks of a whole reply time-out.
    void TimeOut()
    {
        for (int i = 0; i < TReplyTimer::TimeoutTicks; ++i)
            Tick();
    }

private:
    bool active_ = false;
};

// The flash of the default emulated device (512 KB: 2048 pages of 256 bytes).
constexpr qint64 DefaultFlashBytes = 2048 * 256;

struct DeviceFixture {
    // verbose: the detailed debug lines and dumps ("/log").
    explicit DeviceFixture(bool verbose = false);

    std::unique_ptr<TDevice> device;
    FakeComPort* port = nullptr;   // owned by the device
    FakeTickSource* ticks = nullptr;   // owned by the device

    QStringList log;                    // every debug line, in order
    QString status;                     // the status text last shown
    QStringList errors;                 // texts for the application's error box
    QList<TChannelSettings> shown;      // channel records to show, in order
    int pageRequests = 0;               // how often the channel pages were asked for
    int infoChanges = 0;                // how often the identification values changed

    TDeviceState state() const { return device->State(); }
    QStringList Log() const { return log; }
    void ClearLog() { log.clear(); }
    QString Status() const { return status; }
    // Opens COM1 with an empty buffer and forgets what happened so far. The
    // flash's size is known, as after a Refresh (DefaultFlashBytes).
    void OpenQuietly();
    // Delivers a reply payload framed as the device frames it.
    void ReceivePayload(const QByteArray& payload);
    // The payloads of the frames written since the last call.
    QList<QByteArray> TakeSentPayloads();
    // From now on, collects in cut every payload the link cuts out of the line.
    void CollectCutFrames();
    QList<QByteArray> cut;
};

// Counts the replies a core has routed by their code, for the life of the
// watch: a test waits until the reply it expects has been handled.
class ReplyWatch {
public:
    explicit ReplyWatch(TDevice& device);
    ~ReplyWatch();
    ReplyWatch(const ReplyWatch&) = delete;
    ReplyWatch& operator=(const ReplyWatch&) = delete;

    int Count(quint8 code) const { return counts_.value(code); }
    // Error replies the core has handled.
    int Errors() const { return errors_; }

private:
    QMap<quint8, int> counts_;
    int errors_ = 0;
    QList<QMetaObject::Connection> connections_;
};

// The frame the device sends for a payload.
QByteArray Frame(const QByteArray& payload);

// A channel record with these values (channel counted from 0).
inline TChannelSettings ChannelRecord(quint8 channel, quint8 autoAnswer, quint8 speak, quint8 ring, quint16 wait)
{
    TChannelSettings record;
    record.Channel = channel;
    record.AutoAnswer = autoAnswer;
    record.SpeakMsg = speak;
    record.Ring = ring;
    record.WaitType = wait;
    return record;
}
