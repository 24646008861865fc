/*
 * Tests pieces of the inventory comparison that need no server. These are row styles by the sign
 * of a difference, the combination text, and the SQL built for each inventory type and show type.
 * They also cover loading a detail packet decoded ahead of time, and the detail model that filters
 * by item and unit and sums a column. DetailPacket builds the packets that the last two tests
 * load.
 */
#include "ClientDataSet.h"
#include "CompareGrid.h"
#include "CompareRules.h"
#include "CountsSql.h"
#include "DataPacket.h"
#include "InventoryCompare.h"

#include <QAbstractItemModelTester>
#include <QtTest>

namespace {

// A detail packet: ItemID, UnitID, QuantityDiff; the rows of one key need not be together.
QByteArray DetailPacket(const QList<VariantList> &ARows)
{
    // Fields are defined before CreateDataSet. Rows are appended in the given order, so one key's
    // rows can be scattered, and Data returns the packet bytes.
    TClientDataSet data;
    data.FieldDefs().Add(QStringLiteral("ItemID"), ftInteger);
    data.FieldDefs().Add(QStringLiteral("UnitID"), ftInteger);
    data.FieldDefs().Add(QStringLiteral("QuantityDiff"), ftFloat);
    data.CreateDataSet();
    for (const VariantList &row : ARows) {
        data.AppendRecord(row);
    }
    return data.Data();
}

} // namespace

class TestCompare : public QObject {
    Q_OBJECT

private slots:
    void rowStyle_data();
    void rowStyle();
    void combinationText_data();
    void combinationText();
    void statementsByTypeAndShowType();
    void packetsReadAheadLoadLikeSetData();
    void detailRowsAndSumsFollowTheData();
};

void TestCompare::rowStyle_data()
{
    QTest::addColumn<Variant>("diff");
    QTest::addColumn<int>("style");

    QTest::newRow("surplus") << Variant(2.5) << int(TCompareRowStyle::Surplus);
    // Any positive difference, however small, is a surplus.
    QTest::newRow("tiny surplus") << Variant(0.000001) << int(TCompareRowStyle::Surplus);
    QTest::newRow("shortage") << Variant(-3) << int(TCompareRowStyle::Shortage);
    QTest::newRow("zero") << Variant(0) << int(TCompareRowStyle::Default);
    QTest::newRow("null") << Variant::Null() << int(TCompareRowStyle::Default);
    // Numeric text is judged by its value, so "-1" gives a shortage.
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
        // The default style sets no background colour at all.
        QVERIFY(!CompareRowBackground(actual).isValid());
    }
}

void TestCompare::combinationText_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("text");

    QTest::newRow("two names") << QStringList{"ROJO", "XL", "", ""} << "ROJO - XL";
    QTest::newRow("gap in the middle") << QStringList{"AZUL", "", "M", ""} << "AZUL - M";
    // An empty first name still takes its place before the separator, giving " - XL", while empty
    // later names are skipped as in "AZUL - M".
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
    // The UUID in single quotes, as it appears inside the statements.
    const QString quoted = QStringLiteral("'") + uuid + QStringLiteral("'");

    // Type 2 restricts to counted items: the join is formatted with the UUID and sits on line 16.
    const QStringList partial =
        CountsSql::CompareSummaryStatement(uuid, 2, false).split(QStringLiteral("\r\n"));
    QCOMPARE(partial.size(), 31 + 9);
    QCOMPARE(partial.at(15), QStringLiteral("INNER JOIN ("));
    QCOMPARE(partial.at(21), QStringLiteral("    PIU.PhysicalInventoryUUID=") + quoted);
    QVERIFY(partial.at(29).isEmpty());
    QCOMPARE(partial.at(30), QStringLiteral("  IOHUDC.PhysicalInventoryUUID=") + quoted + QStringLiteral(" AND"));
    // With the last argument false the only-differences group condition fills its line; with true,
    // as below, that line stays empty.
    QCOMPARE(partial.at(36), CountsSql::OnlyDifferencesGroupLine);
    QCOMPARE(partial.at(37), QStringLiteral("ORDER BY"));

    // Type 1 and "Todo": both optional lines stay as empty lines.
    const QStringList total = CountsSql::CompareDetailStatement(uuid, 1, true).split(QStringLiteral("\r\n"));
    QCOMPARE(total.size(), 39);
    // Optional parts leave empty lines instead of vanishing, so later lines keep their positions.
    QVERIFY(total.at(22).isEmpty());
    QVERIFY(total.at(32).isEmpty());

    // The adjustment input always keeps the only-differences condition.
    const QString adjust = CountsSql::AdjustInputStatement(uuid, 1);
    QVERIFY(adjust.contains(CountsSql::OnlyDifferencesLine + QStringLiteral("\r\n")));
    QVERIFY(!adjust.contains(QStringLiteral("PhysicalInventoryUploadDetail")));
    // Type 1 reads no upload detail, while type 2 joins it.
    QVERIFY(CountsSql::AdjustInputStatement(uuid, 2).contains(QStringLiteral("PhysicalInventoryUploadDetail")));

    QCOMPARE(CountsSql::FolioStatement(QStringLiteral("O'X")),
             QStringLiteral("SELECT Folio FROM InventoryDocument WHERE UUID='O''X'"));
    QCOMPARE(CountsSql::UploadLineCountStatement(uuid).split(QStringLiteral("\r\n")).last(),
             QStringLiteral("  PIU.PhysicalInventoryUUID=") + quoted);
}

