/*
 * Tests TRemoteConnection against an in-process TFakeServer. The cases cover how the INI file and
 * the session identity become an ordered property list, and how Open and Close create and drop the
 * channel and its proxy. They also cover reuse of a kept channel across threads, failures at
 * opening and during calls, batched calls through CallTogether, and the Lock/Unlock monitor. Each
 * case writes its INI into the temporary directory through WriteIni, and IniFor points that file
 * at the fake server's port and fingerprint. The assertions read the client's state (Active,
 * Server, SQLConnection) and the fake server's counters: Connections, Requests, Hellos and
 * OpenConnections.
 */
#include "FakeServer.h"
#include "RemoteConnection.h"
#include "RemoteErrors.h"
#include "SQLConnection.h"
#include "ServerChannel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

namespace {
using TProps = TWirePropertyList;

// The six properties that head every expected list, whatever the configuration holds. Expected
// lists are built by appending to this, so CommunicationTimeout sits at index 5, which
// reloadParamsReadsTheFileAgain checks.
TProps FixedHead() {
    return {{"LoginPrompt", "False"}, {"DriverName", "Datasnap"},  {"CommunicationProtocol", "tcp/ip"},
            {"BufferKBSize", "64"},   {"ConnectTimeout", "10000"}, {"CommunicationTimeout", "1800000"}};
}
} // namespace

class TestRemoteConnection : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;

    // Every call writes the same file name in FDir, so a later call replaces the earlier file.
    // reloadParamsReadsTheFileAgain relies on that. Truncate keeps a shorter content from leaving
    // the old tail behind.
    TConfigurationIni WriteIni(const QByteArray &AContent) {
        const QString name = FDir.filePath(QStringLiteral("Kolm.Inventory.ini"));
        QFile file(name);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(AContent);
        return TConfigurationIni(name);
    }

    // Uses CRLF line ends, the way the integration test writes the file, with the server's
    // fingerprint as Latin-1 bytes.
    TConfigurationIni IniFor(const TFakeServer &AServer) {
        return WriteIni("[Connection]\r\nHostName=127.0.0.1\r\nPort=" + QByteArray::number(AServer.Port()) +
                        "\r\nServerFingerprint=" + AServer.Fingerprint().toLatin1() + "\r\n");
    }

