#include "CompareRules.h"
#include "CountsSql.h"

#include <QtTest>

class TestCompare : public QObject {
    Q_OBJECT

private slots:
    void rowStyle_data();
    void rowStyle();
    void combinationText_data();
    void combinationText();
    void statementsByTypeAndShowType();
};

void TestCompare::rowStyle_data()
{
    QTest::addColumn<Variant>("diff");
    QTest::addColumn<int>("style");

    QTest::newRow("surplus") << Variant(2.5) << int(TCompareRowStyle::Surplus);
    QTest::newRow("tiny surplus") << Variant(0.000001) << int(TCompareRowStyle::Surplus);
    QTest::newRow("shortage") << Variant(-3) << int(TCompareRowStyle::Shortage);
    QTest::newRow("zero") << Variant(0) << int(TCompareRowStyle::Default);
    QTest::newRow("null") << Variant::Null() << int(TCompareRowStyle::Default);
    QTest::newRow("numeric text") << Variant("-1") << int(TCompareRowStyle::Shortage);
}

void TestCompare::rowStyle()
{
    QFETCH(Variant, diff);
    QFETCH(int, style);
    const TCompareRowStyle actual = CompareRowStyleOf(diff);
    QCOMPARE(int(actual), style);
    if (actual == TCompareRowStyle::Surplus) {
        QCOMPARE(CompareRowBackground(actual), QColor(230, 230, 255));
        QCOMPARE(CompareRowForeground(actual), QColor(0, 0, 128));
    } else if (actual == TCompareRowStyle::Shortage) {
        QCOMPARE(CompareRowBackground(actual), QColor(255, 230, 230));
        QCOMPARE(CompareRowForeground(actual), QColor(128, 0, 0));
    } else {
        QVERIFY(!CompareRowBackground(actual).isValid());
    }
}

void TestCompare::combinationText_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("text");

    QTest::newRow("two names") << QStringList{"ROJO", "XL", "", ""} << "ROJO - XL";
    QTest::newRow("gap in the middle") << QStringList{"AZUL", "", "M", ""} << "AZUL - M";
    QTest::newRow("only the second") << QStringList{"", "XL", "", ""} << " - XL";
    QTest::newRow("all four") << QStringList{"A", "B", "C", "D"} << "A - B - C - D";
    QTest::newRow("none") << QStringList{"", "", "", ""} << "";
}

void TestCompare::combinationText()
{
    QFETCH(QStringList, options);
    QFETCH(QString, text);
    QCOMPARE(CombinationText(options.at(0), options.at(1), options.at(2), options.at(3)), text);
}

void TestCompare::statementsByTypeAndShowType()
{
    const QString uuid = QStringLiteral("6F1C3A0E-0000-4000-8000-000000000001");
    const QString quoted = QStringLiteral("'") + uuid + QStringLiteral("'");

    // Type 2 restricts to counted items: the join is formatted with the UUID and sits on line 16.
    const QStringList partial =
        CountsSql::CompareSummaryStatement(uuid, 2, false).split(QStringLiteral("\r\n"));
    QCOMPARE(partial.size(), 30 + 9);
    QCOMPARE(partial.at(15), QStringLiteral("INNER JOIN ("));
    QCOMPARE(partial.at(21), QStringLiteral("    PIU.PhysicalInventoryUUID=") + quoted);
    QCOMPARE(partial.at(29), CountsSql::OnlyDifferencesLine);
    QCOMPARE(partial.at(30), QStringLiteral("  IOHUDC.PhysicalInventoryUUID=") + quoted + QStringLiteral(" AND"));

    // Type 1 and "Todo": both optional lines stay as empty lines.
    const QStringList total = CountsSql::CompareDetailStatement(uuid, 1, true).split(QStringLiteral("\r\n"));
    QCOMPARE(total.size(), 39);
    QVERIFY(total.at(22).isEmpty());
    QVERIFY(total.at(32).isEmpty());

    // The adjustment input always keeps the only-differences condition.
    const QString adjust = CountsSql::AdjustInputStatement(uuid, 1);
    QVERIFY(adjust.contains(CountsSql::OnlyDifferencesLine + QStringLiteral("\r\n")));
    QVERIFY(!adjust.contains(QStringLiteral("PhysicalInventoryUploadDetail")));
    QVERIFY(CountsSql::AdjustInputStatement(uuid, 2).contains(QStringLiteral("PhysicalInventoryUploadDetail")));

    QCOMPARE(CountsSql::FolioStatement(QStringLiteral("O'X")),
             QStringLiteral("SELECT Folio FROM InventoryDocument WHERE UUID='O''X'"));
    QCOMPARE(CountsSql::UploadLineCountStatement(uuid).split(QStringLiteral("\r\n")).last(),
             QStringLiteral("  PIU.PhysicalInventoryUUID=") + quoted);
}

QTEST_GUILESS_MAIN(TestCompare)
#include "tst_compare.moc"
