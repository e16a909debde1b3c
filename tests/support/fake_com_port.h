#pragma once
// A serial port for tests: records every write, lets a test inject received
// bytes (as one notification), make COM numbers missing or slow to open (as
// a network port is), and counts opens.

#include "platform/com_port.h"

#include <QByteArray>
#include <QList>
#include <QSet>

class FakeComPort : public TComPort {
public:
    bool IsOpen() const override { return open_; }
    bool IsOpening() const override { return opening_; }
    bool Open() override;
    void Close() override;
    quint8 GetChar() override;
    QByteArray Read(quint16 count) override;
    void PutBlock(const QByteArray& bytes) override { writes.append(bytes); }
    bool StartLog(const QString& path) override
    {
        logPath = path;
        if (!logError.isEmpty())
            lastError_ = logError;
        return logError.isEmpty();
    }

    // Delivers bytes as one data notification (count = their number), or as
    // several when there are more than one notification can count.
    void Receive(const QByteArray& bytes);

    // The payloads of the frames written since the last call (the frames
    // are taken from writes).
    QList<QByteArray> TakeSentPayloads();

    // Ends the open under way of a port in slowPorts: opened, or failed for reason.
    void SettleOpen(bool opens, const QString& reason = QString());

    QSet<int> missingPorts;      // COM numbers whose open fails
    QSet<int> slowPorts;         // COM numbers whose open settles later, as a network port's (SettleOpen)
    QList<QByteArray> writes;    // every frame written, in order
    QList<int> opened;           // COM numbers opened, in order
    QString logPath;
    QString logError;            // when set, StartLog fails with this reason

private:
    // Open, with an empty line, and said so.
    void BecomeOpen();

    bool open_ = false;
    bool opening_ = false;
    QByteArray pending_;
    qsizetype next_ = 0;   // the next byte GetChar hands out
};

QByteArray Hex(const char* spacedHex);
