/*
 * Tests the count-file import helpers on their own, without a database. Raw bytes are decoded by
 * byte-order mark (`DecodeText`) and split into lines (`SplitLines`); `LoadLines` does both for a
 * file on disk. Each line is then parsed into a code and a quantity (`ParseLine`,
 * `TryParseQuantity`). `TCountFileProcessor` walks the lines, hands each code to `OnLine`, turns
 * any throw into an `OnError` call built with `ErrorText`, and reports progress through
 * `OnProgress`, timed by its `Clock`. Separate cases pin how a unit's base factor is resolved from
 * conversion rows and where optional fragments land in the comparison and adjustment statements.
 */
#include "CountFile.h"
#include "CountsSql.h"
#include "Exception.h"

#include <QTemporaryDir>
#include <QtTest>

class TestCountFile : public QObject {
    Q_OBJECT

private slots:
    void decodeText_data();
    void decodeText();
    void splitLines_data();
    void splitLines();
    void parseLine_data();
    void parseLine();
    void quantityFollowsDecimalSeparator_data();
    void quantityFollowsDecimalSeparator();
    void errorTextIsCut();
    void loadLinesReadsAndFails();
    void processorCountsAndErrors();
    void processorThrottlesProgress();
    void processorEmptyFile();
    void baseUnitFactor_data();
    void baseUnitFactor();
    void statementsPlaceOptionalLines();
};

void TestCountFile::decodeText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("ansi ascii") << QByteArray("ABC123,5") << QStringLiteral("ABC123,5");
    QTest::newRow("ansi spanish") << QByteArray("NI\xD1O,1") << QStringLiteral("NIÑO,1");
    // Bytes 0x80–0x9F are not read as Latin-1: 0x80 gives the euro sign and 0x93/0x94 typographic
    // quotes, while the unassigned 0x81 comes back as U+0081 rather than as a replacement
    // character.
    QTest::newRow("ansi 0x80 euro, 0x93/0x94 quotes")
        << QByteArray("\x80\x93x\x94") << QString::fromUtf16(u"\u20AC\u201Cx\u201D");
    QTest::newRow("ansi unassigned byte") << QByteArray("\x81") << QString(QChar(0x81));
    QTest::newRow("utf8 bom") << QByteArray("\xEF\xBB\xBFNI\xC3\x91O") << QStringLiteral("NIÑO");
    // The explicit length 6 is needed because the literal holds NUL bytes; without it QByteArray
    // would stop at the first zero.
    QTest::newRow("utf16le bom") << QByteArray("\xFF\xFE" "A\0\xD1\0", 6) << QStringLiteral("AÑ");
    QTest::newRow("utf16be bom") << QByteArray("\xFE\xFF\0A\0\xD1", 6) << QStringLiteral("AÑ");
    // The mark is consumed, so a file holding only a UTF-8 BOM decodes to empty text.
    QTest::newRow("only a bom") << QByteArray("\xEF\xBB\xBF") << QString();
    // Without a mark the bytes take the ANSI path even when they are valid UTF-8, so one two-byte
    // sequence becomes two characters.
    QTest::newRow("utf8 without bom is ansi") << QByteArray("\xC3\x91") << QStringLiteral("Ã‘");
}

void TestCountFile::decodeText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(TCountFile::DecodeText(bytes), text);
}

void TestCountFile::splitLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("no break") << QStringLiteral("a") << QStringList{"a"};
    QTest::newRow("lf, final break adds nothing") << QStringLiteral("a\nb\n") << QStringList{"a", "b"};
    QTest::newRow("crlf") << QStringLiteral("a\r\nb") << QStringList{"a", "b"};
    QTest::newRow("cr") << QStringLiteral("a\rb\r") << QStringList{"a", "b"};
    // CRLF counts as one break and lone CR or LF as one each. So "\r\n\n" yields one empty line,
    // "\r\r" yields another, and only a break at the very end adds no line.
    QTest::newRow("mixed with empty lines") << QStringLiteral("a\r\n\nb\r\rc")
                                            << QStringList{"a", "", "b", "", "c"};
    QTest::newRow("only breaks") << QStringLiteral("\r\n\r\n") << QStringList{"", ""};
}

