/*
 * Turns the bytes of a count file into lines and each line into a barcode and a quantity.
 * `TCountFileProcessor::Run` then feeds those lines to caller-supplied callbacks, counting lines,
 * rejects and the total quantity, and reporting progress. `CountLineBaseUnitFactor` walks a unit's
 * conversion chain to get the factor into the base unit. Nothing here touches datasets or the
 * server; all I/O beyond reading the file goes through the callbacks.
 */
#include "CountFile.h"

#include "AnsiCodePage.h"
#include "Exception.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QStringDecoder>

#include <charconv>
#include <string>

namespace {

QString Decode(QStringConverter::Encoding AEncoding, QByteArrayView AData) {
    // Stateless, because each call decodes one whole buffer and keeps no state between calls.
    QStringDecoder decoder(AEncoding, QStringConverter::Flag::Stateless);
    return decoder.decode(AData);
}

// Marks the literal double quote ("""), kept out of the way of the quote handling until the code is done.
constexpr QChar LiteralQuoteMark(0x0001);

} // namespace

QString TCountFile::DecodeText(const QByteArray &AData) {
    const QByteArrayView data(AData);
    // The byte-order mark is checked first and then cut off, so it never becomes part of the first
    // barcode.
    if (data.startsWith("\xEF\xBB\xBF")) {
        return Decode(QStringConverter::Utf8, data.sliced(3));
    }
    if (data.startsWith("\xFF\xFE")) {
        return Decode(QStringConverter::Utf16LE, data.sliced(2));
    }
    if (data.startsWith("\xFE\xFF")) {
        return Decode(QStringConverter::Utf16BE, data.sliced(2));
    }
    // Without a mark, the whole buffer goes to the ANSI code page decoder, BOM-free UTF-8
    // included.
    return TAnsiCodePage::Decode(AData);
}

QStringList TCountFile::SplitLines(const QString &AText) {
    QStringList lines;
    const qsizetype n = AText.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = AText.at(i);
        if (c == u'\r' || c == u'\n') {
            lines.append(AText.mid(start, i - start));
            // A CR directly followed by LF is one break, so "a\r\nb" gives two lines, while
            // "a\r\rb" gives "a", "" and "b".
            if (c == u'\r' && i + 1 < n && AText.at(i + 1) == u'\n') {
                ++i;
            }
            start = i + 1;
        }
        ++i;
    }
    // Text after the last break becomes the final line. A trailing break leaves start == n, so no
    // empty line is added.
    if (start < n) {
        lines.append(AText.mid(start));
    }
    return lines;
}

QStringList TCountFile::LoadLines(const QString &AFileName) {
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw EInOutError(QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, file.errorString()));
    }
    const QByteArray data = file.readAll();
    // `readAll` reports no failure by itself, so the device error is checked after it.
    if (file.error() != QFileDevice::NoError) {
        throw EInOutError(QStringLiteral("Cannot read file \"%1\". %2").arg(AFileName, file.errorString()));
    }
    return SplitLines(DecodeText(data));
}

