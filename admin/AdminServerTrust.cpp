#include "AdminServerTrust.h"

#include "AdminCommand.h"

QString TAdminServerTrust::Usage() {
    return QStringLiteral("(--server-cert FILE | --fingerprint HEX)");
}

TServerTrust TAdminServerTrust::Take(QStringList &AArgs, bool ARequired) {
    QString certificate;
    QString fingerprint;
    for (qsizetype i = 0; i < AArgs.size();) {
        const QString option = AArgs.at(i);
        if (option != u"--server-cert" && option != u"--fingerprint") {
            ++i;
            continue;
        }
        if (i + 1 >= AArgs.size()) {
            throw EUsageError(QStringLiteral("%1 needs a value").arg(option));
        }
        (option == u"--server-cert" ? certificate : fingerprint) = AArgs.at(i + 1);
        AArgs.remove(i, 2);
    }
    if (!fingerprint.isEmpty() && TServerTrust::ParseFingerprint(fingerprint).isEmpty()) {
        throw EUsageError(
            QStringLiteral("--fingerprint \"%1\" is not a SHA-256 fingerprint (64 hexadecimal digits)")
                .arg(fingerprint));
    }
    if (ARequired && certificate.isEmpty() && fingerprint.isEmpty()) {
        throw EUsageError(
            QStringLiteral("the connection is TLS: give --server-cert FILE (the server's certificate "
                           "or its CA) or --fingerprint HEX (printed by kolm-appserver at start)"));
    }
    return TServerTrust(certificate, fingerprint);
}
