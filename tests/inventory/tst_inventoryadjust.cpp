/*
 * Tests the inventory adjustment builder and SaveDocumentText against in-memory client datasets
 * shaped like the server tables the adjustment writes. Helpers create those tables, an input
 * statement of per-item count differences and a one-row physical inventory. A context supplies a
 * counting UUID generator, a fixed clock and an on-hand lookup that records its calls. Each test
 * runs Build and then reads back what landed in the tables, in the physical inventory row and in
 * the builder's public UUID and line-count members. The last test checks that SaveDocumentText
 * keeps its key order, empties only the datasets flagged for release, and writes each dataset as a
 * hex string of a zipped packet.
 */
#include "AdjustProcess.h"
#include "ClientDataSet.h"
#include "DataSetHelpers.h"
#include "Exception.h"
#include "InventoryAdjust.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QtTest>

#include <memory>

namespace {

using TColumns = QList<std::pair<QString, TFieldType>>;
using TRow = QHash<QString, Variant>;

// String fields get a size of 200 and every other type gets 0, since the size only applies to
// strings. CreateDataSet must run after all field definitions and before the first Append.
std::unique_ptr<TClientDataSet> MakeDataSet(const TColumns &AColumns) {
    auto ds = std::make_unique<TClientDataSet>();
    for (const auto &[name, type] : AColumns) {
        ds->FieldDefs().Add(name, type, type == ftString ? 200 : 0);
    }
    ds->CreateDataSet();
    return ds;
}

// Only the fields named in ARow are set, and the rest stay null. QHash iteration order is
// unspecified, which does no harm here because each SetValue is independent. Post leaves the
// dataset browsing the new record.
void AppendRow(TClientDataSet *ADataSet, const TRow &ARow) {
    ADataSet->Append();
    for (auto it = ARow.begin(); it != ARow.end(); ++it) {
        ADataSet->FieldByName(it.key())->SetValue(it.value());
    }
    ADataSet->Post();
}

// Record columns placed in front of every table, so the builder has somewhere to write IDs, UUIDs,
// creation and update stamps, and record status.
const TColumns StampColumns{{"ID", ftInteger},
                            {"UUID", ftString},
                            {"CreationDate", ftDateTime},
                            {"CreationUserID", ftInteger},
                            {"LastUpdate", ftDateTime},
                            {"LastUpdateUserID", ftInteger},
                            {"RecordStatusID", ftInteger}};

// Item and trace columns shared by both detail tables. They are appended after each table's own
// link and quantity columns.
const TColumns CompareColumns{{"ItemID", ftInteger},
                              {"ItemCombinationID", ftInteger},
                              {"ItemCombinationUUID", ftString},
                              {"UnitID", ftInteger},
                              {"Cost", ftFloat},
                              {"ItemCode", ftString},
                              {"ItemDescription", ftString},
                              {"ItemBarcode", ftString},
                              {"ItemCombinationDescription", ftString},
                              {"InventoryOnHandDetailID", ftInteger},
                              {"InventoryOnHandDetailUUID", ftString},
                              {"Serial", ftString},
                              {"Batch", ftString},
                              {"CustomsInfo", ftString},
                              {"CustomsName", ftString},
                              {"CustomsNumber", ftInteger},
                              {"CustomsInfoDate", ftDate}};

// Header columns shared by the document and order tables. The order table adds its origin document
// and target store and warehouse columns after these.
const TColumns DocumentHead{{"Folio", ftString},
                            {"OriginInventoryDocumentOrderUUID", ftString},
                            {"DocumentDate", ftDateTime},
                            {"StoreID", ftInteger},
                            {"Workstation", ftString},
                            {"WarehouseID", ftInteger},
                            {"CurrencyID", ftInteger},
                            {"Quantity", ftFloat},
                            {"Amount", ftFloat},
                            {"DocumentTypeID", ftInteger},
                            {"DocumentStatusID", ftInteger},
                            {"DocumentConceptID", ftInteger},
                            {"ErpSendStatusID", ftInteger}};

// The server's table schemas, as far as the adjustments write them.
void CreateTables(TAdjustTables &ATables) {
    // StampColumns + AColumns puts the stamp columns first. Definitions go into the datasets that
    // the TAdjustTables members already own, so the tables must be created before any Build.
    auto create = [](TClientDataSet *ADataSet, const TColumns &AColumns) {
        for (const auto &[name, type] : StampColumns + AColumns) {
            ADataSet->FieldDefs().Add(name, type, type == ftString ? 200 : 0);
        }
        ADataSet->CreateDataSet();
    };
    create(ATables.InventoryDocument.get(), DocumentHead);
    // Both detail tables follow the same layout: their own link, line, warehouse and quantity
    // columns, then CompareColumns.
    create(ATables.InventoryDocumentDetail.get(), TColumns{{"InventoryDocumentID", ftInteger},
                                                           {"InventoryDocumentUUID", ftString},
                                                           {"Line", ftInteger},
                                                           {"WarehouseID", ftInteger},
                                                           {"Quantity", ftFloat},
                                                           {"QuantityItemUnit", ftFloat}} +
                                                      CompareColumns);
    create(ATables.InventoryDocumentOrder.get(),
           DocumentHead + TColumns{{"OriginInventoryDocumentUUID", ftString},
                                   {"TargetStoreID", ftInteger},
                                   {"TargetWarehouseID", ftInteger}});
    create(ATables.InventoryDocumentOrderDetail.get(), TColumns{{"InventoryDocumentOrderID", ftInteger},
                                                                {"InventoryDocumentOrderUUID", ftString},
                                                                {"Line", ftInteger},
                                                                {"StoreID", ftInteger},
                                                                {"TargetStoreID", ftInteger},
                                                                {"WarehouseID", ftInteger},
                                                                {"Quantity", ftFloat},
                                                                {"QuantityItemUnit", ftFloat}} +
                                                           CompareColumns);
    // The on-hand detail table takes no CompareColumns. It carries its own trace columns and a
    // cost, which trackedItemsGetOnHandDetails reads back.
    create(ATables.InventoryOnHandDetail.get(), TColumns{{"StoreID", ftInteger},
                                                         {"InventoryOnHandID", ftInteger},
                                                         {"InventoryOnHandUUID", ftString},
                                                         {"Serial", ftString},
                                                         {"SerialGroup", ftString},
                                                         {"Batch", ftString},
                                                         {"CustomsName", ftString},
                                                         {"CustomsNumber", ftInteger},
                                                         {"CustomsInfo", ftString},
                                                         {"CustomsInfoDate", ftDate},
                                                         {"ExpirationDate", ftDateTime},
                                                         {"FabricationDate", ftDate},
                                                         {"FabricationSite", ftString},
                                                         {"Cost", ftFloat}});
}

// The rows of the input statement: the comparison table's columns plus the item flags and differences.
std::unique_ptr<TClientDataSet> MakeInput() {
    // Dotted names such as "Item.UseSerial" are plain field names here. FieldByName matches them
    // exactly as written.
    TColumns columns = StampColumns;
    columns << TColumns{{"PhysicalInventoryUUID", ftString},
                        {"ItemID", ftInteger},
                        {"ItemCombinationID", ftInteger},
                        {"ItemCombinationDescription", ftString},
                        {"UnitID", ftInteger},
                        {"BaseUnitID", ftInteger},
                        {"Quantity", ftFloat},
                        {"QuantityItemUnit", ftFloat},
                        {"Quantity2Compare", ftFloat},
                        {"Quantity2CompareBaseUnit", ftFloat},
                        {"Cost", ftFloat},
                        {"Serial", ftString},
                        {"SerialGroup", ftString},
                        {"Batch", ftString},
                        {"CustomsName", ftString},
                        {"CustomsNumber", ftInteger},
                        {"CustomsInfo", ftString},
                        {"CustomsInfoDate", ftDate},
                        {"ExpirationDate", ftDateTime},
                        {"FabricationDate", ftDate},
                        {"FabricationSite", ftString},
                        {"InventoryOnHandID", ftInteger},
                        {"InventoryOnHandUUID", ftString},
                        {"InventoryOnHandDetailID", ftInteger},
                        {"InventoryOnHandDetailUUID", ftString},
                        {"ItemCode", ftString},
                        {"ItemDescription", ftString},
                        {"Item.UseCombination", ftInteger},
                        {"Item.UseSerial", ftInteger},
                        {"Item.UseBatch", ftInteger},
                        {"Item.UseCustomsDeclaration", ftInteger},
                        {"Item.UseMultiUnit", ftInteger},
                        {"ItemBarcode", ftString},
                        {"ItemCombinationUUID", ftString},
                        {"QuantityDiff", ftFloat},
                        {"QuantityItemUnitDiff", ftFloat}};
    return MakeDataSet(columns);
}

// Builds one input row with unit and base unit both 1 and every trace flag off. ADiff is the
// difference in the counted unit and ABaseDiff the difference in base units. For example,
// DiffRow(2, -1, -12, 1.5) gives ItemCode "SKU-2", InventoryOnHandID 502 and InventoryOnHandUUID
// "IOH-2".
TRow DiffRow(int AItemID, Decimal ADiff, Decimal ABaseDiff, Decimal ACost) {
    return {{"ItemID", AItemID},
            {"UnitID", 1},
            {"BaseUnitID", 1},
            {"ItemCode", QStringLiteral("SKU-%1").arg(AItemID)},
            {"Cost", ACost},
            {"QuantityDiff", ADiff},
            {"QuantityItemUnitDiff", ABaseDiff},
            {"InventoryOnHandID", 500 + AItemID},
            {"InventoryOnHandUUID", QStringLiteral("IOH-%1").arg(AItemID)},
            {"Item.UseSerial", 0},
            {"Item.UseBatch", 0},
            {"Item.UseCustomsDeclaration", 0}};
}

// One row with UUID "PI-1", warehouse 7 and status 3. Its four adjust link columns start null, and
// several tests check whether Build fills them.
std::unique_ptr<TClientDataSet> MakePhysicalInventory() {
    auto pi = MakeDataSet(StampColumns + TColumns{{"WarehouseID", ftInteger},
                                                  {"DocumentStatusID", ftInteger},
                                                  {"InventoryDocumentOrderAdjustInID", ftInteger},
                                                  {"InventoryDocumentOrderAdjustInUUID", ftString},
                                                  {"InventoryDocumentOrderAdjustOutID", ftInteger},
                                                  {"InventoryDocumentOrderAdjustOutUUID", ftString}});
    AppendRow(pi.get(), {{"UUID", "PI-1"}, {"WarehouseID", 7}, {"DocumentStatusID", 3}});
    return pi;
}

// Store 3, warehouse 7 and user 42 are the values the tests compare against in the written rows.
// Passing AOnHandCalls lets a test count the on-hand lookups.
TAdjustContext Context(int *AOnHandCalls = nullptr) {
    TAdjustContext context;
    context.StoreID = 3;
    context.Workstation = QStringLiteral("CAJA-01");
    context.UserID = 42;
    context.WarehouseID = 7;
    // The counter is shared through a shared_ptr, so every copy of the lambda draws from one
    // sequence (U1, U2, ...) and UUIDs never repeat within a run.
    auto counter = std::make_shared<int>(0);
    context.NewUUID = [counter] { return QStringLiteral("U%1").arg(++*counter); };
    // A fixed clock, so every reading returns the same moment. oneMomentStampsTheWholeAdjustment
    // swaps in a moving clock.
    context.Now = [] { return DateTimeUtil::EncodeDateTime(2026, 5, 4, 10, 30); };
    // Returns a one-row packet whose ID encodes the arguments as store*1000 + warehouse*100 + item
    // + combination. With store 3, warehouse 7, item 3 and combination 0 that gives 3703, which
    // trackedItemsGetOnHandDetails expects. The UUID is "IOH-NEW-<item>".
    context.GetInventoryOnHand = [AOnHandCalls](int AStoreID, int AWarehouseID, int AItemID,
                                                int ACombination) {
        if (AOnHandCalls) {
            ++*AOnHandCalls;
        }
        auto ds = MakeDataSet({{"ID", ftInteger}, {"UUID", ftString}});
        AppendRow(ds.get(), {{"ID", AStoreID * 1000 + AWarehouseID * 100 + AItemID + ACombination},
                             {"UUID", QStringLiteral("IOH-NEW-%1").arg(AItemID)}});
        // Only the packet is returned. The local dataset is destroyed when the lambda returns.
        return ds->Data();
    };
    return context;
}

// Reads from the dataset's current record, so callers position it first with Locate, First or
// Next.
double Num(TClientDataSet *ADataSet, const char *AName) {
    return ADataSet->FieldByName(QString::fromLatin1(AName))->Value().ToDouble();
}

QString Text(TClientDataSet *ADataSet, const char *AName) {
    return ADataSet->FieldByName(QString::fromLatin1(AName))->AsString();
}

} // namespace