// For example, " -1.5E+3 " with '.' as separator builds "-1.5e+3" and yields -1500. "+2,50" with
// ',' builds "2.50". A lone "." or "e5" fails for lack of mantissa digits, and "1 000" fails
// because of the inner blank.
bool TCountFile::TryParseQuantity(const QString &AText, QChar ADecimalSeparator, Decimal &AValue) {
    const QString text = AText.trimmed();
    if (text.isEmpty()) {
        return false;
    }
    // Accept exactly: sign? digits* (separator digits*)? (e sign? digits+)?, with at least one digit in the
    // mantissa; then hand the text to from_chars with "." as separator (locale independent).
    std::string ascii;
    ascii.reserve(static_cast<size_t>(text.size()));
    qsizetype i = 0;
    const qsizetype n = text.size();
    // A leading '+' is dropped from the ASCII copy, and only '-' is kept.
    if (text.at(i) == u'+' || text.at(i) == u'-') {
        if (text.at(i) == u'-') {
            ascii.push_back('-');
        }
        ++i;
    }
    int mantissaDigits = 0;
    while (i < n && text.at(i).unicode() >= u'0' && text.at(i).unicode() <= u'9') {
        ascii.push_back(static_cast<char>(text.at(i).unicode()));
        ++mantissaDigits;
        ++i;
    }
    // Only the given separator starts a fraction, so with ',' as separator the text "1.5" stops at
    // '.' and is refused by the final length check.
    if (i < n && text.at(i) == ADecimalSeparator) {
        ascii.push_back('.');
        ++i;
        while (i < n && text.at(i).unicode() >= u'0' && text.at(i).unicode() <= u'9') {
            ascii.push_back(static_cast<char>(text.at(i).unicode()));
            ++mantissaDigits;
            ++i;
        }
    }
    if (mantissaDigits == 0) {
        return false;
    }
    if (i < n && (text.at(i) == u'e' || text.at(i) == u'E')) {
        ascii.push_back('e');
        ++i;
        if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
            ascii.push_back(static_cast<char>(text.at(i).unicode()));
            ++i;
        }
        int exponentDigits = 0;
        while (i < n && text.at(i).unicode() >= u'0' && text.at(i).unicode() <= u'9') {
            ascii.push_back(static_cast<char>(text.at(i).unicode()));
            ++exponentDigits;
            ++i;
        }
        // An 'e' must be followed by at least one exponent digit: "3e" and "3e+" are refused.
        if (exponentDigits == 0) {
            return false;
        }
    }
    // Any character left over (letters, grouping marks, a second separator) rejects the whole
    // text.
    if (i != n) {
        return false;
    }
    long double value = 0;
    // The text is already reduced to plain ASCII digits, '.', 'e' and signs, so `from_chars` reads
    // it the same under every locale. Out-of-range values fail through `ec`.
    const auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (ec != std::errc() || ptr != ascii.data() + ascii.size()) {
        return false;
    }
    AValue = value;
    return true;
}

TCountLine TCountFile::ParseLine(const QString &ALine, QChar ADecimalSeparator) {
    TCountLine result;
    if (ALine.isEmpty()) {
        return result;
    }
    QString line = ALine;
    // Each `"""` becomes a single mark first, so that the comma split and the quote removal below
    // leave it alone. For example, `"a"""b",2` becomes `"a<mark>b"` and `2`, and ends as the code
    // `a"b` with quantity 2.
    line.replace(QStringLiteral("\"\"\""), QString(LiteralQuoteMark));

    QStringList fields = line.split(u',');
    // A final comma adds no empty field ("ABC," has one field, "," has one empty field).
    if (fields.size() > 1 && line.endsWith(u',')) {
        fields.removeLast();
    }
    result.HasFields = true;

    QString code = fields.at(0);
    qsizetype next = 1;
    // For example, `"A,B",3` splits into `"A`, `B"` and `3`. These are rejoined to `"A,B"`,
    // stripped to `A,B`, and `next` moves to the quantity field `3`.
    if (code.startsWith(u'"')) {
        // A code in double quotes may hold commas: it runs up to the first field that ends with a quote.
        while (next < fields.size() && !code.endsWith(u'"')) {
            code += u',' + fields.at(next);
            ++next;
        }
        code.remove(u'"');
    }

    // The quantity is 1 when there is no second field. An unreadable or zero quantity is also
    // turned into 1, while a negative one is kept.
    Decimal quantity = 1;
    if (next < fields.size()) {
        if (!TryParseQuantity(fields.at(next), ADecimalSeparator, quantity)) {
            quantity = 0;
        }
    }
    if (quantity == 0) {
        quantity = 1;
    }
    code.replace(LiteralQuoteMark, u'"');
    result.Code = code;
    result.Quantity = quantity;
    return result;
}

QString TCountFile::ErrorText(const QString &ALine, const QString &AMessage) {
    // The cut is applied after the separator is added, so a long line can lose the separator and
    // the message entirely.
    return (ALine + QStringLiteral(" >>>> ") + AMessage).left(MaxErrorTextLength);
}

