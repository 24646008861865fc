/*
 * Resolves how many base units one counted unit holds, using an item's conversion rows. It follows
 * parent links from the unit's visible row, then decides whether a factor typed earlier overrides
 * the computed one. `FindRow` returns the first match in list order, so duplicate rows resolve to
 * the earliest one.
 */
#include "UnitConversion.h"

#include <QSet>

namespace {

const TUnitConversionRow *FindRow(const QList<TUnitConversionRow> &ARows, auto APredicate) {
    for (const TUnitConversionRow &row : ARows) {
        if (APredicate(row)) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

TUnitFactor ResolveUnitFactor(const QList<TUnitConversionRow> &ARows, int AUnitID, int ABaseUnitID,
                              Decimal ACurrentFactor) {
    TUnitFactor result;
    const TUnitConversionRow *row =
        FindRow(ARows, [&](const TUnitConversionRow &r) { return r.UnitID == AUnitID && r.IsVisible; });
    // With no visible row, the default row applies: factor 0, 0 decimals, no parent. The result
    // factor is then 0 unless the unit is the base unit.
    const TUnitConversionRow none;
    if (row == nullptr) {
        row = &none;
    }
    result.Decimals = row->Decimals;
    result.Factor = row->Factor;
    result.Variable = row->IsVariableFactor;
    int parent = row->TargetUnitConversionParentID;
    QSet<int> visited;
    // The default row has ID 0, which is never recorded as visited.
    if (row->ID != 0) {
        visited.insert(row->ID);
    }
    while (parent != 0) {
        const TUnitConversionRow *link =
            FindRow(ARows, [&](const TUnitConversionRow &r) { return r.ID == parent; });
        // Example: a box row (factor 12, parent 7) links to row 7 for packs (factor 6). If row 7's
        // parent is the base unit's row, the walk stops there and the factor is 12 × 6 = 72.
        if (link == nullptr || link->UnitID == ABaseUnitID || visited.contains(link->ID)) {
            break;
        }
        visited.insert(link->ID);
        result.Factor *= link->Factor;
        parent = link->TargetUnitConversionParentID;
        result.Variable = result.Variable || link->IsVariableFactor;
    }
    // Applied after the walk, so the base unit gets factor 1 whatever its rows hold.
    if (AUnitID == ABaseUnitID) {
        result.Factor = 1;
    }
    if (result.Variable) {
        const TUnitConversionRow *baseRow =
            FindRow(ARows, [&](const TUnitConversionRow &r) { return r.UnitID == ABaseUnitID; });
        const Decimal baseFactor = baseRow != nullptr ? baseRow->Factor : 0;
        // Example: computed 72, base row 1, earlier 70. The earlier 70 is kept, but an earlier 72,
        // 1 or 0 leaves the computed factor.
        if (ACurrentFactor != 0 && ACurrentFactor != result.Factor && ACurrentFactor != baseFactor) {
            result.Factor = ACurrentFactor;
        }
    }
    return result;
}
