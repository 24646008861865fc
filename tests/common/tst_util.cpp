/*
 * Tests the TUtil helpers and the units around them. These cover FormatFloat pictures, display
 * texts driven by DisplayDecimals and currency placement, variant and date conversions, and UUID
 * generation on two threads. They also cover padding, address building, image fitting, check
 * digits, text and JSON helpers, TAnsiCodePage, JSONToDataSet, byte and file helpers, module and
 * version information, and ReturnFreedMemory. init resets the '.'/',' settings override and sets
 * DisplayDecimals to 2 before every test function, so tests that change either start clean.
 * cleanupTestCase removes the override once at the end.
 */
#include "AnsiCodePage.h"
#include "ClientDataSet.h"
#include "Exception.h"
#include "FormatFloat.h"
#include "FormatSettings.h"
#include "FreedMemory.h"
#include "Util.h"

#include <QBuffer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryFile>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {
// ACurrencyFormat picks where the currency symbol goes and whether a blank separates it: 0 gives
// $1, 1 gives 1$, 2 gives $ 1 and 3 gives 1 $, as displayTexts shows.
FormatSettings Settings(QChar ADecimal, QChar AThousands, const QString &ACurrency = "$",
                        int ACurrencyFormat = 0) {
    FormatSettings fs;
    fs.DecimalSeparator = ADecimal;
    fs.ThousandSeparator = AThousands;
    fs.CurrencyString = ACurrency;
    fs.CurrencyFormat = ACurrencyFormat;
    fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    return fs;
}
} // namespace

class TestUtil : public QObject {
    Q_OBJECT

private slots:
    // Freed blocks below a live one stay reserved by the allocator: handing them back must shrink the
    // resident set, or large work leaves its peak behind for the next.
    void returnFreedMemoryShrinksTheResidentSet() {
#if defined(__GLIBC__)
        // The second field of statm is the resident page count, turned into bytes assuming
        // 4096-byte pages. The lambda returns -1 when the file cannot be read.
        const auto resident = [] {
            QFile statm(QStringLiteral("/proc/self/statm"));
            if (!statm.open(QIODevice::ReadOnly)) {
                return qint64(-1);
            }
            return statm.readAll().split(' ').value(1).toLongLong() * 4096;
        };
        constexpr int blockBytes = 1000;
        // 65,536 blocks of 1000 bytes, about 65 MB in all. Each block is small enough to come from
        // the heap rather than its own mapping, and writing to it makes its pages resident.
        std::vector<char *> blocks(64 * 1024);
        for (char *&block : blocks) {
            block = static_cast<char *>(std::malloc(blockBytes));
            std::memset(block, 1, blockBytes);
        }
        // Read here, the size also keeps the compiler from dropping the blocks that are freed unread.
        const qint64 allocated = resident();
        char *pin = static_cast<char *>(std::malloc(blockBytes)); // keeps the freed blocks off the top
        for (char *block : blocks) {
            std::free(block);
        }
        // Measured after the frees: the allocator still holds the freed blocks, so they stay
        // resident until ReturnFreedMemory runs.
        const qint64 before = resident();
        ReturnFreedMemory();
        const qint64 after = resident();
        std::free(pin);
        // The first check keeps the test from passing trivially when too little was ever
        // allocated. The second requires more than 32 MiB to be handed back.
        QVERIFY2(allocated > 64 * 1000 * 1000, qPrintable(QString::number(allocated)));
        QVERIFY2(before - after > 32 * 1024 * 1024,
                 qPrintable(QStringLiteral("resident %1 -> %2 bytes").arg(before).arg(after)));
#else
        QSKIP("the allocator's freed memory is handed back only with the GNU C library");
#endif
    }

    void init() {
        FormatSettings::SetOverride(Settings(u'.', u','));
        TUtil::DisplayDecimals = 2;
    }
    void cleanupTestCase() { FormatSettings::ClearOverride(); }

