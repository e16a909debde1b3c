#include "platform/last_flash.h"

#include "platform/safe_file.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
// The largest flash a device can report: 65535 pages of 65535 bytes. A
// larger number in the file was not written by us (an edit, damage) and
// would only mislead.
constexpr qint64 kLargestFlashBytes = qint64(65535) * 65535;
// More than any size written here takes ("4294836225\n").
constexpr qint64 kMostBytesRead = 32;
}

QString LastFlashFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/quillon/last-flash");
}

std::optional<qint64> LastFlashBytes()
{
    // Only a regular file: a FIFO planted there would hold the read for
    // good, and a link would read whatever it points at.
    const TRegularFileOpen opened = OpenRegularFile(LastFlashFile());
    if (!opened.file)
        return std::nullopt;
    bool ok = false;
    const qint64 bytes = opened.file->read(kMostBytesRead).trimmed().toLongLong(&ok);
    if (!ok || bytes <= 0 || bytes > kLargestFlashBytes)
        return std::nullopt;
    return bytes;
}

void RememberFlashBytes(qint64 bytes)
{
    if (bytes <= 0 || bytes > kLargestFlashBytes || LastFlashBytes() == bytes)
        return;
    const QString path = LastFlashFile();
    if (!QDir().mkpath(QFileInfo(path).path()))
        return;
    // Whole or not at all (another program reading it meanwhile sees the
    // old size or the new one), and never through a link or into a FIFO.
    TSafeFileWriter file(path);
    if (file.Open() && file.Write(QByteArray::number(bytes) + '\n'))
        file.Commit();
}