// The counters are reset on every call. `ProcessedLines` counts every line given, empty ones
// included, even though empty lines reach no callback.
void TCountFileProcessor::Run(const QStringList &ALines, QChar ADecimalSeparator) {
    ProcessedLines = static_cast<int>(ALines.size());
    ErrorLines = 0;
    ItemTotal = 0;
    if (ALines.isEmpty()) {
        return;
    }
    // The fallback timer is started only when no `Clock` is injected; `now` then gives
    // milliseconds since this call began.
    QElapsedTimer fallbackTimer;
    if (!Clock) {
        fallbackTimer.start();
    }
    const auto now = [&]() -> qint64 { return Clock ? Clock() : fallbackTimer.elapsed(); };

    const int count = ProcessedLines;
    if (OnProgress) {
        OnProgress(0, count, 0);
    }
    bool progressShown = false;
    qint64 lastProgress = 0;
    for (int r = 0; r < count; ++r) {
        const QString &text = ALines.at(r);
        const TCountLine line = TCountFile::ParseLine(text, ADecimalSeparator);
        // An empty line adds nothing to `ItemTotal` and never reaches `OnLine`, `OnError` or
        // progress.
        if (!line.HasFields) {
            continue;
        }
        // The quantity is added before `OnLine` runs, so a line that is rejected afterwards still
        // counts in `ItemTotal`.
        ItemTotal += line.Quantity;
        QString error;
        bool failed = false;
        try {
            if (OnLine) {
                OnLine(r, line.Code, line.Quantity);
            }
        } catch (const Exception &e) {
            failed = true;
            error = e.Message();
        } catch (const std::exception &e) {
            failed = true;
            error = QString::fromUtf8(e.what());
        }
        if (failed) {
            ++ErrorLines;
            if (OnError) {
                // The line numbers passed to the callbacks are 1-based (r + 1), while `OnLine`
                // receives the 0-based index.
                OnError(r + 1, TCountFile::ErrorText(text, error));
            }
            if (OnRejected) {
                OnRejected(r + 1, text, error);
            }
        }
        const qint64 t = now();
        // `progressShown` makes the first non-empty line always report. After that, a report is
        // sent only once at least 1000 ms have passed since the last one.
        if (!progressShown || t - lastProgress >= 1000) {
            progressShown = true;
            lastProgress = t;
            if (OnProgress) {
                OnProgress(0, count, r + 1);
            }
        }
    }
    // The final call reports the full count even when the last report was throttled.
    if (OnProgress) {
        OnProgress(0, count, count);
    }
}

// For example, take a box row with factor 12 whose parent is a pack row with factor 6, and whose
// parent in turn has the base UnitID. The result is 12 × 6 = 72, because the loop stops at the
// base-unit row without multiplying its factor.
Decimal CountLineBaseUnitFactor(const QList<TUnitConversionRow> &ARows, int AUnitID, int ABaseUnitID) {
    if (AUnitID == ABaseUnitID) {
        return 1;
    }
    const auto byId = [&](int AID) -> const TUnitConversionRow * {
        for (const TUnitConversionRow &row : ARows) {
            if (row.ID == AID) {
                return &row;
            }
        }
        return nullptr;
    };
    const TUnitConversionRow *first = nullptr;
    // Only the first visible row of the unit starts the chain; any other rows of the same unit are
    // ignored.
    for (const TUnitConversionRow &row : ARows) {
        if (row.UnitID == AUnitID && row.IsVisible) {
            first = &row;
            break;
        }
    }
    const QString noFactor = QStringLiteral("Unidad sin factor de conversión");
    if (first == nullptr) {
        throw Exception(noFactor);
    }
    Decimal factor = first->Factor;
    bool variable = first->IsVariableFactor;
    int parent = first->TargetUnitConversionParentID;
    QSet<int> visited{first->ID};
    // The walk ends without error when a parent ID is 0 or is not among the rows; the factor
    // gathered so far is returned. A variable factor on the starting row skips the walk
    // altogether.
    while (parent != 0 && !variable) {
        const TUnitConversionRow *row = byId(parent);
        if (row == nullptr || row->UnitID == ABaseUnitID) {
            break;
        }
        // A row met twice means the parent links form a loop, which is refused with the no-factor
        // message instead of looping forever.
        if (visited.contains(row->ID)) {
            throw Exception(noFactor);
        }
        visited.insert(row->ID);
        factor *= row->Factor;
        parent = row->TargetUnitConversionParentID;
        variable = variable || row->IsVariableFactor;
    }
    if (variable) {
        throw Exception(QStringLiteral("Producto con factor variable"));
    }
    return factor;
}


