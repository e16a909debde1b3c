/*
 * Converts text to a 32-bit integer and throws EConvertError unless the whole text is a number in
 * range.
 */
#include "platform/app_errors.h"

#include "platform/number_text.h"


int StrToInt(const QString& text)
{
    const TNumberStart start = ScanBlanksAndSign(text);
    const bool negative = start.Negative;
    const qsizetype firstDigit = start.Digits;
    qsizetype i = firstDigit;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        value = value * 10 + (c.unicode() - '0');
        // Stops before value can overflow, leaving i short of the end, so the text is refused.
        // Exactly 2147483648 passes here, because with a minus sign it is valid.
        if (value > qint64(1) << 31)
            break;
    }
    const qint64 signedValue = negative ? -value : value;
    if (i == firstDigit || i != text.size() || signedValue < INT32_MIN || signedValue > INT32_MAX)
        // The toolkit's own conversion error, the same words in either language.
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return static_cast<int>(signedValue);
}
