// The single-instance lock, and start-up of the real program under its own X
// server: a second instance is turned away with a notice and leaves the first
// one running; once the first has been killed outright, a new instance starts
// normally.

#include "emulator_process.h"
#include "marking_translator.h"
#include "platform/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <functional>
#include <memory>

#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 30000;   // upper bound of every wait below

bool waitUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

// The lock file that QSerialPort keeps for an open port, found by the
// process id written in it; empty when that process holds none.
QString portLockFileOf(qint64 pid)
{
    for (const QString& dir : {QStringLiteral("/var/lock"), QStringLiteral("/run/lock"), QStringLiteral("/tmp")}) {
        const QFileInfoList locks = QDir(dir).entryInfoList({QStringLiteral("LCK..*")}, QDir::Files);
        for (const QFileInfo& lock : locks) {
            QFile file(lock.absoluteFilePath());
            if (file.open(QIODevice::ReadOnly) && file.readLine().trimmed() == QByteArray::number(pid))
                return lock.absoluteFilePath();
        }
    }
    return {};
}

} // namespace

// No session runtime folder, and a temp folder of the test's own, as long as
// it lives; the environment is put back after.
struct TNoRuntimeFolder {
    TNoRuntimeFolder()
    {
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    }
    ~TNoRuntimeFolder()
    {
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        if (savedTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);
    }
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTmp = qgetenv("TMPDIR");
    QTemporaryDir tmp;
};

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void lockIsExclusive_data();
    void lockIsExclusive();
    void lockGoesWithItsHolder();
    void whatStandsInTheLockFilesPlace_data();
    void whatStandsInTheLockFilesPlace();
    void childProcessDoesNotKeepTheLock();
    void lockFileLivesInTheRuntimeDirectory();
    void withoutRuntimeDirectoryTheLockIsPrivate_data();
    void withoutRuntimeDirectoryTheLockIsPrivate();
    void refusalIsWordedWhenAsked();

    void secondInstanceIsTurnedAway_data();
    void secondInstanceIsTurnedAway();
    void refusedLockStopsTheProgramAndSaysWhy_data();
    void refusedLockStopsTheProgramAndSaysWhy();
    void newInstanceStartsAfterTheFirstWasKilled_data();
    void newInstanceStartsAfterTheFirstWasKilled();
    void terminationSignalClosesTheWindow_data();
    void terminationSignalClosesTheWindow();

private:
    std::unique_ptr<QProcess> startProgram(const QString& com1 = QString(),
                                           const std::function<void(QProcessEnvironment&)>& adjust = {},
                                           QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels,
                                           const QStringList& arguments = {});
    QStringList xdotool(const QStringList& args);
    QStringList visibleWindows(const QProcess& program);
    QString windowName(const QString& window);
    QString waitForWindow(QProcess& program);

    QString xdotool_;
    QString display_;
    QProcess xserver_;
    QTemporaryDir scratch_;
    QString runtimeDir_;
    QList<QProcess*> programs_;
};

void TestStartup::initTestCase()
{
    QVERIFY(scratch_.isValid());
    // The lock files of this suite and of the instances it starts live in a
    // runtime directory of their own.
    runtimeDir_ = scratch_.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtimeDir_));
    QVERIFY(QFile::setPermissions(runtimeDir_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir_));

    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    xdotool_ = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb.isEmpty() || xdotool_.isEmpty())
        return;   // the cases that need them skip themselves
    QVERIFY(QFile::exists(QStringLiteral(QUILLON_BIN_DIR "/quillon")));

    for (int n = 90; n < 190 && display_.isEmpty(); ++n) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        if (QFile::exists(socket) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        xserver_.setProgram(xvfb);
        // -noreset: the server would otherwise start over each time its last
        // client leaves, and a program connecting just then is refused.
        xserver_.setArguments({QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                               QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                               QStringLiteral("-noreset")});
        xserver_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        xserver_.start();
        if (!xserver_.waitForStarted(kWaitMs))
            break;
        // Another server may have taken the display in the meantime: then
        // this one ends and the next number is tried.
        if (waitUntil([&] { return QFile::exists(socket) || xserver_.state() == QProcess::NotRunning; })
            && xserver_.state() == QProcess::Running)
            display_ = QStringLiteral(":%1").arg(n);
        else if (xserver_.state() != QProcess::NotRunning) {
            xserver_.kill();
            xserver_.waitForFinished(kWaitMs);
        }
    }
    QVERIFY2(!display_.isEmpty(), "no X server could be started");
    QVERIFY2(waitUntil([&] {
                 QProcess probe;
                 QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                 env.insert(QStringLiteral("DISPLAY"), display_);
                 probe.setProcessEnvironment(env);
                 probe.start(xdotool_, {QStringLiteral("getmouselocation")});
                 return probe.waitForFinished(kWaitMs) && probe.exitCode() == 0;
             }),
             "the X server does not answer");
}

