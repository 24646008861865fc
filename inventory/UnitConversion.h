#pragma once

#include "Variant.h"

#include <QList>

/// One row of an item's unit conversions (table ItemUnitConversion joined with its unit).
struct TUnitConversionRow {
    int ID = 0;
    int UnitID = 0;
    Decimal Factor = 0;
    bool IsVariableFactor = false;
    bool IsVisible = false;
    /// The row of the unit that `Factor` is expressed in; 0 ends the chain.
    int TargetUnitConversionParentID = 0;
    int Decimals = 0;
    QString UnitName;
};

/// What the item detail dialog derives from a chosen unit.
struct TUnitFactor {
    /// Base units per counted unit.
    Decimal Factor = 0;
    /// Decimal places of quantities in the chosen unit (0 when the unit has no visible row).
    int Decimals = 0;
    /// True when some link of the chain has a variable factor: the factor must be typed.
    bool Variable = false;
};

/// Resolves the factor of unit `AUnitID` of an item whose base unit is `ABaseUnitID`, walking the chain of
/// `TargetUnitConversionParentID` links from the unit's visible row and multiplying the factors on the way.
/// The chain stops at a missing row, at the row of the base unit (whose own factor is not applied) and at a
/// row already visited (a cyclic chain would otherwise never end). The base unit itself always has factor 1.
/// When the chain holds a variable factor, a factor entered earlier (`ACurrentFactor`, the record's
/// QuantityItemUnit / Quantity) is kept if it is not 0 and differs from both the computed factor and the base
/// unit row's own factor. Missing rows read as zeros.
TUnitFactor ResolveUnitFactor(const QList<TUnitConversionRow> &ARows, int AUnitID, int ABaseUnitID,
                              Decimal ACurrentFactor);
