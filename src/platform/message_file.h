#pragma once
// Opening the voice-message file for its check and upload: read-only, an
// existing regular file, and no one else's while we hold it, as far as the
// platform can promise that.
//
// Linux has no sharing modes that the kernel enforces on every program, so
// the open is refused when the file is busy, in two ways:
//   - an exclusive flock(2) lock, held until the file is closed: a second
//     Quillon, and any program that locks the files it opens, is refused
//     while we hold the file, and we are refused while such a program does;
//   - a probe with a write lease (fcntl F_SETLEASE, taken and released at
//     once), which the kernel grants only when no other descriptor on the
//     machine has the file open for reading or writing: we are refused while
//     any program has it open.
// What this cannot do: stop a program that does not lock files from opening
// the file after we have it, and see opens from other machines (network
// file systems). The lease probe needs the file to be ours, or CAP_LEASE;
// without that (or on a file system without leases) only the lock counts.
// Elsewhere the file is opened read-only, with no further exclusion.

#include <QFile>
#include <QString>
#include <memory>

struct TMessageFileOpen {
    enum Status {
        Opened,
        HeldElsewhere,   // another program has the file open or locked
        Failed,          // missing, not a regular file, not readable, ...
    };
    Status status = Failed;
    // Open read-only at position 0 when status is Opened, otherwise null.
    // Closing or destroying it releases the file. On Linux it is opened from
    // its descriptor, so its fileName() is empty: the caller keeps the path.
    std::unique_ptr<QFile> file;
    // Why the file was not opened, in words for a log.
    QString reason;
};

TMessageFileOpen OpenMessageFile(const QString& path);