// Each _data slot feeds table rows to the slot of the same name without the suffix, and QtTest
// runs that slot once per row.
class TestInventoryAdjust : public QObject {
    Q_OBJECT

private slots:
    void noDifferences();
    void movements_data();
    void movements();
    void linesFollowInputOrderPerMovement();
    void trackedItemsGetOnHandDetails();
    void oneMomentStampsTheWholeAdjustment();
    void missingTraceDataStopsEverything_data();
    void missingTraceDataStopsEverything();
    void saveDocumentKeepsOrderAndReleasesOnlyWhatItMay();
};

// A row whose differences are all zero yields no rows in any table. The physical inventory is
// still marked with status 6 and stamped with user 42, and both of its links stay null.
void TestInventoryAdjust::noDifferences() {
    TAdjustTables tables;
    CreateTables(tables);
    auto input = MakeInput();
    AppendRow(input.get(), DiffRow(1, 0, 0, 10));
    auto pi = MakePhysicalInventory();

    TInventoryAdjustBuilder builder(Context());
    builder.Build(input.get(), tables, pi.get());

    // Walks every table through Names and Table(i), so a table added to TAdjustTables is covered
    // without changing this loop. A failure names the table.
    for (int i = 0; i < TAdjustTables::Names.size(); ++i) {
        QVERIFY2(tables.Table(i)->IsEmpty(), qPrintable(TAdjustTables::Names.at(i)));
    }
    QCOMPARE(Num(pi.get(), "DocumentStatusID"), 6.0);
    QCOMPARE(Num(pi.get(), "LastUpdateUserID"), 42.0);
    QVERIFY(pi->FieldByName("InventoryDocumentOrderAdjustInUUID")->IsNull());
    QVERIFY(pi->FieldByName("InventoryDocumentOrderAdjustOutUUID")->IsNull());
}

