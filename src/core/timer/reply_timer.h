#pragma once
// The reply time-out: every command gets three whole ticks from the moment
// it goes out; a reply frame (cut out with a status the device sends and a
// code) ends the wait. Bytes alone do not: noise must not hold a search or
// an upload back.

#include "core/report/reporter.h"
#include "core/timer/tick_source.h"

#include <memory>

class TReplyTimer {
public:
    static constexpr quint8 TimeoutTicks = 3;

    // ticks: null for a tick a second on the event loop. Each tick of the
    // source is to be passed to Tick (the owner wraps it in its own step).
    TReplyTimer(const TReporter& report, std::unique_ptr<TTickSource> ticks);
    TTickSource& Source() { return *source_; }
    void Tick();

    // A command goes out: the count starts again and the reply is awaited.
    void CommandSent();
    // A reply frame answered the command.
    void Answered() { pending_ = false; }
    // Whatever was awaited is no longer (a new search, a closed port).
    void Forget() { pending_ = false; }
    bool Pending() const { return pending_; }
    quint8 Ticks() const { return ticks_; }
    void Stop() { source_->Stop(); }
    bool Active() const { return source_->IsActive(); }

    // The third tick with a reply still awaited; the wait is over by then.
    std::function<void()> TimedOut;

private:
    friend class TDeviceTestAccess;
    const TReporter& report_;
    std::unique_ptr<TTickSource> source_;
    quint8 ticks_ = 0;      // ticks since the last command or time-out
    bool pending_ = false;  // a command went out and no reply frame came since
};
