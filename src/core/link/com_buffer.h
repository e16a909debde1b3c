#pragma once
#include <QtGlobal>
#include <array>

// The receive buffer: bytes as they came from the port, with the position of
// the first unread byte and of the next free place. Both positions go back to
// 0 together; the bytes themselves are never cleared.
class TComBuffer {
public:
    static constexpr int Capacity = 65536;

    // Stores one byte at WritePos. Returns false, storing nothing, when the
    // buffer is full (the 16-bit WritePos cannot count past its last place).
    bool Append(quint8 byte)
    {
        if (WritePos == 0xFFFF)
            return false;
        Bytes[WritePos++] = byte;
        return true;
    }
    quint16 Unread() const { return quint16(WritePos - ReadPos); }
    void Reset() { ReadPos = 0; WritePos = 0; }
    void ResetIfConsumed()
    {
        if (ReadPos == WritePos)
            Reset();
    }

    quint16 ReadPos = 0;
    quint16 WritePos = 0;
    std::array<quint8, Capacity> Bytes{};
};
