#pragma once
#include "platform/com_port.h"
#include "platform/port_log.h"

#include <QObject>
#include <QSerialPort>
#include <functional>

// TComPort over Qt SerialPort.
class TSerialComPort : public QObject, public TComPort {
    Q_OBJECT
public:
    // The port log's size limit unless SetLogSizeLimit says otherwise.
    static constexpr qint64 kDefaultLogSizeLimit = TPortLog::kDefaultSizeLimit;

    explicit TSerialComPort(QObject* parent = nullptr);
    ~TSerialComPort() override;

    bool IsOpen() const override { return port_.isOpen(); }
    bool Open() override;
    void Close() override;
    quint8 GetChar() override;
    QByteArray Read(quint16 count) override;
    void PutBlock(const QByteArray& bytes) override;
    bool StartLog(const QString& path) override;
    // The port log is kept within bytes: a line that would take the file
    // past them starts a new one, and the full file becomes <path>.1 (the
    // one older file kept). A single line longer than the limit is a file
    // of its own.
    void SetLogSizeLimit(qint64 bytes) { log_.SetSizeLimit(bytes); }

    // What the driver said to the request for low latency made at each open.
    enum class TLowLatency {
        Set,          // the driver delivers each received byte at once (FTDI: a 1 ms latency timer)
        Refused,      // a serial driver that would not; the reason says why
        NotSerial,    // no serial driver's settings (a pseudo-terminal): nothing to ask
    };
    // The request itself, on the open port's descriptor; tests put their
    // own. The default asks the serial driver for its low-latency flag.
    using TLowLatencyRequest = std::function<TLowLatency(int descriptor, QString* reason)>;
    void SetLowLatencyRequest(TLowLatencyRequest request) { lowLatencyRequest_ = std::move(request); }
    // The consoles' list the open checks (tests give their own).
    void SetConsolesFile(const QString& path) { consolesFile_ = path; }

private:
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void RequestLowLatency();

    QSerialPort port_;
    TLowLatencyRequest lowLatencyRequest_;
    QString consolesFile_ = QStringLiteral("/sys/class/tty/console/active");
    TPortLog log_;
    bool notificationPosted_ = false;
};
