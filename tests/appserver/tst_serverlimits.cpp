// The server stays bounded under hostile statements and load: LIKE patterns, size and time limits, refused
// functions, writers waiting their turn, a log that takes anything a peer sends, and a stop signal during a
// runaway statement.

#include "AppServerFixture.h"
#include "AppServerLog.h"
#include "BusinessRule.h"
#include "LocalServerMethods.h"
#include "RemoteErrors.h"
#include "SQLConnection.h"
#include "ServerTrust.h"
#include "SqlDialect.h"
#include "SqliteDatabase.h"
#include "WireProtocol.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <future>
#include <sqlite3.h>
#include <thread>

namespace {

// The text of the error a client's statement fails with; empty when it runs.
QString StatementError(TSqliteDatabase &ADb, const QString &ASql, bool APacket = true) {
    try {
        if (APacket) {
            TSqlDialect::OpenQueryPacket(ADb, ASql);
        } else {
            TSqlDialect::OpenQuery(ADb, ASql);
        }
    } catch (const Exception &error) {
        return error.Message();
    }
    return {};
}

// A text of `ACount` copies of `APart`.
QString Repeated(const QString &APart, int ACount) {
    return APart.repeated(ACount);
}

} // namespace

class TstServerLimits : public QObject {
    Q_OBJECT

private:
    QTemporaryDir FDir;
    QString FFile;
    std::unique_ptr<TSqliteDatabase> FDb;

private slots:
    void initTestCase() {
        FFile = FDir.filePath(QStringLiteral("limits.db"));
        FDb = std::make_unique<TSqliteDatabase>(FFile, TSqliteDatabase::TOpenMode::ReadWrite);
        TSqlDialect::Register(FDb->Handle());
        TSqlDialect::LimitClientConnection(FDb->Handle());
        FDb->Exec(QStringLiteral("CREATE TABLE T (ID INTEGER PRIMARY KEY, Name TEXT)"));
    }

    void cleanup() {
        TSqliteDatabase::SetStatementTimeLimit(TSqliteDatabase::DefaultStatementTimeLimitMs);
        TSqliteDatabase::SetWriteWaitLimit(TSqliteDatabase::DefaultWriteWaitLimitMs);
        TSqlDialect::SetMaxResultBytes(TWireProtocol::DefaultMaxFrameSize);
        TSqlDialect::Register(FDb->Handle());
        TSqlDialect::LimitClientConnection(FDb->Handle());
        FDb->Exec(QStringLiteral("DELETE FROM T"));
    }

    // --- LIKE ---------------------------------------------------------------------------------------------

