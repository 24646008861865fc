/*
 * Checks the program-wide start and stop through TGlobal: Initialization builds the Logger,
 * ConfigurationIni, Session and RemoteConnection globals from an ini file, and Finalization clears
 * them. Every test writes its own ini into a temporary folder through Paths, and cleanup finalizes
 * after each test so no global state carries over. The tests show that the session reads store and
 * workstation once at start, that the shared connection copies those values, that start-up opens
 * no server connection, and that ServerMethods gives the connection's proxy only while it is open.
 */
#include "../server/FakeServer.h"
#include "FormatSettings.h"
#include "Global.h"
#include "RemoteErrors.h"
#include "Util.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

class TestGlobal : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;

    // Writes AIni over the same file on every call because of Truncate, so a later call replaces
    // earlier content; returns the ini name and a Log folder in the same temporary folder.
    TGlobalPaths Paths(const QByteArray &AIni) {
        const QString name = FDir.filePath(QStringLiteral("Kolm.Inventory.ini"));
        QFile file(name);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(AIni);
        return {name, FDir.filePath(QStringLiteral("Log"))};
    }

private slots:
    // Runs after every test function; Finalization is also harmless when nothing was initialized,
    // so tests that already finalized need nothing more.
    void cleanup() {
        TGlobal::Finalization();
        FormatSettings::ClearOverride();
    }

    // Rows cover CRLF line endings, a non-numeric StoreID that reads as 0 while Workstation is
    // still taken, and a missing section or empty file that leave 0 and an empty machine.
    void sessionFromTheConfiguration_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("storeID");
        QTest::addColumn<QString>("machine");
        QTest::newRow("both set") << QByteArray("[Settings]\r\nStoreID=12\r\nWorkstation=Caja 3\r\n") << 12
                                  << "Caja 3";
        QTest::newRow("letters as store")
            << QByteArray("[Settings]\nStoreID=doce\nWorkstation=C\n") << 0 << "C";
        QTest::newRow("no settings section") << QByteArray("[Connection]\nHostName=h\n") << 0 << "";
        QTest::newRow("empty file") << QByteArray() << 0 << "";
    }

    void sessionFromTheConfiguration() {
        QFETCH(QByteArray, ini);
        QFETCH(int, storeID);
        QFETCH(QString, machine);
        TGlobal::Initialization(Paths(ini));
        QVERIFY(Logger && ConfigurationIni && Session && RemoteConnection);
        QCOMPARE(Session->StoreID(), storeID);
        QCOMPARE(Session->Machine(), machine);
        // Nobody has logged in yet, so the session has no UUID and user 0.
        QVERIFY(Session->UUID().isEmpty());
        QCOMPARE(Session->User.ID, 0);

        // The shared connection carries the session's values of this moment, the user still 0.
        TSQLConnection *connection = RemoteConnection->SQLConnection();
        // Parameters are text, so store 12 is compared as "12" and a missing store as "0".
        QCOMPARE(connection->Param("StoreID"), QString::number(storeID));
        QCOMPARE(connection->Param("Machine"), machine);
        QCOMPARE(connection->Param("UserID"), QString("0"));
        QVERIFY(!RemoteConnection->Active());
    }

    // The override has to be set before Initialization, which takes the currency decimals (3 here)
    // into the shared display setting.
    void displayDecimalsFollowTheRegionalCurrency() {
        FormatSettings settings;
        settings.CurrencyDecimals = 3;
        FormatSettings::SetOverride(settings);
        TGlobal::Initialization(Paths(QByteArray()));
        QCOMPARE(TUtil::DisplayDecimals.load(), 3);
    }

    void startUpMakesNoServerContact() {
        QTcpServer listener;
        // Port 0 lets the system pick a free port; any connect attempt would queue on this
        // listener.
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        TGlobal::Initialization(Paths(
            "[Connection]\nHostName=127.0.0.1\nPort=" + QByteArray::number(listener.serverPort()) + "\n"));
        // Nothing arriving within 200 ms shows that Initialization did not contact the configured
        // server.
        QVERIFY(!listener.waitForNewConnection(200));
        TGlobal::Finalization();

        // An unreachable server does not stop the start either.
        TGlobal::Initialization(Paths("[Connection]\nHostName=host.invalid\nPort=1\n"));
        // host.invalid never resolves, yet Initialization still completes and builds the
        // connection.
        QVERIFY(RemoteConnection);
    }

    void settingsAreReadOnce() {
        const TGlobalPaths paths = Paths("[Settings]\nStoreID=4\nWorkstation=A\n");
        TGlobal::Initialization(paths);
        // Rewrites the same file after start; the values read at start (4 and "A") must stay in
        // the session and the connection.
        Paths("[Settings]\nStoreID=5\nWorkstation=B\n");
        QCOMPARE(Session->StoreID(), 4);
        QCOMPARE(Session->Machine(), QString("A"));
        QCOMPARE(RemoteConnection->SQLConnection()->Param("StoreID"), QString("4"));
    }

    void serverMethodsIsTheSharedProxy() {
        TFakeServer server;
        TGlobal::Initialization(
            Paths("[Connection]\nHostName=127.0.0.1\nPort=" + QByteArray::number(server.Port()) +
                  "\nServerFingerprint=" + server.Fingerprint().toLatin1() + "\n"));
        // The proxy exists only while the connection is locked and open; the one call made here is
        // the single request the fake server records.
        RemoteConnection->Lock();
        RemoteConnection->Open();
        QVERIFY(ServerMethods());
        QCOMPARE(ServerMethods(), RemoteConnection->Server());
        ServerMethods()->POS_DeletePhysicalInventory(Variant::Null(), "X");
        RemoteConnection->Close();
        RemoteConnection->Unlock();
        // Outside a task there is no proxy: a clear error, never a null pointer to call through.
        try {
            // After Close the call throws before sending anything, which keeps the server's
            // request count at 1.
            ServerMethods()->POS_DeletePhysicalInventory(Variant::Null(), "Y");
            QFAIL("a call without an open connection went through");
        } catch (const EProxyConnectionError &e) {
            QCOMPARE(e.Message(),
                     QString("Connection cannot be nil.  Make sure the connection has been opened."));
        }
        QCOMPARE(server.Requests().size(), 1);
    }

    void finalizationClearsEverything() {
        TGlobal::Initialization(Paths(QByteArray()));
        TGlobal::Finalization();
        QVERIFY(!Logger && !ConfigurationIni && !Session && !RemoteConnection);
        // Once the globals are cleared, ServerMethods throws rather than returning null.
        QVERIFY_THROWS_EXCEPTION(EProxyConnectionError, ServerMethods());
        TGlobal::Finalization(); // harmless when nothing exists
    }

    void newSession() {
        TSession session;
        QCOMPARE(session.LastActivity(), 0.0);
        QVERIFY(session.UUID().isEmpty());
        QVERIFY(!session.InLogin());
        QCOMPARE(session.StoreID(), 0);
        QVERIFY(session.Machine().isEmpty());
        QCOMPARE(session.User.Role.Permissions.size(), 0);

        const TDateTime before = DateTimeUtil::Now();
        session.UpdateActivity();
        QVERIFY(session.LastActivity() >= before);
        // If the value counts days, 1.0 / 86400 * 5 is a five-second tolerance.
        QVERIFY(session.LastActivity() - before < 1.0 / 86400 * 5);

        session.User.ID = 17;
        session.SetStoreID(2);
        session.SetMachine("M");
        // The identity collects store, machine and user ID from the session, here 2, "M" and 17.
        const TConnectionIdentity identity = session.ConnectionIdentity();
        QCOMPARE(identity.StoreID, 2);
        QCOMPARE(identity.Machine, QString("M"));
        QCOMPARE(identity.UserID, 17);
    }
};

QTEST_GUILESS_MAIN(TestGlobal)
#include "tst_global.moc"
