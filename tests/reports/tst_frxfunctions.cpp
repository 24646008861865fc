/*
 * Checks the extra report functions two ways: through a real report, where the expression sits in
 * a summary text that is prepared, and through TFrxFunctions::CallMethod with Variant arguments.
 * initTestCase must run first because it fixes the decimal separator and registers the functions
 * in the shared script library that every expression resolves against. Other slots check the
 * registered names and texts, the address builder, the reprint and copy flags, and which failures
 * throw.
 */
#include "FormatSettings.h"
#include "FrxFunctions.h"
#include "Report.h"
#include "ReportDataSource.h"
#include "Util.h"

#include <QTest>

// The report functions as report templates see them: registered in the shared library and called from
// expressions, and their call handler on its own.
class TestFrxFunctions : public QObject {
    Q_OBJECT

private:
    // Puts the expression in brackets inside the only text of a one-band report, so no data source
    // is needed. Escaping keeps quotes and angle brackets from breaking the XML. The result is the
    // first item of the first prepared page, the only one this template prints.
    static QString Evaluate(const QString &AExpression)
    {
        TReport report;
        report.LoadFromXml(QStringLiteral("<Report><Page><Summary height=\"10\"><Text width=\"190\" height=\"5\">"
                                          "[%1]</Text></Summary></Page></Report>")
                               .arg(AExpression.toHtmlEscaped())
                               .toUtf8());
        report.Prepare();
        return report.Prepared().Pages.at(0).Items.at(0).Text;
    }

private slots:
    void initTestCase()
    {
        FormatSettings fs;
        fs.DecimalSeparator = QChar(0x2E); // "."
        // The override makes results such as 4.5 and 2.5 print with a dot on any machine locale.
        FormatSettings::SetOverride(fs);
        TFrxFunctions::Register();
        TFrxFunctions::Register(); // a second registration changes nothing
    }

    void registeredInOrderWithTheirTexts()
    {
        const TReportScriptLibrary &library = TReportScriptLibrary::Global();
        const QList<const TReportFunction *> functions = library.FunctionsOfCategory(TFrxFunctions::Category);
        QStringList names;
        for (const TReportFunction *fn : functions) {
            names.append(fn->Name);
        }
        // The list is in registration order, not alphabetical. An entry added again by the second
        // Register call would show here as a repeated name.
        QCOMPARE(names, (QStringList{"AmountToText", "AmountToText2", "LPad", "RPad", "IsCopy", "IsReprint",
                                     "VarToInt", "VarToFloat", "BuildAddress", "RoundTo", "SecureDiv", "ReplaceStr"}));
        QCOMPARE(TFrxFunctions::Category, QStringLiteral("Veld KOLM Functions"));
        // Find matches names in any case, so the lower-case lookup still finds BuildAddress.
        const TReportFunction *address = library.Find(QStringLiteral("buildaddress"));
        QCOMPARE(address->Declaration,
                 QStringLiteral("function BuildAddress(const street, noExt, noInt, neighborhood, cp, city, state, "
                                "country: Variant): string"));
        QCOMPARE(address->Description,
                 QStringLiteral("Concat all string parts from a address for build a format standard address."));
        // The count of 8 comes from the declaration: eight names share one Variant type group.
        QCOMPARE(address->ParamCount, 8);
        QCOMPARE(library.Find(QStringLiteral("AmountToText2"))->Declaration,
                 QStringLiteral("function AmountToText2(const amount: Currency; const divisa: string; const "
                                "laguageCode: string): string"));
        QCOMPARE(library.Find(QStringLiteral("ReplaceStr"))->Description,
                 QStringLiteral("Replaces the first or all occurences of a substring OldPattern in SourceString "
                                "with NewPattern."));
        QCOMPARE(library.Find(QStringLiteral("IsCopy"))->ParamCount, 0);
    }

