/*
 * Runs a private pulseaudio whose script, socket, log and home folders sit together in one
 * temporary folder. Start writes the script, launches the process and then polls through
 * WaitForAnswer, which asks pactl for the default source until the script's tone is reported. The
 * pactl calls and the test process reach the server by the same two variables, its address and a
 * client configuration file. When Start fails, the reason is kept in failure_, and what the server
 * printed can be read from its log.
 */
#include "sound_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

namespace {
// True only when the whole text was taken. The file closes on return, so pulseaudio or a client
// started next can read it.
bool WriteText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// A client configuration that never starts a server of its own.
QString WriteClientConfig(const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("client.conf"));
    WriteText(path, "autospawn = no\n");
    return path;
}
}

SoundServer::SoundServer() = default;

// Waits for the process before the members go: the temporary folder is removed with dir_, and the
// server should no longer be using it by then. At worst this takes 5 s for each signal.
SoundServer::~SoundServer()
{
    if (server_.state() != QProcess::NotRunning) {
        server_.terminate();
        if (!server_.waitForFinished(5000)) {
            server_.kill();
            server_.waitForFinished(5000);
        }
    }
}

QString SoundServer::Address() const
{
    // The file name must match the socket= argument in Start's script and the path WaitForAnswer
    // looks for.
    return QStringLiteral("unix:") + dir_.filePath(QStringLiteral("native"));
}

bool SoundServer::Start(int toneHz, int sampleRate)
{
    const QString pulseaudio = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    // pactl is required too, since WaitForAnswer could never succeed without it.
    if (pulseaudio.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
        failure_ = QStringLiteral("pulseaudio or pactl is not installed (tools/debian-packages lists them)");
        return false;
    }
    if (!dir_.isValid()) {
        failure_ = QStringLiteral("no temporary folder");
        return false;
    }
    const QDir dir(dir_.path());
    for (const char* sub : {"runtime", "state", "home"})
        dir.mkpath(QLatin1String(sub));
    // Mode 0700, as PulseAudio expects its runtime folder to be closed to other users.
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The socket, a tone as the default input, a sink that plays nowhere as
    // the default output. No other module: nothing looks for hardware.
    const QByteArray script = QStringLiteral(
                                  "load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                                  "load-module module-sine-source source_name=tone rate=%2 frequency=%3\n"
                                  "set-default-source tone\n"
                                  "load-module module-null-sink sink_name=silent\n"
                                  "set-default-sink silent\n")
                                  .arg(dir.filePath(QStringLiteral("native")))
                                  .arg(sampleRate)
                                  .arg(toneHz)
                                  .toUtf8();
    const QString scriptPath = dir.filePath(QStringLiteral("server.pa"));
    if (!WriteText(scriptPath, script)) {
        failure_ = QStringLiteral("cannot write %1").arg(scriptPath);
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("PULSE_STATE_PATH"), dir.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("home")));
    // The copied environment may hold an address set by an earlier PointThisProcessAtIt; the
    // server must not inherit it.
    env.remove(QStringLiteral("PULSE_SERVER"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    server_.setProcessEnvironment(env);
    // Merged, so that errors land in server.log with the rest, where Log() finds them.
    server_.setProcessChannelMode(QProcess::MergedChannels);
    server_.setStandardOutputFile(dir.filePath(QStringLiteral("server.log")));
    // -n: no default script (it would look for hardware); as root it warns
    // that it is meant for --system, and runs all the same.
    server_.start(pulseaudio, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                               QStringLiteral("--disallow-exit"), QStringLiteral("--use-pid-file=no"),
                               QStringLiteral("--disable-shm=yes"), QStringLiteral("-F"), scriptPath});
    // This only shows that the program was launched; its socket appears later, hence the second
    // wait below.
    if (!server_.waitForStarted(10000)) {
        failure_ = QStringLiteral("pulseaudio did not start: %1").arg(server_.errorString());
        return false;
    }
    if (!WaitForAnswer(10000)) {
        failure_ = QStringLiteral("pulseaudio did not answer on %1:\n%2").arg(Address(), Log());
        return false;
    }
    return true;
}

bool SoundServer::WaitForAnswer(int msecs)
{
    // Checked between tries only: a pactl call begun just before 10 s may add its own 5 s and 1 s,
    // so about 16 s in all.
    const QDeadlineTimer deadline(msecs);
    // Looking for the file first spares a pactl process in each round before the socket exists.
    const QString socket = dir_.filePath(QStringLiteral("native"));
    while (!deadline.hasExpired()) {
        if (server_.state() == QProcess::NotRunning)
            return false;
        // The socket first, then a client's question answered: the modules
        // after it in the script are loaded by then.
        if (QFileInfo::exists(socket) && Pactl({QStringLiteral("get-default-source")}).trimmed() == QLatin1String("tone"))
            return true;
        QThread::msleep(50);
    }
    return false;
}

// Sets the variables for the child alone, so it works whether or not the test process was pointed
// at the server. An empty result can also mean that pactl did not start or did not finish in time.
QString SoundServer::Pactl(const QStringList& arguments) const
{
    QProcess pactl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), Address());
    env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), WriteClientConfig(dir_.path()));
    pactl.setProcessEnvironment(env);
    pactl.start(QStringLiteral("pactl"), arguments);
    if (!pactl.waitForFinished(5000)) {
        pactl.kill();
        pactl.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(pactl.readAllStandardOutput());
}

void SoundServer::PointThisProcessAtIt() const
{
    // Nothing here puts the old values back: they hold for later tests in this process and for
    // children that inherit its environment.
    qputenv("PULSE_SERVER", Address().toUtf8());
    qputenv("PULSE_CLIENTCONFIG", WriteClientConfig(dir_.path()).toUtf8());
}

void SoundServer::PointThisProcessAtNoServer(const QString& folder)
{
    // The folder must exist, as the client configuration is written into it; no-server is only a
    // name and is not created.
    qputenv("PULSE_SERVER", (QStringLiteral("unix:") + QDir(folder).filePath(QStringLiteral("no-server"))).toUtf8());
    qputenv("PULSE_CLIENTCONFIG", WriteClientConfig(folder).toUtf8());
}

void SoundServer::Kill()
{
    server_.kill();
    // Waiting lets QProcess record the end, after which Running() is false and the destructor has
    // nothing left to stop.
    server_.waitForFinished(5000);
}

bool SoundServer::Running() const
{
    return server_.state() != QProcess::NotRunning;
}

QString SoundServer::Log() const
{
    // Opened afresh on each call, so it gives what has been written up to now, or an empty string
    // before the log exists.
    QFile log(dir_.filePath(QStringLiteral("server.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}