void TestCountFile::splitLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(TCountFile::SplitLines(text), lines);
}

void TestCountFile::parseLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("hasFields");
    QTest::addColumn<QString>("code");
    QTest::addColumn<double>("quantity");

    QTest::newRow("code and quantity") << "ABC123,5" << true << "ABC123" << 5.0;
    QTest::newRow("code alone") << "ABC123" << true << "ABC123" << 1.0;
    QTest::newRow("zero counts one") << "ABC123,0" << true << "ABC123" << 1.0;
    QTest::newRow("negative kept") << "ABC123,-2" << true << "ABC123" << -2.0;
    QTest::newRow("unreadable counts one") << "ABC123,abc" << true << "ABC123" << 1.0;
    // The quantity is taken from the second field alone; here it is empty, so the default 1
    // applies and the 7 in the third field is ignored.
    QTest::newRow("quantity is the second field") << "ABC123,,7" << true << "ABC123" << 1.0;
    QTest::newRow("further fields ignored") << "ABC123,3,x,y" << true << "ABC123" << 3.0;
    QTest::newRow("decimal quantity") << "ABC123,2.5" << true << "ABC123" << 2.5;
    QTest::newRow("blanks around quantity") << "ABC123, 4 " << true << "ABC123" << 4.0;
    // The comma splits fields, so the second field is just "1" and "000" becomes an ignored third
    // field; thousands grouping cannot be written.
    QTest::newRow("grouped quantity unreadable") << "ABC123,1,000" << true << "ABC123" << 1.0;
    QTest::newRow("final comma") << "ABC123," << true << "ABC123" << 1.0;
    // Blanks are trimmed around the quantity (see "blanks around quantity") but never around the
    // code.
    QTest::newRow("code not trimmed") << "  ABC123 ,2" << true << "  ABC123 " << 2.0;
    QTest::newRow("case kept") << "abc123,2" << true << "abc123" << 2.0;
    // Only a truly empty line has no fields; blanks or lone commas still give a line whose code is
    // blank or empty.
    QTest::newRow("empty line") << "" << false << "" << 1.0;
    QTest::newRow("only a comma") << "," << true << "" << 1.0;
    QTest::newRow("only commas") << ",,," << true << "" << 1.0;
    QTest::newRow("only blanks") << "   " << true << "   " << 1.0;
    QTest::newRow("empty code with zero") << ",0" << true << "" << 1.0;
    QTest::newRow("empty code with negative") << ",-2" << true << "" << -2.0;
    QTest::newRow("empty code with text") << ",abc" << true << "" << 1.0;
    QTest::newRow("empty code, empty quantity") << ",,7" << true << "" << 1.0;
    QTest::newRow("quoted code with comma") << "\"AB,12\",3" << true << "AB,12" << 3.0;
    // Quotes are removed from a quoted code, but a quoted quantity does not read as a number and
    // falls back to 1.
    QTest::newRow("quoted code, quoted quantity") << "\"AB\",\"5\"" << true << "AB" << 1.0;
    // An opening quote that never closes swallows the commas too, leaving no quantity field.
    QTest::newRow("unterminated quote takes the rest") << "\"AB,12,3" << true << "AB,12,3" << 1.0;
    QTest::newRow("triple quote is a literal quote") << "AB\"\"\"12,4" << true << "AB\"12" << 4.0;
    QTest::newRow("literal quote inside quoted code")
        << "\"X\"\"\",Y\",6" << true << "X\",Y" << 6.0;
    QTest::newRow("header line is an ordinary line") << "Codigo,Cantidad" << true << "Codigo" << 1.0;
    QTest::newRow("exponent") << "A,1e2" << true << "A" << 100.0;
}

void TestCountFile::parseLine()
{
    QFETCH(QString, line);
    QFETCH(bool, hasFields);
    QFETCH(QString, code);
    QFETCH(double, quantity);

    // The dot is passed as the decimal separator, so every row above writes decimals with a dot.
    const TCountLine parsed = TCountFile::ParseLine(line, u'.');
    QCOMPARE(parsed.HasFields, hasFields);
    if (hasFields) {
        QCOMPARE(parsed.Code, code);
        QCOMPARE(static_cast<double>(parsed.Quantity), quantity);
    }
}

