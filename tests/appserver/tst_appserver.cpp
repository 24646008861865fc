// The application server through the real wire protocol and the client's method proxy.

#include "AppServerFixture.h"
#include "BusinessRule.h"
#include "RemoteErrors.h"
#include "SaveDocument.h"
#include "SqlDialect.h"
#include "SqliteDatabase.h"
#include "WireProtocol.h"

#include <QScopeGuard>
#include <QTcpSocket>
#include <QtTest>
#include <limits>
#include <thread>

namespace {

using TColumn = TAppServerFixture::TColumn;

// Header columns for a physical inventory packet, in the order PhysicalInventory() supplies its
// values; a third value, where given, goes with a text column. The dotted "User.Login" column
// travels with the header like any other column.
const QList<TColumn> PhysicalInventoryColumns{
    {"UUID", ftWideString, 36},      {"Description", ftWideString, 100},   {"StoreID", ftInteger},
    {"WarehouseID", ftInteger},      {"PhysicalInventoryType", ftInteger}, {"DocumentDate", ftDateTime},
    {"DocumentStatusID", ftInteger}, {"LastUpdate", ftDateTime},           {"RecordStatusID", ftInteger},
    {"User.Login", ftWideString, 50}};

// Upload columns, in the order Upload() fills them. PhysicalInventoryID is sent null, so only
// PhysicalInventoryUUID names the inventory; an unknown UUID is refused, as the "upload of unknown
// inventory" row of failedSavesStoreNothing checks.
const QList<TColumn> UploadColumns{{"UUID", ftWideString, 36},
                                   {"PhysicalInventoryID", ftInteger},
                                   {"PhysicalInventoryUUID", ftWideString, 36},
                                   {"Description", ftWideString, 100},
                                   {"QuantityItemUnit", ftFloat},
                                   {"RecordStatusID", ftInteger}};

// Counted-line columns, in the order Line() fills them. Tests index these values by position: 0 is
// the line UUID, 1 the upload UUID, 5 Quantity and 10 Cost, so reordering this list breaks
// NewCount, aLargeTableIsStoredWhole and comparisonFollowsIDOrderAcrossUnitsAndUploads.
const QList<TColumn> LineColumns{{"UUID", ftWideString, 36},
                                 {"PhysicalInventoryUploadUUID", ftWideString, 36},
                                 {"ItemID", ftInteger},
                                 {"ItemCombinationID", ftInteger},
                                 {"UnitID", ftInteger},
                                 {"Quantity", ftFloat},
                                 {"BaseUnitID", ftInteger},
                                 {"QuantityItemUnit", ftFloat},
                                 {"Serial", ftWideString, 50},
                                 {"Batch", ftWideString, 50},
                                 {"Cost", ftFloat},
                                 {"Item.Code", ftWideString, 50},
                                 {"RecordStatusID", ftInteger}};

// Builds a one-row header packet for store 1 with a fixed description, login "ADMIN" and record
// status 1; both DocumentDate and LastUpdate are taken at call time, which
// openQueryReturnsAliasesOriginsAndTypes relies on to find today's header.
QString PhysicalInventory(const QString &AUUID, int AStatus, int AWarehouse = 1, int AType = 1) {
    // The value list must match PhysicalInventoryColumns position by position: UUID, description,
    // store, warehouse, type, date, status, last update, record status, login.
    return TAppServerFixture::PacketHex(
        PhysicalInventoryColumns,
        {{AUUID, "CONTEO DE PRUEBA", 1, AWarehouse, AType, Variant::FromDateTime(DateTimeUtil::Now()),
          AStatus, Variant::FromDateTime(DateTimeUtil::Now()), 1, "ADMIN"}});
}

// Builds a one-row upload packet described "CARGA 1" with a quantity of 0. The server keeps its
// own total from the lines, so this 0 never overwrites a computed total
// (uploadQuantityFollowsItsLines).
QString Upload(const QString &AUUID, const QString &AInventory) {
    // The null second value is PhysicalInventoryID; the server has to resolve the inventory from
    // AInventory, the third value.
    return TAppServerFixture::PacketHex(UploadColumns,
                                        {{AUUID, Variant::Null(), AInventory, "CARGA 1", 0, 1}});
}

// A counted line: item, combination (0: none), unit, quantity, base quantity, serial, batch.
VariantList Line(const QString &AUpload, int AItem, int ACombination, int AUnit, double AQuantity,
                 double ABase, const QString &ASerial = {}, const QString &ABatch = {}) {
    // Each call draws a fresh UUID, so two lines never collide unless a test overwrites position
    // 0. BaseUnitID is fixed at 1, Cost at 2.0 and the item code at "X". A combination of 0 and an
    // empty serial or batch are sent as nulls. Callers may pass "" as AUpload when NewCount fills
    // position 1 afterwards.
    return {TSqlDialect::NewUUID(),
            AUpload,
            AItem,
            ACombination ? Variant(ACombination) : Variant::Null(),
            AUnit,
            AQuantity,
            1,
            ABase,
            ASerial.isEmpty() ? Variant::Null() : Variant(ASerial),
            ABatch.isEmpty() ? Variant::Null() : Variant(ABatch),
            2.0,
            "X",
            1};
}

} // namespace

// Each test function, and each row of a data-driven one, gets a fresh fixture, connection and
// proxy from init() and loses them in cleanup(). Table counts such as the empty-table checks in
// failedSavesStoreNothing rely on that, since no test sees another's rows.
class TstAppServer : public QObject {
    Q_OBJECT

private:
    // Owns the running server and its database; tests also open direct database connections
    // through it, bypassing the wire protocol, to read or plant rows.
    std::unique_ptr<TAppServerFixture> FFixture;
    // The client connection to the fixture's server; FServer is built on its DBX connection and
    // must be destroyed before it.
    std::unique_ptr<TSQLConnection> FConnection;
    // The client's method proxy; every server call in the tests goes through it, except in
    // twoClientsAtOnce and the raw frames of badRequestsGetClearErrorsAndTheServerKeepsServing.
    std::unique_ptr<TKOLMLocalServerMethodsClient> FServer;

    // Dereferences FServer without a check, so it is only usable between init() and cleanup().
    TKOLMLocalServerMethodsClient &Server() { return *FServer; }

    // Saves a new physical inventory of warehouse 1 with one upload and the given lines.
    QString NewCount(const QList<VariantList> &ALines, int AType = 1, QString *AUpload = nullptr) {
        // The header and upload UUIDs are generated here, so each call creates a distinct
        // inventory; the header is saved with status 3 in warehouse 1, and its first save takes
        // the theoretical copy that the comparison tests read.
        const QString inventory = TSqlDialect::NewUUID();
        const QString upload = TSqlDialect::NewUUID();
        // Three saves in this order: the upload names the inventory by UUID and the lines name the
        // upload, so each must already be stored when the next save arrives, or it is refused as
        // naming an unknown row.
        Server().POS_SavePhysicalInventory(
            Variant::Null(),
            TAppServerFixture::Document({{"PhysicalInventory", PhysicalInventory(inventory, 3, 1, AType)}}));
        Server().POS_SavePhysicalInventory(
            Variant::Null(),
            TAppServerFixture::Document({{"PhysicalInventoryUpload", Upload(upload, inventory)}}));
        // Lines are copied by value and get the new upload's UUID at position 1, so callers build
        // them with an empty upload and their own lists stay untouched.
        QList<VariantList> lines;
        for (VariantList line : ALines) {
            line[1] = upload;
            lines << line;
        }
        // With no lines, the third save is skipped, leaving an inventory with its copy and one
        // empty upload.
        if (!lines.isEmpty()) {
            Server().POS_SavePhysicalInventory(
                Variant::Null(),
                TAppServerFixture::Document({{"PhysicalInventoryUploadDetail",
                                              TAppServerFixture::PacketHex(LineColumns, lines, true)}}));
        }
        // Optional out parameter for callers that later add lines to the same upload or read its
        // total.
        if (AUpload) {
            *AUpload = upload;
        }
        return inventory;
    }

    // Runs the statement on the server through GL_OpenQuery, so it passes the server's read-only
    // guard, and turns the returned packet into a client dataset.
    std::unique_ptr<TClientDataSet> Query(const QString &ASql) {
        return TAppServerFixture::Load(Server().GL_OpenQuery(Variant::Null(), ASql, false));
    }

    // Reads one value straight from the fixture's database, bypassing the server. Besides counts
    // it is used for single integers such as DocumentStatusID, RecordStatusID, UnitID or a SUM,
    // all read as 64-bit integers.
    qint64 Count(const QString &ASql, const VariantList &AValues = {}) {
        return FFixture->Scalar(ASql, AValues).ToInt64();
    }

private slots:
    // Qt Test calls this before every test function and every data row; the proxy needs the
    // connection's DBX connection, so the connection comes first.
    void init() {
        FFixture = std::make_unique<TAppServerFixture>();
        FConnection = FFixture->Connect();
        FServer = std::make_unique<TKOLMLocalServerMethodsClient>(FConnection->DBXConnection());
    }

    // Tears down in the reverse order of init(): the proxy before the connection it uses, the
    // connection before the fixture whose server it talks to.
    void cleanup() {
        FServer.reset();
        FConnection.reset();
        FFixture.reset();
    }

    // A database made before a table had all its columns gets them when the server starts on it; its rows
    // read a new column's default (no stock moved since the copy).
    void anOlderDatabaseGetsTheColumnsAddedSince() {
        // On SQLite the database file lives in this temporary directory and disappears with it; on
        // PostgreSQL a separate database is created and must be dropped explicitly.
        QTemporaryDir dir;
        const bool postgres = TAppServerFixture::OnPostgres();
        const QString location = postgres ? TestStore::CreatePostgresDatabase() : dir.filePath("older.db");
        // The guard drops the PostgreSQL database even when a QCOMPARE below fails and returns
        // from the test early.
        const auto dropAtEnd = qScopeGuard([&] {
            if (postgres) {
                TestStore::DropPostgresDatabase(location);
            }
        });
        {
            // The inner block closes this connection before the server's storage code opens the
            // same database to bring it up to date.
            const std::unique_ptr<TDatabase> db = StoreLocation::Open(location);
            // The identity column syntax differs per dialect; either way ID is an integer primary
            // key that the INSERT below sets explicitly to 1.
            const QString id = postgres ? "ID BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"
                                        : "ID INTEGER PRIMARY KEY";
            // PhysicalInventory gets only ID and UUID, so every later column must be added by
            // CreateDatabase.
            db->Exec("CREATE TABLE PhysicalInventory (" + id + ", UUID VARCHAR(36) NOT NULL)");
            db->Exec("CREATE TABLE InventoryOnHandUnitDetailCompare (" + id +
                     ", UUID VARCHAR(36), PhysicalInventoryUUID VARCHAR(36), Quantity FLOAT)");
            // One existing comparison row, to check that a column added afterwards gives the
            // existing row its default.
            db->Exec(
                "INSERT INTO InventoryOnHandUnitDetailCompare (ID, UUID, PhysicalInventoryUUID, Quantity)"
                " VALUES (1, 'C1', 'P1', 5)");
        }
        // Called twice: the second run meets a database it already brought up to date and must
        // pass without error.
        TAppServerStorage::CreateDatabase(location);
        TAppServerStorage::CreateDatabase(location);
        const std::unique_ptr<TDatabase> db = StoreLocation::Open(location, true);
        // The pre-existing row reads 0.0, the new column's default, rather than null.
        QCOMPARE(db->Scalar("SELECT QuantityMovedSinceCopy FROM InventoryOnHandUnitDetailCompare WHERE ID=1")
                     .ToDouble(),
                 0.0);
        // The four PhysicalInventory columns the older table lacked; the count below must find
        // each exactly once.
        const QString added =
            "('CopyTakenDate', 'CopyLastMovementLineID', 'MovementsCountedUntil', 'DocumentStatusID')";
        QCOMPARE(
            db->Scalar(postgres
                           ? "SELECT COUNT(*) FROM information_schema.columns WHERE"
                             " table_schema=current_schema() AND table_name='physicalinventory' AND"
                             " column_name IN " +
                                 added.toLower()
                           : "SELECT COUNT(*) FROM pragma_table_info('PhysicalInventory') WHERE name IN " +
                                 added)
                .ToInt(),
            4);
        // The index on LastUpdate must also exist after the upgrade; its name is matched in lower
        // case on PostgreSQL for the same folding reason.
        QVERIFY(!db->Scalar(postgres
                                ? "SELECT indexname FROM pg_indexes WHERE schemaname=current_schema() AND"
                                  " indexname='ix_physicalinventory_lastupdate'"
                                : "SELECT name FROM sqlite_master WHERE type='index' AND"
                                  " name='IX_PhysicalInventory_LastUpdate'")
                     .IsNull());
    }

    // --- Catalogue methods and queries --------------------------------------------------------------------

