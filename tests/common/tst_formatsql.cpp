/*
 * Tests TUtil::FormatSQL, which substitutes values into {index} or {index:code} placeholders and
 * checks and renders each value by its code, along with a few related text and number helpers.
 * formats_data and failures_data supply rows of template, values and either the expected text or
 * the exception class and message. The formats and failures slots run each row through FormatSQL.
 * init installs a fixed FormatSettings override before every test function, so a test that swaps
 * in other settings cannot leak into the next one. cleanupTestCase removes the override once,
 * after all tests have run.
 */
#include "Exception.h"
#include "FormatSettings.h"
#include "Util.h"

#include <QTest>

namespace {
// Uses '.' for decimals, ',' for thousands and ':' for time, so the expected strings do not depend
// on the machine's locale.
FormatSettings DotSettings()
{
    FormatSettings fs;
    fs.DecimalSeparator = u'.';
    fs.ThousandSeparator = u',';
    fs.TimeSeparator = u':';
    fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    return fs;
}

// Forwards to EncodeDateTime with the time parts defaulting to zero, so Dt(2020, 3, 1, 10, 30) is
// 10:30:00.000 on that day.
TDateTime Dt(int y, int m, int d, int h = 0, int n = 0, int s = 0, int z = 0)
{
    return DateTimeUtil::EncodeDateTime(y, m, d, h, n, s, z);
}
} // namespace

class TestFormatSql : public QObject {
    Q_OBJECT

private slots:
    void init() { FormatSettings::SetOverride(DotSettings()); }
    void cleanupTestCase() { FormatSettings::ClearOverride(); }

