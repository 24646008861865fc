#pragma once

#include "Variant.h"

#include <QString>
#include <QStringList>

/// Shared helpers of every program of the system: class functions only, no state.
class TUtil {
public:
    TUtil() = delete;

    // ---- SQL text ---------------------------------------------------------------------------------------

    /// Fills an SQL template: every "{index}" or "{index:format}" is replaced by the value at that index
    /// of AValues rendered by the format code (s, sn, su, lk, d, t, tz, dt, dtz, n[precision], nfq, xml,
    /// json; none doubles single quotes). Renderings are not scanned again.
    /// Throws `Exception` for a malformed placeholder, an unknown or digit-led format or an index outside
    /// the list, `EConvertError` for an index that is not an integer and `EVariantTypeCastError` for a value
    /// that the date or number codes cannot convert. Example: FormatSQL("ID={0:s}", {"ab"}) gives "ID='ab'".
    static QString FormatSQL(const QString &AFmt, const VariantList &AValues);
    /// The lines joined with `ConcatLn`, then filled as above.
    static QString FormatSQL(const QStringList &AFmt, const VariantList &AValues);
    /// Each text followed by CR LF, without the last CR LF; an empty list gives the empty text.
    static QString ConcatLn(const QStringList &AValues);
    /// The text with every single quote doubled.
    static QString FixQuote(const QString &AText);
    /// Every occurrence of AOldStr replaced by ANewStr (case-sensitive); an empty AOldStr changes nothing.
    static QString Replace(const QString &AStr, const QString &AOldStr, const QString &ANewStr);
    /// "yyyy-mm-dd".
    static QString StrDbDate(TDateTime AValue);
    /// "hh:nn:ss" with the regional time separator.
    static QString StrDbTime(TDateTime AValue);
    /// "hh:nn:ss.zzz" with the regional time separator.
    static QString StrDbTimeMilliSeconds(TDateTime AValue);
    /// "yyyy-mm-dd hh:nn:ss" with the regional time separator.
    static QString StrDbDateTime(TDateTime AValue);
    /// "yyyy-mm-dd hh:nn:ss.zzz" with the regional time separator.
    static QString StrDbDateTimeMilliSeconds(TDateTime AValue);
    /// The number with exactly APrecition decimals (halves away from zero), "." as decimal separator and
    /// no grouping: StrDBNumeric(0.5, 2) is "0.50", StrDBNumeric(2.5, 0) is "3".
    static QString StrDBNumeric(Decimal AValue, int APrecition);

    // ---- Texts ------------------------------------------------------------------------------------------

    /// Indents a multi-line text: every line gets AIndent blanks; a text of several lines gets an empty
    /// (indented) line in front; lines are joined with CR LF, without a final one. "" stays "".
    static QString AddIndent(const QString &AText, int AIndent);

    // ---- The program's own file -------------------------------------------------------------------------

    /// The folder of the program's executable with a trailing separator (not the working folder).
    static QString GetCurrentDir();
    /// The full path of the program's executable.
    static QString GetModuleFileName();
    /// The executable's file name without folder and extension.
    static QString GetModuleName();
};
