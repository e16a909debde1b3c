#pragma once
#include "platform/com_port.h"

#include <QFile>
#include <QObject>
#include <QSerialPort>

// TComPort over Qt SerialPort.
class TSerialComPort : public QObject, public TComPort {
    Q_OBJECT
public:
    explicit TSerialComPort(QObject* parent = nullptr);
    ~TSerialComPort() override;

    bool IsOpen() const override { return port_.isOpen(); }
    bool Open() override;
    void Close() override;
    quint8 GetChar() override;
    QByteArray Read(quint16 count) override;
    void PutBlock(const QByteArray& bytes) override;
    bool StartLog(const QString& path) override;

private:
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void log(const QString& event, const QByteArray& bytes = {});
    void writeHeldLog();

    QSerialPort port_;
    QFile logFile_;
    bool notificationPosted_ = false;
    // Inside a data notification the log lines are held and written (and
    // flushed) once at its end.
    int notifying_ = 0;
    QByteArray heldLog_;
    // The time stamp of the last line, made again only when the clock has moved.
    qint64 stampMs_ = -1;
    QByteArray stamp_;
};
