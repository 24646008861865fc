// The demo store: what the client needs to log in, count and adjust is there and consistent.

#include "AppServer.h"
#include "ClientDataSet.h"
#include "CryptoServices.h"
#include "DemoSeed.h"
#include "LocalServerMethods.h"
#include "SQLConnection.h"
#include "SqliteDatabase.h"

#include <QTemporaryDir>
#include <QtTest>

// Every slot shares one demo database that initTestCase seeds once in a temporary directory. Qt
// runs initTestCase before any other slot, so the remaining slots only read it: either straight
// through SQLite or through a running application server.
class TstDemoSeed : public QObject {
    Q_OBJECT

private:
    // The temporary directory is removed together with the test object, so the seeded file lives
    // for exactly one run.
    QTemporaryDir FDir;
    QString FDatabase;

    // Opens a fresh read-only connection on each call and returns the first column of the first
    // row as a 64-bit integer, so every statement passed in must yield a single scalar.
    qint64 Count(const QString &ASql) {
        TSqliteDatabase db(FDatabase, TSqliteDatabase::TOpenMode::ReadOnly);
        return db.Scalar(ASql).ToInt64();
    }

private slots:
    void initTestCase() {
        FDatabase = FDir.filePath(QStringLiteral("demo.db"));
        // SeedDemo returns true only when it actually seeded; the second call checks that it
        // reports false on a file that already holds the demo data.
        QVERIFY(TDemoSeed::SeedDemo(FDatabase));
        // A second run leaves a seeded database alone.
        QVERIFY(!TDemoSeed::SeedDemo(FDatabase));
    }

    void catalogueCoversEveryKindOfItem() {
        // A store counts only when its main warehouse also points back to that store, so a
        // warehouse borrowed from the other store would drop the count below 2.
        QCOMPARE(
            Count(
                "SELECT COUNT(*) FROM Store S JOIN Warehouse W ON W.ID=S.MainWarehouseID AND W.StoreID=S.ID"),
            2);
        QVERIFY(Count("SELECT COUNT(*) FROM Item") >= 250);
        // Counts distinct codes, so each of N, D, W and ET must appear on at least one item for
        // the result to reach 4.
        QCOMPARE(Count("SELECT COUNT(DISTINCT IT.Code) FROM Item I JOIN ItemType IT ON IT.ID=I.ItemTypeID"
                       " WHERE IT.Code IN ('N','D','W','ET')"),
                 4);
        QVERIFY(
            Count("SELECT COUNT(*) FROM Item I JOIN ItemType IT ON IT.ID=I.ItemTypeID WHERE IT.Code='S'") >
            0);
        QVERIFY(Count("SELECT COUNT(*) FROM ItemBarcode WHERE ItemCombinationID IS NOT NULL") > 0);
        QVERIFY(Count("SELECT COUNT(*) FROM ItemBarcode B JOIN Unit U ON U.ID=B.UnitID WHERE U.Name='CAJA'") >
                0);
        QVERIFY(Count("SELECT COUNT(*) FROM ItemUnitConversion WHERE IsVariableFactor=1") > 0);
        // Self-join over the conversion table: a conversion counts only when its parent itself has
        // a nonzero parent, which means a chain at least two levels deep.
        QVERIFY(Count("SELECT COUNT(*) FROM ItemUnitConversion C JOIN ItemUnitConversion P"
                      " ON P.ID=C.TargetUnitConversionParentID AND P.TargetUnitConversionParentID<>0") > 0);
        // For each trace column, at least one on-hand detail with that column set must also have
        // unit detail rows; the column name serves as the failure message.
        for (const char *trace : {"Serial", "Batch", "CustomsInfo"}) {
            QVERIFY2(
                Count(QString("SELECT COUNT(*) FROM InventoryOnHandDetail D JOIN InventoryOnHandUnitDetail U"
                              " ON U.InventoryOnHandDetailUUID=D.UUID WHERE D.%1 IS NOT NULL")
                          .arg(trace)) > 0,
                trace);
        }
        // Both status IDs must exist; a count of 2 means neither one is missing.
        QCOMPARE(Count("SELECT COUNT(*) FROM DocumentStatus WHERE ID IN (3, 6)"), 2);
        // The open inventory has its theoretical copy and an upload whose total is its lines' sum.
        QVERIFY(Count("SELECT COUNT(*) FROM InventoryOnHandUnitDetailCompare") > 0);
        // An upload without details has a NULL sum and never matches, so exactly one upload must
        // both have lines and total them.
        QCOMPARE(Count("SELECT COUNT(*) FROM PhysicalInventoryUpload U WHERE U.QuantityItemUnit ="
                       " (SELECT SUM(D.QuantityItemUnit) FROM PhysicalInventoryUploadDetail D"
                       " WHERE D.PhysicalInventoryUploadUUID=U.UUID)"),
                 1);
        // Checked only when report templates exist. Each workstation must then have reports under
        // its own StoreID || Workstation key.
        if (!TDemoSeed::ReportTemplates().isEmpty()) {
            QCOMPARE(Count("SELECT COUNT(DISTINCT StoreID || Workstation) FROM Report"),
                     Count("SELECT COUNT(*) FROM Workstation"));
        }
    }

