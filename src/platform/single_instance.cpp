#include "platform/single_instance.h"

#include <QDebug>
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
#  include <sys/stat.h>
#  include <sys/types.h>
#  include <unistd.h>
#endif

namespace {

bool isPlainName(const QString& name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
    return plain.match(name).hasMatch();
}

#ifndef Q_OS_WIN

// Why what st describes at folder may not hold the lock: anything but a
// folder of uid's with mode 0700. None when it may.
TLockRefusal refusalOf(const QString& folder, const struct stat& st, uid_t uid)
{
    TLockRefusal refusal;
    if (S_ISLNK(st.st_mode))
        refusal.What = TLockRefusal::Link;
    else if (!S_ISDIR(st.st_mode))
        refusal.What = TLockRefusal::NotFolder;
    else if (st.st_uid != uid)
        refusal.What = TLockRefusal::OtherOwner;
    else if ((st.st_mode & 0777) != 0700)
        refusal.What = TLockRefusal::OpenToOthers;
    else
        return {};
    refusal.Folder = folder;
    refusal.Owner = uint(st.st_uid);
    refusal.Mode = uint(st.st_mode & 07777);
    return refusal;
}

// The folder of the lock file, opened; -1 when there is none to be had, and
// then, when what stands in its place may not be used, the reason in
// *refusal. The session's runtime folder when XDG_RUNTIME_DIR names one (Qt
// checks that it is the user's own). Without it, a folder of this user's own
// in the temp folder: a lock file straight in the shared temp folder could
// be made and held by another user, and the program would then never start.
// *ownFolder: true when it is the folder in the temp folder.
int openLockDirectory(QString* path, TLockRefusal* refusal, bool* ownFolder = nullptr)
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (!runtime.isEmpty()) {
            int fd;
            do {
                fd = ::open(QFile::encodeName(runtime).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            } while (fd < 0 && errno == EINTR);
            if (fd >= 0)
                *path = runtime;
            return fd;
        }
    }

