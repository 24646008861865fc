/*
 * Exercises the Variant value type, the date-serial helpers and the locale-derived format settings
 * with Qt Test. initTestCase installs a format override before any test runs, so every expected
 * string assumes a point decimal separator and a day-first "dd/mm/yyyy" short date. Each *_data
 * slot adds named columns and rows. Its same-named test slot runs once per row and reads that row
 * with QFETCH.
 */
#include "Exception.h"
#include "FormatSettings.h"
#include "Variant.h"

#include <QLocale>
#include <QTest>

class TestVariant : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot once, before any other slot, so the override applies to every
    // conversion checked below.
    void initTestCase()
    {
        FormatSettings fs;
        fs.DecimalSeparator = u'.';
        fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
        FormatSettings::SetOverride(fs);
    }

    void emptyAndNullAreDistinct()
    {
        QVERIFY(Variant().IsEmpty());
        QVERIFY(Variant::Null().IsNull());
        QVERIFY(Variant() != Variant::Null());
        QVERIFY(Variant::Null() == Variant::Null());
        QVERIFY(Variant::Null() != Variant(0));
        // A null value reads as an empty string. The numeric conversion in
        // nullAndBadTextFailToConvert throws instead.
        QCOMPARE(Variant::Null().ToString(), QString());
    }

    void conversions_data()
    {
        QTest::addColumn<Variant>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("asInt");
        QTest::newRow("integer") << Variant(42) << "42" << qint64(42);
        // These two rows expect ties to round to the even integer: 2.5 gives 2, but 3.5 gives 4.
        QTest::newRow("half to even down") << Variant(2.5) << "2.5" << qint64(2);
        QTest::newRow("half to even up") << Variant(3.5) << "3.5" << qint64(4);
        QTest::newRow("text integer") << Variant("17") << "17" << qint64(17);
        // A true boolean is expected to print as "True" and to read as the integer -1, not 1.
        QTest::newRow("boolean") << Variant(true) << "True" << qint64(-1);
        // A currency value keeps all four decimals as text, but its integer reading drops them:
        // 12.3456 gives 12.
        QTest::newRow("currency") << Variant::FromCurrency(12.3456) << "12.3456" << qint64(12);
    }

    void conversions()
    {
        QFETCH(Variant, value);
        QFETCH(QString, text);
        QFETCH(qint64, asInt);
        QCOMPARE(value.ToString(), text);
        QCOMPARE(value.ToInt64(), asInt);
    }

    void nullAndBadTextFailToConvert()
    {
        QVERIFY_THROWS_EXCEPTION(EVariantTypeCastError, Variant::Null().ToDecimal());
        QVERIFY_THROWS_EXCEPTION(EVariantTypeCastError, Variant("").ToDateTime());
        QVERIFY_THROWS_EXCEPTION(EVariantTypeCastError, Variant("abc").ToDecimal());
        // The try block checks the message text. QVERIFY_THROWS_EXCEPTION above already fails the
        // test if nothing is thrown.
        try {
            Variant::Null().ToDecimal();
        } catch (const Exception &e) {
            QCOMPARE(e.Message(), QStringLiteral("Could not convert variant of type (Null) into type (Double)"));
        }
    }

    void dateTimeRoundTrip()
    {
        const TDateTime dt = DateTimeUtil::EncodeDateTime(2020, 3, 1, 10, 30);
        QCOMPARE(DateTimeUtil::FormatDateTime("yyyy-mm-dd hh:nn:ss", dt), QStringLiteral("2020-03-01 10:30:00"));
        QCOMPARE(DateTimeUtil::FromQDate(QDate(1899, 12, 30)), 0.0);
        // Serial 0 is 30 December 1899, so 1 January 1900 is two days later: 2.0.
        QCOMPARE(DateTimeUtil::FromQDate(QDate(1900, 1, 1)), 2.0);
        QCOMPARE(Variant::FromDateTime(dt).ToString(), QStringLiteral("01/03/2020 10:30:00"));
        // Truncating the serial removes the time of day, and the text then shows the date alone,
        // without "00:00:00".
        QCOMPARE(Variant::FromDateTime(std::trunc(dt)).ToString(), QStringLiteral("01/03/2020"));
        QCOMPARE(Variant("2020-03-01 10:30:00").ToDateTime(), dt);
        // Before the base date the time of day still counts forward from midnight.
        const TDateTime before = DateTimeUtil::EncodeDateTime(1899, 12, 29, 6, 0);
        // Worked number: day -1 plus 6 hours (0.25 day) is stored as -1.25. The fraction takes the
        // sign of the day.
        QCOMPARE(before, -1.25);
        QCOMPARE(DateTimeUtil::ToQDateTime(before), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
        // Day numbers without a calendar date give an invalid value instead of overflowing.
        QVERIFY(!DateTimeUtil::ToQDateTime(2e144).isValid());
        QVERIFY(!DateTimeUtil::ToQDateTime(-1e300).isValid());
        QVERIFY(!DateTimeUtil::ToQDateTime(std::nan("")).isValid());
        // A large serial that still maps to a calendar date converts to a valid value. The guard
        // rejects only out-of-range and NaN input.
        QVERIFY(DateTimeUtil::ToQDateTime(2958465.5).isValid());
    }

    void regionalDatePatterns_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("separator");
        // Each row builds settings from a locale. The C locale is expected to keep the day-first
        // four-digit-year pattern.
        QTest::newRow("C keeps the day-first default") << "C" << "dd/mm/yyyy" << "/";
        QTest::newRow("Mexico") << "es_MX" << "dd/mm/yy" << "/";
        QTest::newRow("United States") << "en_US" << "m/d/yy" << "/";
        QTest::newRow("Germany") << "de_DE" << "dd/mm/yy" << ".";
    }

    void regionalDatePatterns()
    {
        QFETCH(QString, locale);
        QFETCH(QString, pattern);
        QFETCH(QString, separator);
        const FormatSettings fs = FormatSettings::FromLocale(QLocale(locale));
        QCOMPARE(fs.ShortDateFormat, pattern);
        QCOMPARE(QString(fs.DateSeparator), separator);
    }

    void currencyDecimalsFollowTheLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("decimals");
        QTest::newRow("C") << "C" << 2;
        QTest::newRow("Mexico") << "es_MX" << 2;
        // The yen has no minor unit, so this row expects zero currency decimals.
        QTest::newRow("Japan (yen)") << "ja_JP" << 0;
    }

    void currencyDecimalsFollowTheLocale()
    {
        QFETCH(QString, locale);
        QFETCH(int, decimals);
        QCOMPARE(FormatSettings::FromLocale(QLocale(locale)).CurrencyDecimals, decimals);
    }

    void textComparedWithNumberIsReadAsNumber()
    {
        // When text meets a number, the text is read as a number. Two texts compare
        // case-sensitively, and Compare returns -1 for "less than".
        QVERIFY(Variant("5") == Variant(5));
        QVERIFY(Variant(0) == Variant(0.0));
        QVERIFY(Variant("a") != Variant("A"));
        QCOMPARE(Variant(1).Compare(Variant(2)), -1);
    }
};

// This builds main without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestVariant)
#include "tst_variant.moc"
