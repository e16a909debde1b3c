#include "platform/safe_file.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <functional>
#include <optional>

#include <cerrno>

#ifndef Q_OS_WIN
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#else
#  include <QSaveFile>
#endif

namespace {

QString SystemError(int error)
{
    return qt_error_string(error);
}

// Why a write or flush just failed: the system's own words (Qt says
// "Unknown error" for a file it was handed as a descriptor).
QString WriteFailure(const QFileDevice& file)
{
    return errno != 0 ? SystemError(errno) : file.errorString();
}

#ifndef Q_OS_WIN

QString KindOf(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("a symbolic link");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("a named pipe");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return QStringLiteral("a device");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("a folder");
    if (S_ISSOCK(st.st_mode))
        return QStringLiteral("a socket");
    return {};
}

// Why the entry name in folder may not be replaced; empty when it may.
// *mode gets the mode of a regular file found there (untouched when none is).
QString RefusalAt(int folder, const QByteArray& name, std::optional<mode_t>* mode)
{
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? QString() : SystemError(errno);
    const QString kind = KindOf(st);
    if (!kind.isEmpty())
        return QStringLiteral("it is %1; it is not replaced").arg(kind);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("it belongs to another user; it is not replaced");
    if (mode)
        *mode = st.st_mode & 07777;
    return {};
}

int RetryOnInterrupt(const std::function<int()>& call)
{
    int rc;
    do {
        rc = call();
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// The folder a file is in, for the calls relative to it; -1 with errno set.
int OpenFolder(const QFileInfo& file)
{
    return RetryOnInterrupt(
        [&] { return ::open(QFile::encodeName(file.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

#endif

} // namespace

TSafeFileWriter::TSafeFileWriter(const QString& path) : path_(path) {}

TSafeFileWriter::~TSafeFileWriter()
{
    Cancel();
}

bool TSafeFileWriter::fail(const QString& reason)
{
    error_ = reason;
    return false;
}

#ifndef Q_OS_WIN

QString TSafeFileWriter::TargetRefusal(const QString& path)
{
    const QFileInfo info(path);
    const int folder = OpenFolder(info);
    if (folder < 0)
        return SystemError(errno);
    const QString refusal = RefusalAt(folder, QFile::encodeName(info.fileName()), nullptr);
    ::close(folder);
    return refusal;
}

bool TSafeFileWriter::Open()
{
    Cancel();
    error_.clear();
    const QFileInfo info(path_);
    if (info.fileName().isEmpty())
        return fail(QStringLiteral("no file name"));
    folder_ = OpenFolder(info);
    if (folder_ < 0)
        return fail(SystemError(errno));
    std::optional<mode_t> replacedMode;
    const QString refusal = RefusalAt(folder_, QFile::encodeName(info.fileName()), &replacedMode);
    if (!refusal.isEmpty()) {
        Cancel();
        return fail(refusal);
    }
    // A name of our own beside the target: hidden, and never one that is
    // there already (O_EXCL), whatever it is.
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporaryName_ = QFile::encodeName(QStringLiteral(".%1.%2.tmp")
                                               .arg(info.fileName())
                                               .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        fd = RetryOnInterrupt([&] {
            return ::openat(folder_, temporaryName_.constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                            // a new file as any other (the umask takes its share)
                            replacedMode ? 0600 : 0666);
        });
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int error = errno;
        temporaryName_.clear();
        Cancel();
        return fail(SystemError(error));
    }
    // A file it replaces keeps its permissions.
    if (replacedMode)
        ::fchmod(fd, *replacedMode);
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        const QString reason = file->errorString();
        Cancel();
        return fail(reason);
    }
    file_ = std::move(file);
    return true;
}

bool TSafeFileWriter::Write(const QByteArray& data)
{
    if (!file_)
        return fail(QStringLiteral("the file is not open"));
    errno = 0;
    if (file_->write(data) != data.size())
        return fail(WriteFailure(*file_));
    return true;
}

bool TSafeFileWriter::Commit()
{
    if (!file_)
        return fail(error_.isEmpty() ? QStringLiteral("the file is not open") : error_);
    // What the buffer holds is written now, so that a full disk is told
    // here and not lost in the close.
    errno = 0;
    if (!file_->flush()) {
        const QString reason = WriteFailure(*file_);
        Cancel();
        return fail(reason);
    }
    if (RetryOnInterrupt([&] { return ::fsync(file_->handle()); }) != 0) {
        const QString reason = SystemError(errno);
        Cancel();
        return fail(reason);
    }
    // Something may have been put at the target's name since Open().
    const QByteArray name = QFile::encodeName(QFileInfo(path_).fileName());
    const QString refusal = RefusalAt(folder_, name, nullptr);
    if (!refusal.isEmpty()) {
        Cancel();
        return fail(refusal);
    }
    file_->close();
    if (::renameat(folder_, temporaryName_.constData(), folder_, name.constData()) != 0) {
        const QString reason = SystemError(errno);
        Cancel();
        return fail(reason);
    }
    temporaryName_.clear();
    // The new name is on disk with the folder.
    ::fsync(folder_);
    Cancel();   // closes the folder; nothing left to remove
    return true;
}

void TSafeFileWriter::removeTemporary()
{
    if (folder_ >= 0 && !temporaryName_.isEmpty())
        ::unlinkat(folder_, temporaryName_.constData(), 0);
    temporaryName_.clear();
}

void TSafeFileWriter::Cancel()
{
    if (file_)
        file_->close();
    file_.reset();
    removeTemporary();
    if (folder_ >= 0)
        ::close(folder_);
    folder_ = -1;
}

TRegularFileOpen OpenRegularFile(const QString& path)
{
    TRegularFileOpen result;
    const int fd = RetryOnInterrupt([&] {
        return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    });
    if (fd < 0) {
        const int error = errno;
        result.missing = error == ENOENT;
        // ELOOP: the final name is a link.
        result.reason = error == ELOOP ? QStringLiteral("it is a symbolic link; it is not followed")
                                       : SystemError(error);
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const QString kind = KindOf(st);
        result.reason = kind.isEmpty() ? QStringLiteral("it is not a regular file")
                                       : QStringLiteral("it is %1, not a regular file").arg(kind);
        ::close(fd);
        return result;
    }
    // A regular file never blocks; reads go on as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    result.file = std::make_unique<QFile>();
    if (!result.file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        result.reason = result.file->errorString();
        result.file.reset();
        ::close(fd);
    }
    return result;
}

QString NonRegularKind(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return KindOf(st);
}

#else // Q_OS_WIN: no links or FIFOs to plant in the user's folders; Qt's own ways.

QString TSafeFileWriter::TargetRefusal(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isFile() ? QStringLiteral("it is not a regular file; it is not replaced") : QString();
}

bool TSafeFileWriter::Open()
{
    Cancel();
    error_ = TargetRefusal(path_);
    if (!error_.isEmpty())
        return false;
    auto file = std::make_unique<QSaveFile>(path_);
    if (!file->open(QIODevice::ReadWrite))
        return fail(file->errorString());
    file_.reset(file.release());
    return true;
}

bool TSafeFileWriter::Write(const QByteArray& data)
{
    if (!file_ || file_->write(data) != data.size())
        return fail(file_ ? file_->errorString() : QStringLiteral("the file is not open"));
    return true;
}

bool TSafeFileWriter::Commit()
{
    auto* file = static_cast<QSaveFile*>(file_.get());
    if (!file || !file->commit())
        return fail(file ? file->errorString() : QStringLiteral("the file is not open"));
    file_.release();
    delete file;
    return true;
}

void TSafeFileWriter::removeTemporary() {}

void TSafeFileWriter::Cancel()
{
    file_.reset();
}

TRegularFileOpen OpenRegularFile(const QString& path)
{
    TRegularFileOpen result;
    result.file = std::make_unique<QFile>(path);
    if (!result.file->open(QIODevice::ReadOnly | QIODevice::ExistingOnly)) {
        result.missing = !QFileInfo::exists(path);
        result.reason = result.file->errorString();
        result.file.reset();
    }
    return result;
}

QString NonRegularKind(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isFile() ? QStringLiteral("not a regular file") : QString();
}

#endif
