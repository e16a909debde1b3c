#include "platform/port_log.h"

#include <QDateTime>

#ifndef Q_OS_WIN
#  include <cerrno>
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace {

#ifndef Q_OS_WIN

// Opens the port log at path for appending; -1 with the reason in *error
// when it cannot be had. The log lives in the working folder, which may be
// writable by others: a link placed there must not have the log written, or
// a file created, wherever it points (O_NOFOLLOW), and only a regular file
// is written. O_NONBLOCK: a FIFO of that name would otherwise hold the open
// until some reader comes, for good; it is cleared once the file is known
// to be a regular one. O_CLOEXEC: programs started from the window (the web
// browser) do not inherit the descriptor.
int openLogFile(const QString& path, QString* error)
{
    const QByteArray nativePath = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(nativePath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int failure = errno;
        // ENXIO: a FIFO with no reader, or a device file with no device.
        *error = failure == ENXIO ? QStringLiteral("not a regular file (%1)").arg(qt_error_string(failure))
                                  : qt_error_string(failure);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = qt_error_string(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = S_ISFIFO(st.st_mode) ? QStringLiteral("not a regular file (a named pipe)")
                                      : QStringLiteral("not a regular file");
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *error = qt_error_string(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

#endif

} // namespace

bool TPortLog::Start(const QString& path)
{
    if (file_.isOpen())
        return true;
    path_ = path;
    return openFile();
}

// Opens path_ for appending; false with the reason in *error_.
bool TPortLog::openFile()
{
#ifdef Q_OS_WIN
    file_.setFileName(path_);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        *error_ = file_.errorString();
        return false;
    }
#else
    const int fd = openLogFile(path_, error_);
    if (fd < 0)
        return false;
    if (!file_.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
                       QFileDevice::AutoCloseHandle)) {
        *error_ = file_.errorString();
        ::close(fd);
        return false;
    }
#endif
    return true;
}

// The full log becomes <log>.1, replacing the older one, and a new log is
// started. False (the log then stays off) with the reason in *error_.
bool TPortLog::startNextFile()
{
    const QString older = path_ + QStringLiteral(".1");
#ifdef Q_OS_WIN
    file_.close();
    QFile::remove(older);
    if (!QFile::rename(path_, older)) {
        *error_ = QStringLiteral("%1 not renamed to %2").arg(path_, older);
        return false;
    }
#else
    // Renamed only while the name is still this file's: another program
    // writing the same log may have moved it on already, and then its new
    // file is simply written on. rename() moves names, never following a
    // link, whether at the old or at the new name.
    const QByteArray nativePath = QFile::encodeName(path_);
    struct stat ours {}, named {};
    const bool stillNamed = ::fstat(file_.handle(), &ours) == 0 && ::lstat(nativePath.constData(), &named) == 0
        && ours.st_dev == named.st_dev && ours.st_ino == named.st_ino;
    file_.close();
    if (stillNamed && ::rename(nativePath.constData(), QFile::encodeName(older).constData()) != 0) {
        *error_ = QStringLiteral("%1 not renamed to %2: %3").arg(path_, older, qt_error_string(errno));
        return false;
    }
#endif
    return openFile();
}

// The size of the log file as it stands (another program may write it too).
qint64 TPortLog::fileSize() const
{
#ifdef Q_OS_WIN
    return file_.size();
#else
    struct stat st {};
    return ::fstat(file_.handle(), &st) == 0 ? qint64(st.st_size) : 0;
#endif
}

void TPortLog::Write(const QString& event, const QByteArray& bytes)
{
    if (!file_.isOpen())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now != stampMs_) {
        stampMs_ = now;
        stamp_ = QDateTime::fromMSecsSinceEpoch(now).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")).toUtf8();
    }
    held_ += stamp_;
    held_ += event.toUtf8();
    if (!bytes.isEmpty()) {
        held_ += ' ';
        held_ += bytes.toHex(' ').toUpper();
    }
    held_ += '\n';
    if (holding_ == 0)
        WriteHeld();
}

void TPortLog::WriteEach(const QString& event, const QByteArray& bytes)
{
    if (!file_.isOpen())
        return;
    for (char c : bytes)
        Write(event, QByteArray(1, c));
}

void TPortLog::WriteHeld()
{
    if (held_.isEmpty())
        return;
    // Whole lines only: the lines that fit go into this file, the rest
    // start the next one.
    qsizetype from = 0;
    while (from < held_.size() && file_.isOpen()) {
        const qint64 size = fileSize();
        const qint64 room = sizeLimit_ - size;
        qsizetype take = held_.size() - from;
        if (take > room) {
            take = room > 0 ? held_.lastIndexOf('\n', from + qsizetype(room) - 1) + 1 - from : 0;
            if (take <= 0) {
                if (size > 0) {
                    if (!startNextFile())
                        break;
                    continue;
                }
                // One line longer than the limit: a file of its own.
                const qsizetype end = held_.indexOf('\n', from);
                take = (end < 0 ? held_.size() : end + 1) - from;
            }
        }
        file_.write(held_.constData() + from, take);
        file_.flush();
        from += take;
    }
    held_.clear();
}