void TestInventoryAdjust::movements_data() {
    // Each inner list is item, counted-unit difference, base-unit difference and cost, in that
    // order.
    QTest::addColumn<QList<QList<double>>>("rows"); // item, diff, base diff, cost
    QTest::addColumn<double>("quantityIn");
    QTest::addColumn<double>("amountIn");
    QTest::addColumn<double>("quantityOut");
    QTest::addColumn<double>("amountOut");

    // Amount is the value of the movement: base-unit difference times the cost per base unit.
    QTest::newRow("only surpluses") << QList<QList<double>>{{1, 2, 2, 10}, {2, 5, 5, 3}} << 7.0 << 35.0 << 0.0
                                    << 0.0;
    // One shortage: -3 base units at cost 4 gives an amount of -12. With no surplus, no entry
    // documents are expected.
    QTest::newRow("only shortages") << QList<QList<double>>{{1, -3, -3, 4}} << 0.0 << 0.0 << -3.0 << -12.0;
    // Item 1 gives entry quantity 2 and amount 2*10 = 20. The exits are item 2 (-1 box, -12 base
    // at 1.5 gives -18) and item 3 (-3 at 4 gives -12). Exit quantity sums the counted units, -1 +
    // -3 = -4, while the amount uses base units, -18 + -12 = -30.
    QTest::newRow("both, box of 12 counted short")
        << QList<QList<double>>{{1, 2, 2, 10}, {2, -1, -12, 1.5}, {3, -3, -3, 4}} << 2.0 << 20.0 << -4.0
        << -30.0;
}

