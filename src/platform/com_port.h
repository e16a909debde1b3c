#pragma once
// The serial port as the main window sees it: a COM number, open and close
// with their notifications raised inside the call, received bytes one at a
// time or a notification's worth at once, whole writes, and notifications
// for arrived data and line errors.
// Production runs it over QSerialPort; tests put a fake or a pseudo-terminal
// behind the same operations.

#include <QByteArray>
#include <QString>
#include <functional>

class TComPort {
public:
    virtual ~TComPort() = default;

    quint8 ComNumber() const { return comNumber_; }
    // Takes effect at the next open.
    void SetComNumber(quint8 n) { comNumber_ = n; }
    // A device file that the next opens take in place of the one COM n leads
    // to (a port the operator chose outside COM1..COM10); empty: COM n's own.
    void SetDevicePath(const QString& path) { devicePath_ = path; }
    QString DevicePath() const { return devicePath_; }
    // The device file the next open takes (empty: COM n does not exist).
    QString Path() const;

    virtual bool IsOpen() const = 0;
    // Opens COM ComNumber() at 38400 8N1, no flow control, DTR off, RTS on.
    // OnPortOpen runs before this returns true; on failure the port stays
    // closed and the reason is in LastError(). A device that another Quillon
    // has open is not opened, whichever of its names (links) either uses.
    virtual bool Open() = 0;
    // Closes an open port; OnPortClose runs before this returns.
    virtual void Close() = 0;
    // The next received byte, in arrival order (0 when none is waiting).
    virtual quint8 GetChar() = 0;
    // Up to count received bytes, in arrival order: those waiting. (The core
    // reads a byte the port did not give as 0, as GetChar gives it.)
    virtual QByteArray Read(quint16 count)
    {
        QByteArray bytes(count, '\0');
        for (quint16 i = 0; i < count; ++i)
            bytes[i] = char(GetChar());
        return bytes;
    }
    // Queues all bytes for sending, in order.
    virtual void PutBlock(const QByteArray& bytes) = 0;
    // Switches the port's own event log on, appended to the file at path.
    // Only a regular file is taken (not a link, a FIFO or a device), without
    // waiting on it. False when the file cannot be opened, with the reason in
    // LastError(); the port then works on without its log.
    virtual bool StartLog(const QString& path) = 0;

    QString LastError() const { return lastError_; }

    std::function<void(quint16 count)> OnTrigger;
    std::function<void()> OnPortOpen;
    std::function<void()> OnPortClose;
    std::function<void()> OnTriggerLineError;
    // A remark on the port worth the operator's debug log (a driver that
    // refused a setting the program asked for).
    std::function<void(const QString& text)> OnNote;

protected:
    quint8 comNumber_ = 1;
    QString devicePath_;
    QString lastError_;
};

// The device path of COM n on this machine: the environment variable
// QUILLON_COM<n> when it is set (an empty value means COM n does not exist),
// otherwise the default mapping (see the README).
QString ComPortPath(int n);
