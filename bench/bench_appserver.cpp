// Benchmarks of the application server against a large store: the barcode lookup through the proxy and
// straight on the store, opening a connection, and the theoretical copy at a physical inventory's first save.
//
//   bench_appserver [--items 200000] [--db FILE|postgresql://USER@HOST:PORT/DBNAME] [--iterations 2000]
//
// The store is an SQLite file (a new one in a temporary folder by default) or a PostgreSQL database (the
// password from PGPASSWORD or ~/.pgpass). A new database is seeded with `--seed large` (items × 5 barcodes,
// 2.5 on-hand unit details per item); an existing seeded one is reused. A PostgreSQL database that does not
// exist is created by the benchmark and dropped at the end; an existing one is kept. The "direct" lookup
// runs the same statement in this process on the store itself (sqlite3 calls, or the server's PostgreSQL
// connection class: translation, prepare, one round trip). Prints the header line "store KIND LOCATION",
// then medians, 99th percentiles and ratios; timings are figures, not checks.

#include "AppServer.h"
#include "AppServerStorage.h"
#include "BenchStore.h"
#include "BenchSupport.h"
#include "DataSetHelpers.h"
#include "DemoSeed.h"
#include "LocalServerMethods.h"
#include "SQLConnection.h"
#include "SessionStore.h"
#include "SqlDialect.h"
#include "SqliteDatabase.h"
#include "StoreLocation.h"
#include "Util.h"

#include "ClientDataSet.h"
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sqlite3.h>

