/*
 * Checks TUtil::CantidadConLetra, which turns an amount, a currency code and a language code into
 * the integer part spelled in upper-case words, the cents as two digits over 100 and a currency
 * suffix. words_data declares rows of amount, currency, language and expected text, and Qt Test
 * runs words once per row. initTestCase installs a process-wide FormatSettings override before any
 * row runs, and cleanupTestCase removes it after the last one, so every row sees the same
 * separators. The rows cover each number range, singular and plural currency names, cents
 * rounding, signs and the switch between Spanish and English.
 */
#include "FormatSettings.h"
#include "Util.h"

#include <QTest>

class TestAmountInWords : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The words must not depend on the regional decimal separator.
        FormatSettings fs;
        fs.DecimalSeparator = u',';
        fs.ThousandSeparator = u'.';
        // Both separators are the reverse of the notation the amounts are written in here, so a
        // row like 1234.56 only passes if the spelled result does not go through these settings;
        // the override stays in force until ClearOverride.
        FormatSettings::SetOverride(fs);
    }
    // Runs once after the last row and drops the override installed in initTestCase.
    void cleanupTestCase() { FormatSettings::ClearOverride(); }

    // The column names and types must match the QFETCH calls in words, or Qt Test fails the row
    // before comparing anything.
    void words_data() {
        QTest::addColumn<double>("amount");
        QTest::addColumn<QString>("currency");
        // Only the exact code ENU gives English; an empty code or any other code gives Spanish, as
        // the last rows of the table show.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");

        // Worked examples.
        QTest::newRow("1234.56") << 1234.56 << "MXN"
                                 << ""
                                 << "UN MIL DOSCIENTOS TREINTA Y CUATRO PESOS 56/100 M.N.";
        // The singular currency name appears only for exactly one: 1 gives UN PESO, while 21 and
        // -1 further down keep PESOS.
        QTest::newRow("one peso") << 1.0 << "MXN"
                                  << ""
                                  << "UN PESO 00/100 M.N.";
        // A zero integer part is still written as CERO, and 0.5 gives the cents as the two digits
        // 50.
        QTest::newRow("cents only") << 0.5 << "MXN"
                                    << ""
                                    << "CERO PESOS 50/100 M.N.";
        // Before the currency noun VEINTIUNO is shortened to VEINTIUN; in Spanish, MXN gets the
        // suffix M.N. and every other non-empty code in these rows gets M.E.
        QTest::newRow("21") << 21.0 << "MXN"
                            << ""
                            << "VEINTIUN PESOS 00/100 M.N.";
        // 100 on its own is CIEN; with anything after it, as with 115 below, it becomes CIENTO.
        QTest::newRow("100 USD") << 100.0 << "USD"
                                 << "" << u"CIEN DÓLARES 00/100 M.E."_qs;
        // A round count of millions puts DE between the number and the currency: 2000000 gives DOS
        // MILLONES DE PESOS, while 3500200 below has no DE.
        QTest::newRow("two million") << 2000000.0 << "MXN"
                                     << ""
                                     << "DOS MILLONES DE PESOS 00/100 M.N.";
        QTest::newRow("one million") << 1000000.0 << "MXN"
                                     << ""
                                     << "UN MILLON DE PESOS 00/100 M.N.";
        QTest::newRow("negative") << -5.0 << "MXN"
                                  << ""
                                  << "MENOS CINCO PESOS 00/100 M.N.";
        // The English words use no AND and no hyphens, and the suffix is empty, so the text ends
        // with a space after 56/100.
        QTest::newRow("english") << 1234.56 << "USD"
                                 << "ENU"
                                 << "ONE THOUSAND TWO HUNDRED THIRTY FOUR DOLLARS 56/100 ";

        // Across the ranges.
        QTest::newRow("units") << 7.0 << "MXN"
                               << ""
                               << "SIETE PESOS 00/100 M.N.";
        QTest::newRow("teens") << 16.0 << "MXN"
                               << ""
                               << "DIECISEIS PESOS 00/100 M.N.";
        QTest::newRow("twenty") << 20.0 << "MXN"
                                << ""
                                << "VEINTE PESOS 00/100 M.N.";
        // Tens and units above 30 are joined with Y, and a final 1 stays UN before the currency
        // name.
        QTest::newRow("tens and units") << 31.0 << "MXN"
                                        << ""
                                        << "TREINTA Y UN PESOS 00/100 M.N.";
        QTest::newRow("round tens") << 90.0 << "MXN"
                                    << ""
                                    << "NOVENTA PESOS 00/100 M.N.";
        QTest::newRow("ciento") << 115.0 << "MXN"
                                << ""
                                << "CIENTO QUINCE PESOS 00/100 M.N.";
        QTest::newRow("cientos") << 600.0 << "MXN"
                                 << ""
                                 << "SEISCIENTOS PESOS 00/100 M.N.";
        QTest::newRow("irregular hundreds") << 999.0 << "MXN"
                                            << ""
                                            << "NOVECIENTOS NOVENTA Y NUEVE PESOS 00/100 M.N.";
        QTest::newRow("hundreds and units") << 705.0 << "MXN"
                                            << ""
                                            << "SETECIENTOS CINCO PESOS 00/100 M.N.";
        // A thousand group of one is written UN MIL, and 1001 then adds UN after it.
        QTest::newRow("one thousand") << 1000.0 << "MXN"
                                      << ""
                                      << "UN MIL PESOS 00/100 M.N.";
        QTest::newRow("1001") << 1001.0 << "MXN"
                              << ""
                              << "UN MIL UN PESOS 00/100 M.N.";
        QTest::newRow("thousands") << 521000.0 << "MXN"
                                   << ""
                                   << "QUINIENTOS VEINTIUN MIL PESOS 00/100 M.N.";
        QTest::newRow("1000001") << 1000001.0 << "MXN"
                                 << ""
                                 << "UN MILLON UN PESOS 00/100 M.N.";
        // 3500200 splits into the groups 3, 500 and 200: TRES MILLONES, QUINIENTOS MIL,
        // DOSCIENTOS, with no DE because the amount is not a round million.
        QTest::newRow("millions") << 3500200.0 << "MXN"
                                  << ""
                                  << "TRES MILLONES QUINIENTOS MIL DOSCIENTOS PESOS 00/100 M.N.";
        // Thousands of millions are written as MIL MILLONES rather than with a word of their own,
        // so 5e9 gives CINCO MIL MILLONES DE PESOS.
        QTest::newRow("thousands of millions") << 5000000000.0 << "MXN"
                                               << ""
                                               << "CINCO MIL MILLONES DE PESOS 00/100 M.N.";
        // 10^12 is BILLON, followed by DE like round millions; 1000000000005 drops the DE because
        // units follow.
        QTest::newRow("one billion") << 1e12 << "MXN"
                                     << ""
                                     << "UN BILLON DE PESOS 00/100 M.N.";
        QTest::newRow("billion and more") << 1000000000005.0 << "MXN"
                                          << ""
                                          << "UN BILLON CINCO PESOS 00/100 M.N.";
        QTest::newRow("billions") << 2e12 << "MXN"
                                  << ""
                                  << "DOS BILLONES DE PESOS 00/100 M.N.";

        // Cents, currencies, languages.
        QTest::newRow("cents round, integer truncates") << 0.995 << "MXN"
                                                        << ""
                                                        << "CERO PESOS 00/100 M.N.";
        // 10.125 gives 13 cents, rounded half up; the row above shows 0.995 as CERO with 00 cents,
        // so the rounded cents do not carry into the integer part.
        QTest::newRow("cents round half up") << 10.125 << "MXN"
                                             << ""
                                             << "DIEZ PESOS 13/100 M.N.";
        // An unknown code leaves the currency name empty, so two spaces stand before 00/100, and
        // the suffix is still M.E.
        QTest::newRow("unknown currency") << 5.0 << "GTQ"
                                          << ""
                                          << "CINCO  00/100 M.E.";
        // With no currency there is neither a name nor a suffix, but the separating spaces remain.
        QTest::newRow("no currency") << 5.0 << ""
                                     << ""
                                     << "CINCO  00/100 ";
        QTest::newRow("euro one") << 1.0 << "EUR"
                                  << ""
                                  << "UN EURO 00/100 M.E.";
        QTest::newRow("soles") << 2.0 << "PEN"
                               << ""
                               << "DOS SOLES 00/100 M.E.";
        QTest::newRow("sol one") << 1.0 << "PEN"
                                 << ""
                                 << "UN SOL 00/100 M.E.";
        // Currency codes match only in exact case, so mxn is handled like an unknown code.
        QTest::newRow("currency code is exact") << 1.0 << "mxn"
                                                << ""
                                                << "UN  00/100 M.E.";
        QTest::newRow("minus one is plural") << -1.0 << "MXN"
                                             << ""
                                             << "MENOS UN PESOS 00/100 M.N.";
        // In English, round millions above one leave two spaces before DOLLARS in the expected
        // text, while one million has a single space.
        QTest::newRow("english millions") << 2000000.0 << "USD"
                                          << "ENU"
                                          << "TWO MILLION  DOLLARS 00/100 ";
        QTest::newRow("english one million") << 1000000.0 << "USD"
                                             << "ENU"
                                             << "ONE MILLION DOLLARS 00/100 ";
        QTest::newRow("english teens") << 119.0 << "USD"
                                       << "ENU"
                                       << "ONE HUNDRED NINETEEN DOLLARS 00/100 ";
        QTest::newRow("english twenty one") << 21.0 << "USD"
                                            << "ENU"
                                            << "TWENTY ONE DOLLARS 00/100 ";
        QTest::newRow("english one dollar") << 1.0 << "USD"
                                            << "ENU"
                                            << "ONE DOLLAR 00/100 ";
        QTest::newRow("english zero") << 0.0 << "USD"
                                      << "ENU"
                                      << "ZERO DOLLARS 00/100 ";
        QTest::newRow("language is case-sensitive") << 2.0 << "MXN"
                                                    << "enu"
                                                    << "DOS PESOS 00/100 M.N.";
        QTest::newRow("other language is Spanish") << 2.0 << "MXN"
                                                   << "ESM"
                                                   << "DOS PESOS 00/100 M.N.";

        // The zero word after millions reads the same for negative amounts.
        QTest::newRow("negative two million") << -2000000.0 << "MXN"
                                              << ""
                                              << "MENOS DOS MILLONES DE PESOS 00/100 M.N.";
        // The sign comes from the whole amount, so -0.25 reads MENOS CERO even though the integer
        // part is zero; -0.00001 below rounds to 0.00 and gets no MENOS.
        QTest::newRow("negative cents only") << -0.25 << "MXN"
                                             << ""
                                             << "MENOS CERO PESOS 25/100 M.N.";
        QTest::newRow("rounds to zero, no sign") << -0.00001 << "MXN"
                                                 << ""
                                                 << "CERO PESOS 00/100 M.N.";
    }

    void words() {
        QFETCH(double, amount);
        QFETCH(QString, currency);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        // A failing QCOMPARE on QString prints both texts, so the whole spelled amount shows up in
        // the failure.
        QCOMPARE(TUtil::CantidadConLetra(amount, currency, language), expected);
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication; the .moc include supplies the
// meta-object code that a Q_OBJECT class defined in a .cpp file needs.
QTEST_GUILESS_MAIN(TestAmountInWords)
#include "tst_amountinwords.moc"
