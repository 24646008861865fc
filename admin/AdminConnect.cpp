/*
 * Reads the shared --timeout option and opens a kolm-admin connection to an application server
 * from a HOST:PORT address, applying the timeout and server trust before opening.
 */
#include "AdminConnect.h"

#include "AdminCommand.h"
#include "SQLConnection.h"

QString TAdminConnect::TimeoutUsage() {
    return QStringLiteral("[--timeout SECONDS]");
}

int TAdminConnect::TakeTimeout(QStringList &AArgs) {
    // The same text serves for a missing value and a bad one.
    const QString invalid = QStringLiteral("--timeout needs a number of seconds from 1 to 86400");
    const std::optional<QString> text =
        TAdminCommands::TakeOption(AArgs, QStringLiteral("--timeout"), invalid);
    if (!text) {
        // Without the option the timeout is DefaultTimeoutSeconds, that is 60 s, returned as 60000
        // ms.
        return DefaultTimeoutSeconds * 1000;
    }
    bool ok = false;
    const int seconds = text->toInt(&ok);
    // Capping at 86400 keeps seconds * 1000 at or below 86,400,000, well inside int.
    if (!ok || seconds <= 0 || seconds > 86400) {
        throw EUsageError(invalid);
    }
    return seconds * 1000;
}

std::unique_ptr<TSQLConnection> TAdminConnect::Connect(const QString &AAddress, const TServerTrust &ATrust,
                                                       int ATimeoutMs, int AStoreID) {
    // Splitting at the last colon turns "db.local:5000" into host "db.local" and port 5000; a
    // colon at index 0 would leave an empty host and is refused.
    const qsizetype colon = AAddress.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const uint port = colon > 0 ? AAddress.mid(colon + 1).toUInt(&ok) : 0;
    if (colon <= 0 || !ok || port == 0 || port > 65535) {
        throw EUsageError(QStringLiteral("\"%1\" is not HOST:PORT").arg(AAddress));
    }
    auto connection = std::make_unique<TSQLConnection>();
    connection->SetParam(QStringLiteral("HostName"), AAddress.left(colon));
    connection->SetParam(QStringLiteral("Port"), QString::number(port));
    connection->SetParam(QStringLiteral("StoreID"), QString::number(AStoreID));
    connection->SetParam(QStringLiteral("Machine"), QStringLiteral("kolm-admin"));
    // The connection presents user 0 and machine kolm-admin; a real user must log in on it
    // afterwards.
    connection->SetParam(QStringLiteral("UserID"), QStringLiteral("0"));
    // One value bounds both the connect and each later answer.
    connection->SetParam(QStringLiteral("ConnectTimeout"), QString::number(ATimeoutMs));
    connection->SetParam(QStringLiteral("CommunicationTimeout"), QString::number(ATimeoutMs));
    connection->SetServerTrust(ATrust);
    connection->Open();
    return connection;
}