    // The login's three reads, through the server, for every demo user.
    void usersLogInAsDocumented_data() {
        QTest::addColumn<QString>("login");
        QTest::addColumn<int>("store");
        QTest::addColumn<int>("active");
        QTest::addColumn<bool>("mayLogIn");
        QTest::addColumn<bool>("mayAdjust");
        // ADMIN may log in and adjust in both stores. NORTE has no role in store 1 and full rights
        // in store 2. INACTIVO's role still grants login, even though the server answers
        // "inactive".
        QTest::newRow("administrator") << "ADMIN" << 1 << 1 << true << true;
        QTest::newRow("administrator, other store") << "ADMIN" << 2 << 1 << true << true;
        QTest::newRow("counter") << "CONTADOR" << 1 << 1 << true << false;
        QTest::newRow("inactive") << "INACTIVO" << 1 << 0 << true << false;
        QTest::newRow("other store's user here") << "NORTE" << 1 << 1 << false << false;
        QTest::newRow("other store's user there") << "NORTE" << 2 << 1 << true << true;
    }

    void usersLogInAsDocumented() {
        QFETCH(QString, login);
        QFETCH(int, store);
        QFETCH(int, active);
        QFETCH(bool, mayLogIn);
        QFETCH(bool, mayAdjust);
        TAppServerOptions options;
        options.DatabaseFile = FDatabase;
        // Port 0 lets the server choose a free port, which is read back through server.Port() for
        // the client.
        options.Port = 0;
        options.Workers = 1;
        TAppServer server(options);
        server.Start();
        TSQLConnection connection;
        connection.SetParam("HostName", "127.0.0.1");
        connection.SetParam("Port", QString::number(server.Port()));
        connection.SetParam("StoreID", QString::number(store));
        // The client trusts exactly the certificate fingerprint of the server it just started.
        connection.SetServerTrust(TServerTrust({}, server.CertificateFingerprint()));
        connection.Open();
        TKOLMLocalServerMethodsClient methods(connection.DBXConnection());

        // The documented password is the one the server accepts (an inactive user is told so); the rest
        // is read as the administrator.
        const QList<TDemoSeed::TDemoUser> users = TDemoSeed::DemoUsers();
        // Every login in the data rows must appear in DemoUsers, since the iterator is
        // dereferenced without checking it against end.
        const auto documented =
            std::find_if(users.begin(), users.end(),
                         [&](const TDemoSeed::TDemoUser &AUser) { return AUser.Login == login; });
        QCOMPARE(connection.Login(login, documented->Password).Outcome, QString(active == 1 ? "ok" : "inactive"));
        // users.first() is taken as the administrator's entry, so DemoUsers must list ADMIN first.
        QCOMPARE(connection.Login("ADMIN", users.first().Password).Outcome, QString("ok"));
        TClientDataSet user;
        user.SetData(
            methods.POS_GetUsers(Variant::Null(), QString("[User].Login='%1'").arg(login)).ToBytes());
        QCOMPARE(user.RecordCount(), 1);
        QCOMPARE(user.FieldByName("Active")->AsInteger(), active);

        TClientDataSet role;
        role.SetData(methods
                         .GL_OpenQuery(Variant::Null(),
                                       QString("SELECT RoleID FROM UserRole WHERE UserID=%1 AND StoreID=%2")
                                           .arg(user.FieldByName("ID")->AsInteger())
                                           .arg(store),
                                       false)
                         .ToBytes());
        bool granted = false;
        bool adjust = false;
        // With no role in the chosen store, both flags stay false; this is how NORTE is refused in
        // store 1.
        if (role.RecordCount() > 0) {
            TClientDataSet permissions;
            permissions.SetData(
                methods
                    .GL_OpenQuery(Variant::Null(),
                                  QString("SELECT RP.* FROM RolePermission RP WHERE RP.RoleID=%1")
                                      .arg(role.FieldByName("RoleID")->AsInteger()),
                                  false)
                    .ToBytes());
            // Only the first role row returned is examined. A flag, once set by any permission
            // row, stays set.
            for (permissions.First(); !permissions.Eof(); permissions.Next()) {
                const qint64 id = permissions.FieldByName("PermissionDefinitionID")->Value().ToInt64();
                const int value = permissions.FieldByName("Val")->AsInteger();
                // Only Val 1 or 3 counts as enabled. The login flag reads definition 1001031, and
                // the adjust flag reads 1001037.
                const bool enabled = value == 1 || value == 3;
                granted = granted || (id == 1001031 && enabled);
                adjust = adjust || (id == 1001037 && enabled);
            }
        }
        QCOMPARE(granted, mayLogIn);
        QCOMPARE(adjust, mayAdjust);
    }
};

QTEST_GUILESS_MAIN(TstDemoSeed)
#include "tst_demoseed.moc"