    // The rows cover the default rendering with no code and the codes s, sn, su, lk, nfq, d, dt,
    // t, tz, dtz, n, xml and json, plus the edge cases of plain text around the placeholders.
    void formats_data()
    {
        QTest::addColumn<QString>("fmt");
        QTest::addColumn<VariantList>("values");
        QTest::addColumn<QString>("expected");

        const Variant march1 = Variant::FromDateTime(Dt(2020, 3, 1, 10, 30));
        const Variant march31 = Variant::FromDateTime(Dt(2020, 3, 31, 23, 59, 59));

        // A template with no '{' is returned unchanged, even when it contains a lone '}' or when
        // values are passed to an empty template.
        QTest::newRow("no placeholder") << "SELECT 1" << VariantList{} << "SELECT 1";
        QTest::newRow("single char") << "x" << VariantList{} << "x";
        QTest::newRow("empty template") << "" << VariantList{Variant(1)} << "";
        QTest::newRow("lone closing brace") << "a}b" << VariantList{} << "a}b";
        QTest::newRow("s") << "UUID={0:s}" << VariantList{"ab"} << "UUID='ab'";
        // s wraps the text in single quotes and doubles any embedded quote, so O'Hara becomes
        // 'O''Hara'.
        QTest::newRow("s quote") << "{0:s}" << VariantList{"O'Hara"} << "'O''Hara'";
        // With no code, quotes are still doubled but no wrapping quotes are added. nfq copies the
        // text exactly as given.
        QTest::newRow("none doubles quotes") << "{0}" << VariantList{"O'Hara"} << "O''Hara";
        QTest::newRow("nfq untouched") << "{0:nfq}" << VariantList{"O'Hara"} << "O'Hara";
        // Codes are matched without regard to case, and one index may appear more than once in a
        // template.
        QTest::newRow("upper-case code") << "{0:S} {0:LK}" << VariantList{"a"} << "'a' '%A%'";
        // Digits after a code are accepted. s ignores them, while for n they set the number of
        // decimals.
        QTest::newRow("precision ignored by s") << "{0:s2}" << VariantList{"a"} << "'a'";
        QTest::newRow("integers") << "UserID={0} AND StoreID={1}" << VariantList{Variant(12), Variant(-3)}
                                  << "UserID=12 AND StoreID=-3";
        QTest::newRow("index reused") << "{0}{0}" << VariantList{Variant(7)} << "77";
        // Magnitudes beyond 15 digits or below 0.0001 are written in the platform's exponent form.
        QTest::newRow("float plain") << "{0} {1}" << VariantList{Variant(2.5), Variant(0.0001)}
                                     << "2.5 0.0001";
        // Exponent form uses a capital E with no '+' and no padding of the exponent: 1e20 gives
        // 1E20 and 0.00001 gives 1E-5.
        QTest::newRow("float exponents")
            << "{0} {1} {2}" << VariantList{Variant(1e20), Variant(0.00001), Variant(-1.5e-12)}
            << "1E20 1E-5 -1.5E-12";
        // Values that no placeholder references are ignored, and {1} picks the second value.
        QTest::newRow("unused values") << "{1}" << VariantList{Variant(1), Variant(2), Variant(3)} << "2";
        // Substituted text is not scanned again, so a value that looks like a placeholder stays
        // literal.
        QTest::newRow("rendering not rescanned") << "{0:nfq}" << VariantList{"{1}"} << "{1}";
        // sn gives an unquoted NULL for a null value and for empty text. A single blank and the
        // number 0 are quoted like s.
        QTest::newRow("sn null") << "{0:sn}" << VariantList{Variant::Null()} << "NULL";
        QTest::newRow("sn empty text") << "{0:sn}" << VariantList{""} << "NULL";
        QTest::newRow("sn blank") << "{0:sn}" << VariantList{" "} << "' '";
        QTest::newRow("sn number") << "{0:sn}" << VariantList{Variant(0)} << "'0'";
        // su upper-cases only ASCII letters, so ñ stays lower case while the rest of "peña"
        // becomes upper case.
        QTest::newRow("su ascii only") << "{0:su}" << VariantList{u"peña"} << u"'PEñA'"_qs;
        QTest::newRow("lk") << "UPPER(Code) LIKE {0:lk}" << VariantList{"caja 1"}
                            << "UPPER(Code) LIKE '%CAJA 1%'";
        // lk upper-cases the text, doubles quotes and wraps it in '%...%'. Any '_' or '%' already
        // in the value is left unescaped.
        QTest::newRow("lk quote, no escaping") << "{0:lk}" << VariantList{"o'a_%"} << "'%O''A_%%'";
        QTest::newRow("d and dt") << "BETWEEN {0:d} AND {1:dt}" << VariantList{march1, march31}
                                  << "BETWEEN '2020-03-01' AND '2020-03-31 23:59:59'";
        QTest::newRow("t") << "{0:t}" << VariantList{march1} << "'10:30:00'";
        // tz and dtz add milliseconds padded to three digits, so 45 ms appears as .045.
        QTest::newRow("tz and dtz") << "{0:tz} {0:dtz}"
                                    << VariantList{Variant::FromDateTime(Dt(2021, 12, 5, 7, 8, 9, 45))}
                                    << "'07:08:09.045' '2021-12-05 07:08:09.045'";
        // A zero date-time under dt or dtz becomes NULL, whether the value is a date-time or the
        // plain integer 0.
        QTest::newRow("dt zero") << "{0:dt}" << VariantList{Variant::FromDateTime(0)} << "NULL";
        QTest::newRow("dtz zero int") << "{0:dtz}" << VariantList{Variant(0)} << "NULL";
        QTest::newRow("d from text") << "{0:d}" << VariantList{"2020-03-01"} << "'2020-03-01'";
        // n defaults to two decimals with no grouping and rounds half away from zero: 2.5 gives 3
        // and -2.5 gives -3.
        QTest::newRow("n default") << "{0:n}" << VariantList{Variant(1234.5)} << "1234.50";
        QTest::newRow("n3 negative") << "{0:n3}" << VariantList{Variant(-2)} << "-2.000";
        QTest::newRow("n0 half up") << "{0:n0}" << VariantList{Variant(2.5)} << "3";
        QTest::newRow("n0 negative half") << "{0:n0}" << VariantList{Variant(-2.5)} << "-3";
        // Under n, a null value or empty text counts as zero rather than raising an error.
        QTest::newRow("n null") << "{0:n}" << VariantList{Variant::Null()} << "0.00";
        QTest::newRow("n empty text") << "{0:n}" << VariantList{""} << "0.00";
        // A precision that is not all digits, such as "3x", falls back to two decimals: 1.23456
        // gives 1.23.
        QTest::newRow("n bad precision") << "{0:n3x}" << VariantList{Variant(1.23456)} << "1.23";
        QTest::newRow("n small") << "{0:n}" << VariantList{Variant(0.5)} << "0.50";
        QTest::newRow("n large no grouping") << "{0:n4}" << VariantList{Variant(1234567.125)}
                                             << "1234567.1250";
        // A currency value of 1.005 renders as 1.01, although the double closest to 1.005 lies
        // slightly below the half.
        QTest::newRow("n currency") << "{0:n}" << VariantList{Variant::FromCurrency(1.005)} << "1.01";
        // xml turns every non-ASCII character, and each of & < > " ', into a decimal character
        // reference such as &#209; for Ñ.
        QTest::newRow("xml") << "{0:xml}" << VariantList{u"Ñu & <b>"} << "&#209;u &#38; &#60;b&#62;";
        QTest::newRow("xml all")
            << "{0:xml}" << VariantList{u"\"'>ÁÉÍÓÚáéíñóú"}
            << "&#34;&#39;&#62;&#193;&#201;&#205;&#211;&#218;&#225;&#233;&#237;&#241;&#243;&#250;";
        // json removes double quotes from the text and wraps the result in double quotes. A null
        // value gives the quoted word null.
        QTest::newRow("json") << "{0:json}" << VariantList{"say \"hi\""} << "\"say hi\"";
        QTest::newRow("json null") << "{0:json}" << VariantList{Variant::Null()} << "\"null\"";
        QTest::newRow("value with braces") << "{0}" << VariantList{"{x}"} << "{x}";
        // Non-ASCII text around a placeholder is copied unchanged.
        QTest::newRow("message template") << u"¿Está seguro de eliminar la carga {0:s}?"_qs
                                          << VariantList{"C-1"}
                                          << u"¿Está seguro de eliminar la carga 'C-1'?"_qs;
    }

