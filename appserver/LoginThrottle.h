#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <functional>

/// The delays and limits of `TLoginThrottle`.
struct TLoginThrottleSettings {
    int FirstDelayMs = 500;
    int MaxDelayMs = 8000;
    int ForgetAfterMs = 15 * 60 * 1000;
    int MaxAddresses = 4096;
};

/// Slows repeated failed logins from one peer address. After n failures in a row the next attempt from
/// that address waits `FirstDelayMs` × 2^(n−1), at most `MaxDelayMs`; a successful login clears the
/// address. The wait happens on the connection thread of the attempt, so other clients are not held up.
/// An address is forgotten `ForgetAfterMs` after its last failure, and at most `MaxAddresses` addresses
/// are kept (the one that failed longest ago makes room), so a flood of addresses cannot grow the table
/// without bound. Safe to use from every connection thread.
class TLoginThrottle {
public:
    using TSettings = TLoginThrottleSettings;

    TLoginThrottle() : TLoginThrottle(TSettings()) {}
    explicit TLoginThrottle(TSettings ASettings);

    /// How long an attempt from this address must wait now, in milliseconds (0: not at all).
    int DelayFor(const QString &AAddress);
    /// Records a failed attempt.
    void Failed(const QString &AAddress);
    /// Records a successful login: the address starts afresh.
    void Succeeded(const QString &AAddress);

    /// Failures in a row recorded for the address.
    int Failures(const QString &AAddress);
    /// Addresses held.
    int Size();

    /// The clock in milliseconds (monotonic); tests replace it. An empty function returns to the system's.
    void SetClock(std::function<qint64()> AClock);

private:
    struct TEntry {
        int Failures = 0;
        qint64 LastFailure = 0;
    };
    qint64 Now() const;
    void Forget(qint64 ANow);

    TSettings FSettings;
    QMutex FMutex;
    QHash<QString, TEntry> FEntries;
    std::function<qint64()> FClock;
};
