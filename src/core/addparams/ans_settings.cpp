#include "core/addparams/ans_settings.h"

#include "core/commands/commands.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {


// One field of the packed record. Fields at odd offsets are not aligned for
// their type, so they are reached by copying bytes, never through a
// reference or a pointer of the field's type.
template <typename T>
struct TPackedField {
    char* at;
    T Get() const
    {
        T value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    void Set(T value) { std::memcpy(at, &value, sizeof value); }
};

#define ANS_FIELD(name) \
    TPackedField<decltype(TAnsSettings::name)> { reinterpret_cast<char*>(&s) + offsetof(TAnsSettings, name) }

template <typename Visit>
void ForEachField(TAnsSettings& s, Visit visit)
{
    visit(ANS_FIELD(PauseBeforeMsg), 0);
    visit(ANS_FIELD(BusyCount), 1);
    visit(ANS_FIELD(SilentLength), 2);
    visit(ANS_FIELD(SilentPauseMin), 4);
    visit(ANS_FIELD(RingPeriod), 6);
    visit(ANS_FIELD(BusyPeriod), 7);
    visit(ANS_FIELD(SilentPauseInBusy), 8);
    visit(ANS_FIELD(BusyPeriodMax), 10);
    visit(ANS_FIELD(BusyPeriodMin), 12);
    visit(ANS_FIELD(OknoMax), 14);
    visit(ANS_FIELD(OknoMin), 15);
    visit(ANS_FIELD(AddErrorInSilent), 16);
    visit(ANS_FIELD(AddErrorInBusy), 17);
    visit(ANS_FIELD(BusyDetectMask), 18);
    visit(ANS_FIELD(FlashPages), 19);
    visit(ANS_FIELD(PageSize), 21);
    visit(ANS_FIELD(MessagePages), 23);
}

#undef ANS_FIELD

double Megabytes(quint32 bytes)
{
    return double(bytes) / 1024 / 1024;
}

} // namespace

TAnsSettings AnsSettingsFromBytes(const quint8* bytes)
{
    TAnsSettings settings;
    ForEachField(settings, [bytes](auto field, int offset) {
        if constexpr (sizeof(field.Get()) == 2)
            field.Set(quint16(bytes[offset] | bytes[offset + 1] << 8));
        else
            field.Set(bytes[offset]);
    });
    return settings;
}

TAnsSettingsBytes AnsSettingsToBytes(const TAnsSettings& settings)
{
    TAnsSettingsBytes bytes{};
    TAnsSettings copy = settings;
    ForEachField(copy, [&bytes](auto field, int offset) {
        const quint16 value = field.Get();
        bytes[offset] = quint8(value & 0xFF);
        if constexpr (sizeof(field.Get()) == 2)
            bytes[offset + 1] = quint8(value >> 8);
    });
    return bytes;
}

bool operator==(const TAnsSettings& a, const TAnsSettings& b)
{
    return AnsSettingsToBytes(a) == AnsSettingsToBytes(b);
}

QByteArray AddSettingsWriteRequest(const TAnsSettings& settings)
{
    const TAnsSettingsBytes bytes = AnsSettingsToBytes(settings);
    QByteArray payload(1, char(cmdSetAddSettings));
    payload.append(reinterpret_cast<const char*>(bytes.data()), AnsSettingsWritableSize);
    return payload;
}

QString GeneralNumberText(double value, int significantDigits, QChar decimalPoint)
{
    if (value == 0 || !std::isfinite(value))
        return value == 0 ? QStringLiteral("0") : QString::number(value);
    // glibc writes the exact decimal expansion of the double, so an exact
    // half is seen as one and rounded away from zero.
    char exact[128];
    std::snprintf(exact, sizeof exact, "%.70e", std::fabs(value));
    QByteArray digits;
    const char* p = exact;
    for (; *p && *p != 'e'; ++p) {
        if (*p != '.')
            digits.append(*p);
    }
    int exponent = std::atoi(p + 1);   // value = d.ddd… × 10^exponent
    QByteArray kept = digits.left(significantDigits);
    if (digits.size() > significantDigits && digits.at(significantDigits) >= '5') {
        int i = int(kept.size()) - 1;
        for (; i >= 0 && kept[i] == '9'; --i)
            kept[i] = '0';
        if (i >= 0) {
            ++kept[i];
        } else {
            kept.prepend('1');
            kept.chop(1);
            ++exponent;
        }
    }
    // Place the decimal point: exponent + 1 digits stand before it.
    const int integerDigits = exponent + 1;
    QString integerPart;
    QString fraction;
    if (integerDigits <= 0) {
        integerPart = QStringLiteral("0");
        fraction = QString(-integerDigits, QLatin1Char('0')) + QString::fromLatin1(kept);
    } else if (integerDigits >= kept.size()) {
        integerPart = QString::fromLatin1(kept) + QString(integerDigits - kept.size(), QLatin1Char('0'));
    } else {
        integerPart = QString::fromLatin1(kept.left(integerDigits));
        fraction = QString::fromLatin1(kept.mid(integerDigits));
    }
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    QString text = value < 0 ? QStringLiteral("-") : QString();
    text += integerPart;
    if (!fraction.isEmpty())
        text += decimalPoint + fraction;
    return text;
}

QString FlashSizeText(const TAnsSettings& settings, QChar decimalPoint)
{
    return GeneralNumberText(Megabytes(quint32(settings.FlashPages) * settings.PageSize), 15, decimalPoint)
           + QStringLiteral(" Мб");
}

QString MessageLengthText(const TAnsSettings& settings, QChar decimalPoint)
{
    return GeneralNumberText(Megabytes(quint32(settings.PageSize) * settings.MessagePages), 1, decimalPoint)
           + QStringLiteral(" Мб");
}
