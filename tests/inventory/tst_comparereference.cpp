// A total count of a small mixed store, from the comparison to the stored movements, against values worked
// out by hand: units with factors, serials, batches, rows nobody counted and counted rows the copy lacks.
// The comparison and the adjustments' save are tuned for large stores; this pins what they must produce.

#include "AdjustProcess.h"
#include "DataSetHelpers.h"
#include "DialogService.h"
#include "FormPhysicalEdit.h"
#include "Global.h"
#include "InventoryFixture.h"
#include "LookupComboBox.h"
#include "SqliteDatabase.h"
#include "Util.h"

#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

namespace {

// Rows of a statement as text, one line per row, columns joined by "|" (numbers as SQLite prints them).
QStringList Rows(TSqliteDatabase &ADb, const QString &ASql, const VariantList &AValues = {}) {
    TSqliteStatement statement(ADb, QStringLiteral("SELECT ") + ASql);
    statement.Bind(AValues);
    QStringList rows;
    while (statement.Step()) {
        QStringList columns;
        for (int i = 0; i < statement.ColumnCount(); ++i) {
            columns << (statement.IsNull(i) ? QStringLiteral("-") : statement.Text(i));
        }
        rows << columns.join(u'|');
    }
    return rows;
}

} // namespace

class TestCompareReference : public QObject {
    Q_OBJECT

private:
    const int DefaultPageRows = AdjustInputPageRows();
    std::unique_ptr<TInventoryFixture> FFixture;

    // Stock added to the fixture's warehouse 11: A100 also in boxes (2 boxes = 24 pieces beside its 24
    // pieces), a second telephone serial SN-2, B106 JARABE by batches (L1 10 at cost 7, L2 5 at cost 8; a
    // box is 6 pieces) and 6 pieces of A101 that nobody counts.
    void AddStock() {
        TSqliteDatabase &db = FFixture->Db();
        const auto uuidOf = [&](const char *ATable, int AID) {
            return db
                .Scalar(QStringLiteral("SELECT UUID FROM [%1] WHERE ID=?").arg(QLatin1String(ATable)), {AID})
                .ToString();
        };
        db.Exec(QStringLiteral(
                    "INSERT INTO Item (ID, UUID, Code, Description, ItemTypeID, UnitID, LastCost, UseSerial,"
                    " UseBatch, ConvertEntriesToBaseUnit, NoInventory, ToSale, RecordStatusID)"
                    " VALUES (106, ?, 'B106', 'JARABE', 1, 1, 7, 0, 1, 0, 0, 1, 1)"),
                {TUtil::NewUUID()});
        db.Exec(QStringLiteral(
                    "INSERT INTO ItemUnitConversion (ID, UUID, ItemID, UnitID, Factor, IsVariableFactor,"
                    " IsVisible, TargetUnitConversionParentID, RecordStatusID)"
                    " VALUES (1060, ?, 106, 1, 1, 0, 1, 0, 1), (1062, ?, 106, 2, 6, 0, 1, 1060, 1)"),
                {TUtil::NewUUID(), TUtil::NewUUID()});
        db.Exec(QStringLiteral("UPDATE InventoryOnHand SET Quantity=48 WHERE ID=500"));
        db.Exec(QStringLiteral("UPDATE InventoryOnHand SET Quantity=2 WHERE ID=501"));
        db.Exec(QStringLiteral(
                    "INSERT INTO InventoryOnHand (ID, UUID, StoreID, WarehouseID, ItemID, Quantity, LastCost,"
                    " RecordStatusID) VALUES (502, ?, 1, 11, 106, 15, 7, 1), (503, ?, 1, 11, 101, 6, 3, 1)"),
                {TUtil::NewUUID(), TUtil::NewUUID()});
        const QString h500 = uuidOf("InventoryOnHand", 500);
        const QString h501 = uuidOf("InventoryOnHand", 501);
        const QString h502 = uuidOf("InventoryOnHand", 502);
        const QString h503 = uuidOf("InventoryOnHand", 503);
        db.Exec(QStringLiteral(
                    "INSERT INTO InventoryOnHandDetail (ID, UUID, StoreID, InventoryOnHandID,"
                    " InventoryOnHandUUID, Serial, Batch, Cost, RecordStatusID) VALUES"
                    " (601, ?, 1, 501, ?, 'SN-2', NULL, 450, 1), (602, ?, 1, 502, ?, NULL, 'L1', 7, 1),"
                    " (603, ?, 1, 502, ?, NULL, 'L2', 8, 1)"),
                {TUtil::NewUUID(), h501, TUtil::NewUUID(), h502, TUtil::NewUUID(), h502});
        const VariantList unitDetails{702,
                                      TUtil::NewUUID(),
                                      501,
                                      h501,
                                      601,
                                      uuidOf("InventoryOnHandDetail", 601),
                                      1,
                                      1,
                                      1,
                                      703,
                                      TUtil::NewUUID(),
                                      500,
                                      h500,
                                      {},
                                      {},
                                      2,
                                      2,
                                      24,
                                      704,
                                      TUtil::NewUUID(),
                                      502,
                                      h502,
                                      602,
                                      uuidOf("InventoryOnHandDetail", 602),
                                      1,
                                      10,
                                      10,
                                      705,
                                      TUtil::NewUUID(),
                                      502,
                                      h502,
                                      603,
                                      uuidOf("InventoryOnHandDetail", 603),
                                      1,
                                      5,
                                      5,
                                      706,
                                      TUtil::NewUUID(),
                                      503,
                                      h503,
                                      {},
                                      {},
                                      1,
                                      6,
                                      6};
        TSqliteStatement insert(
            db, QStringLiteral("INSERT INTO InventoryOnHandUnitDetail (ID, UUID, InventoryOnHandID,"
                               " InventoryOnHandUUID, InventoryOnHandDetailID,"
                               " InventoryOnHandDetailUUID, UnitID, Quantity, QuantityItemUnit,"
                               " RecordStatusID) VALUES (?,?,?,?,?,?,?,?,?,1)"));
        for (qsizetype row = 0; row < unitDetails.size(); row += 9) {
            insert.Run(unitDetails.mid(row, 9));
        }
    }