void TestCountFile::quantityFollowsDecimalSeparator_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");

    QTest::newRow("comma locale, comma") << "2,5" << QChar(u',') << true << 2.5;
    // With a comma separator a dot is not accepted at all, rather than being read as grouping.
    QTest::newRow("comma locale, dot") << "2.5" << QChar(u',') << false << 0.0;
    QTest::newRow("dot locale, dot") << "2.5" << QChar(u'.') << true << 2.5;
    QTest::newRow("leading separator") << ".5" << QChar(u'.') << true << 0.5;
    QTest::newRow("plus sign") << "+3" << QChar(u'.') << true << 3.0;
    QTest::newRow("separator only") << "." << QChar(u'.') << false << 0.0;
    QTest::newRow("sign only") << "-" << QChar(u'.') << false << 0.0;
    QTest::newRow("exponent without digits") << "1e" << QChar(u'.') << false << 0.0;
    QTest::newRow("trailing text") << "3x" << QChar(u'.') << false << 0.0;
    // Only ASCII digits count; other Unicode digits make the text unreadable.
    QTest::newRow("arabic-indic digits") << QString::fromUtf16(u"\u0663") << QChar(u'.') << false << 0.0;
}

void TestCountFile::quantityFollowsDecimalSeparator()
{
    QFETCH(QString, text);
    QFETCH(QChar, separator);
    QFETCH(bool, ok);
    QFETCH(double, value);

    // Preset to -99 so that a success that never writes the value would show up. On failure the
    // value is not checked.
    Decimal parsed = -99;
    QCOMPARE(TCountFile::TryParseQuantity(text, separator, parsed), ok);
    if (ok) {
        QCOMPARE(static_cast<double>(parsed), value);
    }
}

void TestCountFile::errorTextIsCut()
{
    const QString shortText = TCountFile::ErrorText(QStringLiteral("XYZ,2"),
                                                    QStringLiteral("Código de barras no encontrado"));
    // The error text is the line, then " >>>> ", then the message.
    QCOMPARE(shortText, QStringLiteral("XYZ,2 >>>> Código de barras no encontrado"));

    const QString longLine(1000, u'9');
    const QString cut = TCountFile::ErrorText(longLine, QStringLiteral("Código de barras no encontrado"));
    // The whole text is cut to 250 characters, so a 1000-character line keeps only its first 250
    // and the message is lost.
    QCOMPARE(cut.size(), 250);
    QCOMPARE(cut, longLine.left(250));

    // 244 characters plus the 6-character separator make exactly 250, so a one-letter message is
    // cut off entirely and the result ends on the separator.
    const QString edge(250 - 6, u'A');
    QCOMPARE(TCountFile::ErrorText(edge, QStringLiteral("x")).size(), 250);
    QVERIFY(TCountFile::ErrorText(edge, QStringLiteral("x")).endsWith(QStringLiteral(" >>>> ")));
}

void TestCountFile::loadLinesReadsAndFails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("conteo.csv"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\xFF\xFE", 2);
        const QString text = QStringLiteral("NIÑO,2\r\n\r\nXYZ\r\n");
        file.write(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    }
    // The UTF-16LE mark selects the decoding; the CRLF breaks split the text, the empty middle
    // line is kept and the final break adds nothing.
    QCOMPARE(TCountFile::LoadLines(path), (QStringList{"NIÑO,2", "", "XYZ"}));

    try {
        TCountFile::LoadLines(dir.filePath(QStringLiteral("missing.csv")));
        QFAIL("a missing file must raise");
    } catch (const Exception &e) {
        // A missing file raises an Exception whose message names that file.
        QVERIFY(e.Message().contains(QStringLiteral("missing.csv")));
    }
}

