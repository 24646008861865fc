// What the server decides whatever the client checked: the permissions of the caller's role and the
// finality of an applied physical inventory. Every call goes through the real wire protocol and proxy.

#include "AppServerFixture.h"
#include "BusinessRule.h"
#include "RemoteErrors.h"
#include "SqlDialect.h"

#include <QtTest>
#include <functional>

namespace {

using TColumn = TAppServerFixture::TColumn;
using TCall = std::function<void(TKOLMLocalServerMethodsClient &)>;

// Drives the application server through its client proxy and checks that permission refusals and
// the finality of applied physical inventories hold on the server side. The namespace helpers turn
// rows into hex packets, and `TAppServerFixture::Document` wraps them into the save document that
// `POS_SavePhysicalInventory` takes. Each test gets a fresh fixture from `init`, which must exist
// before `Client` or `Exec` are used. A test seeds data through an administrator client, picks one
// call from a name-to-lambda map by its data row, and compares `Fingerprint` snapshots taken
// before and after the call.
const QList<TColumn> &HeaderColumns = InventoryHeaderColumns;
const QList<TColumn> &UploadColumns = InventoryUploadColumns;

// Values in `Line` are given in this column order, so a change here must be matched there.
const QList<TColumn> LineColumns{
    {"UUID", ftWideString, 36},    {"PhysicalInventoryUploadUUID", ftWideString, 36},
    {"ItemID", ftInteger},         {"UnitID", ftInteger},
    {"Quantity", ftFloat},         {"BaseUnitID", ftInteger},
    {"QuantityItemUnit", ftFloat}, {"RecordStatusID", ftInteger}};

const QList<TColumn> &DocumentColumns = AdjustmentDocumentColumns;
const QList<TColumn> &DocumentLineColumns = AdjustmentDocumentLineColumns;

// Every packet stamps its date with the current time, so two packets built a moment apart differ
// only in this value.
Variant Now() {
    return Variant::FromDateTime(DateTimeUtil::Now());
}

// Builds the header row of inventory `AUUID` in document state `AStatus` and warehouse
// `AWarehouse`; the tests pass 3 for an inventory in process, 6 for applied, and record status 2
// for a header marked deleted.
std::pair<QString, QString> Header(const QString &AUUID, int AStatus, int AWarehouse = 1,
                                   const QString &ADescription = "CONTEO", int ARecordStatus = 1) {
    return {"PhysicalInventory",
            TAppServerFixture::PacketHex(
                HeaderColumns, {{AUUID, ADescription, 1, AWarehouse, 1, Now(), AStatus, ARecordStatus}})};
}

// Builds one upload row tying `AUUID` to inventory `AInventory`; saving an existing UUID with
// another inventory or description is how the tests move or rename an upload.
std::pair<QString, QString> Upload(const QString &AUUID, const QString &AInventory,
                                   const QString &ADescription = "CARGA") {
    return {"PhysicalInventoryUpload",
            TAppServerFixture::PacketHex(UploadColumns, {{AUUID, AInventory, ADescription, 1}})};
}

// A counted line of item 1 in pieces.
std::pair<QString, QString> Line(const QString &AUUID, const QString &AUpload, double AQuantity,
                                 int ARecordStatus = 1) {
    // Unit and base unit are both 1, so `QuantityItemUnit` repeats `AQuantity`: `Line("L", "U",
    // 2)` gives ItemID 1, UnitID 1, Quantity 2, BaseUnitID 1, QuantityItemUnit 2, RecordStatusID
    // 1.
    return {"PhysicalInventoryUploadDetail",
            TAppServerFixture::PacketHex(LineColumns,
                                         {{AUUID, AUpload, 1, 1, AQuantity, 1, AQuantity, ARecordStatus}})};
}

// The adjustments save of an inventory of warehouse 1: the header in state 6 and an entry document of
// `AQuantity` pieces of an item, made at a workstation of `AStore` (the client writes its own store).
QString ApplyDocument(const QString &AInventory, double AQuantity, int AStore = 1, int AItem = 1) {
    // The entry document and its detail share this UUID, which links the detail to its document
    // inside one save.
    const QString document = TSqlDialect::NewUUID();
    return TAppServerFixture::Document(
        {Header(AInventory, 6),
         {"InventoryDocument",
          TAppServerFixture::PacketHex(DocumentColumns, {{document, AStore, 1, 60, AQuantity, Now()}})},
         {"InventoryDocumentDetail",
          TAppServerFixture::PacketHex(DocumentLineColumns, {{TSqlDialect::NewUUID(), document, 1, 1, AItem,
                                                              1, AQuantity, AQuantity}})}});
}

// Several pairs in one save go to the server as a single call, which is how tests check that a
// save is refused as a whole.
QString Save(const QList<std::pair<QString, QString>> &APairs) {
    return TAppServerFixture::Document(APairs);
}

// Builds the JSON array the delete calls take: {"a","b"} gives [{"UUID":"a"},{"UUID":"b"}], and an
// empty list gives "[]".
QString UUIDList(const QStringList &AUUIDs) {
    QStringList objects;
    for (const QString &uuid : AUUIDs) {
        objects << QString("{\"UUID\":\"%1\"}").arg(uuid);
    }
    return "[" + objects.join(",") + "]";
}

} // namespace