void TestInventoryAdjust::movements() {
    QFETCH(QList<QList<double>>, rows);
    QFETCH(double, quantityIn);
    QFETCH(double, amountIn);
    QFETCH(double, quantityOut);
    QFETCH(double, amountOut);

    TAdjustTables tables;
    CreateTables(tables);
    auto input = MakeInput();
    for (const QList<double> &r : rows) {
        AppendRow(input.get(), DiffRow(int(r[0]), r[1], r[2], r[3]));
    }
    auto pi = MakePhysicalInventory();
    TInventoryAdjustBuilder builder(Context());
    builder.Build(input.get(), tables, pi.get());

    TClientDataSet *docs = tables.InventoryDocument.get();
    TClientDataSet *orders = tables.InventoryDocumentOrder.get();
    // Each direction with a nonzero quantity expects exactly one document and one order. The bools
    // convert to 0 or 1.
    const int movements = (quantityIn != 0) + (quantityOut != 0);
    QCOMPARE(docs->RecordCount(), movements);
    QCOMPARE(orders->RecordCount(), movements);
    // Every input row here has a nonzero difference, so each row expects exactly one document line
    // and one order line.
    QCOMPARE(tables.InventoryDocumentDetail->RecordCount(), rows.size());
    QCOMPARE(tables.InventoryDocumentOrderDetail->RecordCount(), rows.size());

    // Checks the entry side first, then the exit side. For a direction with no movement, the
    // builder's document UUID must not be found and the physical inventory link must stay empty.
    for (bool entry : {true, false}) {
        const double quantity = entry ? quantityIn : quantityOut;
        const QString docUUID = entry ? builder.EntryDocumentUUID : builder.ExitDocumentUUID;
        const QString orderUUID = entry ? builder.EntryOrderUUID : builder.ExitOrderUUID;
        const QString link = Text(pi.get(), entry ? "InventoryDocumentOrderAdjustInUUID"
                                                  : "InventoryDocumentOrderAdjustOutUUID");
        if (quantity == 0) {
            QVERIFY(!docs->Locate("UUID", docUUID));
            QVERIFY(link.isEmpty());
            continue;
        }
        // The physical inventory links to the order, not the document. The document in turn points
        // at the order through OriginInventoryDocumentOrderUUID, checked below.
        QCOMPARE(link, orderUUID);
        // Locate also moves the current record, so the Num and Text calls that follow read this
        // document's fields.
        QVERIFY(docs->Locate("UUID", docUUID));
        QCOMPARE(Num(docs, "DocumentTypeID"), entry ? 60.0 : 59.0);
        // The document quantity keeps its sign, for example -4 for the exit in the third data row.
        // The order quantity on the next check is its absolute value.
        QCOMPARE(Num(docs, "Quantity"), quantity);
        QCOMPARE(Num(docs, "Amount"), entry ? amountIn : amountOut);
        QCOMPARE(Text(docs, "OriginInventoryDocumentOrderUUID"), orderUUID);
        QCOMPARE(Text(docs, "Workstation"), QStringLiteral("CAJA-01"));
        QCOMPARE(Num(docs, "StoreID"), 3.0);
        QCOMPARE(Num(docs, "WarehouseID"), 7.0);
        QCOMPARE(Num(docs, "DocumentStatusID"), 1.0);
        QCOMPARE(Num(docs, "DocumentConceptID"), 0.0);
        QCOMPARE(Num(docs, "ErpSendStatusID"), 1.0);
        QVERIFY(docs->FieldByName("CurrencyID")->IsNull());
        QCOMPARE(Num(docs, "RecordStatusID"), 1.0);

        QVERIFY(orders->Locate("UUID", orderUUID));
        QCOMPARE(Num(orders, "DocumentTypeID"), entry ? 78.0 : 77.0);
        QCOMPARE(Num(orders, "Quantity"), std::abs(quantity));
        QCOMPARE(Num(orders, "TargetStoreID"), 3.0);
        QCOMPARE(Num(orders, "TargetWarehouseID"), 7.0);
        QVERIFY(orders->FieldByName("OriginInventoryDocumentOrderUUID")->IsNull());
        QVERIFY(orders->FieldByName("OriginInventoryDocumentUUID")->IsNull());
        QCOMPARE(Text(orders, "Workstation"), QStringLiteral("CAJA-01"));
    }

    // Document lines carry the signed difference, order lines its absolute value.
    TClientDataSet *docLines = tables.InventoryDocumentDetail.get();
    TClientDataSet *orderLines = tables.InventoryDocumentOrderDetail.get();
    // Walks both detail tables in lockstep, which assumes the builder appended matching lines in
    // the same order. Only docLines' Eof ends the loop, and the row counts were already checked
    // equal above.
    for (docLines->First(), orderLines->First(); !docLines->Eof(); docLines->Next(), orderLines->Next()) {
        const double diff = Num(docLines, "Quantity");
        QCOMPARE(Num(orderLines, "Quantity"), std::abs(diff));
        QCOMPARE(Num(orderLines, "QuantityItemUnit"), std::abs(Num(docLines, "QuantityItemUnit")));
        // The sign of the difference picks the parent: a positive difference belongs to the entry,
        // anything else to the exit.
        QCOMPARE(Text(docLines, "InventoryDocumentUUID"),
                 diff > 0 ? builder.EntryDocumentUUID : builder.ExitDocumentUUID);
        QCOMPARE(Text(orderLines, "InventoryDocumentOrderUUID"),
                 diff > 0 ? builder.EntryOrderUUID : builder.ExitOrderUUID);
        QCOMPARE(Num(orderLines, "StoreID"), 3.0);
        QCOMPARE(Num(orderLines, "TargetStoreID"), 3.0);
        QCOMPARE(Text(docLines, "ItemCode"), Text(orderLines, "ItemCode"));
        // A document line and its order line each take their own UUID from the shared generator.
        QVERIFY(Text(docLines, "UUID") != Text(orderLines, "UUID"));
    }
    QCOMPARE(Num(pi.get(), "DocumentStatusID"), 6.0);
}