    // Sections split on ';' apply to positive, negative and zero values. A ',' anywhere turns on
    // grouping, '0' is a required digit, '#' is an optional one, and quoted text is literal.
    void formatFloat_data() {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        // The leading ',' is enough to turn on grouping, and the six zeros after the point fix six
        // decimals.
        QTest::newRow("grouping six decimals") << ",0.000000;-,0.000000" << 1234567.5 << "1,234,567.500000";
        QTest::newRow("negative section") << ",0.000000;-,0.000000" << -1234.5 << "-1,234.500000";
        // A bare '$' outside the digits is copied as literal text. The negative section supplies
        // its own '-'.
        QTest::newRow("literal dollar") << ",$0.00;-$,0.00" << 1234.5 << "$1,234.50";
        QTest::newRow("literal dollar negative") << ",$0.00;-$,0.00" << -1234.5 << "-$1,234.50";
        QTest::newRow("quoted symbol") << "\"$\"#,##0.00" << 1234.5 << "$1,234.50";
        // With a single section, a negative value gets its '-' in front of the whole output, the
        // literal included: -$3.00.
        QTest::newRow("quoted symbol negative") << "\"$\"#,##0.00" << -3.0 << "-$3.00";
        QTest::newRow("single-quoted literal") << "#,##0.00 'u.m.'" << 2.0 << "2.00 u.m.";
        // Rounding comes before grouping: 999.999 rounds to 1000.00, which is then grouped as
        // 1,000.00.
        QTest::newRow("hash grouping") << "#,##0.00" << 999.999 << "1,000.00";
        QTest::newRow("small with grouping") << "#,##0.00" << 5.0 << "5.00";
        QTest::newRow("no grouping") << "0.00" << 1234567.0 << "1234567.00";
        QTest::newRow("integer picture rounds half up") << "0" << 1234.5 << "1235";
        QTest::newRow("negative half away") << "0" << -2.5 << "-3";
        // A point with no decimal placeholders gives no decimals and no point, so 2.5 rounds half
        // away from zero to 3.
        QTest::newRow("point without zeros") << "0." << 2.5 << "3";
        QTest::newRow("optional decimals") << "0.##" << 1.5 << "1.5";
        QTest::newRow("optional decimals dropped") << "0.##" << 1.0 << "1";
        // With only '#' before the point, no leading zero is written: 0.5 gives .5.
        QTest::newRow("no integer digit") << "#.##" << 0.5 << ".5";
        QTest::newRow("min integer digits") << "000" << 7.0 << "007";
        // A literal between digit placeholders splits the digits: 1234 gives 12-34.
        QTest::newRow("literal between digits") << "00-00" << 1234.0 << "12-34";
        // 1.005 gives 1.01 under 0.00, although the double closest to 1.005 lies just below the
        // half.
        QTest::newRow("decimal like typed") << "0.00" << 1.005 << "1.01";
        // A value that rounds to zero loses its minus sign.
        QTest::newRow("rounds to zero has no sign") << "0.00" << -0.001 << "0.00";
        // The third section is used only for an exact zero. An empty negative section falls back
        // to the first with a '-', and -1.25 rounds half away from zero to -1.3.
        QTest::newRow("zero section") << "0.00;-0.00;cero" << 0.0 << "cero";
        QTest::newRow("empty negative section") << "0.0;;z" << -1.25 << "-1.3";
        // A ';' inside quotes is literal text and does not start a new section.
        QTest::newRow("semicolon in quotes") << "\";\"0" << 3.0 << ";3";
        QTest::newRow("percentage") << "#,##0.00 %" << 12.5 << "12.50 %";
        // The zeros after E set the minimum exponent digits. E+ always writes a sign, while E-
        // writes one only for negative exponents. 9.96 rounds to 10.0, and the mantissa is
        // renormalised to 1.0E+01.
        QTest::newRow("scientific") << "0.00E+00" << 1234.0 << "1.23E+03";
        QTest::newRow("scientific negative exponent") << "0.0E-0" << 0.00125 << "1.3E-3";
        QTest::newRow("scientific carry") << "0.0E+00" << 9.96 << "1.0E+01";
        QTest::newRow("large value") << "#,##0" << 1e15 << "1,000,000,000,000,000";
        // An empty picture falls back to the plain number text.
        QTest::newRow("empty picture") << "" << 1.5 << "1.5";
    }

    void formatFloat() {
        QFETCH(QString, picture);
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(FormatFloat(picture, value), expected);
    }

    // Without a settings argument FormatFloat uses the current override. An explicit settings
    // argument takes precedence over it.
    void formatFloatFollowsRegionalSeparators() {
        FormatSettings::SetOverride(Settings(u',', u'.'));
        QCOMPARE(FormatFloat(",0.00", 1234567.891), QStringLiteral("1.234.567,89"));
        QCOMPARE(FormatFloat(",0.00", 1234567.891, Settings(u'.', u' ')), QStringLiteral("1 234 567.89"));
    }

