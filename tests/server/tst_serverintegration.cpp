// The client's side of server access against the real application server, in-process on a free port.
#include "../appserver/AppServerFixture.h"
#include "RemoteConnection.h"
#include "RemoteErrors.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <thread>

// Runs TRemoteConnection against a real TAppServer started in-process for each test, with a fresh
// fixture database. The server's log lines are collected in FLog, and several assertions read
// them.
class TestServerIntegration : public QObject {
    Q_OBJECT

    std::unique_ptr<TAppServerFixture> FFixture;
    // Rebuilt in init for each test, on a system-chosen port.
    std::unique_ptr<TAppServer> FServer;
    QStringList FLog;
    // The server's Log callback appends from its own threads while the test reads, so every access
    // to FLog takes this mutex.
    QMutex FLogMutex;

    // A client configured the way the program is: by the INI file beside it and the session's values.
    std::unique_ptr<TRemoteConnection> NewConnection(const TConnectionIdentity &AIdentity) {
        // The INI goes in the database file's directory, pointing at the running server's port and
        // certificate fingerprint.
        const QString name = QFileInfo(FFixture->Database()).dir().filePath("Kolm.Inventory.ini");
        QFile file(name);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("[Connection]\r\nHostName=127.0.0.1\r\nPort=" + QByteArray::number(FServer->Port()) +
                   "\r\nServerFingerprint=" + FServer->CertificateFingerprint().toLatin1() + "\r\n");
        file.close();
        // Logged in as the identity's user (ADMIN when it names none), unless the test brings its token.
        TConnectionIdentity identity = AIdentity;
        if (!identity.SessionToken) {
            // A token is fetched only when the identity brings none. UserID 0 falls back to user
            // 1.
            const QString token =
                FFixture->SessionToken(identity.StoreID, identity.UserID ? identity.UserID : 1);
            identity.SessionToken = [token] { return token; };
        }
        return std::make_unique<TRemoteConnection>(TConfigurationIni(name), identity);
    }

    // Returns a copy made under the lock, so callers can iterate while the server keeps logging.
    QStringList Log() {
        QMutexLocker lock(&FLogMutex);
        return FLog;
    }

private slots:
    // Port 0 lets the system pick a free port. Two workers let the server handle more than one
    // connection at a time.
    void init() {
        FFixture = std::make_unique<TAppServerFixture>();
        FLog.clear();
        TAppServerOptions options;
        options.DatabaseFile = FFixture->Database();
        options.Port = 0;
        options.Workers = 2;
        options.Log = [this](const QString &ALine) {
            QMutexLocker lock(&FLogMutex);
            FLog << ALine;
        };
        FServer = std::make_unique<TAppServer>(options);
        FServer->Start();
    }

    // The server is destroyed before the fixture whose database file it was given.
    void cleanup() {
        FServer.reset();
        FFixture.reset();
    }

    void aTaskOnTheSharedConnection() {
        auto connection = NewConnection({1, "PRUEBAS01", 0});
        connection->Lock();
        connection->Open();
        const auto stores = TAppServerFixture::Load(
            connection->Server()->POS_GetStores(Variant::Null(), "1=1 ORDER BY Store.Number"));
        // The fixture database holds two stores, ordered by number with CENTRO first, and seven
        // items.
        QCOMPARE(stores->RecordCount(), 2);
        stores->First();
        QCOMPARE(stores->FieldByName("Name")->AsString(), QString("CENTRO"));
        const auto items = TAppServerFixture::Load(
            connection->Server()->GL_OpenQuery(Variant::Null(), "SELECT Code FROM Item", false));
        QCOMPARE(items->RecordCount(), 7);
        QCOMPARE(connection->Server()->POS_GetItemCombinationDescription(Variant::Null(), "IC1").isEmpty(),
                 false);
        connection->Close();
        connection->Unlock();
        QVERIFY(!connection->Server());

        // The server received the property list in order, empty values left out.
        const QStringList hellos = Log().filter("hello:");
        QCOMPARE(hellos.size(), 1);
        const QString expected =
            "hello: LoginPrompt=False; DriverName=Datasnap; CommunicationProtocol=tcp/ip; BufferKBSize=64; "
            "ConnectTimeout=10000; CommunicationTimeout=1800000; StoreID=1; Machine=PRUEBAS01; UserID=0; "
            "UserAuthID=0; HostName=127.0.0.1; Port=" +
            QString::number(FServer->Port());
        // endsWith is used because the log line has a prefix before "hello:". UserID=0 comes from
        // the identity even though the token was issued for user 1.
        QVERIFY2(hellos.first().endsWith(expected), qPrintable(hellos.first()));
    }

    void businessRuleTextArrivesVerbatim() {
        auto connection = NewConnection({1, "PRUEBAS01", 0});
        connection->Open();
        try {
            connection->Server()->GL_GetTableSchema(Variant::Null(), "TablaQueNoExiste");
            QFAIL("an unknown table gave a schema");
        } catch (const ERemoteMethodError &e) {
            QVERIFY2(e.Message().startsWith("#EBusinessRuleException{"), qPrintable(e.Message()));
            // The message is the exception name followed by a JSON object. Cutting off the name
            // leaves the JSON to parse.
            const QJsonObject payload =
                QJsonDocument::fromJson(e.Message().mid(QString("#EBusinessRuleException").size()).toUtf8())
                    .object();
            QCOMPARE(payload.value("Msg").toString(), QString("La tabla \"TablaQueNoExiste\" no existe"));
        }
        // A refused write changes nothing, and the connection keeps serving.
        QVERIFY_THROWS_EXCEPTION(ERemoteMethodError, connection->Server()->GL_OpenQuery(
                                                         Variant::Null(), "DELETE FROM Store", false));
        const auto stores =
            TAppServerFixture::Load(connection->Server()->POS_GetStores(Variant::Null(), "1=1"));
        QCOMPARE(stores->RecordCount(), 2);
        connection->Close();
    }

