#pragma once

#include "ServerTrust.h"

#include <QString>
#include <QStringList>
#include <memory>

class TSQLConnection;

/// How kolm-admin reaches an application server: the address, the longest wait and the TLS connection.
class TAdminConnect {
public:
    TAdminConnect() = delete;

    /// The default of `--timeout`, in seconds.
    static constexpr int DefaultTimeoutSeconds = 60;

    /// The option as shown in usage texts.
    static QString TimeoutUsage();

    /// Removes `--timeout SECONDS` from `AArgs` and returns it in milliseconds: the longest wait for the
    /// connection and for each answer of the server. Raises `EUsageError` for a value that is not 1..86400.
    static int TakeTimeout(QStringList &AArgs);

    /// Connects to "HOST:PORT" over TLS, checks its certificate against `ATrust` and says hello; raises the
    /// connection's error when the server does not answer or is not the trusted one. Every wait is bounded
    /// by `ATimeoutMs`. `AStoreID` is the store the connection presents. Raises `EUsageError` when the
    /// address is not HOST:PORT.
    static std::unique_ptr<TSQLConnection> Connect(const QString &AAddress, const TServerTrust &ATrust,
                                                   int ATimeoutMs, int AStoreID = 0);
};
