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
    void PutBlock(const QByteArray& bytes) override;
    bool StartLog(const QString& path) override;

private:
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void log(const QString& event, const QByteArray& bytes = {});

    QSerialPort port_;
    QFile logFile_;
    bool notificationPosted_ = false;
};
