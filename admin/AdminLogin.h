#pragma once

#include <QString>
#include <QStringList>

class TSQLConnection;

/// How kolm-admin logs in to the server a command reaches: `--login LOGIN` names the user; the password
/// comes from the environment variable `KOLM_PASSWORD` or, when that is unset and standard input is a
/// terminal, from a prompt that does not echo. The server only answers logged-in users.
class TAdminLogin {
public:
    TAdminLogin() = delete;

    /// The option as shown in usage texts.
    static QString Usage();

    /// Removes `--login LOGIN` from `AArgs` and returns the login (empty when the option is not there).
    /// Raises `EUsageError` when the option lacks its value.
    static QString Take(QStringList &AArgs);
    /// Raises `EUsageError` when `ALogin` is empty: the command reaches a server.
    static void Require(const QString &ALogin);

    /// The password for `ALogin` (see the class). Raises `Exception` when there is no way to get one.
    static QString Password(const QString &ALogin);

    /// Logs in on the open connection; raises `Exception` with the server's verdict unless it is "ok".
    /// Returns the session token.
    static QString LogIn(TSQLConnection &AConnection, const QString &ALogin, const QString &APassword);
};