void TestStartup::cleanup()
{
    for (QProcess* program : programs_) {
        if (program->state() != QProcess::NotRunning) {
            program->kill();
            program->waitForFinished(kWaitMs);
        }
        delete program;
    }
    programs_.clear();
}

void TestStartup::cleanupTestCase()
{
    cleanup();
    if (xserver_.state() != QProcess::NotRunning) {
        xserver_.terminate();
        if (!xserver_.waitForFinished(kWaitMs)) {
            xserver_.kill();
            xserver_.waitForFinished(kWaitMs);
        }
    }
}

// com1: the device path of COM1; empty, no COM number leads anywhere.
// adjust: changes to the program's environment.
std::unique_ptr<QProcess> TestStartup::startProgram(const QString& com1,
                                                    const std::function<void(QProcessEnvironment&)>& adjust,
                                                    QProcess::ProcessChannelMode channels,
                                                    const QStringList& arguments)
{
    auto program = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_);
    env.insert(QStringLiteral("QUILLON_STORE"), scratch_.filePath(QStringLiteral("store.sqlite")));
    // Under AddressSanitizer: libxkbcommon-x11 hands strndup() a string that
    // is not terminated within its buffer, which strndup allows but the
    // strict string checks report. That check is turned off for the X
    // connection's sake only in these child processes.
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
    // No real serial port is touched: every COM number but a given COM1 is missing.
    for (int n = 1; n <= 10; ++n)
        env.insert(QStringLiteral("QUILLON_COM%1").arg(n), n == 1 ? com1 : QString());
    if (adjust)
        adjust(env);
    program->setProcessEnvironment(env);
    program->setProgram(QStringLiteral(QUILLON_BIN_DIR "/quillon"));
    program->setArguments(arguments);
    program->setProcessChannelMode(channels);
    program->start();
    return program;
}

QStringList TestStartup::xdotool(const QStringList& args)
{
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    run.setProcessEnvironment(env);
    run.start(xdotool_, args);
    if (!run.waitForFinished(kWaitMs)) {
        run.kill();
        run.waitForFinished(kWaitMs);
        return {};
    }
    return QString::fromUtf8(run.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList TestStartup::visibleWindows(const QProcess& program)
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                    QString::number(program.processId())});
}

QString TestStartup::windowName(const QString& window)
{
    const QStringList lines = xdotool({QStringLiteral("getwindowname"), window});
    return lines.isEmpty() ? QString() : lines.first();
}

// The first window the program shows, or an empty text when it shows none
// (or ends) within the bound.
QString TestStartup::waitForWindow(QProcess& program)
{
    QString window;
    waitUntil([&] {
        if (program.state() == QProcess::NotRunning)
            return true;
        const QStringList windows = visibleWindows(program);
        if (!windows.isEmpty())
            window = windows.first();
        return !window.isEmpty();
    });
    return window;
}

void TestStartup::lockIsExclusive_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("the program's lock") << QString::fromLatin1(kSingleInstanceLockName);
    QTest::newRow("another name") << QStringLiteral("Quillon_test-lock.1");
}

