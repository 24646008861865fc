// The application server under hostile requests, served by kolm-appserver beside the benchmark on a demo
// store: the server's peak memory for a result larger than a reply may carry, for a value grown to the
// value limit, for a request of 16 million nulls, for four frames announced at 256 MiB and sent in part and
// for a ZIP bomb; a call's and a new connection's p99 while 1,000 trickling or 1,000 idle connections are
// open; the time from SIGTERM to exit during a runaway statement, and what a synced commit
// (synchronous=FULL, the server's setting) costs against synchronous=NORMAL on the same disk.
// Every figure is also printed as one line "figure NAME VALUE UNIT". Usage: bench_limits [commits=300]

#include "BenchServer.h"
#include "BenchSupport.h"
#include "DemoSeed.h"
#include "Exception.h"
#include "LocalServerMethods.h"
#include "SQLConnection.h"
#include "ServerTrust.h"
#include "WireProtocol.h"

#include <QCborStreamWriter>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <sqlite3.h>
#include <sys/resource.h>
#include <thread>
#include <zlib.h>

namespace {

using namespace BenchSupport;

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

// A TLS connection to the server that said hello, with the session `AToken` when it is not empty.
std::unique_ptr<QSslSocket> Greeted(const TBenchServerProcess &AServer, const QString &AToken) {
    auto socket =
        TServerTrust({}, AServer.Fingerprint()).Connect(QStringLiteral("127.0.0.1"), AServer.Port(), 10000);
    TWireHello hello;
    hello.Version = TWireProtocol::Version;
    hello.Properties = {{QStringLiteral("StoreID"), QStringLiteral("1")},
                        {QStringLiteral("Machine"), QStringLiteral("BENCH")}};
    hello.Session = AToken;
    TWireProtocol::WriteFrame(*socket, TWireProtocol::Encode(hello), 10000);
    TWireProtocol::ReadFrame(*socket, 10000, TWireProtocol::MaxHelloFrameSize);
    return socket;
}

// Sends `AConnections` logged-in connections' worth of hostile bytes, holds them `AHoldMs`, and prints the
// server's peak and resident size.
void HostileFrames(const TBenchServerProcess &AServer, const QString &AToken, const char *AName,
                   int AConnections, const QByteArray &ABytes, int AHoldMs) {
    ResetServerPeak(AServer);
    const QString status = QStringLiteral("/proc/%1/status").arg(AServer.ProcessId());
    const qint64 before = StatusKiB("VmRSS:", status);
    std::vector<std::unique_ptr<QSslSocket>> sockets;
    for (int i = 0; i < AConnections; ++i) {
        sockets.push_back(Greeted(AServer, AToken));
        sockets.back()->write(ABytes);
    }
    QElapsedTimer timer;
    timer.start();
    int closed = 0;
    for (auto &socket : sockets) {
        while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(1000)) {
        }
    }
    while (timer.elapsed() < AHoldMs) {
        for (auto &socket : sockets) {
            socket->waitForReadyRead(10);
        }
    }
    for (auto &socket : sockets) {
        closed += socket->state() == QAbstractSocket::UnconnectedState || socket->waitForDisconnected(5000);
    }
    const qint64 peak = AServer.PeakKiB();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const qint64 after = StatusKiB("VmRSS:", status);
    std::printf(
        "%s: %d connection(s) of %.1f MiB each, %d closed by the server; server RSS %.0f MiB before, peak "
        "%.0f MiB, %.0f MiB after\n",
        AName, AConnections, double(ABytes.size()) / 1048576.0, closed, MiB(before), MiB(peak), MiB(after));
    Figure((QByteArray(AName) + "_server_peak_rss").constData(), MiB(peak), "MiB");
    Figure((QByteArray(AName) + "_server_rss_after").constData(), MiB(after), "MiB");
}