    void catalogueMethodsApplyTheCallersCondition() {
        // The condition is pasted into the server's query, so it may carry its own ORDER BY; the
        // fixture's first store by number is CENTRO, whose main warehouse is 1.
        auto stores =
            TAppServerFixture::Load(Server().POS_GetStores(Variant::Null(), "1=1 ORDER BY Store.Number"));
        QCOMPARE(stores->RecordCount(), 2);
        QCOMPARE(stores->FieldByName("Name")->AsString(), QString("CENTRO"));
        QCOMPARE(stores->FieldByName("MainWarehouseID")->AsInteger(), 1);

        // Store 1's warehouses ordered by name; the first is BODEGA.
        auto warehouses = TAppServerFixture::Load(Server().POS_GetWarehouses(
            Variant::Null(), "Warehouse.StoreID=1 ORDER BY Warehouse.Name", false));
        QCOMPARE(warehouses->RecordCount(), 2);
        QCOMPARE(warehouses->FieldByName("Name")->AsString(), QString("BODEGA"));

        // Logins compare ignoring case; deleted users are not listed.
        auto users = TAppServerFixture::Load(Server().POS_GetUsers(Variant::Null(), "[User].Login='admin'"));
        // Exactly one row for 'admin' although the stored login differs in case; the loop then
        // checks the columns the client reads.
        QCOMPARE(users->RecordCount(), 1);
        for (const char *column : {"ID", "Login", "Name", "Password", "Active"}) {
            QVERIFY2(users->FindField(column), column);
        }
        // The condition names a login whose user is deleted, so nothing comes back.
        QCOMPARE(TAppServerFixture::Load(Server().POS_GetUsers(Variant::Null(), "[User].Login='BAJA'"))
                     ->RecordCount(),
                 0);

        // Of the four type codes in the condition, the fixture yields one row.
        auto types = TAppServerFixture::Load(
            Server().POS_GetItemTypes(Variant::Null(), "ItemType.Code IN ('N','D','W','ET')"));
        QCOMPARE(types->RecordCount(), 1);

        // AToSale 1 leaves out item 6; ALimit 0 means all, 2 means two.
        const QString filter = "(UPPER(Item.Code) LIKE '%%' OR UPPER(Item.Description) LIKE '%%') AND "
                               "(COALESCE(Item.NoInventory,0)=0 AND Item.ItemTypeID IN (1))";
        // The '%%' patterns match every code and description, so only the inventory and type
        // clauses filter: five items with the fourth argument 1, six with it 0, and two when the
        // limit is 2.
        QCOMPARE(TAppServerFixture::Load(Server().POS_GetItemsForList(Variant::Null(), filter, 0, 1))
                     ->RecordCount(),
                 5);
        QCOMPARE(TAppServerFixture::Load(Server().POS_GetItemsForList(Variant::Null(), filter, 0, 0))
                     ->RecordCount(),
                 6);
        QCOMPARE(TAppServerFixture::Load(Server().POS_GetItemsForList(Variant::Null(), filter, 2, 0))
                     ->RecordCount(),
                 2);

        // The report template is a binary column; it must come back byte for byte as the fixture
        // stored it.
        auto reports = TAppServerFixture::Load(Server().POS_GetReports(
            Variant::Null(), "StoreID=1 AND Workstation='PRUEBAS01' AND ReportTypeID=84"));
        QCOMPARE(reports->RecordCount(), 1);
        QCOMPARE(reports->FieldByName("Template")->Value().ToBytes(), QByteArray("<report/>"));
    }

    // The statement mixes a bracketed alias, an aggregate, a non-ASCII literal and a CRLF line
    // break; all must survive the server's rewriting and the wire.
    void openQueryReturnsAliasesOriginsAndTypes() {
        auto rows =
            Query("SELECT I.Code AS [ItemCode], I.LastCost, COUNT(*) AS [Total], 'ñandú' AS [Texto]\r\n"
                  "FROM Item I WHERE I.ID IN (1, 2) AND UPPER(I.Description) LIKE '%TOR%' GROUP BY I.Code, "
                  "I.LastCost");
        // Only one of items 1 and 2 has "TOR" in its description, so GROUP BY yields one row whose
        // COUNT(*) is 1.
        QCOMPARE(rows->RecordCount(), 1);
        // The origin lets the client find "Item.Code" under the alias ItemCode.
        QCOMPARE(rows->FieldByName("ItemCode")->Origin().toUpper(), QString("ITEM.CODE"));
        // The real column LastCost must keep its floating type through the query packet.
        QCOMPARE(rows->FieldByName("LastCost")->DataType(), ftFloat);
        QCOMPARE(rows->FieldByName("Total")->AsInteger(), 1);
        // The accented literal must come back unchanged, checking the text encoding end to end.
        QCOMPARE(rows->FieldByName("Texto")->AsString(), QString("ñandú"));

        // Dates stored as text compare with the client's string dates.
        const QString today = QDate::currentDate().toString("yyyy-MM-dd");
        // One fresh header with LastUpdate set to now, so the range from today's date to 23:59:59
        // must find exactly it.
        NewCount({});
        auto listed =
            Query(QString("SELECT PI.UUID FROM PhysicalInventory PI WHERE PI.LastUpdate BETWEEN '%1' AND "
                          "'%1 23:59:59' AND PI.RecordStatusID=1")
                      .arg(today));
        QCOMPARE(listed->RecordCount(), 1);
    }

    // The Transact-SQL the client's templates may use, on SQLite.
    void dialectFunctions_data() {
        // Each row's expression is selected as a one-column query and its result compared as text,
        // so true and false read "1" and "0".
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");
        // SQLite's built-in LIKE folds case only for ASCII letters; this row needs Ñ and ñ to
        // match as well.
        QTest::newRow("like ignores the case of accented letters") << "'PEÑA' LIKE '%peña%'"
                                                                   << "1";
        QTest::newRow("like with underscore") << "'ABC' LIKE 'a_c'"
                                              << "1";
        // Without a wildcard LIKE must compare the whole text, as in Transact-SQL, not search
        // inside it.
        QTest::newRow("like is no substring match without %") << "'ABC' LIKE 'B'"
                                                              << "0";
        QTest::newRow("isnull") << "ISNULL(NULL, 'x')"
                                << "x";
        // As in Transact-SQL, trailing blanks do not count: 'ab  ' has length 2.
        QTest::newRow("len ignores trailing blanks") << "LEN('ab  ')"
                                                     << "2";
        QTest::newRow("concat skips nulls") << "CONCAT('a', NULL, 'b')"
                                            << "ab";
        // Empty and null parts are both dropped, so no doubled separator appears: "ROJO - M", the
        // same text as the combination description of IC1.
        QTest::newRow("concat_ws skips empty parts") << "CONCAT_WS(' - ', 'ROJO', '', NULL, 'M')"
                                                     << "ROJO - M";
        // A generated identifier is 36 characters long, the form the tests use for UUIDs.
        QTest::newRow("newid is a UUID") << "LENGTH(NEWID())"
                                         << "36";
        // GETDATE() must compare correctly with a text date, the way stored dates are compared in
        // queries.
        QTest::newRow("getdate is a stored date-time") << "GETDATE() > '2000-01-01'"
                                                       << "1";
        // The fixture stores the code "TOR" (as openQuery2TypeMapFixesTheColumnType queries it);
        // the lowercase literal must still find it.
        QTest::newRow("texts compare ignoring case") << "(SELECT COUNT(*) FROM Item WHERE Code='tor')"
                                                     << "1";
    }

    // Runs once per row of dialectFunctions_data; the result column gets the alias V so it can be
    // read by name.
    void dialectFunctions() {
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        auto row = Query("SELECT " + expression + " AS [V]");
        QCOMPARE(row->FieldByName("V")->AsString(), expected);
    }

    // A bare NULL column carries no type from its data, so without a type map the client cannot
    // see it as an integer.
    void openQuery2TypeMapFixesTheColumnType() {
        const QString sql =
            "SELECT I.ID AS [ItemID], NULL AS [ItemCombinationID] FROM Item I WHERE I.Code='TOR'";
        auto untyped = Query(sql);
        // Only checks that the untyped column is not an integer; the type the server picks for it
        // is left open.
        QVERIFY(untyped->FieldByName("ItemCombinationID")->DataType() != ftInteger);
        // The JSON type map names the column and its field type; the typed query must return the
        // column as ftInteger while its value stays null.
        auto typed = TAppServerFixture::Load(Server().GL_OpenQuery2(
            Variant::Null(), sql, false, "[{\"fieldName\":\"ItemCombinationID\",\"fieldType\":3}]"));
        QCOMPARE(typed->FieldByName("ItemCombinationID")->DataType(), ftInteger);
        QVERIFY(typed->FieldByName("ItemCombinationID")->Value().IsNull());
        // Malformed type-map JSON must fail the call as a remote error rather than being ignored.
        QVERIFY_THROWS_EXCEPTION(ERemoteMethodError,
                                 Server().GL_OpenQuery2(Variant::Null(), sql, false, "{bad"));
    }

    // Each table's schema comes back as an empty dataset whose fields describe its columns, so the
    // client can build new rows.
    void tableSchemaListsColumnsAndRefusesUnknownTables() {
        for (const char *table : {"InventoryDocument", "InventoryDocumentDetail", "InventoryDocumentOrder",
                                  "InventoryDocumentOrderDetail", "InventoryOnHandDetail"}) {
            auto schema = TAppServerFixture::Load(Server().GL_GetTableSchema(Variant::Null(), table));
            QCOMPARE(schema->RecordCount(), 0);
            QVERIFY(schema->FindField("UUID"));
        }
        // Every column an adjustment line copies exists.
        auto lines =
            TAppServerFixture::Load(Server().GL_GetTableSchema(Variant::Null(), "InventoryDocumentDetail"));
        // The columns an adjustment line copies from the count; a missing one would make saving
        // adjustments fail.
        for (const char *column : {"ItemID", "ItemCombinationID", "ItemCombinationUUID", "UnitID", "Cost",
                                   "ItemCode", "ItemDescription", "ItemBarcode", "ItemCombinationDescription",
                                   "InventoryOnHandDetailID", "InventoryOnHandDetailUUID", "Serial", "Batch",
                                   "CustomsInfo", "CustomsName", "CustomsNumber", "CustomsInfoDate"}) {
            QVERIFY2(lines->FindField(column), column);
        }
        // An unknown table must fail with a business-rule error, whose message starts with the
        // "#EBusinessRuleException{" prefix and names the table, rather than with a generic
        // database error.
        try {
            Server().GL_GetTableSchema(Variant::Null(), "NoSuchTable");
            QFAIL("unknown table accepted");
        } catch (const ERemoteMethodError &error) {
            QVERIFY(error.Message().startsWith("#EBusinessRuleException{"));
            QVERIFY(error.Message().contains("NoSuchTable"));
        }
    }

    void combinationDescriptionAndOnHandSecure() {
        // The combination IC1 reads "ROJO - M"; an unknown combination UUID is refused instead of
        // returning an empty description.
        QCOMPARE(Server().POS_GetItemCombinationDescription(Variant::Null(), "IC1"), QString("ROJO - M"));
        QVERIFY_THROWS_EXCEPTION(ERemoteMethodError,
                                 Server().POS_GetItemCombinationDescription(Variant::Null(), "NO"));

        // From the refusals below, the second number is the warehouse and the last two are item
        // and combination, 0 meaning none; item 1 without a combination already has on-hand row
        // H1.
        auto existing =
            TAppServerFixture::Load(Server().POS_GetInventoryOnHandSecure(Variant::Null(), 1, 1, 1, 0));
        QCOMPARE(existing->FieldByName("UUID")->AsString(), QString("H1"));
        // Missing: created once, found afterwards.
        auto created =
            TAppServerFixture::Load(Server().POS_GetInventoryOnHandSecure(Variant::Null(), 1, 1, 4, 2));
        auto again =
            TAppServerFixture::Load(Server().POS_GetInventoryOnHandSecure(Variant::Null(), 1, 1, 4, 2));
        QCOMPARE(again->FieldByName("ID")->AsInteger(), created->FieldByName("ID")->AsInteger());
        // Exactly one row after both calls, so no duplicate was made.
        QCOMPARE(Count("SELECT COUNT(*) FROM InventoryOnHand WHERE ItemID=4 AND ItemCombinationID=2"), 1);
        // A warehouse that does not exist or a combination of another item is refused.
        QVERIFY_THROWS_EXCEPTION(ERemoteMethodError,
                                 Server().POS_GetInventoryOnHandSecure(Variant::Null(), 1, 9, 1, 0));
        // Combination 2 belongs to item 4, not item 1, so this pairing is refused.
        QVERIFY_THROWS_EXCEPTION(ERemoteMethodError,
                                 Server().POS_GetInventoryOnHandSecure(Variant::Null(), 1, 1, 1, 2));
    }

    // --- The read-only guard ------------------------------------------------------------------------------

    void readOnlyGuardRefusesWrites_data() {
        // The statement each row sends through GL_OpenQuery; every one of them must be refused.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("asCondition"); // also appended to a catalogue method's condition
        // DELETE, UPDATE and INSERT are the plain writes the guard has to catch.
        QTest::newRow("delete") << "DELETE FROM Item" << true;
        QTest::newRow("update") << "UPDATE Item SET Code='X'" << true;
        QTest::newRow("insert") << "INSERT INTO Unit (UUID, Name) VALUES ('X', 'X')" << true;
        // A harmless first statement must not let a second, writing one through.
        QTest::newRow("second statement") << "SELECT 1; DELETE FROM Item" << true;
        // The statement starts with WITH, yet its body writes; a guard looking only at the first
        // keyword would let it pass.
        QTest::newRow("cte write") << "WITH x AS (SELECT 1) DELETE FROM Item" << true;
        QTest::newRow("create") << "CREATE TABLE T (A)" << true;
        QTest::newRow("drop") << "DROP TABLE Item" << true;
        QTest::newRow("pragma") << "PRAGMA journal_mode=DELETE" << true;
        QTest::newRow("attach") << "ATTACH DATABASE ':memory:' AS x" << true;
        QTest::newRow("begin") << "BEGIN" << true;
        // A text holding only a comment has no statement to run and is refused, but is not tried
        // as a condition.
        QTest::newRow("empty") << "  -- nothing\n" << false;
        // A statement that does not parse must also end in an error, not in an empty result.
        QTest::newRow("syntax") << "SELEC 1" << true;
    }

