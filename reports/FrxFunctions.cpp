/*
 * Implements the report-script functions of the "Veld KOLM Functions" category. The constructor
 * registers each declaration of the Functions table with the engine, and every entry uses the same
 * static handler. When a script calls one, CallMethod finds the function by comparing the called
 * name, without regard to case, with each function name in turn. It then converts the arguments
 * through TUtil. The two global flags are plain shared state: IsCopy and IsReprint only read them,
 * so their values are whatever was set before the report runs.
 */
#include "FrxFunctions.h"

#include "Util.h"

#include <cmath>
#include <mutex>

// Read by the IsReprint script function, and ReportIsCopy below by IsCopy; nothing in this file
// writes either flag.
bool ReportIsReprint = false;
bool ReportIsCopy = false;

const QString TFrxFunctions::Category = QStringLiteral("Veld KOLM Functions");

namespace {

// Declaration is the script signature text handed to the engine and Description its help text;
// both are converted from UTF-8 at registration.
struct TFunctionText {
    const char *Declaration;
    const char *Description;
};

// Registered in this order; the call handler tests the names in the same order.
const TFunctionText Functions[] = {
    {"function AmountToText(const amount: Currency): string", "Return the amount like a text description."},
    {"function AmountToText2(const amount: Currency; const divisa: string; const laguageCode: string): string",
     "Return the amount like a text description."},
    {"function LPad(const text: String; const len: Integer; const pad: string): String",
     "Left-pads a string with spaces or with a user-supplied string until a given length is reached."},
    {"function RPad(const text: String; const len: Integer; const pad: string): String",
     "Right-pads a string with spaces or with a user-supplied string until a given length is reached."},
    {"function IsCopy: Boolean", "Return true if the print is a copy."},
    {"function IsReprint: Boolean", "Return true if the print is a reprint."},
    {"function VarToInt(const value: Variant): Integer", "Convert a variant value to integer value."},
    {"function VarToFloat(const value: Variant): Extended", "Convert a variant value to extended value."},
    {"function BuildAddress(const street, noExt, noInt, neighborhood, cp, city, state, country: Variant): string",
     "Concat all string parts from a address for build a format standard address."},
    {"function RoundTo(const value: Variant; const decimals: Integer): Extended",
     "Rounds a decimal value to the specified number of digits."},
    {"function SecureDiv(const divisor: Variant; const dividend: Variant): Extended", "Execute a secure div."},
    {"function ReplaceStr(const S: String; const OldPattern: String; const NewPattern: String): String",
     "Replaces the first or all occurences of a substring OldPattern in SourceString with NewPattern."},
};

// The amount as a currency value: four decimals.
Decimal AsCurrency(const Variant &AValue)
{
    // CurrencyRaw holds the amount scaled by 10000, so dividing brings back a value with at most
    // four decimals; for example a raw 123450 gives 12.345, the value then spelled out in words.
    return static_cast<Decimal>(Variant::FromCurrency(AValue.ToDecimal()).CurrencyRaw()) / 10000;
}

// A whole-name comparison, not a prefix test, so "AmountToText" does not match a call to
// "AmountToText2".
bool Is(const QString &AName, const char *AFunction)
{
    return AName.compare(QLatin1String(AFunction), Qt::CaseInsensitive) == 0;
}

} // namespace

TFrxFunctions::TFrxFunctions(TReportScriptLibrary &ALibrary) : TReportScriptModule(ALibrary)
{
    // Every entry registers the same static CallMethod; the engine hands the called name back,
    // which is how one handler serves all twelve functions.
    for (const TFunctionText &fn : Functions) {
        ALibrary.AddMethod(QString::fromUtf8(fn.Declaration), &TFrxFunctions::CallMethod, Category,
                           QString::fromUtf8(fn.Description));
    }
}

