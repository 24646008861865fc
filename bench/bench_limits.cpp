// The application server under hostile requests, served by kolm-appserver beside the benchmark on a demo
// store: the server's peak memory for a result larger than a reply may carry and for a value grown to the
// value limit, the time from SIGTERM to exit during a runaway statement, and what a synced commit
// (synchronous=FULL, the server's setting) costs against synchronous=NORMAL on the same disk.
// Every figure is also printed as one line "figure NAME VALUE UNIT". Usage: bench_limits [commits=300]

#include "BenchServer.h"
#include "BenchSupport.h"
#include "DemoSeed.h"
#include "Exception.h"
#include "LocalServerMethods.h"
#include "SQLConnection.h"
#include "ServerTrust.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <sqlite3.h>
#include <thread>

namespace {

using namespace BenchSupport;

void Figure(const char *AName, double AValue, const char *AUnit) {
    std::printf("figure %s %.1f %s\n", AName, AValue, AUnit);
    std::fflush(stdout);
}

// A logged-in connection to the benchmark's server.
std::unique_ptr<TSQLConnection> Connect(const TBenchServerProcess &AServer) {
    auto connection = std::make_unique<TSQLConnection>();
    connection->SetParam(QStringLiteral("StoreID"), QStringLiteral("1"));
    connection->SetParam(QStringLiteral("Machine"), QStringLiteral("BENCH"));
    connection->SetParam(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
    connection->SetParam(QStringLiteral("Port"), QString::number(AServer.Port()));
    connection->SetServerTrust(TServerTrust({}, AServer.Fingerprint()));
    connection->Open();
    connection->Login(QStringLiteral("ADMIN"), TDemoSeed::DemoUsers().first().Password);
    return connection;
}

// Restarts the server's peak resident size at its current one.
void ResetServerPeak(const TBenchServerProcess &AServer) {
    QFile file(QStringLiteral("/proc/%1/clear_refs").arg(AServer.ProcessId()));
    if (file.open(QIODevice::WriteOnly)) {
        file.write("5");
    }
}

double MiB(qint64 AKiB) {
    return double(AKiB) / 1024.0;
}

// Runs a statement that the server refuses part-way and prints the server's peak and resident size after.
void HostileQuery(const TBenchServerProcess &AServer, TSQLConnection &AConnection, const char *AName,
                  const QString &ASql) {
    TKOLMLocalServerMethodsClient methods(AConnection.DBXConnection());
    ResetServerPeak(AServer);
    const qint64 before = StatusKiB("VmRSS:", QStringLiteral("/proc/%1/status").arg(AServer.ProcessId()));
    QElapsedTimer timer;
    timer.start();
    QString outcome = QStringLiteral("answered");
    try {
        methods.GL_OpenQuery(Variant::Null(), ASql, false);
    } catch (const Exception &error) {
        outcome = error.Message();
    }
    const double seconds = timer.elapsed() / 1000.0;
    const qint64 peak = AServer.PeakKiB();
    const qint64 after = StatusKiB("VmRSS:", QStringLiteral("/proc/%1/status").arg(AServer.ProcessId()));
    std::printf("%s: %.1f s, server RSS %.0f MiB before, peak %.0f MiB, %.0f MiB after\n  -> %s\n", AName,
                seconds, MiB(before), MiB(peak), MiB(after), outcome.left(160).toUtf8().constData());
    Figure((QByteArray(AName) + "_server_peak_rss").constData(), MiB(peak), "MiB");
    Figure((QByteArray(AName) + "_server_rss_after").constData(), MiB(after), "MiB");
}

// Time of a statement the server answers, in milliseconds (the answer itself is not kept).
double QueryMilliseconds(TSQLConnection &AConnection, const QString &ASql) {
    TKOLMLocalServerMethodsClient methods(AConnection.DBXConnection());
    QElapsedTimer timer;
    timer.start();
    methods.GL_OpenQuery(Variant::Null(), ASql, false);
    return double(timer.nsecsElapsed()) / 1e6;
}

// Median time of one small write transaction (one row) on a WAL database with the given synchronous mode.
double CommitMicroseconds(const QString &AFile, const char *ASynchronous, int ACommits) {
    sqlite3 *db = nullptr;
    sqlite3_open(AFile.toUtf8().constData(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS T (ID INTEGER PRIMARY KEY, V TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, QByteArray("PRAGMA synchronous=").append(ASynchronous).constData(), nullptr, nullptr,
                 nullptr);
    QList<double> times;
    for (int i = 0; i < ACommits; ++i) {
        QElapsedTimer timer;
        timer.start();
        sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO T (V) VALUES ('una línea contada'); COMMIT", nullptr,
                     nullptr, nullptr);
        times << double(timer.nsecsElapsed()) / 1000.0;
    }
    sqlite3_close(db);
    return Median(times);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int commits = args.size() > 1 ? args[1].toInt() : 300;

    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("limits.db"));
    TDemoSeed::SeedDemo(db);

    {
        TBenchServerProcess server;
        if (!server.Start(db)) {
            std::fprintf(stderr, "%s\n", server.Error().toLocal8Bit().constData());
            return 1;
        }
        auto connection = Connect(server);
        // 20 million rows of about 60 bytes: far more than the 256 MiB a reply may carry.
        HostileQuery(
            server, *connection, "oversized_result",
            QStringLiteral("WITH RECURSIVE R(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM R LIMIT 20000000)"
                           " SELECT N, 'una descripción de artículo de cuarenta letras' AS D FROM R"));
        // LIKE shapes that a matcher trying every `%` recursively takes exponential time or stack for.
        const QString rows =
            QStringLiteral("WITH RECURSIVE R(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM R LIMIT %1)"
                           " SELECT COUNT(*) AS C FROM R WHERE ('%2' || (N % 10)) LIKE '%3'");
        const double wildcards = QueryMilliseconds(
            *connection, rows.arg(100000).arg(QString(39, u'a'), QStringLiteral("%a").repeated(10) + "%b"));
        std::printf("LIKE of a 40-character text (one per row) against 10 wildcards, 100,000 rows: %.0f ms\n",
                    wildcards);
        Figure("like_ten_wildcards_100k_rows", wildcards, "ms");
        const double longest = QueryMilliseconds(
            *connection, rows.arg(10).arg(QString(9999, u'a'), "%" + QString(9998, u'a') + "b"));
        std::printf("LIKE of a 10,000-character text (one per row) against the longest pattern (10,000 "
                    "bytes), 10 rows: %.0f ms\n",
                    longest);
        Figure("like_longest_pattern_10_rows", longest, "ms");
        // A text doubled until it passes the value limit.
        HostileQuery(
            server, *connection, "doubled_value",
            QStringLiteral("WITH RECURSIVE R(S, N) AS (SELECT 'xxxxxxxx', 0 UNION ALL SELECT CONCAT(S, S),"
                           " N + 1 FROM R WHERE N < 40) SELECT MAX(LENGTH(S)) AS L FROM R"));
    }

    {
        TBenchServerProcess server;
        if (!server.Start(db)) {
            std::fprintf(stderr, "%s\n", server.Error().toLocal8Bit().constData());
            return 1;
        }
        std::atomic<bool> sent{false};
        std::thread client([&] {
            try {
                auto connection = Connect(server);
                TKOLMLocalServerMethodsClient methods(connection->DBXConnection());
                sent = true;
                methods.GL_OpenQuery(
                    Variant::Null(),
                    QStringLiteral("WITH RECURSIVE R(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM R)"
                                   " SELECT COUNT(*) AS C FROM R"),
                    false);
            } catch (const Exception &) {
                // Interrupted by the stop, as intended.
            }
            sent = true;
        });
        while (!sent) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        QElapsedTimer timer;
        timer.start();
        ::kill(pid_t(server.ProcessId()), SIGTERM);
        const bool exited = server.WaitForExit(30000);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        client.join();
        std::printf("SIGTERM during a runaway statement: %s after %.0f ms\n",
                    exited ? "exited" : "still running", ms);
        Figure("sigterm_to_exit", ms, "ms");
    }

    const double normal = CommitMicroseconds(dir.filePath(QStringLiteral("normal.db")), "NORMAL", commits);
    const double full = CommitMicroseconds(dir.filePath(QStringLiteral("full.db")), "FULL", commits);
    std::printf("one-row commit, median of %d: synchronous=NORMAL %.0f us, FULL %.0f us\n", commits, normal,
                full);
    Figure("commit_synchronous_normal", normal, "us");
    Figure("commit_synchronous_full", full, "us");
    return 0;
}