void TestStartup::lockIsExclusive()
{
    QFETCH(QString, name);

    TSingleInstanceLock first(name);
    QCOMPARE(first.state(), TSingleInstanceLock::State::Acquired);
    QVERIFY(!first.anotherInstanceRunning());
    TSingleInstanceLock second(name);
    QCOMPARE(second.state(), TSingleInstanceLock::State::HeldElsewhere);
    QVERIFY(second.anotherInstanceRunning());
    // A lock of another name is not affected.
    TSingleInstanceLock other(name + QStringLiteral("_other"));
    QCOMPARE(other.state(), TSingleInstanceLock::State::Acquired);
}

void TestStartup::lockGoesWithItsHolder()
{
    const QString path = TSingleInstanceLock::lockFilePath(QString::fromLatin1(kSingleInstanceLockName));
    auto holder = std::make_unique<TSingleInstanceLock>();
    QCOMPARE(holder->state(), TSingleInstanceLock::State::Acquired);
    QVERIFY(QFile::exists(path));
    holder.reset();
    // Its file goes with it.
    QVERIFY(!QFileInfo::exists(path));
    TSingleInstanceLock next;
    QCOMPARE(next.state(), TSingleInstanceLock::State::Acquired);
    // And the next one's lock works, on a file of its own.
    QVERIFY(QFile::exists(path));
    TSingleInstanceLock third;
    QCOMPARE(third.state(), TSingleInstanceLock::State::HeldElsewhere);
}

void TestStartup::whatStandsInTheLockFilesPlace_data()
{
    QTest::addColumn<QString>("before");   // what stands at the lock file's path
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("removedAtTheEnd");   // gone once the lock is let go

    const int acquired = int(TSingleInstanceLock::State::Acquired);
    QTest::newRow("a file left by a killed instance") << "stale" << acquired << true;
    QTest::newRow("a file a live process holds") << "held" << int(TSingleInstanceLock::State::HeldElsewhere) << false;
    QTest::newRow("a link") << "link" << int(TSingleInstanceLock::State::Unavailable) << false;
    QTest::newRow("a named pipe") << "fifo" << int(TSingleInstanceLock::State::Unavailable) << false;
    QTest::newRow("another user's file") << "other user" << int(TSingleInstanceLock::State::Unavailable) << false;
}

// A lock file that nobody holds (its instance was killed) is taken over and
// removed at the end like a file of the instance's own; a live holder's is
// never taken; nothing else in its place is used, followed or removed.
void TestStartup::whatStandsInTheLockFilesPlace()
{
    QFETCH(QString, before);
    QFETCH(int, expected);
    QFETCH(bool, removedAtTheEnd);
    if (before == "other user" && ::geteuid() != 0)
        QSKIP("only root may give a file to another user (chown)");

    const QString name = QStringLiteral("Quillon_place-test");
    const QString path = TSingleInstanceLock::lockFilePath(name);
    QVERIFY(!path.isEmpty());
    const QByteArray nativePath = QFile::encodeName(path);
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    QProcess holder;
    const auto cleanUp = qScopeGuard([&] {
        if (holder.state() != QProcess::NotRunning) {
            holder.kill();
            holder.waitForFinished(kWaitMs);
        }
        QFile::remove(path);
    });
    if (before == "stale" || before == "other user") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (before == "other user")
            QCOMPARE(::fchown(file.handle(), 65534, 65534), 0);
    } else if (before == "held") {
        // Another process that holds the lock on the file: flock(1) waits
        // until it has it, then prints and sleeps.
        const QString flockTool = QStandardPaths::findExecutable(QStringLiteral("flock"));
        if (flockTool.isEmpty())
            QSKIP("the flock program (util-linux) is needed to hold a lock in another process");
        holder.start(flockTool, {QStringLiteral("--exclusive"), path, QStringLiteral("sh"), QStringLiteral("-c"),
                                 QStringLiteral("echo held; exec sleep 60")});
        QVERIFY(holder.waitForStarted(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine(), kWaitMs);
    } else if (before == "link") {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(target, path));
    } else {
        QCOMPARE(before, QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(nativePath.constData(), 0600), 0);
    }
    struct stat st {};
    QCOMPARE(::lstat(nativePath.constData(), &st), 0);
    const mode_t typeBefore = st.st_mode & S_IFMT;

    {
        const TSingleInstanceLock lock(name);
        QCOMPARE(int(lock.state()), expected);
        if (before == "stale") {
            // And it is a working lock.
            const TSingleInstanceLock second(name);
            QCOMPARE(second.state(), TSingleInstanceLock::State::HeldElsewhere);
        }
    }
    if (removedAtTheEnd) {
        QVERIFY(!QFileInfo::exists(path));
    } else {
        // Left as it was.
        QCOMPARE(::lstat(nativePath.constData(), &st), 0);
        QCOMPARE(st.st_mode & S_IFMT, typeBefore);
    }
    if (before == "held")
        QCOMPARE(holder.state(), QProcess::Running);
}