    // Requests sent together are run one after the other in the order sent, each whatever the one before it
    // gave, and answered in that order.
    void callsTogetherRunInOrder() {
        // The middle call is a refused DELETE: answered becomes 1, meaning only the first call's
        // result came back.
        auto connection = NewConnection({1, "PRUEBAS01", 0});
        connection->Open();
        int answered = -1;
        QVERIFY_THROWS_EXCEPTION(
            ERemoteMethodError,
            connection->CallTogether({{"GL_OpenQuery", {Variant::Null(), "SELECT Code FROM Item", false}},
                                      {"GL_OpenQuery", {Variant::Null(), "DELETE FROM Store", false}},
                                      {"POS_GetStores", {Variant::Null(), "1=1"}}},
                                     &answered));
        QCOMPARE(answered, 1);
        QStringList calls;
        // Lines containing " ms" are taken as per-call log lines. Their second space-separated
        // field is the method name, and "!" marks those logged as errors.
        for (const QString &line : Log()) {
            if (line.contains(" ms")) {
                calls << line.section(' ', 1, 1) + (line.contains(" error ") ? "!" : "");
            }
        }
        // The last three logged calls show the server still ran POS_GetStores after the failed
        // second call, in the order sent.
        QCOMPARE(calls.mid(calls.size() - 3),
                 QStringList({"GL_OpenQuery", "GL_OpenQuery!", "POS_GetStores"}));
        const QList<Variant> results =
            connection->CallTogether({{"POS_GetStores", {Variant::Null(), "1=1 ORDER BY Store.Number"}},
                                      {"GL_OpenQuery", {Variant::Null(), "SELECT Code FROM Item", false}},
                                      {"POS_GetItemCombinationDescription", {Variant::Null(), "IC1"}}});
        QCOMPARE(TAppServerFixture::Load(results[0])->RecordCount(), 2);
        QCOMPARE(TAppServerFixture::Load(results[1])->RecordCount(), 7);
        // The batched result must equal what a single call returns.
        QCOMPARE(results[2].ToString(),
                 connection->Server()->POS_GetItemCombinationDescription(Variant::Null(), "IC1"));
        connection->Close();
    }

    // Twenty queries per task make overlap likely if the monitor failed to serialise the tasks.
    void monitorSerialisesTwoTasks() {
        auto shared = NewConnection({1, "PRUEBAS01", 0});
        QStringList events;
        QMutex eventsMutex;
        const auto task = [&](const QString &AName) {
            TRemoteConnectionLocker lock(*shared);
            {
                QMutexLocker guard(&eventsMutex);
                events << AName;
            }
            shared->Open();
            for (int i = 0; i < 20; ++i) {
                shared->Server()->GL_OpenQuery(Variant::Null(), "SELECT ID FROM Item", false);
            }
            shared->Close();
            QMutexLocker guard(&eventsMutex);
            events << AName;
        };
        std::thread first(task, QStringLiteral("a"));
        std::thread second(task, QStringLiteral("b"));
        first.join();
        second.join();
        QCOMPARE(events.size(), 4);
        QCOMPARE(events.at(0), events.at(1));
        QCOMPARE(events.at(2), events.at(3));
        // Two hellos show each task opened its own connection.
        QCOMPARE(Log().filter("hello:").size(), 2);
    }

    void serverRefusesOtherVersionsAndStrayClients() {
        const std::unique_ptr<QSslSocket> encrypted =
            TServerTrust({}, FServer->CertificateFingerprint()).Connect("127.0.0.1", FServer->Port(), 5000);
        QTcpSocket &socket = *encrypted;
        TWireProtocol::WriteFrame(
            socket, TWireProtocol::Encode(TWireHello{TWireProtocol::Version + 98, {}, {}}), 5000);
        const auto reply =
            std::get<TWireHelloReply>(TWireProtocol::Decode(TWireProtocol::ReadFrame(socket, 5000)));
        // The server's refusal names the version it was sent, and then the server closes the
        // socket.
        QVERIFY2(reply.ErrorText.contains(QString::number(TWireProtocol::Version + 98)),
                 qPrintable(reply.ErrorText));
        QVERIFY(socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(5000));

        // A plain TCP client sending HTTP instead of a TLS frame is disconnected by the server.
        QTcpSocket stray;
        stray.connectToHost(QHostAddress::LocalHost, FServer->Port());
        QVERIFY(stray.waitForConnected(5000));
        stray.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY(stray.waitForDisconnected(5000));

        // Others are still served.
        auto connection = NewConnection({1, {}, 0});
        connection->Open();
        QCOMPARE(TAppServerFixture::Load(connection->Server()->POS_GetStores(Variant::Null(), "1=1"))
                     ->RecordCount(),
                 2);
        connection->Close();
    }
};

QTEST_GUILESS_MAIN(TestServerIntegration)
#include "tst_serverintegration.moc"
