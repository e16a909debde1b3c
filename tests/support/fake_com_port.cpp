#include "fake_com_port.h"

bool FakeComPort::Open()
{
    if (missingPorts.contains(comNumber_)) {
        lastError_ = QStringLiteral("no such port");
        return false;
    }
    open_ = true;
    pending_.clear();
    opened.append(comNumber_);
    if (OnPortOpen)
        OnPortOpen();
    return true;
}

void FakeComPort::Close()
{
    if (!open_)
        return;
    open_ = false;
    if (OnPortClose)
        OnPortClose();
}

quint8 FakeComPort::GetChar()
{
    if (pending_.isEmpty())
        return 0;
    const quint8 byte = quint8(pending_.at(0));
    pending_.remove(0, 1);
    return byte;
}

void FakeComPort::Receive(const QByteArray& bytes)
{
    pending_ += bytes;
    if (OnTrigger)
        OnTrigger(quint16(bytes.size()));
}

QByteArray Hex(const char* spacedHex)
{
    return QByteArray::fromHex(QByteArray(spacedHex).replace(' ', ""));
}
