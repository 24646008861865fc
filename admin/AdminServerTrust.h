#pragma once

#include "ServerTrust.h"

#include <QString>
#include <QStringList>

/// How kolm-admin recognises the server a command reaches: `--server-cert FILE` (the server's certificate
/// or a CA that signed it) or `--fingerprint HEX` (the SHA-256 fingerprint kolm-appserver prints at start).
class TAdminServerTrust {
public:
    TAdminServerTrust() = delete;

    /// The options as shown in usage texts.
    static QString Usage();

    /// Removes `--server-cert FILE` and `--fingerprint HEX` from `AArgs` and returns the trust they name.
    /// Raises `EUsageError` when an option lacks its value or, with `ARequired`, when neither is given.
    static TServerTrust Take(QStringList &AArgs, bool ARequired = true);
};
