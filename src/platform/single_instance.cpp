#include "platform/single_instance.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#  include <windows.h>
#else
#  include <cerrno>
#  include <fcntl.h>
#  include <sys/file.h>
#  include <unistd.h>
#endif

namespace {

bool isPlainName(const QString& name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
    return plain.match(name).hasMatch();
}

} // namespace

QString TSingleInstanceLock::lockFilePath(const QString& name)
{
#ifdef Q_OS_WIN
    Q_UNUSED(name);
    return {};
#else
    if (!isPlainName(name))
        return {};
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return QDir(dir).filePath(name + QStringLiteral(".lock"));
#endif
}

#ifdef Q_OS_WIN

TSingleInstanceLock::TSingleInstanceLock(const QString& name)
{
    if (!isPlainName(name))
        return;
    // Not owned: only the mutex's existence counts, and it goes away with
    // the last handle, which the system closes when the process ends.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(name.utf16()));
    if (mutex == nullptr)
        return;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        state_ = State::HeldElsewhere;
        return;
    }
    mutex_ = mutex;
    state_ = State::Acquired;
}

TSingleInstanceLock::~TSingleInstanceLock()
{
    if (mutex_)
        CloseHandle(static_cast<HANDLE>(mutex_));
}

#else

TSingleInstanceLock::TSingleInstanceLock(const QString& name)
{
    const QString path = lockFilePath(name);
    if (path.isEmpty())
        return;
    // O_NOFOLLOW: the directory may be a shared temporary one. O_CLOEXEC: a
    // child (the web browser started from the About window) must not
    // inherit the descriptor, or it would keep the lock after we are gone.
    const QByteArray nativePath = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(nativePath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        fd_ = fd;
        state_ = State::Acquired;
        return;
    }
    state_ = errno == EWOULDBLOCK ? State::HeldElsewhere : State::Unavailable;
    ::close(fd);
}

TSingleInstanceLock::~TSingleInstanceLock()
{
    // The file stays: removing it could let a third instance lock a new file
    // while a second one still waits on the old one.
    if (fd_ >= 0)
        ::close(fd_);
}

#endif
