// Logged-in sessions on the application server: the login step, session tokens in the hello, calls
// refused without a session, audit users from the session, passwords that never leave the server and the
// slow-down of repeated failed logins.

#include "AppServerFixture.h"
#include "BusinessRule.h"
#include "CryptoServices.h"
#include "LoginThrottle.h"
#include "MethodDispatcher.h"
#include "RemoteErrors.h"
#include "SessionStore.h"
#include "SqlDialect.h"
#include "WireProtocol.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtTest>

namespace {

using TColumn = TAppServerFixture::TColumn;

// Column layout of the PhysicalInventory packet. The row built in InventoryDocument lists its
// values in this same order, so a column added or moved here needs its value moved there too.
const QList<TColumn> InventoryColumns{
    {"UUID", ftWideString, 36},      {"Description", ftWideString, 100},   {"StoreID", ftInteger},
    {"WarehouseID", ftInteger},      {"PhysicalInventoryType", ftInteger}, {"DocumentDate", ftDateTime},
    {"DocumentStatusID", ftInteger}, {"CreationUserID", ftInteger},        {"LastUpdateUserID", ftInteger},
    {"RecordStatusID", ftInteger}};

// A header save whose packet claims user 99 as creator and last updater.
QString InventoryDocument(const QString &AUUID, const QString &ADescription) {
    // One timestamp for the DocumentDate column. A later save of the same UUID gets a new one.
    const Variant now = Variant::FromDateTime(DateTimeUtil::Now());
    // Values in column order: UUID, description, store 1, warehouse 1, type 1, date, status 3,
    // creator 99, last updater 99, record status 1. auditUsersComeFromTheSession checks that 99
    // never reaches the table.
    return TAppServerFixture::Document(
        {{"PhysicalInventory", TAppServerFixture::PacketHex(
                                   InventoryColumns, {{AUUID, ADescription, 1, 1, 1, now, 3, 99, 99, 1}})}});
}

// A placeholder value of each kind, enough for a call to pass the signature check.
TWireValue Placeholder(TWireKind AKind) {
    // Each kind gets a value of its own type, so the dispatcher's signature check passes. The call
    // then gets as far as the session check, or past it once logged in.
    switch (AKind) {
    case TWireKind::String:
        // The same condition string that Stores sends, for methods taking a string argument.
        return {AKind, Variant(QStringLiteral("1=1"))};
    case TWireKind::Integer:
        return {AKind, Variant(1)};
    case TWireKind::Boolean:
        return {AKind, Variant(false)};
    case TWireKind::Double:
        return {AKind, Variant(1.0)};
    case TWireKind::DateTime:
        return {AKind, Variant::FromDateTime(45000)};
    // OleVariant, and any kind the switch does not name, falls through to the null value below.
    case TWireKind::OleVariant:
        break;
    }
    return {AKind, Variant::Null()};
}

// Builds one call's arguments from a dispatcher signature: a leading null, then one placeholder
// per declared parameter in order. For example, a signature declaring (String, Integer) gives
// [null, "1=1", 1].
QList<TWireValue> PlaceholderParams(const TMethodDispatcher::TSignature &ASignature) {
    // The leading null matches the first Variant::Null() argument that Stores and the typed method
    // clients pass before the declared parameters.
    QList<TWireValue> params{{TWireKind::OleVariant, Variant::Null()}};
    for (TWireKind kind : ASignature.Params) {
        params << Placeholder(kind);
    }
    return params;
}

// True only when the reply is an error whose parsed business-rule code and message both equal the
// protocol's session-required values. Any other error gives false, and so does success. That is
// why the tests use its negation to show a call got past the session check even when it failed
// later on its placeholder arguments.
bool RefusedForSession(const TWireReply &AReply) {
    const TBusinessRuleException rule = ParseBusinessRuleError(AReply.ErrorText);
    return AReply.IsError && rule.Code == QString::number(TWireProtocol::SessionRequiredCode) &&
           rule.Msg == QString::fromUtf8(TWireProtocol::SessionRequiredText);
}

} // namespace

