// kolm-appserver: the application server of Kolm Inventory on an SQLite database.

#include "AppServer.h"
#include "AppServerLog.h"
#include "DemoSeed.h"
#include "Exception.h"
#include "PostgresDatabase.h"
#include "SaveDocument.h"
#include "SqliteDatabase.h"
#include "StoreLocation.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A connected socket pair. The signal handler writes one byte into end 0 and the event loop's
// notifier reads it from end 1. Both stay -1 until main creates the pair, after the server has
// started and just before the handlers are installed.
int SignalPipe[2] = {-1, -1};

// Installed for SIGINT and SIGTERM only after SignalPipe exists, so this never writes to -1. A
// failed write is ignored, since the byte only wakes the loop.
void OnSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: wake the event loop.
    [[maybe_unused]] const ssize_t written = ::write(SignalPipe[0], &byte, 1);
}

// After a stop signal the process ends within this time, even when a call does not give way (a reply
// still being written to a slow client). Running statements are interrupted at once, so this is rare; an
// uncommitted transaction cut short by the exit is rolled back by SQLite when the file is next opened.
constexpr int StopGraceMs = 4500;

// Reads a number of seconds (fractions allowed) into milliseconds; false when the text is not one.
bool ParseSeconds(const QString &AText, int &AMilliseconds) {
    bool ok = false;
    const double seconds = AText.toDouble(&ok);
    // Accepts 0 to 86400 seconds, so the result, at most 86,400,000, fits in an int. Fractions
    // truncate: "1.5" gives 1500 and "0.0004" gives 0. On false, AMilliseconds is left untouched.
    if (!ok || seconds < 0 || seconds > 86400) {
        return false;
    }
    AMilliseconds = int(seconds * 1000);
    return true;
}

