// A total physical inventory of a generated store driven through the editor against kolm-appserver running
// beside it (a process of its own, started on the generated database), three phases per round:
//   upload   - "Cargar desde archivo" with a count file of N lines: read, resolved on the worker, inserted
//              and saved in one call (the first save of the inventory, with its theoretical copy, comes
//              before it).
//   compare  - "Ejecutar comparación": the server's comparison run plus both refresh statements until the
//              grid is filled, for a warehouse with M on-hand unit details.
//   adjust   - "Aplicar ajustes" for the K difference rows: from the click (build, save) to the folio
//              messages.
// For each phase: its time, the peak resident memory of the client (this process) and of the server (both
// peaks restarted at the start of the phase), and the server's own time per method from its log.
// Baselines on the same data, in the same run: SQLite alone grouping the warehouse's on-hand unit details by
// item, and inserting as many document lines as the adjustments stored in one transaction; the ratios of
// the comparison and the adjustments to them.
// Every round counts a fresh inventory on the same stock (the on-hand tables are restored between rounds).
// Every figure is also printed as a line "figure NAME VALUE UNIT", after the header line "store KIND
// LOCATION" (KIND sqlite or postgres).
// Usage: bench_counts [lines=2000] [items=2000] [rounds=3] [--db postgresql://USER@HOST:PORT/DBNAME]
//        bench_counts --large          (200,000 lines against 400,000 items, about 1,000,000 unit details)
// The usual large case: bench_counts 100000 200000 1   (about 500,000 on-hand unit details)
// Without --db the store is a new SQLite file in a temporary folder. With --db the server runs on that
// PostgreSQL database (password from PGPASSWORD or ~/.pgpass): the benchmark creates it when it does not
// exist and drops it at the end; an existing one must be empty (the benchmark seeds it) and is kept. On
// PostgreSQL the SQLite baselines are still measured, on an SQLite file seeded alike, and the same two
// baselines are measured on the PostgreSQL database, with the ratios to both.

#include "Application.h"
#include "BenchClient.h"
#include "BenchServer.h"
#include "BenchStore.h"
#include "BenchSupport.h"
#include "ClientDataSet.h"
#include "DemoSeed.h"
#include "DialogService.h"
#include "Exception.h"
#include "FormPhysicalEdit.h"
#include "FormPhysicalEditUploadFile.h"
#include "Global.h"
#include "StoreLocation.h"
#include "Util.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <malloc.h>

namespace {

using namespace BenchSupport;

// Presses OK on the modal file window as soon as its worker has finished; `AResolvedMs`, when given,
// receives the time of `ATimer` at that moment (the file read and every line resolved).
void AcceptUploadWhenDone(const QElapsedTimer *ATimer = nullptr, double *AResolvedMs = nullptr) {
    auto *window = qobject_cast<TFormPhysicalEditUploadFile *>(QApplication::activeModalWidget());
    if (window == nullptr || window->InProcess()) {
        QTimer::singleShot(2, [ATimer, AResolvedMs] { AcceptUploadWhenDone(ATimer, AResolvedMs); });
        return;
    }
    if (ATimer != nullptr && AResolvedMs != nullptr) {
        *AResolvedMs = ATimer->nsecsElapsed() / 1e6;
    }
    window->findChild<QPushButton *>(QStringLiteral("cxButton_Ok"))->click();
}

double Ms(const QElapsedTimer &ATimer) {
    return ATimer.nsecsElapsed() / 1e6;
}

// The server's time per method (ms, summed) in the part of its log written since `AOffset`, which moves on.
QMap<QString, double> ServerCallTimes(const QString &ALogFile, qint64 &AOffset) {
    QMap<QString, double> times;
    QFile file(ALogFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return times;
    }
    file.seek(AOffset);
    static const QRegularExpression call(QStringLiteral("\\] (\\w+) ([0-9.]+) ms"));
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        const QRegularExpressionMatch match = call.match(line);
        if (match.hasMatch()) {
            times[match.captured(1)] += match.captured(2).toDouble();
        }
    }
    AOffset = file.pos();
    return times;
}

