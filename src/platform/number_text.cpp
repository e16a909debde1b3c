/*
 * Chooses the locale numbers are written in and turns doubles into text with it. Text with fixed
 * decimals is left to QLocale; the general format takes only the decimal point from the locale and
 * does its own rounding on a string of decimal digits. Nothing is kept between calls.
 */
#include "platform/number_text.h"

#include <charconv>
#include <cmath>

namespace {
QLocale WithoutGroups(QLocale locale)
{
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}
}

QLocale NumberLocale(TLanguage language)
{
    return WithoutGroups(language == TLanguage::English ? QLocale(QLocale::English, QLocale::UnitedStates)
                                                        : QLocale(QLocale::Russian, QLocale::Russia));
}

QLocale NumberLocale(TWording wording)
{
    return wording == TWording::AsWritten ? WithoutGroups(QLocale::c()) : NumberLocale(InstalledLanguage());
}

QString FixedNumberText(double value, int decimals, const QLocale& locale)
{
    return locale.toString(value, 'f', decimals);
}

QString GeneralNumberText(double value, int significantDigits, const QLocale& locale)
{
    return GeneralNumberText(value, significantDigits, locale.decimalPoint().front());
}

QString GeneralNumberText(double value, int significantDigits, QChar decimalPoint)
{
    // Negative zero also gives "0", without a sign. Infinities and NaN have no digits to round, so
    // they leave here.
    if (value == 0 || !std::isfinite(value))
        return value == 0 ? QStringLiteral("0") : QString::number(value);
    // The exact decimal expansion of the double, so that an exact half is
    // seen as one and rounded away from zero. std::to_chars, unlike printf,
    // writes the same digits and point whatever the C library's locale is.
    char exact[128];
    // One digit before the point and 70 after it. to_chars writes no terminator, so a byte is held
    // back for the one the parsing below stops at.
    const std::to_chars_result written =
        std::to_chars(exact, exact + sizeof exact - 1, std::fabs(value), std::chars_format::scientific, 70);
    *written.ptr = '\0';
    QByteArray digits;
    const char* p = exact;
    for (; *p && *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9')
            digits.append(*p);
    }
    int exponent = *p ? std::atoi(p + 1) : 0;   // value = d.ddd… × 10^exponent
    QByteArray kept = digits.left(significantDigits);
    if (digits.size() > significantDigits && digits.at(significantDigits) >= '5') {
        // Carry through the nines: 99.5 to two digits turns "99" into "00" and runs off the front,
        // so it becomes "10" with exponent 2, written "100".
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
    // 0.0625 has exponent -2, so integerDigits is -1 and one zero goes before "625".
    if (integerDigits <= 0) {
        integerPart = QStringLiteral("0");
        fraction = QString(-integerDigits, QLatin1Char('0')) + QString::fromLatin1(kept);
    } else if (integerDigits >= kept.size()) {
        integerPart = QString::fromLatin1(kept) + QString(integerDigits - kept.size(), QLatin1Char('0'));
    } else {
        integerPart = QString::fromLatin1(kept.left(integerDigits));
        fraction = QString::fromLatin1(kept.mid(integerDigits));
    }
    // Only the fraction is trimmed; zeros in integerPart hold place value.
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    QString text = value < 0 ? QStringLiteral("-") : QString();
    text += integerPart;
    if (!fraction.isEmpty())
        text += decimalPoint + fraction;
    return text;
}