// Every connection takes a descriptor: allow as many as the system lets this account have.
void RaiseFileLimit() {
    struct rlimit limit = {};
    // Raises only the soft limit, up to the hard limit the account already has. When getrlimit
    // fails or the two are equal nothing changes, and a failing setrlimit is not reported.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kolm-appserver"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KOLM_VERSION_STRING));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Application server of Kolm Inventory (SQLite)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption dbOption(QStringLiteral("db"),
                                      QStringLiteral("The store: an SQLite database file (created when missing), or a "
                                                     "PostgreSQL database as postgresql://USER@HOST:PORT/DBNAME "
                                                     "(password from PGPASSWORD or ~/.pgpass)."),
                                      QStringLiteral("file|uri"));
    const QCommandLineOption listenOption(QStringLiteral("listen"), QStringLiteral("Address to listen on."),
                                          QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("TCP port (0: any free port)."),
                                        QStringLiteral("port"), QStringLiteral("211"));
    const QCommandLineOption seedOption(QStringLiteral("seed"),
                                        QStringLiteral("Seed an empty database: demo, large or none."),
                                        QStringLiteral("kind"), QStringLiteral("none"));
    const QCommandLineOption itemsOption(QStringLiteral("items"), QStringLiteral("Items of --seed large."),
                                         QStringLiteral("n"), QStringLiteral("200000"));
    const QCommandLineOption workersOption(QStringLiteral("workers"), QStringLiteral("Worker threads."),
                                           QStringLiteral("n"), QStringLiteral("8"));
    const QCommandLineOption logOption(
        QStringLiteral("log"), QStringLiteral("Log file (default: the database file name + \".log\")."),
        QStringLiteral("file"));
    const QCommandLineOption tlsCertOption(
        QStringLiteral("tls-cert"),
        QStringLiteral("The store's own TLS certificate, PEM (default: the database file name + \".crt\", "
                       "created with a key on the first start)."),
        QStringLiteral("file"));
    const QCommandLineOption tlsKeyOption(
        QStringLiteral("tls-key"), QStringLiteral("The private key of --tls-cert, PEM, not encrypted."),
        QStringLiteral("file"));
    // The defaults are derived from the classes' own constants, so the help shows what the code
    // uses: 60000 ms appears as 60 seconds, 120000 ms as 120.
    const QCommandLineOption queryTimeoutOption(
        QStringLiteral("query-timeout"),
        QStringLiteral("Longest run of one SQL statement, in seconds (0: no limit)."),
        QStringLiteral("seconds"), QString::number(TSqliteDatabase::DefaultStatementTimeLimitMs / 1000));
    const QCommandLineOption writeWaitOption(
        QStringLiteral("write-wait"),
        QStringLiteral("Longest wait of a save for the saves before it, in seconds."),
        QStringLiteral("seconds"), QString::number(TSqliteDatabase::DefaultWriteWaitLimitMs / 1000));
    const QCommandLineOption logSizeOption(
        QStringLiteral("log-max-size"),
        QStringLiteral("Size of the log file in MiB from which it is rotated to <log>.1."),
        QStringLiteral("MiB"), QString::number(TAppServerLog::DefaultMaxFileSize / (1024 * 1024)));
    const QCommandLineOption idleTimeoutOption(
        QStringLiteral("idle-timeout"),
        QStringLiteral("Close a connection without calls for this many seconds (0: never)."),
        QStringLiteral("seconds"), QString::number(TAppServerOptions().IdleTimeoutMs / 1000));
    const QCommandLineOption maxConnectionsOption(
        QStringLiteral("max-connections"),
        QStringLiteral("Connections open at once, in total (0: no limit)."), QStringLiteral("n"),
        QString::number(TConnectionLimits::TSettings().MaxTotal));
    const QCommandLineOption maxPerAddressOption(
        QStringLiteral("max-connections-per-address"),
        QStringLiteral("Connections open at once from one address (0: no limit)."), QStringLiteral("n"),
        QString::number(TConnectionLimits::TSettings().MaxPerAddress));
    const QCommandLineOption maxInflateOption(
        QStringLiteral("max-inflate"),
        QStringLiteral("Most that the ZIP members of one save may inflate to, in MiB."),
        QStringLiteral("MiB"), QString::number(TSaveDocument::DefaultMaxInflate / (1024 * 1024)));
    parser.addOptions({dbOption, listenOption, portOption, seedOption, itemsOption, workersOption, logOption,
                       tlsCertOption, tlsKeyOption, queryTimeoutOption, writeWaitOption, logSizeOption,
                       idleTimeoutOption, maxConnectionsOption, maxPerAddressOption, maxInflateOption});
    // Ends the process by itself on --help, --version or a parse error, so none of the checks
    // below run in those cases.
    parser.process(app);

    // Prints to stderr and yields 1, which each caller returns from main as the exit status. It is
    // used both before the log exists and after.
    const auto fail = [](const QString &AText) {
        std::fprintf(stderr, "kolm-appserver: %s\n", AText.toLocal8Bit().constData());
        return 1;
    };
    if (!parser.isSet(dbOption)) {
        return fail(QStringLiteral("--db FILE or --db postgresql://USER@HOST:PORT/DBNAME is required"));
    }
    // Refused rather than stripped, so the server never runs with a password on its command line.
    // Both a password in the user part and a "password" query item count.
    if (StoreLocation::HasPassword(parser.value(dbOption))) {
        return fail(QStringLiteral("--db: leave the password out of the URI, where the process list shows it; "
                                   "set PGPASSWORD or use ~/.pgpass"));
    }
    TAppServerOptions options;
    options.DatabaseFile = parser.value(dbOption);
    if (!options.ListenAddress.setAddress(parser.value(listenOption))) {
        return fail(QStringLiteral("invalid --listen address \"%1\"").arg(parser.value(listenOption)));
    }
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        return fail(QStringLiteral("invalid --port \"%1\"").arg(parser.value(portOption)));
    }
    options.Port = quint16(port);
    // Text that is not a number converts to 0 and is raised to one worker rather than refused.
    options.Workers = std::max(1, parser.value(workersOption).toInt());
    // Either both TLS files are given or neither. With neither, the server falls back to the
    // default certificate the --tls-cert help describes.
    if (parser.isSet(tlsCertOption) != parser.isSet(tlsKeyOption)) {
        return fail(QStringLiteral("--tls-cert and --tls-key go together"));
    }
    options.TlsCertificateFile = parser.value(tlsCertOption);
    options.TlsKeyFile = parser.value(tlsKeyOption);
    const QString seed = parser.value(seedOption);
    if (seed != QLatin1String("demo") && seed != QLatin1String("large") && seed != QLatin1String("none")) {
        return fail(QStringLiteral("--seed must be demo, large or none"));
    }
    // Checked even when --seed is not large, so a bad --items stops every start.
    const int items = parser.value(itemsOption).toInt(&ok);
    if (!ok || items <= 0) {
        return fail(QStringLiteral("invalid --items \"%1\"").arg(parser.value(itemsOption)));
    }

    // Kept in a local rather than set at once; it takes effect only once seeding is done, just
    // before the server starts.
    int queryTimeoutMs = 0;
    if (!ParseSeconds(parser.value(queryTimeoutOption), queryTimeoutMs)) {
        return fail(QStringLiteral("invalid --query-timeout \"%1\"").arg(parser.value(queryTimeoutOption)));
    }
    // The server's own seeding is not limited; clients' calls are.
    TSqliteDatabase::SetStatementTimeLimit(0);
    int writeWaitMs = 0;
    if (!ParseSeconds(parser.value(writeWaitOption), writeWaitMs)) {
        return fail(QStringLiteral("invalid --write-wait \"%1\"").arg(parser.value(writeWaitOption)));
    }
    TSqliteDatabase::SetWriteWaitLimit(writeWaitMs);
    if (!ParseSeconds(parser.value(idleTimeoutOption), options.IdleTimeoutMs)) {
        return fail(QStringLiteral("invalid --idle-timeout \"%1\"").arg(parser.value(idleTimeoutOption)));
    }
    // Zero is accepted, which the help calls no limit. Only negative or non-numeric values are
    // refused; the same holds for the per-address limit below.
    options.ConnectionLimits.MaxTotal = parser.value(maxConnectionsOption).toInt(&ok);
    if (!ok || options.ConnectionLimits.MaxTotal < 0) {
        return fail(
            QStringLiteral("invalid --max-connections \"%1\"").arg(parser.value(maxConnectionsOption)));
    }
    options.ConnectionLimits.MaxPerAddress = parser.value(maxPerAddressOption).toInt(&ok);
    if (!ok || options.ConnectionLimits.MaxPerAddress < 0) {
        return fail(QStringLiteral("invalid --max-connections-per-address \"%1\"")
                        .arg(parser.value(maxPerAddressOption)));
    }
    // Kept as qint64 so the byte count cannot overflow: 4096 MiB is 4,294,967,296 bytes, past the
    // int range.
    const qint64 maxInflateMiB = parser.value(maxInflateOption).toLongLong(&ok);
    if (!ok || maxInflateMiB <= 0) {
        return fail(QStringLiteral("invalid --max-inflate \"%1\"").arg(parser.value(maxInflateOption)));
    }
    TSaveDocument::SetMaxInflate(maxInflateMiB * 1024 * 1024);
    RaiseFileLimit();
    const int logSizeMiB = parser.value(logSizeOption).toInt(&ok);
    if (!ok || logSizeMiB <= 0) {
        return fail(QStringLiteral("invalid --log-max-size \"%1\"").arg(parser.value(logSizeOption)));
    }

    // Without --log, the name comes from FileStem: "store.db" gives "store.db.log", and a
    // PostgreSQL URI gives the database name plus ".log" in the working directory. The qint64 cast
    // keeps the MiB-to-bytes product from overflowing int.
    TAppServerLog log(parser.isSet(logOption) ? parser.value(logOption)
                                              : StoreLocation::FileStem(options.DatabaseFile) +
                                                    QStringLiteral(".log"),
                      qint64(logSizeMiB) * 1024 * 1024);
    // Captures log by reference. log is declared before server, so it outlives every call the
    // server makes through this.
    options.Log = [&log](const QString &ALine) { log.Write(ALine); };

    try {
        // A log line is written only when the seed call returns true. With --seed none, neither
        // call is made.
        if (seed == QLatin1String("demo") && TDemoSeed::SeedDemo(options.DatabaseFile)) {
            log.Write(QStringLiteral("seeded the demo store"));
        } else if (seed == QLatin1String("large") && TDemoSeed::SeedLarge(options.DatabaseFile, items)) {
            log.Write(QStringLiteral("seeded a large store of %1 items").arg(items));
        }
        // From here on, the parsed limit holds, and it is in place before the server starts taking
        // calls.
        TSqliteDatabase::SetStatementTimeLimit(queryTimeoutMs);
        TAppServer server(options);
        server.Start();
        std::printf("kolm-appserver listening on %s:%u (database %s)\n",
                    options.ListenAddress.toString().toLocal8Bit().constData(), unsigned(server.Port()),
                    StoreLocation::Display(options.DatabaseFile).toLocal8Bit().constData());
        std::printf("TLS certificate %s, SHA-256 fingerprint %s\n",
                    server.CertificateFile().toLocal8Bit().constData(),
                    server.CertificateFingerprint().toLatin1().constData());
        // Flushed at once because stdout may be a block-buffered pipe, and these lines would
        // otherwise wait until exit.
        std::fflush(stdout);

        // Created only after the server is up. A failure here returns 1 while server is still in
        // scope, so its destructor runs on the way out.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, SignalPipe) != 0) {
            return fail(QStringLiteral("cannot create the signal pipe"));
        }
        // The lambda runs on the event loop's thread, so it may log, interrupt and quit, which the
        // signal handler itself may not.
        QSocketNotifier notifier(SignalPipe[1], QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&]() {
            char byte = 0;
            // Consumes the byte so the notifier does not fire again for the same signal.
            [[maybe_unused]] const ssize_t got = ::read(SignalPipe[1], &byte, 1);
            // A second SIGINT or SIGTERM is drained and ignored, so the interrupts and the exit
            // timer start only once.
            static bool stopping = false;
            if (stopping) {
                return;
            }
            stopping = true;
            log.Write(QStringLiteral("signal received, stopping"));
            // Running statements end now (their transactions roll back); the calls answer with an error.
            TSqliteDatabase::InterruptAll();
            // Both kinds of store are told to stop, whichever is open: SQLite statements through
            // InterruptAll, PostgreSQL ones through CancelAll.
            TPostgresDatabase::CancelAll();
            // _exit skips destructors and atexit handlers, so a Stop that hangs cannot hold up
            // this exit. The status 1 marks a stop that did not finish in time.
            std::thread([&log]() {
                std::this_thread::sleep_for(std::chrono::milliseconds(StopGraceMs));
                log.Write(QStringLiteral("not stopped within %1 ms, exiting").arg(StopGraceMs));
                ::_exit(1);
            }).detach();
            // Makes app.exec() return. server.Stop() then runs, and main returns the loop's
            // result.
            QCoreApplication::quit();
        });
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART resumes system calls the signal interrupts instead of failing them with
        // EINTR. sa_mask is empty, so no other signal is blocked while the handler runs.
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);

        const int result = app.exec();
        server.Stop();
        return result;
    } catch (const Exception &error) {
        log.Write(QStringLiteral("fatal: %1").arg(error.Message()));
        return fail(error.Message());
    }
}
