#include "platform/last_flash.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QFileInfo>
#include <QStandardPaths>

QString LastFlashFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/quillon/last-flash");
}

std::optional<qint64> LastFlashBytes()
{
    QFile file(LastFlashFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qint64 bytes = file.read(32).trimmed().toLongLong(&ok);
    if (!ok || bytes <= 0)
        return std::nullopt;
    return bytes;
}

void RememberFlashBytes(qint64 bytes)
{
    if (bytes <= 0 || LastFlashBytes() == bytes)
        return;
    const QString path = LastFlashFile();
    if (!QDir().mkpath(QFileInfo(path).path()))
        return;
    // Whole or not at all: another program reading it meanwhile sees the
    // old size or the new one.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(QByteArray::number(bytes) + '\n') > 0)
        file.commit();
}
