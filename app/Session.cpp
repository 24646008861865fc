/*
 * Defines the activity stamp, the mutex-guarded session token and the reaction to a refused token.
 */
#include "Session.h"

#include <QMutexLocker>

void TSession::UpdateActivity() {
    FLastActivity = Now();
}

QString TSession::SessionToken() const {
    QMutexLocker lock(&FTokenMutex);
    return FSessionToken;
}

void TSession::SetSessionToken(const QString &AToken) {
    QMutexLocker lock(&FTokenMutex);
    FSessionToken = AToken;
}

// While a login runs, nothing changes here, because the login loop clears the pending refusal
// itself when it ends.
void TSession::SessionRefused() {
    if (!FUUID.isEmpty() && !FInLogin) {
        DoLogin(0);
    } else if (!FInLogin) {
        // No login follows that would end the refusal.
        FRefusalPending = false;
    }
}
