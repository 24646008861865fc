/*
 * Keeps open-connection counts behind one mutex: `Admit` checks the total limit, then the
 * per-address limit, and counts the connection in both only when neither refuses; `Release` undoes
 * one admission.
 */
#include "ConnectionLimits.h"

std::optional<QString> TConnectionLimits::Admit(const QString &AAddress) {
    std::lock_guard<std::mutex> lock(FMutex);
    // A MaxTotal of 0 turns this check off; it runs first, so a refusal here adds no entry for the
    // address.
    if (FSettings.MaxTotal > 0 && FTotal >= FSettings.MaxTotal) {
        return QStringLiteral(
                   "El servidor tiene el máximo de %1 conexiones abiertas; intente de nuevo más tarde")
            .arg(FSettings.MaxTotal);
    }
    int &count = FByAddress[AAddress];
    if (FSettings.MaxPerAddress > 0 && count >= FSettings.MaxPerAddress) {
        if (count == 0) {
            FByAddress.remove(AAddress);
        }
        return QStringLiteral("El equipo %1 ya tiene el máximo de %2 conexiones abiertas con el servidor")
            .arg(AAddress)
            .arg(FSettings.MaxPerAddress);
    }
    ++count;
    ++FTotal;
    return std::nullopt;
}

void TConnectionLimits::Release(const QString &AAddress) {
    std::lock_guard<std::mutex> lock(FMutex);
    const auto it = FByAddress.find(AAddress);
    // An address that was never admitted, or is already back to zero, changes nothing, so the
    // total cannot be lowered twice.
    if (it == FByAddress.end()) {
        return;
    }
    --FTotal;
    // Entries leave at zero, so the hash only holds addresses with open connections.
    if (--it.value() <= 0) {
        FByAddress.erase(it);
    }
}

int TConnectionLimits::Total() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FTotal;
}

int TConnectionLimits::FromAddress(const QString &AAddress) const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FByAddress.value(AAddress);
}