    // The item count is taken before and compared after, so a statement that ran and only then
    // raised an error would still be caught.
    void readOnlyGuardRefusesWrites() {
        QFETCH(QString, sql);
        QFETCH(bool, asCondition);
        const qint64 items = Count("SELECT COUNT(*) FROM Item");
        // The refusal reaches the client as ERemoteMethodError through the proxy.
        QVERIFY_THROWS_EXCEPTION(ERemoteMethodError, Server().GL_OpenQuery(Variant::Null(), sql, false));
        // The same guard covers the catalogue methods' conditions.
        if (asCondition) {
            // The same text appended after "1=1; " to a catalogue condition must be refused too,
            // since the condition becomes part of the server's query.
            QVERIFY_THROWS_EXCEPTION(ERemoteMethodError,
                                     Server().POS_GetStores(Variant::Null(), "1=1; " + sql));
        }
        // The item count is unchanged, so nothing of the refused statement ran.
        QCOMPARE(Count("SELECT COUNT(*) FROM Item"), items);
        // The connection stays usable.
        QCOMPARE(Query("SELECT 1 AS [One]; -- trailing comment")->FieldByName("One")->AsInteger(), 1);
    }

    // --- Save documents -----------------------------------------------------------------------------------

    void firstSaveTakesTheTheoreticalCopyOnce() {
        // One inventory in warehouse 1 with no lines: only the copy from its first save is in the
        // comparison table.
        const QString inventory = NewCount({});
        const QString rows =
            "SELECT COUNT(*) FROM InventoryOnHandUnitDetailCompare WHERE PhysicalInventoryUUID=?";
        // Warehouse 1's eight unit details, not warehouse 2's.
        QCOMPARE(Count(rows, {inventory}), 8);
        // Quantity2Compare is left null by the copy; only a comparison run fills it.
        QCOMPARE(Count(rows + " AND Quantity2Compare IS NULL", {inventory}), 8);
        // Trace data are copied from the on-hand detail: unit row UD4 carries serial SN2.
        QCOMPARE(
            FFixture
                ->Scalar("SELECT Serial FROM InventoryOnHandUnitDetailCompare WHERE PhysicalInventoryUUID=?"
                         " AND InventoryOnHandUnitDetailUUID='UD4'",
                         {inventory})
                .ToString(),
            QString("SN2"));
        // The combination description is filled in by the copy, "ROJO - M" for item 4, so the
        // client need not look it up.
        QCOMPARE(FFixture
                     ->Scalar("SELECT ItemCombinationDescription FROM InventoryOnHandUnitDetailCompare"
                              " WHERE PhysicalInventoryUUID=? AND ItemID=4",
                              {inventory})
                     .ToString(),
                 QString("ROJO - M"));
        // The box row's base quantity: 2 boxes of 12 pieces give 24.
        QCOMPARE(FFixture
                     ->Scalar("SELECT QuantityItemUnit FROM InventoryOnHandUnitDetailCompare"
                              " WHERE PhysicalInventoryUUID=? AND UnitID=3",
                              {inventory})
                     .ToDouble(),
                 24.0);
        // Later saves of the header (an update) take no second copy.
        Server().POS_SavePhysicalInventory(
            Variant::Null(),
            TAppServerFixture::Document({{"PhysicalInventory", PhysicalInventory(inventory, 3)}}));
        // Still eight rows after saving the header again, so no second copy was taken.
        QCOMPARE(Count(rows, {inventory}), 8);
        // The header save was an update; no second header row exists.
        QCOMPARE(Count("SELECT COUNT(*) FROM PhysicalInventory"), 1);
        // Its UUID written in the other case names the same row: updated in place, never added.
        const qint64 id =
            FFixture->Scalar("SELECT ID FROM PhysicalInventory WHERE UUID=?", {inventory}).ToInt64();
        // Same UUID in lower case with status 4: the stored row must be found regardless of case
        // and updated.
        Server().POS_SavePhysicalInventory(
            Variant::Null(),
            TAppServerFixture::Document({{"PhysicalInventory", PhysicalInventory(inventory.toLower(), 4)}}));
        // Still one header, with the same ID, now at status 4, and the copy still has eight rows.
        QCOMPARE(Count("SELECT COUNT(*) FROM PhysicalInventory"), 1);
        QCOMPARE(FFixture->Scalar("SELECT ID FROM PhysicalInventory").ToInt64(), id);
        QCOMPARE(FFixture->Scalar("SELECT DocumentStatusID FROM PhysicalInventory").ToInt(), 4);
        QCOMPARE(Count(rows, {inventory}), 8);
    }

    void uploadQuantityFollowsItsLines() {
        QString upload;
        // Two boxes of 12 give a base quantity of 24 and five pieces give 5, so the upload total
        // is 24 + 5 = 29.
        const QString inventory = NewCount({Line("", 1, 0, 3, 2, 24), Line("", 1, 0, 1, 5, 5)}, 1, &upload);
        const QString total = "SELECT QuantityItemUnit FROM PhysicalInventoryUpload WHERE UUID=?";
        // The total is the sum of the lines' QuantityItemUnit, the base quantity, not of Quantity
        // (2 + 5 = 7).
        QCOMPARE(FFixture->Scalar(total, {upload}).ToDouble(), 29.0);
        // An unmerged single-line save (as the code field sends it) adds to it.
        Server().POS_SavePhysicalInventory(
            Variant::Null(),
            TAppServerFixture::Document(
                {{"PhysicalInventoryUploadDetail",
                  TAppServerFixture::PacketHex(LineColumns, {Line(upload, 5, 0, 1, 1, 1)})}}));
        // One more piece: 29 + 1 = 30.
        QCOMPARE(FFixture->Scalar(total, {upload}).ToDouble(), 30.0);
        // A client cannot overwrite the total.
        Server().POS_SavePhysicalInventory(
            Variant::Null(),
            TAppServerFixture::Document({{"PhysicalInventoryUpload", Upload(upload, inventory)}}));
        // The re-saved upload packet carries a quantity of 0; the stored total stays 30.
        QCOMPARE(FFixture->Scalar(total, {upload}).ToDouble(), 30.0);
        // Deleting a line takes it out again.
        const QString line =
            FFixture->Scalar("SELECT UUID FROM PhysicalInventoryUploadDetail WHERE ItemID=5").ToString();
        // The list of lines to delete is JSON, here as objects carrying a UUID member.
        Server().POS_DeletePhysicalInventoryUploadDetail(Variant::Null(),
                                                         QString("[{\"UUID\":\"%1\"}]").arg(line));
        // The deleted line's base quantity leaves the total: 30 - 1 = 29.
        QCOMPARE(FFixture->Scalar(total, {upload}).ToDouble(), 29.0);
        // A line saved again under another upload moves: both totals follow.
        const QString second = TSqlDialect::NewUUID();
        // A second upload of the same inventory, to receive a line moved from the first.
        Server().POS_SavePhysicalInventory(
            Variant::Null(), TAppServerFixture::Document({{"PhysicalInventoryUpload", Upload(second, inventory)}}));
        // Same item, unit and quantities as the first upload's piece line, but aimed at the second
        // upload.
        VariantList moved = Line(second, 1, 0, 1, 5, 5);
        // Reuses that stored line's UUID in lower case, so the save must match it regardless of
        // case and update it instead of adding a row.
        moved[0] = FFixture->Scalar("SELECT UUID FROM PhysicalInventoryUploadDetail WHERE ItemID=1 AND UnitID=1")
                       .ToString()
                       .toLower();
        // Saving it moves the line: both upload totals are recomputed from their lines.
        Server().POS_SavePhysicalInventory(
            Variant::Null(),
            TAppServerFixture::Document(
                {{"PhysicalInventoryUploadDetail", TAppServerFixture::PacketHex(LineColumns, {moved})}}));
        // The first upload keeps only the box line: 29 - 5 = 24, and the second holds the moved 5.
        QCOMPARE(FFixture->Scalar(total, {upload}).ToDouble(), 24.0);
        QCOMPARE(FFixture->Scalar(total, {second}).ToDouble(), 5.0);
        // Two lines in all, so the move did not leave a copy behind.
        QCOMPARE(Count("SELECT COUNT(*) FROM PhysicalInventoryUploadDetail"), 2);
        // The server fills PhysicalInventoryUploadID from the upload UUID; the row read here must
        // carry the first upload's ID.
        QCOMPARE(
            FFixture->Scalar("SELECT PhysicalInventoryUploadID FROM PhysicalInventoryUploadDetail LIMIT 1")
                .ToInt64(),
            FFixture->Scalar("SELECT ID FROM PhysicalInventoryUpload WHERE UUID=?", {upload}).ToInt64());
    }

    // A table of more rows than a document keeps decoded is read again from its packet while it is stored:
    // every line arrives once, with its values.
    void aLargeTableIsStoredWhole() {
        // Three rows past the TSaveDocument::DeferredRows threshold, so the upload detail table is
        // read from its packet again while it is stored.
        const int count = int(TSaveDocument::DeferredRows) + 3;
        QList<VariantList> lines;
        double total = 0;
        for (int i = 0; i < count; ++i) {
            // Quantities cycle 1 to 7 and the items alternate 5 and 1, so the sums below depend on
            // every row arriving once with its own value.
            const double quantity = i % 7 + 1;
            total += quantity;
            lines << Line("", i % 2 ? 1 : 5, 0, 1, quantity, quantity);
        }
        QString upload;
        NewCount(lines, 1, &upload);
        // As many distinct UUIDs as lines sent: none lost, none stored twice.
        QCOMPARE(FFixture
                     ->Scalar("SELECT COUNT(DISTINCT UUID) FROM PhysicalInventoryUploadDetail"
                              " WHERE PhysicalInventoryUploadUUID=?",
                              {upload})
                     .ToInt64(),
                 qint64(count));
        // The stored base quantities add up to the same total as the lines sent.
        QCOMPARE(FFixture
                     ->Scalar("SELECT SUM(QuantityItemUnit) FROM PhysicalInventoryUploadDetail"
                              " WHERE PhysicalInventoryUploadUUID=? AND ItemID IN (1, 5)",
                              {upload})
                     .ToDouble(),
                 total);
        // The upload's own total matches as well, so the deferred rows also enter the running
        // total.
        QCOMPARE(FFixture->Scalar("SELECT QuantityItemUnit FROM PhysicalInventoryUpload WHERE UUID=?", {upload})
                     .ToDouble(),
                 total);
        // The row with the highest ID is the last line sent, so the rows were stored in packet
        // order.
        QCOMPARE(FFixture->Scalar("SELECT UUID FROM PhysicalInventoryUploadDetail WHERE ID=(SELECT MAX(ID)"
                                  " FROM PhysicalInventoryUploadDetail)")
                     .ToString(),
                 lines.last().at(0).ToString());
    }

    // Several large tables in one document: whichever keeps its decoded rows from the checks and whichever
    // is decoded again, every table reads whole, in its order, before and after its rows are dropped.
    void largeTablesOfOneDocumentReadWhole() {
        // Five rows past the threshold in each of two tables; one of them may keep its decoded
        // rows and the other be decoded again.
        const int count = int(TSaveDocument::DeferredRows) + 5;
        QList<VariantList> lines;
        QList<VariantList> moves;
        for (int i = 0; i < count; ++i) {
            // "U1" and "U2" are only text in the packets; the document is parsed here, never
            // saved. The line rows get quantity i and the moves -i, so each table's values differ.
            lines << Line("U1", i % 3 + 1, 0, 1, i, i);
            moves << Line("U2", i % 5 + 1, 0, 1, -i, -i);
        }
        // A fixed inventory UUID, so the parsed header can be checked against it.
        const QString inventory = "11111111-2222-3333-4444-555555555555";
        // Parses the document directly with TSaveDocument, without the server, to reach each
        // table's rows.
        const QList<TSaveTable> tables = TSaveDocument::Parse(TAppServerFixture::Document(
            {{"PhysicalInventoryUploadDetail", TAppServerFixture::PacketHex(LineColumns, lines)},
             {"InventoryDocumentDetail", TAppServerFixture::PacketHex(LineColumns, moves)},
             {"PhysicalInventory", PhysicalInventory(inventory, 3)}}));
        // One parsed table per document key, three in all.
        QCOMPARE(tables.size(), 3);
        for (const TSaveTable &table : tables) {
            // Picks the rows each table was built from by its key; the header table matches
            // neither list and gets an empty one.
            const QList<VariantList> expected =
                table.Key == "PhysicalInventoryUploadDetail"
                    ? lines
                    : (table.Key == "InventoryDocumentDetail" ? moves : QList<VariantList>{});
            // The header table holds one row whose UUID is the fixed inventory UUID.
            if (expected.isEmpty()) {
                QCOMPARE(table.Key, QString("PhysicalInventory"));
                QCOMPARE(table.Rows.size(), size_t(1));
                QCOMPARE(table.Rows.Value(0, table.IndexOf("UUID")).ToString(), inventory);
                continue;
            }
            const int uuid = table.IndexOf("UUID");
            const int quantity = table.IndexOf("Quantity");
            // The second pass runs after Release() has dropped the decoded rows, so the same rows
            // must be read again from the packet with the same count and values.
            for (int pass = 0; pass < 2; ++pass) {
                QCOMPARE(table.Rows.size(), size_t(count));
                // First, second, middle and last rows: for count DeferredRows + 5 these cover both
                // ends and the middle.
                for (const int row : {0, 1, count / 2, count - 1}) {
                    // Position 0 of the source rows is the UUID and position 5 the quantity, as in
                    // LineColumns.
                    QCOMPARE(table.Rows.Value(size_t(row), uuid).ToString(), expected[row][0].ToString());
                    QCOMPARE(table.Rows.Value(size_t(row), quantity).ToDouble(), expected[row][5].ToDouble());
                }
                table.Rows.Release();
            }
        }
    }