void TestInventoryAdjust::linesFollowInputOrderPerMovement() {
    TAdjustTables tables;
    CreateTables(tables);
    auto input = MakeInput();
    // Input order (ItemID, UnitID): + - + - -
    const QList<std::pair<int, double>> diffs{{1, 1}, {2, -1}, {3, 2}, {4, -2}, {5, -3}};
    for (const auto &[item, diff] : diffs) {
        AppendRow(input.get(), DiffRow(item, diff, diff, 1));
    }
    auto pi = MakePhysicalInventory();
    TInventoryAdjustBuilder builder(Context());
    builder.Build(input.get(), tables, pi.get());

    QStringList lines;
    TClientDataSet *docLines = tables.InventoryDocumentDetail.get();
    TClientDataSet *orderLines = tables.InventoryDocumentOrderDetail.get();
    for (docLines->First(), orderLines->First(); !docLines->Eof(); docLines->Next(), orderLines->Next()) {
        QCOMPARE(Num(orderLines, "Line"), Num(docLines, "Line"));
        // QString::arg(double) with default formatting writes 1.0 as "1", which gives keys like
        // "SKU-1:1".
        lines << QStringLiteral("%1:%2").arg(Text(docLines, "ItemCode")).arg(Num(docLines, "Line"));
    }
    QCOMPARE(lines, (QStringList{"SKU-1:1", "SKU-2:1", "SKU-3:2", "SKU-4:2", "SKU-5:3"}));
    QCOMPARE(builder.EntryLines, 2);
    QCOMPARE(builder.ExitLines, 3);
}

