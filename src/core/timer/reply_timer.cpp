#include "core/timer/reply_timer.h"

TReplyTimer::TReplyTimer(const TReporter& report, std::unique_ptr<TTickSource> ticks)
    : report_(report), source_(ticks ? std::move(ticks) : std::make_unique<TQtTickSource>())
{
    source_->OnTick = [this] { Tick(); };   // until the owner wraps it
}

void TReplyTimer::CommandSent()
{
    report_.Detail(QStringLiteral("Включаем таймер если он выключен"));
    // Started anew: every command gets three full ticks from the moment it
    // goes out, however long the line was quiet before it and whatever
    // bytes that are no reply arrive meanwhile.
    source_->Start();
    ticks_ = 0;
    pending_ = true;
}

void TReplyTimer::Tick()
{
    ++ticks_;
    if (ticks_ < TimeoutTicks || !pending_)
        return;
    ticks_ = 0;
    pending_ = false;
    if (TimedOut)
        TimedOut();
}
