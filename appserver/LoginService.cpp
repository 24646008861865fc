/*
 * Decides a login attempt against the User table and turns its verdict and the login name into
 * text for the wire and for the log. Check reads one row per attempt through a cached statement of
 * the shared database. It returns a result whose UserID is set only when the outcome is Ok.
 */
#include "LoginService.h"

#include "CryptoServices.h"
#include "SqliteDatabase.h"
#include "WireProtocol.h"

namespace {
// Longer names cannot exist (the column holds 50 characters); they are not looked up.
constexpr int MaxLoginLength = 50;
constexpr int MaxLoggedLength = 64;
} // namespace

TLoginService::TLoginService(TDatabase &ADb) : FDb(ADb) {}

TLoginResult TLoginService::Check(const QString &ALogin, const QString &APassword) {
    TLoginResult result;
    const QString login = ALogin.trimmed().toUpper();
    // An empty or over-long name returns the default result, UnknownUser, without running a query.
    if (login.isEmpty() || login.size() > MaxLoginLength) {
        return result;
    }
    // With several live rows for one name, ORDER BY ID makes the row with the lowest ID decide.
    TSqlStatement &find = FDb.Cached(QStringLiteral("SELECT ID, Password, Active FROM [User]"
                                                       " WHERE Login=? AND RecordStatusID<>2 ORDER BY ID"));
    find.Bind({login});
    if (!find.Step()) {
        find.Reset();
        return result;
    }
    const int id = int(find.Int64(0));
    const QString stored = find.IsNull(1) ? QString() : find.Text(1);
    const qint64 active = find.IsNull(2) ? 0 : find.Int64(2);
    find.Reset();
    const QString typed = APassword.trimmed();
    // The password is compared before Active, so an inactive account is reported as Inactive only
    // when its password is right.
    if (typed.isEmpty() || TCryptoServices::Decrypt(stored) != typed) {
        result.Outcome = TLoginOutcome::WrongPassword;
        return result;
    }
    if (active != 1) {
        result.Outcome = TLoginOutcome::Inactive;
        return result;
    }
    result.Outcome = TLoginOutcome::Ok;
    result.UserID = id;
    return result;
}

QString TLoginService::OutcomeName(TLoginOutcome AOutcome) {
    switch (AOutcome) {
    case TLoginOutcome::Ok:
        return QString::fromLatin1(TWireProtocol::LoginOk);
    case TLoginOutcome::UnknownUser:
        return QString::fromLatin1(TWireProtocol::LoginUnknownUser);
    case TLoginOutcome::WrongPassword:
        return QString::fromLatin1(TWireProtocol::LoginWrongPassword);
    case TLoginOutcome::Inactive:
        return QString::fromLatin1(TWireProtocol::LoginInactive);
    }
    return QString();
}

QString TLoginService::LogName(const QString &ALogin) {
    QString text;
    const QString shown = ALogin.left(MaxLoggedLength);
    for (const QChar c : shown) {
        if (c == u'"' || c == u'\\') {
            text += u'\\';
            text += c;
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Format ||
                   c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph) {
            text += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            text += c;
        }
    }
    QString result = QLatin1Char('"') + text + QLatin1Char('"');
    // The length in the mark is that of the whole name: a 70-character name shows its first 64
    // characters followed by "… (70 characters)".
    if (ALogin.size() > MaxLoggedLength) {
        result += QStringLiteral("… (%1 characters)").arg(ALogin.size());
    }
    return result;
}
