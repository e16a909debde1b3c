#pragma once
// The serial port as the core sees it: a COM number (or the device file or
// network address put in its place), open and close with their
// notifications, received bytes one at a time or a notification's worth at
// once, whole writes, and notifications for arrived data and line errors.
// Production runs it over QSerialPort, or over a TCP connection to a serial
// server; tests put a fake or a pseudo-terminal behind the same operations.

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
    // A device file's port opens at once: OnPortOpen runs before this
    // returns true. A network port (Path() a network address) takes the
    // network's time: this returns true while it is being opened
    // (IsOpening()), and OnPortOpen or OnOpenFailed follows from the event
    // loop. On failure the port stays closed and the reason is in
    // LastError(). A device (or address) that another Quillon has open is
    // not opened, whichever of its names (links) either uses.
    virtual bool Open() = 0;
    // An open under way that has not ended yet either way.
    virtual bool IsOpening() const { return false; }
    // Closes an open port; OnPortClose runs before this returns. An open
    // under way is given up without a word (neither OnPortOpen nor
    // OnOpenFailed follows).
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
    // An open under way failed (the port is closed); the reason, naming the
    // address, is also in LastError().
    std::function<void(const QString& reason)> OnOpenFailed;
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
