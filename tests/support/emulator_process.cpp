#include "emulator_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <csignal>
#include <sys/types.h>

EmulatorProcess::~EmulatorProcess()
{
    stop();
}

QString EmulatorProcess::filePath(const char* name) const
{
    return dir_.filePath(QString::fromLatin1(name));
}

QString EmulatorProcess::linkPath() const
{
    return link_.isEmpty() ? filePath("kt52n") : link_;
}

bool EmulatorProcess::start(const QStringList& extraArgs, const QString& link)
{
    if (!dir_.isValid() || process_.state() != QProcess::NotRunning)
        return false;
    link_ = link;
    QStringList args{QStringLiteral("--link"), linkPath(),
                     QStringLiteral("--frame-log"), filePath("frames.log"),
                     QStringLiteral("--state-out"), filePath("state"),
                     QStringLiteral("--message-out"), filePath("message"),
                     // The link's appearance is what start() waits for.
                     QStringLiteral("--quiet")};
    args += extraArgs;
    // The emulator's complaints belong in the test's output.
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(QStringLiteral(QUILLON_BIN_DIR "/kt52n-emu"), args);
    if (!process_.waitForStarted(5000))
        return false;
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        // The emulator writes its state before it makes the link.
        if (QFileInfo(linkPath()).isSymLink())
            return true;
        if (process_.waitForFinished(10))
            return false;
    }
    stop();
    return false;
}

QMap<QString, QString> EmulatorProcess::state() const
{
    QMap<QString, QString> values;
    QFile file(filePath("state"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1));
    }
    return values;
}

QByteArray EmulatorProcess::message() const
{
    QFile file(filePath("message"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString EmulatorProcess::frameLog() const
{
    QFile file(filePath("frames.log"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromLatin1(file.readAll());
}

QList<QByteArray> EmulatorProcess::receivedFrames() const
{
    // Lines look like "12:00:01.234567 RX 7E 01 02 03 00 7E".
    QList<QByteArray> frames;
    const QStringList lines = frameLog().split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
        if (fields.size() < 3 || fields.at(1) != QLatin1String("RX"))
            continue;
        frames.append(QByteArray::fromHex(fields.mid(2).join(QString()).toLatin1()));
    }
    return frames;
}

void EmulatorProcess::sendSignal(int signal)
{
    const qint64 pid = process_.processId();
    if (pid > 0)
        ::kill(static_cast<pid_t>(pid), signal);
}

bool EmulatorProcess::waitForExit(int msecs)
{
    return process_.state() == QProcess::NotRunning || process_.waitForFinished(msecs);
}

int EmulatorProcess::exitCode() const
{
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

bool EmulatorProcess::isRunning() const
{
    return process_.state() != QProcess::NotRunning;
}

void EmulatorProcess::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}
