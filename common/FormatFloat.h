#pragma once

#include "FormatSettings.h"
#include "Variant.h"

#include <QString>

/// Formats a number with a picture of up to three sections separated by ";" (positive; negative; zero).
///
/// Picture characters: "0" a digit that is always shown, "#" a digit shown only when significant, "." the
/// position of the decimal separator (the first one counts), "," anywhere in the integer part turns on digit
/// grouping with the thousands separator, "E+"/"E-" followed by "0"s scientific notation, text in double
/// or single quotes is copied as is; every other character is copied as a literal. The value is rounded to
/// the decimals the picture shows, halves away from zero. An empty negative or zero section falls back on
/// the first one (with a leading "-" for negative values); a value that rounds to zero never shows a sign.
/// An empty picture gives the general text form of the value.
///
/// Example: FormatFloat(",0.00;-,0.00", 1234.5) gives "1,234.50"; FormatFloat("\"$\"#,##0.00", -3) "-$3.00".
QString FormatFloat(const QString &AFormat, Decimal AValue);
/// The same with explicit regional settings instead of the current ones.
QString FormatFloat(const QString &AFormat, Decimal AValue, const FormatSettings &ASettings);

namespace FloatDigits {
/// The decimal digits of |AValue| rounded half away from zero to ADecimals places: the integer digits
/// (without leading zeros, empty for 0) and exactly ADecimals fraction digits. Values that are exactly a
/// double are read in their shortest round-trip form, so 1.005 rounds to 1.01 as written.
void Round(Decimal AValue, int ADecimals, QString &AIntDigits, QString &AFracDigits);
} // namespace FloatDigits