void TestStartup::childProcessDoesNotKeepTheLock()
{
    const QString sleeper = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    if (sleeper.isEmpty())
        QSKIP("no sleep program to start as a child");
    auto holder = std::make_unique<TSingleInstanceLock>();
    QCOMPARE(holder->state(), TSingleInstanceLock::State::Acquired);
    // A program started while the lock is held (as the web browser is from
    // the About window) outlives the holder.
    QProcess child;
    child.start(sleeper, {QStringLiteral("60")});
    QVERIFY(child.waitForStarted(kWaitMs));
    holder.reset();
    TSingleInstanceLock next;
    child.kill();
    child.waitForFinished(kWaitMs);
    QCOMPARE(next.state(), TSingleInstanceLock::State::Acquired);
}

void TestStartup::lockFileLivesInTheRuntimeDirectory()
{
    const QString path = TSingleInstanceLock::lockFilePath(QString::fromLatin1(kSingleInstanceLockName));
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(runtimeDir_).absoluteFilePath());
    QVERIFY(QFileInfo(path).fileName().startsWith(QLatin1String(kSingleInstanceLockName)));

    // Names that could lead elsewhere make no lock at all; the program then runs on.
    for (const QString& bad : {QStringLiteral("../Quillon_v2"), QStringLiteral("a/b"), QString(),
                               QStringLiteral(".hidden")}) {
        QVERIFY(TSingleInstanceLock::lockFilePath(bad).isEmpty());
        QCOMPARE(TSingleInstanceLock(bad).state(), TSingleInstanceLock::State::Unavailable);
    }
}

void TestStartup::withoutRuntimeDirectoryTheLockIsPrivate_data()
{
    QTest::addColumn<QString>("before");   // what stands at <temp>/quillon-<uid> beforehand
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("anotherUsersFiles");   // the case makes files of another user

    const int acquired = int(TSingleInstanceLock::State::Acquired);
    const int refused = int(TSingleInstanceLock::State::Refused);
    QTest::newRow("nothing: made private") << "nothing" << acquired << false;
    // Another user's lock file in the shared temp folder, and the folder Qt
    // itself would fall back to taken by them too.
    QTest::newRow("another user's lock held in the shared temp folder") << "shared temp" << acquired << true;
    QTest::newRow("our private folder") << "private" << acquired << false;
    QTest::newRow("open to everyone") << "mode 0777" << refused << false;
    QTest::newRow("readable by the group") << "mode 0750" << refused << false;
    QTest::newRow("another user's") << "other user" << refused << true;
    QTest::newRow("another user's, open, lock held") << "other user holding" << refused << true;
    QTest::newRow("a link to a private folder") << "link" << refused << false;
    QTest::newRow("a file") << "file" << refused << false;
}