    // The columns are StrInteger, StrDecimal, StrNumeric, StrPercentage and StrMoney. A negative
    // DisplayDecimals uses its magnitude, and StrInteger rounds half away from zero: 1234.5 gives
    // 1235.
    void displayTexts_data() {
        QTest::addColumn<int>("decimals");
        QTest::addColumn<int>("currencyFormat");
        QTest::addColumn<double>("value");
        QTest::addColumn<QStringList>("expected"); // integer, decimal, numeric, percentage, money
        QTest::newRow("two decimals")
            << 2 << 0 << 1234.5 << QStringList{"1235", "1234.50", "1,234.50", "1,234.50 %", "$1,234.50"};
        QTest::newRow("negative setting uses its magnitude")
            << -3 << 1 << 12.5 << QStringList{"13", "12.500", "12.500", "12.500 %", "12.500$"};
        QTest::newRow("no decimals") << 0 << 2 << -1234.5
                                     << QStringList{"-1235", "-1235", "-1,235", "-1,235 %", "-$ 1,235"};
        QTest::newRow("symbol after with blank")
            << 2 << 3 << 0.004 << QStringList{"0", "0.00", "0.00", "0.00 %", "0.00 $"};
    }

    void displayTexts() {
        QFETCH(int, decimals);
        QFETCH(int, currencyFormat);
        QFETCH(double, value);
        QFETCH(QStringList, expected);
        FormatSettings::SetOverride(Settings(u'.', u',', "$", currencyFormat));
        TUtil::DisplayDecimals = decimals;
        QCOMPARE((QStringList{TUtil::StrInteger(value), TUtil::StrDecimal(value), TUtil::StrNumeric(value),
                              TUtil::StrPercentage(value), TUtil::StrMoney(value)}),
                 expected);
    }

    // StrMoney rounds to four decimals before formatting: 2.00005 gives $2.0001.
    // FormatCurrencyDisplay builds its picture from the quoted symbol and DisplayDecimals zeros.
    void moneyRoundsToFourDecimalsFirst() {
        TUtil::DisplayDecimals = 4;
        QCOMPARE(TUtil::StrMoney(2.00005), QStringLiteral("$2.0001"));
        QCOMPARE(TUtil::FormatCurrencyDisplay(), QStringLiteral("\"$\"#,##0.0000"));
        QCOMPARE(TUtil::ToCurrency(-1.23456), -1.2346L);
    }

    // Null and empty give zero, false and "". Text with grouping separators does not count as a
    // number. VarToInt rounds numbers half to even but gives 0 for fractional text and for values
    // beyond int range. Byte arrays are read as UTF-8.
    void conversions_data() {
        QTest::addColumn<Variant>("value");
        QTest::addColumn<int>("asInt");
        QTest::addColumn<double>("asExtended");
        QTest::addColumn<bool>("asBoolean");
        QTest::addColumn<QString>("asString");
        QTest::newRow("empty") << Variant() << 0 << 0.0 << false << "";
        QTest::newRow("null") << Variant::Null() << 0 << 0.0 << false << "";
        QTest::newRow("text integer") << Variant("42") << 42 << 42.0 << true << "42";
        QTest::newRow("text fraction") << Variant("12.5") << 0 << 12.5 << true << "12.5";
        QTest::newRow("text grouped") << Variant("1,234.5") << 0 << 0.0 << false << "1,234.5";
        QTest::newRow("text word") << Variant("abc") << 0 << 0.0 << false << "abc";
        QTest::newRow("half to even down") << Variant(2.5) << 2 << 2.5 << true << "2.5";
        QTest::newRow("half to even up") << Variant(3.5) << 4 << 3.5 << true << "3.5";
        QTest::newRow("zero number") << Variant(0) << 0 << 0.0 << false << "0";
        QTest::newRow("utf8 bytes") << Variant(QByteArray("se\xC3\xB1or")) << 0 << 0.0 << false
                                    << u"señor"_qs;
        QTest::newRow("too big for int") << Variant(qint64(5000000000)) << 0 << 5e9 << true << "5000000000";
    }

    void conversions() {
        QFETCH(Variant, value);
        QFETCH(int, asInt);
        QFETCH(double, asExtended);
        QFETCH(bool, asBoolean);
        QFETCH(QString, asString);
        QCOMPARE(TUtil::VarToInt(value), asInt);
        QCOMPARE(static_cast<double>(TUtil::VarToExtended(value)), asExtended);
        QCOMPARE(TUtil::VarToBoolean(value), asBoolean);
        QCOMPARE(TUtil::VarToString(value), asString);
    }

