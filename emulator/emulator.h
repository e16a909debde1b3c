#pragma once
// The line side: a pseudo-terminal, the poll loop, timed and faulty replies,
// and the records the tests read. The device itself lives in Device.

#include "device.h"
#include "frame.h"
#include "options.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace kt52n {

class Emulator {
public:
    explicit Emulator(Options options);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Returns the process exit status.
    int run();

private:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    struct PendingReply {
        TimePoint due;
        std::optional<std::uint8_t> code;
        Bytes payload;
    };
    struct TimedByte {
        TimePoint at;
        std::uint8_t byte;
    };
    struct Write {
        TimePoint at;
        Bytes bytes;
    };

    bool openTerminal();
    bool makeLink();
    void removeLink();
    void closeTerminal();

    void readLine(TimePoint now);
    void processInbound(TimePoint now);
    void onFrame(const ReceivedFrame& frame, TimePoint now);
    void queueReply(std::optional<std::uint8_t> code, Bytes payload, TimePoint now, bool unsolicited);
    void startDueReplies(TimePoint now);
    bool writeDue(TimePoint now);
    void sendChannelDefaults(std::uint8_t index, TimePoint now);
    void onSignal(int signal, TimePoint now);
    std::optional<TimePoint> nextDeadline() const;
    Clock::duration byteTime() const;
    Clock::duration stallTime() const;

    void logLine(const std::string& kind, const std::string& text);
    void writeState();
    void writeMessage();

    Options options_;
    Device device_;
    FrameReader reader_;

    int master_ = -1;
    int slave_ = -1;
    std::string slaveName_;
    bool linkMade_ = false;
    std::FILE* frameLog_ = nullptr;

    std::deque<TimedByte> inbound_;
    TimePoint rxLineFreeAt_{};
    std::optional<TimePoint> lastByteAt_;
    std::deque<PendingReply> replies_;
    TimePoint lastReplyDue_{};
    std::deque<Write> outbound_;
    TimePoint txLineFreeAt_{};
    bool waitingForRoom_ = false;
    std::optional<TimePoint> unsolicitedAt_;

    std::map<std::uint8_t, unsigned> occurrences_;
    unsigned uploadPacketsSeen_ = 0;
    bool finished_ = false;
    int exitStatus_ = 0;
};

}  // namespace kt52n
