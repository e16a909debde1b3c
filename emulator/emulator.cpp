#include "emulator.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

namespace kt52n {

namespace {

int gSignalPipe[2] = {-1, -1};

extern "C" void onSignalCaught(int signal)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(gSignalPipe[1], &byte, 1);
    errno = savedErrno;
}

bool setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0
           && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

bool installSignalHandlers()
{
    if (::pipe(gSignalPipe) != 0 || !setNonBlocking(gSignalPipe[0]) || !setNonBlocking(gSignalPipe[1]))
        return false;
    struct sigaction action {};
    action.sa_handler = onSignalCaught;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGUSR1}) {
        if (::sigaction(signal, &action, nullptr) != 0)
            return false;
    }
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

void reportError(const std::string& what)
{
    std::fprintf(stderr, "kt52n-emu: %s\n", what.c_str());
}

void reportErrno(const std::string& what)
{
    reportError(what + ": " + std::strerror(errno));
}

// Readers of these files (the tests) must never see half of one.
void writeFileAtomically(const std::string& path, const void* data, std::size_t size)
{
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        reportErrno("cannot write " + temporary);
        return;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    bool failed = false;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 || failed) {
        reportErrno("cannot write " + temporary);
        ::unlink(temporary.c_str());
        return;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        reportErrno("cannot rename " + temporary + " to " + path);
}

std::chrono::nanoseconds sinceEpoch(clockid_t clock)
{
    timespec t{};
    ::clock_gettime(clock, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// HH:MM:SS.uuuuuu, local time.
std::string timeOfDay(std::chrono::nanoseconds wall)
{
    const auto ns = wall.count();
    const time_t seconds = static_cast<time_t>(ns / 1'000'000'000);
    tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06lld", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long long>(ns % 1'000'000'000 / 1000));
    return text;
}

// The device starts its reply the moment the request's last byte is in: a
// benchmark's line-time limit is then the bytes alone. --delay adds to it.
constexpr std::chrono::nanoseconds kReplyTurnaround{0};

}  // namespace

Emulator::Emulator(Options options)
    : options_(std::move(options)), device_(options_.serial, options_.firmware, options_.memoryType)
{
}

Emulator::~Emulator()
{
    removeLink();
    closeTerminal();
    if (timer_ >= 0)
        ::close(timer_);
    if (frameLog_)
        std::fclose(frameLog_);
}

Emulator::Clock::duration Emulator::byteTime() const
{
    // 8N1: a start bit, eight data bits and a stop bit per byte. Rounded up,
    // so that a byte is never due before its true wire time is over.
    const long long baud = options_.throttleBaud.value_or(38400);
    return std::chrono::nanoseconds((10'000'000'000LL + baud - 1) / baud);
}

Emulator::Clock::duration Emulator::stallTime() const
{
    // A sender writes a frame in one go, so a pause this long inside a frame
    // means the rest is not coming.
    return std::max<Clock::duration>(std::chrono::milliseconds(200), 20 * byteTime());
}

bool Emulator::openTerminal()
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        reportErrno("cannot open a pseudo-terminal");
        return false;
    }
    const char* name = ::ptsname(master_);
    if (!name) {
        reportErrno("cannot name the pseudo-terminal");
        return false;
    }
    slaveName_ = name;
    // Holding the slave open keeps the master readable while the program
    // has the port closed; without it the master reports EIO until someone
    // opens the slave.
    slave_ = ::open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        reportErrno("cannot open " + slaveName_);
        return false;
    }
    termios line{};
    if (::tcgetattr(slave_, &line) != 0) {
        reportErrno("cannot read the line settings");
        return false;
    }
    line.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    line.c_cflag |= CS8 | CREAD | CLOCAL;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    ::cfsetispeed(&line, B38400);
    ::cfsetospeed(&line, B38400);
    if (::tcsetattr(slave_, TCSANOW, &line) != 0) {
        reportErrno("cannot set raw mode on " + slaveName_);
        return false;
    }
    if (!setNonBlocking(master_)) {
        reportErrno("cannot make the pseudo-terminal non-blocking");
        return false;
    }
    return true;
}

void Emulator::closeTerminal()
{
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    master_ = slave_ = -1;
}

bool Emulator::makeLink()
{
    const std::string& link = options_.link;
    struct stat existing {};
    // Only a symlink (left by an earlier run) may be replaced: the path comes
    // from outside and must not cost anyone a file.
    if (::lstat(link.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        reportError(link + " exists and is not a symlink; not replacing it");
        return false;
    }
    const std::string temporary = link + ".kt52n-emu-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(slaveName_.c_str(), temporary.c_str()) != 0) {
        reportErrno("cannot make the link " + temporary);
        return false;
    }
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        reportErrno("cannot make the link " + link);
        ::unlink(temporary.c_str());
        return false;
    }
    linkMade_ = true;
    return true;
}

