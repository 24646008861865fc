#pragma once

#include <QString>

class TDatabase;

/// The stock moved in a physical inventory's warehouse after its theoretical copy was taken: every stock
/// movement line stored after the copy (entries positive, exits negative, in base units), whatever document
/// posted it, the adjustments of other inventories included.
///
/// The copy is marked by the last movement line stored when it was taken, not by a time: lines stored in
/// the same second as the copy are told apart, and a clock set back does not hide them.
class TMovedSinceCopy {
public:
    explicit TMovedSinceCopy(TDatabase &ADb);

    /// Records on physical inventory `APhysicalInventoryID` that its copy is taken now (`ANow`, the
    /// server's date-time text) and includes every movement line stored so far. Runs in the write
    /// transaction that takes the copy.
    void RecordCopy(qint64 APhysicalInventoryID, const QString &ANow);

    /// Writes `QuantityMovedSinceCopy` on every comparison row of physical inventory `AUUID`: the net base
    /// quantity of the movement lines of its warehouse stored after the copy, each line's quantity on one
    /// row only (the row of the same item and combination with the line's on-hand detail and unit, else
    /// the first row with its on-hand detail, else the item's first row), 0 on the others. A movement of an
    /// item without a comparison row is on no row. Records `ANow` as `MovementsCountedUntil`. Runs in the
    /// write transaction of the comparison run.
    void Fill(const QString &AUUID, const QString &ANow);

private:
    TDatabase &FDb;
};
