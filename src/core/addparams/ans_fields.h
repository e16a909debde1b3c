#pragma once
// The operator's thirteen numeric settings of the parameter record as the
// parameters dialog and quillon-cli take them from text: how a text is read
// as a number, which fields have a range, the words that refuse a value,
// and how a value is stored into its one- or two-byte field. Pure functions.

#include "core/addparams/ans_settings.h"

#include <QString>
#include <array>
#include <optional>

enum class TAnsField {
    BusyCount, BusyPeriod, BusyPeriodMin, BusyPeriodMax, OknoMin, OknoMax, SilentLength,
    SilentPauseMin, AddErrorInBusy, AddErrorInSilent, SilentPauseInBusy, PauseBeforeMsg, RingPeriod,
};

struct TAnsFieldRule {
    TAnsField Field;
    const char* Name;        // the record's field name
    const char* EditName;    // the dialog's edit
    int Min = 0;             // Min == Max == 0: any number is taken
    int Max = 0;
    // The words that refuse a value, as source texts (context "TAnsFieldRule"):
    // CheckAnsFieldText gives them in the operator's language.
    const char* NotANumberText = nullptr;  // the text does not read as a number
    const char* OutOfRangeText = nullptr;  // the number is outside Min..Max
    bool HasRange() const { return Min != 0 || Max != 0; }
};

// In the order a write checks them.
const std::array<TAnsFieldRule, 13>& AnsFieldRules();
const TAnsFieldRule* AnsFieldRuleByName(const QString& name);   // letter case ignored

// A signed 32-bit integer: leading blanks, then an optional sign, then
// decimal digits or hexadecimal ones after $, x or 0x. Empty text, any
// other character and anything trailing fail.
std::optional<qint32> ParseAnsInteger(const QString& text);

struct TAnsFieldCheck {
    std::optional<qint32> Value;
    QString Error;   // set when Value is empty
};
TAnsFieldCheck CheckAnsFieldText(const TAnsFieldRule& rule, const QString& text);

// The field's value as the record holds it.
quint16 AnsFieldValue(const TAnsSettings& settings, TAnsField field);
// Stores v: a one-byte field takes its lowest 8 bits; a two-byte field its
// lowest 8 bits as the low byte and the lowest 8 bits of v / 256 (truncated
// towards zero) as the high byte, so large and negative values wrap.
void StoreAnsField(TAnsSettings& settings, TAnsField field, qint32 value);