// Without a session runtime folder the lock goes to a folder of this user's
// own in the temp folder. Where anything else stands in its place (another
// user's folder, one open to others, a link), another user may hold or take
// away the lock: the lock is refused, with the reason, and the program does
// not start (secondInstanceIsTurnedAway's notice) rather than run unguarded.
void TestStartup::withoutRuntimeDirectoryTheLockIsPrivate()
{
    QFETCH(QString, before);
    QFETCH(int, expected);
    QFETCH(bool, anotherUsersFiles);
    if (anotherUsersFiles && ::geteuid() != 0)
        QSKIP("only root may give a file to another user (chown), and this case needs another user's files");

    constexpr uid_t kOtherUser = 65534;
    const TNoRuntimeFolder noRuntime;
    const QTemporaryDir& tmp = noRuntime.tmp;
    QVERIFY(tmp.isValid());

    const QString own = QDir(QDir::tempPath()).filePath(QStringLiteral("quillon-%1").arg(::geteuid()));
    QCOMPARE(QFileInfo(own).absolutePath(), QFileInfo(tmp.path()).canonicalFilePath());
    const QByteArray nativeOwn = QFile::encodeName(own);
    const QString elsewhere = tmp.filePath(QStringLiteral("elsewhere"));
    int heldByOther = -1;
    const auto release = qScopeGuard([&] {
        if (heldByOther >= 0)
            ::close(heldByOther);
    });
    if (before == "private") {
        QCOMPARE(::mkdir(nativeOwn.constData(), 0700), 0);
    } else if (before == "mode 0777" || before == "mode 0750") {
        QCOMPARE(::mkdir(nativeOwn.constData(), 0700), 0);
        QCOMPARE(::chmod(nativeOwn.constData(), before == "mode 0777" ? 0777 : 0750), 0);
    } else if (before == "other user") {
        QCOMPARE(::mkdir(nativeOwn.constData(), 0700), 0);
        QCOMPARE(::chown(nativeOwn.constData(), kOtherUser, kOtherUser), 0);
    } else if (before == "other user holding") {
        // Another user's instance holds a lock file that everyone may open.
        QCOMPARE(::mkdir(nativeOwn.constData(), 0700), 0);
        QCOMPARE(::chmod(nativeOwn.constData(), 0777), 0);
        const QByteArray lockFile = nativeOwn + "/" + kSingleInstanceLockName + ".lock";
        heldByOther = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        QVERIFY(heldByOther >= 0);
        QCOMPARE(::fchmod(heldByOther, 0666), 0);
        QCOMPARE(::fchown(heldByOther, kOtherUser, kOtherUser), 0);
        QCOMPARE(::chown(nativeOwn.constData(), kOtherUser, kOtherUser), 0);
        QCOMPARE(::flock(heldByOther, LOCK_EX | LOCK_NB), 0);
    } else if (before == "shared temp") {
        const QByteArray qtFallback = QFile::encodeName(tmp.filePath(
            QStringLiteral("runtime-") + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name)));
        QCOMPARE(::mkdir(qtFallback.constData(), 0700), 0);
        QCOMPARE(::chown(qtFallback.constData(), kOtherUser, kOtherUser), 0);
        const QByteArray lockFile =
            QFile::encodeName(tmp.filePath(QString::fromLatin1(kSingleInstanceLockName) + QStringLiteral(".lock")));
        heldByOther = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        QVERIFY(heldByOther >= 0);
        QCOMPARE(::fchmod(heldByOther, 0666), 0);
        QCOMPARE(::fchown(heldByOther, kOtherUser, kOtherUser), 0);
        QCOMPARE(::flock(heldByOther, LOCK_EX | LOCK_NB), 0);
    } else if (before == "link") {
        QCOMPARE(::mkdir(QFile::encodeName(elsewhere).constData(), 0700), 0);
        QVERIFY(QFile::link(elsewhere, own));
    } else if (before == "file") {
        QFile file(own);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QCOMPARE(before, QStringLiteral("nothing"));
    }

    const auto state = TSingleInstanceLock::State(expected);
    const bool refused = state == TSingleInstanceLock::State::Refused;
    if (refused)   // the reason is also written to the standard error output
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(own)));
    TSingleInstanceLock lock;
    QCOMPARE(lock.state(), state);
    // A refused lock stops the program as a lock held elsewhere does.
    QCOMPARE(lock.anotherInstanceRunning(), refused);
    if (refused) {
        QVERIFY2(lock.refusal().contains(own + QStringLiteral(" ")), qPrintable(lock.refusal()));
        QVERIFY2(lock.refusal().startsWith(QStringLiteral("Программа не запущена: ")), qPrintable(lock.refusal()));
    } else {
        QVERIFY(lock.refusal().isEmpty());
    }
    const QString path = TSingleInstanceLock::lockFilePath(QString::fromLatin1(kSingleInstanceLockName));
    if (state == TSingleInstanceLock::State::Acquired) {
        QCOMPARE(path, own + QStringLiteral("/") + kSingleInstanceLockName + QStringLiteral(".lock"));
        QVERIFY(QFile::exists(path));
        struct stat st {};
        QCOMPARE(::lstat(nativeOwn.constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, ::geteuid());
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        // And it is a working lock.
        TSingleInstanceLock second;
        QCOMPARE(second.state(), TSingleInstanceLock::State::HeldElsewhere);
    } else {
        QVERIFY(path.isEmpty());
        QVERIFY2(!QFile::exists(elsewhere + QStringLiteral("/") + kSingleInstanceLockName + QStringLiteral(".lock")),
                 "a lock file was made where the link points");
    }
}

