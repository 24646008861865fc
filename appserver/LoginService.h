#pragma once

#include <QString>

class TDatabase;

/// The verdict on a login name and password.
enum class TLoginOutcome { Ok, UnknownUser, WrongPassword, Inactive };

struct TLoginResult {
    TLoginOutcome Outcome = TLoginOutcome::UnknownUser;
    /// The user's ID when the outcome is `Ok`, else 0.
    int UserID = 0;
};

/// Checks a login against the server's `User` table with the rules of the login window: the login name
/// is trimmed and compared in upper case; a user marked deleted (RecordStatusID 2) does not exist; the
/// stored password is decrypted with `TCryptoServices` and compared exactly (case-sensitive, whole text)
/// with the typed password trimmed, while the decrypted one is not trimmed; then `Active` must be 1. An
/// empty password never matches.
class TLoginService {
public:
    explicit TLoginService(TDatabase &ADb);

    TLoginResult Check(const QString &ALogin, const QString &APassword);

    /// The outcome's name on the wire ("ok", "unknown-user", "wrong-password", "inactive").
    static QString OutcomeName(TLoginOutcome AOutcome);
    /// A login name as it may go into a log line: at most 64 characters (longer ones are cut and marked
    /// with their length), quotes, backslashes and control characters escaped.
    static QString LogName(const QString &ALogin);

private:
    TDatabase &FDb;
};
