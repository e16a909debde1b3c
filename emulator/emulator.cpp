#include "emulator.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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

std::string timeOfDay()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
                  now.tv_nsec / 1'000'000);
    return text;
}

}  // namespace

Emulator::Emulator(Options options)
    : options_(std::move(options)), device_(options_.serial, options_.firmware, options_.memoryType)
{
}

Emulator::~Emulator()
{
    removeLink();
    closeTerminal();
    if (frameLog_)
        std::fclose(frameLog_);
}

Emulator::Clock::duration Emulator::byteTime() const
{
    // 8N1: a start bit, eight data bits and a stop bit per byte.
    const unsigned baud = options_.throttleBaud.value_or(38400);
    return std::chrono::nanoseconds(10'000'000'000LL / baud);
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
    if (!options_.frameLog.empty()) {
        frameLog_ = std::fopen(options_.frameLog.c_str(), "ae");
        if (!frameLog_) {
            reportErrno("cannot open " + options_.frameLog);
            return 1;
        }
    }
    if (!openTerminal())
        return 1;
    writeState();
    if (!makeLink())
        return 1;

    const TimePoint started = Clock::now();
    if (options_.unsolicitedIndex)
        unsolicitedAt_ = started + std::chrono::milliseconds(options_.unsolicitedMs);

    while (!finished_) {
        TimePoint now = Clock::now();
        processInbound(now);
        if (!finished_ && reader_.hasPending() && inbound_.empty() && lastByteAt_
            && now - *lastByteAt_ >= stallTime()) {
            Bytes dropped;
            const auto stalled = reader_.takeStalled(dropped);
            if (!dropped.empty())
                logLine("DROP", toHex(dropped));
            if (stalled)
                onFrame(*stalled, now);
        }
        if (!finished_ && unsolicitedAt_ && now >= *unsolicitedAt_) {
            unsolicitedAt_.reset();
            sendChannelDefaults(*options_.unsolicitedIndex, now);
        }
        startDueReplies(now);
        if (!waitingForRoom_ && !writeDue(now)) {
            exitStatus_ = 1;
            break;
        }
        if (finished_)
            break;

        pollfd fds[2] = {{gSignalPipe[0], POLLIN, 0},
                         {master_, static_cast<short>(POLLIN | (waitingForRoom_ ? POLLOUT : 0)), 0}};
        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        if (const auto deadline = nextDeadline()) {
            const auto wait = std::max<Clock::duration>(Clock::duration::zero(), *deadline - now);
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            timeoutPtr = &timeout;
        }
        if (::ppoll(fds, 2, timeoutPtr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            reportErrno("poll failed");
            exitStatus_ = 1;
            break;
        }
        now = Clock::now();
        if (fds[0].revents & POLLIN) {
            unsigned char signals[16];
            ssize_t n;
            while ((n = ::read(gSignalPipe[0], signals, sizeof signals)) > 0) {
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
    removeLink();
    closeTerminal();
    return exitStatus_;
}

std::optional<Emulator::TimePoint> Emulator::nextDeadline() const
{
    std::optional<TimePoint> deadline;
    const auto consider = [&](TimePoint t) {
        if (!deadline || t < *deadline)
            deadline = t;
    };
    if (!outbound_.empty() && !waitingForRoom_)
        consider(outbound_.front().at);
    if (!replies_.empty())
        consider(replies_.front().due);
    if (!inbound_.empty())
        consider(inbound_.front().at);
    else if (reader_.hasPending() && lastByteAt_)
        consider(*lastByteAt_ + stallTime());
    if (unsolicitedAt_)
        consider(*unsolicitedAt_);
    return deadline;
}

void Emulator::onSignal(int signal, TimePoint now)
{
    if (signal == SIGTERM || signal == SIGINT)
        finished_ = true;
    else if (signal == SIGUSR1)
        sendChannelDefaults(0, now);
}

void Emulator::readLine(TimePoint now)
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
        for (ssize_t i = 0; i < n; ++i) {
            TimePoint at = now;
            if (options_.throttleBaud) {
                // A byte cannot have arrived before the line had time to carry it.
                at = std::max(now, rxLineFreeAt_) + byteTime();
                rxLineFreeAt_ = at;
            }
            inbound_.push_back({at, buffer[i]});
        }
    }
}

void Emulator::processInbound(TimePoint now)
{
    bool appended = false;
    while (!inbound_.empty() && inbound_.front().at <= now) {
        reader_.append(inbound_.front().byte);
        lastByteAt_ = inbound_.front().at;
        inbound_.pop_front();
        appended = true;
    }
    if (!appended)
        return;
    for (;;) {
        Bytes dropped;
        const auto frame = reader_.next(dropped);
        if (!dropped.empty())
            logLine("DROP", toHex(dropped));
        if (!frame)
            return;
        onFrame(*frame, now);
        if (finished_)
            return;
    }
}

void Emulator::onFrame(const ReceivedFrame& frame, TimePoint now)
{
    logLine("RX", toHex(frame.raw));
    if (frame.fault != FrameFault::None) {
        logLine("ERR", faultName(frame.fault));
        queueReply(std::nullopt, {kStatusError, err::Checksum}, now, false);
        return;
    }
    if (frame.payload.empty()) {
        queueReply(std::nullopt, {kStatusError, err::Unknown}, now, false);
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
        logLine("HANGUP", "after upload packet " + std::to_string(uploadPacketsSeen_));
        replies_.clear();
        outbound_.clear();
        closeTerminal();
        writeState();
        removeLink();
        finished_ = true;
        exitStatus_ = 0;
        return;
    }
    queueReply(code, std::move(reply), now, false);
}

void Emulator::queueReply(std::optional<std::uint8_t> code, Bytes payload, TimePoint now, bool unsolicited)
{
    unsigned delayMs = 0;
    if (!unsolicited) {
        if (code && options_.noReply.count(*code))
            return;
        const auto specific = code ? options_.delayMs.find(*code) : options_.delayMs.end();
        if (specific != options_.delayMs.end())
            delayMs = specific->second;
        else if (options_.delayAllMs)
            delayMs = *options_.delayAllMs;
    }
    // The device answers one command after the other: a late reply holds
    // back the ones behind it.
    const TimePoint due = std::max(now + std::chrono::milliseconds(delayMs), lastReplyDue_);
    lastReplyDue_ = due;
    replies_.push_back({due, code, std::move(payload)});
}

void Emulator::startDueReplies(TimePoint now)
{
    while (!replies_.empty() && replies_.front().due <= now) {
        const PendingReply reply = std::move(replies_.front());
        replies_.pop_front();
        const Bytes frame = encodeFrame(reply.payload);
        logLine("TX", toHex(frame));

        Bytes bytes;
        for (const GarbageRule& rule : options_.garbage) {
            if (!rule.code || (reply.code && *rule.code == *reply.code))
                bytes.insert(bytes.end(), rule.bytes.begin(), rule.bytes.end());
        }
        bytes.insert(bytes.end(), frame.begin(), frame.end());

        const std::size_t piece = options_.splitBytes.value_or(bytes.size());
        const auto gap = std::chrono::milliseconds(options_.splitGapMs);
        TimePoint pieceAt = outbound_.empty() ? now : std::max(now, outbound_.back().at);
        for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
            if (offset > 0)
                pieceAt = outbound_.back().at + gap;
            const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
            const auto last = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), offset + piece));
            if (options_.throttleBaud) {
                for (auto it = first; it != last; ++it) {
                    const TimePoint at = std::max(pieceAt, txLineFreeAt_) + byteTime();
                    txLineFreeAt_ = at;
                    outbound_.push_back({at, Bytes{*it}});
                }
            } else {
                outbound_.push_back({pieceAt, Bytes(first, last)});
            }
        }
    }
}

bool Emulator::writeDue(TimePoint now)
{
    while (!outbound_.empty() && outbound_.front().at <= now) {
        Write& write = outbound_.front();
        const ssize_t n = ::write(master_, write.bytes.data(), write.bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                waitingForRoom_ = true;
                return true;
            }
            reportErrno("cannot write the pseudo-terminal");
            return false;
        }
        write.bytes.erase(write.bytes.begin(), write.bytes.begin() + n);
        if (!write.bytes.empty()) {
            waitingForRoom_ = true;
            return true;
        }
        outbound_.pop_front();
    }
    return true;
}

void Emulator::sendChannelDefaults(std::uint8_t index, TimePoint now)
{
    Bytes reply = device_.channelBackToDefaults(index);
    writeState();
    queueReply(cmd::ChannelDefaults, std::move(reply), now, true);
}

void Emulator::logLine(const std::string& kind, const std::string& text)
{
    if (!frameLog_)
        return;
    std::fprintf(frameLog_, "%s %s %s\n", timeOfDay().c_str(), kind.c_str(), text.c_str());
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
