#pragma once

#include "UnitConversion.h"
#include "Variant.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

/// One line of a count file after splitting: the barcode and the counted quantity.
struct TCountLine {
    /// False for an empty line, which is skipped without error row or counter.
    bool HasFields = false;
    /// The barcode exactly as written (no trimming), quotes already resolved.
    QString Code;
    /// The counted quantity; 1 when the quantity field is missing, empty, unreadable or 0.
    Decimal Quantity = 1;
};

/// The rules of the count file read by "Cargar desde archivo": a text file without header, one count per
/// line, "barcode,quantity[,ignored...]".
///
/// A byte-order mark selects UTF-8 or UTF-16; without one the bytes are read as Windows-1252 (the system's
/// ANSI code page). Lines end with CR, LF or CR LF.
class TCountFile {
public:
    /// The longest text of an error row; longer texts are cut.
    static constexpr int MaxErrorTextLength = 250;

    /// Decodes the file's bytes: UTF-8 or UTF-16 (LE/BE) when a byte-order mark says so, otherwise
    /// Windows-1252. The mark itself is not part of the text.
    static QString DecodeText(const QByteArray &AData);
    /// Splits a text at CR, LF and CR LF. A final line break adds no empty line; empty lines in between
    /// are kept (they count as processed lines).
    static QStringList SplitLines(const QString &AText);
    /// Reads a whole count file into its lines. Raises `Exception` when the file cannot be read.
    static QStringList LoadLines(const QString &AFileName);
    /// Splits one line into its code and quantity (see the class comment). `ADecimalSeparator` is the
    /// user's regional decimal separator.
    static TCountLine ParseLine(const QString &ALine, QChar ADecimalSeparator);
    /// Reads a decimal number written with `ADecimalSeparator` (blanks around it, a sign and an exponent
    /// allowed, no digit grouping). Returns false when the text is not such a number.
    static bool TryParseQuantity(const QString &AText, QChar ADecimalSeparator, Decimal &AValue);
    /// The text of an error row: the line as read, " >>>> " and the message, cut at 250 characters.
    static QString ErrorText(const QString &ALine, const QString &AMessage);
};

/// Runs the per-line part of a count file upload independently of windows, datasets and connections:
/// parses each line, hands code and quantity to `OnLine` (which raises to reject a line), records rejected
/// lines through `OnError` and reports progress at most once a second plus at the start and the end.
class TCountFileProcessor {
public:
    /// Resolves and stores one line; raising any exception turns the line into an error row.
    std::function<void(int ALineIndex, const QString &ACode, Decimal AQuantity)> OnLine;
    /// Records a rejected line (`ALine` is 1-based, `AText` is already cut to 250 characters).
    std::function<void(int ALine, const QString &AText)> OnError;
    /// Also called for a rejected line, with the line as read and the reason apart (neither cut).
    std::function<void(int ALine, const QString &ALineText, const QString &AReason)> OnRejected;
    /// Called with (min, max, position).
    std::function<void(int AMin, int AMax, int APos)> OnProgress;
    /// Milliseconds of a monotonic clock; replaceable in tests.
    std::function<qint64()> Clock;

    /// Counters after `Run`.
    int ProcessedLines = 0;
    int ErrorLines = 0;
    Decimal ItemTotal = 0;

    /// Processes the lines in order. `ADecimalSeparator` is the user's decimal separator.
    void Run(const QStringList &ALines, QChar ADecimalSeparator);
};

/// The factor that turns a quantity in `AUnitID` into the item's base unit, following the chain of
/// conversion rows from the visible row of the unit up to (not including) the base unit.
///
/// Raises `Exception` "Producto con factor variable" when a factor on the chain is variable, and
/// "Unidad sin factor de conversión" when the unit has no visible conversion row or the chain loops
/// (such a unit cannot be converted; counting it as 0 base units would lose the count silently).
/// Unlike the item detail dialog, a file line cannot ask for a variable factor, so it is refused.
Decimal CountLineBaseUnitFactor(const QList<TUnitConversionRow> &ARows, int AUnitID, int ABaseUnitID);