class TstServerGuards : public QObject {
    Q_OBJECT

private:
    // Recreated by `init` and released by `cleanup`, so no rows carry over from one test function
    // to the next.
    std::unique_ptr<TAppServerFixture> FFixture;

    // Holds the connection and the proxy built on it; the proxy is given the connection's DBX
    // connection, so the connection must outlive every call made through `Server`.
    struct TClient {
        std::unique_ptr<TSQLConnection> Connection;
        std::unique_ptr<TKOLMLocalServerMethodsClient> Server;
    };

    // Connects as user `AUserID` from a workstation of store `AStoreID`.
    TClient Client(int AStoreID, int AUserID) {
        TClient client;
        client.Connection = FFixture->Connect(AStoreID, AUserID);
        client.Server = std::make_unique<TKOLMLocalServerMethodsClient>(client.Connection->DBXConnection());
        return client;
    }

    // Opens a connection straight to the database, bypassing the server, so role permissions can
    // be changed between calls.
    void Exec(const QString &ASql, const VariantList &AValues = {}) { FFixture->Open()->Exec(ASql, AValues); }

    // Everything a refused call could have changed: the inventories, uploads and lines, the counted
    // quantities of the comparison, the adjustment documents, the stock and the folio sequences.
    QString Fingerprint() {
        // Each select has a full ORDER BY, so the same data always gives the same text and two
        // snapshots can be compared as strings.
        const QStringList rows{
            "UUID, Description, DocumentStatusID, RecordStatusID FROM PhysicalInventory ORDER BY UUID",
            "UUID, Description, PhysicalInventoryUUID, QuantityItemUnit FROM PhysicalInventoryUpload"
            " ORDER BY UUID",
            "UUID, PhysicalInventoryUploadUUID, Quantity, RecordStatusID FROM PhysicalInventoryUploadDetail"
            " ORDER BY UUID",
            "PhysicalInventoryUUID, ItemID, UnitID, Quantity2Compare FROM InventoryOnHandUnitDetailCompare"
            " ORDER BY PhysicalInventoryUUID, ID",
            "UUID, Folio FROM InventoryDocument ORDER BY UUID",
            "UUID FROM InventoryOnHandDetail ORDER BY UUID",
            "ID, StoreID, Quantity FROM InventoryOnHand ORDER BY ID",
            "ID, Quantity FROM InventoryOnHandUnitDetail ORDER BY ID",
            "StoreID, DocumentTypeID, LastNumber FROM DocumentSequence ORDER BY StoreID, DocumentTypeID",
        };
        QString text;
        for (const QString &select : rows) {
            // The blank line between tables keeps the rows of one table from running into the next
            // one in the compared text.
            text += FFixture->Rows("SELECT " + select) + "\n\n";
        }
        return text;
    }