    void failedSavesStoreNothing_data() {
        // Each row is a whole document and a text its refusal message must contain.
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("expected");
        // Fixed UUIDs, so the upload packet can name the header and the lines can name the upload.
        const QString inventory = "11111111-2222-3333-4444-555555555555";
        const QString upload = "AAAAAAAA-2222-3333-4444-555555555555";
        // A valid header and a valid upload; in most rows the fault sits in a later table, so the
        // whole save must be undone, including these.
        const auto goodHead =
            std::pair<QString, QString>{"PhysicalInventory", PhysicalInventory(inventory, 3)};
        const auto goodUpload =
            std::pair<QString, QString>{"PhysicalInventoryUpload", Upload(upload, inventory)};
        // A line whose UUID is the empty string.
        VariantList noUuid = Line(upload, 1, 0, 1, 1, 1);
        noUuid[0] = "";
        // A valid line comes first, then the faulty one; the valid one must not be stored either.
        QTest::newRow("line without UUID")
            << TAppServerFixture::Document(
                   {goodHead,
                    goodUpload,
                    {"PhysicalInventoryUploadDetail",
                     TAppServerFixture::PacketHex(LineColumns, {Line(upload, 1, 0, 1, 1, 1), noUuid})}})
            << "no tiene UUID";
        // A row's UUID once per table, whatever its case.
        const auto twice = [&](const QString &AFirst, const QString &ASecond) {
            // Two otherwise equal lines whose UUIDs are set afterwards to the given texts.
            VariantList first = Line(upload, 1, 0, 1, 1, 1);
            VariantList second = Line(upload, 1, 0, 1, 1, 1);
            first[0] = AFirst;
            second[0] = ASecond;
            return TAppServerFixture::Document(
                {goodHead,
                 goodUpload,
                 {"PhysicalInventoryUploadDetail", TAppServerFixture::PacketHex(LineColumns, {first, second})}});
        };
        // Two UUIDs differing only in letter case count as the same UUID in one table.
        QTest::newRow("UUID twice, in two cases")
            << twice("0a1b2c3d-0000-4000-8000-00000000abcd", "0A1B2C3D-0000-4000-8000-00000000ABCD")
            << "aparece dos veces";
        // The duplicate check also applies to UUID texts that do not have the form of a UUID.
        QTest::newRow("text UUID twice, in two cases") << twice("linea-uno", "LINEA-UNO") << "aparece dos veces";
        // "Item" is not a table this save accepts, and the message names it.
        QTest::newRow("unknown table key")
            << TAppServerFixture::Document({goodHead, {"Item", Upload(upload, inventory)}}) << "Item";
        // "ABC" has an odd number of digits, so it cannot be read as hexadecimal bytes.
        QTest::newRow("bad hexadecimal")
            << TAppServerFixture::Document({goodHead, {"PhysicalInventoryUpload", "ABC"}}) << "hexadecimal";
        // A packet the server cannot unpack must be refused with a message naming ZIP.
        QTest::newRow("corrupted zip")
            << TAppServerFixture::Document({goodHead, {"PhysicalInventoryUpload", "504B0304DEADBEEF"}})
            << "ZIP";
        // The document itself is cut short and is not valid JSON.
        QTest::newRow("not json") << "{\"PhysicalInventory\":"
                                  << "JSON";
        // The upload names an inventory "NOPE" that is neither stored nor in this document; the
        // message names it.
        QTest::newRow("upload of unknown inventory")
            << TAppServerFixture::Document({goodHead, {"PhysicalInventoryUpload", Upload(upload, "NOPE")}})
            << "NOPE";
        // Warehouse 3 belongs to another store than the header's store 1.
        QTest::newRow("warehouse of another store")
            << TAppServerFixture::Document({{"PhysicalInventory", PhysicalInventory(inventory, 3, 3)}})
            << "no pertenece";
        // The packet declares ItemID as text and carries "uno"; the server must refuse it and name
        // the column instead of storing a converted value.
        QTest::newRow("text in an integer column")
            << TAppServerFixture::Document(
                   {goodHead,
                    goodUpload,
                    {"PhysicalInventoryUploadDetail",
                     TAppServerFixture::PacketHex({{"UUID", ftWideString, 36},
                                                   {"PhysicalInventoryUploadUUID", ftWideString, 36},
                                                   {"ItemID", ftWideString, 10}},
                                                  {{TSqlDialect::NewUUID(), upload, "uno"}})}})
            << "ItemID";
        // Numbers no stock can hold: they would poison every total they enter.
        const auto lineWithQuantity = [&](const Variant &AQuantity) {
            // Only the fields needed to reach the quantity check: a line UUID, the upload and one
            // Quantity value.
            return TAppServerFixture::Document(
                {goodHead,
                 goodUpload,
                 {"PhysicalInventoryUploadDetail",
                  TAppServerFixture::PacketHex({{"UUID", ftWideString, 36},
                                                {"PhysicalInventoryUploadUUID", ftWideString, 36},
                                                {"Quantity", ftFloat}},
                                               {{TSqlDialect::NewUUID(), upload, AQuantity}})}});
        };
        // Every quantity row below expects this same message, naming the table and the column.
        const QString invalidQuantity = "Valor no válido para PhysicalInventoryUploadDetail.Quantity";
        // Infinity and NaN are not finite stock quantities and must be refused.
        QTest::newRow("infinite quantity")
            << lineWithQuantity(std::numeric_limits<double>::infinity()) << invalidQuantity;
        QTest::newRow("not-a-number quantity")
            << lineWithQuantity(std::numeric_limits<double>::quiet_NaN()) << invalidQuantity;
        // 1e300 is finite but has far more than 15 integer digits.
        QTest::newRow("quantity past 15 digits") << lineWithQuantity(1e300) << invalidQuantity;
        // The same number sent as text must be refused too, not converted and stored.
        QTest::newRow("text quantity past 15 digits") << lineWithQuantity("1e300") << invalidQuantity;
        // Document lines that move no stock: their item or warehouse does not exist.
        const QString entry = TSqlDialect::NewUUID();
        // An inventory document header for store 1 and warehouse 1 of type 60, the type that gets
        // AJE folios in the adjustment tests.
        const QList<TColumn> documentColumns{{"UUID", ftWideString, 36},
                                             {"StoreID", ftInteger},
                                             {"WarehouseID", ftInteger},
                                             {"DocumentTypeID", ftInteger},
                                             {"Quantity", ftFloat}};
        const QList<TColumn> lineColumns{
            {"UUID", ftWideString, 36}, {"InventoryDocumentUUID", ftWideString, 36},
            {"Line", ftInteger},        {"WarehouseID", ftInteger},
            {"ItemID", ftInteger},      {"UnitID", ftInteger},
            {"Quantity", ftFloat},      {"QuantityItemUnit", ftFloat}};
        // The header is sent with status 6 together with one document of two lines; only the
        // second line's item and warehouse vary.
        const auto moving = [&](int AItem, int AWarehouse) {
            return TAppServerFixture::Document(
                {{"PhysicalInventory", PhysicalInventory(inventory, 6)},
                 {"InventoryDocument", TAppServerFixture::PacketHex(documentColumns, {{entry, 1, 1, 60, 2}})},
                 {"InventoryDocumentDetail",
                  TAppServerFixture::PacketHex(
                      lineColumns, {{TSqlDialect::NewUUID(), entry, 1, 1, 1, 1, 1, 1},
                                    {TSqlDialect::NewUUID(), entry, 2, AWarehouse, AItem, 1, 1, 1}})}});
        };
        // The message names the folio the document would receive, AJE-001-000001, although nothing
        // is stored.
        QTest::newRow("document line of an unknown item")
            << moving(99, 1) << "El producto 99 de la línea 2 del documento AJE-001-000001 no existe";
        QTest::newRow("document line of an unknown warehouse")
            << moving(1, 99) << "El almacén 99 de la línea 2 del documento AJE-001-000001 no existe";
        // The first faulty line in the document's order is the one named, whatever its fault.
        const QList<TColumn> detailLineColumns{{"UUID", ftWideString, 36},
                                               {"InventoryDocumentUUID", ftWideString, 36},
                                               {"Line", ftInteger},
                                               {"ItemID", ftInteger},
                                               {"UnitID", ftInteger},
                                               {"Quantity", ftFloat},
                                               {"InventoryOnHandDetailUUID", ftWideString, 36}};
        // Lines that name their on-hand detail by UUID; D3 exists in the fixture and "NOPE" does
        // not.
        const auto withDetails = [&](const QList<VariantList> &ALines) {
            return TAppServerFixture::Document(
                {{"PhysicalInventory", PhysicalInventory(inventory, 6)},
                 {"InventoryDocument", TAppServerFixture::PacketHex(documentColumns, {{entry, 1, 1, 60, 2}})},
                 {"InventoryDocumentDetail", TAppServerFixture::PacketHex(detailLineColumns, ALines)}});
        };
        QTest::newRow("document line of an unknown on-hand detail")
            << withDetails({{TSqlDialect::NewUUID(), entry, 1, 3, 1, 1, "D3"},
                            {TSqlDialect::NewUUID(), entry, 2, 3, 1, 1, "NOPE"}})
            << "No existe el detalle de existencias NOPE de la línea 2 del documento AJE-001-000001";
        QTest::newRow("first of several faulty lines")
            << withDetails({{TSqlDialect::NewUUID(), entry, 1, 3, 1, 1, "D3"},
                            {TSqlDialect::NewUUID(), entry, 2, 1, 1, 1, "NOPE"},
                            {TSqlDialect::NewUUID(), entry, 3, 98, 1, 1, ""}})
            << "No existe el detalle de existencias NOPE de la línea 2 del documento AJE-001-000001";
        QTest::newRow("unknown item before an unknown detail")
            << withDetails({{TSqlDialect::NewUUID(), entry, 1, 97, 1, 1, "NOPE"},
                            {TSqlDialect::NewUUID(), entry, 2, 98, 1, 1, ""}})
            << "El producto 97 de la línea 1 del documento AJE-001-000001 no existe";
    }

    // Runs once per row of failedSavesStoreNothing_data against a fresh fixture.
    void failedSavesStoreNothing() {
        QFETCH(QString, document);
        QFETCH(QString, expected);
        try {
            // The save must fail; reaching QFAIL means it was accepted.
            Server().POS_SavePhysicalInventory(Variant::Null(), document);
            QFAIL("the save was accepted");
        } catch (const ERemoteMethodError &error) {
            // The raw message must carry the business-rule prefix; ParseBusinessRuleError then
            // extracts the text checked against the row's fragment.
            QVERIFY2(error.Message().startsWith("#EBusinessRuleException{"), qPrintable(error.Message()));
            QVERIFY2(ParseBusinessRuleError(error.Message()).Msg.contains(expected),
                     qPrintable(error.Message()));
        }
        // Every table a save writes is still empty, so a refusal undoes the whole document,
        // including parts that passed their checks.
        for (const char *table :
             {"PhysicalInventory", "PhysicalInventoryUpload", "PhysicalInventoryUploadDetail",
              "InventoryOnHandUnitDetailCompare", "InventoryDocument"}) {
            QCOMPARE(Count(QString("SELECT COUNT(*) FROM %1").arg(table)), 0);
        }
    }

    // --- Comparison ---------------------------------------------------------------------------------------

