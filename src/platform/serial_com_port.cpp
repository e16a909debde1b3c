#include "platform/serial_com_port.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimer>

#include "platform/port_catalog.h"

#ifndef Q_OS_WIN
#  include <cerrno>
#  include <fcntl.h>
#  include <sys/ioctl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace {

#ifndef Q_OS_WIN

// The device file that path leads to, links resolved. Qt's lock file for an
// open port is named after the path it is given, so one device reached by
// two names (/dev/serial/by-id/... and /dev/ttyUSB0, a link and /dev/pts/N)
// would get two locks and be opened twice; by its own name it gets one.
// (Qt also puts the terminal in exclusive mode, TIOCEXCL, which stops every
// other open but root's.) A relative name other than ./... or ../... is one
// in /dev, as Qt takes it. A path that leads nowhere stays as it is: the
// open then fails for it.
QString deviceFilePath(const QString& path)
{
    const bool inDev = !path.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1String("./"))
        && !path.startsWith(QLatin1String("../"));
    const QString resolved = QFileInfo(inDev ? QStringLiteral("/dev/") + path : path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

#endif

#ifdef Q_OS_LINUX
#  include <linux/serial.h>
// The serial driver's low-latency flag: received bytes go up at once
// instead of when the driver's timer or buffer says (FTDI's driver maps it
// to a 1 ms latency timer in place of 16 ms: most of a round trip).
TSerialComPort::TLowLatency AskLowLatency(int descriptor, QString* reason)
{
    serial_struct settings {};
    if (::ioctl(descriptor, TIOCGSERIAL, &settings) != 0)
        return TSerialComPort::TLowLatency::NotSerial;
    if (settings.flags & ASYNC_LOW_LATENCY)
        return TSerialComPort::TLowLatency::Set;
    settings.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(descriptor, TIOCSSERIAL, &settings) != 0) {
        *reason = qt_error_string(errno);
        return TSerialComPort::TLowLatency::Refused;
    }
    return TSerialComPort::TLowLatency::Set;
}
#else
TSerialComPort::TLowLatency AskLowLatency(int, QString*)
{
    return TSerialComPort::TLowLatency::NotSerial;
}
#endif

} // namespace

TSerialComPort::TSerialComPort(QObject* parent)
    : QObject(parent), lowLatencyRequest_(AskLowLatency), log_(&lastError_)
{
    connect(&port_, &QSerialPort::readyRead, this, &TSerialComPort::onReadyRead);
    connect(&port_, &QSerialPort::errorOccurred, this, &TSerialComPort::onError);
}

TSerialComPort::~TSerialComPort()
{
    // No notifications into a window that is being destroyed.
    OnPortClose = nullptr;
    if (port_.isOpen())
        port_.close();
}

bool TSerialComPort::Open()
{
    lastError_.clear();
    const QString path = Path();
    if (path.isEmpty()) {
        lastError_ = QStringLiteral("COM%1 does not exist").arg(comNumber_);
        log_.Write(QStringLiteral("open COM%1 failed: %2").arg(comNumber_).arg(lastError_));
        return false;
    }
#ifdef Q_OS_WIN
    port_.setPortName(path);
#else
    // A console's line carries the system's own messages and logins: a
    // probe written there would reach whatever listens on it.
    if (IsConsole(path, consolesFile_)) {
        lastError_ = QStringLiteral("%1 is the system's console; it is not opened").arg(path);
        log_.Write(QStringLiteral("open COM%1 (%2) failed: %3").arg(comNumber_).arg(path, lastError_));
        return false;
    }
    // A terminal that a session uses as its controlling terminal is someone's
    // shell or program (a pseudo-terminal's number is reused as soon as it is
    // free, so a link left behind by a device program that was killed may
    // lead to one): settings and probes written there would reach it.
    if (const std::optional<qint64> session = SessionOfTerminal(path)) {
        lastError_ = QStringLiteral("%1 is the terminal of a running session (session %2); it is not opened")
                         .arg(path)
                         .arg(*session);
        log_.Write(QStringLiteral("open COM%1 (%2) failed: %3").arg(comNumber_).arg(path, lastError_));
        return false;
    }
    // The log and the messages go on naming the port as it was configured.
    port_.setPortName(deviceFilePath(path));
#endif
    port_.setBaudRate(QSerialPort::Baud38400);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!port_.open(QIODevice::ReadWrite)) {
        // Qt's words name its own steps ("Permission error while locking the
        // device"); the operator needs to know what stands in the way.
        switch (port_.error()) {
        case QSerialPort::PermissionError:
            lastError_ = QStringLiteral("in use by another program, or this user may not open it (%1)")
                             .arg(port_.errorString());
            break;
        case QSerialPort::DeviceNotFoundError:
            lastError_ = QStringLiteral("no such device (%1)").arg(port_.errorString());
            break;
        default:
            lastError_ = port_.errorString();
            break;
        }
        log_.Write(QStringLiteral("open COM%1 (%2) failed: %3").arg(comNumber_).arg(path, lastError_));
        port_.clearError();
        return false;
    }
    // Pseudo-terminals and some adapters have no modem-control lines; the
    // port works without them, so a refusal here is not a failure.
    port_.setDataTerminalReady(false);
    port_.setRequestToSend(true);
    // Bytes that reached the line before this open answer nothing we will
    // ask (say, the reply to a command sent just before the port was closed
    // and opened again): every open starts with an empty line.
    port_.clear(QSerialPort::Input);
    port_.clearError();
    log_.Write(QStringLiteral("open COM%1 (%2)").arg(comNumber_).arg(path));
    RequestLowLatency();
    if (OnPortOpen)
        OnPortOpen();
    return true;
}

