#pragma once
#include <QtGlobal>
#include <algorithm>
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
    // Stores as many of the count bytes as fit before the buffer is full and
    // returns how many that was, as Append one byte at a time would.
    int Append(const quint8* bytes, int count)
    {
        const int taken = std::min(count, 0xFFFF - int(WritePos));
        std::copy(bytes, bytes + taken, Bytes.begin() + WritePos);
        WritePos = quint16(WritePos + taken);
        return taken;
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
