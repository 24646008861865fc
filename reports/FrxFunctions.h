#pragma once

#include "Exception.h"
#include "ReportScriptLibrary.h"

/// Whether the report being printed is a reprint; set by `TDataModuleReport::Print`, read by `IsReprint`.
extern bool ReportIsReprint;
/// Whether the report being printed is a copy; `TDataModuleReport::Print` sets it to false.
extern bool ReportIsCopy;

/// `RoundTo` called with a number of decimals outside -20..20.
class ERoundToRangeError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("ERoundToRangeError"); }
};

/// The system's functions for report templates, in the category "Veld KOLM Functions": amounts in
/// words, padding, addresses, rounding, safe division, conversions and the copy/reprint flags.
///
/// An extension module of the report engine: `Register` adds the class to the engine's module list once;
/// the engine then creates an instance for its shared library, whose constructor registers the twelve
/// functions with one shared call handler.
class TFrxFunctions : public TReportScriptModule {
public:
    /// The category of the functions.
    static const QString Category;

    explicit TFrxFunctions(TReportScriptLibrary &ALibrary);

    /// Adds the module to the engine's module list; later calls do nothing.
    static void Register();

    /// The shared call handler: runs the function named `AMethodName` (compared without regard to case)
    /// with the arguments in declaration order. A name it does not know gives an Empty value.
    /// Raises the conversion's error for an argument that cannot be converted (SecureDiv of a text),
    /// `ERoundToRangeError` for RoundTo with decimals outside -20..20.
    static Variant CallMethod(const QString &AMethodName, const VariantList &AParams);

    /// RoundTo of the report functions: value rounded to `ADecimals` places (negative: tens, hundreds …),
    /// ties to the even neighbour.
    static Decimal RoundTo(Decimal AValue, int ADecimals);
};