void Emulator::removeLink()
{
    if (!linkMade_)
        return;
    linkMade_ = false;
    // Someone may have put a link of their own there since; leave that one.
    char target[4096];
    const ssize_t n = ::readlink(options_.link.c_str(), target, sizeof target - 1);
    if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == slaveName_)
        ::unlink(options_.link.c_str());
}

int Emulator::run()
{
    if (!installSignalHandlers()) {
        reportErrno("cannot set up signal handling");
        return 1;
    }
    wallOffset_ = sinceEpoch(CLOCK_REALTIME) - Clock::now().time_since_epoch();
    if (!options_.frameLog.empty()) {
        frameLog_ = std::fopen(options_.frameLog.c_str(), "ae");
        if (!frameLog_) {
            reportErrno("cannot open " + options_.frameLog);
            return 1;
        }
    }
    // Every wait is for an absolute time on the monotonic clock: a late
    // wake-up delays that one write, never the times of the ones after it.
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_ < 0) {
        reportErrno("cannot make a timer");
        return 1;
    }
    if (!openTerminal())
        return 1;
    writeState();
    if (!makeLink())
        return 1;
    // Whoever started the emulator learns where the device is and that it
    // answers from now on. (A closed standard output costs nothing: SIGPIPE
    // is ignored.)
    if (!options_.quiet) {
        std::printf("kt52n-emu: KT-52N ready on %s (link %s)\n", slaveName_.c_str(), options_.link.c_str());
        std::fflush(stdout);
    }

    const TimePoint started = Clock::now();
    if (options_.unsolicitedIndex)
        unsolicitedAt_ = started + std::chrono::milliseconds(options_.unsolicitedMs);

    while (!finished_) {
        TimePoint now = Clock::now();
        runDueEvents(now);
        if (finished_)
            break;
        if (!waitingForRoom_ && !writeDue(now)) {
            exitStatus_ = 1;
            break;
        }
        if (!armTimer(nextDeadline())) {
            reportErrno("cannot set the timer");
            exitStatus_ = 1;
            break;
        }

        pollfd fds[3] = {{gSignalPipe[0], POLLIN, 0},
                         {master_, static_cast<short>(POLLIN | (waitingForRoom_ ? POLLOUT : 0)), 0},
                         {timer_, POLLIN, 0}};
        // Spinning, the wait returns at once and the loop looks again.
        const timespec noWait{0, 0};
        if (::ppoll(fds, 3, options_.spin ? &noWait : nullptr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            reportErrno("poll failed");
            exitStatus_ = 1;
            break;
        }
        now = Clock::now();
        if (fds[2].revents & POLLIN) {
            std::uint64_t expirations = 0;
            [[maybe_unused]] const auto n = ::read(timer_, &expirations, sizeof expirations);
        }
        if (fds[0].revents & POLLIN) {
            // What was due before the signal happens first.
            runDueEvents(now);
            unsigned char signals[16];
            ssize_t n;
            while (!finished_ && (n = ::read(gSignalPipe[0], signals, sizeof signals)) > 0) {
                for (ssize_t i = 0; i < n; ++i)
                    onSignal(signals[i], now);
            }
        }
        if (finished_)
            break;
        if (fds[1].revents & POLLOUT)
            waitingForRoom_ = false;
        if (fds[1].revents & POLLIN)
            readLine(now);
        else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            reportError("the pseudo-terminal failed");
            exitStatus_ = 1;
            break;
        }
    }
    // An upload cut off without its stop still leaves its bytes in the
    // flash: the record shows them.
    writeMessage();
    removeLink();
    closeTerminal();
    return exitStatus_;
}

bool Emulator::armTimer(std::optional<TimePoint> deadline)
{
    itimerspec when{};
    if (deadline) {
        // A zero time would disarm the timer; anything past fires at once.
        const auto ns = std::max<long long>(1, deadline->time_since_epoch().count());
        when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    return ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &when, nullptr) == 0;
}

std::optional<Emulator::TimePoint> Emulator::stallDeadline() const
{
    if (!reader_.hasPending() || !lastByteAt_)
        return std::nullopt;
    return *lastByteAt_ + stallTime();
}

std::optional<Emulator::TimePoint> Emulator::nextDeadline() const
{
    std::optional<TimePoint> deadline;
    const auto consider = [&](std::optional<TimePoint> t) {
        if (t && (!deadline || *t < *deadline))
            deadline = t;
    };
    if (!outbound_.empty() && !waitingForRoom_)
        consider(outbound_.front().at);
    if (!replies_.empty())
        consider(replies_.front().due);
    if (!arrivals_.empty())
        consider(arrivals_.front().at);
    consider(stallDeadline());
    consider(unsolicitedAt_);
    return deadline;
}