    // VarToDate gives 0 for null and for text it cannot parse. GetDateYYYYMMDD accepts dashed or
    // compact input but gives 0 for an impossible day such as February 31.
    void dateConversions() {
        QCOMPARE(TUtil::VarToDate(Variant::Null()), 0.0);
        QCOMPARE(TUtil::VarToDate(Variant("no date")), 0.0);
        QCOMPARE(TUtil::VarToDate(Variant("2020-03-01")), DateTimeUtil::EncodeDateTime(2020, 3, 1));
        QCOMPARE(TUtil::VarToInt64(Variant("9000000000")), qint64(9000000000));
        QCOMPARE(TUtil::GetDateYYYYMMDD("2020-03-01"), DateTimeUtil::EncodeDateTime(2020, 3, 1));
        QCOMPARE(TUtil::GetDateYYYYMMDD("20200231"), 0.0);
        // JSONToDateTime reads ISO text with milliseconds and Z, and dd/mm/yyyy text through
        // ShortDateFormat. An impossible date gives 0.
        QCOMPARE(TUtil::JSONToDateTime("2020-03-01T10:30:15.250Z"),
                 DateTimeUtil::EncodeDateTime(2020, 3, 1, 10, 30, 15, 250));
        QCOMPARE(TUtil::JSONToDateTime("01/03/2020"), DateTimeUtil::EncodeDateTime(2020, 3, 1));
        QCOMPARE(TUtil::JSONToDateTime("2020-13-45"), 0.0);
        // JsonToDecimal reads '.' as the decimal point even when the regional separator is ',',
        // and gives 0 for text that is not a number.
        FormatSettings::SetOverride(Settings(u',', u'.'));
        QCOMPARE(static_cast<double>(TUtil::JsonToDecimal("1234.5")), 1234.5);
        QCOMPARE(static_cast<double>(TUtil::JsonToDecimal("x")), 0.0);
    }

    void numbers() {
        // SecureDiv returns 0 rather than dividing by zero. SimpleRound drops digits past the
        // second decimal instead of rounding: 2.999 gives 2.99 and -1.005 gives -1.0.
        QCOMPARE(TUtil::SecureDiv(10, 0), 0.0L);
        QCOMPARE(TUtil::SecureDiv(10, 4), 2.5L);
        QCOMPARE(static_cast<double>(TUtil::SimpleRound(2.999)), 2.99);
        QCOMPARE(static_cast<double>(TUtil::SimpleRound(-1.005)), -1.0);
        QCOMPARE(static_cast<double>(TUtil::SimpleRound(0.29)), 0.29); // 28.999… + 0.0001 still reaches 29
    }

    // NewUUID gives 36 upper-case characters with no braces. IsUUIDOk also accepts braces and
    // lower case, but rejects a truncated id and an empty string.
    void uuids() {
        const QString id = TUtil::NewUUID();
        QCOMPARE(id.size(), 36);
        QVERIFY(!id.contains(u'{'));
        QCOMPARE(id, id.toUpper());
        QVERIFY(id != TUtil::NewUUID());
        QVERIFY(TUtil::IsUUIDOk(id));
        QVERIFY(TUtil::IsUUIDOk(u'{' + id.toLower() + u'}'));
        QVERIFY(!TUtil::IsUUIDOk(id.left(35)));
        QVERIFY(!TUtil::IsUUIDOk(QStringLiteral("00000000-0000-0000-0000-000000000000")));
        QVERIFY(!TUtil::IsUUIDOk(QString()));

        // Identities are made from blocks of random bytes: across several blocks and on two threads at once
        // every one is a well-formed version 4 UUID and none repeats.
        QSet<QString> seen;
        QStringList other;
        // A second thread generates its own 2000 ids while the main thread generates another 2000,
        // so both draw from the generator at once.
        std::thread second([&other]() {
            for (int i = 0; i < 2000; ++i) {
                other << TUtil::NewUUID();
            }
        });
        for (int i = 0; i < 2000; ++i) {
            const QString next = TUtil::NewUUID();
            // Position 14 holds the version digit '4', and position 19 must be one of 8, 9, A or B
            // for this variant.
            QVERIFY2(TUtil::IsUUIDOk(next) && next.at(14) == u'4' && QStringLiteral("89AB").contains(next.at(19)),
                     qPrintable(next));
            seen.insert(next);
        }
        second.join();
        for (const QString &next : other) {
            QVERIFY2(TUtil::IsUUIDOk(next), qPrintable(next));
            seen.insert(next);
        }
        // All 4000 ids from both threads must be distinct.
        QCOMPARE(seen.size(), 4000);
    }