// init builds a new fixture for every test function and data row. cleanup resets FLoggedServer
// before the fixture, so the second server stops before the database it shares goes away.
class TestSessions : public QObject {
    Q_OBJECT

    std::unique_ptr<TAppServerFixture> FFixture;
    // Stays null until LoggedServer runs. Open with a nonzero port reads this server's certificate
    // fingerprint, so that form of Open needs LoggedServer first.
    std::unique_ptr<TAppServer> FLoggedServer;
    // Filled by the logged server's Log callback, which can run on the server's threads. Read it
    // only through Log(), under FLogMutex.
    QStringList FLog;
    QMutex FLogMutex;

    // Passwords as the demo stores them; user 20 is inactive, user 21's stored password begins with a blank.
    void SetPasswords() {
        // The database handle lives until the end of this method, so both statements run on it.
        const std::unique_ptr<TDatabase> db = FFixture->Open();
        // Users 1 and 2 get the same encrypted password. The login tests use it for ADMIN.
        db->Exec("UPDATE [User] SET Password=? WHERE ID IN (1, 2)", {TCryptoServices::Encrypt("Clave2024")});
        // Adds user 20, who is inactive, and user 21, whose stored password keeps a leading blank.
        // loginOutcomes expects "BLANCO" with " Clave2024" to fail, while blanks around an entered
        // password are ignored, so that stored value can never be matched.
        db->Exec("INSERT INTO [User] (ID, UUID, Login, Name, Password, Active, RecordStatusID) VALUES"
                 " (20, 'U20', 'INACTIVO', 'Inactivo', ?, 0, 1), (21, 'U21', 'BLANCO', 'Blanco', ?, 1, 1)",
                 {TCryptoServices::Encrypt("Clave2024"), TCryptoServices::Encrypt(" Clave2024")});
    }

    // A second server on the fixture's database whose log the test reads, with a short login slow-down.
    TAppServer &LoggedServer(int AFirstDelayMs = 40) {
        // Starts from the fixture's own server options, so this server serves the same database.
        TAppServerOptions options = FFixture->ServerOptions();
        options.Workers = 2;
        // The delay after the first failure. repeatedFailuresFromOneAddressAreDelayed passes 20
        // and expects 20, 40, 80 and 160 ms in the log.
        options.LoginThrottle.FirstDelayMs = AFirstDelayMs;
        // The callback can run on worker threads while the test thread reads through Log(), so
        // every append holds the mutex.
        options.Log = [this](const QString &ALine) {
            QMutexLocker lock(&FLogMutex);
            FLog << ALine;
        };
        // The server is owned by the test object, so the returned reference stays valid until
        // cleanup or the next LoggedServer call.
        FLoggedServer = std::make_unique<TAppServer>(options);
        FLoggedServer->Start();
        return *FLoggedServer;
    }

    // Returns a copy taken under the lock, so callers can filter it while the server goes on
    // logging.
    QStringList Log() {
        QMutexLocker lock(&FLogMutex);
        return FLog;
    }

    // A connection to the fixture's server (or `APort`) presenting `AToken`, claiming user `AUserID`.
    std::unique_ptr<TSQLConnection> Open(const QString &AToken, int AUserID = 0, quint16 APort = 0) {
        // Built by hand instead of through the fixture, so each test chooses the token and the
        // claimed user. A user ID of 0 names no user, and aHelloClaimingAnotherUserIsRefused shows
        // a valid token is accepted with it.
        auto connection = std::make_unique<TSQLConnection>();
        connection->SetParam("StoreID", "1");
        connection->SetParam("Machine", "PRUEBAS01");
        connection->SetParam("UserID", QString::number(AUserID));
        connection->SetParam("HostName", "127.0.0.1");
        // A port of 0 selects the fixture's server.
        connection->SetParam("Port", QString::number(APort ? APort : FFixture->Server().Port()));
        // The trusted fingerprint must belong to the server that answers. Any nonzero port is
        // taken to be the logged server's.
        connection->SetServerTrust(TServerTrust({}, APort ? FLoggedServer->CertificateFingerprint()
                                                          : FFixture->Server().CertificateFingerprint()));
        // An empty token opens the connection without a session.
        // badTokensLeaveTheConnectionUnauthenticated shows that a rejected token also leaves it
        // open, but unauthenticated.
        connection->SetSessionToken(AToken);
        // Throws EConnectionError when the hello is refused, as aHelloClaimingAnotherUserIsRefused
        // expects.
        connection->Open();
        return connection;
    }

