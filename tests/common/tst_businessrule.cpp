/*
 * Tests EBusinessRuleException, the numbered catalogue of message templates behind it, and
 * ParseBusinessRuleError, which recovers code, data and message from error text. Message() is a
 * marker followed by a JSON object. The tests build exceptions through each constructor, parse
 * that text back and compare the three parts. The catalogue test fixes exactly which codes exist,
 * and the parse rows show the result for text that is partial, padded or not JSON.
 */
#include "BusinessRule.h"
#include "BusinessRuleMessages.h"
#include "DatabaseError.h"

#include <QTest>

class TestBusinessRule : public QObject {
    Q_OBJECT

private slots:
    void catalogueHoldsTheListedCodes()
    {
        const TBusinessRuleMessages &messages = BusinessRuleMessages();
        // 196 is the sum of the range sizes below (2+19+64+6+1+6+9+14+7+1+39+23+5), so adding or
        // dropping a code breaks either this count or the key list.
        QCOMPARE(messages.Count(), 196);
        // The ranges are inclusive and ascending; gaps such as 1001 and 1021 are codes that must
        // not exist, and Keys() has to return the codes sorted for the comparison to hold.
        const QList<QPair<int, int>> ranges = {{999, 1000},  {1002, 1020}, {1022, 1085}, {2000, 2005},
                                               {3000, 3000}, {4000, 4005}, {5001, 5009}, {6001, 6014},
                                               {7001, 7007}, {8000, 8000}, {9000, 9038}, {10001, 10023},
                                               {11001, 11005}};
        QList<int> expected;
        for (const auto &range : ranges) {
            for (int code = range.first; code <= range.second; ++code) {
                expected.append(code);
            }
        }
        QCOMPARE(messages.Keys(), expected);
        // {0} and {1} are placeholders filled from a value list, and {0:nfq} carries a format
        // after the colon.
        QCOMPARE(messages.Items(999), QString::fromUtf8("Esta operación requiere comunicación remota"));
        QCOMPARE(messages.Items(1018), QStringLiteral("Folio \"{0}\" no encontrado para la tienda \"{1}\""));
        QCOMPARE(messages.Items(5002), QStringLiteral("{0:nfq} \"{1:nfq}\" no cubre el monto solicitado"));
        QCOMPARE(messages.Items(8000), QString::fromUtf8("No tiene permitido realizar consulta por mas de {0} Días"));
        // Every listed code needs text that is more than blanks; the failure message names the
        // offending code.
        for (int code : expected) {
            QVERIFY2(!messages.Items(code).trimmed().isEmpty(), qPrintable(QString::number(code)));
        }
    }

