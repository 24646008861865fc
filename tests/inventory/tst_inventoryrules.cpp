/*
 * Checks the inventory rule helpers and the JSON text builders with table-driven QTest cases,
 * using no database and no widgets. ResolveUnitFactor walks the in-memory conversion rows that
 * Fixture builds, multiplying factors from the requested unit's row up its parent links. The other
 * tests call IsInventoriableItem, NeedsItemDetail, LineConvertsToBaseUnit and the InventoryJson
 * builders directly and compare what they return.
 */
#include "InventoryJson.h"
#include "InventoryRules.h"
#include "UnitConversion.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// PIEZA (1) is the base unit; CAJA (2) holds 12 piezas; TARIMA (3) holds 10 cajas; KILO (4) has a variable
// factor; BOLSA (5) points to a row that does not exist; OCULTA (6) is not visible; 7 and 8 point at each
// other.
QList<TUnitConversionRow> Fixture() {
    // Builds one conversion row with defaults of a fixed factor, visible and 0 decimals; only rows
    // 10, 13 and 15 override any of them.
    auto row = [](int id, int unit, Decimal factor, int parent, bool variable = false, bool visible = true,
                  int decimals = 0) {
        TUnitConversionRow r;
        r.ID = id;
        r.UnitID = unit;
        r.Factor = factor;
        r.TargetUnitConversionParentID = parent;
        r.IsVariableFactor = variable;
        r.IsVisible = visible;
        r.Decimals = decimals;
        return r;
    };
    // Row 18 (unit 9) chains to the variable KILO row 13, so unit 9 resolves to 2 × 5 = 10 and
    // takes the variable flag from its parent.
    return {row(10, 1, 1, 0, false, true, 2),
            row(11, 2, 12, 10),
            row(12, 3, 10, 11),
            row(13, 4, 5, 10, true, true, 3),
            row(14, 5, 3, 99),
            row(15, 6, 4, 10, false, false),
            row(16, 7, 2, 17),
            row(17, 8, 3, 16),
            row(18, 9, 2, 13)};
}

} // namespace

class TestInventoryRules : public QObject {
    Q_OBJECT

private slots:
    // Expected results traced through the fixture: unit 3 gives 10 × 12 = 120; unit 7 multiplies
    // rows 16 and 17 once each, 2 × 3 = 6, and ends instead of looping; decimals come from the
    // requested unit's own row, so unit 9 reads 0 although row 13 has 3.
    void unitChain_data() {
        QTest::addColumn<int>("unit");
        QTest::addColumn<double>("current");
        QTest::addColumn<double>("factor");
        QTest::addColumn<bool>("variable");
        QTest::addColumn<int>("decimals");
        QTest::newRow("base unit is 1") << 1 << 0.0 << 1.0 << false << 2;
        QTest::newRow("base row's own factor not applied") << 2 << 0.0 << 12.0 << false << 0;
        QTest::newRow("two links multiply") << 3 << 0.0 << 120.0 << false << 0;
        QTest::newRow("variable factor") << 4 << 0.0 << 5.0 << true << 3;
        // For a variable unit a non-zero entered factor such as 7.5 replaces the row's 5, while
        // 0.0 and 1.0 both fall back to 5; a fixed unit ignores the entered factor.
        QTest::newRow("variable keeps entered factor") << 4 << 7.5 << 7.5 << true << 3;
        QTest::newRow("entered equal to base row factor ignored") << 4 << 1.0 << 5.0 << true << 3;
        QTest::newRow("variable further up the chain") << 9 << 0.0 << 10.0 << true << 0;
        QTest::newRow("fixed factor ignores entered one") << 2 << 7.5 << 12.0 << false << 0;
        QTest::newRow("missing parent stops at last factor") << 5 << 0.0 << 3.0 << false << 0;
        QTest::newRow("invisible unit gives 0") << 6 << 0.0 << 0.0 << false << 0;
        QTest::newRow("unknown unit gives 0") << 42 << 0.0 << 0.0 << false << 0;
        QTest::newRow("cyclic chain ends") << 7 << 0.0 << 6.0 << false << 0;
    }

    void unitChain() {
        QFETCH(int, unit);
        QFETCH(double, current);
        QFETCH(double, factor);
        QFETCH(bool, variable);
        QFETCH(int, decimals);
        // Each case gets a fresh Fixture() list and the same third argument 1; only the unit and
        // the entered factor vary.
        const TUnitFactor result = ResolveUnitFactor(Fixture(), unit, 1, current);
        // The Decimal result is converted to double, so expected factors are written as exact
        // doubles such as 12.0 and 120.0.
        QCOMPARE(double(result.Factor), factor);
        QCOMPARE(result.Variable, variable);
        QCOMPARE(result.Decimals, decimals);
    }

    void inventoriable_data() {
        QTest::addColumn<int>("noInventory");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("expected");
        // Type codes match without regard to case ("n" and "et" pass); "S" and the empty code
        // fail, and a non-zero first argument refuses even "N".
        QTest::newRow("N") << 0 << "N" << true;
        QTest::newRow("lower et") << 0 << "et" << true;
        QTest::newRow("lower n") << 0 << "n" << true;
        QTest::newRow("W") << 0 << "W" << true;
        QTest::newRow("service type") << 0 << "S" << false;
        QTest::newRow("empty type") << 0 << "" << false;
        QTest::newRow("no inventory") << 1 << "N" << false;
    }

