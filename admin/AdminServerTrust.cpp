/*
 * Reads the --server-cert and --fingerprint options and builds the TServerTrust that decides which
 * server kolm-admin accepts.
 */
#include "AdminServerTrust.h"

#include "AdminCommand.h"

QString TAdminServerTrust::Usage() {
    return QStringLiteral("(--server-cert FILE | --fingerprint HEX)");
}

TServerTrust TAdminServerTrust::Take(QStringList &AArgs, bool ARequired) {
    const QString certificate =
        TAdminCommands::TakeOption(AArgs, QStringLiteral("--server-cert")).value_or(QString());
    const QString fingerprint =
        TAdminCommands::TakeOption(AArgs, QStringLiteral("--fingerprint")).value_or(QString());
    // Validating the fingerprint here makes a malformed one fail with usage status 2 instead of
    // failing later while connecting.
    if (!fingerprint.isEmpty() && TServerTrust::ParseFingerprint(fingerprint).isEmpty()) {
        throw EUsageError(
            QStringLiteral("--fingerprint \"%1\" is not a SHA-256 fingerprint (64 hexadecimal digits)")
                .arg(fingerprint));
    }
    // Giving both options is allowed, and each is passed to TServerTrust as given.
    if (ARequired && certificate.isEmpty() && fingerprint.isEmpty()) {
        throw EUsageError(
            QStringLiteral("the connection is TLS: give --server-cert FILE (the server's certificate "
                           "or its CA) or --fingerprint HEX (printed by kolm-appserver at start)"));
    }
    return TServerTrust(certificate, fingerprint);
}
