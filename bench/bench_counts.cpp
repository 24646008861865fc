// A total physical inventory of a generated store driven through the editor against kolm-appserver running
// beside it (a process of its own, started on the generated database), three figures per round:
//   upload   - "Cargar desde archivo" with a count file of N lines: read, resolved on the worker, inserted
//              and saved in one call; total time, lines per second and peak resident memory of the client
//              (this process; peak restarted before the upload, so it covers the upload only), with the
//              server's own peak beside it.
//   compare  - "Ejecutar comparación": the server's comparison run plus both refresh statements until the
//              grid is filled, for a warehouse with M on-hand unit details.
//   adjust   - "Aplicar ajustes" for the K difference rows: from the click (build, save) to the folio
//              messages.
// Every round counts a fresh inventory on the same stock (the on-hand tables are restored between rounds).
// Usage: bench_counts [lines=2000] [items=2000] [rounds=3]
// The large case: bench_counts 100000 200000 1   (about 500,000 on-hand unit details)

#include "Application.h"
#include "BenchClient.h"
#include "BenchServer.h"
#include "BenchSupport.h"
#include "ClientDataSet.h"
#include "DemoSeed.h"
#include "DialogService.h"
#include "FormPhysicalEdit.h"
#include "FormPhysicalEditUploadFile.h"
#include "Global.h"
#include "SqliteDatabase.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <malloc.h>

