#pragma once
// The line side: a pseudo-terminal, the poll loop, timed and faulty replies,
// and the records the tests read. The device itself lives in Device.

#include "device.h"
#include "frame.h"
#include "options.h"

#include <chrono>
#include <cstdio>
#include <ctime>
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
    // CLOCK_MONOTONIC itself, so that the times kept here are the ones the
    // absolute timer sleeps to.
    struct Clock {
        using duration = std::chrono::nanoseconds;
        using rep = duration::rep;
        using period = duration::period;
        using time_point = std::chrono::time_point<Clock>;
        static constexpr bool is_steady = true;
        static time_point now() noexcept
        {
            timespec t{};
            ::clock_gettime(CLOCK_MONOTONIC, &t);
            return time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
        }
    };
    using TimePoint = Clock::time_point;

    struct PendingReply {
        TimePoint due;
        std::optional<std::uint8_t> code;
        Bytes payload;
    };
    // What the reader cut out of the line, to be acted on once the line has
    // carried its last byte.
    struct Arrival {
        TimePoint at;
        Bytes dropped;
        std::optional<ReceivedFrame> frame;
    };
    struct Write {
        TimePoint at;
        Bytes bytes;
    };

    bool openTerminal();
    bool makeLink();
    void removeLink();
    void closeTerminal();

    void readLine(TimePoint seen);
    void cutStalled(TimePoint at);
    void runDueEvents(TimePoint now);
    void onArrival(Arrival arrival);
    void onFrame(const ReceivedFrame& frame, TimePoint at);
    void queueReply(std::optional<std::uint8_t> code, Bytes payload, TimePoint at, bool unsolicited);
    void startReply(PendingReply reply);
    bool writeDue(TimePoint now);
    void sendChannelDefaults(std::uint8_t index, TimePoint at);
    void onSignal(int signal, TimePoint now);
    std::optional<TimePoint> stallDeadline() const;
    std::optional<TimePoint> nextDeadline() const;
    bool armTimer(std::optional<TimePoint> deadline);
    Clock::duration byteTime() const;
    Clock::duration stallTime() const;

    void logLine(TimePoint at, const std::string& kind, const std::string& text);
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
    int timer_ = -1;
    // Wall-clock time minus monotonic time, taken once, so that the frame
    // log's times differ exactly as the line times do.
    Clock::duration wallOffset_{};

    std::deque<Arrival> arrivals_;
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