    // LPad keeps the rightmost len characters and fills on the left with the pad repeated and cut
    // at its left end, so "7" to length 4 with "ab" gives "bab7". RPad keeps the leftmost
    // characters and fills on the right: "ab" to length 5 with "xy" gives "abxyx".
    void padding_data() {
        QTest::addColumn<bool>("left");
        QTest::addColumn<Variant>("text");
        QTest::addColumn<int>("len");
        QTest::addColumn<QString>("pad");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lpad zeros") << true << Variant("5") << 3 << "0"
                                    << "005";
        QTest::newRow("lpad number") << true << Variant(42) << 5 << "0"
                                     << "00042";
        QTest::newRow("lpad cuts from left") << true << Variant("12345") << 3 << "0"
                                             << "345";
        QTest::newRow("lpad long pad cut") << true << Variant("7") << 4 << "ab"
                                           << "bab7";
        QTest::newRow("lpad zero length") << true << Variant("7") << 0 << "0"
                                          << "";
        // Null pads like empty text. An empty pad adds nothing but still cuts, and a zero or
        // negative length gives an empty string.
        QTest::newRow("lpad null") << true << Variant::Null() << 2 << "x"
                                   << "xx";
        QTest::newRow("lpad empty pad") << true << Variant("7") << 4 << ""
                                        << "7";
        QTest::newRow("lpad empty pad still cuts") << true << Variant("12345") << 2 << ""
                                                   << "45";
        QTest::newRow("rpad cuts from right") << false << Variant("abc") << 2 << " "
                                              << "ab";
        QTest::newRow("rpad") << false << Variant("ab") << 5 << "xy"
                              << "abxyx";
        QTest::newRow("rpad negative length") << false << Variant("ab") << -1 << " "
                                              << "";
        QTest::newRow("rpad empty pad") << false << Variant("ab") << 5 << ""
                                        << "ab";
    }

    void padding() {
        QFETCH(bool, left);
        QFETCH(Variant, text);
        QFETCH(int, len);
        QFETCH(QString, pad);
        QFETCH(QString, expected);
        QCOMPARE(left ? TUtil::LPad(text, len, pad) : TUtil::RPad(text, len, pad), expected);
    }

    void addresses_data() {
        // The street line joins the street with "No.", "Int.", "Col." and "C.P." parts, then CRLF.
        // The second line joins city, state and country with ", " and ends with '.'. Empty and
        // null parts are left out.
        QTest::addColumn<VariantList>("parts"); // street, ext, int, neighbourhood, cp, city, state, country
        QTest::addColumn<QString>("expected");
        const Variant n = Variant::Null();
        QTest::newRow("full") << VariantList{u"Av. Juárez", "100",         n,      "Centro",
                                             "06000",       u"Cuauhtémoc", "CDMX", n}
                              << u"Av. Juárez No. 100 Col. Centro C.P. 06000\r\nCuauhtémoc, CDMX."_qs;
        QTest::newRow("only country") << VariantList{n, n, n, n, n, n, n, u"México"} << u"\r\nMéxico."_qs;
        QTest::newRow("city only, comma removed")
            << VariantList{"Calle 5", n, "B", n, n, "Lima", "", ""} << "Calle 5 Int. B\r\nLima.";
        // An empty street still leaves its trailing blank. With no second-line parts at all, the
        // result ends at the CRLF with no '.'.
        QTest::newRow("empty street starts with blank")
            << VariantList{"", "7", n, n, n, n, n, n} << " No. 7\r\n";
        QTest::newRow("nothing") << VariantList{n, n, n, n, n, n, n, n} << "\r\n";
    }

