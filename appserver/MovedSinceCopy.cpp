#include "MovedSinceCopy.h"

#include "ServerErrors.h"
#include "SqliteDatabase.h"

TMovedSinceCopy::TMovedSinceCopy(TDatabase &ADb) : FDb(ADb) {}

void TMovedSinceCopy::RecordCopy(qint64 APhysicalInventoryID, const QString &ANow) {
    FDb.Exec(QStringLiteral("UPDATE PhysicalInventory SET CopyTakenDate=?, CopyLastMovementLineID="
                            "(SELECT COALESCE(MAX(ID),0) FROM InventoryDocumentDetail) WHERE ID=?"),
             {ANow, APhysicalInventoryID});
}

void TMovedSinceCopy::Fill(const QString &AUUID, const QString &ANow) {
    TSqlQuery head(FDb, QStringLiteral("SELECT ID, WarehouseID, CopyLastMovementLineID, CreationDate"
                                              " FROM PhysicalInventory WHERE UUID=?"));
    head.Bind({AUUID});
    if (!head.Step()) {
        RaiseBusinessRule(QStringLiteral("El inventario físico %1 no existe").arg(AUUID));
    }
    const qint64 id = head.Int64(0);
    const qint64 warehouseID = head.Int64(1);
    qint64 lastLine = head.Int64(2);
    if (head.IsNull(2)) {
        // A copy taken before its line was recorded: the lines stored up to the inventory's creation.
        lastLine = FDb.Scalar(QStringLiteral("SELECT COALESCE(MAX(ID),0) FROM InventoryDocumentDetail"
                                             " WHERE CreationDate<=?"),
                              {head.Value(3)})
                       .ToInt64();
    }
    head.Reset();

    // No movement line stored since the copy (lines are never removed): no row moved, now or in an earlier
    // run, and the rows need not be visited.
    if (FDb.Scalar(QStringLiteral("SELECT 1 FROM InventoryDocumentDetail WHERE ID>? LIMIT 1"), {lastLine})
            .IsNull()) {
        FDb.Exec(QStringLiteral("UPDATE PhysicalInventory SET MovementsCountedUntil=? WHERE ID=?"),
                 {ANow, id});
        return;
    }
    FDb.Exec(QStringLiteral("UPDATE InventoryOnHandUnitDetailCompare SET QuantityMovedSinceCopy=0"
                            " WHERE PhysicalInventoryUUID=? AND (QuantityMovedSinceCopy IS NULL OR QuantityMovedSinceCopy<>0)"),
             {AUUID});
    // The lines after the copy, summed per item, combination, on-hand detail and unit; each sum goes to
    // the one comparison row that ranks first for it: the rank (another on-hand detail 2, another unit 1)
    // and the row's ID in one number, whose minimum names the row (SQLite does not let the ORDER BY of a
    // scalar subquery see the outer row).
    FDb.Exec(
        QStringLiteral(
            "UPDATE InventoryOnHandUnitDetailCompare SET QuantityMovedSinceCopy=M.Quantity FROM ("
            " SELECT T.RowID, SUM(T.Quantity) AS Quantity FROM ("
            "  SELECT (SELECT MIN((CASE WHEN COALESCE(C.InventoryOnHandDetailUUID,'')<>L.DetailUUID THEN 2 ELSE 0 END"
            "    + CASE WHEN C.UnitID<>L.UnitID THEN 1 WHEN C.UnitID=L.UnitID THEN 0 END) * 1099511627776 + C.ID)"
            "   FROM InventoryOnHandUnitDetailCompare C"
            "   WHERE C.PhysicalInventoryUUID=?1 AND C.ItemID=L.ItemID"
            "   AND COALESCE(C.ItemCombinationID,0)=L.CombinationID) % 1099511627776 AS RowID, L.Quantity"
            "  FROM (SELECT D.ItemID, COALESCE(D.ItemCombinationID,0) AS CombinationID,"
            "   COALESCE(D.InventoryOnHandDetailUUID,'') AS DetailUUID, D.UnitID,"
            "   SUM(COALESCE(D.QuantityItemUnit,0)) AS Quantity"
            "   FROM InventoryDocumentDetail D"
            "   INNER JOIN InventoryDocument H ON H.UUID=D.InventoryDocumentUUID"
            "   WHERE D.ID>?2 AND COALESCE(D.WarehouseID,H.WarehouseID)=?3"
            "   AND COALESCE(D.RecordStatusID,1)<>2 AND COALESCE(H.RecordStatusID,1)<>2"
            "   GROUP BY D.ItemID, COALESCE(D.ItemCombinationID,0), COALESCE(D.InventoryOnHandDetailUUID,''),"
            "   D.UnitID) AS L"
            " ) AS T WHERE T.RowID IS NOT NULL GROUP BY T.RowID"
            ") AS M WHERE InventoryOnHandUnitDetailCompare.ID=M.RowID"),
        {AUUID, lastLine, warehouseID});
    FDb.Exec(QStringLiteral("UPDATE PhysicalInventory SET MovementsCountedUntil=? WHERE ID=?"), {ANow, id});
}
