/*
 * Builds JSON text by concatenating strings, so member order and spacing stay exactly as written.
 * Every text value passes through Quoted and every number through QString::number.
 */
#include "InventoryJson.h"

namespace InventoryJson {

const QString PhysicalInventoryTypes =
    QStringLiteral(R"([{"ID":1,"Name":"Total"},{"ID":2,"Name":"Parcial"}])");
const QString CompareShowTypes =
    QStringLiteral(R"([{"ID":1,"Name":"Solo diferencias"},{"ID":2,"Name":"Todo"}])");

QString Quoted(const QString &AText) {
    // Besides the double quote, the backslash and control characters are escaped as well: left raw they make
    // the whole list unreadable, and the combo would then offer no entry at all.
    QString result;
    // The 2 is for the quotes; escapes can still grow the string past this.
    result.reserve(AText.size() + 2);
    result += u'"';
    for (const QChar ch : AText) {
        if (ch == u'"' || ch == u'\\') {
            result += u'\\';
            result += ch;
        } else if (ch.unicode() < 0x20) {
            result += QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            result += ch;
        }
    }
    result += u'"';
    return result;
}

QString StoreList(const QList<TStoreRef> &AStores) {
    QStringList items;
    items.reserve(AStores.size());
    for (const TStoreRef &store : AStores) {
        // The three-argument arg fills %1 to %3 in one pass, so a "%2" inside a store name is not
        // substituted again. Number "1" and name "CENTRO" give "Tienda 1: CENTRO".
        items << QStringLiteral("{\"ID\":%1,\"Name\":%2,\"MainWarehouseID\":%3}")
                     .arg(
                         QString::number(store.ID),
                         Quoted(QStringLiteral("Tienda ") + store.Number + QStringLiteral(": ") + store.Name),
                         QString::number(store.MainWarehouseID));
    }
    // An empty list gives "[]".
    return u'[' + items.join(u',') + u']';
}

QString UnitList(const QList<TUnitRef> &AUnits) {
    QStringList items;
    items.reserve(AUnits.size());
    for (const TUnitRef &unit : AUnits) {
        items << QStringLiteral("{\"ID\":%1,\"Name\":%2}").arg(QString::number(unit.ID), Quoted(unit.Name));
    }
    return u'[' + items.join(u',') + u']';
}

QString LineUUIDs(const QString &AUUID) {
    // The result is a one-element array.
    return QStringLiteral("[{\"UUID\":%1}]").arg(Quoted(AUUID));
}

} // namespace InventoryJson
