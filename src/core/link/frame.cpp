/*
 * Builds the frames to send and turns single bytes into text for the log dumps. ByteLine puts
 * HexByte and ByteChar together in a table filled on its first call.
 */
#include "core/link/frame.h"

#include <QStringDecoder>
#include <array>

QByteArray BuildFrame(const quint8* payload, quint16 count)
{
    // Five bytes surround the payload, and each place is written below. The one-byte payload 03
    // becomes 7E 01 02 03 00 7E, its checksum being 01 ^ 02 ^ 03 = 0. The length byte can hold
    // count + 1 only up to a count of 254.
    QByteArray frame(count + 5, Qt::Uninitialized);
    frame[0] = char(FrameMarker);
    frame[1] = char(0x01);
    frame[2] = char(quint8(count + 1));
    quint8 checksum = 0x01 ^ quint8(count + 1);
    for (quint16 i = 0; i < count; ++i) {
        frame[3 + i] = char(payload[i]);
        checksum ^= payload[i];
    }
    frame[3 + count] = char(checksum);
    frame[4 + count] = char(FrameMarker);
    return frame;
}

QString ByteChar(quint8 byte)
{
    if (byte < 0x20)
        return QString(QChar(0x2400 + byte));
    if (byte == 0x7F)
        return QString(QChar(0x2421));
    if (byte < 0x80)
        return QString(QChar(byte));
    static const QString upperHalf = [] {
        QByteArray all;
        for (int b = 0x80; b <= 0xFF; ++b)
            all.append(char(b));
        QStringDecoder cp1251("windows-1251");
        QString text = cp1251.isValid() ? cp1251.decode(all) : QString();
        // The lookup by byte - 0x80 needs exactly 128 characters; Latin-1 gives one per byte when
        // the decoder is absent or yields another number.
        if (text.size() != 0x80)
            text = QString::fromLatin1(all);
        return text;
    }();
    return QString(upperHalf.at(byte - 0x80));
}

QString HexByte(quint8 byte)
{
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

QString ByteLine(quint8 byte)
{
    // A dump writes one line per byte of every frame: the 256 lines are
    // made once and shared.
    static const std::array<QString, 256> lines = [] {
        std::array<QString, 256> all;
        for (int b = 0; b < 256; ++b) {
            const auto value = quint8(b);
            all[b] = QStringLiteral("  %1 - %2 - %3").arg(HexByte(value)).arg(value).arg(ByteChar(value));
        }
        return all;
    }();
    return lines[byte];
}