    const uid_t uid = ::geteuid();
    const QString own = QDir(QDir::tempPath()).filePath(QStringLiteral("quillon-%1").arg(uid));
    const QByteArray nativeOwn = QFile::encodeName(own);
    if (::mkdir(nativeOwn.constData(), 0700) != 0 && errno != EEXIST)
        return -1;
    // Whatever stands there must be a real folder (not a link to one), ours,
    // and closed to everyone else: another user who made it first could
    // otherwise hold or remove the lock, and a second instance would start
    // unseen. Checked on the opened folder, so it cannot be swapped between
    // the check and the use.
    int fd;
    do {
        fd = ::open(nativeOwn.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    struct stat st {};
    if (fd < 0) {
        // A link, a file, or another user's folder closed to us.
        if (::lstat(nativeOwn.constData(), &st) == 0)
            *refusal = refusalOf(own, st, uid);
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    *refusal = refusalOf(own, st, uid);
    if (refusal->What != TLockRefusal::None) {
        ::close(fd);
        return -1;
    }
    *path = own;
    if (ownFolder)
        *ownFolder = true;
    return fd;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class LockAttempt {
    Locked,          // *lockedFd holds the lock on the file the name leads to
    HeldElsewhere,   // another process holds it
    Failed,          // no lock to be had here
    Again,           // what was opened is gone from the folder: look again
};

// Locks the lock file fileName in the folder dirFd, made if missing. Only a
// regular file of this user's is used; a link is not followed. A file left
// by a process that ended (a killed one included) is locked by nobody and is
// simply taken over.
LockAttempt lockFileIn(int dirFd, const QByteArray& fileName, int* lockedFd)
{
    // O_NOFOLLOW: no link in the lock's place leads elsewhere. O_NONBLOCK:
    // nothing there (a named pipe) holds the start up. O_CLOEXEC: a child
    // (the web browser started from the About window) must not inherit the
    // descriptor, or it would keep the lock after we are gone.
    int fd;
    do {
        fd = ::openat(dirFd, fileName.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)   // ENOENT: the folder itself was removed by an instance leaving
        return errno == ENOENT ? LockAttempt::Again : LockAttempt::Failed;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
        ::close(fd);
        return LockAttempt::Failed;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? LockAttempt::HeldElsewhere : LockAttempt::Failed;
    }
    // The lock counts only on the file the name still leads to: a holder
    // that was leaving may have removed this one after it was opened here,
    // and a third instance may already hold a new one.
    struct stat named {};
    if (::fstatat(dirFd, fileName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(opened, named)) {
        ::close(fd);
        return LockAttempt::Again;
    }
    *lockedFd = fd;
    return LockAttempt::Locked;
}

#endif

} // namespace

QString TSingleInstanceLock::refusal() const
{
    QString what;
    switch (refusal_.What) {
    case TLockRefusal::None: return {};
    case TLockRefusal::Link: what = tr("%1 — символическая ссылка, а не папка").arg(refusal_.Folder); break;
    case TLockRefusal::NotFolder: what = tr("%1 — не папка").arg(refusal_.Folder); break;
    case TLockRefusal::OtherOwner:
        what = tr("папка %1 принадлежит другому пользователю (uid %2)").arg(refusal_.Folder).arg(refusal_.Owner);
        break;
    case TLockRefusal::OpenToOthers:
        what = tr("у папки %1 права %2, а нужны 0700").arg(refusal_.Folder).arg(refusal_.Mode, 4, 8, QLatin1Char('0'));
        break;
    }
    return tr("Программа не запущена: %1. Без своей папки для отметки о запуске она не может "
              "исключить второй запуск. Удалите %2 (чужую — с правами администратора) и "
              "запустите программу снова.")
        .arg(what, refusal_.Folder);
}

QString TSingleInstanceLock::lockFilePath(const QString& name)
{
#ifdef Q_OS_WIN
    Q_UNUSED(name);
    return {};
#else
    if (!isPlainName(name))
        return {};
    QString dir;
    TLockRefusal refusal;
    const int dirFd = openLockDirectory(&dir, &refusal);
    if (dirFd < 0)
        return {};
    ::close(dirFd);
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
    if (!isPlainName(name))
        return;
    const QByteArray fileName = QFile::encodeName(name + QStringLiteral(".lock"));
    // An instance that is leaving removes its file, and perhaps the folder,
    // while this one opens them: then this one looks again at what is there
    // now. A few rounds settle it; more would mean files coming and going
    // without end, and the lock is then unavailable.
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        QString dir;
        bool ownFolder = false;
        const int dirFd = openLockDirectory(&dir, &refusal_, &ownFolder);
        if (dirFd < 0) {
            if (refusal_.What != TLockRefusal::None) {
                state_ = State::Refused;
                qWarning().noquote() << refusal();
            }
            return;
        }
        int fd = -1;
        switch (lockFileIn(dirFd, fileName, &fd)) {
        case LockAttempt::Locked:
            fd_ = fd;
            folderFd_ = dirFd;
            fileName_ = fileName;
            if (ownFolder)
                ownFolder_ = dir;
            state_ = State::Acquired;
            return;
        case LockAttempt::HeldElsewhere:
            ::close(dirFd);
            state_ = State::HeldElsewhere;
            return;
        case LockAttempt::Failed:
            ::close(dirFd);
            return;
        case LockAttempt::Again:
            ::close(dirFd);
            break;
        }
    }
}

TSingleInstanceLock::~TSingleInstanceLock()
{
    if (fd_ < 0)
        return;
    // The file goes while it is still locked, and only if its name still
    // leads to it. An instance that opened it meanwhile gets the lock only
    // once this one is gone, then finds the name leading elsewhere or
    // nowhere, and starts over with a file of its own (see lockFileIn).
    struct stat held {};
    struct stat named {};
    if (::fstat(fd_, &held) == 0
        && ::fstatat(folderFd_, fileName_.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named))
        ::unlinkat(folderFd_, fileName_.constData(), 0);
    ::close(fd_);
    ::close(folderFd_);
    // The user's own folder in the temp folder goes too, unless another
    // lock file is in it (rmdir removes only an empty folder; one that an
    // instance is about to use makes it start over).
    if (!ownFolder_.isEmpty())
        ::rmdir(QFile::encodeName(ownFolder_).constData());
}

#endif