    // Runs FormatSQL once per row and compares the whole output, so extra or missing characters
    // anywhere make the row fail.
    void formats()
    {
        QFETCH(QString, fmt);
        QFETCH(VariantList, values);
        QFETCH(QString, expected);
        QCOMPARE(TUtil::FormatSQL(fmt, values), expected);
    }

    // className is compared with Exception::ClassName(), so each row pins the exact exception type
    // and the exact message text.
    void failures_data()
    {
        QTest::addColumn<QString>("fmt");
        QTest::addColumn<VariantList>("values");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("message");

        const VariantList one{Variant(1)};
        // Parse errors quote what follows '{'. An unclosed placeholder quotes everything up to the
        // end ("0"), and an empty {} quotes the lone "}".
        QTest::newRow("unclosed") << "x={0" << one << "Exception" << "Parameter not valid \"0\".";
        QTest::newRow("empty placeholder") << "x={}" << one << "Exception" << "Parameter not valid \"}\".";
        QTest::newRow("unclosed after good") << "{0} and {1:s" << one << "Exception"
                                             << "Parameter not valid \"1:s\".";
        // A code that starts with a digit is reported as an invalid type. An unknown letter code
        // is reported as not supported.
        QTest::newRow("digit format") << "{0:5}" << one << "Exception" << "Param data type invalid.";
        QTest::newRow("unknown format") << "{0:q}" << one << "Exception" << "Param data type not supported.";
        // The index is converted as an integer, so text raises EConvertError. A negative index, or
        // one at or beyond the value count, reports both the index and the count.
        QTest::newRow("index not integer") << "{a}" << one << "EConvertError"
                                           << "'a' is not a valid integer value";
        QTest::newRow("index out of range") << "{1}" << one << "Exception"
                                            << "Parameter index 1 out of range (1 values).";
        QTest::newRow("negative index") << "{-1}" << one << "Exception"
                                        << "Parameter index -1 out of range (1 values).";
        // d, t and dt need a value that converts to a date, so Null and empty text raise
        // EVariantTypeCastError. sn and n accept those same values.
        QTest::newRow("d null") << "{0:d}" << VariantList{Variant::Null()} << "EVariantTypeCastError"
                                << "Could not convert variant of type (Null) into type (Date)";
        QTest::newRow("t empty text") << "{0:t}" << VariantList{""} << "EVariantTypeCastError"
                                      << "Could not convert variant of type (UnicodeString) into type (Date)";
        QTest::newRow("dt null") << "{0:dt}" << VariantList{Variant::Null()} << "EVariantTypeCastError"
                                 << "Could not convert variant of type (Null) into type (Date)";
        QTest::newRow("n text") << "{0:n}" << VariantList{"abc"} << "EVariantTypeCastError"
                                << "Could not convert variant of type (UnicodeString) into type (Double)";
    }

