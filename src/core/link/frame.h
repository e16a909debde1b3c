#pragma once
// The frame on the serial line: 7E 01 len payload checksum 7E, where len is
// the payload length + 1 and the checksum is the XOR of 01, len and the
// payload. Nothing is escaped.

#include <QByteArray>
#include <QString>

constexpr quint8 FrameMarker = 0x7E;

QByteArray BuildFrame(const quint8* payload, quint16 count);

// The byte as two upper-case hexadecimal digits.
QString HexByte(quint8 byte);

// One debug line for one byte: two blanks, hex, decimal and the character,
// e.g. "  7E - 126 - ~".
QString ByteLine(quint8 byte);

// The byte as a one-character string (Windows-1251 for the upper half; C0
// controls as their visible symbols so a byte never breaks a debug line).
QString ByteChar(quint8 byte);