// The refusal is said in the language in force when it is asked, so a
// translator installed after the lock was taken still applies.
void TestStartup::refusalIsWordedWhenAsked()
{
    const TNoRuntimeFolder noRuntime;
    const QTemporaryDir& tmp = noRuntime.tmp;
    QVERIFY(tmp.isValid());
    const QString own = QDir(QDir::tempPath()).filePath(QStringLiteral("quillon-%1").arg(::geteuid()));
    QCOMPARE(::mkdir(QFile::encodeName(own).constData(), 0700), 0);
    QCOMPARE(::chmod(QFile::encodeName(own).constData(), 0777), 0);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(own)));
    const TSingleInstanceLock lock;
    QCOMPARE(lock.state(), TSingleInstanceLock::State::Refused);
    const QString russian = lock.refusal();
    QVERIFY2(russian.startsWith(QStringLiteral("Программа не запущена: у папки %1 права 0777, а нужны 0700. ").arg(own)),
             qPrintable(russian));
    {
        TMarkingTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        QCOMPARE(lock.refusal(),
                 QStringLiteral("[TSingleInstanceLock] Программа не запущена: [TSingleInstanceLock] у папки %1 права 0777, "
                                "а нужны 0700. Без своей папки для отметки о запуске она не может исключить второй "
                                "запуск. Удалите %1 (чужую — с правами администратора) и запустите программу снова.")
                     .arg(own));
    }
    QCOMPARE(lock.refusal(), russian);
}

// The notice speaks the language the locale or --lang chooses.
void TestStartup::secondInstanceIsTurnedAway_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("title");
    QTest::newRow("Russian by default") << "C.UTF-8" << QStringList() << "Уведомление";
    QTest::newRow("English locale") << "en_GB.UTF-8" << QStringList() << "Information";
    QTest::newRow("--lang en") << "ru_RU.UTF-8" << QStringList{"--lang", "en"} << "Information";
}

void TestStartup::secondInstanceIsTurnedAway()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, arguments);
    QFETCH(QString, title);
    if (display_.isEmpty())
        QSKIP("Xvfb and xdotool are needed to answer another process's dialog (make deps installs them)");
    QProcess* first = programs_.emplace_back(startProgram().release());
    QVERIFY(first->waitForStarted(kWaitMs));
    const QString firstWindow = waitForWindow(*first);
    QVERIFY2(!firstWindow.isEmpty(), "the first instance shows no window");
    QVERIFY(windowName(firstWindow).contains(QStringLiteral("Quillon")));

    QProcess* second = programs_.emplace_back(
        startProgram(QString(), [&](QProcessEnvironment& env) { env.insert(QStringLiteral("LC_ALL"), locale); },
                     QProcess::ForwardedChannels, arguments)
            .release());
    QVERIFY(second->waitForStarted(kWaitMs));
    const QString notice = waitForWindow(*second);
    QVERIFY2(!notice.isEmpty(), "the second instance shows no notice");
    QCOMPARE(windowName(notice), title);
    // The notice is all it shows: no main window of its own.
    QCOMPARE(visibleWindows(*second), QStringList{notice});
    QVERIFY(xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--pid"),
                     QString::number(second->processId()),
                     QStringLiteral("--name"), QStringLiteral("Quillon")})
                .isEmpty());

    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), notice, QStringLiteral("key"),
             QStringLiteral("Return")});
    QVERIFY2(second->waitForFinished(kWaitMs), "the second instance did not end after the notice");
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);

    // The first one runs on, its window still there.
    QCOMPARE(first->state(), QProcess::Running);
    QVERIFY(visibleWindows(*first).contains(firstWindow));
}