    void comparisonMatchesUnitsSerialsAndBatches() {
        // Item 1 is counted in boxes, pieces and packs, items 2, 3 and 6 with trace data, and item
        // 5, which has no stock, with plain pieces.
        const QString inventory = NewCount({
            Line("", 1, 0, 3, 3, 36),       // 3 boxes: the box row
            Line("", 1, 0, 1, 10, 10),      // 10 pieces: the piece row
            Line("", 1, 0, 2, 1, 6),        // a pack, which the copy lacks: converted into pieces
            Line("", 2, 0, 1, 1, 1, "SN1"), // one of two serials
            Line("", 3, 0, 1, 8, 8, QString(), "L1"),
            Line("", 3, 0, 1, 2, 2, QString(), "L9"), // a batch the copy lacks
            Line("", 5, 0, 1, 2, 2),                  // an item without stock
            // Trace data that read alike once joined with "|" stay two rows of their own.
            Line("", 6, 0, 1, 1, 1, "A|B", "C"),
            Line("", 6, 0, 1, 4, 4, "A", "B|C"),
        });
        // Fills Quantity2Compare and its base-unit twin on the copy's rows and adds rows for
        // counted lines the copy lacks.
        Server().POS_ExecutePhysicalInventoryCompare(Variant::Null(), inventory);

        // Returns the row count and the sums of the copy's quantity, the counted quantity and the
        // counted base quantity over the rows matching a condition, through a fresh direct
        // connection.
        const auto counted = [&](const QString &ACondition) {
            const std::unique_ptr<TDatabase> db = FFixture->Open(true);
            TSqlQuery rows(
                *db, "SELECT COUNT(*), SUM(Quantity), SUM(Quantity2Compare), SUM(Quantity2CompareBaseUnit)"
                     " FROM InventoryOnHandUnitDetailCompare WHERE PhysicalInventoryUUID=? AND " +
                         ACondition);
            rows.Bind({inventory});
            rows.Step();
            return QList<double>{rows.Double(0), rows.Double(1), rows.Double(2), rows.Double(3)};
        };
        // Box row: copy 2 boxes, counted 3 boxes, which is 36 pieces in base units.
        QCOMPARE(counted("ItemID=1 AND UnitID=3"), (QList<double>{1, 2, 3, 36}));
        // Piece row: copy 50 pieces; counted 10 pieces plus one pack of 6 converted into pieces,
        // 16 in all.
        QCOMPARE(counted("ItemID=1 AND UnitID=1"), (QList<double>{1, 50, 16, 16}));
        QCOMPARE(counted("Serial='SN1'"), (QList<double>{1, 1, 1, 1}));
        // SN2 is in the copy but not counted: 0 rather than null.
        QCOMPARE(counted("Serial='SN2'"), (QList<double>{1, 1, 0, 0}));
        // L1 is counted at 8 against a copy of 10; L2 is uncounted at 0 against a copy of 5.
        QCOMPARE(counted("Batch='L1'"), (QList<double>{1, 10, 8, 8}));
        QCOMPARE(counted("Batch='L2'"), (QList<double>{1, 5, 0, 0}));
        // L9 is a row the copy lacks: copy quantity 0, counted 2.
        QCOMPARE(counted("Batch='L9'"), (QList<double>{1, 0, 2, 2}));
        QCOMPARE(counted("ItemID=5"), (QList<double>{1, 0, 2, 2}));
        // Item 6's untraced row keeps its copy of 7 and gets 0; the two traced lines below stay
        // separate rows although their serial and batch read alike once joined with "|".
        QCOMPARE(counted("ItemID=6 AND Serial IS NULL"), (QList<double>{1, 7, 0, 0}));
        QCOMPARE(counted("ItemID=6 AND Serial='A|B' AND Batch='C'"), (QList<double>{1, 0, 1, 1}));
        QCOMPARE(counted("ItemID=6 AND Serial='A' AND Batch='B|C'"), (QList<double>{1, 0, 4, 4}));
        // Item 4 has stock in the copy but no counted line: copy 4, counted 0.
        QCOMPARE(counted("ItemID=4"), (QList<double>{1, 4, 0, 0}));
        // A row the copy lacks takes the data of its first line: origin, unit, cost and trace data as
        // counted.
        const auto added = [&](const QString &ACondition) {
            // Reads one row's origin, unit, cost, serial and batch, with '-' standing for null.
            const std::unique_ptr<TDatabase> db = FFixture->Open(true);
            TSqlQuery row(*db, "SELECT CompareOrigin, UnitID, Cost, COALESCE(Serial,'-'), COALESCE(Batch,'-')"
                               " FROM InventoryOnHandUnitDetailCompare WHERE PhysicalInventoryUUID=? AND " +
                                   ACondition);
            row.Bind({inventory});
            QStringList values;
            // No matching row gives an empty list and so an empty string.
            if (row.Step()) {
                for (int i = 0; i < 5; ++i) {
                    values << row.Value(i).ToString();
                }
            }
            // Values are joined with '|', so a trace text holding '|' shows as extra parts:
            // "A|B|C" is serial A and batch "B|C".
            return values.join('|');
        };
        // Rows added by the comparison carry origin 2 (copy rows read 1 in
        // comparisonFollowsIDOrderAcrossUnitsAndUploads), unit 1 and the line's cost of 2 from
        // Line().
        QCOMPARE(added("Batch='L9'"), QString("2|1|2|-|L9"));
        QCOMPARE(added("ItemID=5"), QString("2|1|2|-|-"));
        QCOMPARE(added("ItemID=6 AND Batch='B|C'"), QString("2|1|2|A|B|C"));

        // Every row of the document carries a count after a run, uncounted ones 0.
        const QString rows =
            "SELECT COUNT(*) FROM InventoryOnHandUnitDetailCompare WHERE PhysicalInventoryUUID=?";
        // No row is left with a null count after a run.
        QCOMPARE(
            Count(rows + " AND (Quantity2Compare IS NULL OR Quantity2CompareBaseUnit IS NULL)", {inventory}),
            0);

        // A second run after lines are deleted starts again from the copy: the added row goes, the copy's
        // row whose only line went is back to 0, the others keep their counts.
        for (const char *condition : {"ItemID=5", "Serial='SN1'"}) {
            // Each condition matches one counted line: item 5's line and the SN1 line.
            const QString line =
                FFixture
                    ->Scalar(
                        QString("SELECT UUID FROM PhysicalInventoryUploadDetail WHERE %1").arg(condition))
                    .ToString();
            // This time the delete list is a JSON array of plain UUID strings.
            Server().POS_DeletePhysicalInventoryUploadDetail(Variant::Null(), QString("[\"%1\"]").arg(line));
        }
        // The second run rebuilds the counts from the copy and the remaining lines.
        Server().POS_ExecutePhysicalInventoryCompare(Variant::Null(), inventory);
        // Item 5's added row is gone: its only line was deleted.
        QCOMPARE(counted("ItemID=5").first(), 0.0);
        // SN1 is a copy row, so it stays, with its count back to 0.
        QCOMPARE(counted("Serial='SN1'"), (QList<double>{1, 1, 0, 0}));
        // Rows whose lines are untouched keep the counts of the first run.
        QCOMPARE(counted("ItemID=1 AND UnitID=3"), (QList<double>{1, 2, 3, 36}));
        QCOMPARE(counted("Batch='L9'"), (QList<double>{1, 0, 2, 2}));
        QCOMPARE(Count(rows + " AND Quantity2Compare IS NULL", {inventory}), 0);

        // The client's summary statement runs as written.
        auto summary = Query(
            QString("SELECT IOHUDC.ItemID, SUM(COALESCE(IOHUDC.Quantity2Compare,0) - IOHUDC.Quantity) AS "
                    "[QuantityDiff],"
                    " MIN(U1.Name) AS [Unit.Name] FROM InventoryOnHandUnitDetailCompare IOHUDC"
                    " INNER JOIN [Unit] U1 ON U1.ID=IOHUDC.UnitID WHERE IOHUDC.PhysicalInventoryUUID='%1' AND"
                    " IOHUDC.Quantity2Compare IS NOT NULL AND (IOHUDC.Quantity <> 0 OR "
                    "IOHUDC.Quantity2Compare <> 0)"
                    " GROUP BY IOHUDC.ItemID, IOHUDC.UnitID ORDER BY IOHUDC.ItemID, IOHUDC.UnitID")
                .arg(inventory));
        // One row per item and unit among the counted rows where the copy or the count is not
        // zero.
        QCOMPARE(summary->RecordCount(), 6);
        // An unknown inventory UUID is refused.
        QVERIFY_THROWS_EXCEPTION(ERemoteMethodError,
                                 Server().POS_ExecutePhysicalInventoryCompare(Variant::Null(), "NOPE"));
    }

    // A serial names one unit: a second line of the same item and serial in the inventory is refused,
    // whichever upload it goes to, and so is a line counting it more than once; nothing of that save is
    // stored.
    void aSerialIsCountedOncePerInventory_data() {
        // Each row saves one or two lines of the given item, serial and quantity into a new
        // upload, and names the refusal message expected, or none when the save must pass.
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<double>("quantity");
        QTest::addColumn<bool>("otherInventory");
        QTest::addColumn<bool>("twice");
        QTest::addColumn<QString>("refusal");
        // SN1 was already counted under the first upload, described "CARGA 1", so the message
        // names that upload.
        QTest::newRow("another upload")
            << 2 << "SN1" << 1.0 << false << false << "La serie SN1 ya fue contada en la carga 'CARGA 1'";
        // Compared ignoring case and surrounding blanks, so " sn1 " is SN1; the message shows the
        // serial trimmed but in the case sent.
        QTest::newRow("other case and blanks")
            << 2 << " sn1 " << 1.0 << false << false << "La serie sn1 ya fue contada en la carga 'CARGA 1'";
        // Two lines with SN2 in one save: the second is refused, and the message names the new
        // upload, "CARGA 2".
        QTest::newRow("twice in one save")
            << 2 << "SN2" << 1.0 << false << true << "La serie SN2 ya fue contada en la carga 'CARGA 2'";
        // A serial names one unit, so a quantity of 2 is refused.
        QTest::newRow("a serial counted as two units")
            << 2 << "SN2" << 2.0 << false << false
            << "La serie SN2 es una sola unidad: la cantidad debe ser 1";
        // The same serial in another inventory is accepted.
        QTest::newRow("another inventory") << 2 << "SN1" << 1.0 << true << false << QString();
        // Item 6 repeats serial "A" with quantity 3 and is accepted, as the row names it an item
        // without serials.
        QTest::newRow("item without serials") << 6 << "A" << 3.0 << false << false << QString();
    }

    // Runs once per row of aSerialIsCountedOncePerInventory_data.
    void aSerialIsCountedOncePerInventory() {
        QFETCH(int, item);
        QFETCH(QString, serial);
        QFETCH(double, quantity);
        QFETCH(bool, otherInventory);
        QFETCH(bool, twice);
        QFETCH(QString, refusal);
        // Base inventory: SN1 of item 2 and serial "A" of item 6, both in its first upload.
        const QString inventory = NewCount({Line("", 2, 0, 1, 1, 1, "SN1"), Line("", 6, 0, 1, 1, 1, "A")});
        // For the "another inventory" row, the new upload goes to a second, empty inventory.
        const QString target = otherInventory ? NewCount({}) : inventory;
        const QString upload = TSqlDialect::NewUUID();
        // The second upload, "CARGA 2", goes to the inventory chosen above.
        Server().POS_SavePhysicalInventory(
            Variant::Null(),
            TAppServerFixture::Document(
                {{"PhysicalInventoryUpload",
                  TAppServerFixture::PacketHex(UploadColumns,
                                               {{upload, Variant::Null(), target, "CARGA 2", 0, 1}})}}));
        QList<VariantList> lines{Line(upload, item, 0, 1, quantity, quantity, serial)};
        if (twice) {
            lines << Line(upload, item, 0, 1, quantity, quantity, serial);
        }
        const QString document = TAppServerFixture::Document(
            {{"PhysicalInventoryUploadDetail", TAppServerFixture::PacketHex(LineColumns, lines, true)}});
        // An empty refusal means the save must pass; otherwise it must fail with exactly that
        // message.
        if (refusal.isEmpty()) {
            Server().POS_SavePhysicalInventory(Variant::Null(), document);
        } else {
            try {
                Server().POS_SavePhysicalInventory(Variant::Null(), document);
                QFAIL("the second line of the serial was stored");
            } catch (const ERemoteMethodError &error) {
                QVERIFY2(error.Message().startsWith("#EBusinessRuleException{"), qPrintable(error.Message()));
                QCOMPARE(ParseBusinessRuleError(error.Message()).Msg, refusal);
            }
        }
        // An accepted save stores every line and a refused one stores none.
        QCOMPARE(
            Count("SELECT COUNT(*) FROM PhysicalInventoryUploadDetail WHERE PhysicalInventoryUploadUUID=?",
                  {upload}),
            refusal.isEmpty() ? qint64(lines.size()) : 0);

        // Whatever the row did, the comparison of the base inventory counts SN1 once.
        Server().POS_ExecutePhysicalInventoryCompare(Variant::Null(), inventory);
        QCOMPARE(Count("SELECT SUM(Quantity2Compare) FROM InventoryOnHandUnitDetailCompare"
                       " WHERE PhysicalInventoryUUID=? AND ItemID=2 AND Serial='SN1'",
                       {inventory}),
                 1);
    }

    // Every movement line stored in the warehouse after the copy lands, in base units, on one comparison row:
    // the row of its stock detail and unit, else of its stock detail, else the item's first. Lines stored
    // before the copy, of another warehouse, or of an item without a row count nowhere; a later run counts
    // again from the copy.
    void movesSinceTheCopyLandOnTheirRows() {
        // One movement line: item, unit, quantity in that unit, base quantity and an optional
        // on-hand detail UUID.
        struct TMove {
            int Item;
            int Unit;
            double Quantity;
            double Base;
            QString Detail;
        };
        // Writes a type-62 inventory document and its lines straight into the database, bypassing
        // the server, so they count as stock moved.
        const auto post = [this](int AWarehouse, const QList<TMove> &AMoves) {
            const std::unique_ptr<TDatabase> db = FFixture->Open();
            const QString head = TSqlDialect::NewUUID();
            db->Exec("INSERT INTO InventoryDocument (UUID, StoreID, WarehouseID, DocumentTypeID,"
                     " RecordStatusID) VALUES (?, 1, ?, 62, 1)",
                     {head, AWarehouse});
            for (const TMove &move : AMoves) {
                db->Exec("INSERT INTO InventoryDocumentDetail (UUID, InventoryDocumentUUID, ItemID, UnitID,"
                         " Quantity, QuantityItemUnit, InventoryOnHandDetailUUID, RecordStatusID)"
                         " VALUES (?, ?, ?, ?, ?, ?, ?, 1)",
                         {TSqlDialect::NewUUID(), head, move.Item, move.Unit, move.Quantity, move.Base,
                          move.Detail.isEmpty() ? Variant::Null() : Variant(move.Detail)});
            }
        };
        // Stored before the inventory exists, so before its copy: it must count nowhere.
        post(1, {{1, 1, -5, -5, {}}});
        // The inventory and its copy are taken here; its one counted line adds a row for batch L2
        // of item 3.
        const QString inventory = NewCount({Line("", 3, 0, 1, 4, 4, "", "L2")});
        // After the copy: item 1 moves -3 pieces, -12 in a box and +6 in a pack; D4 of item 3
        // moves -2 and +1; item 6 moves +4; item 5 moves +9.
        post(1, {{1, 1, -3, -3, {}},
                 {1, 3, -1, -12, {}},
                 {1, 2, 1, 6, {}},
                 {3, 1, -2, -2, "D4"},
                 {3, 1, 1, 1, "D4"},
                 {6, 1, 4, 4, {}},
                 {5, 1, 9, 9, {}}});
        // Warehouse 2 is not the inventory's warehouse; its -40 counts nowhere.
        post(2, {{1, 1, -40, -40, {}}});
        // Sums QuantityMovedSinceCopy over the rows of one item, unit and batch, an empty batch
        // meaning none.
        const auto moved = [&](int AItem, int AUnit, const QString &ABatch) {
            return FFixture
                ->Scalar("SELECT SUM(QuantityMovedSinceCopy) FROM InventoryOnHandUnitDetailCompare WHERE"
                         " PhysicalInventoryUUID=? AND ItemID=? AND UnitID=? AND COALESCE(Batch,'')=?",
                         {inventory, AItem, AUnit, ABatch})
                .ToDouble();
        };
        // The second run must give the same results: it counts again from the copy rather than
        // adding to the first run.
        for (int run = 0; run < 2; ++run) {
            Server().POS_ExecutePhysicalInventoryCompare(Variant::Null(), inventory);
            // A pack has no row: the item's first row takes it.
            const qint64 firstUnit = Count("SELECT UnitID FROM InventoryOnHandUnitDetailCompare WHERE"
                                           " PhysicalInventoryUUID=? AND ItemID=1 ORDER BY ID LIMIT 1",
                                           {inventory});
            // The pack's +6 goes to whichever of item 1's rows has the lowest ID, so the expected
            // values depend on firstUnit: -3 or -12, plus 6 on that row.
            QCOMPARE(moved(1, 1, {}), -3.0 + (firstUnit == 1 ? 6.0 : 0.0));
            QCOMPARE(moved(1, 3, {}), -12.0 + (firstUnit == 3 ? 6.0 : 0.0));
            // D4's lines land on the L2 row: -2 + 1 = -1; the L1 row gets nothing.
            QCOMPARE(moved(3, 1, "L2"), -1.0);
            QCOMPARE(moved(3, 1, "L1"), 0.0);
            // Item 6 moved +4 onto its row; item 5 has no row, so its +9 counts nowhere.
            QCOMPARE(moved(6, 1, {}), 4.0);
            // Every row carries a value after a run, 0 when nothing moved.
            QCOMPARE(Count("SELECT COUNT(*) FROM InventoryOnHandUnitDetailCompare WHERE"
                           " PhysicalInventoryUUID=? AND QuantityMovedSinceCopy IS NULL",
                           {inventory}),
                     0);
        }
    }