    void addresses() {
        QFETCH(VariantList, parts);
        QFETCH(QString, expected);
        QCOMPARE(TUtil::BuildAddress(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6],
                                     parts[7]),
                 expected);
    }

    // GetProportionalSize only shrinks, keeping the aspect ratio. GetProportionalSize2 also
    // enlarges: 300x200 into 400x400 gives 400 by 200*400/300 = 266.67, truncated to 266.
    void proportionalSizes_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("bounds");
        QTest::addColumn<QSize>("fitted");
        QTest::addColumn<QSize>("scaled");
        QTest::newRow("wide shrinks")
            << QSize(800, 600) << QSize(400, 400) << QSize(400, 300) << QSize(400, 300);
        QTest::newRow("small kept / enlarged")
            << QSize(300, 200) << QSize(400, 400) << QSize(300, 200) << QSize(400, 266);
        QTest::newRow("tall shrinks by height")
            << QSize(300, 900) << QSize(400, 300) << QSize(100, 300) << QSize(100, 300);
        QTest::newRow("both too big")
            << QSize(1000, 2000) << QSize(500, 500) << QSize(250, 500) << QSize(250, 500);
    }

    void proportionalSizes() {
        QFETCH(QSize, size);
        QFETCH(QSize, bounds);
        QFETCH(QSize, fitted);
        QFETCH(QSize, scaled);
        QCOMPARE(TUtil::GetProportionalSize(size, bounds), fitted);
        QCOMPARE(TUtil::GetProportionalSize2(size, bounds), scaled);
    }

    // EAN-13 needs exactly 13 digits with a matching check digit. RFC accepts a 13-character
    // person code or a 12-character company code and rejects an impossible embedded date or a
    // wrong check character. NIT accepts an optional dash and a K check.
    void checkDigits_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ean ok") << "ean"
                                << "4006381333931" << true;
        QTest::newRow("ean wrong digit") << "ean"
                                         << "4006381333932" << false;
        QTest::newRow("ean short") << "ean"
                                   << "400638133393" << false;
        QTest::newRow("ean letter") << "ean"
                                    << "400638133393A" << false;
        QTest::newRow("rfc person") << "rfc"
                                    << "GODE561231GR8" << true;
        QTest::newRow("rfc company") << "rfc"
                                     << "EKU9003173C9" << true;
        QTest::newRow("rfc wrong check") << "rfc"
                                         << "GODE561231GR9" << false;
        QTest::newRow("rfc bad date") << "rfc"
                                      << "GODE561331GR8" << false;
        QTest::newRow("rfc short") << "rfc"
                                   << "GOD561231G8" << false;
        QTest::newRow("nit K") << "nit"
                               << "576937-K" << true;
        QTest::newRow("nit digit") << "nit"
                                   << "12345679" << true;
        QTest::newRow("nit wrong") << "nit"
                                   << "12345678" << false;
        QTest::newRow("nit letters") << "nit"
                                     << "12A4-5" << false;
    }

    void checkDigits() {
        QFETCH(QString, kind);
        QFETCH(QString, code);
        QFETCH(bool, valid);
        const bool result = kind == "ean" ? TUtil::ValidateEAN13(code)
                                          : (kind == "rfc" ? TUtil::IsRfcOk(code) : TUtil::IsNitOk(code));
        QCOMPARE(result, valid);
    }

    void textHelpers() {
        // Join splits on the separator and quotes each part, doubling embedded quotes. Empty input
        // gives a single empty quoted item surrounded by blanks.
        QCOMPARE(TUtil::Join("a,b'c", ","), QStringLiteral("'a','b''c'"));
        QCOMPARE(TUtil::Join("", ","), QStringLiteral(" '' "));
        QString rest = QStringLiteral("uno|dos|tres");
        // ExtractString returns the text before the first separator and leaves the remainder in
        // rest. With no separator it returns everything and clears rest.
        QCOMPARE(TUtil::ExtractString("|", rest), QStringLiteral("uno"));
        QCOMPARE(rest, QStringLiteral("dos|tres"));
        rest = QStringLiteral("solo");
        QCOMPARE(TUtil::ExtractString("|", rest), QStringLiteral("solo"));
        QCOMPARE(rest, QString());
        // FormatCardHolder groups digits in fours and leaves a short final group as it is.
        QCOMPARE(TUtil::FormatCardHolder("1234567890123456"), QStringLiteral("1234 5678 9012 3456"));
        QCOMPARE(TUtil::FormatCardHolder("123456"), QStringLiteral("1234 56"));
        QCOMPARE(TUtil::DeleteNonDigits("a1-2 3"), QStringLiteral("123"));
        // HasOnlyDigits ignores spaces and dashes and is true for empty text. GetMayorFromVersion
        // gives 0 when the first part is not a number.
        QVERIFY(TUtil::HasOnlyDigits("12 34-5"));
        QVERIFY(TUtil::HasOnlyDigits(""));
        QVERIFY(!TUtil::HasOnlyDigits("12a"));
        QCOMPARE(TUtil::GetMayorFromVersion("12.3.4"), 12);
        QCOMPARE(TUtil::GetMayorFromVersion("v1"), 0);
        // StrEquals ignores case, non-ASCII letters included. StrStartsWith and ExistsInArray
        // compare with case.
        QVERIFY(TUtil::StrEquals("Peña", "PEÑA"));
        QVERIFY(!TUtil::StrStartsWith("ab", "Abc"));
        QVERIFY(TUtil::ExistsInArray("b", {"a", "b"}));
        QVERIFY(!TUtil::ExistsInArray("B", {"a", "b"}));
        QVERIFY(TUtil::ExistsInIntegerArray(3, {1, 3}));
        // DecodeString treats each Latin-1 character as a byte and decodes the bytes as UTF-8.
        QCOMPARE(TUtil::DecodeString(QString::fromLatin1("se\xC3\xB1or")), u"señor"_qs);
        // PrettyTime reads the time of day from a date-time at day zero. true lists hours,
        // minutes, seconds and milliseconds, while false here drops the zero units and the
        // milliseconds, leaving 3s.
        QCOMPARE(TUtil::PrettyTime(DateTimeUtil::EncodeDateTime(1899, 12, 30, 1, 5, 3, 120), true),
                 QStringLiteral("1h 5m 3s 120ms"));
        QCOMPARE(TUtil::PrettyTime(DateTimeUtil::EncodeDateTime(1899, 12, 30, 0, 0, 3, 120), false),
                 QStringLiteral("3s"));
        // PrettyValue uses the singular suffix only for 1. Zero gives an empty string when the
        // last argument is true.
        QCOMPARE(TUtil::PrettyValue(1, " item", " items", false), QStringLiteral("1 item"));
        QCOMPARE(TUtil::PrettyValue(0, " item", " items", false), QStringLiteral("0 items"));
        QCOMPARE(TUtil::PrettyValue(0, " item", " items", true), QString());
    }

    void json() {
        // GetJSONStr gives empty text for an undefined value and plain text for strings, numbers
        // and booleans.
        QCOMPARE(TUtil::GetJSONStr(QJsonValue()), QString());
        QCOMPARE(TUtil::GetJSONStr(QJsonValue(QStringLiteral("x"))), QStringLiteral("x"));
        QCOMPARE(TUtil::GetJSONStr(QJsonValue(2.5)), QStringLiteral("2.5"));
        QCOMPARE(TUtil::GetJSONStr(QJsonValue(true)), QStringLiteral("true"));
        // An empty dictionary gives no value. Otherwise each pair becomes an object using the
        // given key and value names, in key order.
        QVERIFY(!TUtil::DictionaryToJSONArray("k", "v", {}).has_value());
        const auto array = TUtil::DictionaryToJSONArray("Key", "Value", {{"a", "1"}, {"b", "2"}});
        QVERIFY(array.has_value());
        QCOMPARE(QJsonDocument(*array).toJson(QJsonDocument::Compact),
                 QByteArray(R"([{"Key":"a","Value":"1"},{"Key":"b","Value":"2"}])"));
    }

    void ansiCodePage()
    {
        // Every byte survives a round trip, so any stored value reads back as it was written.
        QByteArray all(256, '\0');
        for (int i = 0; i < 256; ++i) {
            all[i] = static_cast<char>(i);
        }
        // Decoding then encoding all 256 byte values must give back the same bytes.
        QCOMPARE(TAnsiCodePage::Encode(TAnsiCodePage::Decode(all)), all);
        QCOMPARE(TAnsiCodePage::Decode("\x80\x8A\x9F\xF1\xBF\xA1"), u"€ŠŸñ¿¡"_qs);
        QCOMPARE(TAnsiCodePage::Encode(u"Año €5 ¿Qué? ¡Sí! ÁÉÍÓÚÑ"_qs),
                 QByteArray("A\xF1o \x80" "5 \xBFQu\xE9? \xA1S\xED! \xC1\xC9\xCD\xD3\xDA\xD1"));
        // Outside the code page: one "?" per character, a surrogate pair included.
        QCOMPARE(TAnsiCodePage::Encode(u"a\u4E2D\U0001F600b\u0100"_qs), QByteArray("a??b?"));
    }

    void jsonToDataSet()
    {
        // JSON strings holding numbers are read with '.' even under ',' decimals. Blob text is
        // read as hex, so "00FF" gives two bytes. JSON null clears the "old" value, and keys with
        // no matching field are ignored.
        FormatSettings::SetOverride(Settings(u',', u'.'));
        TClientDataSet cds;
        cds.FieldDefs().Add("ID", ftInteger);
        cds.FieldDefs().Add("Name", ftString, 20);
        cds.FieldDefs().Add("Quantity", ftExtended);
        cds.FieldDefs().Add("LastUpdate", ftDateTime);
        cds.FieldDefs().Add("Active", ftBoolean);
        cds.FieldDefs().Add("Data", ftBlob);
        cds.FieldDefs().Add("Notes", ftString, 20);
        cds.CreateDataSet();
        cds.Append();
        cds.FieldByName("Notes")->SetAsString("old");
        const QJsonObject obj = QJsonDocument::fromJson(R"({"ID": 7, "Name": "Caja", "Quantity": "2.5",
            "LastUpdate": "2020-03-01T10:30:00", "Active": true, "Data": "00FF", "Notes": null,
            "Unknown": 1})").object();
        TUtil::JSONToDataSet(obj, &cds);
        QCOMPARE(cds.FieldByName("ID")->Value().ToInt(), 7);
        QCOMPARE(cds.FieldByName("Name")->Value().ToString(), QStringLiteral("Caja"));
        QCOMPARE(static_cast<double>(cds.FieldByName("Quantity")->Value().ToDecimal()), 2.5);
        QCOMPARE(cds.FieldByName("LastUpdate")->Value().ToDateTime(),
                 DateTimeUtil::EncodeDateTime(2020, 3, 1, 10, 30));
        QCOMPARE(cds.FieldByName("Active")->Value().ToBool(), true);
        QCOMPARE(cds.FieldByName("Data")->Value().ToBytes(), QByteArray("\x00\xFF", 2));
        QVERIFY(cds.FieldByName("Notes")->Value().IsNull());
    }

    void bytesAndFiles() {
        // Unicode2UTF8 picks the decoding from the byte-order mark (UTF-8, UTF-16 little-endian or
        // big-endian) and falls back to the code page when there is none.
        QCOMPARE(TUtil::Unicode2UTF8(QByteArray("\xEF\xBB\xBF\xC3\xB1", 5)), u"ñ"_qs);
        QCOMPARE(TUtil::Unicode2UTF8(QByteArray("\xFF\xFE\xF1\x00", 4)), u"ñ"_qs);
        QCOMPARE(TUtil::Unicode2UTF8(QByteArray("\xFE\xFF\x00\xF1", 4)), u"ñ"_qs);
        QCOMPARE(TUtil::Unicode2UTF8(QByteArray("\xF1\x80")), u"ñ€"_qs); // no mark: ANSI
        const char src[] = {1, 2, 3};
        char dst[3] = {};
        // ReverseBytes writes src into dst in reverse order.
        TUtil::ReverseBytes(src, dst, 3);
        QCOMPARE(QByteArray(dst, 3), QByteArray("\x03\x02\x01", 3));

        // The new stream starts at position 0. GetBytesFromStream returns the whole content no
        // matter where the stream is positioned.
        auto stream = TUtil::GetStreamFromBytes("abc");
        QCOMPARE(stream->pos(), 0);
        stream->seek(2);
        QCOMPARE(TUtil::GetBytesFromStream(stream.get()), QByteArray("abc"));

        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(QByteArray("x\0y", 3));
        file.flush();
        // File contents are read byte for byte, embedded NULs included. A missing file raises
        // EInOutError.
        QCOMPARE(TUtil::GetBytesFromFile(file.fileName()), QByteArray("x\0y", 3));
        QVERIFY_THROWS_EXCEPTION(EInOutError, TUtil::GetBytesFromFile(file.fileName() + ".missing"));
    }

    void programFileAndVersion() {
        // GetCurrentDir ends with '/', and the module name has no extension. The version is
        // KOLM_VERSION_STRING followed by ".0", both from the running binary and from its file.
        QVERIFY(TUtil::GetCurrentDir().endsWith(u'/'));
        QCOMPARE(TUtil::GetModuleName(), QStringLiteral("tst_util"));
        QCOMPARE(TUtil::GetModuleFileName(), TUtil::GetCurrentDir() + "tst_util");
        const QString expected = QStringLiteral(KOLM_VERSION_STRING) + QStringLiteral(".0");
        QCOMPARE(TUtil::GetVersion(), expected);
        QCOMPARE(TUtil::GetVersionFromFile(TUtil::GetModuleFileName()), expected);
        QCOMPARE(TUtil::GetMyInfo(), "tst_util " + expected);
        QTemporaryFile plain;
        QVERIFY(plain.open());
        plain.write("no version here");
        plain.flush();
        // GetVersionFromFile gives an empty string for a file with no version and for a path that
        // does not exist.
        QCOMPARE(TUtil::GetVersionFromFile(plain.fileName()), QString());
        QCOMPARE(TUtil::GetVersionFromFile(QStringLiteral("/nonexistent/file")), QString());
        QVERIFY(TUtil::GetMemoryUsed() > 0);
    }
};

// Runs the tests without a GUI application object. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestUtil)
#include "tst_util.moc"