void TFrxFunctions::Register()
{
    static std::once_flag once;
    // call_once adds the module a single time even when Register is called repeatedly or from
    // several threads.
    std::call_once(once, [] { TReportScriptLibrary::AddModule<TFrxFunctions>(); });
}

Decimal TFrxFunctions::RoundTo(Decimal AValue, int ADecimals)
{
    // The range is checked before pow, so an out-of-range call raises without computing a factor.
    if (ADecimals < -20 || ADecimals > 20) {
        throw ERoundToRangeError(
            QStringLiteral("RoundTo: %1 decimals are out of the range -20..20").arg(ADecimals));
    }
    // Scaling by a power of ten in extended precision keeps values such as 2.5 and 1250 exact.
    const long double factor = std::pow(10.0L, static_cast<long double>(std::abs(ADecimals)));
    // Example RoundTo(1234.5678, 2): factor 100, 123456.78 rounds to 123457, divided back gives
    // 1234.57. nearbyint follows the current rounding mode, which by default sends halves to the
    // even neighbour.
    if (ADecimals >= 0) {
        return std::nearbyint(AValue * factor) / factor;
    }
    // Negative decimals divide first: RoundTo(1250, -2) gives 12.5, rounded to 12 under the
    // default mode, times 100 is 1200.
    return std::nearbyint(AValue / factor) * factor;
}

Variant TFrxFunctions::CallMethod(const QString &AMethodName, const VariantList &AParams)
{
    // Arguments past the end of AParams become Empty variants instead of raising, so a script that
    // omits trailing arguments reaches the TUtil conversions with Empty.
    const auto arg = [&AParams](int AIndex) { return AIndex < AParams.size() ? AParams.at(AIndex) : Variant(); };
    if (Is(AMethodName, "AmountToText")) {
        // AmountToText fixes the currency code to "MXN" and leaves the language empty;
        // AmountToText2 takes both from the script.
        return TUtil::CantidadConLetra(AsCurrency(arg(0)), QStringLiteral("MXN"), QString());
    }
    if (Is(AMethodName, "AmountToText2")) {
        return TUtil::CantidadConLetra(AsCurrency(arg(0)), TUtil::VarToString(arg(1)), TUtil::VarToString(arg(2)));
    }
    if (Is(AMethodName, "LPad")) {
        return TUtil::LPad(TUtil::VarToString(arg(0)), TUtil::VarToInt(arg(1)), TUtil::VarToString(arg(2)));
    }
    if (Is(AMethodName, "RPad")) {
        return TUtil::RPad(TUtil::VarToString(arg(0)), TUtil::VarToInt(arg(1)), TUtil::VarToString(arg(2)));
    }
    if (Is(AMethodName, "IsCopy")) {
        return Variant(ReportIsCopy);
    }
    if (Is(AMethodName, "IsReprint")) {
        return Variant(ReportIsReprint);
    }
    if (Is(AMethodName, "VarToInt")) {
        return Variant(TUtil::VarToInt(arg(0)));
    }
    if (Is(AMethodName, "VarToFloat")) {
        return Variant(TUtil::VarToExtended(arg(0)));
    }
    if (Is(AMethodName, "BuildAddress")) {
        return TUtil::BuildAddress(arg(0), arg(1), arg(2), arg(3), arg(4), arg(5), arg(6), arg(7));
    }
    if (Is(AMethodName, "RoundTo")) {
        return Variant(RoundTo(TUtil::VarToExtended(arg(0)), TUtil::VarToInt(arg(1))));
    }
    if (Is(AMethodName, "SecureDiv")) {
        return Variant(TUtil::SecureDiv(arg(0).ToDecimal(), arg(1).ToDecimal()));
    }
    if (Is(AMethodName, "ReplaceStr")) {
        return TUtil::Replace(TUtil::VarToString(arg(0)), TUtil::VarToString(arg(1)), TUtil::VarToString(arg(2)));
    }
    // A name matching none of the twelve returns a default-constructed Variant rather than
    // raising.
    return {};
}