    void results_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");
        QTest::newRow("amount in words") << "AmountToText(1234.56)"
                                         << "UN MIL DOSCIENTOS TREINTA Y CUATRO PESOS 56/100 M.N.";
        // 0.99999 taken to four decimals is 1.0000, so it reads as one peso and 00 cents.
        QTest::newRow("amount is taken to four decimals") << "AmountToText(0.99999)" << "UN PESO 00/100 M.N.";
        QTest::newRow("amount in English dollars") << "AmountToText2(1234.56, 'USD', 'ENU')"
                                                   << "ONE THOUSAND TWO HUNDRED THIRTY FOUR DOLLARS 56/100 ";
        QTest::newRow("lpad") << "LPad(7, 3, '0')" << "007";
        // 12345 at width 3 keeps its last three characters, 345. RPad below keeps the first ones
        // instead.
        QTest::newRow("lpad cuts at the left") << "LPad(12345, 3, '0')" << "345";
        QTest::newRow("rpad") << "RPad('ab', 4, 'xy')" << "abxy";
        QTest::newRow("rpad cuts at the right") << "RPad('abcdef', 4, ' ')" << "abcd";
        // With an empty pad the text comes back unchanged, even though it is shorter than the
        // width.
        QTest::newRow("lpad with an empty pad keeps the text") << "LPad('ab', 4, '')" << "ab";
        QTest::newRow("var to int of text") << "VarToInt('42')" << "42";
        // Text that is not a whole number gives 0. Grouped text given to VarToFloat below also
        // gives 0.
        QTest::newRow("var to int of a decimal text") << "VarToInt('12.5')" << "0";
        // 2.5 becomes 2 and 3.5 becomes 4, so the sum is 6, not the 7 that rounding half up would
        // give.
        QTest::newRow("var to int rounds half to even") << "VarToInt(2.5) + VarToInt(3.5)" << "6";
        QTest::newRow("var to float") << "VarToFloat('2.25') * 2" << "4.5";
        QTest::newRow("var to float of a grouped text") << "VarToFloat('1,234.5')" << "0";
        QTest::newRow("round half to even down") << "RoundTo(2.5, 0)" << "2";
        QTest::newRow("round half to even up") << "RoundTo(3.5, 0)" << "4";
        // A negative digit count rounds to powers of ten: 1250 is 12.5 hundreds, which rounds half
        // to even to 12, giving 1200.
        QTest::newRow("round to hundreds") << "RoundTo(1250, -2)" << "1200";
        QTest::newRow("round to decimals") << "RoundTo(1.23456, 2)" << "1.23";
        QTest::newRow("secure div") << "SecureDiv(10, 4)" << "2.5";
        QTest::newRow("secure div by zero") << "SecureDiv(10, 0)" << "0";
        QTest::newRow("replace every occurrence") << "ReplaceStr('a-b-c', '-', '+')" << "a+b+c";
        QTest::newRow("replace is case-sensitive") << "ReplaceStr('aAa', 'a', 'x')" << "xAx";
        // Both names match in any case, ISCOPY needs no parentheses, and text plus a Boolean
        // concatenates to 005False.
        QTest::newRow("names ignore case") << "lpad(5, 3, '0') + ISCOPY" << "005False";
    }

    void results()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        QCOMPARE(Evaluate(expression), expected);
    }

    void amountToTextIsAmountToText2WithPesos()
    {
        // AmountToText gives the same words as AmountToText2 called with MXN and an empty language
        // code, here for 1234.5.
        QCOMPARE(TFrxFunctions::CallMethod(QStringLiteral("AmountToText"), {Variant(1234.5)}).ToString(),
                 TFrxFunctions::CallMethod(QStringLiteral("AmountToText2"), {Variant(1234.5), Variant("MXN"), Variant("")})
                     .ToString());
    }

    void buildAddress()
    {
        const Variant e;
        // Empty Variants drop their parts. With only street and city given, the two lines are
        // joined by CRLF and the text ends with a period.
        QCOMPARE(TFrxFunctions::CallMethod(QStringLiteral("BuildAddress"),
                                           {Variant("Av. Juárez"), e, e, e, e, Variant("Puebla"), e, e})
                     .ToString(),
                 QStringLiteral("Av. Juárez\r\nPuebla."));
        // With the parts filled, the number gets No., the neighborhood Col. and the postal code
        // C.P. The empty interior number adds nothing, and city, state and country are
        // comma-separated on the second line.
        QCOMPARE(Evaluate(QStringLiteral("BuildAddress('Calle 5', 100, '', 'Centro', '06000', 'Cuauhtémoc', "
                                         "'CDMX', 'México')")),
                 QStringLiteral("Calle 5 No. 100 Col. Centro C.P. 06000\r\nCuauhtémoc, CDMX, México."));
    }

    void flags()
    {
        // The flags are globals read when the expression is evaluated, so each change shows in the
        // next Evaluate. IsReprint works with or without parentheses.
        ReportIsReprint = true;
        ReportIsCopy = false;
        QCOMPARE(Evaluate(QStringLiteral("IsReprint")), QStringLiteral("True"));
        QCOMPARE(Evaluate(QStringLiteral("IsCopy()")), QStringLiteral("False"));
        ReportIsReprint = false;
        QCOMPARE(Evaluate(QStringLiteral("IIF(IsReprint, 'REIMPRESIÓN', 'ORIGINAL')")), QStringLiteral("ORIGINAL"));
    }

    void failures()
    {
        // RoundTo rejects 21 digits with ERoundToRangeError but accepts -20, where 1.5 rounds to
        // 0.
        QVERIFY_THROWS_EXCEPTION(ERoundToRangeError,
                                 TFrxFunctions::CallMethod(QStringLiteral("RoundTo"), {Variant(1.5), Variant(21)}));
        QCOMPARE(TFrxFunctions::CallMethod(QStringLiteral("RoundTo"), {Variant(1.5), Variant(-20)}).ToDecimal(), 0.0L);
        // SecureDiv guards only the zero divisor: text that is no number still throws on
        // conversion.
        QVERIFY_THROWS_EXCEPTION(EVariantTypeCastError,
                                 TFrxFunctions::CallMethod(QStringLiteral("SecureDiv"), {Variant("diez"), Variant(2)}));
        // An unknown name through CallMethod gives an empty Variant instead of an exception.
        QVERIFY(TFrxFunctions::CallMethod(QStringLiteral("NoSuchFunction"), {}).IsEmpty());
    }
};

QTEST_MAIN(TestFrxFunctions)
#include "tst_frxfunctions.moc"
