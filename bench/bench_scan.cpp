// Scan to saved line: Enter in the editor's code field until the counted line is stored on the server and
// posted locally, for a box barcode (lookup, silent completion through the unit chain, save), against a large
// store on an in-process application server. Prints p50/p95 over the scans, and the server calls of one scan
// with the round trips they took (calls that do not depend on each other's answers share one).
//   bench_scan [scans=1000] [items=20000] [--db postgresql://USER@HOST:PORT/DBNAME]
//
// Concurrent scanning: N clients, each a process of its own (this program in client mode) with its own
// physical inventory in the editor, scanning at the same time, split in turn between S kolm-appserver
// processes on the one store; then, in the same run, the same N clients all on one server. Prints the scans
// per second of all clients together and p50/p95 per scan of each arrangement; `scans` is per client.
//   bench_scan [scans=200] [items=20000] --clients 8 --servers 2 --db postgresql://USER@HOST:PORT/DBNAME
//
// Without --db the store is a new SQLite file in a temporary folder. A PostgreSQL database (password from
// PGPASSWORD or ~/.pgpass) that does not exist is created by the benchmark and dropped at the end; an
// existing one must be empty (the benchmark seeds it) and is kept. Every figure is also printed as a line
// "figure NAME VALUE UNIT" after the header line "store KIND LOCATION".

#include "AppServer.h"
#include "Application.h"
#include "BenchClient.h"
#include "BenchServer.h"
#include "BenchStore.h"
#include "BenchSupport.h"
#include "DemoSeed.h"
#include "DialogService.h"
#include "Exception.h"
#include "FormPhysicalEdit.h"
#include "Global.h"
#include "ServerChannel.h"
#include "StoreLocation.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace BenchSupport;

// The permissions of the scanning user: the editor and saving counted lines.
const QList<int> ScanPermissions{1001032, 1001033, 1001035, 1001036, 1001037, 1001038, 1001039, 1235};

// Box barcodes (unit 3, 100 pieces through the chain box -> pack -> piece) spread over the catalogue.
QStringList BoxBarcodes(const QString &ALocation) {
    QStringList barcodes;
    const std::unique_ptr<TDatabase> db = StoreLocation::Open(ALocation, true);
    TSqlQuery query(*db, QStringLiteral("SELECT Barcode FROM ItemBarcode WHERE UnitID=3 ORDER BY ItemID"));
    while (query.Step()) {
        barcodes << query.Text(0);
    }
    return barcodes;
}

