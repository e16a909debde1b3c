#include "platform/termination_signals.h"

#include <QList>
#include <QPointer>
#include <QSocketNotifier>

#ifndef Q_OS_WIN
#  include <array>
#  include <cerrno>
#  include <csignal>
#  include <fcntl.h>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

#ifndef Q_OS_WIN

namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

// The write end of the active object's socket pair; -1 when none is active.
volatile sig_atomic_t gWriteFd = -1;
// Set by the handler: a signal came that the event loop has not seen yet
// or has seen (it stays set: the program is ending).
volatile sig_atomic_t gTerminationRequested = 0;

// What each signal did before the active object took it over.
std::array<struct sigaction, kSignals.size()> gPrevious{};
std::array<bool, kSignals.size()> gInstalled{};

extern "C" void onTerminationSignal(int signalNumber)
{
    // Only async-signal-safe calls here. A full socket drops the byte: the
    // ones already waiting ask for the same thing.
    const int savedErrno = errno;
    gTerminationRequested = 1;
    const int fd = gWriteFd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t sent = ::send(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    errno = savedErrno;
}

bool setNonBlockingCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0
        && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

} // namespace

QList<int> TTerminationSignals::signalNumbers()
{
    return QList<int>(kSignals.begin(), kSignals.end());
}

bool TTerminationSignals::terminationRequested()
{
    return gTerminationRequested != 0;
}

TTerminationSignals::TTerminationSignals(Callback callback, QObject* parent)
    : QObject(parent), callback_(std::move(callback))
{
    if (gWriteFd >= 0)
        return;   // another object is active
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return;
    if (!setNonBlockingCloseOnExec(fds[0]) || !setNonBlockingCloseOnExec(fds[1])) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];
    gTerminationRequested = 0;
    gWriteFd = writeFd_;

    notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TTerminationSignals::deliver);

    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        gInstalled[i] = false;
        if (::sigaction(kSignals[i], nullptr, &gPrevious[i]) != 0)
            continue;
        if (!(gPrevious[i].sa_flags & SA_SIGINFO) && gPrevious[i].sa_handler == SIG_IGN)
            continue;   // ignored by whoever started us: stays so
        gInstalled[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

TTerminationSignals::~TTerminationSignals()
{
    if (!notifier_)
        return;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (gInstalled[i])
            ::sigaction(kSignals[i], &gPrevious[i], nullptr);
        gInstalled[i] = false;
    }
    gWriteFd = -1;
    delete notifier_;
    notifier_ = nullptr;
    ::close(readFd_);
    ::close(writeFd_);
}

void TTerminationSignals::deliver()
{
    // No new notification while the callback runs; what arrives meanwhile
    // is read in the next round of this loop.
    notifier_->setEnabled(false);
    const QPointer<TTerminationSignals> alive(this);
    for (;;) {
        unsigned char signalNumber = 0;
        const ssize_t n = ::read(readFd_, &signalNumber, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1)
            break;   // nothing more waiting
        if (callback_)
            callback_(signalNumber);
        if (!alive)
            return;   // the callback ended our life
    }
    notifier_->setEnabled(true);
}

#else // Q_OS_WIN

QList<int> TTerminationSignals::signalNumbers()
{
    return {};
}

bool TTerminationSignals::terminationRequested()
{
    return false;
}

TTerminationSignals::TTerminationSignals(Callback callback, QObject* parent)
    : QObject(parent), callback_(std::move(callback))
{
}

TTerminationSignals::~TTerminationSignals() = default;

void TTerminationSignals::deliver() {}

#endif