// Acts on everything whose time has come, earliest first and each at its own
// time on the line, however late the emulator woke up.
void Emulator::runDueEvents(TimePoint now)
{
    while (!finished_) {
        enum class Event { None, Arrival, Stall, Unsolicited, Reply } event = Event::None;
        TimePoint at = now;
        const auto consider = [&](std::optional<TimePoint> t, Event kind) {
            if (t && *t <= at && (event == Event::None || *t < at)) {
                at = *t;
                event = kind;
            }
        };
        consider(arrivals_.empty() ? std::nullopt : std::optional(arrivals_.front().at), Event::Arrival);
        consider(stallDeadline(), Event::Stall);
        consider(unsolicitedAt_, Event::Unsolicited);
        consider(replies_.empty() ? std::nullopt : std::optional(replies_.front().due), Event::Reply);
        switch (event) {
        case Event::None:
            return;
        case Event::Arrival: {
            Arrival arrival = std::move(arrivals_.front());
            arrivals_.pop_front();
            onArrival(std::move(arrival));
            break;
        }
        case Event::Stall:
            cutStalled(at);
            break;
        case Event::Unsolicited:
            unsolicitedAt_.reset();
            sendChannelDefaults(*options_.unsolicitedIndex, at);
            break;
        case Event::Reply: {
            PendingReply reply = std::move(replies_.front());
            replies_.pop_front();
            startReply(std::move(reply));
            break;
        }
        }
    }
}

void Emulator::onSignal(int signal, TimePoint now)
{
    if (signal == SIGTERM || signal == SIGINT)
        finished_ = true;
    else if (signal == SIGUSR1)
        sendChannelDefaults(0, now);
}

void Emulator::readLine(TimePoint seen)
{
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                reportErrno("cannot read the pseudo-terminal");
                finished_ = true;
                exitStatus_ = 1;
            }
            return;
        }
        if (n == 0)
            return;
        // A frame begun before a quiet spell ended with it, whenever the
        // emulator got round to noticing.
        if (const auto stalled = stallDeadline(); stalled && *stalled <= seen)
            cutStalled(*stalled);
        Bytes dropped;
        TimePoint at = seen;
        for (ssize_t i = 0; i < n; ++i) {
            if (options_.throttleBaud) {
                // The line carries the bytes one after the other from the
                // moment the first was seen, or straight after the ones
                // still on their way.
                at = std::max(seen, rxLineFreeAt_) + byteTime();
                rxLineFreeAt_ = at;
            }
            reader_.append(buffer[i]);
            lastByteAt_ = at;
            // Cut here, byte by byte, so that each frame keeps the time its
            // own last byte arrived.
            for (;;) {
                auto frame = reader_.next(dropped);
                if (!frame)
                    break;
                arrivals_.push_back({at, std::move(dropped), std::move(frame)});
                dropped.clear();
            }
        }
        if (!dropped.empty())
            arrivals_.push_back({at, std::move(dropped), std::nullopt});
    }
}

void Emulator::cutStalled(TimePoint at)
{
    Bytes dropped;
    auto stalled = reader_.takeStalled(dropped);
    if (!dropped.empty() || stalled)
        arrivals_.push_back({at, std::move(dropped), std::move(stalled)});
}

void Emulator::onArrival(Arrival arrival)
{
    if (!arrival.dropped.empty())
        logLine(arrival.at, "DROP", toHex(arrival.dropped));
    if (arrival.frame)
        onFrame(*arrival.frame, arrival.at);
}

void Emulator::onFrame(const ReceivedFrame& frame, TimePoint at)
{
    logLine(at, "RX", toHex(frame.raw));
    if (frame.fault != FrameFault::None) {
        logLine(at, "ERR", faultName(frame.fault));
        queueReply(std::nullopt, {kStatusError, err::Checksum}, at, false);
        return;
    }
    if (frame.payload.empty()) {
        queueReply(std::nullopt, {kStatusError, err::Unknown}, at, false);
        return;
    }

    const std::uint8_t code = frame.payload[0];
    const unsigned occurrence = ++occurrences_[code];
    std::optional<std::uint8_t> injected;
    for (const ErrorRule& rule : options_.errors) {
        if (rule.code == code && (rule.nth == 0 || rule.nth == occurrence)) {
            injected = rule.error;
            break;
        }
    }

    Bytes reply;
    if (injected) {
        reply = {kStatusError, *injected};
    } else {
        const Device::Outcome outcome = device_.handle(frame.payload);
        reply = outcome.reply;
        if (outcome.stateChanged)
            writeState();
        if (outcome.messageStored)
            writeMessage();
    }

    if (isUploadPacket(code) && options_.hangupAfter && ++uploadPacketsSeen_ == *options_.hangupAfter) {
        logLine(at, "HANGUP", "after upload packet " + std::to_string(uploadPacketsSeen_));
        // What the line carried before the hang-up still reaches the other
        // end; the rest never leaves.
        if (!waitingForRoom_)
            writeDue(at);
        replies_.clear();
        outbound_.clear();
        closeTerminal();
        writeState();
        removeLink();
        finished_ = true;
        exitStatus_ = 0;
        return;
    }
    queueReply(code, std::move(reply), at, false);
}

