#pragma once

#include "RemoteConnection.h"
#include "Role.h"
#include "Variant.h"

#include <QMutex>
#include <QString>
#include <functional>

/// The logged-in user.
struct TUser {
    /// The user's `ID` in the server's user table.
    qint32 ID = 0;
    QString Login;
    /// The display name.
    QString Name;
    TRole Role;
};

/// The one session of the process: the logged-in user, the store and workstation the client works for,
/// the session identifier and the time of the last user activity.
///
/// Used from the user-interface thread; background task bodies only read `StoreID`, `Machine` and
/// `User.ID` while the user-interface thread waits for them. A new session has every field zero or empty.
class TSession {
public:
    /// The user; public as a plain record.
    TUser User;

    /// The session identifier made by the login; empty while nobody is logged in or a re-login runs.
    const QString &UUID() const { return FUUID; }
    void SetUUID(const QString &Value) { FUUID = Value; }
    /// True while the login loop runs.
    bool InLogin() const { return FInLogin; }
    void SetInLogin(bool Value) { FInLogin = Value; }
    /// The store from the configuration file.
    qint32 StoreID() const { return FStoreID; }
    void SetStoreID(qint32 Value) { FStoreID = Value; }
    /// The workstation name from the configuration file.
    const QString &Machine() const { return FMachine; }
    void SetMachine(const QString &Value) { FMachine = Value; }
    /// Local date-time of the last recorded user activity; 0 until the first one.
    TDateTime LastActivity() const { return FLastActivity; }

    /// Records user activity now (local date and time).
    void UpdateActivity();
    /// The clock of the activity rule: local date-time now. `SetClock` replaces it (tests); an empty
    /// function returns to the system clock.
    static TDateTime Now();
    static void SetClock(std::function<TDateTime()> AClock);

    /// The session token the server issued at the last successful login; empty before. Safe from any
    /// thread: connections opened by background tasks read it on pool threads.
    QString SessionToken() const;
    void SetSessionToken(const QString &AToken);

    /// The values a connection made now carries for the server: store, workstation and user, and the
    /// session token as it is when the connection opens.
    TConnectionIdentity ConnectionIdentity() const {
        return {FStoreID, FMachine, User.ID, [this] { return SessionToken(); }};
    }

    // Session activity and login, defined with the login window (they need the user interface):
    /// The inactivity rule: asks for the password again after 300 s or more without input.
    void CheckActivity();
    /// Starts the login when no session exists.
    void Validate();
    /// Starts the login loop after `ADelayMs` milliseconds.
    void DoLogin(int ADelayMs);
    /// The server refused the session token (expired, or ended on the server): while a session exists
    /// and no login runs, asks for the password again as after inactivity, which renews the token.
    void SessionRefused();
    /// Whether a refusal of the session was already shown and its login has not ended yet: calls refused
    /// meanwhile (other tasks that were on their way) add no second message.
    bool RefusalPending() const { return FRefusalPending; }
    void SetRefusalPending(bool AValue) { FRefusalPending = AValue; }

private:
    TDateTime FLastActivity = 0;
    QString FUUID;
    bool FInLogin = false;
    bool FRefusalPending = false;
    QString FMachine;
    qint32 FStoreID = 0;
    mutable QMutex FTokenMutex;
    QString FSessionToken;
};
