#include "emulator_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTest>
#include <QTextStream>

#include <csignal>
#include <sys/types.h>

namespace {

// Set while recording the wire: the folder the frames files go to.
QString FramesRecordFolder()
{
    return qEnvironmentVariable("QUILLON_FRAMES_RECORD");
}

QString SuiteName()
{
    return QFileInfo(QString::fromLocal8Bit(QTest::currentAppName())).fileName();
}

// Data tags hold spaces, colons and the like; a file name keeps letters,
// digits and a few marks. Two tags that end up alike are caught when
// recording (the second file would find the first in place).
QString FileNamePart(const QString& text)
{
    QString part;
    for (const QChar c : text) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'-' || c == u'+' || c == u'.';
        part += plain ? c : u'_';
    }
    return part;
}

QByteArray FrameHex(const QByteArray& frame)
{
    return frame.toHex(' ').toUpper();
}

QList<QByteArray> GoldenFrames(QFile& file)
{
    QList<QByteArray> frames;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (!line.trimmed().isEmpty())
            frames.append(line.trimmed());
    }
    return frames;
}

// "frame 3 of 7: golden ... / received ...", the first place they part.
QString FirstDifference(const QList<QByteArray>& golden, const QList<QByteArray>& received)
{
    qsizetype at = 0;
    while (at < golden.size() && at < received.size() && golden.at(at) == received.at(at))
        ++at;
    const auto side = [at](const QList<QByteArray>& frames) {
        return at < frames.size() ? QString::fromLatin1(frames.at(at)) : QStringLiteral("(no frame)");
    };
    return QStringLiteral("the golden file holds %1 frames, the emulator received %2; they part at frame %3:\n"
                          "  golden:   %4\n"
                          "  received: %5")
        .arg(golden.size())
        .arg(received.size())
        .arg(at + 1)
        .arg(side(golden), side(received));
}

}   // namespace

EmulatorProcess::~EmulatorProcess()
{
    stop();
}

void EmulatorProcess::noteTestPlace()
{
    // Emulators are numbered within each test function and data row, in the
    // order they are started.
    static QString lastFunction;
    static QString lastTag;
    static int startedHere = 0;

    framesFileName_.clear();
    const char* function = QTest::currentTestFunction();
    if (!function)
        return;   // not run by a test (a benchmark): nothing to record or check
    suite_ = SuiteName();
    testFunction_ = QString::fromLatin1(function);
    dataTag_ = QString::fromUtf8(QTest::currentDataTag());
    if (testFunction_ != lastFunction || dataTag_ != lastTag) {
        lastFunction = testFunction_;
        lastTag = dataTag_;
        startedHere = 0;
    }
    ++startedHere;
    framesFileName_ = testFunction_ + (dataTag_.isEmpty() ? QString() : u'@' + FileNamePart(dataTag_))
        + QStringLiteral(".emu%1.frames").arg(startedHere);
}

QString EmulatorProcess::wireFramesName() const
{
    return framesFileName_.isEmpty() ? QString() : suite_ + u'/' + framesFileName_;
}

void EmulatorProcess::recordOrCheckFrames()
{
    if (framesFileName_.isEmpty())
        return;
    const QString name = wireFramesName();
    framesFileName_.clear();   // once per start
    // Only while the test that started the emulator still runs can a
    // difference fail it; one that failed already says enough.
    if (testFunction_ != QString::fromLatin1(QTest::currentTestFunction())
        || dataTag_ != QString::fromUtf8(QTest::currentDataTag()) || QTest::currentTestFailed())
        return;

    QList<QByteArray> received;
    for (const QByteArray& frame : receivedFrames().mid(framesBefore_))
        received.append(FrameHex(frame));

    const QString recordFolder = FramesRecordFolder();
    if (!recordFolder.isEmpty()) {
        const QString path = QDir(recordFolder).filePath(name);
        if (!QDir().mkpath(QFileInfo(path).path()) || QFile::exists(path)) {
            QTest::qFail(qPrintable(QStringLiteral("cannot record the wire frames as %1 (taken by another "
                                                   "emulator, or no folder)").arg(path)),
                         __FILE__, __LINE__);
            return;
        }
        QSaveFile file(path);
        bool written = file.open(QIODevice::WriteOnly);
        for (const QByteArray& frame : received)
            written = written && file.write(frame + '\n') == frame.size() + 1;
        if (!written || !file.commit())
            QTest::qFail(qPrintable(QStringLiteral("cannot write %1").arg(path)), __FILE__, __LINE__);
        return;
    }

    const QString goldenPath = QDir(qEnvironmentVariable("QUILLON_FRAMES_GOLDEN", QStringLiteral(QUILLON_WIRE_FRAMES_DIR)))
                                   .filePath(name);
    QFile golden(goldenPath);
    if (!golden.open(QIODevice::ReadOnly))
        return;   // this emulator's frames were not the same in every recording
    const QList<QByteArray> expected = GoldenFrames(golden);
    if (expected == received)
        return;
    const QString report = QStringLiteral("the frames on the wire changed (%1):\n%2\n"
                                          "If the change is meant, record the wire again (make wire-frames).")
                               .arg(goldenPath, FirstDifference(expected, received));
    QTest::qFail(qPrintable(report), __FILE__, __LINE__);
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
    // One that ended by itself is held against its golden file before it
    // starts again.
    recordOrCheckFrames();
    // The emulator adds to its frame log; this run's frames follow these.
    framesBefore_ = receivedFrames().size();
    noteTestPlace();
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
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    recordOrCheckFrames();
}
