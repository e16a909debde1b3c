#pragma once
// The start of a whole number typed as text, as every number field reads
// it: blanks (spaces only) before it, then an optional sign.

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