    // Lines stored before serials were checked may count one twice: the comparison counts it once.
    void comparisonCountsAStoredDuplicateSerialOnce() {
        // One counted SN1 line of item 2, saved through the server so the serial check runs.
        QString upload;
        const QString inventory = NewCount({Line("", 2, 0, 1, 1, 1, "SN1")}, 1, &upload);
        // A second SN1 line, written as "sn1 " straight into the database to bypass that check.
        FFixture->Open()->Exec(
            "INSERT INTO PhysicalInventoryUploadDetail (UUID, PhysicalInventoryUploadUUID, ItemID,"
            " UnitID, Quantity, BaseUnitID, QuantityItemUnit, Serial, Cost, RecordStatusID)"
            " SELECT 'DUPLICATE', PhysicalInventoryUploadUUID, ItemID, UnitID, Quantity, BaseUnitID,"
            " QuantityItemUnit, 'sn1 ', Cost, 1 FROM PhysicalInventoryUploadDetail");
        // Both lines are stored, serials compared ignoring case and trailing blank.
        QCOMPARE(Count("SELECT COUNT(*) FROM PhysicalInventoryUploadDetail WHERE UPPER(Serial) LIKE 'SN1%'"),
                 2);
        Server().POS_ExecutePhysicalInventoryCompare(Variant::Null(), inventory);
        // The comparison counts the serial once: 1, not 2.
        QCOMPARE(Count("SELECT SUM(Quantity2Compare) FROM InventoryOnHandUnitDetailCompare"
                       " WHERE PhysicalInventoryUUID=? AND ItemID=2",
                       {inventory}),
                 1);
    }

    // The run reads the copy's rows and the counted lines in whatever order the indexes give; what it does
    // with them follows ID order: a line in a unit the copy lacks goes to the first row of its item in ID
    // order (here the box row, though pieces sort first by unit), and a row the copy lacks takes the cost of
    // its first line in line order, whichever upload holds it.
    void comparisonFollowsIDOrderAcrossUnitsAndUploads() {
        // Inventory with an empty first upload; its UUID is needed to order the second upload
        // after it.
        QString first;
        const QString inventory = NewCount({}, 1, &first);
        // A direct connection, used to rewrite the copy rows and read the results.
        const std::unique_ptr<TDatabase> db = FFixture->Open();
        // Item 1's copy rows swapped: the lower ID now holds the boxes (2 boxes of 12 pieces).
        const auto rowIDs = [&] {
            // Item 1's copy rows in ID order.
            TSqlQuery rows(*db,
                           "SELECT ID FROM InventoryOnHandUnitDetailCompare WHERE PhysicalInventoryUUID=?"
                           " AND ItemID=1 ORDER BY ID");
            rows.Bind({inventory});
            QList<qint64> ids;
            while (rows.Step()) {
                ids << rows.Int64(0);
            }
            return ids;
        }();
        // Item 1 has a piece row and a box row in the copy.
        QCOMPARE(rowIDs.size(), 2);
        // The lower ID becomes the box row (2 boxes, 24 pieces) and the higher the piece row (50),
        // so ID order and unit order disagree.
        db->Exec("UPDATE InventoryOnHandUnitDetailCompare SET UnitID=3, Quantity=2, QuantityItemUnit=24"
                 " WHERE ID=?",
                 {rowIDs.at(0)});
        db->Exec("UPDATE InventoryOnHandUnitDetailCompare SET UnitID=1, Quantity=50, QuantityItemUnit=50"
                 " WHERE ID=?",
                 {rowIDs.at(1)});

        // A second upload, after the first by creation and by UUID, whose lines are stored first: read upload
        // by upload, the first upload's lines come before the lines with lower IDs.
        QString second = TSqlDialect::NewUUID();
        // Draws UUIDs until the second sorts after the first ignoring case, so upload order by
        // UUID matches creation order.
        while (second.compare(first, Qt::CaseInsensitive) <= 0) {
            second = TSqlDialect::NewUUID();
        }
        Server().POS_SavePhysicalInventory(
            Variant::Null(),
            TAppServerFixture::Document({{"PhysicalInventoryUpload", Upload(second, inventory)}}));
        // Each save stores an item 5 line with the given cost at position 10 and one pack of item
        // 1, 6 pieces in base units.
        const auto save = [&](const QString &AUpload, double ACost) {
            VariantList line = Line(AUpload, 5, 0, 1, 1, 1);
            line[10] = ACost;
            VariantList pack = Line(AUpload, 1, 0, 2, 1, 6);
            Server().POS_SavePhysicalInventory(
                Variant::Null(), TAppServerFixture::Document(
                                     {{"PhysicalInventoryUploadDetail",
                                       TAppServerFixture::PacketHex(LineColumns, {line, pack}, true)}}));
        };
        // The second upload's lines are saved first and so get the lower line IDs, with cost 3.
        save(second, 3);
        // Then the first upload's lines, with cost 9.
        save(first, 9);

        Server().POS_ExecutePhysicalInventoryCompare(Variant::Null(), inventory);
        // One "origin|count|base count|cost" text per matching row.
        const auto row = [&](const QString &ACondition) {
            TSqlQuery read(*db, "SELECT CompareOrigin, Quantity2Compare, Quantity2CompareBaseUnit, Cost"
                                " FROM InventoryOnHandUnitDetailCompare WHERE PhysicalInventoryUUID=? AND " +
                                    ACondition);
            read.Bind({inventory});
            QStringList values;
            while (read.Step()) {
                values << QString("%1|%2|%3|%4")
                              .arg(read.Int64(0))
                              .arg(read.Double(1))
                              .arg(read.Double(2))
                              .arg(read.Double(3));
            }
            return values;
        };
        // Two packs of 6 pieces: one box (12 pieces) on the box row, nothing on the pieces.
        QCOMPARE(row(QString("ID=%1").arg(rowIDs.at(0))).value(0).section('|', 0, 2), QString("1|1|12"));
        // The piece row gets nothing: both packs went to the lower-ID box row, 12 pieces reading
        // as 1 box.
        QCOMPARE(row(QString("ID=%1").arg(rowIDs.at(1))).value(0).section('|', 0, 2), QString("1|0|0"));
        // Item 5's added row: origin 2, counted 1 + 1 = 2, and cost 3, from the lowest-ID line
        // although it sits in the second upload.
        QCOMPARE(row("ItemID=5"), QStringList{"2|2|2|3"});
    }

    // --- Adjustments: folios, stock, the second save
    // --------------------------------------------------------

    void adjustmentsGetFoliosMoveStockAndAreAppliedOnce() {
        // The adjustment documents are saved with the header at status 6, after the inventory
        // exists.
        const QString inventory = NewCount({});
        const QString entry = TSqlDialect::NewUUID();
        const QString exit = TSqlDialect::NewUUID();
        const QString newDetail = TSqlDialect::NewUUID();
        // Folio is sent empty; the server assigns it.
        const QList<TColumn> documentColumns{{"UUID", ftWideString, 36},  {"StoreID", ftInteger},
                                             {"WarehouseID", ftInteger},  {"DocumentTypeID", ftInteger},
                                             {"Quantity", ftFloat},       {"Folio", ftWideString, 20},
                                             {"DocumentDate", ftDateTime}};
        // Line columns include both InventoryOnHandDetailID and its UUID, so the server can fill
        // the ID from the UUID.
        const QList<TColumn> lineColumns{{"UUID", ftWideString, 36},
                                         {"InventoryDocumentUUID", ftWideString, 36},
                                         {"Line", ftInteger},
                                         {"WarehouseID", ftInteger},
                                         {"ItemID", ftInteger},
                                         {"UnitID", ftInteger},
                                         {"Quantity", ftFloat},
                                         {"QuantityItemUnit", ftFloat},
                                         {"InventoryOnHandDetailID", ftInteger},
                                         {"InventoryOnHandDetailUUID", ftWideString, 36},
                                         {"Batch", ftWideString, 20},
                                         {"Cost", ftFloat}};
        // A new on-hand detail sent with InventoryOnHandID 0 and on-hand UUID H3; the server
        // resolves the ID.
        const QList<TColumn> detailColumns{
            {"UUID", ftWideString, 36},       {"StoreID", ftInteger},
            {"InventoryOnHandID", ftInteger}, {"InventoryOnHandUUID", ftWideString, 36},
            {"Batch", ftWideString, 20},      {"Cost", ftFloat}};
        const auto now = Variant::FromDateTime(DateTimeUtil::Now());
        // An entry of type 60 with one box of item 1 and 7 units of item 3 under the new batch
        // detail, and an exit of type 59 taking one SN2 (detail D2) of item 2.
        const QString document = TAppServerFixture::Document({
            {"PhysicalInventory", PhysicalInventory(inventory, 6)},
            {"InventoryDocument",
             TAppServerFixture::PacketHex(documentColumns,
                                          {{entry, 1, 1, 60, 8, "", now}, {exit, 1, 1, 59, -3, "", now}})},
            {"InventoryDocumentDetail",
             TAppServerFixture::PacketHex(
                 lineColumns,
                 {{TSqlDialect::NewUUID(), entry, 1, 1, 1, 3, 1, 12, Variant::Null(), "", "", 2.0},
                  {TSqlDialect::NewUUID(), entry, 2, 1, 3, 1, 7, 7, 0, newDetail, "L3", 15.0},
                  {TSqlDialect::NewUUID(), exit, 1, 1, 2, 1, -1, -1, 2, "D2", "", 910.0}})},
            {"InventoryOnHandDetail",
             TAppServerFixture::PacketHex(detailColumns, {{newDetail, 1, 0, "H3", "L3", 15.0}})},
        });
        // This save must pass; its results are checked below.
        Server().POS_SavePhysicalInventory(Variant::Null(), document);

        // Reads a folio through the server's query method.
        auto folio = [&](const QString &AUUID) {
            return Query(QString("SELECT Folio FROM InventoryDocument WHERE UUID='%1'").arg(AUUID))
                ->FieldByName("Folio")
                ->AsString();
        };
        // Each document type has its own numbering: the first entry is AJE-001-000001, the first
        // exit AJS-001-000001.
        QCOMPARE(folio(entry), QString("AJE-001-000001"));
        QCOMPARE(folio(exit), QString("AJS-001-000001"));
        // Entries add, exits subtract, new on-hand details get their unit rows.
        QCOMPARE(
            FFixture->Scalar("SELECT Quantity FROM InventoryOnHandUnitDetail WHERE UUID='UD2'").ToDouble(),
            3.0);
        // H1 goes from 74 to 74 + 12 = 86 pieces with the box entry.
        QCOMPARE(FFixture->Scalar("SELECT Quantity FROM InventoryOnHand WHERE UUID='H1'").ToDouble(), 86.0);
        // The new detail got its unit row with the 7 units.
        QCOMPARE(
            FFixture
                ->Scalar("SELECT Quantity FROM InventoryOnHandUnitDetail WHERE InventoryOnHandDetailUUID=?",
                         {newDetail})
                .ToDouble(),
            7.0);
        // InventoryOnHandID was filled from H3: the ID 3.
        QCOMPARE(
            FFixture->Scalar("SELECT InventoryOnHandID FROM InventoryOnHandDetail WHERE UUID=?", {newDetail})
                .ToInt64(),
            3);
        // The SN2 unit row went from 1 to 0 with the exit.
        QCOMPARE(
            FFixture->Scalar("SELECT Quantity FROM InventoryOnHandUnitDetail WHERE UUID='UD4'").ToDouble(),
            0.0);
        // The document line's InventoryOnHandDetailID was filled with the new detail's stored ID.
        QCOMPARE(
            FFixture
                ->Scalar("SELECT InventoryOnHandDetailID FROM InventoryDocumentDetail WHERE "
                         "InventoryOnHandDetailUUID=?",
                         {newDetail})
                .ToInt64(),
            FFixture->Scalar("SELECT ID FROM InventoryOnHandDetail WHERE UUID=?", {newDetail}).ToInt64());

        // The same save again (a retry after a lost answer) is refused and changes nothing.
        try {
            // The same document again, as a retry would send it, must be refused.
            Server().POS_SavePhysicalInventory(Variant::Null(), document);
            QFAIL("second adjustments save accepted");
        } catch (const ERemoteMethodError &error) {
            QVERIFY(error.Message().startsWith("#EBusinessRuleException{"));
        }
        // Stock unchanged and still two documents: the refused retry changed nothing.
        QCOMPARE(FFixture->Scalar("SELECT Quantity FROM InventoryOnHand WHERE UUID='H1'").ToDouble(), 86.0);
        QCOMPARE(Count("SELECT COUNT(*) FROM InventoryDocument"), 2);

        // An applied inventory stays applied: saving its header back in process is refused as well.
        QVERIFY_THROWS_EXCEPTION(
            ERemoteMethodError,
            Server().POS_SavePhysicalInventory(
                Variant::Null(),
                TAppServerFixture::Document({{"PhysicalInventory", PhysicalInventory(inventory, 3)}})));
        // The header stays at status 6 after the refused attempt to save it at 3.
        QCOMPARE(Count("SELECT DocumentStatusID FROM PhysicalInventory WHERE UUID=?", {inventory}), 6);
    }