void TestStartup::refusedLockStopsTheProgramAndSaysWhy_data()
{
    QTest::addColumn<QString>("before");   // what stands at <temp>/quillon-<uid>
    QTest::addColumn<QString>("why");      // what the reason says of it
    QTest::newRow("open to everyone") << "mode 0777" << QStringLiteral("права 0777, а нужны 0700");
    QTest::newRow("a link") << "link" << QStringLiteral("символическая ссылка");
}

// Without a runtime folder, a lock folder that is not the user's own alone
// (here: one anybody may write, or a link) cannot guard against a second
// instance: the program shows the notice a second instance gets instead of
// its window, ends, and says why.
void TestStartup::refusedLockStopsTheProgramAndSaysWhy()
{
    QFETCH(QString, before);
    QFETCH(QString, why);
    if (display_.isEmpty())
        QSKIP("Xvfb and xdotool are needed to see the program's windows (make deps installs them)");

    QTemporaryDir tmpDir;   // the program's temp folder
    QVERIFY(tmpDir.isValid());
    const QString tmp = tmpDir.path();
    const QString own = QDir(tmp).filePath(QStringLiteral("quillon-%1").arg(::geteuid()));
    if (before == "link") {
        const QString elsewhere = QDir(tmp).filePath(QStringLiteral("elsewhere"));
        QCOMPARE(::mkdir(QFile::encodeName(elsewhere).constData(), 0700), 0);
        QVERIFY(QFile::link(elsewhere, own));
    } else {
        QCOMPARE(before, QStringLiteral("mode 0777"));
        QCOMPARE(::mkdir(QFile::encodeName(own).constData(), 0700), 0);
        QCOMPARE(::chmod(QFile::encodeName(own).constData(), 0777), 0);
    }

    QProcess* program = programs_.emplace_back(startProgram(
        QString(),
        [&](QProcessEnvironment& env) {
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            env.insert(QStringLiteral("TMPDIR"), tmp);
        },
        QProcess::ForwardedOutputChannel).release());
    QVERIFY(program->waitForStarted(kWaitMs));
    const QString notice = waitForWindow(*program);
    QVERIFY2(!notice.isEmpty(), "the program shows no notice");
    QCOMPARE(windowName(notice), QStringLiteral("Уведомление"));
    QCOMPARE(visibleWindows(*program), QStringList{notice});
    QVERIFY(xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--pid"),
                     QString::number(program->processId()), QStringLiteral("--name"), QStringLiteral("Quillon")})
                .isEmpty());

    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), notice, QStringLiteral("key"),
             QStringLiteral("Return")});
    QVERIFY2(program->waitForFinished(kWaitMs), "the program did not end after the notice");
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    const QString said = QString::fromUtf8(program->readAllStandardError());
    QVERIFY2(said.contains(QStringLiteral("Программа не запущена: ")) && said.contains(own) && said.contains(why),
             qPrintable(said));
}

void TestStartup::newInstanceStartsAfterTheFirstWasKilled_data()
{
    QTest::addColumn<bool>("runtimeFolder");   // the lock in XDG_RUNTIME_DIR, else in <temp>/quillon-<uid>
    QTest::newRow("in the session's runtime folder") << true;
    QTest::newRow("in the temp folder") << false;
}