// Client mode (a process per scanning client): logs in to the server on `APort`, starts an inventory,
// prints "ready", waits for a line on its input, scans `AScans` barcodes of the file `ABarcodeFile` from
// `AOffset` on, and prints "times" with each scan's milliseconds. Returns the exit code.
int RunClient(quint16 APort, const QString &AFingerprint, const QString &ABarcodeFile, int AOffset,
              int AScans) {
    QStringList barcodes;
    {
        QFile file(ABarcodeFile);
        if (!file.open(QIODevice::ReadOnly)) {
            std::printf("FAILED: cannot read %s\n", qPrintable(ABarcodeFile));
            return 1;
        }
        barcodes = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QTemporaryDir dir;
    StartClient(dir.path(), APort, ScanPermissions, AFingerprint);
    int result = 0;
    {
        TScriptedDialogService dialogs;
        TFormPhysicalEdit form;
        StartInventoryWithUpload(form, dialogs, 2, QStringLiteral("CARGA"));
        auto *code = form.findChild<QLineEdit *>(QStringLiteral("edtCode"));
        std::printf("ready\n");
        std::fflush(stdout);
        char go[16];
        if (std::fgets(go, sizeof go, stdin) == nullptr) {
            return 1;
        }
        QList<double> times;
        for (int i = 0; i < AScans; ++i) {
            code->setText(barcodes[(AOffset + i * 7919) % barcodes.size()]);
            QElapsedTimer timer;
            timer.start();
            form.edtCodeEnter();
            times << timer.nsecsElapsed() / 1e6;
        }
        if (form.PIUD()->RecordCount() != AScans || dialogs.Messages().size() != 1) {
            std::printf("FAILED: %d lines for %d scans, %lld messages (%s)\n", form.PIUD()->RecordCount(),
                        AScans, static_cast<long long>(dialogs.Messages().size()),
                        qPrintable(dialogs.LastMessage().Text));
            result = 1;
        }
        std::printf("times");
        for (double ms : times) {
            std::printf(" %.3f", ms);
        }
        std::printf("\n");
    }
    TGlobal::Finalization();
    return result;
}

struct TConcurrentResult {
    bool Ok = false;
    double ScansPerSecond = 0;
    QList<double> Times;
};

// `AClients` client processes split in turn between `AServers`, all started and logged in before the
// clock starts; from the signal to scan until the last one has finished.
TConcurrentResult RunConcurrent(const QList<const TBenchServerProcess *> &AServers, int AClients, int AScans,
                                const QString &ABarcodeFile) {
    TConcurrentResult result;
    std::vector<std::unique_ptr<QProcess>> clients;
    for (int i = 0; i < AClients; ++i) {
        const TBenchServerProcess &server = *AServers[i % AServers.size()];
        auto client = std::make_unique<QProcess>();
        client->setProgram(QCoreApplication::applicationFilePath());
        client->setArguments({QStringLiteral("--client"), QString::number(server.Port()),
                              server.Fingerprint(), ABarcodeFile, QString::number(i * 1000),
                              QString::number(AScans)});
        client->start();
        clients.push_back(std::move(client));
    }
    bool ready = true;
    for (auto &client : clients) {
        while (ready && !client->canReadLine()) {
            ready = client->waitForReadyRead(120000);
        }
        ready = ready && client->readLine().trimmed() == "ready";
    }
    QElapsedTimer wall;
    wall.start();
    for (auto &client : clients) {
        client->write("go\n");
        client->waitForBytesWritten(5000);
    }
    result.Ok = ready;
    for (auto &client : clients) {
        client->closeWriteChannel();
        client->waitForFinished(-1);
        const QByteArray output = client->readAllStandardOutput();
        for (const QByteArray &line : output.split('\n')) {
            if (line.startsWith("times")) {
                for (const QByteArray &value : line.mid(5).trimmed().split(' ')) {
                    result.Times << value.toDouble();
                }
            }
        }
        if (client->exitStatus() != QProcess::NormalExit || client->exitCode() != 0) {
            std::printf("FAILED: a client ended with %d: %s%s\n", client->exitCode(), output.constData(),
                        client->readAllStandardError().right(2000).constData());
            result.Ok = false;
        }
    }
    const double seconds = wall.nsecsElapsed() / 1e9;
    result.Ok = result.Ok && result.Times.size() == qsizetype(AClients) * AScans;
    result.ScansPerSecond = result.Times.size() / seconds;
    return result;
}

// N clients on `AServerCount` servers, then (when more than one) the same N on one server.
int Concurrent(const TBenchStore &AStore, const QString &AFolder, int AServerCount, int AClients,
               int AScans) {
    const QString barcodeFile = QDir(AFolder).filePath(QStringLiteral("barcodes.txt"));
    {
        QFile file(barcodeFile);
        file.open(QIODevice::WriteOnly);
        file.write(BoxBarcodes(AStore.Location()).join(QLatin1Char('\n')).toUtf8());
    }
    std::vector<std::unique_ptr<TBenchServerProcess>> servers;
    for (int i = 0; i < AServerCount; ++i) {
        servers.push_back(std::make_unique<TBenchServerProcess>());
        if (!servers.back()->Start(AStore.Location(), {}, AFolder)) {
            std::printf("FAILED: %s\n", qPrintable(servers.back()->Error()));
            return 1;
        }
    }
    std::vector<int> arrangements{AServerCount};
    if (AServerCount > 1) {
        arrangements.push_back(1);
    }
    int result = 0;
    for (int serverCount : arrangements) {
        // The first `serverCount` servers; the others stay up, idle.
        QList<const TBenchServerProcess *> used;
        for (int i = 0; i < serverCount; ++i) {
            used << servers[size_t(i)].get();
        }
        const TConcurrentResult run = RunConcurrent(used, AClients, AScans, barcodeFile);
        if (!run.Ok || run.Times.isEmpty()) {
            std::printf("FAILED: %lld of %d scans measured on %d servers\n",
                        static_cast<long long>(run.Times.size()), AClients * AScans, serverCount);
            result = 1;
            continue;
        }
        std::printf("%d clients scanning at once on %d server%s (%d scans each, %s):\n", AClients,
                    serverCount, serverCount == 1 ? "" : "s", AScans, qPrintable(AStore.Kind()));
        std::printf("  %.1f scans/s in total   p50 %.2f ms   p95 %.2f ms   max %.2f ms\n", run.ScansPerSecond,
                    Percentile(run.Times, 0.5), Percentile(run.Times, 0.95),
                    *std::max_element(run.Times.begin(), run.Times.end()));
        const QByteArray prefix =
            QStringLiteral("scan_%1_clients_%2_servers_").arg(AClients).arg(serverCount).toUtf8();
        Figure((prefix + "scans_per_s").constData(), run.ScansPerSecond, "scans/s");
        Figure((prefix + "p50").constData(), Percentile(run.Times, 0.5), "ms");
        Figure((prefix + "p95").constData(), Percentile(run.Times, 0.95), "ms");
    }
    return result;
}

} // namespace