    // A new total inventory `ADescription` in `AForm`, saved after the first save's question, with its first
    // upload "CARGA 1" posted.
    static void StartTotalCount(TFormPhysicalEdit &AForm, TScriptedDialogService &ADialogs,
                                const QString &ADescription) {
        AForm.LoadData();
        Child<QLineEdit>(&AForm, "edtDescription")->setText(ADescription);
        Child<TLookupComboBox>(&AForm, "lcbType")->SetEditValue(1);
        ADialogs.AddAnswer(MsgBox::IDYES);
        AForm.Wizard()->ClickButton(TWizardControl::TButtonKind::Next);
        AForm.Action_AddExecute();
        FieldByNameEx(AForm.PIU(), "Description")->SetAsString(QStringLiteral("CARGA 1"));
        AForm.PIU()->Post();
    }

private slots:
    void init() {
        FFixture = std::make_unique<TInventoryFixture>();
        AddStock();
    }
    void cleanup() {
        FFixture.reset();
        SetAdjustInputPageRows(DefaultPageRows);
    }

    // The adjustments read their input in pages that end between two items; with pages of a row or a few
    // (an item's rows cut by the page's end, an item with more rows than a page) the result is the same.
    // The pages are read on a connection of their own while the movements are built; when that one cannot
    // open, on the task's connection, with the same result.
    void totalCountOfAMixedStore_data() {
        QTest::addColumn<int>("pageRows");
        QTest::addColumn<bool>("readerConnects");
        QTest::newRow("one page") << DefaultPageRows << true;
        QTest::newRow("pages of 1 row") << 1 << true;
        QTest::newRow("pages of 2 rows") << 2 << true;
        QTest::newRow("pages of 3 rows") << 3 << true;
        QTest::newRow("pages of 2 rows, no second connection") << 2 << false;
    }
    void totalCountOfAMixedStore() {
        QFETCH(int, pageRows);
        QFETCH(bool, readerConnects);
        SetAdjustInputPageRows(pageRows);
        TScriptedDialogService dialogs;
        TFormPhysicalEdit form;
        StartTotalCount(form, dialogs, QStringLiteral("TOTAL MIXTO"));
        const QString inventory = form.UUID();
        const QString upload = FieldByNameEx(form.PIU(), "UUID")->AsString();
        TSqliteDatabase &db = FFixture->Db();
        QCOMPARE(FFixture->Count(QStringLiteral("InventoryOnHandUnitDetailCompare"),
                                 QStringLiteral("PhysicalInventoryUUID=?"), {inventory}),
                 7);

        // The counted lines, in this order (a serial counted twice counts once: the first line).
        struct TLine {
            int Item;
            int Unit;
            double Quantity;
            Variant Base;
            const char *Serial;
            const char *Batch;
        };
        const QList<TLine> lines{
            {100, 2, 3, 36, nullptr, nullptr},  // boxes: the box row
            {100, 1, 20, 20, nullptr, nullptr}, // pieces: the piece row
            {100, 2, 1, {}, nullptr, nullptr},  // a box without its base quantity: 12 pieces
            {102, 1, 1, 1, "SN-1", nullptr},    // one of two serials
            {102, 1, 1, 1, "sn-1 ", nullptr},   // the same serial again
            {106, 2, 2, 12, nullptr, "L1"},     // boxes of a batch kept in pieces: 12 pieces
            {106, 1, 1, 1, nullptr, " l1"},     // the same batch written otherwise
            {106, 1, 3, 3, nullptr, "L9"},      // a batch the copy lacks
            {104, 1, 2, 2, nullptr, nullptr},   // an item without stock
        };
        const qint64 uploadID =
            db.Scalar(QStringLiteral("SELECT ID FROM PhysicalInventoryUpload WHERE UUID=?"), {upload})
                .ToInt64();
        QVERIFY(uploadID > 0);
        TSqliteStatement insert(
            db, QStringLiteral("INSERT INTO PhysicalInventoryUploadDetail (UUID,"
                               " PhysicalInventoryUploadID, PhysicalInventoryUploadUUID, StoreID,"
                               " ItemID, UnitID, Quantity, BaseUnitID, QuantityItemUnit, Serial,"
                               " Batch, Cost, RecordStatusID) VALUES (?,?,?,1,?,?,?,1,?,?,?,0,1)"));
        for (const TLine &line : lines) {
            insert.Run({TUtil::NewUUID(), uploadID, upload, line.Item, line.Unit, line.Quantity, line.Base,
                        line.Serial ? Variant(QString::fromLatin1(line.Serial)) : Variant::Null(),
                        line.Batch ? Variant(QString::fromLatin1(line.Batch)) : Variant::Null()});
        }

        form.Wizard()->SetActivePageIndex(2);
        form.Action_ExecuteCompareExecute();
        // Item, unit, serial, batch, origin (1 copy, 2 added), in stock (unit, base), counted (unit, base),
        // cost.
        const QStringList compared = Rows(
            db,
            QStringLiteral(
                "ItemID, UnitID, Serial, Batch, CompareOrigin, Quantity, QuantityItemUnit, Quantity2Compare,"
                " Quantity2CompareBaseUnit, Cost FROM InventoryOnHandUnitDetailCompare"
                " WHERE PhysicalInventoryUUID=? ORDER BY ItemID, UnitID, Serial, Batch"),
            {inventory});
        QCOMPARE(compared, (QStringList{
                               "100|1|-|-|1|24.0|24.0|20.0|20.0|2.5",
                               "100|2|-|-|1|2.0|24.0|4.0|48.0|2.5",
                               "101|1|-|-|1|6.0|6.0|0.0|0.0|3.0",
                               "102|1|SN-1|-|1|1.0|1.0|1.0|1.0|450.0",
                               "102|1|SN-2|-|1|1.0|1.0|0.0|0.0|450.0",
                               "104|1|-|-|2|0.0|0.0|2.0|2.0|80.0",
                               "106|1|-|L1|1|10.0|10.0|13.0|13.0|7.0",
                               "106|1|-|L2|1|5.0|5.0|0.0|0.0|8.0",
                               "106|1|-|L9|2|0.0|0.0|3.0|3.0|7.0",
                           }));

        dialogs.Clear();
        dialogs.AddAnswer(MsgBox::IDYES);
        {
            // New connections go to a port nobody listens on; the shared one is open already.
            QFile ini(ConfigurationIni->FileName());
            QVERIFY(ini.open(QIODevice::ReadOnly));
            const QByteArray text = ini.readAll();
            ini.close();
            const auto restore = qScopeGuard([&] {
                if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                    ini.write(text);
                    ini.close();
                }
            });
            if (!readerConnects) {
                QByteArray broken = text;
                broken.replace(QRegularExpression(QStringLiteral("Port=\\d+"))
                                   .match(QString::fromLatin1(text))
                                   .captured()
                                   .toLatin1(),
                               "Port=1");
                QVERIFY(broken != text);
                QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
                ini.write(broken);
                ini.close();
            }
            form.btnApplyAdjustsClick();
        }
        QCOMPARE(form.result(), 1);
        const QList<TScriptedDialogService::TRecord> messages = dialogs.Messages();
        QCOMPARE(messages.size(), 4);
        QCOMPARE(messages.at(2).Text,
                 QStringLiteral("Se generó el movimiento de entrada 'D60-001-000001' por 10 unidades"));
        QCOMPARE(messages.at(3).Text,
                 QStringLiteral("Se generó el movimiento de salida 'D59-001-000001' por -16 unidades"));

