#include "core/profile/profile_file.h"

#include "core/message/wav_check.h"
#include "platform/safe_file.h"

#include <QBuffer>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

QString WriteProfileFile(const QString& path, const QByteArray& text)
{
    if (path == u"-") {
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly) || out.write(text) != text.size() || !out.flush())
            return QStringLiteral("standard output: %1").arg(out.errorString());
        return {};
    }
    TSafeFileWriter writer(path);
    if (!writer.Open() || !writer.Write(text) || !writer.Commit())
        return QStringLiteral("%1: %2").arg(path, writer.ErrorString());
    return {};
}

TProfileRead ReadProfileFile(const QString& path)
{
    QByteArray text;
    if (path == u"-") {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            return {std::nullopt, QStringLiteral("standard input: %1").arg(in.errorString())};
        text = in.read(ProfileFileLimit + 1);
    } else {
        TRegularFileOpen opened = OpenRegularFile(path);
        if (!opened.file)
            return {std::nullopt, QStringLiteral("%1: %2").arg(path, opened.missing ? QStringLiteral("no such file")
                                                                                    : opened.reason)};
        text = opened.file->read(ProfileFileLimit + 1);
    }
    if (text.size() > ProfileFileLimit)
        return {std::nullopt, QStringLiteral("%1: larger than a profile can be (%2 bytes at most)")
                                  .arg(path)
                                  .arg(ProfileFileLimit)};
    TProfileRead read = ReadProfileJson(text);
    if (!read.Profile)
        read.Error = QStringLiteral("%1: %2").arg(path, read.Error);
    return read;
}

QString ProfileFolder(const QString& profilePath)
{
    if (profilePath == u"-")
        return QDir::currentPath();
    return QFileInfo(profilePath).absolutePath();
}

namespace {
// The file's SHA-256 in lower-case hexadecimal and its length, read once.
struct TDigest {
    QByteArray Sha256;
    qint64 Bytes = -1;
    QString Error;
};

TDigest Digest(const QString& path)
{
    TRegularFileOpen opened = OpenRegularFile(path);
    if (!opened.file)
        return {{}, -1, opened.missing ? QStringLiteral("no such file") : opened.reason};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(opened.file.get()))
        return {{}, -1, opened.file->errorString()};
    return {hash.result().toHex(), opened.file->size(), {}};
}
}

TProfileGreeting MakeGreetingEntry(const QString& profilePath, const QString& wavPath, QString* error)
{
    const QDir folder(ProfileFolder(profilePath));
    const QString relative = folder.relativeFilePath(QFileInfo(wavPath).absoluteFilePath());
    if (relative.startsWith(QStringLiteral("../")) || relative == u".." || QDir::isAbsolutePath(relative)) {
        *error = QStringLiteral("%1: the greeting must lie in the profile's folder (%2), so that the two travel "
                                "together")
                     .arg(wavPath, folder.path());
        return {};
    }
    const TDigest digest = Digest(wavPath);
    if (!digest.Error.isEmpty()) {
        *error = QStringLiteral("%1: %2").arg(wavPath, digest.Error);
        return {};
    }
    error->clear();
    return {relative, digest.Bytes, digest.Sha256};
}

TGreetingRead ReadGreeting(const QString& profilePath, const TProfileGreeting& greeting)
{
    TGreetingRead read;
    read.Path = QDir(ProfileFolder(profilePath)).filePath(greeting.File);
    TRegularFileOpen opened = OpenRegularFile(read.Path);
    if (!opened.file) {
        read.Error = QStringLiteral("the profile's greeting %1: %2")
                         .arg(read.Path, opened.missing ? QStringLiteral("no such file") : opened.reason);
        return read;
    }
    // One byte past the profile's length tells a longer file without
    // reading a file of any size into memory.
    read.FileBytes = opened.file->read(greeting.Bytes + 1);
    const QByteArray sha = QCryptographicHash::hash(read.FileBytes, QCryptographicHash::Sha256).toHex();
    if (read.FileBytes.size() != greeting.Bytes || sha != greeting.Sha256) {
        read.Error = QStringLiteral("the profile's greeting %1 is not the recording the profile was made with "
                                    "(the profile says %2 bytes, SHA-256 %3)")
                         .arg(read.Path)
                         .arg(greeting.Bytes)
                         .arg(QString::fromLatin1(greeting.Sha256));
        read.FileBytes.clear();
        return read;
    }
    QBuffer buffer(&read.FileBytes);
    buffer.open(QIODevice::ReadOnly);
    const TWavCheckResult check = CheckWavFile(buffer, false);
    if (check.Passed() && qint64(check.DataPosition) + qint64(check.DataSize) <= read.FileBytes.size())
        read.Sound = read.FileBytes.mid(qsizetype(check.DataPosition), qsizetype(check.DataSize));
    return read;
}
