#pragma once

#include <QList>
#include <QString>

/// The small JSON texts that the editor writes by hand, member order and spacing fixed (the lookup combos and
/// the server read them; `QJsonDocument` would reorder the members).
namespace InventoryJson {

/// One store of the store lookup.
struct TStoreRef {
    qint64 ID = 0;
    QString Number;
    QString Name;
    int MainWarehouseID = 0;
};

/// One unit of the unit lookup of the item detail dialog.
struct TUnitRef {
    int ID = 0;
    QString Name;
};

/// The list of the type lookup ("Total", "Parcial").
extern const QString PhysicalInventoryTypes;
/// The list of the comparison's show-type lookup ("Solo diferencias", "Todo").
extern const QString CompareShowTypes;

/// `AText` as a JSON string: in double quotes, with the double quote and the backslash escaped by a
/// backslash and control characters written as \uXXXX; every other character is written unchanged.
QString Quoted(const QString &AText);

/// The stores as [{"ID":1,"Name":"Tienda 1: CENTRO","MainWarehouseID":3},...], in the given order.
QString StoreList(const QList<TStoreRef> &AStores);

/// The units as [{"ID":1,"Name":"PIEZA"},...], in the given order.
QString UnitList(const QList<TUnitRef> &AUnits);

/// The argument of `POS_DeletePhysicalInventoryUploadDetail` for one line: [{"UUID":"..."}].
QString LineUUIDs(const QString &AUUID);

} // namespace InventoryJson