        // Documents and orders: type, folio, quantity, value (base quantity × cost).
        QCOMPARE(Rows(db, QStringLiteral(
                              "DocumentTypeID, Folio, Quantity, Amount, WarehouseID FROM InventoryDocument"
                              " ORDER BY DocumentTypeID")),
                 (QStringList{"59|D59-001-000001|-16.0|-518.0|11", "60|D60-001-000001|10.0|262.0|11"}));
        QCOMPARE(
            Rows(db, QStringLiteral(
                         "DocumentTypeID, Quantity FROM InventoryDocumentOrder ORDER BY DocumentTypeID")),
            (QStringList{"77|16.0", "78|10.0"}));
        QCOMPARE(
            Rows(db,
                 QStringLiteral(
                     "COUNT(*) FROM PhysicalInventory P"
                     " INNER JOIN InventoryDocumentOrder I ON I.UUID=P.InventoryDocumentOrderAdjustInUUID"
                     " INNER JOIN InventoryDocumentOrder O ON O.UUID=P.InventoryDocumentOrderAdjustOutUUID"
                     " WHERE P.UUID=? AND P.DocumentStatusID=6 AND I.DocumentTypeID=78"
                     " AND O.DocumentTypeID=77"),
                 {inventory}),
            QStringList{"1"});

