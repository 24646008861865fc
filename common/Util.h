#pragma once

#include "Variant.h"

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>

class QJsonObject;
class TClientDataSet;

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
    /// The program's version "major.minor.patch.build" (the version resource of the executable).
    static QString GetVersion();
    /// The file version recorded in a file's version resource as "%d.%d.%d.%d"; empty when the file has
    /// none or cannot be read. Executables linked with this library carry the project's version.
    static QString GetVersionFromFile(const QString &AFileName);
    /// `GetModuleName` + " " + `GetVersion`.
    static QString GetMyInfo();

    // ---- Conversions from variants (Empty, Null and unreadable values give the default) ----------------

    /// Text read as a decimal integer (0 when it is not one); numbers rounded half to even.
    static int VarToInt(const Variant &AValue);
    static qint64 VarToInt64(const Variant &AValue);
    /// Text read with the regional decimal separator and no grouping (0 when it is not a number).
    static Decimal VarToExtended(const Variant &AValue);
    static TDateTime VarToDate(const Variant &AValue);
    static bool VarToBoolean(const Variant &AValue);
    /// Byte arrays are decoded as UTF-8; other values give their standard text form.
    static QString VarToString(const Variant &AValue);

    // ---- Display texts (regional settings and `DisplayDecimals`) ----------------------------------------

    /// Decimals of the display masks (its absolute value is used); set once at start-up.
    static inline std::atomic<int> DisplayDecimals{0};

    /// "0".
    static QString FormatIntegerDisplay();
    /// "0." followed by `DisplayDecimals` zeros.
    static QString FormatDecimalDisplay();
    /// "#,##0." followed by `DisplayDecimals` zeros.
    static QString FormatNumericDisplay();
    /// "#,##0." followed by `DisplayDecimals` zeros and " %".
    static QString FormatPercentageDisplay();
    /// The numeric picture with the quoted currency symbol placed by the regional currency format (0-3).
    static QString FormatCurrencyDisplay();
    /// The regional short date format.
    static QString FormatDateDisplay();
    static QString StrInteger(Decimal AValue);
    static QString StrDecimal(Decimal AValue);
    static QString StrNumeric(Decimal AValue);
    /// The value as it is (12.5 gives "12.50 %"), not multiplied by 100.
    static QString StrPercentage(Decimal AValue);
    /// The value rounded to 4 decimals, then shown with `FormatCurrencyDisplay`.
    static QString StrMoney(Decimal AValue);

    // ---- Amount in words ----------------------------------------------------------------------------------

    /// The amount as printed on commercial documents: integer part in capital words, currency name, cents
    /// over 100 and the "M.N."/"M.E." mark, e.g. "UN MIL DOSCIENTOS TREINTA Y CUATRO PESOS 56/100 M.N.".
    /// ADivisa: "MXN", "USD", "EUR", "PEN" (other codes give no currency word); ALanguageCode "ENU" gives
    /// English, anything else Spanish. The amount is taken to four decimals (currency).
    static QString CantidadConLetra(Decimal ACantidad, const QString &ADivisa, const QString &ALanguageCode);

    // ---- Numbers
    // --------------------------------------------------------------------------------------------

    /// ADivisor / ADividend (the first argument is divided), 0 when ADividend is 0.
    static Decimal SecureDiv(Decimal ADivisor, Decimal ADividend);
    /// Cut (not rounded) to two decimals after adding 0.0001 to the magnitude scaled by 100.
    static Decimal SimpleRound(Decimal AToRound);
    /// Rounded to four decimals, halves away from zero.
    static Decimal ToCurrency(Decimal AValue);

    // ---- Identifiers --------------------------------------------------------------------------------------

    /// A new random UUID: 36 upper-case characters in groups 8-4-4-4-12, no braces.
    static QString NewUUID();
    /// Whether the text is a UUID of version 1-5 (braces and any case accepted).
    static bool IsUUIDOk(const QString &AUUID);
    /// Mexican taxpayer code (12 or 13 characters): letters, a valid yymmdd date, homonym key, check digit.
    static bool IsRfcOk(const QString &ARfc);
    /// Taxpayer number with a modulo-11 check digit ("K" for 10); a "-" before the check digit is allowed.
    static bool IsNitOk(const QString &ANit);
    /// A 13-digit code whose last digit is the EAN-13 check digit of the first twelve.
    static bool ValidateEAN13(const QString &ACode);

    // ---- Texts --------------------------------------------------------------------------------------------

    /// APad put in front until ALen characters are reached, then the last ALen characters ("12345", 3 gives
    /// "345"). An empty APad leaves the text as it is (still cut to ALen). ALen <= 0 gives "".
    static QString LPad(const Variant &AText, int ALen, const QString &APad);
    /// APad appended until ALen characters are reached, then the first ALen characters.
    static QString RPad(const Variant &AText, int ALen, const QString &APad);
    /// A two-line postal address: street with " No. ", " Int. ", " Col. ", " C.P. " parts, CR LF, then
    /// "city, state, country." (empty parts left out).
    static QString BuildAddress(const Variant &AStreet, const Variant &ANoExt, const Variant &ANoInt,
                                const Variant &ANeighborhood, const Variant &ACp, const Variant &ACity,
                                const Variant &AState, const Variant &ACountry);
    /// "True" or "False".
    static QString BoolToStr(bool AVal);
    /// Text that was read as ANSI although it was UTF-8, repaired.
    static QString DecodeString(const QString &AText);
    /// The text with every character other than 0-9 removed.
    static QString DeleteNonDigits(const QString &AValue);
    /// Whether every character is 0-9, a blank or "-" (true for "").
    static bool HasOnlyDigits(const QString &AText);
    static bool ExistsInArray(const QString &AValue, const QStringList &AArray);
    static bool ExistsInIntegerArray(int AValue, const QList<int> &AArray);
    /// Returns the text before the first ASeparator (all of it when there is none) and removes it and the
    /// separator from AValue.
    static QString ExtractString(const QString &ASeparator, QString &AValue);
    /// "1234567890123456" gives "1234 5678 9012 3456".
    static QString FormatCardHolder(const QString &ACardHolder);
    /// AValue split at ASeparator, each part quoted for SQL, joined by commas ("'a','b'"); " '' " for none.
    static QString Join(const QString &AValue, const QString &ASeparator);
    /// The leading digits of a version text as an integer (0 when none).
    static int GetMayorFromVersion(const QString &AVersion);
    /// Equality ignoring case.
    static bool StrEquals(const QString &AStr1, const QString &AStr2);
    /// Case-sensitive prefix test.
    static bool StrStartsWith(const QString &ANeedle, const QString &AHaystack);
    /// AValue (0 skipped when AIgnoreZeroValue) followed by ALabel for 1 and APlural otherwise: "3s".
    static QString PrettyValue(qint64 AValue, const QString &ALabel, const QString &APlural,
                               bool AIgnoreZeroValue);
    /// A duration such as "1h 5m 3s 120ms": zero hours, minutes and seconds are left out, milliseconds are
    /// shown only with AIgnoreZeroValue.
    static QString PrettyTime(TDateTime ATime, bool AIgnoreZeroValue);

    // ---- Dates and JSON -----------------------------------------------------------------------------------

    /// "yyyymmdd" or "yyyy-mm-dd" as a date; the zero date-time when it is not a valid date.
    static TDateTime GetDateYYYYMMDD(const QString &AValue);
    /// The digits of the text read as yyyymmdd (or ddmmyyyy) then hhnnss and milliseconds; zero if invalid.
    static TDateTime JSONToDateTime(const QString &AValue);
    /// A number written with "." read in any regional setting; 0 when invalid.
    static Decimal JsonToDecimal(const QString &AValue);
    /// The text of a JSON value ("" for none or null; numbers and Booleans as JSON writes them).
    static QString GetJSONStr(const QJsonValue &AValue);
    /// Copies the members of AObj into the same-named fields of ADataSet's record being edited (members
    /// without a field are skipped): JSON null or "null" gives Null; integer, decimal (`JsonToDecimal`),
    /// date (`JSONToDateTime`), Boolean and binary (hexadecimal text) fields convert the member's text.
    /// Raises the dataset's error when it is not editing.
    static void JSONToDataSet(const QJsonObject &AObj, TClientDataSet *ADataSet);
    /// One object {AKeyName: key, AValueName: value} per entry; no array for an empty dictionary.
    static std::optional<QJsonArray> DictionaryToJSONArray(const QString &AKeyName, const QString &AValueName,
                                                           const QMap<QString, QString> &ADic);

    // ---- Bytes, streams, files ----------------------------------------------------------------------------

    /// Moves the stream to its start and returns all its bytes.
    static QByteArray GetBytesFromStream(QIODevice *AStream);
    /// A new in-memory stream with the bytes, open for reading and writing, positioned at its start.
    static std::unique_ptr<QBuffer> GetStreamFromBytes(const QByteArray &ABytes);
    /// The whole file; throws `EInOutError` when it cannot be opened or read.
    static QByteArray GetBytesFromFile(const QString &AFileName);
    /// Text from bytes by their byte-order mark (UTF-8, UTF-16 LE/BE, UTF-32 LE/BE); ANSI without one.
    static QString Unicode2UTF8(const QByteArray &ABytes);
    /// Copies ASize bytes from ASource to ADest in reverse order.
    static void ReverseBytes(const void *ASource, void *ADest, int ASize);

    // ---- Process
    // --------------------------------------------------------------------------------------------

    /// The resident memory of the process in bytes; throws `Exception` when it cannot be read.
    static qint64 GetMemoryUsed();
    /// Writes "Starting <class> v<version>[ on port <port>]" and an empty line to standard output.
    static void ShowServiceInfo(const QString &AClassName, int APort);
    /// Kept for programs that log to a console; writes nothing.
    static void ConsoleLog(const QString &AMessage);

    // ---- Picture sizes ------------------------------------------------------------------------------------

    /// ASize shrunk to fit in ANewBounds keeping its proportions; never enlarged.
    static QSize GetProportionalSize(const QSize &ASize, const QSize &ANewBounds);
    /// ASize scaled to the bounds' width, then shrunk to the bounds' height when taller; scales up too.
    static QSize GetProportionalSize2(const QSize &ASize, const QSize &ANewBounds);
};
