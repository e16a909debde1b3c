#pragma once
// Files in folders that other users may write to (a shared /tmp folder, the
// store's group folder, a cache someone else can reach): what the program
// writes there goes through TSafeFileWriter, and what it reads there that
// someone could have planted goes through OpenRegularFile.
//
// Writing: a temporary file is made beside the target (O_CREAT | O_EXCL |
// O_NOFOLLOW: never through a link, never someone else's file), written,
// synced, and renamed over the target only when the target is absent or a
// regular file of this user reached without a link. Anything else at the
// target's name (a symbolic link, a FIFO, a device node such as /dev/null,
// a folder, another user's file) is refused with its reason and left as it
// is: a rename would replace a device node or a FIFO, and a resolved link
// would have the file written wherever it points. A failure at any step
// leaves the target as it was and no temporary file behind.
//
// Reading: opened without blocking (a FIFO would wait for a writer for
// good, deaf to SIGTERM) and without following a final link, and used only
// when it is a regular file.

#include <QFile>
#include <QString>

#include <memory>

class TSafeFileWriter {
public:
    explicit TSafeFileWriter(const QString& path);
    // Cancels unless committed.
    ~TSafeFileWriter();
    TSafeFileWriter(const TSafeFileWriter&) = delete;
    TSafeFileWriter& operator=(const TSafeFileWriter&) = delete;

    // Checks the target and makes the temporary file; false with
    // ErrorString() when either fails.
    bool Open();
    // The temporary file, open for writing (and reading back), while open.
    QFileDevice& Device() { return *file_; }
    // Writes all of data; false with ErrorString() when the file system
    // refuses (a full disk says so).
    bool Write(const QByteArray& data);
    // Syncs the temporary file, checks the target again and renames the
    // file into place; false with ErrorString() (then nothing has changed).
    bool Commit();
    // Removes the temporary file; the target stays as it was.
    void Cancel();

    const QString& Path() const { return path_; }
    // Why the last step failed, in the system's own words where it has them.
    const QString& ErrorString() const { return error_; }

    // Why a file may not be replaced at path, or empty when it may (absent,
    // or a regular file of this user that is no link).
    static QString TargetRefusal(const QString& path);

private:
    bool fail(const QString& reason);
    void removeTemporary();

    QString path_;
    QString error_;
    std::unique_ptr<QFileDevice> file_;
    int folder_ = -1;            // the target's folder, held open from Open() to the end
    QByteArray temporaryName_;   // the temporary file's name in that folder
};

struct TRegularFileOpen {
    // Open read-only when the file is a regular one; null otherwise.
    std::unique_ptr<QFile> file;
    // Why it was not opened, in words for the operator's log; empty when
    // opened.
    QString reason;
    // The file is not there (nothing planted, nothing to read).
    bool missing = false;
};

// Opens path for reading without blocking and without following a final
// link; only a regular file is handed back.
TRegularFileOpen OpenRegularFile(const QString& path);

// What is at path, for a refusal's reason: "a symbolic link", "a named
// pipe", "a device", "a folder", "a socket"; empty for a regular file or
// when nothing is there.
QString NonRegularKind(const QString& path);