// Three tracked rows. The known batch already references an on-hand detail, so no new detail is
// expected for it. The fresh batch needs a new detail under its existing on-hand record IOH-2. The
// serial has no on-hand record, so the builder must ask GetInventoryOnHand once. That gives 2
// details and 1 call.
void TestInventoryAdjust::trackedItemsGetOnHandDetails() {
    TAdjustTables tables;
    CreateTables(tables);
    auto input = MakeInput();

    TRow known = DiffRow(1, 1, 1, 5); // batch row that refers to an existing on-hand detail
    known["Item.UseBatch"] = 1;
    known["Batch"] = QStringLiteral("L-OLD");
    known["InventoryOnHandDetailID"] = 77;
    known["InventoryOnHandDetailUUID"] = QStringLiteral("IOHD-OLD");
    AppendRow(input.get(), known);

    TRow fresh = DiffRow(2, 2, 2, 6); // a batch found only in the count
    fresh["Item.UseBatch"] = 1;
    fresh["Batch"] = QStringLiteral("L-NEW");
    AppendRow(input.get(), fresh);

    TRow noOnHand = DiffRow(3, -1, -1, 8); // a serial whose item had no on-hand record in the copy
    noOnHand["Item.UseSerial"] = 1;
    noOnHand["Serial"] = QStringLiteral("SN-1");
    // Both the ID and the UUID are cleared, so the row carries no reference to an on-hand record
    // at all.
    noOnHand["InventoryOnHandID"] = Variant::Null();
    noOnHand["InventoryOnHandUUID"] = QString();
    AppendRow(input.get(), noOnHand);

    auto pi = MakePhysicalInventory();
    int onHandCalls = 0;
    TInventoryAdjustBuilder builder(Context(&onHandCalls));
    builder.Build(input.get(), tables, pi.get());

    TClientDataSet *details = tables.InventoryOnHandDetail.get();
    QCOMPARE(details->RecordCount(), 2);
    QCOMPARE(onHandCalls, 1);

    QVERIFY(details->Locate("Batch", QStringLiteral("L-NEW")));
    QCOMPARE(Text(details, "InventoryOnHandUUID"), QStringLiteral("IOH-2"));
    QCOMPARE(Num(details, "StoreID"), 3.0);
    QCOMPARE(Num(details, "Cost"), 6.0);
    // Kept so the lines below can check that they link to this newly created detail.
    const QString newBatchUUID = Text(details, "UUID");

    QVERIFY(details->Locate("Serial", QStringLiteral("SN-1")));
    QCOMPARE(Text(details, "InventoryOnHandUUID"), QStringLiteral("IOH-NEW-3"));
    // Expected ID from the lookup's formula with store 3, warehouse 7, item 3 and combination 0,
    // which gives 3703.
    QCOMPARE(Num(details, "InventoryOnHandID"), 3.0 * 1000 + 7 * 100 + 3);

    TClientDataSet *docLines = tables.InventoryDocumentDetail.get();
    TClientDataSet *orderLines = tables.InventoryDocumentOrderDetail.get();
    QVERIFY(docLines->Locate("ItemCode", QStringLiteral("SKU-1")));
    QCOMPARE(Text(docLines, "InventoryOnHandDetailUUID"), QStringLiteral("IOHD-OLD"));
    QCOMPARE(Num(docLines, "InventoryOnHandDetailID"), 77.0);
    QVERIFY(docLines->Locate("ItemCode", QStringLiteral("SKU-2")));
    QCOMPARE(Text(docLines, "InventoryOnHandDetailUUID"), newBatchUUID);
    // The newly created detail is referenced by UUID only, and the ID field reads 0.
    QCOMPARE(Num(docLines, "InventoryOnHandDetailID"), 0.0);
    QVERIFY(orderLines->Locate("ItemCode", QStringLiteral("SKU-2")));
    QCOMPARE(Text(orderLines, "InventoryOnHandDetailUUID"), newBatchUUID);
}