private slots:
    // Each row pairs an INI content and identity values with the exact ordered property list the
    // connection must build.
    void propertyList_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("storeID");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<int>("userID");
        QTest::addColumn<TProps>("expected");

        // Identity values follow the fixed head as StoreID, Machine, UserID and UserAuthID, then
        // HostName and Port from the INI. The non-ASCII machine name must pass through unchanged.
        TProps full = FixedHead();
        full << qMakePair(QString("StoreID"), QString("7"))
             << qMakePair(QString("Machine"), QString("CAJA ñ 1"))
             << qMakePair(QString("UserID"), QString("15")) << qMakePair(QString("UserAuthID"), QString("0"))
             << qMakePair(QString("HostName"), QString("tienda.local"))
             << qMakePair(QString("Port"), QString("211"));
        QTest::newRow("everything set")
            << QByteArray("[Connection]\nHostName=tienda.local\nPort=211\n") << 7 << "CAJA ñ 1" << 15 << full;

        // Empty values are left out: Machine, HostName, Port, and ComputerID always.
        TProps bare = FixedHead();
        bare << qMakePair(QString("StoreID"), QString("0")) << qMakePair(QString("UserID"), QString("0"))
             << qMakePair(QString("UserAuthID"), QString("0"));
        QTest::newRow("empty configuration") << QByteArray() << 0 << QString() << 0 << bare;

        TProps hostOnly = bare;
        hostOnly << qMakePair(QString("HostName"), QString("10.0.0.5"));
        // Lower-case section and key names and spaces around '=' still give HostName. The empty
        // Port is left out of the expected list.
        QTest::newRow("port missing")
            << QByteArray("[connection]\nhostname = 10.0.0.5\nPort=\n") << 0 << QString() << 0 << hostOnly;
    }

    void propertyList() {
        QFETCH(QByteArray, ini);
        QFETCH(int, storeID);
        QFETCH(QString, machine);
        QFETCH(int, userID);
        QFETCH(TProps, expected);
        // The identity is built from the row as {StoreID, Machine, UserID}.
        TRemoteConnection connection(WriteIni(ini), {storeID, machine, userID});
        QCOMPARE(connection.SQLConnection()->Params(), expected);
        // Constructing only prepares the parameters: nothing is connected and no proxy exists yet.
        QVERIFY(!connection.Active());
        QVERIFY(!connection.Server());
    }

    // Parameters are read once at construction, so rewriting the file changes nothing until
    // ReloadParams.
    void reloadParamsReadsTheFileAgain() {
        TRemoteConnection connection(WriteIni("[Connection]\nHostName=a\nPort=1\n"), {});
        WriteIni("[Connection]\nHostName=b\n");
        QCOMPARE(connection.SQLConnection()->Param("HostName"), QString("a"));
        connection.ReloadParams();
        QCOMPARE(connection.SQLConnection()->Param("HostName"), QString("b"));
        // The reloaded file has no Port, so the old value "1" must be gone, not kept.
        QCOMPARE(connection.SQLConnection()->Param("Port"), QString());
        // A changed time-out keeps its place in the list.
        connection.SQLConnection()->SetParam("CommunicationTimeout", "300000");
        QCOMPARE(connection.SQLConnection()->Params().at(5),
                 qMakePair(QString("CommunicationTimeout"), QString("300000")));
    }

    // The hello the server receives must equal the client's parameter list, item for item and in
    // order.
    void helloCarriesThePropertiesInOrder() {
        TFakeServer server;
        TRemoteConnection connection(IniFor(server), {3, "CAJA", 0});
        connection.Open();
        QVERIFY(connection.Active());
        connection.Close();
        QCOMPARE(server.Hellos().size(), 1);
        QCOMPARE(server.Hellos().first(), connection.SQLConnection()->Params());
    }

    void openAndCloseLifecycle() {
        TFakeServer server;
        TRemoteConnection connection(IniFor(server), {});
        connection.Close(); // closing a closed connection only clears what is there
        QVERIFY(!connection.Server());

        connection.Open();
        QVERIFY(connection.Active());
        QVERIFY(connection.Server());
        // One call through the proxy proves the opened connection actually serves requests.
        connection.Server()->POS_DeletePhysicalInventory(Variant::Null(), "A");
        connection.Close();
        QVERIFY(!connection.Active());
        QVERIFY(!connection.Server());
        QVERIFY(!connection.SQLConnection()->Connected());

        // Each opening is a new connection with a new proxy.
        connection.Open();
        connection.Server()->POS_DeletePhysicalInventory(Variant::Null(), "B");
        connection.Close();
        // Without a kept channel, each Open makes its own server connection, so two openings give
        // two connections for two requests.
        QCOMPARE(server.Connections(), 2);
        QCOMPARE(server.Requests().size(), 2);
    }

    // The token is captured by reference, so reassigning it later changes what SessionToken
    // returns for the next Open.
    void keptChannelServesLaterTasksOnOtherThreads() {
        TFakeServer server;
        QString token = QStringLiteral("A1");
        TConnectionIdentity identity{1, "CAJA", 0};
        identity.SessionToken = [&token]() { return token; };
        TRemoteConnection connection(IniFor(server), identity);
        connection.SetKeepChannel(true);
        // Each task on a thread of its own, as background tasks run on pool threads.
        const auto task = [&connection](const QString &AName) {
            std::thread worker([&connection, AName]() {
                connection.Open();
                connection.Server()->POS_DeletePhysicalInventory(Variant::Null(), AName);
                connection.Close();
            });
            // Joining before returning runs the tasks one after another, each on a different
            // thread. This shows reuse across threads without any overlap.
            worker.join();
        };
        task("A");
        task("B");
        task("C");
        QVERIFY(!connection.Active());
        QVERIFY(!connection.Server());
        // Three tasks share the single kept connection: one server connection, three requests, and
        // ConnectionsMade still 1.
        QCOMPARE(server.Connections(), 1);
        QCOMPARE(server.Requests().size(), 3);
        QCOMPARE(connection.SQLConnection()->ConnectionsMade(), 1);

        // A new session token (a new login) needs a connection of its own.
        token = QStringLiteral("B2");
        // Task D sees token B2 instead of A1, so a second server connection is counted.
        task("D");
        QCOMPARE(server.Connections(), 2);

        // The server closed the kept connection meanwhile: the next task connects again and is served.
        server.SetCloseAfterReply(true);
        task("E");
        // Waits until the server side has dropped the connection after E's reply, so that F finds
        // a dead kept channel.
        QTRY_COMPARE(server.OpenConnections(), 0);
        server.SetCloseAfterReply(false);
        task("F");
        // F reconnected (third connection) and was served, making six requests A to F. Params[1]
        // is the name argument.
        QCOMPARE(server.Connections(), 3);
        QCOMPARE(server.Requests().size(), 6);
        QCOMPARE(server.Requests().last().Params.at(1).Value.ToString(), QString("F"));

        // Closing for good (here: turning keeping off) ends the kept connection.
        connection.SetKeepChannel(false);
        task("G");
        // With keeping off, G opens a fourth connection.
        QCOMPARE(server.Connections(), 4);
    }

    // The kept channel is reused (one server connection), yet the CommunicationTimeout changed
    // between openings reaches the channel on the next Open.
    void keptChannelTakesTheNewTimeout() {
        TFakeServer server;
        TRemoteConnection connection(IniFor(server), {});
        connection.SetKeepChannel(true);
        connection.Open();
        QCOMPARE(connection.SQLConnection()->DBXConnection()->TimeoutMs(), 1800000);
        connection.Close();
        connection.SQLConnection()->SetParam("CommunicationTimeout", "300000");
        connection.Open();
        QCOMPARE(connection.SQLConnection()->DBXConnection()->TimeoutMs(), 300000);
        connection.Close();
        QCOMPARE(server.Connections(), 1);
    }

    void openFailures() {
        // Nothing listens on this port any more.
        quint16 deadPort = 0;
        {
            // Listening on port 0 gets a free port from the system. The probe is destroyed at the
            // end of the block, leaving that port unused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            deadPort = probe.serverPort();
        }
        TRemoteConnection refused(
            WriteIni("[Connection]\nHostName=127.0.0.1\nPort=" + QByteArray::number(deadPort)), {});
        // A refused TCP connect surfaces as EConnectionError, with the connection left inactive
        // and without a proxy.
        QVERIFY_THROWS_EXCEPTION(EConnectionError, refused.Open());
        QVERIFY(!refused.Active());
        QVERIFY(!refused.Server());

        // A non-numeric port is accepted at construction and only fails when Open tries to
        // connect.
        TRemoteConnection badPort(WriteIni("[Connection]\nHostName=127.0.0.1\nPort=http\n"), {});
        QVERIFY_THROWS_EXCEPTION(EConnectionError, badPort.Open());

        TFakeServer server;
        // The hello reply carries an error text, and the test expects that text verbatim as the
        // exception's message.
        server.SetHelloReply({TWireProtocol::Version, "fake", "Tienda 9 no existe"});
        TRemoteConnection rejected(IniFor(server), {9, {}, 0});
        try {
            rejected.Open();
            QFAIL("a refused hello opened the connection");
        } catch (const EConnectionError &e) {
            QCOMPARE(e.Message(), QString("Tienda 9 no existe"));
        }
        QVERIFY(!rejected.Server());

        // A reply announcing a higher protocol version is a protocol error, not a connection
        // error.
        server.SetHelloReply({TWireProtocol::Version + 1, "future", {}});
        TRemoteConnection newer(IniFor(server), {});
        QVERIFY_THROWS_EXCEPTION(EWireProtocolError, newer.Open());
        QVERIFY(!newer.Active());
    }

    // The silent server never answers the hello, so only ConnectTimeout (300 ms here, instead of
    // the head's 10000) can end Open. The bounds of 250 to 5000 ms show it did.
    void connectTimeoutCoversTheHello() {
        TFakeServer server;
        server.SetSilent(true);
        TRemoteConnection connection(IniFor(server), {});
        connection.SQLConnection()->SetParam("ConnectTimeout", "300");
        QElapsedTimer timer;
        timer.start();
        QVERIFY_THROWS_EXCEPTION(EConnectionError, connection.Open());
        QVERIFY(timer.elapsed() >= 250);
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY(!connection.Active());
    }

    // A server that stops answering in the middle of a call is given up after the channel's patience for
    // silence, long before the call's time-out; the channel is closed so that a late reply is never taken.
    void silentServerIsGivenUpQuickly() {
        TFakeServer server;
        server.SetHandler([](const TWireRequest &) {
            QThread::msleep(1500);
            return TWireReply{};
        });
        TRemoteConnection connection(IniFor(server), {});
        connection.Open();
        // The silence limit is set on the live channel after Open, at 300 ms against a handler
        // that sleeps 1500 ms.
        connection.SQLConnection()->DBXConnection()->SetSilenceTimeoutMs(300);
        try {
            connection.Server()->POS_ExecutePhysicalInventoryCompare(Variant::Null(), "X");
            QFAIL("the call waited for a silent server");
        } catch (const EConnectionTimeout &error) {
            QFAIL(qPrintable("the call ran into its time-out: " + error.Message()));
        } catch (const EConnectionError &error) {
            QVERIFY2(error.Message().startsWith(TServerChannel::NoResponseText), qPrintable(error.Message()));
        }
        // The channel is already disconnected after the failure, before Close is called.
        QVERIFY(!connection.SQLConnection()->Connected());
        connection.Close();
    }

    // CommunicationTimeout of 300 ms is set before Open, so it bounds each call. The handler's
    // 1500 ms sleep makes the call time out, well under 1400 ms.
    void communicationTimeoutBoundsACall() {
        TFakeServer server;
        server.SetHandler([](const TWireRequest &) {
            QThread::msleep(1500);
            return TWireReply{};
        });
        TRemoteConnection connection(IniFor(server), {});
        connection.SQLConnection()->SetParam("CommunicationTimeout", "300");
        connection.Open();
        QElapsedTimer timer;
        timer.start();
        QVERIFY_THROWS_EXCEPTION(EConnectionTimeout, connection.Server()->POS_ExecutePhysicalInventoryCompare(
                                                         Variant::Null(), "X"));
        QVERIFY(timer.elapsed() < 1400);
        // The late reply must never be taken for the next call's: the channel is closed.
        QVERIFY_THROWS_EXCEPTION(
            EConnectionError, connection.Server()->POS_ExecutePhysicalInventoryCompare(Variant::Null(), "Y"));
        connection.Close();

        // A changed time-out applies from the next opening on.
        connection.SQLConnection()->SetParam("CommunicationTimeout", "5000");
        connection.Open();
        // With 5000 ms the 1500 ms handler finishes in time, so this call succeeds.
        connection.Server()->POS_ExecutePhysicalInventoryCompare(Variant::Null(), "Z");
        connection.Close();
    }

    // Calls sent together go out as the proxy sends each, in order, in one round trip; each result comes
    // back to its own call.
    void callsTogetherKeepTheirOrder() {
        // The handler echoes the second argument as the result for GL_OpenQuery only. Any other
        // command gets a reply without a result, which the client reports as an empty Variant.
        TFakeServer server;
        server.SetHandler([](const TWireRequest &ARequest) {
            TWireReply reply;
            if (ARequest.Command.endsWith(QStringLiteral(".GL_OpenQuery"))) {
                reply.HasResult = true;
                reply.Result = {TWireKind::OleVariant, ARequest.Params.at(1).Value};
            }
            return reply;
        });
        TRemoteConnection connection(IniFor(server), {});
        connection.Open();
        // RoundTrips is read through the class, so the test compares the difference before and
        // after the batch instead of an absolute value.
        const quint64 roundTrips = TServerChannel::RoundTrips();
        const QList<Variant> results =
            connection.CallTogether({{"GL_OpenQuery", {Variant::Null(), "SELECT 1", false}},
                                     {"POS_SavePhysicalInventory", {Variant::Null(), "{}"}},
                                     {"GL_OpenQuery", {Variant::Null(), "SELECT 2", false}}});
        QCOMPARE(TServerChannel::RoundTrips() - roundTrips, quint64(1));
        QCOMPARE(results.size(), 3);
        QCOMPARE(results[0].ToString(), QStringLiteral("SELECT 1"));
        QVERIFY(results[1].IsEmpty());
        QCOMPARE(results[2].ToString(), QStringLiteral("SELECT 2"));
        const QList<TWireRequest> requests = server.Requests();
        QCOMPARE(requests.size(), 3);
        // Method names in the batch are sent with the TKOLMLocalServerMethods prefix.
        QCOMPARE(requests[1].Command, QStringLiteral("TKOLMLocalServerMethods.POS_SavePhysicalInventory"));
        // Batched requests get consecutive IDs.
        QCOMPARE(requests[1].ID, requests[0].ID + 1);
        QCOMPARE(requests[2].ID, requests[0].ID + 2);
        QCOMPARE(requests[0].Params.size(), 3);
        // Argument kinds follow the Variant types: the query text is sent as String and false as
        // Boolean.
        QCOMPARE(requests[0].Params[1].Kind, TWireKind::String);
        QCOMPARE(requests[0].Params[2].Kind, TWireKind::Boolean);
        // The channel goes on with single calls, their IDs after the batch's.
        QCOMPARE(connection.Server()->GL_OpenQuery(Variant::Null(), "SELECT 3", false).ToString(),
                 QStringLiteral("SELECT 3"));
        // The single call after the batch takes the next ID, first ID + 3.
        QCOMPARE(server.Requests().last().ID, requests[0].ID + 3);
        connection.Close();
    }

    // A call of a batch that fails: what the caller is told, how many calls before it were answered, and
    // whether the connection can still be used.
    void callsTogetherWithAFailure_data() {
        // failing is the index whose argument triggers the fault. succeeded is how many calls were
        // answered before it: for a failure at index 1, only call 0 was answered.
        QTest::addColumn<int>("failing");
        QTest::addColumn<bool>("wrongReply");
        QTest::addColumn<int>("succeeded");
        QTest::addColumn<bool>("stillOpen");
        QTest::newRow("server error in the first") << 0 << false << 0 << true;
        QTest::newRow("server error in the middle") << 1 << false << 1 << true;
        QTest::newRow("server error in the last") << 2 << false << 2 << true;
        // A reply to another request: the stream is lost after the calls answered before it.
        QTest::newRow("wrong reply to the first") << 0 << true << 0 << false;
        QTest::newRow("wrong reply to the last") << 2 << true << 2 << false;
    }

    void callsTogetherWithAFailure() {
        QFETCH(int, failing);
        QFETCH(bool, wrongReply);
        QFETCH(int, succeeded);
        QFETCH(bool, stillOpen);
        TFakeServer server;
        // Calls are matched by their argument "0", "1" or "2". A wrong reply shifts the ID by 100
        // so it answers no sent request. Otherwise the reply is a server error with text "falla
        // N".
        server.SetHandler([failing, wrongReply](const TWireRequest &ARequest) {
            TWireReply reply;
            if (ARequest.Params.at(1).Value.ToString() == QString::number(failing)) {
                if (wrongReply) {
                    reply.ID = ARequest.ID + 100;
                } else {
                    reply.IsError = true;
                    reply.ErrorText = QStringLiteral("falla %1").arg(failing);
                }
            }
            return reply;
        });
        TRemoteConnection connection(IniFor(server), {});
        connection.Open();
        // Starts at -1 so the test catches a CallTogether that never sets the count.
        int answered = -1;
        try {
            connection.CallTogether({{"POS_DeletePhysicalInventory", {Variant::Null(), "0"}},
                                     {"POS_DeletePhysicalInventory", {Variant::Null(), "1"}},
                                     {"POS_DeletePhysicalInventory", {Variant::Null(), "2"}}},
                                    &answered);
            QFAIL("a failed call went unnoticed");
        } catch (const ERemoteMethodError &e) {
            QVERIFY(!wrongReply);
            QCOMPARE(e.Message(), QStringLiteral("falla %1").arg(failing));
        } catch (const EWireProtocolError &) {
            QVERIFY(wrongReply);
        }
        QCOMPARE(answered, succeeded);
        // The server ran every call of the batch, also those after the failing one.
        QTRY_COMPARE(server.Requests().size(), 3);
        // A server error leaves the stream usable. A reply with a foreign ID leaves the client
        // disconnected.
        QCOMPARE(connection.SQLConnection()->Connected(), stillOpen);
        if (stillOpen) {
            connection.Server()->POS_DeletePhysicalInventory(Variant::Null(), "3");
            QCOMPARE(server.Requests().size(), 4);
        }
        connection.Close();
    }

    // The first batch gives GL_OpenQuery two arguments instead of three, and the second names an
    // unknown method. Both must be refused on the client.
    void callsTogetherRefuseUnknownMethodsBeforeSending() {
        TFakeServer server;
        TRemoteConnection connection(IniFor(server), {});
        connection.Open();
        QVERIFY_THROWS_EXCEPTION(Exception,
                                 connection.CallTogether({{"GL_OpenQuery", {Variant::Null(), "SELECT 1"}}}));
        QVERIFY_THROWS_EXCEPTION(
            Exception, connection.CallTogether({{"POS_DeletePhysicalInventory", {Variant::Null(), "A"}},
                                                {"NoSuchMethod", {Variant::Null()}}}));
        // A value that does not fit its declared kind: nothing leaves either.
        QVERIFY_THROWS_EXCEPTION(
            EWireProtocolError,
            connection.CallTogether({{"POS_DeletePhysicalInventory", {Variant::Null(), "A"}},
                                     {"GL_OpenQuery", {Variant::Null(), "SELECT 1", 7}}}));
        connection.Server()->POS_DeletePhysicalInventory(Variant::Null(), "B");
        // Only B reached the server, so none of the three refused batches sent any of its calls,
        // including the valid ones before the fault.
        QCOMPARE(server.Requests().size(), 1);
        QCOMPARE(server.Requests().first().Params.at(1).Value.ToString(), QStringLiteral("B"));
        connection.Close();
        // Once closed, even an empty batch is refused with EConnectionError.
        QVERIFY_THROWS_EXCEPTION(EConnectionError, connection.CallTogether({}));
    }

    // Each handler call sleeps 100 ms, which widens the window in which two unserialised tasks
    // would interleave.
    void monitorSerialisesTasks() {
        TFakeServer server;
        server.SetHandler([](const TWireRequest &) {
            QThread::msleep(100);
            return TWireReply{};
        });
        TRemoteConnection shared(IniFor(server), {});
        QList<QString> events;
        QMutex eventsMutex;
        // Lock spans Open through Close, so a task's start and end events must be adjacent in the
        // event list.
        const auto task = [&](const QString &AName) {
            shared.Lock();
            {
                QMutexLocker lock(&eventsMutex);
                events << AName + " start";
            }
            shared.Open();
            shared.Server()->POS_DeletePhysicalInventory(Variant::Null(), AName);
            shared.Server()->POS_DeletePhysicalInventory(Variant::Null(), AName);
            shared.Close();
            {
                QMutexLocker lock(&eventsMutex);
                events << AName + " end";
            }
            shared.Unlock();
        };
        std::thread first(task, QStringLiteral("a"));
        std::thread second(task, QStringLiteral("b"));
        first.join();
        second.join();

        QCOMPARE(events.size(), 4);
        QCOMPARE(events.at(0).left(1), events.at(1).left(1));
        QCOMPARE(events.at(2).left(1), events.at(3).left(1));
        // The channel is not kept here, so each task makes its own server connection.
        QCOMPARE(server.Connections(), 2);
        // On the server the calls of one task never interleave with the other's.
        const QList<TWireRequest> requests = server.Requests();
        QCOMPARE(requests.size(), 4);
        QCOMPARE(requests.at(0).Params.at(1).Value.ToString(), requests.at(1).Params.at(1).Value.ToString());
        QCOMPARE(requests.at(2).Params.at(1).Value.ToString(), requests.at(3).Params.at(1).Value.ToString());
        QVERIFY(!shared.Active());
    }

    // Locks twice and unlocks once, leaving one level held by this thread.
    void monitorIsReentrant() {
        TRemoteConnection connection(WriteIni(QByteArray()), {});
        connection.Lock();
        connection.Lock();
        connection.Unlock();
        // Still held by this thread: another thread cannot enter.
        std::atomic<bool> entered = false;
        std::thread other([&]() {
            // The locker on the other thread cannot enter while this thread still holds one level.
            // It gets in only after the second Unlock.
            TRemoteConnectionLocker probe(connection);
            entered = true;
        });
        QThread::msleep(100);
        QVERIFY(!entered);
        connection.Unlock();
        other.join();
        QVERIFY(entered);
    }
};

QTEST_GUILESS_MAIN(TestRemoteConnection)
#include "tst_remoteconnection.moc"
