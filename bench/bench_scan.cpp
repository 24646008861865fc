// Scan to saved line: Enter in the editor's code field until the counted line is stored on the server and
// posted locally, for a box barcode (lookup, silent completion through the unit chain, save), against a large
// store on an in-process application server. Prints p50/p95 over the scans and the server round trips of one
// scan. Usage: bench_scan [scans=1000] [items=20000]

#include "AppServer.h"
#include "Application.h"
#include "BenchClient.h"
#include "BenchSupport.h"
#include "DemoSeed.h"
#include "DialogService.h"
#include "FormPhysicalEdit.h"
#include "Global.h"
#include "SqliteDatabase.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdio>

namespace {

using namespace BenchSupport;

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int scans = args.size() > 1 ? args[1].toInt() : 1000;
    const int items = args.size() > 2 ? args[2].toInt() : 20000;

    QTemporaryDir dir;
    const QString dbFile = dir.filePath(QStringLiteral("large.db"));
    QElapsedTimer seedTimer;
    seedTimer.start();
    TDemoSeed::SeedLarge(dbFile, items);
    std::printf("seeded %d items in %.1f s\n", items, seedTimer.elapsed() / 1000.0);

    QStringList barcodes;
    {
        TSqliteDatabase db(dbFile, TSqliteDatabase::TOpenMode::ReadOnly);
        // Box barcodes (unit 3, 100 pieces through the chain box -> pack -> piece) spread over the catalogue.
        TSqliteStatement query(
            db, QStringLiteral("SELECT Barcode FROM ItemBarcode WHERE UnitID=3 ORDER BY ItemID"));
        while (query.Step()) {
            barcodes << query.Text(0);
        }
    }

    QMutex logLock;
    QStringList calls;
    int connections = 0;
    double serverMs = 0;
    static const QRegularExpression callLine(QStringLiteral("^\\[\\d+\\] (\\w+) ([\\d.]+) ms"));
    TAppServerOptions options;
    options.DatabaseFile = dbFile;
    options.Port = 0;
    options.Log = [&](const QString &ALine) {
        QMutexLocker lock(&logLock);
        const QRegularExpressionMatch match = callLine.match(ALine);
        if (match.hasMatch()) {
            calls << match.captured(1);
            serverMs += match.captured(2).toDouble();
        } else if (ALine.contains(QStringLiteral("connection from"))) {
            ++connections;
        }
    };
    TAppServer server(options);
    server.Start();

    StartClient(dir.path(), server.Port(),
                {1001032, 1001033, 1001035, 1001036, 1001037, 1001038, 1001039, 1235},
                server.CertificateFingerprint());

    int result = 0;
    {
        TScriptedDialogService dialogs;
        TFormPhysicalEdit form;
        StartInventoryWithUpload(form, dialogs, 2, QStringLiteral("CARGA"));

        auto *code = form.findChild<QLineEdit *>(QStringLiteral("edtCode"));
        QList<double> times;
        QList<double> serverTimes;
        int callsOfOneScan = 0;
        int connectionsOfOneScan = 0;
        QStringList methodsOfOneScan;
        for (int i = 0; i < scans; ++i) {
            {
                QMutexLocker lock(&logLock);
                calls.clear();
                connections = 0;
                serverMs = 0;
            }
            code->setText(barcodes[(i * 7919) % barcodes.size()]);
            QElapsedTimer timer;
            timer.start();
            form.edtCodeEnter();
            times << timer.nsecsElapsed() / 1e6;
            {
                QMutexLocker lock(&logLock);
                serverTimes << serverMs;
            }
            if (i == 0) {
                QMutexLocker lock(&logLock);
                callsOfOneScan = calls.size();
                connectionsOfOneScan = connections;
                methodsOfOneScan = calls;
            }
        }
        const int lines = form.PIUD()->RecordCount();
        if (lines != scans || dialogs.Messages().size() != 1) {
            std::printf("FAILED: %d lines for %d scans, %lld messages\n", lines, scans,
                        static_cast<long long>(dialogs.Messages().size()));
            result = 1;
        }
        std::printf("scan to saved line (box barcode, %d scans, %d items):\n", scans, items);
        std::printf("  p50 %.2f ms   p95 %.2f ms   max %.2f ms\n", Percentile(times, 0.5),
                    Percentile(times, 0.95), *std::max_element(times.begin(), times.end()));
        std::printf("  of which inside the server's methods: p50 %.2f ms   p95 %.2f ms\n",
                    Percentile(serverTimes, 0.5), Percentile(serverTimes, 0.95));
        std::printf("  server round trips per scan: %d (%s), connections opened: %d\n", callsOfOneScan,
                    qPrintable(methodsOfOneScan.join(QStringLiteral(", "))), connectionsOfOneScan);
        Figure("scan_p50", Percentile(times, 0.5), "ms");
        Figure("scan_p95", Percentile(times, 0.95), "ms");
        Figure("scan_server_p50", Percentile(serverTimes, 0.5), "ms");
        Figure("scan_round_trips", callsOfOneScan, "calls");
        Figure("scan_connections_opened", connectionsOfOneScan, "connections");
    }
    TGlobal::Finalization();
    server.Stop();
    return result;
}