    // which selects one of the ten constructors in make(); code, data and msg are what that
    // constructor must store.
    void payloadOfEachConstructor_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("msg");
        const QString m999 = QString::fromUtf8("Esta operación requiere comunicación remota");
        QTest::newRow("Msg") << 0 << 0 << "" << "Sin existencia";
        // With the values A'B and 7, the template Folio {0:s} {1} gives Folio 'A''B' 7: :s wraps
        // the text in single quotes and doubles any quote inside it.
        QTest::newRow("Msg, Values") << 1 << 0 << "" << "Folio 'A''B' 7";
        // A constructor given only a code takes its text from the catalogue.
        QTest::newRow("Code") << 2 << 999 << "" << m999;
        QTest::newRow("Code, Data") << 3 << 999 << "{\"x\":1}" << m999;
        // Codes 12 and 5 are not in the catalogue, yet these constructors raise nothing, because
        // the text they are given is stored as the message.
        QTest::newRow("Code, Msg") << 4 << 12 << "" << "propio";
        QTest::newRow("Code, Msg, Data") << 5 << 12 << "d" << "propio";
        QTest::newRow("Code, Values") << 6 << 1018 << "" << "Folio \"F-1\" no encontrado para la tienda \"3\"";
        QTest::newRow("Code, Data, Values") << 7 << 1018 << "d" << "Folio \"F-1\" no encontrado para la tienda \"3\"";
        QTest::newRow("Code, Msg, Values") << 8 << 5 << "" << "Total 3";
        QTest::newRow("Code, Msg, AData, Values") << 9 << 5 << "dd" << "Total 3";
    }

    void payloadOfEachConstructor()
    {
        QFETCH(int, which);
        QFETCH(int, code);
        QFETCH(QString, data);
        QFETCH(QString, msg);
        const VariantList folio = {"F-1", 3};
        // The default branch covers row 9, the constructor taking code, template, data and values.
        const auto make = [&]() -> EBusinessRuleException {
            switch (which) {
            case 0: return EBusinessRuleException(QStringLiteral("Sin existencia"));
            case 1: return EBusinessRuleException(QStringLiteral("Folio {0:s} {1}"), VariantList{"A'B", 7});
            case 2: return EBusinessRuleException(999);
            case 3: return EBusinessRuleException(999, TData("{\"x\":1}"));
            case 4: return EBusinessRuleException(12, QStringLiteral("propio"));
            case 5: return EBusinessRuleException(12, QStringLiteral("propio"), TData("d"));
            case 6: return EBusinessRuleException(1018, folio);
            case 7: return EBusinessRuleException(1018, TData("d"), folio);
            case 8: return EBusinessRuleException(5, QStringLiteral("Total {0}"), VariantList{3});
            default: return EBusinessRuleException(5, QStringLiteral("Total {0}"), TData("dd"), VariantList{3});
            }
        };
        const EBusinessRuleException e = make();
        QCOMPARE(e.Code(), code);
        QCOMPARE(e.Data(), data);
        QCOMPARE(e.Msg(), msg);
        QCOMPARE(e.ClassName(), QStringLiteral("EBusinessRuleException"));
        // The parsed Code is text, so the int is compared through QString::number; rows without a
        // code come back as "0".
        const TBusinessRuleException parsed = ParseBusinessRuleError(e.Message());
        QCOMPARE(parsed.Code, QString::number(code));
        QCOMPARE(parsed.Data, data);
        QCOMPARE(parsed.Msg, msg);
    }

    void exactPayloadText()
    {
        // Exact layout: marker, then Code as a JSON string, Data and Msg in that order with no
        // spaces; a double quote inside Msg or Data is written as backslash-quote.
        QCOMPARE(EBusinessRuleException(999).Message(),
                 QString::fromUtf8("#EBusinessRuleException{\"Code\":\"999\",\"Data\":\"\","
                                   "\"Msg\":\"Esta operación requiere comunicación remota\"}"));
        QCOMPARE(EBusinessRuleException(7, QStringLiteral("di \"hola\""), TData("a\"b")).Message(),
                 QStringLiteral("#EBusinessRuleException{\"Code\":\"7\",\"Data\":\"a\\\"b\","
                                "\"Msg\":\"di \\\"hola\\\"\"}"));
    }

    void awkwardMessagesSurviveTheRoundTrip_data()
    {
        QTest::addColumn<QString>("msg");
        // Each text needs escaping in JSON and is used for both Msg and Data, so both fields go
        // through the escaping.
        QTest::newRow("double quotes") << "El \"folio\" \"\"doble\"\"";
        QTest::newRow("backslashes") << "C:\\temp\\nuevo \\\" fin\\";
        QTest::newRow("line breaks") << "linea 1\r\nlinea 2\tcol";
        QTest::newRow("accents") << QString::fromUtf8("¿Año? ¡Sí! ñ");
        // The real marker comes first, so a copy of the marker inside Msg does not change what is
        // parsed.
        QTest::newRow("marker inside") << "#EBusinessRuleException{}";
    }

    void awkwardMessagesSurviveTheRoundTrip()
    {
        QFETCH(QString, msg);
        const EBusinessRuleException e(44, msg, TData(msg));
        // The parser skips any text before the marker, such as this prefix.
        const TBusinessRuleException parsed = ParseBusinessRuleError(QStringLiteral("Remote error: ") + e.Message());
        QCOMPARE(parsed.Msg, msg);
        QCOMPARE(parsed.Data, msg);
        QCOMPARE(parsed.Code, QStringLiteral("44"));
    }

    void unknownCodeRaisesItemNotFound()
    {
        try {
            // A code missing from the catalogue makes the constructor throw EListError before any
            // exception object exists; 1001 below falls in a gap between ranges.
            EBusinessRuleException e(424242);
            QFAIL("no error");
        } catch (const EListError &e) {
            QCOMPARE(e.Message(), QStringLiteral("Item not found"));
        }
        QVERIFY_THROWS_EXCEPTION(EListError, EBusinessRuleException(1001, TData("x")));
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<QString>("data");
        QTest::newRow("prefix before the marker")
            << "Error en el servidor: #EBusinessRuleException{\"Code\":\"7\",\"Data\":\"\",\"Msg\":\"x\"}" << "7"
            << "x" << "";
        // These rows expect three empty strings, not an exception, whenever the marker is not
        // followed by one complete JSON object.
        QTest::newRow("empty object") << "#EBusinessRuleException{}" << "" << "" << "";
        QTest::newRow("not json") << "#EBusinessRuleException no es JSON" << "" << "" << "";
        QTest::newRow("array") << "#EBusinessRuleException[1,2]" << "" << "" << "";
        QTest::newRow("no marker") << "Access violation at address 0" << "" << "" << "";
        QTest::newRow("empty text") << "" << "" << "" << "";
        QTest::newRow("truncated") << "#EBusinessRuleException{\"Code\":\"7\",\"Msg\":\"x" << "" << "" << "";
        // Anything after the closing brace makes the whole text malformed, so even the valid Code
        // is dropped.
        QTest::newRow("trailing text") << "#EBusinessRuleException{\"Code\":\"7\"} y mas" << "" << "" << "";
        QTest::newRow("some members only") << "#EBusinessRuleException{\"Msg\":\"solo\"}" << "" << "solo" << "";
        // A numeric Code is accepted and turned into its decimal text; members other than Code,
        // Data and Msg are ignored.
        QTest::newRow("numeric code") << "#EBusinessRuleException{\"Code\":8000,\"Msg\":\"m\"}" << "8000" << "m" << "";
        QTest::newRow("other members ignored") << "#EBusinessRuleException{\"Otro\":\"z\"}" << "" << "" << "";
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, code);
        QFETCH(QString, msg);
        QFETCH(QString, data);
        const TBusinessRuleException parsed = ParseBusinessRuleError(text);
        QCOMPARE(parsed.Code, code);
        QCOMPARE(parsed.Msg, msg);
        QCOMPARE(parsed.Data, data);
    }
};

QTEST_GUILESS_MAIN(TestBusinessRule)
#include "tst_businessrule.moc"