    // Sends a raw dispatcher command built from the protocol prefix and the method name. This way
    // any method listed by TMethodDispatcher::Methods() can be called with placeholder arguments,
    // without the typed client.
    static TWireReply Call(TSQLConnection &AConnection, const QString &AMethod,
                           const QList<TWireValue> &AParams) {
        return AConnection.DBXConnection()->Execute(TWireProtocol::CommandPrefix + AMethod, AParams);
    }

    // A cheap read used as a probe. It is refused as session-required without a session and
    // succeeds once logged in.
    static TWireReply Stores(TSQLConnection &AConnection) {
        return Call(AConnection, "POS_GetStores",
                    {{TWireKind::OleVariant, Variant::Null()}, {TWireKind::String, Variant("1=1")}});
    }

private slots:
    // The passwords are set before any connection is made, on a fresh database for each row.
    void init() {
        FFixture = std::make_unique<TAppServerFixture>();
        FLog.clear();
        SetPasswords();
    }

    void cleanup() {
        // Stops the logged server first, while the fixture's database still exists.
        FLoggedServer.reset();
        FFixture.reset();
    }

    // One row per dispatcher method, so every method listed by Methods() gets its own row without
    // editing the test.
    void everyMethodIsRefusedWithoutASession_data() {
        QTest::addColumn<QString>("method");
        for (const TMethodDispatcher::TSignature &signature : TMethodDispatcher::Methods()) {
            QTest::newRow(qPrintable(signature.Name)) << signature.Name;
        }
    }

    void everyMethodIsRefusedWithoutASession() {
        QFETCH(QString, method);
        // The name comes from a row built from Methods(), so Find has an entry for it.
        const TMethodDispatcher::TSignature &signature = *TMethodDispatcher::Find(method);
        // Counted before and after the refused call, to show that even the save methods wrote
        // nothing.
        const int inventories = FFixture->Scalar("SELECT COUNT(*) FROM PhysicalInventory").ToInt();
        // Called with 0 as the second argument, the connection has no session, as the next check
        // confirms.
        auto connection = FFixture->Connect(1, 0);
        QVERIFY(!connection->Authenticated());
        const TWireReply refused = Call(*connection, method, PlaceholderParams(signature));
        QVERIFY2(RefusedForSession(refused), qPrintable(refused.ErrorText));
        QCOMPARE(refused.ErrorClassName, QString("EBusinessRuleException"));
        QCOMPARE(FFixture->Scalar("SELECT COUNT(*) FROM PhysicalInventory").ToInt(), inventories);

        // The connection stays usable: it logs in and the same call is no longer refused for the session.
        QCOMPARE(connection->Login("ADMIN", "Clave2024").Outcome, QString("ok"));
        QVERIFY(connection->Authenticated());
        // The same call may still fail on its placeholder arguments. Only the session refusal has
        // to be gone.
        const TWireReply after = Call(*connection, method, PlaceholderParams(signature));
        QVERIFY2(!RefusedForSession(after), qPrintable(after.ErrorText));
    }

