/*
 * Pure checks and message texts for counting: whether an item may be counted, whether an item
 * result record still needs the detail dialog, whether a line converts to base units, and how
 * serials are normalised for comparison. The functions share no state and may be called in any
 * order.
 */
#include "InventoryRules.h"

#include <QStringList>

namespace InventoryRules {

bool IsInventoriableItem(int ANoInventory, const QString &AItemTypeCode) {
    // Only the exact value 1 excludes the item; any other NoInventory value falls through to the
    // type check.
    if (ANoInventory == 1) {
        return false;
    }
    // Built once, on the first call.
    static const QStringList codes = {QStringLiteral("N"), QStringLiteral("D"), QStringLiteral("W"),
                                      QStringLiteral("ET")};
    return codes.contains(AItemTypeCode, Qt::CaseInsensitive);
}

bool NeedsItemDetail(const TItemCompleteness &AItem) {
    // Trace data counts as missing only when the item uses it, but a zero unit, quantity, base
    // quantity or cost asks for the dialog for every item.
    return (AItem.UseSerial && AItem.Serial.isEmpty()) || (AItem.UseBatch && AItem.Batch.isEmpty()) ||
           (AItem.UseCustomsDeclaration && AItem.CustomsInfo.isEmpty()) || AItem.UnitID == 0 ||
           AItem.Quantity == 0 || AItem.QuantityItemUnit == 0 || AItem.Cost == 0;
}

bool LineConvertsToBaseUnit(int AConvertEntriesToBaseUnit, int AUnitID, int ABaseUnitID) {
    return AConvertEntriesToBaseUnit == 1 && AUnitID != ABaseUnitID;
}

QString SerialKey(const QString &ASerial) {
    QString key = ASerial.trimmed();
    for (QChar &ch : key) {
        // Only ASCII a to z is raised, so accented letters keep their case: " ab-1 " gives "AB-1",
        // while "ñ" and "Ñ" stay distinct keys.
        if (ch >= u'a' && ch <= u'z') {
            ch = QChar(ch.unicode() - (u'a' - u'A'));
        }
    }
    return key;
}

QString SerialCountedText(const QString &ASerial, const QString &AUploadDescription) {
    return QStringLiteral("La serie %1 ya fue contada en la carga '%2'")
        .arg(ASerial.trimmed(), AUploadDescription);
}

QString SerialQuantityText(const QString &ASerial) {
    return QStringLiteral("La serie %1 es una sola unidad: la cantidad debe ser 1").arg(ASerial.trimmed());
}

QString QuantityTooLargeText() {
    return QStringLiteral("La cantidad excede el máximo permitido (999,999,999,999)");
}

} // namespace InventoryRules