namespace {

using namespace BenchSupport;

// Presses OK on the modal file window as soon as its worker has finished.
void AcceptUploadWhenDone()
{
    auto *window = qobject_cast<TFormPhysicalEditUploadFile *>(QApplication::activeModalWidget());
    if (window == nullptr || window->InProcess()) {
        QTimer::singleShot(2, [] { AcceptUploadWhenDone(); });
        return;
    }
    window->findChild<QPushButton *>(QStringLiteral("cxButton_Ok"))->click();
}

double Ms(const QElapsedTimer &ATimer)
{
    return ATimer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int lines = args.size() > 1 ? args[1].toInt() : 2000;
    const int items = args.size() > 2 ? args[2].toInt() : 2000;
    const int rounds = std::max(1, args.size() > 3 ? args[3].toInt() : 3);
    if (lines < 1 || items < 1) {
        std::printf("usage: bench_counts [lines=2000] [items=2000] [rounds=3]\n");
        return 2;
    }

    QTemporaryDir dir;
    const QString dbFile = dir.filePath(QStringLiteral("large.db"));
    QElapsedTimer seedTimer;
    seedTimer.start();
    TDemoSeed::SeedLarge(dbFile, items);
    std::printf("seeded %d items in %.1f s\n", items, seedTimer.elapsed() / 1000.0);

    // The count file: box barcodes of the catalogue in turn (100 pieces each through box -> pack -> piece).
    QStringList barcodes;
    qint64 unitDetails = 0;
    {
        // Closed before the client starts: its mapped pages and caches are not the client's memory.
        TSqliteDatabase db(dbFile);
        TSqliteStatement query(
            db, QStringLiteral("SELECT Barcode FROM ItemBarcode WHERE UnitID=3 ORDER BY ItemID"));
        while (query.Step()) {
            barcodes << query.Text(0);
        }
        unitDetails = db.Scalar(QStringLiteral("SELECT COUNT(*) FROM InventoryOnHandUnitDetail d JOIN "
                                               "InventoryOnHand h ON h.ID=d.InventoryOnHandID WHERE "
                                               "h.WarehouseID=1"))
                          .ToInt64();
        db.Exec(QStringLiteral("CREATE TABLE BenchOnHand AS SELECT * FROM InventoryOnHand"));
        db.Exec(QStringLiteral("CREATE TABLE BenchOnHandUnitDetail AS SELECT * FROM InventoryOnHandUnitDetail"));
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

    // The seeding's freed heap goes back to the system before the client is measured.
    malloc_trim(0);
    // The server runs beside the benchmark, as on a workstation: the peak memory below is the client's.
    TBenchServerProcess server;
    if (!server.Start(dbFile)) {
        std::printf("FAILED: %s\n", qPrintable(server.Error()));
        return 1;
    }

    StartClient(dir.path(), server.Port(), {1001031, 1001032, 1001033, 1001034, 1001035, 1001036, 1001037, 1001038, 1001039, 1235},
                server.Fingerprint());

    int result = 0;
    QList<double> uploadTimes;
    QList<double> compareTimes;
    QList<double> adjustTimes;
    qint64 peakKiB = 0;
    qint64 residentBeforeKiB = 0;
    qint64 differenceRows = -1;
    bool peakReset = true;
    for (int round = 0; round < rounds && result == 0; ++round) {
        if (round > 0) {
            // Same stock for every round: undo the previous round's adjustments.
            TSqliteDatabase db(dbFile);
            db.Exec(QStringLiteral("DELETE FROM InventoryOnHandUnitDetail"));
            db.Exec(QStringLiteral("INSERT INTO InventoryOnHandUnitDetail SELECT * FROM BenchOnHandUnitDetail"));
            db.Exec(QStringLiteral("DELETE FROM InventoryOnHandDetail"));
            db.Exec(QStringLiteral("INSERT INTO InventoryOnHandDetail SELECT * FROM BenchOnHandDetail"));
            db.Exec(QStringLiteral("DELETE FROM InventoryOnHand"));
            db.Exec(QStringLiteral("INSERT INTO InventoryOnHand SELECT * FROM BenchOnHand"));
        }
        TScriptedDialogService dialogs;
        TFormPhysicalEdit form;
        StartInventoryWithUpload(form, dialogs, 1, QStringLiteral("ARCHIVO"));

        // Upload.
        dialogs.AddFileName(countFile);
        QTimer::singleShot(0, [] { AcceptUploadWhenDone(); });
        peakReset = ResetPeak() && peakReset;
        residentBeforeKiB = std::max(residentBeforeKiB, StatusKiB("VmRSS:"));
        QElapsedTimer timer;
        timer.start();
        form.Action_UploadFileExecute();
        uploadTimes << Ms(timer);
        const qint64 serverAfterUpload = server.PeakKiB();
        peakKiB = std::max(peakKiB, StatusKiB("VmHWM:"));
        if (form.PIUD()->RecordCount() != lines) {
            std::printf("FAILED: %d lines in the editor for %d in the file\n", form.PIUD()->RecordCount(), lines);
            result = 1;
            break;
        }

        // Comparison: run and both refresh statements into the grid.
        form.Wizard()->SetActivePageIndex(2);
        timer.restart();
        form.Action_ExecuteCompareExecute();
        compareTimes << Ms(timer);
        const qint64 serverAfterCompare = server.PeakKiB();
        differenceRows = form.Compare()->RecordCount();

        // Adjustments: from the click to the folio messages.
        dialogs.Clear();
        dialogs.AddAnswer(MsgBox::IDYES);
        timer.restart();
        form.btnApplyAdjustsClick();
        adjustTimes << Ms(timer);
        if (form.result() != 1 || dialogs.UnexpectedCount() != 0 ||
            !dialogs.LastMessage().Text.startsWith(QStringLiteral("Se generó el movimiento"))) {
            std::printf("FAILED: adjustments not applied (%s)\n", qPrintable(dialogs.LastMessage().Text));
            result = 1;
        }
        std::printf("round %d: upload %.0f ms, compare %.0f ms, adjust %.0f ms (server peak after each: %.0f, "
                    "%.0f, %.0f MiB)\n",
                    round + 1, uploadTimes.last(), compareTimes.last(), adjustTimes.last(),
                    serverAfterUpload / 1024.0, serverAfterCompare / 1024.0, server.PeakKiB() / 1024.0);
    }
    if (result == 0) {
        const double upload = Median(uploadTimes);
        std::printf("count file of %d lines against %d items, %d rounds (medians):\n", lines, items, rounds);
        std::printf("  upload (read, resolve, save in one call): %.2f s, %.0f lines/s, client peak RSS %.1f MiB%s"
                    " (%.1f MiB resident before the upload; server process peak %.1f MiB)\n",
                    upload / 1000, lines / (upload / 1000), peakKiB / 1024.0,
                    peakReset ? "" : " (peak not restarted: includes seeding)", residentBeforeKiB / 1024.0,
                    server.PeakKiB() / 1024.0);
        std::printf("  comparison run + both refresh statements (%lld on-hand unit details): %.2f s\n",
                    static_cast<long long>(unitDetails), Median(compareTimes) / 1000);
        std::printf("  adjustments of %lld difference rows, click to folio messages: %.2f s\n",
                    static_cast<long long>(differenceRows), Median(adjustTimes) / 1000);
    }
    TGlobal::Finalization();
    return result;
}
