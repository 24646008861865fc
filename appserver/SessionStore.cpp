/*
 * Sessions live as rows keyed by the SHA-256 of a random token, so the token itself is only ever
 * in the caller's hands. Create makes a token, deletes expired rows and inserts the new one. Find
 * checks the token's form, looks up its hash joined to a live, active user, and returns the row
 * only while it is unexpired. Remove deletes by the same hash. All times are stored as fixed-width
 * UTC text, so text order in SQL is time order.
 */
#include "SessionStore.h"

#include "BusinessRule.h"
#include "PhysicalInventoryService.h"
#include "SqliteDatabase.h"
#include "WireProtocol.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace {

// Fixed-width, most significant part first: "2026-01-02 09:00:00" < "2026-01-10 08:00:00" compares
// correctly as text.
const QString StoredFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

QString StoredText(const QDateTime &AUtc) {
    return AUtc.toUTC().toString(StoredFormat);
}

// Text that does not parse gives an invalid QDateTime, which Find treats as expired.
QDateTime FromStored(const QString &AText) {
    QDateTime value = QDateTime::fromString(AText, StoredFormat);
    value.setTimeSpec(Qt::UTC);
    return value;
}

// Upper-case digits are accepted too; TokenHash lower-cases before hashing, so both spellings find
// the same row.
bool WellFormed(const QString &AToken) {
    if (AToken.size() != 64) {
        return false;
    }
    for (const QChar c : AToken) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

} // namespace

TSessionStore::TSessionStore(TDatabase &ADb) : FDb(ADb) {}

QString TSessionStore::NewToken() {
    QByteArray bytes(32, Qt::Uninitialized);
    // 32 bytes are filled as 8 random 32-bit words; toHex gives 64 lower-case digits.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

QString TSessionStore::TokenHash(const QString &AToken) {
    return QString::fromLatin1(
        QCryptographicHash::hash(AToken.toLower().toLatin1(), QCryptographicHash::Sha256).toHex().toUpper());
}

QString TSessionStore::IsoText(const QDateTime &AUtc) {
    return AUtc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

TSessionStore::TCreated TSessionStore::Create(int AUserID, int AStoreID, const QString &AMachine) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    TCreated created;
    created.Token = NewToken();
    created.Expires = now.addSecs(LifetimeSeconds);
    // Expired rows are purged only here, so they stay in the table until the next login.
    FDb.Exec(QStringLiteral("DELETE FROM UserSession WHERE Expires<?"), {StoredText(now)});
    // The machine name is cut to 100 characters; the token's hash is stored, never the token.
    FDb.Exec(QStringLiteral("INSERT INTO UserSession (TokenHash, UserID, StoreID, Machine, Created, Expires)"
                            " VALUES (?,?,?,?,?,?)"),
             {TokenHash(created.Token), AUserID, AStoreID, AMachine.left(100), StoredText(now),
              StoredText(created.Expires)});
    return created;
}

std::optional<TSessionInfo> TSessionStore::Find(const QString &AToken) {
    if (!WellFormed(AToken)) {
        return std::nullopt;
    }
    // A user deleted or made inactive since the login loses the session at once.
    TSqlStatement &find = FDb.Cached(
        QStringLiteral("SELECT S.UserID, S.StoreID, S.Machine, S.Created, S.Expires FROM UserSession S"
                       " JOIN [User] U ON U.ID=S.UserID AND U.RecordStatusID<>2 AND U.Active=1"
                       " WHERE S.TokenHash=?"));
    find.Bind({TokenHash(AToken)});
    std::optional<TSessionInfo> result;
    if (find.Step()) {
        TSessionInfo info;
        info.UserID = int(find.Int64(0));
        info.StoreID = int(find.Int64(1));
        info.Machine = find.Text(2);
        info.Created = FromStored(find.Text(3));
        info.Expires = FromStored(find.Text(4));
        // A row that passed the join is still refused when its stored expiry is unreadable or
        // already past.
        if (info.Expires.isValid() && info.Expires > QDateTime::currentDateTimeUtc() && info.UserID > 0) {
            result = info;
        }
    }
    // The cached statement is reset on every path, so its next use can bind again.
    find.Reset();
    return result;
}

void TSessionStore::Remove(const QString &AToken) {
    FDb.Exec(QStringLiteral("DELETE FROM UserSession WHERE TokenHash=?"), {TokenHash(AToken)});
}

void RequireSession(const TCallerInfo &ACaller) {
    // A session ends at its expiry also for a connection that stays open past it.
    if (!ACaller.Authenticated || ACaller.UserID <= 0 ||
        (ACaller.SessionExpires.isValid() && ACaller.SessionExpires <= QDateTime::currentDateTimeUtc())) {
        throw EBusinessRuleException(TWireProtocol::SessionRequiredCode,
                                     QString::fromUtf8(TWireProtocol::SessionRequiredText));
    }
}
