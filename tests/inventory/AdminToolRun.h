#pragma once

#include <QString>
#include <QStringList>

class TInventoryFixture;

/// What a kolm-admin command printed and the status it ended with.
struct TAdminToolResult {
    int Status = -1;
    QString Out;
    QString Err;
};

/// Runs kolm-admin commands in-process against an inventory fixture's server, logged in as ADMIN.
class TAdminToolRun {
public:
    /// Gives ADMIN the password the commands log in with.
    explicit TAdminToolRun(TInventoryFixture &AFixture);

    /// Runs `AArgs` with ADMIN's login and the server's fingerprint appended; "%address" (HOST:PORT) and
    /// "%port" in `AArgs` name the fixture's server.
    TAdminToolResult Run(QStringList AArgs) const;

    static QString Port();
    static QString Fingerprint();
};
