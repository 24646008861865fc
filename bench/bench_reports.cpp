// Benchmark of report printing: the comparison report (type 84) of a physical inventory with many
// compared items, printed by TDataModuleReport from an in-process application server to PDF in memory
// (template fetch, both statements, data packets, layout and PDF writing), and the same layout and PDF
// writing alone.
//
//   bench_reports [--rows 20000] [--runs 5]
//
// Prints medians, pages, PDF size and the peak resident memory of the process; figures, not checks.

#include "AppServer.h"
#include "BenchSupport.h"
#include "ConfigurationIni.h"
#include "DataModuleReport.h"
#include "DemoSeed.h"
#include "RemoteConnection.h"
#include "ReportDataSetAdapter.h"
#include "SessionStore.h"
#include "SqliteDatabase.h"
#include "Util.h"

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Takes the vector by value, so sorting leaves the caller's list untouched. An odd count gives the
// middle value: {3, 1, 2} sorts to {1, 2, 3}, n = 3, giving 2. An even count averages the two
// middle values: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5. Every caller passes a list with at least
// one entry because runs is at least 1.
double Median(std::vector<double> AValues) {
    std::sort(AValues.begin(), AValues.end());
    const size_t n = AValues.size();
    return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

// User plus system CPU seconds of the whole process (the in-process server included).
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are summed separately, and only the microsecond sum is scaled. For
    // example, user 1 s 600000 µs plus system 0 s 700000 µs gives 1 + 0 + 1.3 = 2.3 s.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double PeakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is the high-water mark of the whole process, so the figure covers seeding, the
    // server threads and every run, not just the last print. 524288 kB gives 512 MB.
    return usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

// A physical inventory whose comparison holds one row per item, about two thirds with a difference.
QString SeedComparison(const QString &AFile, int ARows) {
    TSqliteDatabase db(AFile);
    const QString uuid = TUtil::NewUUID();
    const QString now = QStringLiteral("2026-12-12 10:00:00");
    // The aggregate SELECT always yields exactly one row, so one inventory header is inserted. It
    // uses the lowest warehouse ID of store 1 and binds the same timestamp to the document,
    // creation and update dates.
    db.Exec(
        QStringLiteral("INSERT INTO PhysicalInventory (UUID, Description, StoreID, WarehouseID, "
                       "PhysicalInventoryType, DocumentDate, DocumentStatusID, CreationDate, CreationUserID, "
                       "LastUpdate, LastUpdateUserID, RecordStatusID) "
                       "SELECT ?, 'CONTEO DE BANCO DE PRUEBAS', 1, MIN(ID), 1, ?, 3, ?, 1, ?, 1, 1 "
                       "FROM Warehouse WHERE StoreID=1"),
        {Variant(uuid), Variant(now), Variant(now), Variant(now)});
    // Writes one comparison row per item for the first ARows items by ID, or fewer if the
    // catalogue is smaller. Q is 1..50 and D is -3..3, so the compared quantity is Q + D. It
    // equals Q only when D is 0, and can drop to -2 when Q = 1 and D = -3. Unit and base unit are
    // both the item's UnitID, so QuantityItemUnit equals Quantity.
    db.Exec(QStringLiteral(
                "INSERT INTO InventoryOnHandUnitDetailCompare (UUID, PhysicalInventoryUUID, ItemID, UnitID, "
                "BaseUnitID, Quantity, QuantityItemUnit, Quantity2Compare, Quantity2CompareBaseUnit, Cost, "
                "CreationDate, CreationUserID, LastUpdate, LastUpdateUserID, RecordStatusID) "
                "SELECT upper(hex(randomblob(16))), ?, ID, UnitID, UnitID, Q, Q, Q + D, Q + D, LastCost, "
                "?, 1, ?, 1, 1 FROM (SELECT ID, UnitID, LastCost, 1 + abs(random()) % 50 AS Q, "
                "(abs(random()) % 7) - 3 AS D FROM Item ORDER BY ID LIMIT ?)"),
            {Variant(uuid), Variant(now), Variant(now), Variant(ARows)});
    // The UUID becomes the value of the report parameter @PhysicalInventory.UUID in every run.
    return uuid;
}

} // namespace