void TSerialComPort::RequestLowLatency()
{
    // (On Windows the adapter's latency is set in its driver's own dialog.)
#ifndef Q_OS_WIN
    QString reason;
    switch (lowLatencyRequest_(int(port_.handle()), &reason)) {
    case TLowLatency::Set:
        log_.Write(QStringLiteral("low latency set"));
        break;
    case TLowLatency::NotSerial:   // nothing to ask of it, nothing to say
        break;
    case TLowLatency::Refused:
        log_.Write(QStringLiteral("low latency refused: %1").arg(reason));
        if (OnNote)
            OnNote(QStringLiteral("Драйвер порта COM%1 не включил режим малой задержки: %2").arg(comNumber_).arg(reason));
        break;
    }
#endif
}

void TSerialComPort::Close()
{
    if (!port_.isOpen())
        return;
    port_.close();
    log_.Write(QStringLiteral("close COM%1").arg(comNumber_));
    if (OnPortClose)
        OnPortClose();
}

quint8 TSerialComPort::GetChar()
{
    char c = 0;
    if (!port_.getChar(&c))
        return 0;
    log_.WriteEach(QStringLiteral("rx"), QByteArray(1, c));
    return static_cast<quint8>(c);
}

QByteArray TSerialComPort::Read(quint16 count)
{
    QByteArray bytes = port_.read(count);
    log_.WriteEach(QStringLiteral("rx"), bytes);
    return bytes;
}

void TSerialComPort::PutBlock(const QByteArray& bytes)
{
    log_.Write(QStringLiteral("tx"), bytes);
    qsizetype written = 0;
#ifndef Q_OS_WIN
    // A command is a few dozen bytes: with nothing of ours still waiting,
    // the line takes it at once. Written straight to it, it spares the
    // event loop turning the port's write notifier on and off for each
    // command, which delays the next command of a chain.
    if (port_.bytesToWrite() == 0) {
        const ssize_t sent = ::write(int(port_.handle()), bytes.constData(), size_t(bytes.size()));
        if (sent > 0)
            written = sent;
    }
#endif
    // What the line did not take (it was full, or failed: Qt reports the
    // failure as for any write) goes through Qt's buffer, out on the line
    // now rather than at the next turn of the event loop.
    if (written < bytes.size()) {
        port_.write(bytes.constData() + written, bytes.size() - written);
        port_.flush();
    }
}

bool TSerialComPort::StartLog(const QString& path)
{
    return log_.Start(path);
}

void TSerialComPort::onReadyRead()
{
    if (!port_.isOpen() || !OnTrigger)
        return;
    const qint64 waiting = port_.bytesAvailable();
    log_.Hold();
    OnTrigger(static_cast<quint16>(qMin<qint64>(waiting, 0xFFFF)));
    log_.Release();
    // readyRead only comes for new data: bytes left over (more than one
    // notification can count) get a notification of their own.
    if (port_.isOpen() && port_.bytesAvailable() > 0 && !notificationPosted_) {
        notificationPosted_ = true;
        QTimer::singleShot(0, this, [this] {
            notificationPosted_ = false;
            if (port_.bytesAvailable() > 0)
                onReadyRead();
        });
    }
}

void TSerialComPort::onError(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::NoError:
    case QSerialPort::UnsupportedOperationError:   // DTR/RTS on a pseudo-terminal
    case QSerialPort::DeviceNotFoundError:          // reported by Open() itself
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError:
    case QSerialPort::NotOpenError:
        return;
    default:
        break;
    }
    if (!port_.isOpen())
        return;
    log_.Write(QStringLiteral("line error %1: %2").arg(int(error)).arg(port_.errorString()));
    port_.clearError();
    if (OnTriggerLineError)
        OnTriggerLineError();
    // The far end went away (adapter pulled, device side of a pty closed):
    // QSerialPort would go on reporting it at full speed, so close here.
    if (error == QSerialPort::ReadError || error == QSerialPort::ResourceError)
        Close();
}