void TestCountFile::processorCountsAndErrors()
{
    // Three lines, one empty, one unknown barcode: 3 processed, 1 successful, 1 error; the empty line
    // neither counts in the total nor reaches the resolver.
    const QStringList lines{"ABC123,5", "", "NOPE,2", "\"AB,12\",3"};
    QStringList resolved;
    QList<QPair<int, QString>> errors;

    TCountFileProcessor processor;
    processor.OnLine = [&](int, const QString &ACode, Decimal AQuantity) {
        if (ACode == QStringLiteral("NOPE")) {
            throw Exception(QStringLiteral("Código de barras no encontrado"));
        }
        if (ACode == QStringLiteral("AB,12")) {
            // Throws that are not Exception are caught as well, and their what() text becomes the
            // message, as the second error below shows.
            throw std::runtime_error("connection lost");
        }
        resolved << QStringLiteral("%1=%2").arg(ACode).arg(static_cast<double>(AQuantity));
    };
    processor.OnError = [&](int ALine, const QString &AText) { errors.append({ALine, AText}); };
    processor.Run(lines, u'.');

    QCOMPARE(processor.ProcessedLines, 4);
    QCOMPARE(processor.ErrorLines, 2);
    // 10 = 5 + 2 + 3: the quantities of every non-empty line are summed, including lines whose
    // resolver threw.
    QCOMPARE(static_cast<double>(processor.ItemTotal), 10.0);
    QCOMPARE(resolved, QStringList{"ABC123=5"});
    QCOMPARE(errors.size(), 2);
    QCOMPARE(errors.at(0).first, 3);
    QCOMPARE(errors.at(0).second, QStringLiteral("NOPE,2 >>>> Código de barras no encontrado"));
    QCOMPARE(errors.at(1).first, 4);
    QCOMPARE(errors.at(1).second, QStringLiteral("\"AB,12\",3 >>>> connection lost"));
}

void TestCountFile::processorThrottlesProgress()
{
    // Lines take 400 ms each on a fake clock: the bar moves at the start, on the first line, then about
    // once a second, and at the end.
    QStringList lines;
    for (int i = 0; i < 10; ++i) {
        lines << QStringLiteral("C%1").arg(i);
    }
    qint64 clock = 5000;
    QList<int> positions;
    TCountFileProcessor processor;
    processor.Clock = [&]() { return clock; };
    processor.OnLine = [&](int, const QString &, Decimal) { clock += 400; };
    processor.OnProgress = [&](int AMin, int AMax, int APos) {
        QCOMPARE(AMin, 0);
        QCOMPARE(AMax, 10);
        positions << APos;
    };
    processor.Run(lines, u'.');
    QCOMPARE(positions, (QList<int>{0, 1, 4, 7, 10, 10}));
}

void TestCountFile::processorEmptyFile()
{
    int progressCalls = 0;
    TCountFileProcessor processor;
    processor.OnProgress = [&](int, int, int) { ++progressCalls; };
    processor.Run({}, u'.');
    QCOMPARE(processor.ProcessedLines, 0);
    // An empty list produces no progress call at all, not even the starting 0.
    QCOMPARE(progressCalls, 0);

    // Empty lines are processed lines, but nothing else.
    processor.Run({"", ""}, u'.');
    QCOMPARE(processor.ProcessedLines, 2);
    // Empty lines raise no errors and add nothing to ItemTotal.
    QCOMPARE(processor.ErrorLines, 0);
    QCOMPARE(static_cast<double>(processor.ItemTotal), 0.0);
}