    // The server's own LIKE: right answers where a match needs the last `%` to give characters back, and
    // shapes that take exponential time or unbounded stack when every `%` is tried recursively.
    void likeMatches_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("escape");
        QTest::addColumn<int>("expected");
        QTest::newRow("last % gives back") << "abcabd"
                                           << "%abd" << QString() << 1;
        QTest::newRow("% then _ at the end") << "abc"
                                             << "%_c" << QString() << 1;
        QTest::newRow("several groups in order") << "xaybzc"
                                                 << "%a%b%c" << QString() << 1;
        QTest::newRow("groups out of order") << "xcybza"
                                             << "%a%b%c" << QString() << 0;
        QTest::newRow("trailing text must end") << "abcx"
                                                << "a%c" << QString() << 0;
        QTest::newRow("empty text and %") << ""
                                          << "%%" << QString() << 1;
        QTest::newRow("empty pattern") << "a"
                                       << "" << QString() << 0;
        QTest::newRow("escaped %") << "10%"
                                   << "10!%"
                                   << "!" << 1;
        QTest::newRow("escaped % is no wildcard") << "10x"
                                                  << "10!%"
                                                  << "!" << 0;
        QTest::newRow("escaped _ inside %") << "a_b"
                                            << "%!_%"
                                            << "!" << 1;
        QTest::newRow("accented letters fold") << "ÁRBOL ÑANDÚ"
                                               << "%árbol ñandú" << QString() << 1;
        // 40 characters against 10 wildcards: exponential for a recursive matcher.
        QTest::newRow("ten wildcards, no match")
            << Repeated("a", 40) << Repeated("%a", 10) + "%b" << QString() << 0;
        QTest::newRow("ten wildcards, match")
            << Repeated("a", 40) + "b" << Repeated("%a", 10) + "%b" << QString() << 1;
        QTest::newRow("long literal after %")
            << Repeated("a", 3000) << "%" + Repeated("a", 2000) + "b" << QString() << 0;
    }

    void likeMatches() {
        QFETCH(QString, text);
        QFETCH(QString, pattern);
        QFETCH(QString, escape);
        QFETCH(int, expected);
        const auto quoted = [](const QString &AText) { return "'" + AText + "'"; };
        QString sql = "SELECT " + quoted(text) + " LIKE " + quoted(pattern);
        if (!escape.isEmpty()) {
            sql += " ESCAPE " + quoted(escape);
        }
        const TQueryResult result = TSqlDialect::OpenQuery(*FDb, sql + " AS [M]");
        QCOMPARE(result.Rows.at(0).at(0).ToInt(), expected);
    }

    // A pattern of 390 kB is refused with a clear text under the server's pattern limit. The longest pattern
    // SQLite lets any connection allow (50,000 bytes, 25,000 `%` groups) matches without recursion.
    void hugeLikePattern() {
        const QString text = "'" + Repeated("a", 200) + "'";
        const QString refused =
            StatementError(*FDb, "SELECT " + text + " LIKE '" + Repeated("%a", 195000) + "'");
        QVERIFY2(
            refused.contains(
                QStringLiteral("excede el tamaño máximo de %1 bytes").arg(TSqlDialect::MaxLikePatternBytes)),
            qPrintable(refused));

        sqlite3_limit(FDb->Handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 50000);
        const QString sql = "SELECT " + text + " LIKE '" + Repeated("%a", 24999) + "%' AS [M]";
        QCOMPARE(TSqlDialect::OpenQuery(*FDb, sql).Rows.at(0).at(0).ToInt(), 0);
    }

    // --- Size and time limits -----------------------------------------------------------------------------

    void sizeLimits_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<qint64>("maxResult");
        QTest::addColumn<int>("maxValue");
        QTest::addColumn<QString>("expected");
        const QString manyRows =
            "WITH RECURSIVE R(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM R LIMIT 200000)"
            " SELECT N, 'una descripción de artículo bastante larga' AS D FROM R";
        QTest::newRow("statement text")
            << "SELECT 1 AS [A] -- " + Repeated("x", TSqlDialect::MaxStatementBytes) << qint64(0) << 0
            << "la sentencia SQL excede el tamaño máximo";
        QTest::newRow("result rows") << manyRows << qint64(1 << 20) << 0
                                     << "excede el tamaño máximo de una respuesta";
        // Doubling a text reaches any size in a few steps; the value limit (the reply limit on the server,
        // 1 MiB here) stops it, also inside the dialect's CONCAT.
        QTest::newRow("value size")
            << "WITH RECURSIVE R(S, N) AS (SELECT 'xxxxxxxx', 0 UNION ALL SELECT CONCAT(S, S), N + 1 FROM R"
               " WHERE N < 40) SELECT MAX(LENGTH(S)) AS L FROM R"
            << qint64(0) << (1 << 20) << "Un texto o dato binario excede el tamaño máximo de 1048576 bytes";
    }

    void sizeLimits() {
        QFETCH(QString, sql);
        QFETCH(qint64, maxResult);
        QFETCH(int, maxValue);
        QFETCH(QString, expected);
        if (maxResult > 0) {
            TSqlDialect::SetMaxResultBytes(maxResult);
        }
        if (maxValue > 0) {
            sqlite3_limit(FDb->Handle(), SQLITE_LIMIT_LENGTH, maxValue);
        }
        for (const bool packet : {true, false}) {
            const QString error = StatementError(*FDb, sql, packet);
            QVERIFY2(error.contains(expected), qPrintable(error.left(300)));
        }
        // The connection keeps serving.
        QCOMPARE(TSqlDialect::OpenQuery(*FDb, "SELECT 7 AS [S]").Rows.at(0).at(0).ToInt(), 7);
    }

    // Statements that would run for ever end at the time limit with a clear text, also when the time goes
    // into one call of the server's LIKE.
    void runawayStatementsEndAtTheTimeLimit_data() {
        QTest::addColumn<QString>("sql");
        QTest::newRow("recursive CTE")
            << "WITH RECURSIVE R(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM R) SELECT COUNT(*) AS C FROM R";
        QTest::newRow("LIKE over a long text")
            << "WITH RECURSIVE R(S, N) AS (SELECT 'aaaaaaaa', 0 UNION ALL SELECT CONCAT(S, S), N + 1 FROM R"
               " WHERE N < 19) SELECT MAX(S LIKE '%" +
                   Repeated("a", 5000) + "b') AS M FROM R";
    }

    void runawayStatementsEndAtTheTimeLimit() {
        QFETCH(QString, sql);
        sqlite3_limit(FDb->Handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 50000);
        TSqliteDatabase::SetStatementTimeLimit(300);
        const QString error = StatementError(*FDb, sql);
        QVERIFY2(error.contains("excedió el tiempo máximo de ejecución (0.3 s)"), qPrintable(error));
        // The limit counts from each statement's start: the next one runs.
        QCOMPARE(TSqlDialect::OpenQuery(*FDb, "SELECT 7 AS [S]").Rows.at(0).at(0).ToInt(), 7);
    }

    // --- The guard's functions ----------------------------------------------------------------------------

    void functionsOutsideTheListAreRefused_data() {
        QTest::addColumn<QString>("call");
        QTest::newRow("fts3_tokenizer address") << "fts3_tokenizer('simple')";
        QTest::newRow("fts3_tokenizer register") << "fts3_tokenizer('evil', X'4141414141414141')";
        QTest::newRow("load_extension") << "load_extension('/tmp/x.so')";
        QTest::newRow("printf") << "printf('%.*c', 900000000, 'x')";
        QTest::newRow("randomblob") << "randomblob(100000000)";
        QTest::newRow("connection state") << "last_insert_rowid()";
        QTest::newRow("nested in an allowed one") << "UPPER(sqlite_version())";
    }

    void functionsOutsideTheListAreRefused() {
        QFETCH(QString, call);
        const QString error = StatementError(*FDb, "SELECT " + call + " AS [V]");
        QVERIFY2(error.startsWith("Sentencia rechazada: la función ") && error.contains("no está permitida"),
                 qPrintable(error));
        // The client's own functions still run.
        const TQueryResult result = TSqlDialect::OpenQuery(
            *FDb, "SELECT COALESCE(NULL, UPPER('a')) || LEN('bc ') || CONCAT_WS('-', 'x', 'y') AS [V]");
        QCOMPARE(result.Rows.at(0).at(0).ToString(), QString("A2x-y"));
    }

    // --- Writers ------------------------------------------------------------------------------------------

    // A save behind a long write waits for it and then runs; both are stored.
    void writerWaitsForTheWriteBeforeIt() {
        std::promise<void> holding;
        std::promise<void> release;
        std::thread first([&] {
            TSqliteDatabase db(FFile);
            TSqliteTransaction transaction(db);
            db.Exec("INSERT INTO T (ID, Name) VALUES (?, ?)", {1, QString("first")});
            holding.set_value();
            release.get_future().wait();
            transaction.Commit();
        });
        holding.get_future().wait();
        auto second = std::async(std::launch::async, [&] {
            TSqliteDatabase db(FFile);
            TSqliteTransaction transaction(db);
            db.Exec("INSERT INTO T (ID, Name) VALUES (?, ?)", {2, QString("second")});
            transaction.Commit();
        });
        // It cannot get through while the first write holds the file.
        QCOMPARE(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        release.set_value();
        first.join();
        second.get();
        QCOMPARE(
            FDb->Scalar("SELECT GROUP_CONCAT(Name, ',') FROM (SELECT Name FROM T ORDER BY ID)").ToString(),
            QString("first,second"));
    }

    // Writes queued behind a long one take their turns in the order they arrived.
    void writersTakeTurnsInArrivalOrder() {
        std::promise<void> holding;
        std::promise<void> release;
        const auto write = [this](const QString &AName, std::promise<void> *AHolding,
                                  std::shared_future<void> ARelease) {
            TSqliteDatabase db(FFile);
            TSqliteTransaction transaction(db);
            db.Exec("INSERT INTO T (Name) VALUES (?)", {AName});
            if (AHolding) {
                AHolding->set_value();
                ARelease.wait();
            }
            transaction.Commit();
        };
        const std::shared_future<void> released = release.get_future().share();
        std::thread first(write, QString("A"), &holding, released);
        holding.get_future().wait();
        std::vector<std::thread> later;
        for (const QString &name : {QString("B"), QString("C"), QString("D")}) {
            later.emplace_back(write, name, nullptr, released);
            // The next one starts once this one is queued.
            while (TSqliteTransaction::Waiting(FFile) < int(later.size())) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        release.set_value();
        first.join();
        for (std::thread &thread : later) {
            thread.join();
        }
        QCOMPARE(
            FDb->Scalar("SELECT GROUP_CONCAT(Name, '') FROM (SELECT Name FROM T ORDER BY ID)").ToString(),
            QString("ABCD"));
    }

    // Past the write-wait limit a save gives up with the business-rule text, whether the write before it is
    // one of this process's transactions or a lock held outside them, and stores nothing.
    void writerGivesUpWithABusinessRuleText_data() {
        QTest::addColumn<bool>("rawLock");
        QTest::newRow("transaction of the server") << false;
        QTest::newRow("lock held by another connection") << true;
    }

    void writerGivesUpWithABusinessRuleText() {
        QFETCH(bool, rawLock);
        TSqliteDatabase::SetWriteWaitLimit(200);
        std::promise<void> holding;
        std::promise<void> release;
        std::thread holder([&] {
            TSqliteDatabase db(FFile);
            std::unique_ptr<TSqliteTransaction> transaction;
            if (rawLock) {
                db.Exec("BEGIN IMMEDIATE");
            } else {
                transaction = std::make_unique<TSqliteTransaction>(db);
            }
            holding.set_value();
            release.get_future().wait();
            if (rawLock) {
                db.Exec("ROLLBACK");
            }
        });
        holding.get_future().wait();
        QString message;
        try {
            TSqliteDatabase db(FFile);
            TSqliteTransaction transaction(db);
            db.Exec("INSERT INTO T (ID, Name) VALUES (?, ?)", {3, QString("late")});
            transaction.Commit();
        } catch (const EBusinessRuleException &error) {
            message = error.Msg();
        }
        release.set_value();
        holder.join();
        QCOMPARE(message, TSqliteDatabase::WriterBusyText());
        QVERIFY(!message.contains("locked"));
        QCOMPARE(FDb->Scalar("SELECT COUNT(*) FROM T").ToInt(), 0);
    }

    // A save sent to the server while another connection holds the write lock: it waits and is stored once
    // the lock goes, or, held past the write-wait limit, gets the business-rule text (never SQLite's own
    // "database is locked") and the connection keeps serving.
    void saveThroughTheServerWaitsForALongWrite_data() {
        QTest::addColumn<int>("waitLimitMs");
        QTest::addColumn<bool>("released");
        QTest::newRow("lock released while the save waits")
            << TSqliteDatabase::DefaultWriteWaitLimitMs << true;
        QTest::newRow("lock held past the limit") << 300 << false;
    }

    void saveThroughTheServerWaitsForALongWrite() {
        QFETCH(int, waitLimitMs);
        QFETCH(bool, released);
        TAppServerFixture fixture;
        auto connection = fixture.Connect();
        TKOLMLocalServerMethodsClient methods(connection->DBXConnection());
        const QList<TAppServerFixture::TColumn> columns{{"UUID", ftWideString, 36},
                                                        {"Description", ftWideString, 100},
                                                        {"StoreID", ftInteger},
                                                        {"WarehouseID", ftInteger},
                                                        {"PhysicalInventoryType", ftInteger},
                                                        {"DocumentDate", ftDateTime},
                                                        {"DocumentStatusID", ftInteger},
                                                        {"RecordStatusID", ftInteger}};
        const QString document = TAppServerFixture::Document(
            {{"PhysicalInventory",
              TAppServerFixture::PacketHex(columns, {{"PI-WAIT", "CONTEO", 1, 1, 1,
                                                      Variant::FromDateTime(DateTimeUtil::Now()), 3, 1}})}});
        TSqliteDatabase::SetWriteWaitLimit(waitLimitMs);

        auto writer = std::make_unique<TSqliteDatabase>(fixture.Database());
        writer->Exec("BEGIN IMMEDIATE");
        std::thread release;
        if (released) {
            release = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                writer->Exec("COMMIT");
            });
        }
        QString error;
        try {
            methods.POS_SavePhysicalInventory(Variant::Null(), document);
        } catch (const ERemoteMethodError &failure) {
            error = failure.Message();
        }
        if (release.joinable()) {
            release.join();
        } else {
            writer->Exec("ROLLBACK");
        }
        const int stored =
            fixture.Scalar("SELECT COUNT(*) FROM PhysicalInventory WHERE UUID='PI-WAIT'").ToInt();
        if (released) {
            QCOMPARE(error, QString());
            QCOMPARE(stored, 1);
        } else {
            QVERIFY2(error.startsWith(EBusinessRuleException::Marker()) && error.contains("sigue ocupado") &&
                         !error.contains("locked"),
                     qPrintable(error));
            QCOMPARE(stored, 0);
        }
        methods.POS_SavePhysicalInventory(Variant::Null(), document);
        QCOMPARE(fixture.Scalar("SELECT COUNT(*) FROM PhysicalInventory WHERE UUID='PI-WAIT'").ToInt(), 1);
    }

    // --- Log ----------------------------------------------------------------------------------------------

    void logLinesCannotBeForged_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("logged");
        QTest::newRow("newline") << "PC1\n2026-12-13 10:00:00.000 [9] hello: UserID=1"
                                 << "PC1\\n2026-12-13 10:00:00.000 [9] hello: UserID=1";
        QTest::newRow("carriage return and tab") << "a\rb\tc"
                                                 << "a\\rb\\tc";
        QTest::newRow("terminal escape") << "\x1b[2Jx"
                                         << "\\x1b[2Jx";
        QTest::newRow("line separator") << QString("a") + QChar(0x2028) + "b"
                                        << "a\\u2028b";
        QTest::newRow("plain text kept") << "Almacén Ñ; ID=5"
                                         << "Almacén Ñ; ID=5";
    }

    void logLinesCannotBeForged() {
        QFETCH(QString, value);
        QFETCH(QString, logged);
        const QString file = FDir.filePath(QStringLiteral("forged.log"));
        QFile::remove(file);
        {
            TAppServerLog log(file);
            log.Write("hello: Machine=" + value);
            log.Write("hello: Machine=" + TAppServerLog::Value(value));
        }
        QFile read(file);
        QVERIFY(read.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(read.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        for (const QString &line : lines) {
            QVERIFY2(line.endsWith("hello: Machine=" + logged), qPrintable(line));
        }
    }

    // Values and lines are capped, the file is private and rotates at its size limit.
    void logIsBoundedAndPrivate() {
        QCOMPARE(TAppServerLog::Value(Repeated("x", 1000), 10), Repeated("x", 10) + "…(+990)");

        const QString file = FDir.filePath(QStringLiteral("bounded.log"));
        const qint64 limit = 64 * 1024;
        {
            TAppServerLog log(file, limit);
            for (int i = 0; i < 100; ++i) {
                log.Write(QString("hello %1: ").arg(i) + Repeated("y", 60000));
            }
            log.Write("last line");
        }
        for (const QString &name : {file, file + ".1"}) {
            const QFileInfo info(name);
            QVERIFY2(info.exists(), qPrintable(name));
            QVERIFY(info.size() <= limit);
            const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                    QFileDevice::ReadOther | QFileDevice::WriteOther;
            QCOMPARE((info.permissions() & others).toInt(), 0);
        }
        QFile read(file);
        QVERIFY(read.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(read.readAll()).split('\n', Qt::SkipEmptyParts);
        QVERIFY(lines.last().endsWith("last line"));
        for (const QString &line : lines) {
            QVERIFY(line.size() <= TAppServerLog::MaxLineLength);
        }
    }

    // --- Stopping -----------------------------------------------------------------------------------------

    // SIGTERM while a client's statement runs without a time limit: the statement is interrupted, the
    // client gets an answer or a closed connection, the process exits by itself and leaves a sound file.
    void stopSignalInterruptsARunningStatement() {
        QTemporaryDir dir;
        const QString db = dir.filePath("stop.db");
        QProcess server;
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start(KOLM_APPSERVER_EXE,
                     {"--db", db, "--seed", "demo", "--port", "0", "--query-timeout", "0"});
        QVERIFY(server.waitForStarted());
        QString output;
        const QRegularExpression listening("listening on [^:]+:(\\d+)");
        while (!listening.match(output).hasMatch()) {
            QVERIFY2(server.waitForReadyRead(60000), qPrintable(server.readAllStandardError()));
            output += QString::fromUtf8(server.readAllStandardOutput());
        }
        const quint16 port = quint16(listening.match(output).captured(1).toUInt());

        std::atomic<bool> sent{false};
        QString login;
        QString callError;
        QString callErrorClass;
        bool answered = false;
        std::thread client([&] {
            try {
                TSQLConnection connection;
                connection.SetParam("StoreID", "1");
                connection.SetParam("Machine", "PRUEBAS01");
                connection.SetParam("HostName", "127.0.0.1");
                connection.SetParam("Port", QString::number(port));
                connection.SetServerTrust(TServerTrust(db + ".crt", {}));
                connection.Open();
                login = connection.Login("ADMIN", "Admin2024").Outcome;
                TKOLMLocalServerMethodsClient methods(connection.DBXConnection());
                sent = true;
                methods.GL_OpenQuery(Variant::Null(),
                                     "WITH RECURSIVE R(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM R) SELECT "
                                     "COUNT(*) AS C FROM R",
                                     false);
                answered = true;
            } catch (const Exception &error) {
                callError = error.Message();
                callErrorClass = error.ClassName();
            }
            sent = true;
        });
        while (!sent) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Give the request time to reach the server and start running.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::kill(pid_t(server.processId()), SIGTERM);
        const bool exited = server.waitForFinished(60000);
        if (!exited) {
            server.kill();
            server.waitForFinished();
        }
        client.join();
        QVERIFY2(exited, "kolm-appserver kept running after SIGTERM");
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.exitCode(), 0);
        qInfo("the interrupted call: %s: %s", qPrintable(callErrorClass), qPrintable(callError));
        QCOMPARE(login, QString(TWireProtocol::LoginOk));
        QVERIFY(!answered);
        // The interrupted call is answered with the reason, or its connection is closed by the stop.
        QVERIFY2(callError.contains("deteniendo") || callErrorClass == "EConnectionError",
                 qPrintable(callErrorClass + ": " + callError));
        TSqliteDatabase check(db, TSqliteDatabase::TOpenMode::ReadOnly);
        QCOMPARE(check.Scalar("PRAGMA integrity_check").ToString(), QString("ok"));
    }
};

QTEST_GUILESS_MAIN(TstServerLimits)
#include "tst_serverlimits.moc"