void TestInventoryAdjust::oneMomentStampsTheWholeAdjustment() {
    // A clock that moves on a minute at every reading: the lines, the on-hand detail, the documents and the
    // physical inventory of one adjustment still carry the one moment it began at.
    TAdjustTables tables;
    CreateTables(tables);
    auto input = MakeInput();
    AppendRow(input.get(), DiffRow(1, 2, 2, 10));
    AppendRow(input.get(), DiffRow(2, -1, -1, 4));
    TRow fresh = DiffRow(3, 1, 1, 6);
    fresh["Item.UseBatch"] = 1;
    fresh["Batch"] = QStringLiteral("L-NEW");
    AppendRow(input.get(), fresh);
    auto pi = MakePhysicalInventory();
    TAdjustContext context = Context();
    auto readings = std::make_shared<int>(0);
    // Each reading returns the next minute (10:00, then 10:01, and so on). Any second reading
    // would leave a later stamp somewhere and fail the comparison.
    context.Now = [readings] { return DateTimeUtil::EncodeDateTime(2026, 5, 4, 10, (*readings)++); };
    TInventoryAdjustBuilder builder(std::move(context));
    builder.Build(input.get(), tables, pi.get());

    const Variant first = Variant::FromDateTime(DateTimeUtil::EncodeDateTime(2026, 5, 4, 10, 0));
    // Build must read the clock exactly once for the whole adjustment.
    QCOMPARE(*readings, 1);
    const QList<std::pair<TClientDataSet *, QStringList>> stamped{
        {tables.InventoryDocumentDetail.get(), {"CreationDate", "LastUpdate"}},
        {tables.InventoryDocumentOrderDetail.get(), {"CreationDate", "LastUpdate"}},
        {tables.InventoryOnHandDetail.get(), {"CreationDate", "LastUpdate"}},
        {tables.InventoryDocument.get(), {"CreationDate", "LastUpdate", "DocumentDate"}},
        {tables.InventoryDocumentOrder.get(), {"CreationDate", "LastUpdate", "DocumentDate"}},
        {pi.get(), {"LastUpdate"}},
    };
    // Each listed dataset must be non-empty, so the stamp check cannot pass vacuously on an empty
    // table. Every record in it is then checked.
    for (const auto &[dataSet, fields] : stamped) {
        QVERIFY(!dataSet->IsEmpty());
        for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
            for (const QString &field : fields) {
                QVERIFY2(dataSet->FieldByName(field)->Value() == first,
                         qPrintable(dataSet->Name() + u'.' + field));
            }
        }
    }
}

void TestInventoryAdjust::missingTraceDataStopsEverything_data() {
    // Each row sets one trace flag on item 2, whose matching trace field stays null, and gives the
    // exception message Build must raise.
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("message");

    QTest::newRow("serial") << "Item.UseSerial"
                            << "El producto 'SKU-2' esta configura para usar serie y el dato esta vacío";
    QTest::newRow("batch") << "Item.UseBatch"
                           << "El producto 'SKU-2' esta configura para usar lote y el dato esta vacío";
    QTest::newRow("customs") << "Item.UseCustomsDeclaration"
                             << "El producto 'SKU-2' esta configura para usar pedimento y el dato esta vacío";
}

