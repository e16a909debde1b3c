#pragma once
#include "platform/com_port.h"

#include <QFile>
#include <QObject>
#include <QSerialPort>
#include <functional>

// TComPort over Qt SerialPort.
class TSerialComPort : public QObject, public TComPort {
    Q_OBJECT
public:
    // The port log's size limit unless SetLogSizeLimit says otherwise.
    static constexpr qint64 kDefaultLogSizeLimit = 10 * 1024 * 1024;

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
    void SetLogSizeLimit(qint64 bytes) { logSizeLimit_ = qMax<qint64>(bytes, 1); }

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
    void log(const QString& event, const QByteArray& bytes = {});
    void writeHeldLog();
    bool openLog();
    bool startNextLog();
    qint64 logSize() const;

    void RequestLowLatency();

    QSerialPort port_;
    TLowLatencyRequest lowLatencyRequest_;
    QString consolesFile_ = QStringLiteral("/sys/class/tty/console/active");
    QFile logFile_;
    QString logPath_;
    qint64 logSizeLimit_ = kDefaultLogSizeLimit;
    bool notificationPosted_ = false;
    // Inside a data notification the log lines are held and written (and
    // flushed) once at its end.
    int notifying_ = 0;
    QByteArray heldLog_;
    // The time stamp of the last line, made again only when the clock has moved.
    qint64 stampMs_ = -1;
    QByteArray stamp_;
};