// A ZIP archive whose one data-packet member is `ASize` zero bytes, deflated: about a thousandth of it.
QByteArray ZipBomb(qint64 ASize) {
    z_stream stream = {};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray deflated;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    uLong crc = crc32(0, nullptr, 0);
    for (qint64 left = ASize; left > 0;) {
        const uInt n = uInt(std::min<qint64>(left, zeros.size()));
        left -= n;
        crc = crc32(crc, reinterpret_cast<const Bytef *>(zeros.constData()), n);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
        stream.avail_in = n;
        do {
            stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
            stream.avail_out = uInt(chunk.size());
            deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            deflated.append(chunk.constData(), chunk.size() - stream.avail_out);
        } while (stream.avail_out == 0 || (left == 0 && stream.avail_in > 0));
    }
    deflateEnd(&stream);
    const QByteArray name("ClientDataSet.dat");
    const auto le = [](QByteArray &AOut, quint64 AValue, int ABytes) {
        for (int i = 0; i < ABytes; ++i) {
            AOut.append(char((AValue >> (8 * i)) & 0xFF));
        }
    };
    // The fields the local header and the central directory entry share, from "version needed" to the
    // name's length: deflated, no flags, a fixed date, the CRC and both sizes.
    const auto memberFields = [&](QByteArray &AOut) {
        le(AOut, 20, 2);
        le(AOut, 0, 2);
        le(AOut, 8, 2);
        le(AOut, 0, 2);
        le(AOut, 0x21, 2);
        le(AOut, crc, 4);
        le(AOut, deflated.size(), 4);
        le(AOut, quint64(ASize), 4);
        le(AOut, name.size(), 2);
    };
    QByteArray zip;
    le(zip, 0x04034b50, 4);
    memberFields(zip);
    le(zip, 0, 2);
    zip += name + deflated;
    const qint64 directory = zip.size();
    le(zip, 0x02014b50, 4);
    le(zip, 20, 2);
    memberFields(zip);
    le(zip, 0, 2);
    le(zip, 0, 2);
    le(zip, 0, 2);
    le(zip, 0, 2);
    le(zip, 0, 4);
    le(zip, 0, 4);
    zip += name;
    const qint64 directorySize = zip.size() - directory;
    le(zip, 0x06054b50, 4);
    le(zip, 0, 2);
    le(zip, 0, 2);
    le(zip, 1, 2);
    le(zip, 1, 2);
    le(zip, quint64(directorySize), 4);
    le(zip, quint64(directory), 4);
    le(zip, 0, 2);
    return zip;
}

// The p50 and p99 of a small call on an open connection and of opening a new connection (TLS and hello, as
// kolm-admin ping does), printed under `AName`.
void PingFigures(const TBenchServerProcess &AServer, TSQLConnection &AConnection, const char *AName) {
    TKOLMLocalServerMethodsClient methods(AConnection.DBXConnection());
    QList<double> calls;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer timer;
        timer.start();
        methods.GL_OpenQuery(Variant::Null(), QStringLiteral("SELECT COUNT(*) AS N FROM Item"), false);
        calls << double(timer.nsecsElapsed()) / 1e6;
    }
    QList<double> opens;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer timer;
        timer.start();
        Greeted(AServer, {});
        opens << double(timer.nsecsElapsed()) / 1e6;
    }
    std::printf(
        "%s: a call p50 %.2f ms, p99 %.2f ms; a new connection (TLS and hello) p50 %.2f ms, p99 %.2f ms\n",
        AName, Percentile(calls, 0.5), Percentile(calls, 0.99), Percentile(opens, 0.5),
        Percentile(opens, 0.99));
    Figure((QByteArray("call_p99_") + AName).constData(), Percentile(calls, 0.99), "ms");
    Figure((QByteArray("ping_p99_") + AName).constData(), Percentile(opens, 0.99), "ms");
}

