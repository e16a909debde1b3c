/*
 * Turns operator text into the numeric fields of the parameter record and reads them back. A rule
 * from the table names the field and its limits; CheckAnsFieldText parses the text, applies the
 * limits and returns either a value or a translated refusal. StoreAnsField then cuts the accepted
 * value to the field's width without checking it again, so range checks must come first. No state
 * is kept apart from the constant rule table.
 */
#include "core/addparams/ans_fields.h"

#include "platform/number_text.h"

#include <QCoreApplication>

namespace {

// The two bytes of a 16-bit field from any 32-bit value.
quint16 SplitWord(qint32 value)
{
    // The high byte comes from a division that truncates towards zero, not from a shift, so
    // negative values differ from plain two's complement: -1 gives low 0xFF and high 0x00, that is
    // 255 and not 65535. A large positive value just wraps: 70000 gives 0x1170, or 4464.
    const quint8 low = quint8(value & 0xFF);
    const quint8 high = quint8((value / 256) & 0xFF);
    return quint16(low | high << 8);
}

// Gives the digit's value, or -1 for a character that is no digit in this base: 'A' is 10 in base
// 16 but -1 in base 10.
int DigitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int digit = -1;
    if (u >= '0' && u <= '9')
        digit = u - '0';
    else if (u >= 'a' && u <= 'f')
        digit = u - 'a' + 10;
    else if (u >= 'A' && u <= 'F')
        digit = u - 'A' + 10;
    return digit < base ? digit : -1;
}

// The wrong-value text of the busy period, which two more fields repeat.
constexpr const char* kBusyPeriodWrong = QT_TRANSLATE_NOOP("TAnsFieldRule", "Период \"ЗАНЯТО\" указан не верно!");

} // namespace

// Built on the first call and kept until the program ends, so references and pointers to its rows
// stay valid. Only rows with a range carry an out-of-range text; for the others it is null, which
// is harmless because CheckAnsFieldText reads it only under HasRange. A row that gains limits
// needs that text too.
const std::array<TAnsFieldRule, 13>& AnsFieldRules()
{
    static const std::array<TAnsFieldRule, 13> rules{{
        {TAnsField::BusyCount, "BusyCount", "edtBusyCount", 1, 10,
         QT_TRANSLATE_NOOP("TAnsFieldRule", "Количество \"ЗАНЯТО\" для распознавания указано не верно!"),
         QT_TRANSLATE_NOOP("TAnsFieldRule", "Количество \"ЗАНЯТО\" для распознавания выходит за педелы допустимых значений!")},
        {TAnsField::BusyPeriod, "BusyPeriod", "edtBusyPeriod", 1, 10, kBusyPeriodWrong,
         QT_TRANSLATE_NOOP("TAnsFieldRule", "Длительность периода \"ЗАНЯТО\" выходит за пределы допустимых значений!")},
        {TAnsField::BusyPeriodMin, "BusyPeriodMin", "edtBusyPeriodMin", 0, 0,
         QT_TRANSLATE_NOOP("TAnsFieldRule", "Период \"ЗАНЯТО\" минимальный указан не верно!"), {}},
        {TAnsField::BusyPeriodMax, "BusyPeriodMax", "edtBusyPeriodMax", 0, 0,
         QT_TRANSLATE_NOOP("TAnsFieldRule", "Период \"ЗАНЯТО\" максимальный указан не верно!"), {}},
        {TAnsField::OknoMin, "OknoMin", "edtOknoMin", 0, 0,
         QT_TRANSLATE_NOOP("TAnsFieldRule", "Минимальное окно для 425Гц указано не верно!"), {}},
        {TAnsField::OknoMax, "OknoMax", "edtOknoMax", 0, 0,
         QT_TRANSLATE_NOOP("TAnsFieldRule", "Максимальное окно для 425Гц указано не верно!"), {}},
        {TAnsField::SilentLength, "SilentLength", "edtSilentLength", 0, 0,
         QT_TRANSLATE_NOOP("TAnsFieldRule", "Длительность тишины указана не верно!"), {}},
        {TAnsField::SilentPauseMin, "SilentPauseMin", "edtSilentPauseMin", 0, 0,
         QT_TRANSLATE_NOOP("TAnsFieldRule", "Минимальная пауза тишины указана не верно!"), {}},
        {TAnsField::AddErrorInBusy, "AddErrorInBusy", "edtAddErrorInBusy", 0, 0,
         QT_TRANSLATE_NOOP("TAnsFieldRule", "Количество ошибок в \"ЗАНЯТО\" указано не верно!"), {}},
        {TAnsField::AddErrorInSilent, "AddErrorInSilent", "edtAddErrorInSilent", 0, 0,
         QT_TRANSLATE_NOOP("TAnsFieldRule", "Количество ошибок тишины указано не верно!"), {}},
        {TAnsField::SilentPauseInBusy, "SilentPauseInBusy", "edtSilentPauseInBusy", 0, 0, kBusyPeriodWrong, {}},
        {TAnsField::PauseBeforeMsg, "PauseBeforeMsg", "edtPauseBeforeMsg", 0, 0, kBusyPeriodWrong, {}},
        {TAnsField::RingPeriod, "RingPeriod", "edtRingPeriod", 0, 0,
         QT_TRANSLATE_NOOP("TAnsFieldRule", "Период \"ВЫЗОВ\" указан не верно!"), {}},
    }};
    return rules;
}

// The result points into the static table and must not be deleted; an unknown name gives nullptr,
// which the caller has to test for.
const TAnsFieldRule* AnsFieldRuleByName(const QString& name)
{
    for (const TAnsFieldRule& rule : AnsFieldRules()) {
        if (name.compare(QLatin1String(rule.Name), Qt::CaseInsensitive) == 0)
            return &rule;
    }
    return nullptr;
}