namespace {

// The barcode lookup of the item search, as the client formats it.
const QStringList BarcodeStatement{
    "SELECT",
    "  IB.ItemID,",
    "  IB.ItemCombinationID,",
    "  IB.UnitID,",
    "  I.UnitID           AS [BaseUnitID],",
    "  I.UnitID           AS [Item.UnitID],",
    "  I.Code             AS [Item.Code],",
    "  I.Description      AS [Item.Description],",
    "  I.LastCost         AS [Item.LastCost],",
    "  I.UseCombination   AS [Item.UseCombination],",
    "  I.UseSerial        AS [Item.UseSerial],",
    "  I.UseBatch         AS [Item.UseBatch],",
    "  I.UseCustomsDeclaration AS [Item.UseCustomsDeclaration],",
    "  I.UseMultiUnit     AS [Item.UseMultiUnit],",
    "  I.NoInventory      AS [Item.NoInventory],",
    "  I.ConvertEntriesToBaseUnit AS [Item.ConvertEntriesToBaseUnit],",
    "  IT.Code            AS [ItemType.Code],",
    "  IC.UUID            AS [ItemCombination.UUID],",
    "  U1.Name            AS [Unit.Name],",
    "  U2.Name            AS [BaseUnit.Name],",
    "  IOH.LastCost       AS [InventoryOnHand.LastCost],",
    "  IOH.ID             AS [InventoryOnHand.ID],",
    "  IOH.UUID           AS [InventoryOnHand.UUID]",
    "FROM ItemBarcode IB",
    "INNER JOIN Item I ON I.ID=IB.ItemID",
    "LEFT JOIN ItemType IT ON IT.ID=I.ItemTypeID",
    "LEFT JOIN [Unit] U1 ON U1.ID=IB.UnitID",
    "LEFT JOIN [Unit] U2 ON U2.ID=I.UnitID",
    "LEFT JOIN ItemCombination IC ON IC.ID=IB.ItemCombinationID",
    "LEFT JOIN InventoryOnHand IOH ON IOH.WarehouseID={0} AND IOH.ItemID=IB.ItemID AND "
    "COALESCE(IOH.ItemCombinationID,0)=COALESCE(IB.ItemCombinationID,0)",
    "WHERE",
    "  IB.Barcode={1:s} AND",
    "  IB.RecordStatusID NOT IN ({2}) AND",
    "  I.RecordStatusID NOT IN ({2})"};

struct TStats {
    double P50 = 0;
    double P99 = 0;
};

TStats Stats(std::vector<double> ASamples) {
    std::sort(ASamples.begin(), ASamples.end());
    const auto at = [&](double AQuantile) {
        return ASamples[std::min(ASamples.size() - 1, size_t(AQuantile * double(ASamples.size())))];
    };
    return {at(0.50), at(0.99)};
}

double Ms(const QElapsedTimer &ATimer) {
    return double(ATimer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions(
        {{"items", "Items of the large store.", "n", "200000"},
         {"db", "SQLite file or PostgreSQL URI (seeded when new).", "store"},
         {"iterations", "Calls per measurement.", "n", "2000"},
         {"no-copy", "Skip the theoretical copy."},
         {"calls-only", "Only the calls on an open connection (for profiles of a round trip)."}});
    parser.process(app);
    const int items = parser.value("items").toInt();
    const int iterations = std::max(10, parser.value("iterations").toInt());
    QTemporaryDir dir;
    BenchSupport::TBenchStore store;
    if (!store.Prepare(parser.value("db"), dir.filePath("large.db"))) {
        std::fprintf(stderr, "%s\n", qPrintable(store.Error()));
        return 1;
    }
    store.PrintHeader();
    const QString database = store.Location();

    QElapsedTimer timer;
    timer.start();
    if (TDemoSeed::SeedLarge(database, items)) {
        std::printf("seeded %d items in %.1f s\n", items, Ms(timer) / 1000.0);
    }
    store.Analyze();
    {
        const std::unique_ptr<TDatabase> opened = store.Open(true);
        TDatabase &db = *opened;
        std::printf("store: %lld items, %lld barcodes, %lld on-hand unit details\n",
                    db.Scalar("SELECT COUNT(*) FROM Item").ToInt64(),
                    db.Scalar("SELECT COUNT(*) FROM ItemBarcode").ToInt64(),
                    db.Scalar("SELECT COUNT(*) FROM InventoryOnHandUnitDetail").ToInt64());
    }
    QStringList barcodes;
    {
        const std::unique_ptr<TDatabase> db = store.Open(true);
        TSqlQuery all(*db, "SELECT Barcode FROM ItemBarcode");
        while (all.Step()) {
            barcodes << all.Text(0);
        }
    }
    QRandomGenerator random(7);
    const auto statement = [&]() {
        return TUtil::FormatSQL(BarcodeStatement, {1, barcodes[random.bounded(int(barcodes.size()))], 2});
    };

    TAppServerOptions options;
    options.DatabaseFile = database;
    options.Port = 0;
    // The certificate of a PostgreSQL store is created in the working directory, named after the database:
    // here the temporary folder.
    if (store.IsPostgres()) {
        QDir::setCurrent(dir.path());
    }
    TAppServer server(options);
    server.Start();
    const QString sessionToken = [&] {
        const std::unique_ptr<TDatabase> db = store.Open();
        return TSessionStore(*db).Create(1, 1, QStringLiteral("BENCH")).Token;
    }();
    const auto connect = [&]() {
        auto connection = std::make_unique<TSQLConnection>();
        connection->SetSessionToken(sessionToken);
        connection->SetParam("StoreID", "1");
        connection->SetParam("UserID", "1");
        connection->SetParam("HostName", "127.0.0.1");
        connection->SetParam("Port", QString::number(server.Port()));
        connection->SetServerTrust(TServerTrust({}, server.CertificateFingerprint()));
        connection->Open();
        return connection;
    };

    // Opening a connection: connect and hello.
    const bool onlyCalls = parser.isSet("calls-only");
    const int openIterations = onlyCalls ? 1 : iterations;
    std::vector<double> opens;
    for (int i = 0; i < openIterations; ++i) {
        timer.restart();
        auto connection = connect();
        opens.push_back(Ms(timer));
        connection->Close();
    }
    // The lookup through the proxy: connect, hello, call, packet back, as a background task does it.
    std::vector<double> proxied;
    for (int i = 0; i < openIterations; ++i) {
        const QString sql = statement();
        timer.restart();
        auto connection = connect();
        TKOLMLocalServerMethodsClient methods(connection->DBXConnection());
        const Variant packet = methods.GL_OpenQuery(Variant::Null(), sql, false);
        proxied.push_back(Ms(timer));
        if (packet.ToBytes().isEmpty()) {
            std::fprintf(stderr, "empty packet\n");
            return 1;
        }
    }
    // The call alone on a connection that stays open, and a trivial statement: where the time goes.
    std::vector<double> callsOnly;
    std::vector<double> trivial;
    {
        auto connection = connect();
        TKOLMLocalServerMethodsClient methods(connection->DBXConnection());
        for (int i = 0; i < iterations; ++i) {
            const QString sql = statement();
            timer.restart();
            methods.GL_OpenQuery(Variant::Null(), sql, false);
            callsOnly.push_back(Ms(timer));
            timer.restart();
            methods.GL_OpenQuery(Variant::Null(), "SELECT 1 AS [One]", false);
            trivial.push_back(Ms(timer));
        }
    }
    // The same statement straight on the store in this process: prepare, step every row and column,
    // finalize.
    std::vector<double> direct;
    if (store.IsPostgres()) {
        const std::unique_ptr<TDatabase> db = store.Open(true);
        for (int i = 0; i < iterations; ++i) {
            const QString sql = statement();
            timer.restart();
            TSqlQuery query(*db, sql);
            while (query.Step()) {
                for (int c = 0; c < query.ColumnCount(); ++c) {
                    query.Text(c);
                }
            }
            direct.push_back(Ms(timer));
        }
    } else {
        TSqliteDatabase db(database, TSqliteDatabase::TOpenMode::ReadOnly);
        for (int i = 0; i < iterations; ++i) {
            const QByteArray sql = statement().toUtf8();
            timer.restart();
            sqlite3_stmt *raw = nullptr;
            sqlite3_prepare_v2(db.Handle(), sql.constData(), int(sql.size()), &raw, nullptr);
            while (sqlite3_step(raw) == SQLITE_ROW) {
                for (int c = 0; c < sqlite3_column_count(raw); ++c) {
                    sqlite3_column_text(raw, c);
                }
            }
            sqlite3_finalize(raw);
            direct.push_back(Ms(timer));
        }
    }
    const TStats open = Stats(opens);
    const TStats viaProxy = Stats(proxied);
    const TStats onSqlite = Stats(direct);
    const char *storeName = store.IsPostgres() ? "PostgreSQL" : "SQLite";
    std::printf("connection open (connect + hello): p50 %.3f ms, p99 %.3f ms\n", open.P50, open.P99);
    std::printf("barcode lookup via proxy (connect, hello, call, packet): p50 %.3f ms, p99 %.3f ms\n",
                viaProxy.P50, viaProxy.P99);
    std::printf("barcode lookup direct on %s: p50 %.3f ms, p99 %.3f ms\n", storeName, onSqlite.P50,
                onSqlite.P99);
    std::printf("barcode lookup on an open connection (call, packet): p50 %.3f ms, p99 %.3f ms\n",
                Stats(callsOnly).P50, Stats(callsOnly).P99);
    std::printf("\"SELECT 1\" on an open connection: p50 %.3f ms, p99 %.3f ms\n", Stats(trivial).P50,
                Stats(trivial).P99);
    std::printf("ratio proxy/direct: p50 %.2f, p99 %.2f\n", viaProxy.P50 / onSqlite.P50,
                viaProxy.P99 / onSqlite.P99);
    BenchSupport::Figure("connection_open_p50", open.P50, "ms");
    BenchSupport::Figure("lookup_proxy_new_connection_p50", viaProxy.P50, "ms");
    BenchSupport::Figure("lookup_open_connection_p50", Stats(callsOnly).P50, "ms");
    BenchSupport::Figure("lookup_open_connection_p99", Stats(callsOnly).P99, "ms");
    // The direct lookup keeps its SQLite names; on PostgreSQL it is named after the store.
    BenchSupport::Figure(store.IsPostgres() ? "lookup_postgres_p50" : "lookup_sqlite_p50", onSqlite.P50,
                         "ms");
    BenchSupport::Figure(store.IsPostgres() ? "ratio_lookup_open_connection_postgres_p50"
                                            : "ratio_lookup_open_connection_sqlite_p50",
                         Stats(callsOnly).P50 / onSqlite.P50, "x");
    BenchSupport::Figure("select1_open_connection_p50", Stats(trivial).P50, "ms");

    if (parser.isSet("no-copy")) {
        server.Stop();
        return 0;
    }
    // The theoretical copy at the first save of a new physical inventory of the main warehouse.
    TClientDataSet header;
    header.FieldDefs().Add("UUID", ftWideString, 36);
    header.FieldDefs().Add("Description", ftWideString, 100);
    header.FieldDefs().Add("StoreID", ftInteger);
    header.FieldDefs().Add("WarehouseID", ftInteger);
    header.FieldDefs().Add("PhysicalInventoryType", ftInteger);
    header.FieldDefs().Add("DocumentStatusID", ftInteger);
    header.FieldDefs().Add("RecordStatusID", ftInteger);
    header.CreateDataSet();
    const QString uuid = TSqlDialect::NewUUID();
    header.AppendRecord({uuid, "CONTEO DE RENDIMIENTO", 1, 1, 1, 3, 1});
    QJsonObject document;
    document.insert("PhysicalInventory", QString::fromLatin1(ZipDataPacket(&header).toHex().toUpper()));
    auto connection = connect();
    TKOLMLocalServerMethodsClient methods(connection->DBXConnection());
    // Wall time depends on the machine's load and disk; the process's CPU time shows the work itself.
    const std::clock_t cpuBefore = std::clock();
    timer.restart();
    methods.POS_SavePhysicalInventory(Variant::Null(), QString::fromUtf8(QJsonDocument(document).toJson()));
    const double copyMs = Ms(timer);
    const double copyCpu = double(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    const qint64 rows =
        store.Open(true)
            ->Scalar("SELECT COUNT(*) FROM InventoryOnHandUnitDetailCompare WHERE PhysicalInventoryUUID=?",
                     {uuid})
            .ToInt64();
    std::printf("theoretical copy at the first save: %lld rows in %.2f s (CPU %.2f s)\n", rows,
                copyMs / 1000.0, copyCpu);
    BenchSupport::Figure("theoretical_copy", copyMs / 1000.0, "s");
    BenchSupport::Figure("theoretical_copy_cpu", copyCpu, "s");
    connection->Close();
    server.Stop();
    return 0;
}