int main(int argc, char *argv[]) {
    // An existing QT_QPA_PLATFORM is kept; otherwise offscreen lets the QApplication and the
    // report painting run without a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("rows"), QStringLiteral("Compared items (report rows)."),
                      QStringLiteral("n"), QStringLiteral("20000")});
    parser.addOption(
        {QStringLiteral("runs"), QStringLiteral("Timed runs."), QStringLiteral("n"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("pdf"), QStringLiteral("Also write the last PDF to this file."),
                      QStringLiteral("file")});
    // process() handles --help and unknown options itself before any seeding starts.
    parser.process(app);
    const int rows = parser.value(QStringLiteral("rows")).toInt();
    // The run count is clamped so the medians, min_element and max_element below always have data:
    // --runs 0 becomes 1. The row count is not clamped.
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());

    // The database, the ini and the session all live in this folder, which is removed when main
    // returns.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.db"));
    QElapsedTimer timer;
    timer.start();
    TDemoSeed::SeedLarge(file, rows);
    {
        TSqliteDatabase db(file);
        if (db.Scalar(QStringLiteral("SELECT COUNT(*) FROM Workstation")).ToInt64() == 0) {
            db.Exec(QStringLiteral("INSERT INTO Workstation (UUID, StoreID, Name, RecordStatusID) "
                                   "VALUES (?, 1, 'INVENTARIO01', 1)"),
                    {Variant(TUtil::NewUUID())});
        }
        TDemoSeed::SeedReports(db);
    }
    // The comparison is seeded after SeedLarge because it selects from Item and Warehouse.
    const QString inventory = SeedComparison(file, rows);
    // The elapsed time covers both seed calls and the comparison rows.
    std::printf("seeded %d items and their comparison in %.1f s\n", rows, timer.elapsed() / 1000.0);

    TAppServerOptions options;
    options.DatabaseFile = file;
    // Port 0 is resolved by the server. The ini below is therefore written after Start, using
    // server.Port().
    options.Port = 0;
    options.Workers = 2;
    TAppServer server(options);
    server.Start();
    const QString ini = dir.filePath(QStringLiteral("Kolm.Inventory.ini"));
    {
        QFile iniFile(ini);
        if (!iniFile.open(QIODevice::WriteOnly)) {
            return 1;
        }
        // The ini gives each new connection its host, the server's port and the certificate
        // fingerprint, with CRLF line endings.
        iniFile.write(
            QStringLiteral("[Connection]\r\nHostName=127.0.0.1\r\nPort=%1\r\nServerFingerprint=%2\r\n")
                .arg(server.Port())
                .arg(server.CertificateFingerprint())
                .toUtf8());
    }
    TDataModuleReport::TEnvironment environment;
    environment.StoreID = 1;
    environment.Machine = TSqliteDatabase(file)
                              .Scalar(QStringLiteral("SELECT MIN(Name) FROM Workstation WHERE StoreID=1"))
                              .ToString();
    // This lambda runs at once, so its database handle closes after the session is created. The
    // one token is shared by every run and every connection.
    const QString sessionToken = [&] {
        TSqliteDatabase db(file);
        return TSessionStore(db).Create(1, environment.StoreID, environment.Machine).Token;
    }();
    // The lambda copies environment before NewConnection is assigned, so the copy's own
    // NewConnection is empty and only StoreID and Machine are read from it. Each call builds a
    // fresh TRemoteConnection for user 1, the same user the session was created for.
    environment.NewConnection = [ini, environment, sessionToken] {
        return std::make_unique<TRemoteConnection>(
            TConfigurationIni(ini), TConnectionIdentity{environment.StoreID, environment.Machine, 1,
                                                        [sessionToken] { return sessionToken; }});
    };

    // The template's report part, to time layout and PDF writing on the datasets a print left filled.
    QDomDocument templateDom;
    templateDom.setContent(
        TSqliteDatabase(file)
            .Scalar(QStringLiteral("SELECT Template FROM Report WHERE ReportTypeID=84 LIMIT 1"))
            .ToBytes());
    // Removing the first KOLM-Section element leaves the report part that TReport::LoadFromXml
    // reads in each run.
    templateDom.documentElement().removeChild(
        templateDom.documentElement().firstChildElement(QStringLiteral("KOLM-Section")));
    const QByteArray reportPart = templateDom.toByteArray();

    std::vector<double> total;
    std::vector<double> totalCpu;
    std::vector<double> prepare;
    std::vector<double> writing;
    std::vector<double> rest;
    // pdfSize, pages and last keep only the final run's values.
    qint64 pdfSize = 0;
    int pages = 0;
    QByteArray last;
    for (int run = 0; run < runs; ++run) {
        // A new module in each run keeps the runs independent. It stays alive to the end of the
        // iteration, so its filled datasets feed the second, layout-only phase.
        TDataModuleReport module(environment);
        QBuffer pdf;
        pdf.open(QIODevice::WriteOnly);
        // CPU is read before the timer restarts, and both cover the same print.
        const double cpu = CpuSeconds();
        timer.restart();
        module.Print(84, {Variant("@PhysicalInventory.UUID"), Variant(inventory)}, false, &pdf);
        total.push_back(timer.nsecsElapsed() / 1e9);
        // The CPU is that of the whole process, so the in-process server's worker threads are
        // counted as well.
        totalCpu.push_back(CpuSeconds() - cpu);
        pdfSize = pdf.size();
        last = pdf.data();

        TReport report;
        report.LoadFromXml(reportPart);
        // findChildren searches recursively, so every adapter the print left under the module
        // becomes a data source.
        for (TReportDataSetAdapter *adapter : module.findChildren<TReportDataSetAdapter *>()) {
            report.AddDataSource(adapter);
        }
        double start = CpuSeconds();
        report.Prepare();
        prepare.push_back(CpuSeconds() - start);
        // The page count comes from this repeated layout, not from the timed print.
        pages = report.PageCount();
        QBuffer again;
        start = CpuSeconds();
        report.ExportToPdf(again);
        writing.push_back(CpuSeconds() - start);
        // The rest assumes the print's own layout and writing cost as much as this repeat. For
        // example, totalCpu 3.0 s, prepare 1.2 s and writing 0.8 s leave 1.0 s for template,
        // statements and packets.
        rest.push_back(totalCpu.back() - prepare.back() - writing.back());
    }
    // Only the last run's PDF is written; if the file cannot be opened, nothing is written.
    if (parser.isSet(QStringLiteral("pdf"))) {
        QFile out(parser.value(QStringLiteral("pdf")));
        if (out.open(QIODevice::WriteOnly)) {
            out.write(last);
        }
    }
    std::printf("comparison report, %d rows, %d runs: median %.2f s wall (min %.2f s, max %.2f s), "
                "median %.2f s CPU\n",
                rows, runs, Median(total), *std::min_element(total.begin(), total.end()),
                *std::max_element(total.begin(), total.end()), Median(totalCpu));
    std::printf("of which, CPU medians: layout %.2f s, PDF writing %.2f s, the rest (template, statements, "
                "packets) %.2f s\n",
                Median(prepare), Median(writing), Median(rest));
    // 1048576 bytes per MB. The row rate divides rows by median milliseconds: 20000 rows at a 2.5
    // s median gives 20000 / 2500 = 8 rows per ms.
    std::printf("pdf: %.1f MB, %d pages; median %.1f rows per ms\n", pdfSize / 1048576.0, pages,
                rows / (Median(total) * 1000));
    std::printf("peak resident memory of the process (server included): %.0f MB\n", PeakMegabytes());
    // The Figure lines repeat the medians above in a form that is read line by line.
    BenchSupport::Figure("report_wall", Median(total), "s");
    BenchSupport::Figure("report_cpu", Median(totalCpu), "s");
    BenchSupport::Figure("report_layout_cpu", Median(prepare), "s");
    BenchSupport::Figure("report_pdf_cpu", Median(writing), "s");
    BenchSupport::Figure("report_rows_per_ms", rows / (Median(total) * 1000), "rows/ms");
    BenchSupport::Figure("report_peak", PeakMegabytes(), "MB");
    // The server is stopped only after every figure is printed, since the report peak and figures
    // no longer need it.
    server.Stop();
    return 0;
}
