/*
 * Keeps a failure count per address in a hash guarded by one mutex; every public method locks it,
 * and Now and Forget are only called with it held. Failed and Succeeded update the counts.
 * DelayFor turns a count into a doubling wait and drops entries it finds older than ForgetAfterMs.
 */
#include "LoginThrottle.h"

#include <QElapsedTimer>
#include <QMutexLocker>

namespace {
qint64 SystemClock() {
    // The timer starts on first use, so the default clock counts milliseconds from the first call
    // rather than from any wall-clock time.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}
} // namespace

TLoginThrottle::TLoginThrottle(TSettings ASettings) : FSettings(ASettings) {}

void TLoginThrottle::SetClock(std::function<qint64()> AClock) {
    QMutexLocker lock(&FMutex);
    FClock = std::move(AClock);
}

qint64 TLoginThrottle::Now() const {
    return FClock ? FClock() : SystemClock();
}

void TLoginThrottle::Forget(qint64 ANow) {
    for (auto it = FEntries.begin(); it != FEntries.end();) {
        if (ANow - it->LastFailure >= FSettings.ForgetAfterMs) {
            it = FEntries.erase(it);
        } else {
            ++it;
        }
    }
}

int TLoginThrottle::DelayFor(const QString &AAddress) {
    QMutexLocker lock(&FMutex);
    const auto it = FEntries.constFind(AAddress);
    if (it == FEntries.constEnd() || it->Failures == 0) {
        return 0;
    }
    if (Now() - it->LastFailure >= FSettings.ForgetAfterMs) {
        FEntries.remove(AAddress);
        return 0;
    }
    qint64 delay = FSettings.FirstDelayMs;
    // The loop stops once the cap is reached, so a large count cannot overflow: with 500 and 8000,
    // three failures give 2000 and six give 8000.
    for (int i = 1; i < it->Failures && delay < FSettings.MaxDelayMs; ++i) {
        delay *= 2;
    }
    return int(qMin<qint64>(delay, FSettings.MaxDelayMs));
}

void TLoginThrottle::Failed(const QString &AAddress) {
    QMutexLocker lock(&FMutex);
    const qint64 now = Now();
    auto it = FEntries.find(AAddress);
    if (it == FEntries.end()) {
        // A new address in a full table first drops stale entries; if none were stale, the entry
        // whose last failure is oldest is removed.
        if (FEntries.size() >= FSettings.MaxAddresses) {
            Forget(now);
        }
        if (FEntries.size() >= FSettings.MaxAddresses) {
            auto oldest = FEntries.begin();
            for (auto e = FEntries.begin(); e != FEntries.end(); ++e) {
                if (e->LastFailure < oldest->LastFailure) {
                    oldest = e;
                }
            }
            FEntries.erase(oldest);
        }
        it = FEntries.insert(AAddress, TEntry{});
    } else if (now - it->LastFailure >= FSettings.ForgetAfterMs) {
        it->Failures = 0;
    }
    ++it->Failures;
    it->LastFailure = now;
}

void TLoginThrottle::Succeeded(const QString &AAddress) {
    QMutexLocker lock(&FMutex);
    FEntries.remove(AAddress);
}

int TLoginThrottle::Failures(const QString &AAddress) {
    QMutexLocker lock(&FMutex);
    // An unknown address yields a default entry, so the result is 0.
    return FEntries.value(AAddress).Failures;
}

int TLoginThrottle::Size() {
    QMutexLocker lock(&FMutex);
    return int(FEntries.size());
}
