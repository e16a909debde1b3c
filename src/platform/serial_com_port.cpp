#include "platform/serial_com_port.h"

#include <QDateTime>
#include <QTimer>

#ifndef Q_OS_WIN
#  include <cerrno>
#  include <fcntl.h>
#  include <unistd.h>
#endif

TSerialComPort::TSerialComPort(QObject* parent) : QObject(parent)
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
    writeHeldLog();
}

bool TSerialComPort::Open()
{
    lastError_.clear();
    const QString path = ComPortPath(comNumber_);
    if (path.isEmpty()) {
        lastError_ = QStringLiteral("COM%1 does not exist").arg(comNumber_);
        log(QStringLiteral("open COM%1 failed: %2").arg(comNumber_).arg(lastError_));
        return false;
    }
    port_.setPortName(path);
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
        log(QStringLiteral("open COM%1 (%2) failed: %3").arg(comNumber_).arg(path, lastError_));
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
    log(QStringLiteral("open COM%1 (%2)").arg(comNumber_).arg(path));
    if (OnPortOpen)
        OnPortOpen();
    return true;
}

void TSerialComPort::Close()
{
    if (!port_.isOpen())
        return;
    port_.close();
    log(QStringLiteral("close COM%1").arg(comNumber_));
    if (OnPortClose)
        OnPortClose();
}

quint8 TSerialComPort::GetChar()
{
    char c = 0;
    if (!port_.getChar(&c))
        return 0;
    if (logFile_.isOpen())
        log(QStringLiteral("rx"), QByteArray(1, c));
    return static_cast<quint8>(c);
}

QByteArray TSerialComPort::Read(quint16 count)
{
    QByteArray bytes = port_.read(count);
    if (logFile_.isOpen()) {
        for (char c : std::as_const(bytes))
            log(QStringLiteral("rx"), QByteArray(1, c));
    }
    return bytes;
}

void TSerialComPort::PutBlock(const QByteArray& bytes)
{
    log(QStringLiteral("tx"), bytes);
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
    if (logFile_.isOpen())
        return true;
#ifdef Q_OS_WIN
    logFile_.setFileName(path);
    if (!logFile_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        lastError_ = logFile_.errorString();
        return false;
    }
#else
    // The log lives in the working folder, which may be writable by others:
    // a link placed there must not have the log written, or a file created,
    // wherever it points. O_CLOEXEC: programs started from the window (the
    // web browser) do not inherit the descriptor.
    const QByteArray nativePath = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(nativePath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        lastError_ = qt_error_string(errno);
        return false;
    }
    if (!logFile_.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
                       QFileDevice::AutoCloseHandle)) {
        lastError_ = logFile_.errorString();
        ::close(fd);
        return false;
    }
#endif
    return true;
}

void TSerialComPort::onReadyRead()
{
    if (!port_.isOpen() || !OnTrigger)
        return;
    const qint64 waiting = port_.bytesAvailable();
    ++notifying_;
    OnTrigger(static_cast<quint16>(qMin<qint64>(waiting, 0xFFFF)));
    if (--notifying_ == 0)
        writeHeldLog();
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
    log(QStringLiteral("line error %1: %2").arg(int(error)).arg(port_.errorString()));
    port_.clearError();
    if (OnTriggerLineError)
        OnTriggerLineError();
    // The far end went away (adapter pulled, device side of a pty closed):
    // QSerialPort would go on reporting it at full speed, so close here.
    if (error == QSerialPort::ReadError || error == QSerialPort::ResourceError)
        Close();
}

void TSerialComPort::log(const QString& event, const QByteArray& bytes)
{
    if (!logFile_.isOpen())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now != stampMs_) {
        stampMs_ = now;
        stamp_ = QDateTime::fromMSecsSinceEpoch(now).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")).toUtf8();
    }
    heldLog_ += stamp_;
    heldLog_ += event.toUtf8();
    if (!bytes.isEmpty()) {
        heldLog_ += ' ';
        heldLog_ += bytes.toHex(' ').toUpper();
    }
    heldLog_ += '\n';
    if (notifying_ == 0)
        writeHeldLog();
}

void TSerialComPort::writeHeldLog()
{
    if (heldLog_.isEmpty())
        return;
    if (logFile_.isOpen()) {
        logFile_.write(heldLog_);
        logFile_.flush();
    }
    heldLog_.clear();
}
