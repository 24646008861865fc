#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

class TDatabase;
struct TCallerInfo;

/// A logged-in session as the server keeps it.
struct TSessionInfo {
    int UserID = 0;
    int StoreID = 0;
    QString Machine;
    QDateTime Created; ///< UTC
    QDateTime Expires; ///< UTC
};

/// The sessions that logins open, in the table `UserSession` of the server's database, so that every
/// server on the same database knows them. A session is identified by a token of 32 random bytes written
/// as 64 hexadecimal digits; only the SHA-256 of the token is stored, so the table does not give a
/// reader a usable token. A session lasts `LifetimeSeconds` from its login; a login after that opens a
/// new one. Expired rows are removed when new sessions are created.
class TSessionStore {
public:
    /// 12 hours: a working day of a store, including a late count.
    static constexpr int LifetimeSeconds = 12 * 3600;

    explicit TSessionStore(TDatabase &ADb);

    struct TCreated {
        QString Token;
        QDateTime Expires; ///< UTC
    };
    /// Opens a session for a user at a store's workstation and returns its token (shown once: it is not
    /// stored) and its expiry.
    TCreated Create(int AUserID, int AStoreID, const QString &AMachine);
    /// The session of a token while it has not expired and its user exists and is active; nothing for an
    /// unknown, malformed or expired token.
    std::optional<TSessionInfo> Find(const QString &AToken);
    /// Ends a session at once (its token is no longer accepted).
    void Remove(const QString &AToken);

    /// A new random token: 64 lower-case hexadecimal digits.
    static QString NewToken();
    /// The stored form of a token: upper-case hexadecimal SHA-256 of its text.
    static QString TokenHash(const QString &AToken);
    /// The ISO-8601 UTC text of a time as the login reply carries it ("2026-12-13T18:00:00Z").
    static QString IsoText(const QDateTime &AUtc);

private:
    TDatabase &FDb;
};

/// Refuses a call on a connection without a valid session: raises the business-rule error with the code
/// `TWireProtocol::SessionRequiredCode`.
void RequireSession(const TCallerInfo &ACaller);