    // Runs a call that the server must refuse with a business rule whose message contains `AExpected`.
    void ExpectRefusal(const TCall &ACall, TKOLMLocalServerMethodsClient &AServer, const QString &AExpected) {
        // Only `ERemoteMethodError` is caught; any other exception leaves this helper and fails
        // the test on its own.
        try {
            ACall(AServer);
            QFAIL("the server accepted the call");
        } catch (const ERemoteMethodError &error) {
            // The prefix shows the error is a business rule raised by the server, not a transport
            // or database failure.
            QVERIFY2(error.Message().startsWith("#EBusinessRuleException{"), qPrintable(error.Message()));
            QVERIFY2(ParseBusinessRuleError(error.Message()).Msg.contains(AExpected),
                     qPrintable(error.Message()));
        }
    }

private slots:
    // Each test function starts from the fixture's initial data.
    void init() { FFixture = std::make_unique<TAppServerFixture>(); }
    void cleanup() { FFixture.reset(); }

    // --- Permissions ------------------------------------------------------------------------------------

    void eachPermissionIsCheckedByTheServer_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("permission");
        // Operations sharing a number are each checked on their own; 1001037 alone covers deleting
        // lines, a line saved as deleted, the apply and the on-hand record.
        QTest::newRow("create an inventory") << "create" << 1001032;
        QTest::newRow("save the header of an existing one") << "header" << 1001033;
        QTest::newRow("delete an inventory") << "delete inventory" << 1001034;
        QTest::newRow("add an upload") << "new upload" << 1001035;
        QTest::newRow("rename an upload") << "rename upload" << 1001035;
        QTest::newRow("add a counted line") << "new line" << 1001036;
        QTest::newRow("edit a counted line") << "edit line" << 1001036;
        QTest::newRow("delete counted lines") << "delete lines" << 1001037;
        QTest::newRow("a counted line saved as deleted") << "line saved as deleted" << 1001037;
        QTest::newRow("apply the adjustments") << "apply" << 1001037;
        QTest::newRow("on-hand record for the adjustments") << "on hand" << 1001037;
        QTest::newRow("delete an upload") << "delete upload" << 1001038;
        QTest::newRow("run the comparison") << "compare" << 1001039;
    }

    // The counter's role lacks exactly the operation's number: the server refuses with the client's own
    // text and stores nothing; with the number granted (value 3, with elevation) the same call goes through.
    void eachPermissionIsCheckedByTheServer() {
        QFETCH(QString, operation);
        QFETCH(int, permission);
        // These three rows exist before any call runs, so the edit, rename and delete operations
        // act on real rows.
        const QString inventory = TSqlDialect::NewUUID();
        const QString upload = TSqlDialect::NewUUID();
        const QString line = TSqlDialect::NewUUID();
        {
            // The seeding runs as user 1, and the block destroys that client before the counter
            // connects.
            TClient admin = Client(1, 1);
            admin.Server->POS_SavePhysicalInventory(Variant::Null(), Save({Header(inventory, 3)}));
            admin.Server->POS_SavePhysicalInventory(Variant::Null(), Save({Upload(upload, inventory)}));
            admin.Server->POS_SavePhysicalInventory(Variant::Null(), Save({Line(line, upload, 2)}));
        }
        // One fresh UUID serves create, new upload and new line; only one of them runs per data
        // row, so it never clashes.
        const QString created = TSqlDialect::NewUUID();
        // The lambdas capture the UUIDs by reference; this is safe because every call runs before
        // the test returns.
        const QMap<QString, TCall> calls{
            {"create",
             [&](auto &S) { S.POS_SavePhysicalInventory(Variant::Null(), Save({Header(created, 3)})); }},
            {"header",
             [&](auto &S) {
                 S.POS_SavePhysicalInventory(Variant::Null(), Save({Header(inventory, 3, 1, "RENOMBRADO")}));
             }},
            {"delete inventory", [&](auto &S) { S.POS_DeletePhysicalInventory(Variant::Null(), inventory); }},
            {"new upload",
             [&](auto &S) {
                 S.POS_SavePhysicalInventory(Variant::Null(), Save({Upload(created, inventory)}));
             }},
            {"rename upload",
             [&](auto &S) {
                 S.POS_SavePhysicalInventory(Variant::Null(), Save({Upload(upload, inventory, "OTRA")}));
             }},
            {"new line",
             [&](auto &S) {
                 S.POS_SavePhysicalInventory(Variant::Null(), Save({Line(created, upload, 1)}));
             }},
            {"edit line",
             [&](auto &S) { S.POS_SavePhysicalInventory(Variant::Null(), Save({Line(line, upload, 5)})); }},
            {"delete lines",
             [&](auto &S) { S.POS_DeletePhysicalInventoryUploadDetail(Variant::Null(), UUIDList({line})); }},
            {"line saved as deleted",
             [&](auto &S) {
                 S.POS_SavePhysicalInventory(Variant::Null(), Save({Line(line, upload, 2, 2)}));
             }},
            {"apply",
             [&](auto &S) { S.POS_SavePhysicalInventory(Variant::Null(), ApplyDocument(inventory, 1)); }},
            {"on hand", [&](auto &S) { S.POS_GetInventoryOnHandSecure(Variant::Null(), 1, 1, 4, 2); }},
            {"delete upload", [&](auto &S) { S.POS_DeletePhysicalInventoryUpload(Variant::Null(), upload); }},
            {"compare", [&](auto &S) { S.POS_ExecutePhysicalInventoryCompare(Variant::Null(), inventory); }},
        };
        // A misspelled data row would otherwise index a missing key and run an empty function.
        QVERIFY(calls.contains(operation));

        // Only this number is revoked for role 2; every other permission of the role stays as the
        // fixture set it.
        Exec("UPDATE RolePermission SET Val=2 WHERE RoleID=2 AND PermissionDefinitionID=?", {permission});
        TClient counter = Client(1, 3);
        // Taken after the seeding, so any row the refused call wrote, or any folio it took, would
        // show up as a difference.
        const QString before = Fingerprint();
        // The expected text starts with the permission number, so a refusal for some other number
        // fails the `contains` check.
        ExpectRefusal(calls[operation], *counter.Server,
                      QString("%1 - No tiene permiso para esta operación").arg(permission));
        QCOMPARE(Fingerprint(), before);

        // The connection stays usable and the refusal was about that number alone.
        Exec("UPDATE RolePermission SET Val=3 WHERE RoleID=2 AND PermissionDefinitionID=?", {permission});
        // The same connection and the same lambda are used again; success here shows the earlier
        // refusal did not break the session.
        calls[operation](*counter.Server);
        // Every operation changes at least one of the tables in the fingerprint, so an unchanged
        // snapshot here would mean the call did nothing.
        QVERIFY(Fingerprint() != before);
    }

    void aUserWithoutARoleInTheWorkstationsStoreIsRefused_data() {
        QTest::addColumn<int>("store");
        QTest::addColumn<int>("user");
        // User 3 passes the permission checks at store 1 in the test above, so a refusal here
        // comes from the store of the workstation.
        QTest::newRow("counter at another store's workstation") << 2 << 3;
        QTest::newRow("user without any role") << 1 << 4;
    }

    void aUserWithoutARoleInTheWorkstationsStoreIsRefused() {
        QFETCH(int, store);
        QFETCH(int, user);
        TClient client = Client(store, user);
        ExpectRefusal(
            [](auto &S) {
                S.POS_SavePhysicalInventory(Variant::Null(), Save({Header(TSqlDialect::NewUUID(), 3)}));
            },
            *client.Server, "1001032 - No tiene permiso para esta operación");
        // "X" names no inventory, yet the expected message is the permission refusal, so the
        // server checks permission before it looks for the inventory.
        ExpectRefusal([](auto &S) { S.POS_ExecutePhysicalInventoryCompare(Variant::Null(), "X"); },
                      *client.Server, "1001039 - No tiene permiso para esta operación");
        // Confirms the refused create stored no header at all.
        QCOMPARE(FFixture->Scalar("SELECT COUNT(*) FROM PhysicalInventory").ToInt(), 0);
        // Reads need no permission.
        QCOMPARE(
            TAppServerFixture::Load(client.Server->GL_OpenQuery(Variant::Null(), "SELECT 1 AS [One]", false))
                ->FieldByName("One")
                ->AsInteger(),
            1);
    }

    // --- Applied inventories ----------------------------------------------------------------------------

    void anAppliedInventoryIsFinal_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("expected");
        const QString applied = "ya fue aplicado";
        // The state-3 save gets the "ya fue aplicado" text, while the two saves in state 6 get "ya
        // fueron aplicados", so the server tells a repeated apply apart from other changes.
        QTest::newRow("header saved back in process") << "header 3" << applied;
        QTest::newRow("adjustments saved again") << "apply again"
                                                 << "ya fueron aplicados";
        QTest::newRow("header alone in state 6") << "header 6"
                                                 << "ya fueron aplicados";
        QTest::newRow("header marked deleted") << "header deleted" << applied;
        QTest::newRow("new upload") << "new upload" << applied;
        QTest::newRow("upload renamed") << "rename upload" << applied;
        QTest::newRow("upload moved to an open inventory") << "upload out" << applied;
        QTest::newRow("upload of an open inventory moved in") << "upload in" << applied;
        QTest::newRow("new counted line") << "new line" << applied;
        QTest::newRow("counted line edited") << "edit line" << applied;
        QTest::newRow("counted line moved to an open inventory") << "line out" << applied;
        QTest::newRow("counted line of an open inventory moved in") << "line in" << applied;
        QTest::newRow("upload deleted") << "delete upload" << applied;
        // The applied line is sent together with a line of the open inventory, so the whole
        // request must be refused and the open line kept.
        QTest::newRow("counted lines deleted with another inventory's") << "delete lines" << applied;
        QTest::newRow("comparison run") << "compare" << applied;
        QTest::newRow("inventory deleted") << "delete inventory" << applied;
        QTest::newRow("adjustment documents without their inventory") << "documents only"
                                                                      << "junto con";
        // The upload alone would be accepted; the save must be refused as a whole because it
        // carries a line for the applied upload.
        QTest::newRow("open inventory's upload saved with an applied line") << "mixed" << applied;
    }

    // Applied by someone holding every permission: whatever comes later is refused, and the stock, the
    // folios, the comparison and every row stay as the apply left them.
    void anAppliedInventoryIsFinal() {
        QFETCH(QString, change);
        QFETCH(QString, expected);
        TClient admin = Client(1, 1);
        auto &server = *admin.Server;
        // The applied inventory goes through the full path of header, upload, line of 80,
        // comparison and adjustments, so there are real comparison rows, folios and stock to
        // protect.
        const QString appliedInventory = TSqlDialect::NewUUID();
        const QString appliedUpload = TSqlDialect::NewUUID();
        const QString appliedLine = TSqlDialect::NewUUID();
        server.POS_SavePhysicalInventory(Variant::Null(), Save({Header(appliedInventory, 3)}));
        server.POS_SavePhysicalInventory(Variant::Null(), Save({Upload(appliedUpload, appliedInventory)}));
        server.POS_SavePhysicalInventory(Variant::Null(), Save({Line(appliedLine, appliedUpload, 80)}));
        server.POS_ExecutePhysicalInventoryCompare(Variant::Null(), appliedInventory);
        // Kept as a string so that "apply again" resends the identical document with the same
        // UUIDs.
        const QString adjustments = ApplyDocument(appliedInventory, 6);
        server.POS_SavePhysicalInventory(Variant::Null(), adjustments);
        // Stock record H1 must read 80 after the apply; the same value is checked again after the
        // refused change.
        QCOMPARE(FFixture->Scalar("SELECT Quantity FROM InventoryOnHand WHERE UUID='H1'").ToDouble(), 80.0);

        const QString openInventory = TSqlDialect::NewUUID();
        const QString openUpload = TSqlDialect::NewUUID();
        const QString openLine = TSqlDialect::NewUUID();
        // The open inventory is in warehouse 2, apart from the applied one, and gives the move-in
        // and move-out cases a legal partner.
        server.POS_SavePhysicalInventory(Variant::Null(), Save({Header(openInventory, 3, 2)}));
        server.POS_SavePhysicalInventory(Variant::Null(), Save({Upload(openUpload, openInventory)}));
        server.POS_SavePhysicalInventory(Variant::Null(), Save({Line(openLine, openUpload, 4)}));

        // One fresh UUID serves every change that creates a row; only one change runs per data
        // row.
        const QString fresh = TSqlDialect::NewUUID();
        const QMap<QString, TCall> changes{
            {"header 3",
             [&](auto &S) {
                 S.POS_SavePhysicalInventory(Variant::Null(), Save({Header(appliedInventory, 3)}));
             }},
            {"apply again", [&](auto &S) { S.POS_SavePhysicalInventory(Variant::Null(), adjustments); }},
            {"header 6",
             [&](auto &S) {
                 S.POS_SavePhysicalInventory(Variant::Null(), Save({Header(appliedInventory, 6)}));
             }},
            {"header deleted",
             [&](auto &S) {
                 S.POS_SavePhysicalInventory(Variant::Null(),
                                             Save({Header(appliedInventory, 3, 1, "CONTEO", 2)}));
             }},
            {"new upload",
             [&](auto &S) {
                 S.POS_SavePhysicalInventory(Variant::Null(), Save({Upload(fresh, appliedInventory)}));
             }},
            {"rename upload",
             [&](auto &S) {
                 S.POS_SavePhysicalInventory(Variant::Null(),
                                             Save({Upload(appliedUpload, appliedInventory, "OTRA")}));
             }},
            {"upload out",
             [&](auto &S) {
                 // Moving the applied upload to the open inventory must be refused even though the
                 // target is open.
                 S.POS_SavePhysicalInventory(Variant::Null(), Save({Upload(appliedUpload, openInventory)}));
             }},
            {"upload in",
             [&](auto &S) {
                 S.POS_SavePhysicalInventory(Variant::Null(), Save({Upload(openUpload, appliedInventory)}));
             }},
            {"new line",
             [&](auto &S) {
                 S.POS_SavePhysicalInventory(Variant::Null(), Save({Line(fresh, appliedUpload, 1)}));
             }},
            {"edit line",
             [&](auto &S) {
                 S.POS_SavePhysicalInventory(Variant::Null(), Save({Line(appliedLine, appliedUpload, 1)}));
             }},
            {"line out",
             [&](auto &S) {
                 // Moves the applied line to the open upload while keeping its quantity of 80, so
                 // only the parent differs.
                 S.POS_SavePhysicalInventory(Variant::Null(), Save({Line(appliedLine, openUpload, 80)}));
             }},
            {"line in",
             [&](auto &S) {
                 S.POS_SavePhysicalInventory(Variant::Null(), Save({Line(openLine, appliedUpload, 4)}));
             }},
            {"delete upload",
             [&](auto &S) { S.POS_DeletePhysicalInventoryUpload(Variant::Null(), appliedUpload); }},
            {"delete lines",
             [&](auto &S) {
                 S.POS_DeletePhysicalInventoryUploadDetail(Variant::Null(),
                                                           UUIDList({openLine, appliedLine}));
             }},
            {"compare",
             [&](auto &S) { S.POS_ExecutePhysicalInventoryCompare(Variant::Null(), appliedInventory); }},
            {"delete inventory",
             [&](auto &S) { S.POS_DeletePhysicalInventory(Variant::Null(), appliedInventory); }},
            {"documents only",
             [&](auto &S) {
                 // Sends an entry document without its inventory header; the expected text is
                 // "junto con".
                 S.POS_SavePhysicalInventory(
                     Variant::Null(),
                     Save({{"InventoryDocument",
                            TAppServerFixture::PacketHex(DocumentColumns, {{fresh, 1, 1, 60, 6, Now()}})}}));
             }},
            {"mixed",
             [&](auto &S) {
                 S.POS_SavePhysicalInventory(
                     Variant::Null(),
                     Save({Upload(fresh, openInventory), Line(TSqlDialect::NewUUID(), appliedUpload, 1)}));
             }},
        };
        QVERIFY(changes.contains(change));

        // Taken after both inventories exist, so it also covers the open inventory's rows that
        // "mixed" and "delete lines" touch.
        const QString before = Fingerprint();
        ExpectRefusal(changes[change], server, expected);
        QCOMPARE(Fingerprint(), before);
        QCOMPARE(FFixture->Scalar("SELECT Quantity FROM InventoryOnHand WHERE UUID='H1'").ToDouble(), 80.0);
        // One document, the one written by the apply: neither a refused apply nor "documents only"
        // may add another.
        QCOMPARE(FFixture->Scalar("SELECT COUNT(*) FROM InventoryDocument").ToInt(), 1);
    }

    // The open inventory next to an applied one still takes every change.
    void anOpenInventoryBesideAnAppliedOneStaysOpen() {
        TClient admin = Client(1, 1);
        auto &server = *admin.Server;
        const QString applied = TSqlDialect::NewUUID();
        // Applied straight from state 3, without uploads or a comparison.
        server.POS_SavePhysicalInventory(Variant::Null(), Save({Header(applied, 3)}));
        server.POS_SavePhysicalInventory(Variant::Null(), ApplyDocument(applied, 1));
        const QString open = TSqlDialect::NewUUID();
        const QString upload = TSqlDialect::NewUUID();
        const QString line = TSqlDialect::NewUUID();
        // Header, upload and line go in one save, with each parent ahead of the rows that point to
        // it.
        server.POS_SavePhysicalInventory(
            Variant::Null(), Save({Header(open, 3), Upload(upload, open), Line(line, upload, 3)}));
        // Editing the line after another inventory was applied must still succeed.
        server.POS_SavePhysicalInventory(Variant::Null(), Save({Line(line, upload, 4)}));
        server.POS_ExecutePhysicalInventoryCompare(Variant::Null(), open);
        server.POS_SavePhysicalInventory(Variant::Null(), ApplyDocument(open, 2));
        // Both inventories end in state 6, so applying one did not block applying the other.
        QCOMPARE(FFixture->Scalar("SELECT COUNT(*) FROM PhysicalInventory WHERE DocumentStatusID=6").ToInt(),
                 2);
        QCOMPARE(FFixture->Scalar("SELECT Quantity FROM InventoryOnHand WHERE UUID='H1'").ToDouble(), 77.0);
    }

    // --- On-hand records ---------------------------------------------------------------------------------

    // A workstation of store 2 applies an inventory of store 1: the on-hand records are found or created in
    // the warehouse the inventory names and belong to that warehouse's store.
    void anotherStoresWorkstationAppliesInTheInventorysWarehouse() {
        // The workstation is in store 2, but the requests below name warehouse 1.
        TClient north = Client(2, 1);
        auto &server = *north.Server;
        // The store argument is 2, yet the lookup returns H1, the record of warehouse 1.
        auto existing =
            TAppServerFixture::Load(server.POS_GetInventoryOnHandSecure(Variant::Null(), 2, 1, 1, 0));
        QCOMPARE(existing->FieldByName("UUID")->AsString(), QString("H1"));
        auto created =
            TAppServerFixture::Load(server.POS_GetInventoryOnHandSecure(Variant::Null(), 2, 1, 4, 2));
        // The created record takes the warehouse from the request and the store from that
        // warehouse, not the workstation's store 2.
        QCOMPARE(created->FieldByName("WarehouseID")->AsInteger(), 1);
        QCOMPARE(created->FieldByName("StoreID")->AsInteger(), 1);
        // An unknown warehouse and an unknown store are both refused as business rules rather than
        // creating a record.
        ExpectRefusal([](auto &S) { S.POS_GetInventoryOnHandSecure(Variant::Null(), 2, 99, 1, 0); }, server,
                      "El almacén 99 no existe");
        ExpectRefusal([](auto &S) { S.POS_GetInventoryOnHandSecure(Variant::Null(), 99, 1, 1, 0); }, server,
                      "La tienda 99 no existe");
        // Seven records after one found, one created and two refused lookups, so the refusals
        // created nothing.
        QCOMPARE(FFixture->Scalar("SELECT COUNT(*) FROM InventoryOnHand").ToInt(), 7);

        // The entry of an item without stock in warehouse 1 (CINCEL) creates its record in store 1.
        const QString inventory = TSqlDialect::NewUUID();
        server.POS_SavePhysicalInventory(Variant::Null(), Save({Header(inventory, 3)}));
        // Quantity 3 of item 5 in a document whose store field says 2; the record still lands in
        // store 1 with 3 pieces.
        server.POS_SavePhysicalInventory(Variant::Null(), ApplyDocument(inventory, 3, 2, 5));
        QCOMPARE(FFixture->Rows("SELECT StoreID FROM InventoryOnHand WHERE ItemID=5 AND WarehouseID=1"),
                 QString("1"));
        QCOMPARE(FFixture->Scalar("SELECT Quantity FROM InventoryOnHand WHERE ItemID=5 AND WarehouseID=1")
                     .ToDouble(),
                 3.0);
    }
};

// Runs the test slots without a GUI application.
QTEST_GUILESS_MAIN(TstServerGuards)
#include "tst_serverguards.moc"
