/*
 * Posts one stock movement sent as JSON. Post checks the store, the warehouse and the type, then
 * resolves each line's product, combination and unit and validates its quantity. From these it
 * builds an InventoryDocument row and its InventoryDocumentDetail rows as save tables. Every check
 * raises a business-rule error naming the offending line, and all checks run before SaveMovement
 * is called. Entries store positive quantities and exits negative ones, both in the line's unit
 * and in the item's base unit.
 */
#include "MovementService.h"

#include "AppServerStorage.h"
#include "ServerErrors.h"
#include "SqlDialect.h"
#include "SqliteDatabase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace {

// A whole number of a JSON value (a number or a text); 0 when it is none.
qint64 WholeNumber(const QJsonValue &AValue) {
    // A number counts only when it has no fraction: 3.0 gives 3, and 3.5 gives 0.
    if (AValue.isDouble()) {
        const double value = AValue.toDouble();
        return value == std::floor(value) ? qint64(value) : 0;
    }
    bool ok = false;
    // Text is trimmed and must be a plain integer, so " 12 " gives 12 but "12.0" gives 0; other
    // JSON kinds read as empty text and give 0.
    const qint64 value = AValue.toString().trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

// A quantity of a JSON value; false when it is no finite number.
bool QuantityOf(const QJsonValue &AValue, double &AQuantity) {
    // Numbers and numeric text are accepted. Booleans, null, arrays and objects fail, and so does
    // text that parses to an infinite or NaN value.
    if (AValue.isDouble()) {
        AQuantity = AValue.toDouble();
        return std::isfinite(AQuantity);
    }
    if (!AValue.isString()) {
        return false;
    }
    bool ok = false;
    AQuantity = AValue.toString().trimmed().toDouble(&ok);
    return ok && std::isfinite(AQuantity);
}

// The largest quantity a line may move: the stock columns hold 12 whole digits.
constexpr double MaxLineQuantity = 999999999999.0;

// True when `AQuantity` has no more than `ADecimals` decimals.
bool FitsDecimals(double AQuantity, int ADecimals) {
    // Decimals are clamped to 0..6, and the scaled quantity must lie within a relative 1e-9 of a
    // whole number to absorb binary error: with 2 decimals, 2.25 scales to 225 and fits, while
    // 2.255 scales to 225.5 and does not.
    const double scale = std::pow(10.0, std::clamp(ADecimals, 0, 6));
    const double scaled = AQuantity * scale;
    return std::abs(scaled - std::round(scaled)) <= 1e-9 * std::max(1.0, std::abs(scaled));
}

// A field definition with only its name and type set, for the save tables built in Post.
TFieldDef Field(const char *AName, TFieldType AType) {
    TFieldDef field;
    field.Name = QString::fromLatin1(AName);
    field.DataType = AType;
    return field;
}

} // namespace

TMovementService::TMovementService(TAppServerStorage &AStorage, const TCallerInfo &ACaller)
    : FStorage(AStorage), FCaller(ACaller) {}