// The sign comes before the base prefix, so "-$10" is -16. Digits are gathered as an unsigned
// magnitude first, and the sign and the 32-bit limits are applied at the end, differently for the
// two bases.
std::optional<qint32> ParseAnsInteger(const QString& text)
{
    const TNumberStart start = ScanBlanksAndSign(text);
    const bool negative = start.Negative;
    qsizetype i = start.Digits;
    int base = 10;
    if (i < text.size() && text.at(i) == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i < text.size() && text.at(i).toLower() == QLatin1Char('x')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text.at(i) == QLatin1Char('0') && text.at(i + 1).toLower() == QLatin1Char('x')) {
        // Two characters are needed for this prefix, so a lone "0" stays decimal and reads as
        // zero.
        base = 16;
        i += 2;
    }
    const qsizetype firstDigit = i;
    quint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text.at(i), base);
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * base + quint64(digit);
        // Checked after each digit, so the magnitude is at most 0xFFFFFFFF before the next
        // multiplication and the 64-bit product cannot overflow, however long the text is.
        if (magnitude > 0xFFFFFFFFull)
            return std::nullopt;
    }
    // Catches texts with no digit after the sign or prefix, such as "", "-", "$" and "0x".
    if (i == firstDigit)
        return std::nullopt;
    if (base == 16) {
        // Hexadecimal digits are the value's 32 bits: $FFFFFFFF is -1.
        const qint32 bits = qint32(quint32(magnitude));
        // Negated as unsigned, because negating the lowest 32-bit integer as signed would
        // overflow. The result wraps: -$FFFFFFFF is 1.
        return negative ? qint32(0u - quint32(bits)) : bits;
    }
    const qint64 value = negative ? -qint64(magnitude) : qint64(magnitude);
    // Decimal text gets no wrapping: -2147483648 is accepted, while 2147483648 is refused although
    // it passed the magnitude limit above.
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return qint32(value);
}

TAnsFieldCheck CheckAnsFieldText(const TAnsFieldRule& rule, const QString& text)
{
    const std::optional<qint32> value = ParseAnsInteger(text);
    if (!value)
        return {std::nullopt, QCoreApplication::translate("TAnsFieldRule", rule.NotANumberText)};
    // Both limits are inclusive: for 1..10, "0" and "11" are refused and "$A" is accepted as 10. A
    // field without a range takes any number that parses, even one wider than the field.
    if (rule.HasRange() && (*value < rule.Min || *value > rule.Max))
        return {std::nullopt, QCoreApplication::translate("TAnsFieldRule", rule.OutOfRangeText)};
    return {value, {}};
}

// The record is packed: its fields are read and written as values, never
// through a reference, which could be misaligned.
quint16 AnsFieldValue(const TAnsSettings& s, TAnsField field)
{
    // One-byte fields are widened to 16 bits, so callers need not know a field's width.
    switch (field) {
    case TAnsField::BusyCount: return s.BusyCount;
    case TAnsField::BusyPeriod: return s.BusyPeriod;
    case TAnsField::BusyPeriodMin: return s.BusyPeriodMin;
    case TAnsField::BusyPeriodMax: return s.BusyPeriodMax;
    case TAnsField::OknoMin: return s.OknoMin;
    case TAnsField::OknoMax: return s.OknoMax;
    case TAnsField::SilentLength: return s.SilentLength;
    case TAnsField::SilentPauseMin: return s.SilentPauseMin;
    case TAnsField::AddErrorInBusy: return s.AddErrorInBusy;
    case TAnsField::AddErrorInSilent: return s.AddErrorInSilent;
    case TAnsField::SilentPauseInBusy: return s.SilentPauseInBusy;
    case TAnsField::PauseBeforeMsg: return s.PauseBeforeMsg;
    case TAnsField::RingPeriod: return s.RingPeriod;
    }
    // Reached only when field holds none of the listed enumerators.
    return 0;
}

void StoreAnsField(TAnsSettings& s, TAnsField field, qint32 value)
{
    // Both forms are prepared, and each case takes the one matching its field's width in
    // TAnsSettings. A one-byte field given 300 stores 44, since 300 - 256 = 44. Taking word for
    // such a field would give the same low byte, but taking byte for a two-byte field would lose
    // the high one.
    const quint8 byte = quint8(value & 0xFF);
    const quint16 word = SplitWord(value);
    switch (field) {
    case TAnsField::BusyCount: s.BusyCount = byte; break;
    case TAnsField::BusyPeriod: s.BusyPeriod = byte; break;
    case TAnsField::BusyPeriodMin: s.BusyPeriodMin = word; break;
    case TAnsField::BusyPeriodMax: s.BusyPeriodMax = word; break;
    case TAnsField::OknoMin: s.OknoMin = byte; break;
    case TAnsField::OknoMax: s.OknoMax = byte; break;
    case TAnsField::SilentLength: s.SilentLength = word; break;
    case TAnsField::SilentPauseMin: s.SilentPauseMin = word; break;
    case TAnsField::AddErrorInBusy: s.AddErrorInBusy = byte; break;
    case TAnsField::AddErrorInSilent: s.AddErrorInSilent = byte; break;
    case TAnsField::SilentPauseInBusy: s.SilentPauseInBusy = word; break;
    case TAnsField::PauseBeforeMsg: s.PauseBeforeMsg = byte; break;
    case TAnsField::RingPeriod: s.RingPeriod = byte; break;
    }
}
