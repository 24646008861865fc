#pragma once

#include <QHash>
#include <QString>
#include <mutex>
#include <optional>

/// Counts the server's open connections, in total and per peer address, and says when a new one is over
/// a limit. Safe to call from any thread.
class TConnectionLimits {
public:
    struct TSettings {
        /// Connections open at once, from all peers; 0: no limit.
        int MaxTotal = 2000;
        /// Connections open at once from one peer address; 0: no limit.
        int MaxPerAddress = 200;
    };

    explicit TConnectionLimits(TSettings ASettings) : FSettings(ASettings) {}

    /// Counts a new connection from `AAddress` when both limits allow it and returns nothing; otherwise
    /// counts nothing and returns the refusal's text (Spanish: the client shows it).
    std::optional<QString> Admit(const QString &AAddress);
    /// Forgets a connection that `Admit` counted.
    void Release(const QString &AAddress);

    int Total() const;
    int FromAddress(const QString &AAddress) const;
    const TSettings &Settings() const { return FSettings; }

private:
    const TSettings FSettings;
    mutable std::mutex FMutex;
    int FTotal = 0;
    QHash<QString, int> FByAddress;
};