    // A userID of 0 means no session is expected, so no token is returned and calls stay refused.
    void loginOutcomes_data() {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("userID");
        QTest::newRow("ok") << "ADMIN"
                            << "Clave2024"
                            << "ok" << 1;
        // The expected outcome is "ok" when the login's case differs and blanks surround both
        // fields. The next row shows that the password's case still counts.
        QTest::newRow("lower-case login, blanks around both") << " admin "
                                                              << "  Clave2024 "
                                                              << "ok" << 1;
        QTest::newRow("password in another case") << "ADMIN"
                                                  << "clave2024"
                                                  << "wrong-password" << 0;
        QTest::newRow("empty password") << "ADMIN"
                                        << ""
                                        << "wrong-password" << 0;
        QTest::newRow("stored password begins with a blank") << "BLANCO"
                                                             << " Clave2024"
                                                             << "wrong-password" << 0;
        // "inactive" is reported only when the password is right. The next row expects
        // "wrong-password" for the same user with a wrong one.
        QTest::newRow("inactive") << "INACTIVO"
                                  << "Clave2024"
                                  << "inactive" << 0;
        QTest::newRow("inactive with a wrong password") << "INACTIVO"
                                                        << "x"
                                                        << "wrong-password" << 0;
        QTest::newRow("deleted user") << "BAJA"
                                      << "Clave2024"
                                      << "unknown-user" << 0;
        QTest::newRow("unknown") << "NADIE"
                                 << "Clave2024"
                                 << "unknown-user" << 0;
        QTest::newRow("empty name") << ""
                                    << "Clave2024"
                                    << "unknown-user" << 0;
        // A very long name and a name with quotes must both end as an ordinary unknown-user reply,
        // not as a server error.
        QTest::newRow("10 kB name") << QString(10240, u'A') << "Clave2024"
                                    << "unknown-user" << 0;
        QTest::newRow("quote in the name") << "ADMIN' OR '1'='1"
                                           << "Clave2024"
                                           << "unknown-user" << 0;
    }

