/*
 * Plays a serial port in memory: writes pile up in a list, and injected bytes wait in a buffer
 * until GetChar or Read takes them. An open ends at once, fails, or stays under way until
 * SettleOpen or Close ends it.
 */
#include "fake_com_port.h"

bool FakeComPort::Open()
{
    if (missingPorts.contains(comNumber_)) {
        lastError_ = QStringLiteral("no such port");
        return false;
    }
    if (slowPorts.contains(comNumber_)) {
        opening_ = true;
        // True means only that the open has begun; IsOpen stays false until SettleOpen.
        return true;
    }
    BecomeOpen();
    return true;
}

void FakeComPort::BecomeOpen()
{
    open_ = true;
    pending_.clear();
    next_ = 0;
    opened.append(comNumber_);
    // Called last, so the handler finds the port open and its buffer empty.
    if (OnPortOpen)
        OnPortOpen();
}

void FakeComPort::SettleOpen(bool opens, const QString& reason)
{
    if (!opening_)
        return;
    opening_ = false;
    if (!opens) {
        lastError_ = reason;
        if (OnOpenFailed)
            OnOpenFailed(reason);
        return;
    }
    BecomeOpen();
}

void FakeComPort::Close()
{
    opening_ = false;   // an open under way is given up without a word
    if (!open_)
        return;
    open_ = false;
    if (OnPortClose)
        OnPortClose();
}

quint8 FakeComPort::GetChar()
{
    if (next_ >= pending_.size())
        return 0;
    return quint8(pending_.at(next_++));
}

QByteArray FakeComPort::Read(quint16 count)
{
    QByteArray bytes = pending_.mid(next_, count);
    next_ += bytes.size();
    return bytes;
}

void FakeComPort::Receive(const QByteArray& bytes)
{
    // A notification counts at most 65,535 bytes, as the real port's does.
    qsizetype offset = 0;
    // Runs at least once, so empty input still gives a notification, with count 0. 70,000 bytes
    // come as 65,535 and then 4,465. Bytes already read are dropped first; unread ones stay ahead
    // of the new piece.
    do {
        pending_.remove(0, next_);
        next_ = 0;
        const QByteArray piece = bytes.mid(offset, 0xFFFF);
        pending_ += piece;
        if (OnTrigger)
            OnTrigger(quint16(piece.size()));
        offset += 0xFFFF;
    } while (offset < bytes.size());
}

QList<QByteArray> FakeComPort::TakeSentPayloads()
{
    QList<QByteArray> payloads;
    for (const QByteArray& frame : writes)
        payloads.append(frame.mid(3, frame.size() - 5));   // 7E 01 len ... checksum 7E
    writes.clear();
    return payloads;
}

QByteArray Hex(const char* spacedHex)
{
    return QByteArray::fromHex(QByteArray(spacedHex).replace(' ', ""));
}