    // Every stored row of an adjustment that mixes units, serials, batches, combinations and warehouses:
    // the documents, orders and folios, the on-hand rows created and moved, and the unit rows. Lines that
    // hit one unit row add up line by line, in their order.
    void adjustmentsStoreKnownDocumentsAndStock() {
        // An inventory in warehouse 1 whose adjustments exercise every on-hand case at once.
        const QString inventory = NewCount({});
        const QString entry = TSqlDialect::NewUUID();
        const QString exit = TSqlDialect::NewUUID();
        const QString entryOrder = TSqlDialect::NewUUID();
        const QString exitOrder = TSqlDialect::NewUUID();
        const QString newSerial = TSqlDialect::NewUUID();
        // Headers for both documents and orders.
        const QList<TColumn> documentColumns{{"UUID", ftWideString, 36},   {"StoreID", ftInteger},
                                             {"WarehouseID", ftInteger},   {"DocumentTypeID", ftInteger},
                                             {"Quantity", ftFloat},        {"DocumentDate", ftDateTime},
                                             {"CreationDate", ftDateTime}, {"LastUpdate", ftDateTime}};
        // Line columns; ItemCode and CreationDate are sent too.
        const QList<TColumn> lineColumns{{"UUID", ftWideString, 36},
                                         {"InventoryDocumentUUID", ftWideString, 36},
                                         {"Line", ftInteger},
                                         {"WarehouseID", ftInteger},
                                         {"ItemID", ftInteger},
                                         {"ItemCombinationID", ftInteger},
                                         {"UnitID", ftInteger},
                                         {"Quantity", ftFloat},
                                         {"QuantityItemUnit", ftFloat},
                                         {"InventoryOnHandDetailUUID", ftWideString, 36},
                                         {"Cost", ftFloat},
                                         {"ItemCode", ftWideString, 20},
                                         {"CreationDate", ftDateTime}};
        // Order lines name their order by UUID; the server fills InventoryDocumentOrderID.
        const QList<TColumn> orderLineColumns{
            {"UUID", ftWideString, 36},   {"InventoryDocumentOrderUUID", ftWideString, 36},
            {"Line", ftInteger},          {"StoreID", ftInteger},
            {"WarehouseID", ftInteger},   {"ItemID", ftInteger},
            {"UnitID", ftInteger},        {"Quantity", ftFloat},
            {"QuantityItemUnit", ftFloat}};
        // A new serial detail SN3 of item 2 under on-hand row H2.
        const QList<TColumn> detailColumns{{"UUID", ftWideString, 36},
                                           {"StoreID", ftInteger},
                                           {"InventoryOnHandUUID", ftWideString, 36},
                                           {"Serial", ftWideString, 20},
                                           {"Cost", ftFloat}};
        const auto now = Variant::FromDateTime(DateTimeUtil::Now());
        // Null, for lines without warehouse or combination.
        const Variant none = Variant::Null();
        // document, line, warehouse, item, combination, unit, quantity, base quantity, on-hand detail, cost
        const auto line = [&](const QString &ADocument, int ALine, const Variant &AWarehouse, int AItem,
                              const Variant &ACombination, int AUnit, double AQuantity, double ABase,
                              const QString &ADetail, double ACost) {
            // Fresh line UUID; ItemCode is always "X" and CreationDate the shared timestamp.
            return VariantList{TSqlDialect::NewUUID(),
                               ADocument,
                               ALine,
                               AWarehouse,
                               AItem,
                               ACombination,
                               AUnit,
                               AQuantity,
                               ABase,
                               ADetail,
                               ACost,
                               "X",
                               now};
        };
        // Nine entry and three exit lines, each commented with its case, plus one order per
        // document and one new on-hand detail.
        const QString document = TAppServerFixture::Document({
            {"PhysicalInventory", PhysicalInventory(inventory, 6)},
            {"InventoryDocument",
             TAppServerFixture::PacketHex(documentColumns, {{entry, 1, 1, 60, 20.3, now, now, now},
                                                            {exit, 1, 1, 59, -18, now, now, now}})},
            {"InventoryDocumentDetail",
             TAppServerFixture::PacketHex(
                 lineColumns, {line(entry, 1, 1, 1, none, 1, 0.1, 0.1, "", 2), // pieces of UD1
                               line(entry, 2, none, 1, none, 2, 1, 6, "", 2),  // a pack: a new unit row of H1
                               line(entry, 3, 1, 1, none, 1, 0.2, 0.2, "", 2), // UD1 again
                               line(entry, 4, 1, 2, none, 1, 1, 1, newSerial, 905), // a new serial
                               line(entry, 5, 1, 3, none, 1, 2, 2, "D3", 15),       // batch L1
                               line(entry, 6, 1, 4, 2, 1, 3, 3, "", 81),        // a combination without stock
                               line(entry, 7, 1, 4, 2, 1, 1, 1, "", 99),        // the same, at another cost
                               line(entry, 8, 3, 6, none, 1, 2, 2, "", 60),     // another store's warehouse
                               line(entry, 9, 2, 1, none, 3, 1, 12, "", 2),     // a box in warehouse 2
                               line(exit, 1, 1, 1, none, 3, -1, -12, "", 2),    // a box of UD2
                               line(exit, 2, 1, 2, none, 1, -1, -1, "D2", 910), // serial SN2
                               line(exit, 3, 1, 3, none, 1, -5, -5, "D4", 16)})}, // batch L2
            {"InventoryDocumentOrder",
             TAppServerFixture::PacketHex(documentColumns, {{entryOrder, 1, 1, 60, 20.3, now, now, now},
                                                            {exitOrder, 1, 1, 59, 18, now, now, now}})},
            {"InventoryDocumentOrderDetail",
             TAppServerFixture::PacketHex(orderLineColumns,
                                          {{TSqlDialect::NewUUID(), entryOrder, 1, 1, 1, 1, 1, 0.1, 0.1},
                                           {TSqlDialect::NewUUID(), exitOrder, 1, 1, 1, 1, 3, 1, 12}})},
            {"InventoryOnHandDetail",
             TAppServerFixture::PacketHex(detailColumns, {{newSerial, 1, "H2", "SN3", 905.0}})},
        });
        // This save must pass.
        Server().POS_SavePhysicalInventory(Variant::Null(), document);

        // CreationUserID 1 is filled by the server; it is not in the packet.
        QCOMPARE(FFixture->Rows("SELECT ID, Folio, DocumentTypeID, StoreID, WarehouseID, CreationUserID"
                                " FROM InventoryDocument ORDER BY ID"),
                 QString("1|AJE-001-000001|60|1|1|1\n"
                         "2|AJS-001-000001|59|1|1|1"));
        // Orders share their document type's numbering with the documents.
        QCOMPARE(FFixture->Rows("SELECT ID, Folio, DocumentTypeID FROM InventoryDocumentOrder ORDER BY ID"),
                 QString("1|AJE-001-000002|60\n"
                         "2|AJS-001-000002|59"));
        // Each order line carries its order's ID resolved from the UUID.
        QCOMPARE(FFixture->Rows(
                     "SELECT ID, InventoryDocumentOrderID, Line, ItemID, UnitID, Quantity, QuantityItemUnit"
                     " FROM InventoryDocumentOrderDetail ORDER BY ID"),
                 QString("1|1|1|1|1|0.1|0.1\n"
                         "2|2|1|1|3|1|12"));
        QCOMPARE(FFixture->Rows("SELECT ID, InventoryDocumentID, Line, COALESCE(WarehouseID,0), ItemID,"
                                " COALESCE(ItemCombinationID,0), UnitID, Quantity, QuantityItemUnit,"
                                " COALESCE(InventoryOnHandDetailID,0), Cost, CreationUserID"
                                " FROM InventoryDocumentDetail ORDER BY ID"),
                 QString("1|1|1|1|1|0|1|0.1|0.1|0|2|1\n"
                         "2|1|2|0|1|0|2|1|6|0|2|1\n"
                         "3|1|3|1|1|0|1|0.2|0.2|0|2|1\n"
                         "4|1|4|1|2|0|1|1|1|5|905|1\n"
                         "5|1|5|1|3|0|1|2|2|3|15|1\n"
                         "6|1|6|1|4|2|1|3|3|0|81|1\n"
                         "7|1|7|1|4|2|1|1|1|0|99|1\n"
                         "8|1|8|3|6|0|1|2|2|0|60|1\n"
                         "9|1|9|2|1|0|3|1|12|0|2|1\n"
                         "10|2|1|1|1|0|3|-1|-12|0|2|1\n"
                         "11|2|2|1|2|0|1|-1|-1|2|910|1\n"
                         "12|2|3|1|3|0|1|-5|-5|4|16|1"));
        // The new serial detail took ID 5 under on-hand row 2 (H2).
        QCOMPARE(FFixture->Rows("SELECT ID, InventoryOnHandID, Serial FROM InventoryOnHandDetail WHERE ID=5"),
                 QString("5|2|SN3"));

        // On-hand rows: moved (stamped by the caller), untouched, and created on a first entry with the
        // first line's cost and the warehouse's store.
        QCOMPARE(
            FFixture->Rows("SELECT ID, StoreID, WarehouseID, ItemID, COALESCE(ItemCombinationID,0), Quantity,"
                           " LastCost, COALESCE(CreationUserID,0), COALESCE(LastUpdateUserID,0),"
                           " CASE WHEN LastUpdate IS NULL THEN 0 ELSE 1 END, RecordStatusID"
                           " FROM InventoryOnHand ORDER BY ID"),
            QString("1|1|1|1|0|68.3|2|0|1|1|1\n"
                    "2|1|1|2|0|2|900|0|1|1|1\n"
                    "3|1|1|3|0|12|15|0|1|1|1\n"
                    "4|1|1|4|1|4|80|0|0|0|1\n"
                    "5|1|1|6|0|7|60|0|0|0|1\n"
                    "6|1|2|1|0|112|2|0|1|1|1\n"
                    "7|1|1|4|2|4|81|1|1|1|1\n"
                    "8|2|3|6|0|2|60|1|1|1|1"));
        // Unit rows: each names its on-hand row by ID and UUID and its on-hand detail by ID and UUID.
        QCOMPARE(FFixture->Rows("SELECT U.ID, U.InventoryOnHandID,"
                                " CASE WHEN U.InventoryOnHandUUID=H.UUID THEN 1 ELSE 0 END,"
                                " COALESCE(U.InventoryOnHandDetailID,0), COALESCE(D.ID,0),"
                                " COALESCE(D.Serial,D.Batch,'-'), U.UnitID, U.Quantity, U.QuantityItemUnit,"
                                " CASE WHEN U.LastUpdate IS NULL THEN 0 ELSE 1 END, U.RecordStatusID"
                                " FROM InventoryOnHandUnitDetail U"
                                " LEFT JOIN InventoryOnHand H ON H.ID=U.InventoryOnHandID"
                                " LEFT JOIN InventoryOnHandDetail D ON D.UUID=U.InventoryOnHandDetailUUID"
                                " ORDER BY U.ID"),
                 QString("1|1|1|0|0|-|1|50.3|50.3|1|1\n"
                         "2|1|1|0|0|-|3|1|12|1|1\n"
                         "3|2|1|1|1|SN1|1|1|1|0|1\n"
                         "4|2|1|2|2|SN2|1|0|0|1|1\n"
                         "5|3|1|3|3|L1|1|12|12|1|1\n"
                         "6|3|1|4|4|L2|1|0|0|1|1\n"
                         "7|4|1|0|0|-|1|4|4|0|1\n"
                         "8|5|1|0|0|-|1|7|7|0|1\n"
                         "9|6|1|0|0|-|1|100|100|0|1\n"
                         "10|1|1|0|0|-|2|1|6|1|1\n"
                         "11|2|1|5|5|SN3|1|1|1|1|1\n"
                         "12|7|1|0|0|-|1|4|4|1|1\n"
                         "13|8|1|0|0|-|1|2|2|1|1\n"
                         "14|6|1|0|0|-|3|1|12|1|1"));
        // The sums to the last bit: each line added to what the previous lines left, in their order
        // ((50 + 0.1) + 0.2 is not 50 + (0.1 + 0.2)).
        double piece = 50;
        piece += 0.1;
        piece += 0.2;
        // H1 starts at 74 and receives, in line order, 0.1, the pack's 6, 0.2 and the exit box's
        // -12: 68.3, as the on-hand rows above show.
        double onHand = 74;
        for (const double base : {0.1, 6.0, 0.2, -12.0}) {
            onHand += base;
        }
        for (const char *column : {"Quantity", "QuantityItemUnit"}) {
            const double stored =
                FFixture->Scalar(QString("SELECT %1 FROM InventoryOnHandUnitDetail WHERE ID=1").arg(column))
                    .ToDouble();
            // QCOMPARE compares doubles fuzzily, so == is used to demand the exact bits; the 17
            // significant digits printed show any difference.
            QVERIFY2(stored == piece, qPrintable(QString::number(stored, 'g', 17)));
        }
        const double storedOnHand =
            FFixture->Scalar("SELECT Quantity FROM InventoryOnHand WHERE ID=1").ToDouble();
        // The on-hand total must equal the step-by-step sum bit for bit as well.
        QVERIFY2(storedOnHand == onHand, qPrintable(QString::number(storedOnHand, 'g', 17)));
    }

    // --- Deletions ----------------------------------------------------------------------------------------