QString TMovementService::Post(const QString &AJson) {
    QJsonParseError error;
    // Text that fails to parse, or whose top level is not an object, is refused before any field
    // is read.
    const QJsonDocument document = QJsonDocument::fromJson(AJson.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        RaiseBusinessRule(QStringLiteral("El movimiento no es un objeto JSON válido"));
    }
    const QJsonObject object = document.object();
    TDatabase &db = FStorage.Db();

    // A missing or malformed StoreID reads as 0 and goes to the lookup like any other ID; the
    // error message shows the value as sent rather than the parsed number.
    const qint64 storeID = WholeNumber(object.value(QStringLiteral("StoreID")));
    if (db.Scalar(QStringLiteral("SELECT ID FROM Store WHERE ID=? AND RecordStatusID<>2"), {storeID})
            .IsNull()) {
        RaiseBusinessRule(QStringLiteral("La tienda %1 no existe")
                              .arg(object.value(QStringLiteral("StoreID")).toVariant().toString()));
    }
    // The caller's permission is the one its role holds in its own store.
    if (storeID != FCaller.StoreID) {
        RaiseBusinessRule(
            QStringLiteral("La tienda %1 no es la de la sesión (%2)").arg(storeID).arg(FCaller.StoreID));
    }
    const qint64 warehouseID = WholeNumber(object.value(QStringLiteral("WarehouseID")));
    // The warehouse must be live and belong to the same store, so a movement cannot reach another
    // store's stock through the warehouse it names.
    const Variant warehouseStore = db.Scalar(
        QStringLiteral("SELECT StoreID FROM Warehouse WHERE ID=? AND RecordStatusID<>2"), {warehouseID});
    if (warehouseStore.IsNull()) {
        RaiseBusinessRule(QStringLiteral("El almacén %1 no existe")
                              .arg(object.value(QStringLiteral("WarehouseID")).toVariant().toString()));
    }
    if (warehouseStore.ToInt64() != storeID) {
        RaiseBusinessRule(
            QStringLiteral("El almacén %1 no pertenece a la tienda %2").arg(warehouseID).arg(storeID));
    }
    // The type is trimmed and lower-cased, so "Entrada" and " SALIDA " are both accepted; it
    // decides the sign of every line.
    const QString type = object.value(QStringLiteral("Type")).toString().trimmed().toLower();
    if (type != QLatin1String("entrada") && type != QLatin1String("salida")) {
        RaiseBusinessRule(QStringLiteral("El tipo de movimiento \"%1\" no existe: debe ser entrada o salida")
                              .arg(object.value(QStringLiteral("Type")).toVariant().toString()));
    }
    const bool entry = type == QLatin1String("entrada");
    // A missing Lines value, or one that is not an array, reads as an empty array and is refused
    // like an empty one.
    const QJsonArray lines = object.value(QStringLiteral("Lines")).toArray();
    if (lines.isEmpty()) {
        RaiseBusinessRule(QStringLiteral("El movimiento no tiene líneas"));
    }

    // The service supplies the unit factor of each line and saves the built tables at the end.
    TPhysicalInventoryService service(FStorage, FCaller);
    // One document UUID ties the head row to every detail row, and one timestamp dates the
    // document.
    const QString documentUUID = TSqlDialect::NewUUID();
    const QString now = SqliteDateTimeText(DateTimeUtil::Now());
    TSaveTable detail;
    detail.Key = QStringLiteral("InventoryDocumentDetail");
    // The order of these fields is the order of the values pushed for each line below; changing
    // one means changing the other.
    detail.Fields = {Field("UUID", ftString),
                     Field("InventoryDocumentUUID", ftString),
                     Field("Line", ftInteger),
                     Field("WarehouseID", ftInteger),
                     Field("Quantity", ftFloat),
                     Field("QuantityItemUnit", ftFloat),
                     Field("ItemID", ftInteger),
                     Field("ItemCombinationID", ftInteger),
                     Field("ItemCombinationUUID", ftString),
                     Field("UnitID", ftInteger),
                     Field("Cost", ftFloat),
                     Field("ItemCode", ftString),
                     Field("ItemDescription", ftString),
                     Field("ItemBarcode", ftString),
                     Field("RecordStatusID", ftInteger)};
    double totalQuantity = 0;
    double totalAmount = 0;
    // These lookups are prepared once and rebound for each line, and each is Reset after use so
    // that the next Bind starts clean.
    TSqlQuery byCode(db, QStringLiteral("SELECT ID FROM Item WHERE Code=? AND RecordStatusID<>2"
                                               " ORDER BY ID LIMIT 1"));
    TSqlQuery byBarcode(
        db, QStringLiteral("SELECT B.ItemID, COALESCE(B.ItemCombinationID,0), COALESCE(B.UnitID,0)"
                           " FROM ItemBarcode B INNER JOIN Item I ON I.ID=B.ItemID"
                           " WHERE B.Barcode=? AND B.RecordStatusID<>2 AND I.RecordStatusID<>2"
                           " ORDER BY B.ID LIMIT 1"));
    TSqlQuery item(
        db,
        QStringLiteral("SELECT Code, Description, UnitID, COALESCE(LastCost,0), COALESCE(UseCombination,0),"
                       " COALESCE(UseSerial,0), COALESCE(UseBatch,0), COALESCE(UseCustomsDeclaration,0),"
                       " COALESCE(NoInventory,0) FROM Item WHERE ID=?"));
    TSqlQuery combination(
        db, QStringLiteral("SELECT ID, UUID FROM ItemCombination WHERE ItemID=? AND (Code=?2 OR UUID=?2)"
                           " AND RecordStatusID<>2 ORDER BY ID LIMIT 1"));
    TSqlQuery combinationByID(db, QStringLiteral("SELECT UUID FROM ItemCombination WHERE ID=?"));
    TSqlQuery unit(db, QStringLiteral("SELECT ID FROM Unit WHERE (Code=?1 OR Name=?1)"
                                             " AND RecordStatusID<>2 ORDER BY ID LIMIT 1"));
    TSqlQuery unitDecimals(db, QStringLiteral("SELECT COALESCE(Decimals,0) FROM Unit WHERE ID=?"));
    for (int i = 0; i < lines.size(); ++i) {
        const QJsonObject line = lines.at(i).toObject();
        // A line read from a file is named by its line in the file.
        const qint64 sourceLine = WholeNumber(line.value(QStringLiteral("SourceLine")));
        // Errors name a line by its SourceLine when that is positive, and otherwise by its 1-based
        // position in the array.
        const QString where = QStringLiteral("línea %1").arg(sourceLine > 0 ? sourceLine : i + 1);
        const QString code = line.value(QStringLiteral("Code")).toString().trimmed();
        if (code.isEmpty()) {
            RaiseBusinessRule(QStringLiteral("La %1 no indica el producto").arg(where));
        }
        qint64 itemID = 0;
        qint64 combinationID = 0;
        qint64 unitID = 0;
        QString barcode;
        byCode.Bind({code});
        // A product code takes priority over a barcode; when several live items share a code, the
        // one with the lowest ID is taken.
        if (byCode.Step()) {
            itemID = byCode.Int64(0);
        }
        byCode.Reset();
        if (itemID == 0) {
            // Only when no code matches is the text tried as a barcode, whose row may also fix the
            // combination and the unit; 0 there means none.
            byBarcode.Bind({code});
            if (byBarcode.Step()) {
                itemID = byBarcode.Int64(0);
                combinationID = byBarcode.Int64(1);
                unitID = byBarcode.Int64(2);
                barcode = code;
            }
            byBarcode.Reset();
        }
        if (itemID == 0) {
            RaiseBusinessRule(QStringLiteral("El producto %1 de la %2 no existe").arg(code, where));
        }
        item.Bind({itemID});
        item.Step();
        const QString itemCode = item.Text(0);
        const QString description = item.Text(1);
        const qint64 baseUnitID = item.Int64(2);
        const double cost = item.Double(3);
        const bool usesCombination = item.Int64(4) == 1;
        // Any one of the serial, batch or customs declaration flags makes the item tracked, and
        // tracked items are refused below.
        const bool tracked = item.Int64(5) == 1 || item.Int64(6) == 1 || item.Int64(7) == 1;
        const bool noInventory = item.Int64(8) == 1;
        item.Reset();
        if (noInventory) {
            RaiseBusinessRule(
                QStringLiteral("El producto %1 de la %2 no lleva existencias").arg(itemCode, where));
        }
        if (tracked) {
            RaiseBusinessRule(
                QStringLiteral("El producto %1 de la %2 se controla por serie, lote o pedimento:"
                               " sus movimientos no se registran por este medio")
                    .arg(itemCode, where));
        }
        QString combinationUUID;
        const QString combinationText = line.value(QStringLiteral("Combination")).toString().trimmed();
        // A combination given on the line overrides the barcode's. It is matched within the item
        // by code or by UUID, with both comparisons bound to ?2.
        if (!combinationText.isEmpty()) {
            combination.Bind({itemID, combinationText});
            if (!combination.Step()) {
                RaiseBusinessRule(QStringLiteral("La combinación %1 del producto %2 de la %3 no existe")
                                      .arg(combinationText, itemCode, where));
            }
            combinationID = combination.Int64(0);
            combinationUUID = combination.Text(1);
            combination.Reset();
        } else if (combinationID != 0) {
            combinationByID.Bind({combinationID});
            if (combinationByID.Step()) {
                combinationUUID = combinationByID.Text(0);
            }
            combinationByID.Reset();
        }
        // An item that uses combinations needs one, given either on the line or by its barcode.
        if (usesCombination && combinationID == 0) {
            RaiseBusinessRule(
                QStringLiteral("El producto %1 de la %2 usa combinaciones: indique la combinación"
                               " o use su código de barras")
                    .arg(itemCode, where));
        }
        const QString unitText = line.value(QStringLiteral("Unit")).toString().trimmed();
        // A unit named on the line, by code or by name, overrides the barcode's unit; when neither
        // gives one, the item's base unit is used.
        if (!unitText.isEmpty()) {
            unit.Bind({unitText});
            if (!unit.Step()) {
                RaiseBusinessRule(QStringLiteral("La unidad %1 de la %2 no existe").arg(unitText, where));
            }
            unitID = unit.Int64(0);
            unit.Reset();
        }
        if (unitID == 0) {
            unitID = baseUnitID;
        }
        // The factor converts the line's unit to base units, and 0 means the unit does not belong
        // to the item. The error names the unit by its text, or by its ID when it came from the
        // barcode or the item.
        const double factor = service.UnitFactor(itemID, unitID);
        if (factor == 0) {
            RaiseBusinessRule(
                QStringLiteral("La unidad %1 de la %2 no es una unidad del producto %3")
                    .arg(unitText.isEmpty() ? QString::number(unitID) : unitText, where, itemCode));
        }
        double quantity = 0;
        const QJsonValue quantityValue = line.value(QStringLiteral("Quantity"));
        if (!QuantityOf(quantityValue, quantity)) {
            RaiseBusinessRule(QStringLiteral("La cantidad \"%1\" de la %2 no es un número")
                                  .arg(quantityValue.toVariant().toString(), where));
        }
        // The quantity must be positive, because the direction comes only from the type.
        if (quantity <= 0) {
            RaiseBusinessRule(QStringLiteral("La cantidad %1 de la %2 debe ser mayor que cero")
                                  .arg(quantityValue.toVariant().toString(), where));
        }
        // A stock that a stray or hostile sender could push past what the columns hold, or to fractions of
        // a unit counted whole, would be corrupted for every later count.
        if (quantity > MaxLineQuantity || quantity * factor > MaxLineQuantity) {
            // Both the line quantity and its base quantity are limited: 100000000000 boxes of 12
            // pass the first test but fail the second, at 1.2e12.
            RaiseBusinessRule(QStringLiteral("La cantidad %1 de la %2 excede el máximo permitido")
                                  .arg(quantityValue.toVariant().toString(), where));
        }
        unitDecimals.Bind({unitID});
        // The decimals are those of the line's unit, not of the base unit; a unit without a row
        // allows whole numbers only.
        const int decimals = unitDecimals.Step() ? int(unitDecimals.Int64(0)) : 0;
        unitDecimals.Reset();
        if (!FitsDecimals(quantity, decimals)) {
            RaiseBusinessRule(
                QStringLiteral("La cantidad %1 de la %2 tiene más decimales de los que admite la"
                               " unidad (%3)")
                    .arg(quantityValue.toVariant().toString(), where)
                    .arg(decimals));
        }
        // An exit of 2 boxes with factor 12 and cost 3.5 stores Quantity −2 and QuantityItemUnit
        // −24, and adds −2 to the document's quantity and −84 to its amount.
        const double sign = entry ? 1 : -1;
        const double quantityBase = quantity * factor;
        // The document's quantity sums quantities in each line's own unit, while its amount
        // multiplies base quantities by the item's last cost.
        totalQuantity += sign * quantity;
        totalAmount += sign * quantityBase * cost;
        // Line numbers are positions in the array, whatever SourceLine says, and a zero
        // combination ID is stored as NULL.
        detail.Rows.push_back(
            {TSqlDialect::NewUUID(), documentUUID, i + 1, warehouseID, sign * quantity, sign * quantityBase,
             itemID, combinationID ? Variant(combinationID) : Variant::Null(),
             combinationUUID.isEmpty() ? Variant::Null() : Variant(combinationUUID), unitID, cost, itemCode,
             description, barcode.isEmpty() ? Variant::Null() : Variant(barcode), 1});
    }

    // The head is built after the lines because its totals need every line.
    TSaveTable head;
    head.Key = QStringLiteral("InventoryDocument");
    head.Fields = {Field("UUID", ftString),
                   Field("DocumentDate", ftString),
                   Field("StoreID", ftInteger),
                   Field("Workstation", ftString),
                   Field("WarehouseID", ftInteger),
                   Field("Quantity", ftFloat),
                   Field("Amount", ftFloat),
                   Field("DocumentTypeID", ftInteger),
                   Field("DocumentStatusID", ftInteger),
                   Field("DocumentConceptID", ftInteger),
                   Field("ErpSendStatusID", ftInteger),
                   Field("Notes", ftString),
                   Field("RecordStatusID", ftInteger)};
    // Notes are trimmed and cut to 500 characters, and empty notes are stored as NULL.
    const QString notes = object.value(QStringLiteral("Notes")).toString().trimmed().left(500);
    // The workstation is the caller's machine, and the document type is chosen by entry or exit;
    // the remaining codes are the same for every movement posted here.
    head.Rows.push_back({documentUUID, now, storeID, FCaller.Machine, warehouseID, totalQuantity, totalAmount,
                         entry ? EntryDocumentType : ExitDocumentType, 1, 0, 1,
                         notes.isEmpty() ? Variant::Null() : Variant(notes), 1});
    // Only here are the tables handed over to be saved, and the text the service returns is what
    // Post returns to its caller.
    return service.SaveMovement(head, detail);
}
