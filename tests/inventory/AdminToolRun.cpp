/*
 * Runs admin commands in-process against the fixture's server. The constructor stores the
 * encrypted fixed password for ADMIN in the fixture database. Run then replaces the address and
 * port placeholders with values from the configuration file, appends the login and the server
 * fingerprint, and passes the password through an environment variable for the length of the call.
 */
#include "AdminToolRun.h"

#include "AdminCommand.h"
#include "ConfigurationIni.h"
#include "CryptoServices.h"
#include "Global.h"
#include "InventoryFixture.h"
#include "SqliteDatabase.h"

#include <QTextStream>

namespace {
const QString Password = QStringLiteral("Clave2024");
} // namespace

TAdminToolRun::TAdminToolRun(TInventoryFixture &AFixture) {
    AFixture.Db().Exec(QStringLiteral("UPDATE [User] SET Password=? WHERE Login='ADMIN'"),
                       {Variant(TCryptoServices::Encrypt(Password))});
}

TAdminToolResult TAdminToolRun::Run(QStringList AArgs) const {
    const QString port = Port();
    AArgs.replaceInStrings(QStringLiteral("%address"), QStringLiteral("127.0.0.1:") + port);
    AArgs.replaceInStrings(QStringLiteral("%port"), port);
    AArgs << QStringLiteral("--login") << QStringLiteral("ADMIN") << QStringLiteral("--fingerprint")
          << Fingerprint();
    TAdminToolResult r;
    QTextStream out(&r.Out);
    QTextStream err(&r.Err);
    qputenv("KOLM_PASSWORD", Password.toUtf8());
    r.Status = TAdminCommands::Run(AArgs, out, err);
    // The variable is removed right after the call, so later code in the same process doesn't
    // inherit the password.
    qunsetenv("KOLM_PASSWORD");
    return r;
}

QString TAdminToolRun::Port() {
    return ConfigurationIni->Get(QStringLiteral("Connection"), QStringLiteral("Port")).Value;
}

QString TAdminToolRun::Fingerprint() {
    return ConfigurationIni->Get(QStringLiteral("Connection"), QStringLiteral("ServerFingerprint")).Value;
}