void TestCountFile::baseUnitFactor_data()
{
    QTest::addColumn<QList<TUnitConversionRow>>("rows");
    QTest::addColumn<int>("unitID");
    QTest::addColumn<double>("factor");
    QTest::addColumn<QString>("error");

    // Base unit 1 (piece); 2 = box of 12 pieces; 3 = case of 4 boxes; 4 = kilo, variable.
    const TUnitConversionRow piece{10, 1, 1, false, true, 0, 0, {}};
    const TUnitConversionRow box{20, 2, 12, false, true, 10, 0, {}};
    const TUnitConversionRow caseRow{30, 3, 4, false, true, 20, 0, {}};
    const TUnitConversionRow kilo{40, 4, 1, true, true, 10, 0, {}};
    const TUnitConversionRow caseOfKilos{50, 5, 3, false, true, 40, 0, {}};
    const TUnitConversionRow hiddenBox{60, 6, 12, false, false, 10, 0, {}};
    const TUnitConversionRow loopA{70, 7, 2, false, true, 80, 0, {}};
    const TUnitConversionRow loopB{80, 8, 2, false, true, 70, 0, {}};
    const QList<TUnitConversionRow> all{piece, box, caseRow, kilo, caseOfKilos, hiddenBox, loopA, loopB};

    QTest::newRow("base unit") << all << 1 << 1.0 << QString();
    QTest::newRow("one step, base factor not applied") << all << 2 << 12.0 << QString();
    // The chain multiplies factors while walking up the parents: a case is 4 boxes × 12 pieces =
    // 48.
    QTest::newRow("chain") << all << 3 << 48.0 << QString();
    QTest::newRow("variable unit") << all << 4 << 0.0 << QStringLiteral("Producto con factor variable");
    // Unit 5 is not variable itself, but its parent row 40 is, and that is enough to raise the
    // variable-factor error.
    QTest::newRow("variable on the chain") << all << 5 << 0.0 << QStringLiteral("Producto con factor variable");
    // A row with the visible flag off is not used, so unit 6 behaves like a unit with no row.
    QTest::newRow("only a hidden row") << all << 6 << 0.0 << QStringLiteral("Unidad sin factor de conversión");
    QTest::newRow("no row") << all << 9 << 0.0 << QStringLiteral("Unidad sin factor de conversión");
    // Rows 70 and 80 name each other as parent; the walk ends with the missing-factor error
    // instead of looping.
    QTest::newRow("cyclic chain") << all << 7 << 0.0 << QStringLiteral("Unidad sin factor de conversión");
    // When a parent id matches no row, the walk stops and keeps the factor gathered so far, 12
    // here.
    QTest::newRow("missing parent ends the chain")
        << QList<TUnitConversionRow>{{20, 2, 12, false, true, 99, 0, {}}} << 2 << 12.0 << QString();
}

void TestCountFile::baseUnitFactor()
{
    QFETCH(QList<TUnitConversionRow>, rows);
    QFETCH(int, unitID);
    QFETCH(double, factor);
    QFETCH(QString, error);

    try {
        // The third argument names unit 1, the base unit of these rows.
        const Decimal f = CountLineBaseUnitFactor(rows, unitID, 1);
        // Reaching this line means no exception was thrown, which fails the row whenever an error
        // was expected.
        QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("expected error ") + error));
        QCOMPARE(static_cast<double>(f), factor);
    } catch (const Exception &e) {
        // An unexpected exception also fails here, since its message is compared with an empty
        // expected error.
        QCOMPARE(e.Message(), error);
    }
}

void TestCountFile::statementsPlaceOptionalLines()
{
    const QStringList summary =
        CountsSql::CompareSummary(QStringLiteral("<inner>"), QStringLiteral("<filter>"), QStringLiteral("<group>"));
    // The statements are returned as line lists with the fragments at fixed positions, so later
    // code can address lines by index.
    QCOMPARE(summary.size(), 31);
    QCOMPARE(summary.at(15), QStringLiteral("<inner>"));
    QCOMPARE(summary.at(20), QStringLiteral("<filter>"));
    QCOMPARE(summary.at(14), QStringLiteral("FROM InventoryOnHandUnitDetailCompare IOHUDC"));
    QCOMPARE(summary.at(19), QStringLiteral("WHERE"));
    QCOMPARE(summary.at(26), QStringLiteral("  IOHUDC.UnitID"));
    QCOMPARE(summary.at(27), QStringLiteral("<group>"));
    QCOMPARE(summary.at(28), QStringLiteral("ORDER BY"));

    const QStringList detail = CountsSql::CompareDetail(QString(), QString());
    QCOMPARE(detail.size(), 39);
    // Empty fragments still occupy their lines, so the detail statement keeps its 39 lines and the
    // positions of WHERE and the lines after it do not shift.
    QVERIFY(detail.at(22).isEmpty());
    QVERIFY(detail.at(32).isEmpty());
    QCOMPARE(detail.at(31), QStringLiteral("WHERE"));

    const QStringList adjust = CountsSql::AdjustInput(QStringLiteral("<inner>"));
    QCOMPARE(adjust.size(), 26);
    QCOMPARE(adjust.at(17), QStringLiteral("<inner>"));
    // The only-differences condition sits two lines after the inner-join fragment.
    QCOMPARE(adjust.at(19), CountsSql::OnlyDifferencesLine);
}

QTEST_GUILESS_MAIN(TestCountFile)
#include "tst_countfile.moc"