void PrintServerTimes(const char *APhase, const QMap<QString, double> &ATimes) {
    std::printf("  server time by method in %s:", APhase);
    for (auto it = ATimes.begin(); it != ATimes.end(); ++it) {
        std::printf(" %s %.0f ms;", qPrintable(it.key()), it.value());
    }
    std::printf("\n");
}

// The store alone on the same data: the warehouse's on-hand unit details summed by item, read to the end
// (best of three, after a first pass that warms the cache). SQLite is told the join order; PostgreSQL has
// no CROSS JOIN with a condition and plans the join itself.
double GroupByBaselineMs(TDatabase &ADb) {
    const QString join =
        ADb.Kind() == TDatabaseKind::Sqlite ? QStringLiteral("CROSS JOIN") : QStringLiteral("INNER JOIN");
    TSqlQuery query(ADb,
                    QStringLiteral("SELECT H.ItemID, SUM(D.QuantityItemUnit) FROM InventoryOnHandUnitDetail D"
                                   " %1 InventoryOnHand H ON H.ID=D.InventoryOnHandID"
                                   " WHERE H.WarehouseID=1 GROUP BY H.ItemID")
                        .arg(join));
    double best = 0;
    for (int pass = 0; pass < 4; ++pass) {
        QElapsedTimer timer;
        timer.start();
        query.Bind({});
        double sum = 0;
        while (query.Step()) {
            sum += query.Double(1);
        }
        const double ms = Ms(timer);
        if (pass == 1 || (pass > 1 && ms < best)) {
            best = ms;
        }
    }
    return best;
}