    void inventoriable() {
        QFETCH(int, noInventory);
        QFETCH(QString, code);
        QFETCH(bool, expected);
        QCOMPARE(InventoryRules::IsInventoriableItem(noInventory, code), expected);
    }

    void needsDetail() {
        InventoryRules::TItemCompleteness complete;
        complete.UseSerial = true;
        complete.Serial = QStringLiteral("S1");
        complete.UseBatch = true;
        complete.Batch = QStringLiteral("L1");
        complete.UseCustomsDeclaration = true;
        complete.CustomsInfo = QStringLiteral("P1");
        complete.UnitID = 1;
        complete.Quantity = 1;
        complete.QuantityItemUnit = 12;
        complete.Cost = 3;
        QVERIFY(!InventoryRules::NeedsItemDetail(complete));

        const QList<std::function<void(InventoryRules::TItemCompleteness &)>> gaps = {
            [](auto &r) { r.Serial.clear(); },
            [](auto &r) { r.Batch.clear(); },
            [](auto &r) { r.CustomsInfo.clear(); },
            [](auto &r) { r.UnitID = 0; },
            [](auto &r) { r.Quantity = 0; },
            [](auto &r) { r.QuantityItemUnit = 0; },
            [](auto &r) { r.Cost = 0; },
        };
        // Each gap is applied to a fresh copy of the complete record, so every case checks exactly
        // one missing value: an empty serial, batch or customs text, or a zero unit, quantity,
        // base quantity or cost.
        for (const auto &gap : gaps) {
            InventoryRules::TItemCompleteness item = complete;
            gap(item);
            QVERIFY(InventoryRules::NeedsItemDetail(item));
        }
        // With all three tracking flags off, the empty serial, batch and customs texts no longer
        // count as gaps.
        InventoryRules::TItemCompleteness untracked = complete;
        untracked.UseSerial = untracked.UseBatch = untracked.UseCustomsDeclaration = false;
        untracked.Serial.clear();
        untracked.Batch.clear();
        untracked.CustomsInfo.clear();
        QVERIFY(!InventoryRules::NeedsItemDetail(untracked));
    }

    void lineRule() {
        // Only the first call passes: a zero first argument, or equal second and third arguments,
        // make the rule false.
        QVERIFY(InventoryRules::LineConvertsToBaseUnit(1, 2, 1));
        QVERIFY(!InventoryRules::LineConvertsToBaseUnit(0, 2, 1));
        QVERIFY(!InventoryRules::LineConvertsToBaseUnit(1, 1, 1));
    }

    void storeListKeepsOrderAndQuotes() {
        const QString text =
            InventoryJson::StoreList({{7, QStringLiteral("2"), QStringLiteral("LA \"BODEGA\""), 3},
                                      {1, QStringLiteral("10"), QStringLiteral("NORTE\\SUR"), 0}});
        // The first object shows the entries keep the given order (ID 7 before 1), that Name is
        // "Tienda " plus the second field, ": " and the third, and that inner quotes are escaped.
        const QString first =
            QStringLiteral("[{\"ID\":7,\"Name\":\"Tienda 2: LA \\\"BODEGA\\\"\",\"MainWarehouseID\":3},");
        QVERIFY2(text.startsWith(first), qPrintable(text));
        QJsonParseError error;
        // Parsing the text back proves the whole output is valid JSON, including the backslash in
        // NORTE\SUR, and that a 0 warehouse ID is written as a number.
        const QJsonArray stores = QJsonDocument::fromJson(text.toUtf8(), &error).array();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(stores.size(), 2);
        QCOMPARE(stores[0].toObject()["Name"].toString(), QStringLiteral("Tienda 2: LA \"BODEGA\""));
        QCOMPARE(stores[1].toObject()["Name"].toString(), QStringLiteral("Tienda 10: NORTE\\SUR"));
        QCOMPARE(stores[1].toObject()["MainWarehouseID"].toInt(), 0);
        // An empty list gives an empty JSON array.
        QCOMPARE(InventoryJson::StoreList({}), QStringLiteral("[]"));
    }

    void unitListAndLineUUIDs() {
        // Unit names are escaped the same way; LineUUIDs wraps the single UUID in a one-element
        // array.
        QCOMPARE(InventoryJson::UnitList({{1, QStringLiteral("PIEZA")}, {2, QStringLiteral("CAJA 12\"")}}),
                 QStringLiteral("[{\"ID\":1,\"Name\":\"PIEZA\"},{\"ID\":2,\"Name\":\"CAJA 12\\\"\"}]"));
        QCOMPARE(InventoryJson::LineUUIDs(QStringLiteral("AB-1")), QStringLiteral("[{\"UUID\":\"AB-1\"}]"));
    }
};

// Runs without a GUI application object, since nothing here creates widgets.
QTEST_GUILESS_MAIN(TestInventoryRules)
#include "tst_inventoryrules.moc"