    // If FormatSQL returns normally, the row fails and prints the text it produced. Only Exception
    // and its subclasses are caught and compared here.
    void failures()
    {
        QFETCH(QString, fmt);
        QFETCH(VariantList, values);
        QFETCH(QString, className);
        QFETCH(QString, message);
        try {
            const QString result = TUtil::FormatSQL(fmt, values);
            QFAIL(qPrintable(QStringLiteral("no error, got: ") + result));
        } catch (const Exception &e) {
            QCOMPARE(e.ClassName(), className);
            QCOMPARE(e.Message(), message);
        }
    }

    void linesAreJoinedWithCrLf()
    {
        // ConcatLn joins lines with CRLF and adds no final break. An empty list gives an empty
        // string, and an empty element gives a blank line.
        QCOMPARE(TUtil::ConcatLn({}), QString());
        QCOMPARE(TUtil::ConcatLn({"a"}), QStringLiteral("a"));
        QCOMPARE(TUtil::ConcatLn({"a", "", "b"}), QStringLiteral("a\r\n\r\nb"));
        // The QStringList overload joins the lines with CRLF before placeholders are filled in.
        QCOMPARE(TUtil::FormatSQL(QStringList{"SELECT *", "WHERE ID={0}"}, {Variant(5)}),
                 QStringLiteral("SELECT *\r\nWHERE ID=5"));
    }

    // With comma decimals, dot thousands and a dot time separator, numbers keep '.' with no
    // grouping and dates keep '-'. Only the time inside dt picks up the regional separator, giving
    // 10.30.15.
    void regionalSettingsOnlyReachTheTimeSeparator()
    {
        FormatSettings fs = DotSettings();
        fs.DecimalSeparator = u',';
        fs.ThousandSeparator = u'.';
        fs.TimeSeparator = u'.';
        FormatSettings::SetOverride(fs);
        const Variant v = Variant::FromDateTime(Dt(2020, 3, 1, 10, 30, 15));
        QCOMPARE(TUtil::FormatSQL("{0:n} {1:dt}", {Variant(1234.5), v}),
                 QStringLiteral("1234.50 '2020-03-01 10.30.15'"));
        QCOMPARE(TUtil::StrDBNumeric(-1234567.891, 2), QStringLiteral("-1234567.89"));
        QCOMPARE(TUtil::StrDbDate(v.ToDateTime()), QStringLiteral("2020-03-01"));
    }

    // FixQuote doubles every single quote. Replace is case-sensitive and replaces every match, and
    // an empty search text leaves the input as it is.
    void textHelpers()
    {
        QCOMPARE(TUtil::FixQuote("it's 'x'"), QStringLiteral("it''s ''x''"));
        QCOMPARE(TUtil::Replace("aAaA", "a", "bb"), QStringLiteral("bbAbbA"));
        QCOMPARE(TUtil::Replace("abc", "", "x"), QStringLiteral("abc"));
        // StrDBNumeric rounds half away from zero: 0.005 gives 0.01, -0.004 gives 0.00 with no
        // minus sign, and 99.95 carries into the integer part as 100.0.
        QCOMPARE(TUtil::StrDBNumeric(0.005, 2), QStringLiteral("0.01"));
        QCOMPARE(TUtil::StrDBNumeric(-0.004, 2), QStringLiteral("0.00"));
        QCOMPARE(TUtil::StrDBNumeric(99.95, 1), QStringLiteral("100.0"));
        QCOMPARE(TUtil::StrDBNumeric(7, 0), QStringLiteral("7"));
    }
};

// Runs the tests without a GUI application object. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestFormatSql)
#include "tst_formatsql.moc"
