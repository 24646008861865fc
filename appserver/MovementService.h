#pragma once

#include "PhysicalInventoryService.h"

#include <QString>

class TAppServerStorage;

/// Stock movements that another system posts to the server (a store's sales, receipts, transfers): one
/// inventory document of a warehouse with its lines, numbered and applied to the stock by the same path as
/// the adjustments of a physical inventory, so the comparisons of the inventories counting that warehouse
/// see them as moves since their copy.
class TMovementService {
public:
    /// Document type of an entry and of an exit posted this way.
    static constexpr int EntryDocumentType = 61;
    static constexpr int ExitDocumentType = 62;

    TMovementService(TAppServerStorage &AStorage, const TCallerInfo &ACaller);

    /// Stores the movement described by `AJson` and returns its folio:
    ///
    ///     {"StoreID": 1, "WarehouseID": 1, "Type": "entrada" | "salida", "Notes": "…",
    ///      "Lines": [{"Code": "A100", "Combination": "…", "Unit": "CAJA", "Quantity": 2.5}, …]}
    ///
    /// `Code` is an item code or a barcode (a combination's barcode names the combination, a barcode with a
    /// unit names the unit); `Combination` (a combination's code or UUID) is needed for an item with
    /// combinations named by its code; `Unit` (code or name) defaults to the barcode's unit, else the item's
    /// base unit; `SourceLine`, when given, is the line's number in the sender's file and names it in
    /// errors; `Quantity` is a positive number (a JSON number or a text with "." as decimal separator);
    /// an exit lowers the stock by it. Raises a business-rule error naming the line for an unknown store,
    /// warehouse, type, item, combination or unit, a quantity that is not a positive number, and an item
    /// that holds no stock or is tracked by serial, batch or customs declaration; nothing is stored then.
    QString Post(const QString &AJson);

private:
    TAppServerStorage &FStorage;
    TCallerInfo FCaller;
};