        // Their lines: the differences, numbered from 1 in each document in item and unit order.
        const QString lineColumns = QStringLiteral("H.DocumentTypeID, D.ItemID, D.UnitID, D.Serial, D.Batch, "
                                                   "D.Quantity, D.QuantityItemUnit, D.Cost");
        QCOMPARE(Rows(db, lineColumns +
                              QStringLiteral(" FROM InventoryDocumentDetail D INNER JOIN InventoryDocument H"
                                             " ON H.UUID=D.InventoryDocumentUUID ORDER BY 1, 2, 3, 4, 5")),
                 (QStringList{
                     "59|100|1|-|-|-4.0|-4.0|2.5",
                     "59|101|1|-|-|-6.0|-6.0|3.0",
                     "59|102|1|SN-2|-|-1.0|-1.0|450.0",
                     "59|106|1|-|L2|-5.0|-5.0|8.0",
                     "60|100|2|-|-|2.0|24.0|2.5",
                     "60|104|1|-|-|2.0|2.0|80.0",
                     "60|106|1|-|L1|3.0|3.0|7.0",
                     "60|106|1|-|L9|3.0|3.0|7.0",
                 }));
        QCOMPARE(Rows(db, QStringLiteral(
                              "H.DocumentTypeID, D.Line, D.ItemID, D.UnitID FROM InventoryDocumentDetail D"
                              " INNER JOIN InventoryDocument H ON H.UUID=D.InventoryDocumentUUID"
                              " ORDER BY 1, 2")),
                 (QStringList{"59|1|100|1", "59|2|101|1", "59|3|102|1", "59|4|106|1", "60|1|100|2",
                              "60|2|104|1", "60|3|106|1", "60|4|106|1"}));
        QCOMPARE(Rows(db, QStringLiteral(
                              "H.DocumentTypeID, D.ItemID, D.UnitID, D.Batch, D.Quantity, D.QuantityItemUnit"
                              " FROM InventoryDocumentOrderDetail D INNER JOIN InventoryDocumentOrder H"
                              " ON H.UUID=D.InventoryDocumentOrderUUID ORDER BY 1, 2, 3, 4")),
                 (QStringList{"77|100|1|-|4.0|4.0", "77|101|1|-|6.0|6.0", "77|102|1|-|1.0|1.0",
                              "77|106|1|L2|5.0|5.0", "78|100|2|-|2.0|24.0", "78|104|1|-|2.0|2.0",
                              "78|106|1|L1|3.0|3.0", "78|106|1|L9|3.0|3.0"}));