// A valid surplus row comes before the flagged row. After the exception, none of the earlier row's
// effects may remain: the physical inventory keeps status 3 in browse state, no documents or
// details exist, and the detail table is not left in insert or edit state.
void TestInventoryAdjust::missingTraceDataStopsEverything() {
    QFETCH(QString, flag);
    QFETCH(QString, message);

    TAdjustTables tables;
    CreateTables(tables);
    auto input = MakeInput();
    AppendRow(input.get(), DiffRow(1, 4, 4, 1));
    TRow tracked = DiffRow(2, -1, -1, 1);
    tracked[flag] = 1;
    AppendRow(input.get(), tracked);
    auto pi = MakePhysicalInventory();

    TInventoryAdjustBuilder builder(Context());
    try {
        builder.Build(input.get(), tables, pi.get());
        // QFAIL returns from the test, so the state checks below are skipped when Build does not
        // throw.
        QFAIL("the missing trace value must stop the adjustments");
    } catch (const Exception &e) {
        QCOMPARE(e.Message(), message);
    }
    QCOMPARE(Num(pi.get(), "DocumentStatusID"), 3.0);
    QCOMPARE(pi->State(), dsBrowse);
    QVERIFY(tables.InventoryDocument->IsEmpty());
    QVERIFY(tables.InventoryOnHandDetail->IsEmpty());
    QCOMPARE(tables.InventoryDocumentDetail->State(), dsBrowse);
}

// SaveDocumentText takes triples of key, dataset and release flag. The test expects the dataset
// flagged true to be empty afterwards and the one flagged false to keep its rows.
void TestInventoryAdjust::saveDocumentKeepsOrderAndReleasesOnlyWhatItMay() {
    const TColumns columns{{"UUID", ftString}, {"Quantity", ftFloat}};
    auto kept = MakeDataSet(columns);
    auto released = MakeDataSet(columns);
    for (int i = 0; i < 3; ++i) {
        AppendRow(kept.get(), {{"UUID", QStringLiteral("K%1").arg(i)}, {"Quantity", i + 0.5}});
        AppendRow(released.get(), {{"UUID", QStringLiteral("R%1").arg(i)}, {"Quantity", -i}});
    }
    // Keys out of alphabetical order: the document keeps the given order.
    const QString text = SaveDocumentText(
        {{QStringLiteral("Zeta"), kept.get(), false}, {QStringLiteral("Alpha"), released.get(), true}});
    // Key order is checked on the raw text because QJsonObject keeps its keys sorted, so the order
    // would be lost once the text is parsed.
    QVERIFY(text.startsWith(QStringLiteral("{\"Zeta\":\"")));
    QVERIFY(text.indexOf(QStringLiteral(",\"Alpha\":\"")) > 0);
    QVERIFY(text.endsWith(QStringLiteral("\"}")));

    QCOMPARE(kept->RecordCount(), 3);
    // The released dataset ends up empty, yet its packet below still holds all three rows, so the
    // packet must be taken before the rows are released.
    QCOMPARE(released->RecordCount(), 0);

    // Both tables travel whole, each as its own dataset's packet.
    const QJsonObject document = QJsonDocument::fromJson(text.toUtf8()).object();
    QCOMPARE(document.size(), 2);
    // Each value is turned back into a dataset by hex decoding, then UnzipDataPacket, then
    // SetData. The rows are listed as "UUID=Quantity", with AsString giving "0.5" and "-1".
    const auto rowsOf = [&](const QString &AKey) {
        TClientDataSet copy;
        copy.SetData(UnzipDataPacket(QByteArray::fromHex(document.value(AKey).toString().toLatin1())));
        QStringList rows;
        for (copy.First(); !copy.Eof(); copy.Next()) {
            rows << copy.FieldByName("UUID")->AsString() + '=' + copy.FieldByName("Quantity")->AsString();
        }
        return rows;
    };
    QCOMPARE(rowsOf("Zeta"), QStringList({"K0=0.5", "K1=1.5", "K2=2.5"}));
    QCOMPARE(rowsOf("Alpha"), QStringList({"R0=0", "R1=-1", "R2=-2"}));
}

// Generates main with a QCoreApplication. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestInventoryAdjust)
#include "tst_inventoryadjust.moc"