void TestCompare::packetsReadAheadLoadLikeSetData()
{
    const QByteArray packet = DetailPacket({{1, 1, 2.5}, {2, 1, -1.0}});
    // Pairs the raw bytes with a result decoded ahead of time.
    InventoryCompare::TComparePacket ahead{packet, std::make_shared<TDataSetPacketCodec::TDecoded>()};
    TDataSetPacketCodec::Decode(packet, *ahead.Decoded);
    TClientDataSet loaded;
    InventoryCompare::LoadPacket(&loaded, ahead);
    // Loading takes the decoded result, leaving the pointer empty.
    QVERIFY(!ahead.Decoded);
    TClientDataSet direct;
    direct.SetData(packet);
    QCOMPARE(loaded.Data(), direct.Data());
    QCOMPARE(loaded.RecordCount(), 2);
    QCOMPARE(loaded.FieldByName(QStringLiteral("QuantityDiff"))->AsFloat(), 2.5);

    // A packet that could not be read ahead reports its error as SetData does, with the dataset's name,
    // and the dataset keeps its rows.
    loaded.SetName(QStringLiteral("cdsCompare"));
    // Half the bytes and no decoded result, so LoadPacket must decode the bytes itself and fails.
    InventoryCompare::TComparePacket broken{packet.left(packet.size() / 2), nullptr};
    try {
        InventoryCompare::LoadPacket(&loaded, broken);
        QFAIL("a truncated packet was loaded");
    } catch (const EDataPacketError &e) {
        QVERIFY2(e.Message().startsWith(QStringLiteral("cdsCompare")), qPrintable(e.Message()));
    }
    // The failed load leaves the two rows loaded earlier in place.
    QCOMPARE(loaded.RecordCount(), 2);
}

void TestCompare::detailRowsAndSumsFollowTheData()
{
    TClientDataSet detail;
    // Rows (1,1,2), (2,1,-1), (1,1,3) and (1,2,7) give a total of 11. The key (1,1) matches
    // records 0 and 2, summing to 5.
    detail.SetData(DetailPacket({{1, 1, 2.0}, {2, 1, -1.0}, {1, 1, 3.0}, {1, 2, 7.0}}));
    QList<TCompareColumn> columns{{QStringLiteral("Diferencia"), QStringLiteral("QuantityDiff"),
                                   QStringLiteral(",0.00;-,0.00"), 100, true}};
    TCompareModel model(&detail, columns);
    // Checks the model's consistency on every change it reports.
    QAbstractItemModelTester tester(&model);

    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(double(model.ColumnSum(0)), 11.0);
    model.SetKey(Variant(1), Variant(1));
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.RecordOf(0), 0);
    QCOMPARE(model.RecordOf(1), 2);
    QCOMPARE(double(model.ColumnSum(0)), 5.0);
    model.SetKey(Variant(3), Variant(1));
    QCOMPARE(model.rowCount(), 0);
    // No rows for the key; the column's format still renders the zero sum.
    QCOMPARE(model.FooterText(0), QStringLiteral("0.00"));

    // Refilled: the key's rows and the sums are those of the new data.
    detail.SetData(DetailPacket({{3, 1, -4.0}, {1, 1, 1.0}, {3, 1, -0.5}}));
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(double(model.ColumnSum(0)), -4.5);
    model.SetKey(Variant(1), Variant(1));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.RecordOf(0), 1);

    // A posted change reaches the sums.
    detail.First();
    // Record 1 is (1,1,1.0), which is changed to 6, so the key's sum is 6. With the key cleared
    // the sum is -4 + 6 - 0.5 = 1.5.
    detail.Next();
    detail.Edit();
    detail.FieldByName(QStringLiteral("QuantityDiff"))->SetAsFloat(6);
    detail.Post();
    QCOMPARE(double(model.ColumnSum(0)), 6.0);
    model.ClearKey();
    QCOMPARE(double(model.ColumnSum(0)), 1.5);
}

QTEST_GUILESS_MAIN(TestCompare)
#include "tst_compare.moc"