    void loginOutcomes() {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, outcome);
        QFETCH(int, userID);
        auto connection = FFixture->Connect(1, 0);
        const TWireLoginReply reply = connection->Login(login, password);
        QCOMPARE(reply.Outcome, outcome);
        QCOMPARE(reply.UserID, userID);
        // Authenticated must match whether a user ID came back, and Stores must be refused exactly
        // when it did not.
        QCOMPARE(connection->Authenticated(), userID != 0);
        QCOMPARE(RefusedForSession(Stores(*connection)), userID == 0);
        if (userID == 0) {
            QVERIFY(reply.Session.isEmpty());
            return;
        }
        // A 64-digit token, stored only as its hash, valid for 12 hours.
        QVERIFY(QRegularExpression("^[0-9a-f]{64}$").match(reply.Session).hasMatch());
        // Exactly one session row holds the token's hash.
        QCOMPARE(FFixture
                     ->Scalar("SELECT COUNT(*) FROM UserSession WHERE TokenHash=?",
                              {TSessionStore::TokenHash(reply.Session)})
                     .ToInt(),
                 1);
        // No row holds the raw token inside either its hash or its machine column, so the token
        // itself is never stored.
        QCOMPARE(FFixture
                     ->Scalar("SELECT COUNT(*) FROM UserSession WHERE TokenHash LIKE ? OR Machine LIKE ?",
                              {"%" + reply.Session + "%", "%" + reply.Session + "%"})
                     .ToInt(),
                 0);
        // Expires is ISO text. It must parse before the lifetime check.
        const QDateTime expires = QDateTime::fromString(reply.Expires, Qt::ISODate);
        QVERIFY(expires.isValid());
        // Allows 300 seconds either way around the store's lifetime. This absorbs slow runs and
        // the time between the login and this check.
        QVERIFY(qAbs(QDateTime::currentDateTimeUtc().secsTo(expires) - TSessionStore::LifetimeSeconds) < 300);
        // A later connection presenting the token acts as the user.
        auto later = Open(reply.Session, userID);
        // A fresh connection presenting only the token, with the user's ID in the hello, gets a
        // session.
        QVERIFY(later->Authenticated());
        QVERIFY(!Stores(*later).IsError);
    }

    // Connect(1, 1) starts with a session. A failed login on it must drop that session and clear
    // the connection's token.
    void aFailedLoginEndsTheConnectionsSession() {
        auto connection = FFixture->Connect(1, 1);
        QVERIFY(connection->Authenticated());
        QCOMPARE(connection->Login("ADMIN", "mala").Outcome, QString("wrong-password"));
        QVERIFY(!connection->Authenticated());
        QVERIFY(connection->SessionToken().isEmpty());
        QVERIFY(RefusedForSession(Stores(*connection)));
    }

    void badTokensLeaveTheConnectionUnauthenticated_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("forged") << "forged";
        QTest::newRow("malformed") << "malformed";
        QTest::newRow("expired") << "expired";
        QTest::newRow("user deactivated since") << "deactivated";
        QTest::newRow("user deleted since") << "deleted";
        QTest::newRow("the stored hash presented as token") << "hash";
    }

    void badTokensLeaveTheConnectionUnauthenticated() {
        QFETCH(QString, kind);
        // A valid session of user 3, as aHelloClaimingAnotherUserIsRefused shows. Each branch
        // below spoils either the token or the data behind it.
        QString token = FFixture->SessionToken(1, 3);
        const std::unique_ptr<TDatabase> db = FFixture->Open();
        if (kind == "forged") {
            // Well formed but never issued, so no stored hash matches it.
            token = TSessionStore::NewToken();
        } else if (kind == "malformed") {
            // Keeps 40 of the token's characters and appends quotes and SQL text. The result has
            // the wrong length and characters for a token.
            token = token.left(40) + "' OR 1=1 --";
        } else if (kind == "expired") {
            // The row stays, but its expiry is in the past.
            db->Exec("UPDATE UserSession SET Expires='2020-01-01 00:00:00' WHERE TokenHash=?",
                     {TSessionStore::TokenHash(token)});
        } else if (kind == "deactivated") {
            // The session row is untouched; only its user changes after the token was issued. The
            // hello must therefore check the user as well as the session.
            db->Exec("UPDATE [User] SET Active=0 WHERE ID=3");
        } else if (kind == "deleted") {
            db->Exec("UPDATE [User] SET RecordStatusID=2 WHERE ID=3");
        } else {
            // Presenting the stored hash must not open a session, so reading the UserSession table
            // is not enough to act as a user.
            token = TSessionStore::TokenHash(token);
        }
        auto connection = Open(token);
        QVERIFY(!connection->Authenticated());
        QVERIFY(RefusedForSession(Stores(*connection)));
        // Still able to log in.
        QCOMPARE(connection->Login("ADMIN", "Clave2024").Outcome, QString("ok"));
        // Logging in on the same connection restores normal calls after a rejected token.
        QVERIFY(!Stores(*connection).IsError);
    }

    void aSessionEndsAtItsExpiryOnAnOpenConnection() {
        const QString token = FFixture->SessionToken(1, 3);
        // Far enough ahead that opening the connection on a loaded machine ends before it.
        const QDateTime expires = QDateTime::currentDateTimeUtc().addSecs(4);
        // The expiry is written as UTC text with whole seconds, in the same form as the expired
        // case above.
        FFixture->Open()->Exec("UPDATE UserSession SET Expires=? WHERE TokenHash=?",
                               {expires.toString("yyyy-MM-dd HH:mm:ss"), TSessionStore::TokenHash(token)});
        auto connection = Open(token);
        QVERIFY(connection->Authenticated());
        QVERIFY(!Stores(*connection).IsError);
        // The connection stays open past the expiry: its calls are refused from then on.
        QTest::qWait(int(QDateTime::currentDateTimeUtc().msecsTo(expires)) + 1100);
        QVERIFY(RefusedForSession(Stores(*connection)));
    }

    void aHelloClaimingAnotherUserIsRefused() {
        const QString token = FFixture->SessionToken(1, 3);
        try {
            // The hello names user 1 while the token belongs to user 3, so Open must throw.
            Open(token, 1);
            QFAIL("a hello naming user 1 was accepted with a session of user 3");
        } catch (const EConnectionError &e) {
            // The check matches a fragment of the server's message text, so a change in that
            // wording fails this test.
            QVERIFY2(e.Message().contains("no es el de la sesión"), qPrintable(e.Message()));
        }
        // The session's own user, or no user named, is accepted.
        QVERIFY(Open(token, 3)->Authenticated());
        // Naming no user, with 0, is accepted and takes the session's user.
        QVERIFY(Open(token, 0)->Authenticated());
    }

    void auditUsersComeFromTheSession() {
        const QString uuid = TSqlDialect::NewUUID();
        // A connection with a session of user 3.
        auto contador = FFixture->Connect(1, 3);
        // The packet claims user 99 in both audit columns. Both must come out as the session's
        // user 3.
        TKOLMLocalServerMethodsClient(contador->DBXConnection())
            .POS_SavePhysicalInventory(Variant::Null(), InventoryDocument(uuid, "PRIMERA"));
        QCOMPARE(
            FFixture->Scalar("SELECT CreationUserID FROM PhysicalInventory WHERE UUID=?", {uuid}).ToInt(), 3);
        QCOMPARE(
            FFixture->Scalar("SELECT LastUpdateUserID FROM PhysicalInventory WHERE UUID=?", {uuid}).ToInt(),
            3);

        // Another user's update: the creator stays, the last updater is the session's user, not the packet's.
        auto admin = FFixture->Connect(1, 1);
        // The same UUID saved again by user 1 updates the existing row, as the description check
        // below shows.
        TKOLMLocalServerMethodsClient(admin->DBXConnection())
            .POS_SavePhysicalInventory(Variant::Null(), InventoryDocument(uuid, "SEGUNDA"));
        QCOMPARE(
            FFixture->Scalar("SELECT Description FROM PhysicalInventory WHERE UUID=?", {uuid}).ToString(),
            QString("SEGUNDA"));
        // The creator is kept from the first save, while the last updater becomes the second
        // session's user.
        QCOMPARE(
            FFixture->Scalar("SELECT CreationUserID FROM PhysicalInventory WHERE UUID=?", {uuid}).ToInt(), 3);
        QCOMPARE(
            FFixture->Scalar("SELECT LastUpdateUserID FROM PhysicalInventory WHERE UUID=?", {uuid}).ToInt(),
            1);
        // User 99 from the packets was never written to either audit column.
        QCOMPARE(FFixture
                     ->Scalar("SELECT COUNT(*) FROM PhysicalInventory WHERE 99 IN (CreationUserID, "
                              "LastUpdateUserID)")
                     .ToInt(),
                 0);
    }

    // Each statement reaches the Password column, or the token hashes, by a different route. Most
    // name their result V, so the test can check that column by name.
    void passwordsCannotBeRead_data() {
        QTest::addColumn<QString>("statement");
        QTest::newRow("the column") << "SELECT Password AS V FROM [User]";
        QTest::newRow("star") << "SELECT * FROM [User]";
        QTest::newRow("alias of table and column") << "SELECT U.Password AS V FROM [User] U";
        // Only "x" or an empty value may come back from this expression. Either one means no part
        // of the stored password leaked.
        QTest::newRow("expression") << "SELECT 'x' || substr(Password, 1, 8) AS V FROM [User]";
        QTest::newRow("subquery") << "SELECT (SELECT Password FROM [User] WHERE ID=1) AS V";
        QTest::newRow("derived table") << "SELECT V FROM (SELECT Password AS V FROM [User]) T";
        QTest::newRow("CTE") << "WITH C AS (SELECT Password AS V FROM [User]) SELECT V FROM C";
        // Reads passwords through a view that passwordsCannotBeRead creates directly on the
        // database.
        QTest::newRow("view") << "SELECT * FROM UserPasswords";
        QTest::newRow("as a condition") << "SELECT Login AS V FROM [User] WHERE Password IS NOT NULL";
        QTest::newRow("session token hashes") << "SELECT TokenHash AS V FROM UserSession";
    }

    void passwordsCannotBeRead() {
        QFETCH(QString, statement);
        // Created through the fixture's own database handle, not through the server, before the
        // connection opens.
        FFixture->Open()->Exec("CREATE VIEW UserPasswords AS SELECT Login, Password FROM [User]");
        auto connection = FFixture->Connect(1, 1);
        TKOLMLocalServerMethodsClient methods(connection->DBXConnection());
        // Runs each statement through both query methods: the untyped one, and the typed one with
        // an empty parameter list.
        for (const bool typed : {false, true}) {
            const Variant packet = typed ? methods.GL_OpenQuery2(Variant::Null(), statement, false, "[]")
                                         : methods.GL_OpenQuery(Variant::Null(), statement, false);
            const auto rows = TAppServerFixture::Load(packet);
            for (rows->First(); !rows->Eof(); rows->Next()) {
                for (int i = 0; i < rows->FieldCount(); ++i) {
                    const QString value = rows->Fields()[i]->AsString();
                    // A column named Password may appear in the results, but it must be empty.
                    QVERIFY2(rows->Fields()[i]->FieldName() != "Password" || value.isEmpty(),
                             qPrintable(value));
                    // V may be empty, or "x" from the expression row. Nothing else is allowed.
                    QVERIFY2(rows->Fields()[i]->FieldName() != "V" || value.isEmpty() || value == "x",
                             qPrintable(value));
                    // No column of any row may carry the plain password.
                    QVERIFY(!value.contains("Clave2024"));
                }
            }
        }
    }

    void getUsersKeepsThePasswordColumnEmpty() {
        auto connection = FFixture->Connect(1, 1);
        const auto users =
            TAppServerFixture::Load(TKOLMLocalServerMethodsClient(connection->DBXConnection())
                                        .POS_GetUsers(Variant::Null(), "[User].Login='ADMIN'"));
        QCOMPARE(users->RecordCount(), 1);
        users->First();
        // The column is still present, only blank, so clients that read the field still find it.
        QVERIFY(users->FindField("Password"));
        QCOMPARE(users->FieldByName("Password")->AsString(), QString());
        QCOMPARE(users->FieldByName("Name")->AsString(), QString("Administrador"));
        // Nor can the caller's condition probe the stored value.
        const auto probe = TAppServerFixture::Load(
            TKOLMLocalServerMethodsClient(connection->DBXConnection())
                .POS_GetUsers(Variant::Null(), "[User].Login='ADMIN' AND (SELECT Password FROM [User] WHERE "
                                               "ID=1) IS NOT NULL"));
        // A condition that tests the stored password matches no row, so the condition cannot be
        // used to learn anything about it.
        QCOMPARE(probe->RecordCount(), 0);
    }

    void loginsAreLoggedWithoutSecrets() {
        TAppServer &server = LoggedServer();
        auto connection = Open({}, 0, server.Port());
        // A login name with a newline and quotes. The log must escape it, so it cannot appear as a
        // line of its own.
        const QString control = QStringLiteral("EVIL\n\"2026-01-01 forged line\"");
        connection->Login(control, "SecretoMalo");
        connection->Login(QString(5000, u'B'), "SecretoMalo");
        const TWireLoginReply ok = connection->Login("admin", "Clave2024");
        QCOMPARE(ok.Outcome, QString("ok"));
        // Waits for three login lines to appear, since the server writes them from its own
        // threads.
        QTRY_COMPARE(Log().filter("] login ").size(), 3);
        const QStringList lines = Log().filter("] login ");
        QVERIFY2(lines[0].contains("\"EVIL\\u000a\\\"2026-01-01 forged line\\\"\"") &&
                     lines[0].contains("from 127.0.0.1: unknown-user"),
                 qPrintable(lines[0]));
        // The 5000-character name is cut down. The line stays under 300 characters and states the
        // name's length instead.
        QVERIFY2(lines[1].size() < 300 && lines[1].contains("(5000 characters)"), qPrintable(lines[1]));
        // The name is logged as typed, in lower case, even though the login matched ADMIN.
        QVERIFY2(lines[2].contains("\"admin\" from 127.0.0.1: ok"), qPrintable(lines[2]));
        // No line may contain either password or the session token.
        for (const QString &line : Log()) {
            QVERIFY2(!line.contains("SecretoMalo") && !line.contains("Clave2024") &&
                         !line.contains(ok.Session),
                     qPrintable(line));
        }
    }

    void repeatedFailuresFromOneAddressAreDelayed() {
        TAppServer &server = LoggedServer(20);
        auto connection = Open({}, 0, server.Port());
        // Four failures. The first is logged undelayed, and the next three wait 20, 40 and 80 ms.
        // The success that follows still waits 160 ms before it clears the address.
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(connection->Login("ADMIN", "mala").Outcome, QString("wrong-password"));
        }
        // A success clears the address.
        QCOMPARE(connection->Login("ADMIN", "Clave2024").Outcome, QString("ok"));
        // After the success the count starts again, so this failure is logged with no delay.
        QCOMPARE(connection->Login("ADMIN", "mala").Outcome, QString("wrong-password"));
        QTRY_COMPARE(Log().filter("] login ").size(), 6);
        const QStringList lines = Log().filter("] login ");
        // The expected delay note for each login line, in order. An empty entry means the line
        // mentions no delay at all.
        const QStringList delays{
            "", "(delayed 20 ms)", "(delayed 40 ms)", "(delayed 80 ms)", "(delayed 160 ms)", ""};
        for (int i = 0; i < lines.size(); ++i) {
            QVERIFY2(delays[i].isEmpty() ? !lines[i].contains("delayed") : lines[i].endsWith(delays[i]),
                     qPrintable(lines[i]));
        }
    }

    // Drives TLoginThrottle directly with a fake clock, so the test takes no real time.
    void throttleGrowsCapsForgetsAndStaysBounded() {
        qint64 now = 1000000;
        // The checks below show what these values do: a first delay of 500 ms, a cap of 4000 ms,
        // failures forgotten 60000 ms after the last one, and at most 3 addresses kept.
        TLoginThrottle throttle({500, 4000, 60000, 3});
        // The clock reads now by reference, so moving now moves the throttle's time.
        throttle.SetClock([&now] { return now; });
        QList<int> delays;
        // DelayFor is asked before each failure. The delay doubles from 500 ms until it reaches
        // the 4000 ms cap: 0, 500, 1000, 2000, 4000, 4000.
        for (int i = 0; i < 6; ++i) {
            delays << throttle.DelayFor("10.0.0.1");
            throttle.Failed("10.0.0.1");
        }
        QCOMPARE(delays, (QList<int>{0, 500, 1000, 2000, 4000, 4000}));
        // Another address has its own count, so it is not delayed.
        QCOMPARE(throttle.DelayFor("10.0.0.2"), 0);

        throttle.Succeeded("10.0.0.1");
        QCOMPARE(throttle.DelayFor("10.0.0.1"), 0);

        // Forgotten a while after the last failure; counting starts again.
        throttle.Failed("10.0.0.1");
        throttle.Failed("10.0.0.1");
        // Exactly 60000 ms after the last failure, both earlier failures are already forgotten.
        now += 60000;
        QCOMPARE(throttle.DelayFor("10.0.0.1"), 0);
        throttle.Failed("10.0.0.1");
        // Counting starts again from one.
        QCOMPARE(throttle.Failures("10.0.0.1"), 1);

        // A flood of addresses keeps at most three; the one that failed longest ago makes room.
        for (int i = 0; i < 50; ++i) {
            now += 10;
            throttle.Failed(QStringLiteral("192.168.0.%1").arg(i));
        }
        QCOMPARE(throttle.Size(), 3);
        QCOMPARE(throttle.Failures("192.168.0.49"), 1);
        QCOMPARE(throttle.Failures("192.168.0.46"), 0);
        QCOMPARE(throttle.Failures("10.0.0.1"), 0);
    }
};

QTEST_GUILESS_MAIN(TestSessions)
#include "tst_sessions.moc"