void Emulator::queueReply(std::optional<std::uint8_t> code, Bytes payload, TimePoint at, bool unsolicited)
{
    Clock::duration delay = Clock::duration::zero();
    if (!unsolicited) {
        if (code && options_.noReply.count(*code))
            return;
        const auto specific = code ? options_.delayMs.find(*code) : options_.delayMs.end();
        if (specific != options_.delayMs.end())
            delay = std::chrono::milliseconds(specific->second);
        else if (options_.delayAllMs)
            delay = std::chrono::milliseconds(*options_.delayAllMs);
        delay += kReplyTurnaround;
    }
    // The device answers one command after the other: a late reply holds
    // back the ones behind it.
    const TimePoint due = std::max(at + delay, lastReplyDue_);
    lastReplyDue_ = due;
    replies_.push_back({due, code, std::move(payload)});
}

void Emulator::startReply(PendingReply reply)
{
    const Bytes frame = encodeFrame(reply.payload);
    Bytes bytes;
    for (GarbageRule& rule : options_.garbage) {
        if (rule.code && !(reply.code && *rule.code == *reply.code))
            continue;
        ++rule.seen;
        if (rule.nth == 0 || rule.nth == rule.seen)
            bytes.insert(bytes.end(), rule.bytes.begin(), rule.bytes.end());
    }
    bytes.insert(bytes.end(), frame.begin(), frame.end());

    const std::size_t piece = options_.splitBytes.value_or(bytes.size());
    const auto gap = std::chrono::milliseconds(options_.splitGapMs);
    // When the previous piece (or reply) was done with the line.
    TimePoint lineAt = outbound_.empty() ? reply.due : std::max(reply.due, outbound_.back().at);
    for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
        if (offset > 0)
            lineAt += gap;
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
        const auto last = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), offset + piece));
        if (options_.throttleBaud) {
            // Each byte leaves when its wire time is over.
            for (auto it = first; it != last; ++it) {
                lineAt = std::max(lineAt, txLineFreeAt_) + byteTime();
                txLineFreeAt_ = lineAt;
                outbound_.push_back({lineAt, Bytes{*it}});
            }
        } else {
            outbound_.push_back({lineAt, Bytes(first, last)});
        }
    }
    logLine(lineAt, "TX", toHex(frame));
}

// Writes everything that is due in one go: a late emulator catches up with
// the line instead of stretching it.
bool Emulator::writeDue(TimePoint now)
{
    Bytes due;
    for (const Write& write : outbound_) {
        if (write.at > now)
            break;
        due.insert(due.end(), write.bytes.begin(), write.bytes.end());
    }
    if (due.empty())
        return true;
    ssize_t n;
    do
        n = ::write(master_, due.data(), due.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waitingForRoom_ = true;
            return true;
        }
        reportErrno("cannot write the pseudo-terminal");
        return false;
    }
    auto left = static_cast<std::size_t>(n);
    while (left > 0) {
        Write& write = outbound_.front();
        if (write.bytes.size() > left) {
            write.bytes.erase(write.bytes.begin(), write.bytes.begin() + static_cast<std::ptrdiff_t>(left));
            break;
        }
        left -= write.bytes.size();
        outbound_.pop_front();
    }
    if (static_cast<std::size_t>(n) < due.size())
        waitingForRoom_ = true;
    return true;
}

void Emulator::sendChannelDefaults(std::uint8_t index, TimePoint at)
{
    Bytes reply = device_.channelBackToDefaults(index);
    writeState();
    queueReply(cmd::ChannelDefaults, std::move(reply), at, true);
}

void Emulator::logLine(TimePoint at, const std::string& kind, const std::string& text)
{
    if (!frameLog_)
        return;
    const std::string time = timeOfDay(at.time_since_epoch() + wallOffset_);
    std::fprintf(frameLog_, "%s %s %s\n", time.c_str(), kind.c_str(), text.c_str());
    std::fflush(frameLog_);
}

void Emulator::writeState()
{
    if (options_.stateOut.empty())
        return;
    const std::string text = device_.stateText();
    writeFileAtomically(options_.stateOut, text.data(), text.size());
}

void Emulator::writeMessage()
{
    if (options_.messageOut.empty())
        return;
    const Bytes& message = device_.message();
    writeFileAtomically(options_.messageOut, message.data(), message.size());
}

}  // namespace kt52n
