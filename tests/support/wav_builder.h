#pragma once
// WAV files written from parts, for the tests of the message check and its
// transfer. Numbers little-endian, as in RIFF.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

inline QByteArray Le16(quint16 value)
{
    QByteArray bytes;
    bytes.append(char(value & 0xFF));
    bytes.append(char(value >> 8));
    return bytes;
}

inline QByteArray Le32(quint32 value)
{
    return Le16(quint16(value & 0xFFFF)) + Le16(quint16(value >> 16));
}

inline QByteArray Chunk(const QByteArray& tag, const QByteArray& body)
{
    return tag + Le32(quint32(body.size())) + body;
}

// The 16 bytes of a format chunk body: code, channels, rate, byte rate,
// block alignment, bits per sample.
inline QByteArray Format(quint16 channels, quint32 rate, quint16 bits, quint16 code = 1)
{
    const quint16 blockAlign = quint16(channels * bits / 8);
    return Le16(code) + Le16(channels) + Le32(rate) + Le32(rate * blockAlign) + Le16(blockAlign) + Le16(bits);
}

inline QByteArray Riff(const QByteArray& chunks)
{
    return "RIFF" + Le32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}

// count bytes of a sound whose every byte tells its place (n mod 251), so
// that a byte sent twice or out of order shows.
inline QByteArray Sound(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

// A message the device plays: 8 kHz, 8 bits, mono, then any chunks after it.
inline QByteArray MonoWav(const QByteArray& sound, const QByteArray& trailing = {})
{
    return Riff(Chunk("fmt ", Format(1, 8000, 8)) + Chunk("data", sound) + trailing);
}

// Writes bytes as message.wav in dir: its path, or empty when it cannot.
inline QString WriteWav(const QTemporaryDir& dir, const QByteArray& bytes)
{
    const QString path = dir.filePath("message.wav");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}
