/*
 * Converts the parameter record between its struct and its 25-byte form, and builds the write
 * request and the size texts from it. The two converters list the same offsets and must change
 * together, or a record would not survive the round trip. Comparison and the write request both go
 * through AnsSettingsToBytes, so the byte layout is the single basis for each.
 */
#include "core/addparams/ans_settings.h"

#include "core/commands/commands.h"

#include <QCoreApplication>

#include <cstring>

namespace {

// The record is packed: its 16-bit fields are read and written as values,
// never through a reference, which could be misaligned.
quint16 Word(const quint8* bytes, int offset)
{
    // Low byte first: 0x34 followed by 0x12 gives 0x1234.
    return quint16(bytes[offset] | bytes[offset + 1] << 8);
}

void PutWord(TAnsSettingsBytes& bytes, int offset, quint16 value)
{
    bytes[size_t(offset)] = quint8(value & 0xFF);
    bytes[size_t(offset) + 1] = quint8(value >> 8);
}

double Megabytes(quint32 bytes)
{
    return double(bytes) / 1024 / 1024;
}

// A size in megabytes, the number in place of %1.
constexpr const char* kMegabytes = QT_TRANSLATE_NOOP("TAnsSettings", "%1 Мб");

// The text returned still holds %1; the callers put the number in with arg().
QString MegabytesText(TWording wording)
{
    return wording == TWording::Translated ? QCoreApplication::translate("TAnsSettings", kMegabytes)
                                           : QString::fromUtf8(kMegabytes);
}

} // namespace

// Reads 25 bytes without a length check, so the caller must make sure they are there. The pointer
// is to the record's first byte, past any reply header.
TAnsSettings AnsSettingsFromBytes(const quint8* bytes)
{
    TAnsSettings s;
    s.PauseBeforeMsg = bytes[0];
    s.BusyCount = bytes[1];
    s.SilentLength = Word(bytes, 2);
    s.SilentPauseMin = Word(bytes, 4);
    s.RingPeriod = bytes[6];
    s.BusyPeriod = bytes[7];
    s.SilentPauseInBusy = Word(bytes, 8);
    s.BusyPeriodMax = Word(bytes, 10);
    s.BusyPeriodMin = Word(bytes, 12);
    s.OknoMax = bytes[14];
    s.OknoMin = bytes[15];
    s.AddErrorInSilent = bytes[16];
    s.AddErrorInBusy = bytes[17];
    s.BusyDetectMask = bytes[18];
    s.FlashPages = Word(bytes, 19);
    s.PageSize = Word(bytes, 21);
    s.MessagePages = Word(bytes, 23);
    return s;
}

TAnsSettingsBytes AnsSettingsToBytes(const TAnsSettings& s)
{
    TAnsSettingsBytes bytes{};
    bytes[0] = s.PauseBeforeMsg;
    bytes[1] = s.BusyCount;
    PutWord(bytes, 2, s.SilentLength);
    PutWord(bytes, 4, s.SilentPauseMin);
    bytes[6] = s.RingPeriod;
    bytes[7] = s.BusyPeriod;
    PutWord(bytes, 8, s.SilentPauseInBusy);
    PutWord(bytes, 10, s.BusyPeriodMax);
    PutWord(bytes, 12, s.BusyPeriodMin);
    bytes[14] = s.OknoMax;
    bytes[15] = s.OknoMin;
    bytes[16] = s.AddErrorInSilent;
    bytes[17] = s.AddErrorInBusy;
    bytes[18] = s.BusyDetectMask;
    PutWord(bytes, 19, s.FlashPages);
    PutWord(bytes, 21, s.PageSize);
    PutWord(bytes, 23, s.MessagePages);
    return bytes;
}

bool operator==(const TAnsSettings& a, const TAnsSettings& b)
{
    // Compares all 25 bytes, so records that differ only in a device-reported field such as
    // MessagePages are unequal.
    return AnsSettingsToBytes(a) == AnsSettingsToBytes(b);
}

QByteArray AddSettingsWriteRequest(const TAnsSettings& settings)
{
    const TAnsSettingsBytes bytes = AnsSettingsToBytes(settings);
    QByteArray payload(1, char(cmdSetAddSettings));
    // Copies only the first 19 bytes, which leaves out FlashPages, PageSize and MessagePages; with
    // the command code the payload is 20 bytes.
    payload.append(reinterpret_cast<const char*>(bytes.data()), AnsSettingsWritableSize);
    return payload;
}

QString FlashSizeText(const TAnsSettings& settings, TWording wording)
{
    // The cast makes the product unsigned; as plain quint16 operands both would become int, and
    // 65535 x 65535 would overflow it. For 4096 pages of 264 bytes the product is 1081344 bytes,
    // or 1.03125 megabytes.
    return MegabytesText(wording).arg(
        GeneralNumberText(Megabytes(quint32(settings.FlashPages) * settings.PageSize), 15, NumberLocale(wording)));
}

QString MessageLengthText(const TAnsSettings& settings, TWording wording)
{
    // Same unsigned product, with the message's pages instead of the flash's.
    return MegabytesText(wording).arg(
        GeneralNumberText(Megabytes(quint32(settings.PageSize) * settings.MessagePages), 1, NumberLocale(wording)));
}
