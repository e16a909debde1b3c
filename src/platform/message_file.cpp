#include "platform/message_file.h"

#ifdef Q_OS_LINUX
#  include <cerrno>
#  include <csignal>
#  include <cstring>
#  include <fcntl.h>
#  include <sys/file.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#ifdef Q_OS_LINUX

namespace {

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

TMessageFileOpen NotOpened(TMessageFileOpen::Status status, const QString& reason)
{
    TMessageFileOpen result;
    result.status = status;
    result.reason = reason;
    return result;
}

// Closes the descriptor unless it was handed on.
struct TDescriptor {
    int fd;
    ~TDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

TMessageFileOpen OpenMessageFile(const QString& path)
{
    if (path.isEmpty())
        return NotOpened(TMessageFileOpen::Failed, QStringLiteral("no file name"));

    // O_NOFOLLOW: a recording in a folder others may write to is the file
    // the operator chose, never whatever a link put there in its place
    // leads to. O_NONBLOCK: the open waits neither for a writer (a FIFO) nor for a
    // lease that another program holds on the file (the kernel would hold us
    // up to its lease-break time, 45 s by default); EWOULDBLOCK then means
    // just that the file is busy. O_CLOEXEC: a program we start must not
    // inherit the descriptor, and with it our lock.
    const QByteArray nativePath = QFile::encodeName(path);
    TDescriptor descriptor{-1};
    do {
        descriptor.fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    } while (descriptor.fd < 0 && errno == EINTR);
    if (descriptor.fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            return NotOpened(TMessageFileOpen::Failed, QStringLiteral("a symbolic link; it is not followed"));
        return NotOpened(error == EWOULDBLOCK ? TMessageFileOpen::HeldElsewhere : TMessageFileOpen::Failed,
                         ErrnoText(error));
    }
    const int fd = descriptor.fd;

    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return NotOpened(TMessageFileOpen::Failed, ErrnoText(errno));
    if (!S_ISREG(st.st_mode))
        return NotOpened(TMessageFileOpen::Failed, QStringLiteral("not a regular file"));

    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        return NotOpened(error == EWOULDBLOCK ? TMessageFileOpen::HeldElsewhere : TMessageFileOpen::Failed,
                         error == EWOULDBLOCK ? QStringLiteral("locked by another program") : ErrnoText(error));
    }

    // The probe. Should another program open the file in the moment the
    // lease is held, the kernel signals us to break it, by default with
    // SIGIO, which would end the program; SIGURG is ignored unless handled,
    // and the release right after lets that program's open go on.
    if (::fcntl(fd, F_SETSIG, SIGURG) == 0) {
        if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
        } else if (errno == EAGAIN || errno == EBUSY) {
            return NotOpened(TMessageFileOpen::HeldElsewhere, QStringLiteral("open in another program"));
        }
        // Otherwise no lease can be had here (the file is not ours and we
        // lack CAP_LEASE, or the file system has no leases): the lock alone counts.
    }

    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return NotOpened(TMessageFileOpen::Failed, ErrnoText(errno));

    TMessageFileOpen result;
    result.file = std::make_unique<QFile>();
    if (!result.file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return NotOpened(TMessageFileOpen::Failed, result.file->errorString());
    descriptor.fd = -1;   // the QFile closes it, and that releases the lock
    result.status = TMessageFileOpen::Opened;
    return result;
}

#else

// No sharing modes to ask for here: a plain read-only open.
TMessageFileOpen OpenMessageFile(const QString& path)
{
    TMessageFileOpen result;
    if (path.isEmpty()) {
        result.reason = QStringLiteral("no file name");
        return result;
    }
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly | QIODevice::ExistingOnly)) {
        result.reason = file->errorString();
        return result;
    }
    result.file = std::move(file);
    result.status = TMessageFileOpen::Opened;
    return result;
}

#endif