// The store alone: `ARows` document lines (the columns the adjustments fill, on a table with the same
// indexes) inserted with one prepared statement in one transaction, committed.
double InsertBaselineMs(TDatabase &ADb, qint64 ARows) {
    ADb.Exec(QStringLiteral("DROP TABLE IF EXISTS BenchInsert"));
    ADb.Exec(QStringLiteral("CREATE TABLE BenchInsert AS SELECT * FROM InventoryDocumentDetail WHERE 1=0"));
    ADb.Exec(QStringLiteral("CREATE UNIQUE INDEX BenchInsertUUID ON BenchInsert (UUID)"));
    ADb.Exec(QStringLiteral("CREATE INDEX BenchInsertDocument ON BenchInsert (InventoryDocumentUUID)"));
    QElapsedTimer timer;
    timer.start();
    {
        TSqlTransaction transaction(ADb);
        TSqlQuery insert(ADb, QStringLiteral("INSERT INTO BenchInsert (UUID, InventoryDocumentUUID, Line,"
                                             " WarehouseID, ItemID, UnitID, Quantity, QuantityItemUnit, Cost,"
                                             " ItemCode, ItemDescription, CreationDate, LastUpdate,"
                                             " RecordStatusID) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,1)"));
        const QString document = TUtil::NewUUID();
        const QString now = QStringLiteral("2026-01-01 10:00:00");
        for (qint64 i = 0; i < ARows; ++i) {
            insert.Run({TUtil::NewUUID(), document, i + 1, 1, i + 1, 1, -1.0, -100.0, 2.5,
                        QStringLiteral("ART%1").arg(i), QStringLiteral("ARTICULO %1").arg(i), now, now});
        }
        transaction.Commit();
    }
    const double ms = Ms(timer);
    ADb.Exec(QStringLiteral("DROP TABLE BenchInsert"));
    return ms;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    QStringList args = app.arguments();
    const QString location = TBenchStore::TakeOption(args);
    const bool large = args.removeAll(QStringLiteral("--large")) > 0;
    const int lines = args.size() > 1 ? args[1].toInt() : (large ? 200000 : 2000);
    const int items = args.size() > 2 ? args[2].toInt() : (large ? 400000 : 2000);
    const int rounds = std::max(1, args.size() > 3 ? args[3].toInt() : (large ? 1 : 3));
    if (lines < 1 || items < 1) {
        std::printf("usage: bench_counts [lines=2000] [items=2000] [rounds=3] [--db postgresql://...] |"
                    " bench_counts --large\n");
        return 2;
    }

    QTemporaryDir dir;
    // The SQLite file: the store of the run, or on PostgreSQL the same data for the SQLite baselines.
    const QString sqliteFile = dir.filePath(QStringLiteral("large.db"));
    TBenchStore store;
    if (!store.Prepare(location, sqliteFile)) {
        std::printf("FAILED: %s\n", qPrintable(store.Error()));
        return 1;
    }
    store.PrintHeader();
    const QString dbFile = store.Location();
    QElapsedTimer seedTimer;
    seedTimer.start();
    if (!TDemoSeed::SeedLarge(dbFile, items)) {
        std::printf("FAILED: the database already holds a store; give an empty one or a new name\n");
        return 1;
    }
    std::printf("seeded %d items on %s in %.1f s\n", items, qPrintable(store.Kind()),
                seedTimer.elapsed() / 1000.0);
    if (store.IsPostgres()) {
        store.Analyze();
        seedTimer.restart();
        TDemoSeed::SeedLarge(sqliteFile, items);
        std::printf("seeded %d items on SQLite for the baselines in %.1f s\n", items,
                    seedTimer.elapsed() / 1000.0);
    }

    // The count file: box barcodes of the catalogue in turn (100 pieces each through box -> pack -> piece).
    QStringList barcodes;
    qint64 unitDetails = 0;
    {
        // Closed before the client starts: its mapped pages and caches are not the client's memory.
        const std::unique_ptr<TDatabase> opened = store.Open();
        TDatabase &db = *opened;
        TSqlQuery query(db, QStringLiteral("SELECT Barcode FROM ItemBarcode WHERE UnitID=3 ORDER BY ItemID"));
        while (query.Step()) {
            barcodes << query.Text(0);
        }
        unitDetails = db.Scalar(QStringLiteral("SELECT COUNT(*) FROM InventoryOnHandUnitDetail d JOIN "
                                               "InventoryOnHand h ON h.ID=d.InventoryOnHandID WHERE "
                                               "h.WarehouseID=1"))
                          .ToInt64();
        db.Exec(QStringLiteral("DROP TABLE IF EXISTS BenchOnHand"));
        db.Exec(QStringLiteral("DROP TABLE IF EXISTS BenchOnHandUnitDetail"));
        db.Exec(QStringLiteral("DROP TABLE IF EXISTS BenchOnHandDetail"));
        db.Exec(QStringLiteral("CREATE TABLE BenchOnHand AS SELECT * FROM InventoryOnHand"));
        db.Exec(
            QStringLiteral("CREATE TABLE BenchOnHandUnitDetail AS SELECT * FROM InventoryOnHandUnitDetail"));
        db.Exec(QStringLiteral("CREATE TABLE BenchOnHandDetail AS SELECT * FROM InventoryOnHandDetail"));
    }
    const QString countFile = dir.filePath(QStringLiteral("conteo.csv"));
    {
        QFile file(countFile);
        file.open(QIODevice::WriteOnly);
        QTextStream out(&file);
        for (int i = 0; i < lines; ++i) {
            out << barcodes[(i * 7919) % barcodes.size()] << ',' << (1 + i % 7) << "\r\n";
        }
    }

    const double groupByMs = GroupByBaselineMs(*StoreLocation::Open(sqliteFile, true));
    std::printf("baseline: SQLite groups %lld on-hand unit details by item in %.0f ms\n",
                static_cast<long long>(unitDetails), groupByMs);
    const double groupByPgMs = store.IsPostgres() ? GroupByBaselineMs(*store.Open(true)) : 0;
    if (store.IsPostgres()) {
        std::printf("baseline: PostgreSQL groups them in %.0f ms\n", groupByPgMs);
    }

    // The seeding's freed heap goes back to the system before the client is measured.
    malloc_trim(0);
    // The server runs beside the benchmark, as on a workstation: the peak memory below is the client's.
    TBenchServerProcess server;
    if (!server.Start(dbFile, {}, dir.path())) {
        std::printf("FAILED: %s\n", qPrintable(server.Error()));
        return 1;
    }

    StartClient(dir.path(), server.Port(),
                {1001031, 1001032, 1001033, 1001034, 1001035, 1001036, 1001037, 1001038, 1001039, 1235},
                server.Fingerprint());

    int result = 0;
    QList<double> uploadTimes;
    // Of the upload: until the file window's worker has read and resolved every line.
    QList<double> uploadResolveTimes;
    QList<double> compareTimes;
    QList<double> adjustTimes;
    // Peaks per phase, the highest over the rounds (KiB).
    qint64 clientPeak[3] = {0, 0, 0};
    qint64 serverPeak[3] = {0, 0, 0};
    qint64 serverPeakRun = 0;
    qint64 residentBeforeKiB = 0;
    qint64 differenceRows = -1;
    bool peakReset = true;
    const QString serverLog = server.LogFile();
    qint64 logOffset = 0;
    QMap<QString, double> serverTimes[4];
    // Restarts both peaks before a phase; after it, records them.
    const auto startPhase = [&]() { peakReset = ResetPeak() && server.ResetPeak() && peakReset; };
    const auto endPhase = [&](int APhase) {
        clientPeak[APhase] = std::max(clientPeak[APhase], StatusKiB("VmHWM:"));
        serverPeak[APhase] = std::max(serverPeak[APhase], server.PeakKiB());
        serverPeakRun = std::max(serverPeakRun, serverPeak[APhase]);
        serverTimes[APhase + 1] = ServerCallTimes(serverLog, logOffset);
    };
    // A phase that fails (an error reply of the server, for example) ends the run with what was measured.
    try {
        for (int round = 0; round < rounds && result == 0; ++round) {
            if (round > 0) {
                // Same stock for every round: undo the previous round's adjustments.
                const std::unique_ptr<TDatabase> opened = store.Open();
                TDatabase &db = *opened;
                db.Exec(QStringLiteral("DELETE FROM InventoryOnHandUnitDetail"));
                db.Exec(QStringLiteral(
                    "INSERT INTO InventoryOnHandUnitDetail SELECT * FROM BenchOnHandUnitDetail"));
                db.Exec(QStringLiteral("DELETE FROM InventoryOnHandDetail"));
                db.Exec(QStringLiteral("INSERT INTO InventoryOnHandDetail SELECT * FROM BenchOnHandDetail"));
                db.Exec(QStringLiteral("DELETE FROM InventoryOnHand"));
                db.Exec(QStringLiteral("INSERT INTO InventoryOnHand SELECT * FROM BenchOnHand"));
            }
            TScriptedDialogService dialogs;
            TFormPhysicalEdit form;
            // The first save of the inventory takes the theoretical copy.
            ServerCallTimes(serverLog, logOffset);
            server.ResetPeak();
            StartInventoryWithUpload(form, dialogs, 1, QStringLiteral("ARCHIVO"));
            serverTimes[0] = ServerCallTimes(serverLog, logOffset);
            serverPeakRun = std::max(serverPeakRun, server.PeakKiB());

            // Upload.
            dialogs.AddFileName(countFile);
            QElapsedTimer timer;
            double resolvedMs = 0;
            QTimer::singleShot(0, [&timer, &resolvedMs] { AcceptUploadWhenDone(&timer, &resolvedMs); });
            residentBeforeKiB = std::max(residentBeforeKiB, StatusKiB("VmRSS:"));
            startPhase();
            timer.start();
            form.Action_UploadFileExecute();
            uploadTimes << Ms(timer);
            uploadResolveTimes << resolvedMs;
            endPhase(0);
            if (form.PIUD()->RecordCount() != lines) {
                std::printf("FAILED: %d lines in the editor for %d in the file\n", form.PIUD()->RecordCount(),
                            lines);
                result = 1;
                break;
            }

            // Comparison: run and both refresh statements into the grid.
            form.Wizard()->SetActivePageIndex(2);
            startPhase();
            timer.restart();
            form.Action_ExecuteCompareExecute();
            compareTimes << Ms(timer);
            endPhase(1);
            differenceRows = form.Compare()->RecordCount();

            // Adjustments: from the click to the folio messages.
            dialogs.Clear();
            dialogs.AddAnswer(MsgBox::IDYES);
            startPhase();
            timer.restart();
            form.btnApplyAdjustsClick();
            adjustTimes << Ms(timer);
            endPhase(2);
            if (form.result() != 1 || dialogs.UnexpectedCount() != 0 ||
                !dialogs.LastMessage().Text.startsWith(QStringLiteral("Se generó el movimiento"))) {
                std::printf("FAILED: adjustments not applied (%s)\n", qPrintable(dialogs.LastMessage().Text));
                result = 1;
            }
            std::printf(
                "round %d: upload %.0f ms, compare %.0f ms, adjust %.0f ms (server peak in each: %.0f, "
                "%.0f, %.0f MiB)\n",
                round + 1, uploadTimes.last(), compareTimes.last(), adjustTimes.last(),
                serverPeak[0] / 1024.0, serverPeak[1] / 1024.0, serverPeak[2] / 1024.0);
        }
    } catch (const Exception &error) {
        std::printf("FAILED: %s\n", qPrintable(error.Message()));
        std::printf("  measured before the failure: upload %.2f s, compare %.2f s; server peak %.1f MiB in "
                    "the upload,"
                    " %.1f MiB in the comparison, %.1f MiB in the adjustments so far\n",
                    uploadTimes.isEmpty() ? 0.0 : uploadTimes.last() / 1000,
                    compareTimes.isEmpty() ? 0.0 : compareTimes.last() / 1000, serverPeak[0] / 1024.0,
                    serverPeak[1] / 1024.0, std::max(serverPeak[2], server.PeakKiB()) / 1024.0);
        PrintServerTimes("the comparison", serverTimes[2]);
        result = 1;
    }
    if (result == 0) {
        const qint64 documentLines =
            store.Open(true)
                ->Scalar(QStringLiteral("SELECT COUNT(*) FROM InventoryDocumentDetail D"
                                        " INNER JOIN InventoryDocument H"
                                        " ON H.UUID=D.InventoryDocumentUUID"
                                        " WHERE H.DocumentTypeID IN (59,60)"))
                .ToInt64() /
            rounds;
        const double insertMs = InsertBaselineMs(*StoreLocation::Open(sqliteFile), documentLines);
        const double insertPgMs = store.IsPostgres() ? InsertBaselineMs(*store.Open(), documentLines) : 0;
        const double upload = Median(uploadTimes);
        const double compare = Median(compareTimes);
        const double adjust = Median(adjustTimes);
        const char *note = peakReset ? "" : " (peaks not restarted per phase)";
        std::printf("count file of %d lines against %d items, %d rounds (medians):\n", lines, items, rounds);
        std::printf(
            "  upload (read, resolve, save in one call): %.2f s, %.0f lines/s, client peak RSS %.1f MiB,"
            " server peak %.1f MiB%s (%.1f MiB resident in the client before the upload)\n",
            upload / 1000, lines / (upload / 1000), clientPeak[0] / 1024.0, serverPeak[0] / 1024.0, note,
            residentBeforeKiB / 1024.0);
        std::printf("    of which the file read and every line resolved (until OK can be pressed): %.2f s\n",
                    Median(uploadResolveTimes) / 1000);
        std::printf("  comparison run + both refresh statements (%lld on-hand unit details): %.2f s,"
                    " client peak %.1f MiB, server peak %.1f MiB\n",
                    static_cast<long long>(unitDetails), compare / 1000, clientPeak[1] / 1024.0,
                    serverPeak[1] / 1024.0);
        std::printf(
            "  adjustments of %lld difference rows (%lld document lines), click to folio messages: %.2f s,"
            " client peak %.1f MiB, server peak %.1f MiB\n",
            static_cast<long long>(differenceRows), static_cast<long long>(documentLines), adjust / 1000,
            clientPeak[2] / 1024.0, serverPeak[2] / 1024.0);
        PrintServerTimes("the first save (theoretical copy)", serverTimes[0]);
        PrintServerTimes("the upload", serverTimes[1]);
        PrintServerTimes("the comparison", serverTimes[2]);
        PrintServerTimes("the adjustments", serverTimes[3]);
        std::printf(
            "  baselines: SQLite groups the unit details by item in %.0f ms; inserts %lld document lines in"
            " one transaction in %.0f ms\n",
            groupByMs, static_cast<long long>(documentLines), insertMs);
        std::printf("  ratios: comparison / group-by %.1f; adjustments / insert %.1f\n", compare / groupByMs,
                    adjust / insertMs);
        if (store.IsPostgres()) {
            std::printf(
                "  PostgreSQL baselines: groups the unit details by item in %.0f ms; inserts %lld document"
                " lines in one transaction in %.0f ms\n",
                groupByPgMs, static_cast<long long>(documentLines), insertPgMs);
            std::printf("  ratios to them: comparison / group-by %.1f; adjustments / insert %.1f\n",
                        compare / groupByPgMs, adjust / insertPgMs);
        }
        Figure("upload", upload / 1000, "s");
        Figure("upload_lines_per_s", lines / (upload / 1000), "lines/s");
        Figure("upload_resolve", Median(uploadResolveTimes) / 1000, "s");
        Figure("upload_client_peak", clientPeak[0] / 1024.0, "MiB");
        Figure("upload_server_peak", serverPeak[0] / 1024.0, "MiB");
        Figure("compare", compare / 1000, "s");
        Figure("compare_client_peak", clientPeak[1] / 1024.0, "MiB");
        Figure("compare_server_peak", serverPeak[1] / 1024.0, "MiB");
        Figure("adjust", adjust / 1000, "s");
        Figure("adjust_client_peak", clientPeak[2] / 1024.0, "MiB");
        Figure("adjust_server_peak", serverPeak[2] / 1024.0, "MiB");
        Figure("server_peak_run", serverPeakRun / 1024.0, "MiB");
        Figure("server_first_save", serverTimes[0].value(QStringLiteral("POS_SavePhysicalInventory")) / 1000,
               "s");
        Figure("server_compare_run",
               serverTimes[2].value(QStringLiteral("POS_ExecutePhysicalInventoryCompare")) / 1000, "s");
        Figure("server_adjust_save", serverTimes[3].value(QStringLiteral("POS_SavePhysicalInventory")) / 1000,
               "s");
        Figure("baseline_group_by", groupByMs / 1000, "s");
        Figure("baseline_insert", insertMs / 1000, "s");
        Figure("ratio_compare_group_by", compare / groupByMs, "x");
        Figure("ratio_adjust_insert", adjust / insertMs, "x");
        if (store.IsPostgres()) {
            Figure("baseline_group_by_postgres", groupByPgMs / 1000, "s");
            Figure("baseline_insert_postgres", insertPgMs / 1000, "s");
            Figure("ratio_compare_group_by_postgres", compare / groupByPgMs, "x");
            Figure("ratio_adjust_insert_postgres", adjust / insertPgMs, "x");
        }
    }
    TGlobal::Finalization();
    return result;
}
