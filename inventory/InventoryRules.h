#pragma once

#include "Variant.h"

#include <QString>

/// Business rules of counting that need no dataset and no window.
namespace InventoryRules {

/// True when an item may be counted: its NoInventory flag is not 1 and its type code is one of "N", "D",
/// "W", "ET", compared without regard to case.
bool IsInventoriableItem(int ANoInventory, const QString &AItemTypeCode);

/// The values of an item result record that decide whether the detail dialog is needed.
struct TItemCompleteness {
    bool UseSerial = false;
    QString Serial;
    bool UseBatch = false;
    QString Batch;
    bool UseCustomsDeclaration = false;
    QString CustomsInfo;
    int UnitID = 0;
    Decimal Quantity = 0;
    Decimal QuantityItemUnit = 0;
    Decimal Cost = 0;
};

/// True when the record lacks trace data it needs, a unit, a quantity, a base quantity or a cost.
bool NeedsItemDetail(const TItemCompleteness &AItem);

/// The line rule: a line of an item whose entries are stored in the base unit (ConvertEntriesToBaseUnit 1)
/// and that was counted in another unit is turned into base units.
bool LineConvertsToBaseUnit(int AConvertEntriesToBaseUnit, int AUnitID, int ABaseUnitID);

/// A serial as counted lines compare it: without surrounding blanks, ASCII letters in upper case.
QString SerialKey(const QString &ASerial);

/// The refusal of a serial that the line of upload `AUploadDescription` counts already.
QString SerialCountedText(const QString &ASerial, const QString &AUploadDescription);
/// The reason a count-file line is refused when it counts a serial (one unit) with another quantity than 1.
QString SerialQuantityText(const QString &ASerial);

/// The largest quantity a counted line may hold, in its unit and in base units: the stock keeps 12 whole
/// digits, and the server refuses a larger number.
inline constexpr long double MaxLineQuantity = 999999999999.0L;
/// The reason a count-file line is refused when its quantity passes `MaxLineQuantity`.
QString QuantityTooLargeText();

} // namespace InventoryRules