// Opens `ACount` TLS connections at once from this thread's event loop; each sends a whole hello and then
// nothing (`ATrickle` false) or only the first bytes of its hello frame.
std::vector<std::unique_ptr<QSslSocket>> OpenMany(const TBenchServerProcess &AServer, int ACount,
                                                  bool ATrickle) {
    TWireHello hello;
    hello.Version = TWireProtocol::Version;
    hello.Properties = {{QStringLiteral("StoreID"), QStringLiteral("1")}};
    const QByteArray frame = TWireProtocol::Frame(TWireProtocol::Encode(hello));
    const QByteArray bytes = ATrickle ? frame.left(10) : frame;
    std::vector<std::unique_ptr<QSslSocket>> sockets;
    int ready = 0;
    for (int i = 0; i < ACount; ++i) {
        auto socket = std::make_unique<QSslSocket>();
        // The benchmark's own idle peers; the client under measurement checks the certificate.
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        QSslSocket *raw = socket.get();
        QObject::connect(raw, &QSslSocket::encrypted, raw, [raw, bytes, &ready]() {
            raw->write(bytes);
            ++ready;
        });
        raw->connectToHostEncrypted(QStringLiteral("127.0.0.1"), AServer.Port());
        sockets.push_back(std::move(socket));
    }
    QElapsedTimer timer;
    timer.start();
    while (ready < ACount && timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    std::printf("%d of %d connections %s in %.1f s\n", ready, ACount,
                ATrickle ? "started a hello frame" : "said hello and stay idle", timer.elapsed() / 1000.0);
    return sockets;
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
    // The idle connections need descriptors on this side too.
    struct rlimit files = {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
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
        auto connection = Connect(server);
        const QString token = connection->SessionToken();
        // 16 million nulls: 16 MB on the wire, gigabytes once decoded into values.
        QByteArray nulls;
        {
            QCborStreamWriter writer(&nulls);
            writer.startMap(4);
            writer.append(QLatin1String("msg"));
            writer.append(QLatin1String("request"));
            writer.append(QLatin1String("id"));
            writer.append(quint64(1));
            writer.append(QLatin1String("command"));
            writer.append(QLatin1String("TKOLMLocalServerMethods.GL_GetTableSchema"));
            writer.append(QLatin1String("params"));
            writer.startArray(1);
            writer.startArray(2);
            writer.append(qint64(0));
            writer.startArray(16000000);
            for (int i = 0; i < 16000000; ++i) {
                writer.appendNull();
            }
            writer.endArray();
            writer.endArray();
            writer.endArray();
            writer.endMap();
        }
        HostileFrames(server, token, "expanding_request", 1, TWireProtocol::Frame(nulls), 0);
        // A frame announced at 256 MiB of which 1 MiB is sent, on four connections.
        QByteArray half = TWireProtocol::Frame(QByteArray(1 << 20, 'x')).mid(TWireProtocol::HeaderSize);
        half.prepend(QByteArray::fromHex("0fffffff"));
        HostileFrames(server, token, "half_sent_frames", 4, half, 2000);
        // A save whose 600 KiB ZIP inflates to 600 MiB, past the server's 512 MiB limit.
        const QByteArray bomb = ZipBomb(600LL * 1024 * 1024);
        QJsonObject document;
        document.insert(QStringLiteral("PhysicalInventory"), QString::fromLatin1(bomb.toHex().toUpper()));
        const QString json = QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact));
        ResetServerPeak(server);
        const QString status = QStringLiteral("/proc/%1/status").arg(server.ProcessId());
        const qint64 before = StatusKiB("VmRSS:", status);
        QString outcome = QStringLiteral("stored");
        try {
            TKOLMLocalServerMethodsClient(connection->DBXConnection())
                .POS_SavePhysicalInventory(Variant::Null(), json);
        } catch (const Exception &error) {
            outcome = error.Message();
        }
        std::printf(
            "zip_bomb: %.1f KiB inflating to 600 MiB; server RSS %.0f MiB before, peak %.0f MiB, %.0f MiB "
            "after\n  -> %s\n",
            bomb.size() / 1024.0, MiB(before), MiB(server.PeakKiB()), MiB(StatusKiB("VmRSS:", status)),
            outcome.left(160).toUtf8().constData());
        Figure("zip_bomb_server_peak_rss", MiB(server.PeakKiB()), "MiB");
    }

    {
        TBenchServerProcess server;
        if (!server.Start(db, {QStringLiteral("--max-connections"), QStringLiteral("0"),
                               QStringLiteral("--max-connections-per-address"), QStringLiteral("0")})) {
            std::fprintf(stderr, "%s\n", server.Error().toLocal8Bit().constData());
            return 1;
        }
        auto connection = Connect(server);
        PingFigures(server, *connection, "no_other_connections");
        {
            const auto trickling = OpenMany(server, 1000, true);
            PingFigures(server, *connection, "1000_trickling");
        }
        {
            const auto idle = OpenMany(server, 1000, false);
            PingFigures(server, *connection, "1000_idle");
            std::printf("server RSS with 1,000 idle connections: %.0f MiB\n",
                        MiB(StatusKiB("VmRSS:", QStringLiteral("/proc/%1/status").arg(server.ProcessId()))));
        }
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
