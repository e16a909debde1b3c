#include "ser2net_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

quint16 FreeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

namespace {

// Whether a connection to 127.0.0.1:port is taken, waiting on the event
// loop (at most a second) for the answer.
bool Accepts(quint16 port)
{
    QTcpSocket socket;
    QEventLoop loop;
    bool connected = false;
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] {
        connected = true;
        loop.quit();
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    socket.connectToHost(QHostAddress::LocalHost, port);
    loop.exec();
    socket.abort();
    return connected;
}

// Whether a socket listens on 127.0.0.1:port (or on every address), read
// from the kernel's table: no connection is made, so the server's device is
// not opened and closed before the test's own connection.
std::optional<bool> ListensByTable(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    const QByteArray wanted = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray& line : lines) {
        // "  0: 0100007F:1F90 00000000:0000 0A ..."; 0A: listening.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 4 || fields.at(3) != "0A")
            continue;
        const QList<QByteArray> local = fields.at(1).split(':');
        if (local.size() == 2 && local.at(1) == wanted && (local.at(0) == "0100007F" || local.at(0) == "00000000"))
            return true;
    }
    return false;
}

} // namespace

QString TSer2NetServer::Program()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("ser2net"),
                                                         {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin"),
                                                          QStringLiteral("/usr/bin"), QStringLiteral("/sbin")});
    return found.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("ser2net")) : found;
}

QString TSer2NetServer::Output()
{
    if (process_.state() != QProcess::NotRunning || process_.bytesAvailable() > 0)
        output_ += process_.readAll();
    return QString::fromLocal8Bit(output_);
}

QString TSer2NetServer::Start(const QString& devicePath, bool rfc2217)
{
    error_.clear();
    if (IsRunning()) {
        error_ = QStringLiteral("ser2net is running already");
        return {};
    }
    const QString program = Program();
    if (program.isEmpty()) {
        error_ = QStringLiteral("ser2net is not installed");
        return {};
    }
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder for the configuration");
        return {};
    }
    // The device's name goes into the configuration as it is: a plain path
    // only, nothing that could end the YAML value or add to it.
    const QString device = QFileInfo(devicePath).canonicalFilePath();
    static const QRegularExpression plainPath(QStringLiteral("^/[A-Za-z0-9/_.+-]+$"));
    if (device.isEmpty() || !plainPath.match(device).hasMatch()) {
        error_ = QStringLiteral("no device at %1").arg(devicePath);
        return {};
    }
    const quint16 port = FreeLoopbackPort();
    if (port == 0) {
        error_ = QStringLiteral("no free port on 127.0.0.1");
        return {};
    }
    const QString accepter = rfc2217 ? QStringLiteral("telnet(rfc2217),tcp(nodelay),127.0.0.1,%1").arg(port)
                                     : QStringLiteral("tcp(nodelay),127.0.0.1,%1").arg(port);
    const QString config = QStringLiteral("connection: &bridge\n"
                                          "  accepter: %1\n"
                                          "  connector: serialdev,%2,38400n81,local\n"
                                          "  options:\n"
                                          "    chardelay: false\n")
                               .arg(accepter, device);
    const QString configPath = dir_.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) != config.toUtf8().size()) {
        error_ = QStringLiteral("cannot write %1").arg(configPath);
        return {};
    }
    file.close();

    output_.clear();
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // -n: in the foreground; -d: its debug output on stderr, for a failure
    // message. (It says "Unable to start mdns" here, harmlessly.)
    process_.start(program, {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"), configPath});
    if (!process_.waitForStarted(5000)) {
        error_ = QStringLiteral("ser2net did not start: %1").arg(process_.errorString());
        return {};
    }
    // Until it listens: read from the kernel's table where there is one,
    // else by trying a connection; a short pause on the event loop between
    // tries, ten seconds at most.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (process_.state() == QProcess::NotRunning) {
            error_ = QStringLiteral("ser2net ended at once: %1").arg(Output());
            return {};
        }
        const std::optional<bool> listens = ListensByTable(port);
        if (listens ? *listens : Accepts(port)) {
            const QString scheme = rfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("tcp");
            return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port);
        }
        QEventLoop pause;
        QTimer::singleShot(50, &pause, &QEventLoop::quit);
        pause.exec();
    }
    error_ = QStringLiteral("ser2net does not listen on 127.0.0.1:%1 after 10 s: %2").arg(port).arg(Output());
    Kill();
    return {};
}

void TSer2NetServer::Kill()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    output_ += process_.readAll();
    // SIGTERM first: ser2net then lets go of the device's lock file.
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
    output_ += process_.readAll();
}