    void deletions() {
        // One upload with two lines, to check that deleting the upload removes its lines.
        QString upload;
        const QString inventory = NewCount({Line("", 1, 0, 1, 1, 1), Line("", 5, 0, 1, 1, 1)}, 1, &upload);
        // Deleting the upload removes it and its lines from the tables.
        Server().POS_DeletePhysicalInventoryUpload(Variant::Null(), upload);
        QCOMPARE(Count("SELECT COUNT(*) FROM PhysicalInventoryUpload"), 0);
        QCOMPARE(Count("SELECT COUNT(*) FROM PhysicalInventoryUploadDetail"), 0);
        // A second delete of the same upload is refused.
        QVERIFY_THROWS_EXCEPTION(ERemoteMethodError,
                                 Server().POS_DeletePhysicalInventoryUpload(Variant::Null(), upload));
        // An unknown line in the list deletes none of them.
        QVERIFY_THROWS_EXCEPTION(ERemoteMethodError, Server().POS_DeletePhysicalInventoryUploadDetail(
                                                         Variant::Null(), "[{\"UUID\":\"NOPE\"}]"));
        // "nada" is not JSON at all and is refused.
        QVERIFY_THROWS_EXCEPTION(ERemoteMethodError,
                                 Server().POS_DeletePhysicalInventoryUploadDetail(Variant::Null(), "nada"));

        // Deleting the header sets RecordStatusID to 2 and keeps the row.
        Server().POS_DeletePhysicalInventory(Variant::Null(), inventory);
        QCOMPARE(Count("SELECT RecordStatusID FROM PhysicalInventory WHERE UUID=?", {inventory}), 2);
        // Deleting an already deleted header is refused.
        QVERIFY_THROWS_EXCEPTION(ERemoteMethodError,
                                 Server().POS_DeletePhysicalInventory(Variant::Null(), inventory));
    }

    // --- Concurrency and bad input ------------------------------------------------------------------------

    void twoClientsAtOnce() {
        // Two threads, each with its own connection and proxy, save lines into their own upload of
        // the same inventory at once.
        const QString inventory = NewCount({});
        QList<QString> uploads{TSqlDialect::NewUUID(), TSqlDialect::NewUUID()};
        // Atomic, since both threads may fail and increment it together.
        std::atomic<int> failures{0};
        // Any exception is counted and logged instead of escaping the thread, which would end the
        // process.
        const auto client = [&](int AIndex) {
            try {
                auto connection = FFixture->Connect();
                TKOLMLocalServerMethodsClient server(connection->DBXConnection());
                server.POS_SavePhysicalInventory(
                    Variant::Null(), TAppServerFixture::Document(
                                         {{"PhysicalInventoryUpload", Upload(uploads[AIndex], inventory)}}));
                // 25 one-piece lines per client, each followed by a query, so saves and reads
                // interleave.
                for (int i = 0; i < 25; ++i) {
                    server.POS_SavePhysicalInventory(
                        Variant::Null(), TAppServerFixture::Document(
                                             {{"PhysicalInventoryUploadDetail",
                                               TAppServerFixture::PacketHex(
                                                   LineColumns, {Line(uploads[AIndex], 1, 0, 1, 1, 1)})}}));
                    server.GL_OpenQuery(Variant::Null(), "SELECT * FROM Item", false);
                }
            } catch (const Exception &error) {
                qWarning() << error.Message();
                ++failures;
            }
        };
        std::thread first(client, 0);
        std::thread second(client, 1);
        first.join();
        second.join();
        // No call failed in either thread.
        QCOMPARE(failures.load(), 0);
        // Each upload totals 25 pieces: no increment was lost under the concurrent saves.
        for (const QString &upload : uploads) {
            QCOMPARE(
                FFixture
                    ->Scalar("SELECT QuantityItemUnit FROM PhysicalInventoryUpload WHERE UUID=?", {upload})
                    .ToDouble(),
                25.0);
        }
    }

    void badRequestsGetClearErrorsAndTheServerKeepsServing() {
        // Raw frames: a request for an unknown method, then one with the wrong parameters.
        const std::unique_ptr<QSslSocket> encrypted = FFixture->RawConnection();
        // The encrypted socket is used through its QTcpSocket base for the frame helpers.
        QTcpSocket &socket = *encrypted;
        // A hello with the protocol version must come first; the reply must be a TWireHelloReply.
        TWireHello hello;
        hello.Version = TWireProtocol::Version;
        TWireProtocol::WriteFrame(socket, TWireProtocol::Encode(hello), 5000);
        QVERIFY(std::holds_alternative<TWireHelloReply>(
            TWireProtocol::Decode(TWireProtocol::ReadFrame(socket, 5000))));
        // Sends one request and reads the next frame; std::get throws if that frame is not a
        // TWireReply.
        const auto call = [&](const QString &ACommand, const QList<TWireValue> &AParams) {
            TWireRequest request;
            request.ID = 7;
            request.Command = ACommand;
            request.Params = AParams;
            TWireProtocol::WriteFrame(socket, TWireProtocol::Encode(request), 5000);
            return std::get<TWireReply>(TWireProtocol::Decode(TWireProtocol::ReadFrame(socket, 5000)));
        };
        // Every call's first parameter, null, as the proxy sends it.
        const TWireValue rid{TWireKind::OleVariant, Variant::Null()};
        // An unknown method ends in an error reply naming the method, not in a dropped connection.
        TWireReply reply = call("TKOLMLocalServerMethods.POS_NoSuchMethod", {rid});
        QVERIFY(reply.IsError);
        QVERIFY(reply.ErrorText.contains("POS_NoSuchMethod"));
        // GL_OpenQuery without its third parameter is refused with a message about parameters.
        reply = call("TKOLMLocalServerMethods.GL_OpenQuery", {rid, {TWireKind::String, "SELECT 1"}});
        QVERIFY(reply.IsError);
        QVERIFY(reply.ErrorText.contains("parameters"));
        // An integer where the SQL text belongs is refused too.
        reply = call("TKOLMLocalServerMethods.GL_OpenQuery",
                     {rid, {TWireKind::Integer, 5}, {TWireKind::Boolean, false}});
        QVERIFY(reply.IsError);

        // A client that vanishes mid-call and one that sends an oversized frame.
        TWireRequest slow;
        // A long query whose reply is never read: the socket is aborted right after sending.
        slow.ID = 8;
        slow.Command = "TKOLMLocalServerMethods.GL_OpenQuery";
        slow.Params = {rid, {TWireKind::String, "SELECT * FROM Item"}, {TWireKind::Boolean, false}};
        TWireProtocol::WriteFrame(socket, TWireProtocol::Encode(slow), 5000);
        socket.abort();
        // A plain TCP connection to the same port, without the encrypted handshake.
        QTcpSocket garbage;
        garbage.connectToHost(QHostAddress::LocalHost, FFixture->Server().Port());
        QVERIFY(garbage.waitForConnected(5000));
        // The bytes sent are not a frame the server can accept.
        garbage.write(QByteArray::fromHex("7FFFFFFF") + "GET / HTTP/1.1\r\n\r\n");
        // The server must close that connection within five seconds rather than wait for the rest.
        QVERIFY(garbage.waitForDisconnected(5000));

        // After all this the server still answers: the fixture's seven items.
        QCOMPARE(Query("SELECT COUNT(*) AS [N] FROM Item")->FieldByName("N")->AsInteger(), 7);
    }

    // Statements run through Exec and Scalar are prepared once per connection; a cached statement must
    // neither keep an old read snapshot (another connection's writes stay invisible) nor stay broken after
    // a failure.
    void cachedStatementsSeeOtherConnectionsAndSurviveFailures() {
        // Two direct connections to the same database; each keeps its own prepared statements.
        const std::unique_ptr<TDatabase> firstConnection = FFixture->Open();
        TDatabase &first = *firstConnection;
        // Table T exists only for this test; its name column refuses null.
        first.Exec(TAppServerFixture::OnPostgres()
                       ? "CREATE TABLE T (ID BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, Name TEXT "
                         "NOT NULL)"
                       : "CREATE TABLE T (ID INTEGER PRIMARY KEY, Name TEXT NOT NULL)");
        const std::unique_ptr<TDatabase> secondConnection = FFixture->Open();
        TDatabase &second = *secondConnection;
        // Both statements take a parameter, so the same prepared statement is bound anew each
        // time.
        const QString count = "SELECT COUNT(*) FROM T WHERE Name<>?";
        const QString last = "SELECT MAX(Name) FROM T WHERE Name<>?";
        // The count statement is now prepared and cached on the first connection.
        QCOMPARE(first.Scalar(count, {"x"}).ToInt64(), 0);
        // Exec returns the number of rows changed: one.
        QCOMPARE(second.Exec("INSERT INTO T (Name) VALUES (?)", {"a"}), 1);
        // Another statement of the same connection: it would share a snapshot left open by the first.
        QCOMPARE(first.Scalar(last, {"x"}).ToString(), QString("a"));
        // Another write on the second connection, after the first connection's cached statements
        // have run.
        QCOMPARE(second.Exec("INSERT INTO T (Name) VALUES (?)", {"b"}), 1);
        // The cached count sees both rows: it kept no old snapshot.
        QCOMPARE(first.Scalar(count, {"x"}).ToInt64(), 2);

        // A null name breaks the NOT NULL rule and raises EStoreError.
        QVERIFY_THROWS_EXCEPTION(EStoreError,
                                 first.Exec("INSERT INTO T (Name) VALUES (?)", {Variant::Null()}));
        // The same cached insert statement works again after the failure.
        QCOMPARE(first.Exec("INSERT INTO T (Name) VALUES (?)", {"c"}), 1);
        // The second connection sees b and c besides a: two names other than "a".
        QCOMPARE(second.Scalar(count, {"a"}).ToInt64(), 2);
    }

    // A text holding U+0000 is stored whole or refused, never cut at that character (PostgreSQL receives
    // parameters as C strings and keeps no such character in a text).
    void aTextIsNeverStoredShortened() {
        // The unit code "PI", U+0000, "EZA"; stored whole it differs from a code cut at "PI".
        const std::unique_ptr<TDatabase> db = FFixture->Open();
        const QString text = QStringLiteral("PI") + QChar(0) + QStringLiteral("EZA");
        const QString count = QStringLiteral("SELECT COUNT(*) FROM Unit WHERE Code LIKE 'PI%'");
        const qint64 before = db->Scalar(count).ToInt64();
        const QString insert = QStringLiteral("INSERT INTO Unit (UUID, Code, Name) VALUES (?, ?, 'x')");
        // On PostgreSQL the insert must fail and the row count stay as before.
        if (TAppServerFixture::OnPostgres()) {
            QVERIFY_THROWS_EXCEPTION(EStoreError, db->Exec(insert, {TSqlDialect::NewUUID(), text}));
            QCOMPARE(db->Scalar(count).ToInt64(), before);
        } else {
            // On SQLite the text is stored and read back whole; QString comparison includes the
            // embedded character.
            QCOMPARE(db->Exec(insert, {TSqlDialect::NewUUID(), text}), 1);
            QCOMPARE(db->Scalar(QStringLiteral("SELECT Code FROM Unit WHERE ID=?"), {db->LastInsertRowId()})
                         .ToString(),
                     text);
        }
    }

    // Commits leave the WAL checkpoint to a thread of its own: it must still run, so that the database
    // file takes the pages and the WAL does not grow for ever, and every connection keeps seeing the data.
    void largeCommitsAreCheckpointedIntoTheDatabaseFile() {
        // The test is SQLite-specific.
        if (TAppServerFixture::OnPostgres()) {
            QSKIP("SQLite's write-ahead log and its checkpoints");
        }
        QTemporaryDir dir;
        const QString file = dir.filePath("wal.db");
        // A writer and a read-only reader on one file, both kept open to the end.
        TSqliteDatabase writer(file);
        TSqliteDatabase reader(file, TSqliteDatabase::TOpenMode::ReadOnly);
        writer.Exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, Name TEXT NOT NULL)");
        // Waits for any queued checkpoint, so the baseline size includes the table just created.
        TSqliteDatabase::WaitForCheckpoints();
        const qint64 emptySize = QFileInfo(file).size();
        {
            // All rows go in one transaction and so one commit.
            TSqliteTransaction transaction(writer);
            // About 10 MB: well over the 1000 pages from which a commit asks for a checkpoint.
            for (int i = 0; i < 20000; ++i) {
                // 20000 rows of 500 letters: 10,000,000 bytes of text, the letter cycling through
                // a to z.
                writer.Exec("INSERT INTO T (Name) VALUES (?)", {QString(500, QChar('a' + i % 26))});
            }
            // The commit leaves the checkpoint to its own thread.
            transaction.Commit();
        }
        // The reader sees all 20000 rows.
        QCOMPARE(reader.Scalar("SELECT COUNT(*) FROM T WHERE ID>?", {0}).ToInt64(), 20000);
        // Waits for the queued checkpoint; the file must then have grown by more than 9,000,000
        // bytes.
        TSqliteDatabase::WaitForCheckpoints();
        // Neither connection was closed, so only the queued checkpoint can have written the file.
        QVERIFY2(QFileInfo(file).size() > emptySize + 9'000'000,
                 qPrintable(QString::number(QFileInfo(file).size())));
        // The reader still sees every byte: 20000 × 500.
        QCOMPARE(reader.Scalar("SELECT SUM(LENGTH(Name)) FROM T WHERE ID>?", {0}).ToInt64(), 20000 * 500);

        // Later writes go on normally after the checkpoint.
        writer.Exec("INSERT INTO T (Name) VALUES (?)", {"z"});
        // A write after the checkpoint is visible to the reader: 20001 rows.
        QCOMPARE(reader.Scalar("SELECT COUNT(*) FROM T WHERE ID>?", {0}).ToInt64(), 20001);
    }
};

// Generates main() without a GUI application; the .moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TstAppServer)
#include "tst_appserver.moc"