// A killed instance leaves its lock file behind; the next one takes it over,
// and removes it (and its folder in the temp folder) when it is closed.
void TestStartup::newInstanceStartsAfterTheFirstWasKilled()
{
    QFETCH(bool, runtimeFolder);
    if (display_.isEmpty())
        QSKIP("Xvfb and xdotool are needed to see the program's windows (make deps installs them)");
    QTemporaryDir tmpDir;   // the program's temp folder
    QVERIFY(tmpDir.isValid());
    const QString ownFolder = tmpDir.filePath(QStringLiteral("quillon-%1").arg(::geteuid()));
    const QString lockFile = (runtimeFolder ? runtimeDir_ : ownFolder) + QStringLiteral("/") + kSingleInstanceLockName
                             + QStringLiteral(".lock");
    const auto environment = [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("TMPDIR"), tmpDir.path());
        if (!runtimeFolder)
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    };
    QProcess* first = programs_.emplace_back(startProgram(QString(), environment).release());
    QVERIFY(first->waitForStarted(kWaitMs));
    QVERIFY2(!waitForWindow(*first).isEmpty(), "the first instance shows no window");
    QVERIFY2(QFileInfo::exists(lockFile), qPrintable(lockFile + " was not made"));

    first->kill();   // SIGKILL: no clean-up of its own
    QVERIFY(first->waitForFinished(kWaitMs));
    QCOMPARE(first->exitStatus(), QProcess::CrashExit);
    QVERIFY2(QFileInfo::exists(lockFile), "the killed instance's lock file is gone: nothing to take over");

    QProcess* next = programs_.emplace_back(startProgram(QString(), environment).release());
    QVERIFY(next->waitForStarted(kWaitMs));
    const QString window = waitForWindow(*next);
    QVERIFY2(!window.isEmpty(), "the new instance shows no window");
    QVERIFY2(windowName(window) != QStringLiteral("Уведомление"), "the killed instance still holds the lock");
    QVERIFY(windowName(window).contains(QStringLiteral("Quillon")));
    QCOMPARE(next->state(), QProcess::Running);

    QCOMPARE(::kill(pid_t(next->processId()), SIGTERM), 0);
    QVERIFY2(next->waitForFinished(kWaitMs), "the program did not end on SIGTERM");
    QCOMPARE(next->exitStatus(), QProcess::NormalExit);
    QVERIFY2(!QFileInfo::exists(lockFile), qPrintable(lockFile + " stayed behind"));
    if (!runtimeFolder)
        QVERIFY2(!QFileInfo::exists(ownFolder), qPrintable(ownFolder + " stayed behind"));
}

void TestStartup::terminationSignalClosesTheWindow_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM (logout)") << int(SIGTERM);
    QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT);
    QTest::newRow("SIGHUP (terminal closed)") << int(SIGHUP);
}

// Asked to end by a signal, the program closes its window as the close box
// does: it ends normally and releases the serial port and its lock file.
void TestStartup::terminationSignalClosesTheWindow()
{
    QFETCH(int, signalNumber);
    if (display_.isEmpty())
        QSKIP("Xvfb and xdotool are needed to run the program's window (make deps installs them)");

    EmulatorProcess device;
    QVERIFY(device.start());
    QProcess* program = programs_.emplace_back(startProgram(device.linkPath()).release());
    QVERIFY(program->waitForStarted(kWaitMs));
    // The port is open once the device has the first command and the port's
    // lock file names the program.
    QString lockFile;
    QVERIFY2(waitUntil([&] {
                 lockFile = portLockFileOf(program->processId());
                 return (!lockFile.isEmpty() && !device.receivedFrames().isEmpty())
                     || program->state() == QProcess::NotRunning;
             }) && program->state() == QProcess::Running,
             "the program did not open its port");

    QCOMPARE(::kill(pid_t(program->processId()), signalNumber), 0);
    QVERIFY2(program->waitForFinished(kWaitMs), "the program did not end on the signal");
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    QVERIFY2(!QFile::exists(lockFile), qPrintable(lockFile + " stayed behind"));
    // The window's own lock file too.
    const QString instanceLock = runtimeDir_ + QStringLiteral("/") + kSingleInstanceLockName + QStringLiteral(".lock");
    QVERIFY2(!QFileInfo::exists(instanceLock), qPrintable(instanceLock + " stayed behind"));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
