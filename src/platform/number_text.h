#pragma once
// Numbers as text, both ways: the start of a whole number typed as text, as
// every number field reads it, and the one place numbers with a fraction are
// written for the operator. They are written as the language in force writes
// them ("0,5" in Russian, "0.5" in English), whatever the system's locale
// says, and without group separators, as whole numbers are.

#include "platform/language.h"

#include <QLocale>
#include <QString>

struct TNumberStart {
    qsizetype Digits = 0;    // where the digits (or a base prefix) begin
    bool Negative = false;
};

inline TNumberStart ScanBlanksAndSign(const QString& text)
{
    TNumberStart start;
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char(' '))
        ++i;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        start.Negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    start.Digits = i;
    return start;
}

// The locale numbers are written in for a language.
QLocale NumberLocale(TLanguage language);
// For the operator (Translated): the language installed; for what scripts
// read (AsWritten): the C locale, the same in every language.
QLocale NumberLocale(TWording wording = TWording::Translated);

// value with exactly decimals digits after the decimal point.
QString FixedNumberText(double value, int decimals, const QLocale& locale = NumberLocale());

// A value in general number format: rounded to at most significantDigits
// significant digits (an exact half away from zero), written in plain
// decimals without trailing zeros, with decimalPoint before the fraction
// when there is one.
QString GeneralNumberText(double value, int significantDigits, QChar decimalPoint);
QString GeneralNumberText(double value, int significantDigits, const QLocale& locale = NumberLocale());