        // The stock afterwards: every on-hand record of the warehouse and its unit rows.
        QCOMPARE(
            Rows(db, QStringLiteral("H.ItemID, H.Quantity, U.UnitID, D.Serial, D.Batch, U.Quantity,"
                                    " U.QuantityItemUnit FROM InventoryOnHand H"
                                    " INNER JOIN InventoryOnHandUnitDetail U ON U.InventoryOnHandUUID=H.UUID"
                                    " LEFT JOIN InventoryOnHandDetail D ON D.UUID=U.InventoryOnHandDetailUUID"
                                    " WHERE H.WarehouseID=11 ORDER BY 1, 3, 4, 5")),
            (QStringList{
                "100|68.0|1|-|-|20.0|20.0",
                "100|68.0|2|-|-|4.0|48.0",
                "101|0.0|1|-|-|0.0|0.0",
                "102|1.0|1|SN-1|-|1.0|1.0",
                "102|1.0|1|SN-2|-|0.0|0.0",
                "104|2.0|1|-|-|2.0|2.0",
                "106|16.0|1|-|L1|13.0|13.0",
                "106|16.0|1|-|L2|0.0|0.0",
                "106|16.0|1|-|L9|3.0|3.0",
            }));
    }

    // A row that cannot become a movement stops the adjustment while the next pages are being read: the
    // warning reaches the user, and nothing is stored.
    void faultyRowStopsTheReadingAhead() {
        SetAdjustInputPageRows(1);
        TScriptedDialogService dialogs;
        TFormPhysicalEdit form;
        StartTotalCount(form, dialogs, QStringLiteral("TOTAL SIN SERIE"));
        const QString inventory = form.UUID();
        const QString upload = FieldByNameEx(form.PIU(), "UUID")->AsString();
        TSqliteDatabase &db = FFixture->Db();
        const qint64 uploadID =
            db.Scalar(QStringLiteral("SELECT ID FROM PhysicalInventoryUpload WHERE UUID=?"), {upload})
                .ToInt64();
        // The telephone (serials) counted without its serial, between items counted short.
        TSqliteStatement insert(
            db,
            QStringLiteral("INSERT INTO PhysicalInventoryUploadDetail (UUID,"
                           " PhysicalInventoryUploadID, PhysicalInventoryUploadUUID, StoreID,"
                           " ItemID, UnitID, Quantity, BaseUnitID, QuantityItemUnit, Cost, RecordStatusID)"
                           " VALUES (?,?,?,1,?,1,1,1,1,0,1)"));
        for (const int item : {100, 102, 104}) {
            insert.Run({TUtil::NewUUID(), uploadID, upload, item});
        }
        form.Wizard()->SetActivePageIndex(2);
        form.Action_ExecuteCompareExecute();

        dialogs.Clear();
        dialogs.AddAnswer(MsgBox::IDYES);
        QString error;
        try {
            form.btnApplyAdjustsClick();
        } catch (const Exception &e) {
            error = e.Message();
        }
        QVERIFY2(error.contains(QStringLiteral("esta configura para usar serie y el dato esta vacío")),
                 qPrintable(error));
        QCOMPARE(FFixture->Count(QStringLiteral("InventoryDocument")), 0);
        QCOMPARE(FFixture->Count(QStringLiteral("InventoryDocumentDetail")), 0);
        QCOMPARE(
            Rows(db, QStringLiteral("DocumentStatusID FROM PhysicalInventory WHERE UUID=?"), {inventory}),
            QStringList{"3"}); // compared, not applied
    }
};

QTEST_MAIN(TestCompareReference)
#include "tst_comparereference.moc"