namespace {

int Run(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() == 7 && args[1] == QStringLiteral("--client")) {
        return RunClient(args[2].toUShort(), args[3], args[4], args[5].toInt(), args[6].toInt());
    }
    const QString location = TBenchStore::TakeOption(args);
    const auto takeNumber = [&args](const QString &AName, int ADefault) {
        const qsizetype at = args.indexOf(AName);
        if (at < 0 || at + 1 >= args.size()) {
            return ADefault;
        }
        const int value = args[at + 1].toInt();
        args.remove(at, 2);
        return value;
    };
    const int clients = takeNumber(QStringLiteral("--clients"), 0);
    const int serverCount = takeNumber(QStringLiteral("--servers"), 1);
    const int scans = args.size() > 1 ? args[1].toInt() : (clients > 0 ? 200 : 1000);
    const int items = args.size() > 2 ? args[2].toInt() : 20000;
    if (scans < 1 || items < 1 || clients < 0 || serverCount < 1 || (clients == 0 && serverCount > 1)) {
        std::printf(
            "usage: bench_scan [scans] [items=20000] [--clients N [--servers S]] [--db postgresql://...]\n");
        return 2;
    }

    QTemporaryDir dir;
    TBenchStore store;
    if (!store.Prepare(location, dir.filePath(QStringLiteral("large.db")))) {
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
    std::printf("seeded %d items in %.1f s\n", items, seedTimer.elapsed() / 1000.0);
    store.Analyze();
    if (clients > 0) {
        return Concurrent(store, dir.path(), serverCount, clients, scans);
    }
    // The certificate of a PostgreSQL store is created in the working directory, named after the database.
    QDir::setCurrent(dir.path());
    const QStringList barcodes = BoxBarcodes(dbFile);
    QMutex logLock;
    QStringList calls;
    int connections = 0;
    double serverMs = 0;
    // Of the current scan: the server's time per method.
    QMap<QString, double> methodMs;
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
            methodMs[match.captured(1)] += match.captured(2).toDouble();
        } else if (ALine.contains(QStringLiteral("connection from"))) {
            ++connections;
        }
    };
    TAppServer server(options);
    server.Start();

    StartClient(dir.path(), server.Port(), ScanPermissions, server.CertificateFingerprint());

    int result = 0;
    {
        TScriptedDialogService dialogs;
        TFormPhysicalEdit form;
        StartInventoryWithUpload(form, dialogs, 2, QStringLiteral("CARGA"));

        auto *code = form.findChild<QLineEdit *>(QStringLiteral("edtCode"));
        QList<double> times;
        QList<double> serverTimes;
        QMap<QString, QList<double>> methodTimes;
        int callsOfOneScan = 0;
        quint64 roundTripsOfOneScan = 0;
        int connectionsOfOneScan = 0;
        QStringList methodsOfOneScan;
        for (int i = 0; i < scans; ++i) {
            {
                QMutexLocker lock(&logLock);
                calls.clear();
                connections = 0;
                serverMs = 0;
                methodMs.clear();
            }
            code->setText(barcodes[(i * 7919) % barcodes.size()]);
            const quint64 roundTrips = TServerChannel::RoundTrips();
            QElapsedTimer timer;
            timer.start();
            form.edtCodeEnter();
            times << timer.nsecsElapsed() / 1e6;
            if (i == 0) {
                roundTripsOfOneScan = TServerChannel::RoundTrips() - roundTrips;
            }
            {
                QMutexLocker lock(&logLock);
                serverTimes << serverMs;
                for (auto it = methodMs.cbegin(); it != methodMs.cend(); ++it) {
                    methodTimes[it.key()] << it.value();
                }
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
        std::printf("  server time per method and scan, p50 / p95:");
        for (auto it = methodTimes.cbegin(); it != methodTimes.cend(); ++it) {
            std::printf(" %s %.2f / %.2f ms;", qPrintable(it.key()), Percentile(it.value(), 0.5),
                        Percentile(it.value(), 0.95));
        }
        std::printf("\n");
        std::printf("  server calls per scan: %d (%s) in %llu round trips, connections opened: %d\n",
                    callsOfOneScan, qPrintable(methodsOfOneScan.join(QStringLiteral(", "))),
                    static_cast<unsigned long long>(roundTripsOfOneScan), connectionsOfOneScan);
        Figure("scan_p50", Percentile(times, 0.5), "ms");
        Figure("scan_p95", Percentile(times, 0.95), "ms");
        Figure("scan_server_p50", Percentile(serverTimes, 0.5), "ms");
        Figure("scan_calls", callsOfOneScan, "calls");
        Figure("scan_round_trips", double(roundTripsOfOneScan), "round trips");
        Figure("scan_connections_opened", connectionsOfOneScan, "connections");
    }
    TGlobal::Finalization();
    server.Stop();
    return result;
}

} // namespace

int main(int argc, char **argv) {
    // A server that fails a call ends the run with its message, not with an abort.
    try {
        return Run(argc, argv);
    } catch (const Exception &error) {
        std::printf("FAILED: %s\n", qPrintable(error.Message()));
        return 1;
    }
}
