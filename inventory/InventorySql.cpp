/*
 * Holds the statement texts and filters as constants that the inventory code formats and runs.
 * Single-row lookups and their batch forms share column lists, so each batch statement is either
 * derived from its single-row form or kept to the columns its reader needs. The aliases in
 * brackets keep a dot in the result column name, such as [Item.Code]. This matches the dotted
 * field names of the item result record, so lookup rows can be copied into it by name. Every
 * constant is built during static initialization, and `ItemByBarcodes` reads `ItemByBarcode` at
 * that time.
 */
#include "InventorySql.h"

namespace InventorySql {

const QString PhysicalInventoryByUUID = QStringLiteral("SELECT * FROM PhysicalInventory WHERE UUID={0:s}");
// The always-true condition selects every store, so the only effect of this text is the ordering
// by store number.
const QString StoresFilter = QStringLiteral("1=1 ORDER BY Store.Number");
const QString WarehousesFilter = QStringLiteral("Warehouse.StoreID={0} ORDER BY Warehouse.Name");
// COALESCE turns a NULL combination into 0, so passing 0 for {2} finds the row of an item without
// combinations; a NULL and a stored 0 match alike.
const QString InventoryOnHandOfItem = QStringLiteral("SELECT * FROM InventoryOnHand WHERE WarehouseID={0} "
                                                     "AND ItemID={1} AND COALESCE(ItemCombinationID, 0)={2}");
// Four placeholders, one for each of the four codes that `InventoryRules::IsInventoriableItem`
// accepts.
const QString ItemTypesFilter = QStringLiteral("ItemType.Code IN ({0:s},{1:s},{2:s},{3:s})");
// The same pattern {0:lk} is tested against both code and description. The columns are
// upper-cased, so the match ignores case only when the bound pattern is upper-case too.
const QString ItemSearchFilter =
    QStringLiteral("(UPPER(Item.Code) LIKE {0:lk} OR UPPER(Item.Description) LIKE {0:lk})");
// Carries no table prefix and no parentheses, because it filters the columns of a list that is
// already loaded rather than a joined server query.
const QString ItemListLocalFilter =
    QStringLiteral("UPPER(Code) LIKE {0:lk} OR UPPER(Description) LIKE {0:lk}");
// The number is spliced into the JSON text, giving a one-element array of field name and type. It
// is needed because `ItemByCode` and `ItemForSelection` select a bare NULL for this column, and a
// bare NULL carries no type of its own.
const QString ItemCombinationTypeMap =
    QStringLiteral("[{\"fieldName\":\"ItemCombinationID\",\"fieldType\":") + QString::number(3) +
    QStringLiteral("}]");

// The user is LEFT JOINed, so an upload whose creating user row is missing still appears, with a
// NULL [User.Login]. User is bracketed because it is a reserved word in SQL Server syntax.
const QStringList UploadsOfDocument = {
    QStringLiteral("SELECT"),
    QStringLiteral("  PIU.*,"),
    QStringLiteral("  U.Login AS [User.Login]"),
    QStringLiteral("FROM PhysicalInventoryUpload PIU"),
    QStringLiteral("LEFT JOIN [User] U ON U.ID=PIU.CreationUserID"),
    QStringLiteral("WHERE"),
    QStringLiteral("  PIU.PhysicalInventoryUUID={0:s}"),
    QStringLiteral("ORDER BY"),
    QStringLiteral("  PIU.LastUpdate DESC"),
};

// Every join is LEFT, so a line whose item or unit row is gone is still listed, with NULL names.
// The Unit table is joined twice under two aliases: once for the counted unit and once for the
// base unit.
const QStringList LinesOfUpload = {
    QStringLiteral("SELECT"),
    QStringLiteral("  PIUD.*,"),
    QStringLiteral("  I.Code                   AS [Item.Code],"),
    QStringLiteral("  I.Description            AS [Item.Description],"),
    QStringLiteral("  I.UseCombination         AS [Item.UseCombination],"),
    QStringLiteral("  I.UseSerial              AS [Item.UseSerial],"),
    QStringLiteral("  I.UseBatch               AS [Item.UseBatch],"),
    QStringLiteral("  I.UseCustomsDeclaration  AS [Item.UseCustomsDeclaration],"),
    QStringLiteral("  I.UseMultiUnit           AS [Item.UseMultiUnit],"),
    QStringLiteral("  I.ConvertEntriesToBaseUnit AS [Item.ConvertEntriesToBaseUnit],"),
    QStringLiteral("  U1.Name                  AS [Unit.Name],"),
    QStringLiteral("  U2.Name                  AS [BaseUnit.Name]"),
    QStringLiteral("FROM PhysicalInventoryUploadDetail PIUD"),
    QStringLiteral("LEFT JOIN Item I     ON I.ID=PIUD.ItemID"),
    QStringLiteral("LEFT JOIN [Unit] U1  ON U1.ID=PIUD.UnitID"),
    QStringLiteral("LEFT JOIN [Unit] U2  ON U2.ID=PIUD.BaseUnitID"),
    QStringLiteral("WHERE"),
    QStringLiteral("  PIUD.PhysicalInventoryUploadUUID={0:s}"),
    QStringLiteral("ORDER BY"),
    QStringLiteral("  PIUD.LastUpdate DESC"),
};

// The INNER JOIN drops barcodes whose item row is missing. I.UnitID is selected twice so that both
// BaseUnitID and Item.UnitID exist in the result. The on-hand columns are NULL when the item has
// no stock row in warehouse {0}. COALESCE on both sides pairs a barcode without combination with
// the stock row without combination. {2} filters the record status of both the barcode and the
// item.
const QStringList ItemByBarcode = {
    QStringLiteral("SELECT"),
    QStringLiteral("  IB.ItemID,"),
    QStringLiteral("  IB.ItemCombinationID,"),
    QStringLiteral("  IB.UnitID,"),
    QStringLiteral("  I.UnitID           AS [BaseUnitID],"),
    QStringLiteral("  I.UnitID           AS [Item.UnitID],"),
    QStringLiteral("  I.Code             AS [Item.Code],"),
    QStringLiteral("  I.Description      AS [Item.Description],"),
    QStringLiteral("  I.LastCost         AS [Item.LastCost],"),
    QStringLiteral("  I.UseCombination   AS [Item.UseCombination],"),
    QStringLiteral("  I.UseSerial        AS [Item.UseSerial],"),
    QStringLiteral("  I.UseBatch         AS [Item.UseBatch],"),
    QStringLiteral("  I.UseCustomsDeclaration AS [Item.UseCustomsDeclaration],"),
    QStringLiteral("  I.UseMultiUnit     AS [Item.UseMultiUnit],"),
    QStringLiteral("  I.NoInventory      AS [Item.NoInventory],"),
    QStringLiteral("  I.ConvertEntriesToBaseUnit AS [Item.ConvertEntriesToBaseUnit],"),
    QStringLiteral("  IT.Code            AS [ItemType.Code],"),
    QStringLiteral("  IC.UUID            AS [ItemCombination.UUID],"),
    QStringLiteral("  U1.Name            AS [Unit.Name],"),
    QStringLiteral("  U2.Name            AS [BaseUnit.Name],"),
    QStringLiteral("  IOH.LastCost       AS [InventoryOnHand.LastCost],"),
    QStringLiteral("  IOH.ID             AS [InventoryOnHand.ID],"),
    QStringLiteral("  IOH.UUID           AS [InventoryOnHand.UUID]"),
    QStringLiteral("FROM ItemBarcode IB"),
    QStringLiteral("INNER JOIN Item I ON I.ID=IB.ItemID"),
    QStringLiteral("LEFT JOIN ItemType IT ON IT.ID=I.ItemTypeID"),
    QStringLiteral("LEFT JOIN [Unit] U1 ON U1.ID=IB.UnitID"),
    QStringLiteral("LEFT JOIN [Unit] U2 ON U2.ID=I.UnitID"),
    QStringLiteral("LEFT JOIN ItemCombination IC ON IC.ID=IB.ItemCombinationID"),
    QStringLiteral(
        "LEFT JOIN InventoryOnHand IOH ON IOH.WarehouseID={0} "
        "AND IOH.ItemID=IB.ItemID AND COALESCE(IOH.ItemCombinationID,0)=COALESCE(IB.ItemCombinationID,0)"),
    QStringLiteral("WHERE"),
    QStringLiteral("  IB.Barcode={1:s} AND"),
    QStringLiteral("  IB.RecordStatusID NOT IN ({2}) AND"),
    QStringLiteral("  I.RecordStatusID NOT IN ({2})"),
};

// Starts from the stock detail, and every join that decides a match is INNER. A serial is
// therefore found only when it has a stock row in warehouse {0}, an item and at least one unit
// detail row. A detail with several unit details yields one row for each. Quantity, unit and cost
// come from stock rather than from the item. Unlike `ItemByBarcode`, there is no
// [InventoryOnHand.LastCost] column.
const QStringList ItemBySerial = {
    QStringLiteral("SELECT"),
    QStringLiteral("  IOH.ItemID,"),
    QStringLiteral("  IOH.ItemCombinationID,"),
    QStringLiteral("  IOHUD.UnitID,"),
    QStringLiteral("  IOHUD.Quantity,"),
    QStringLiteral("  IOHUD.QuantityItemUnit,"),
    QStringLiteral("  IOHD.Serial,"),
    QStringLiteral("  IOHD.SerialGroup,"),
    QStringLiteral("  IOHD.Batch,"),
    QStringLiteral("  IOHD.CustomsName,"),
    QStringLiteral("  IOHD.CustomsNumber,"),
    QStringLiteral("  IOHD.CustomsInfo,"),
    QStringLiteral("  IOHD.CustomsInfoDate,"),
    QStringLiteral("  IOHD.Cost,"),
    QStringLiteral("  IOHD.ExpirationDate,"),
    QStringLiteral("  IOHD.FabricationDate,"),
    QStringLiteral("  IOHD.FirstReceivedDate,"),
    QStringLiteral("  IOHD.FabricationSite,"),
    QStringLiteral("  I.UnitID           AS [BaseUnitID],"),
    QStringLiteral("  I.UnitID           AS [Item.UnitID],"),
    QStringLiteral("  I.Code             AS [Item.Code],"),
    QStringLiteral("  I.Description      AS [Item.Description],"),
    QStringLiteral("  I.LastCost         AS [Item.LastCost],"),
    QStringLiteral("  I.UseCombination   AS [Item.UseCombination],"),
    QStringLiteral("  I.UseSerial        AS [Item.UseSerial],"),
    QStringLiteral("  I.UseBatch         AS [Item.UseBatch],"),
    QStringLiteral("  I.UseCustomsDeclaration AS [Item.UseCustomsDeclaration],"),
    QStringLiteral("  I.UseMultiUnit     AS [Item.UseMultiUnit],"),
    QStringLiteral("  I.NoInventory      AS [Item.NoInventory],"),
    QStringLiteral("  I.ConvertEntriesToBaseUnit AS [Item.ConvertEntriesToBaseUnit],"),
    QStringLiteral("  IT.Code            AS [ItemType.Code],"),
    QStringLiteral("  IC.UUID            AS [ItemCombination.UUID],"),
    QStringLiteral("  U1.Name            AS [Unit.Name],"),
    QStringLiteral("  U2.Name            AS [BaseUnit.Name],"),
    QStringLiteral("  IOH.ID             AS [InventoryOnHand.ID],"),
    QStringLiteral("  IOH.UUID           AS [InventoryOnHand.UUID],"),
    QStringLiteral("  IOHD.ID            AS [InventoryOnHandDetail.ID],"),
    QStringLiteral("  IOHD.UUID          AS [InventoryOnHandDetail.UUID],"),
    QStringLiteral("  IOHUD.ID           AS [InventoryOnHandUnitDetail.ID],"),
    QStringLiteral("  IOHUD.UUID         AS [InventoryOnHandUnitDetail.UUID]"),
    QStringLiteral("FROM InventoryOnHandDetail IOHD"),
    QStringLiteral("INNER JOIN InventoryOnHand IOH ON IOH.WarehouseID={0} "
                   "AND IOH.UUID=IOHD.InventoryOnHandUUID"),
    QStringLiteral("INNER JOIN Item I ON I.ID=IOH.ItemID"),
    QStringLiteral("INNER JOIN InventoryOnHandUnitDetail IOHUD ON IOHUD.InventoryOnHandDetailUUID=IOHD.UUID"),
    QStringLiteral("LEFT JOIN ItemType IT ON IT.ID=I.ItemTypeID"),
    QStringLiteral("LEFT JOIN [Unit] U1 ON U1.ID=IOHUD.UnitID"),
    QStringLiteral("LEFT JOIN [Unit] U2 ON U2.ID=I.UnitID"),
    QStringLiteral("LEFT JOIN ItemCombination IC ON IC.ID=IOH.ItemCombinationID"),
    QStringLiteral("WHERE"),
    QStringLiteral("  IOHD.Serial={1:s} AND"),
    QStringLiteral("  IOHD.RecordStatusID NOT IN ({2}) AND"),
    QStringLiteral("  I.RecordStatusID NOT IN ({2})"),
};

// A code names the item itself, so the combination is a bare NULL and the counted unit is the
// item's own unit. Both unit joins therefore reach the same row, and [Unit.Name] equals
// [BaseUnit.Name]. The stock join is fixed to the row without combination.
const QStringList ItemByCode = {
    QStringLiteral("SELECT"),
    QStringLiteral("  I.ID               AS [ItemID],"),
    QStringLiteral("  NULL               AS [ItemCombinationID],"),
    QStringLiteral("  I.UnitID           AS [UnitID],"),
    QStringLiteral("  I.Code             AS [Item.Code],"),
    QStringLiteral("  I.Description      AS [Item.Description],"),
    QStringLiteral("  I.UnitID           AS [Item.UnitID],"),
    QStringLiteral("  I.LastCost         AS [Item.LastCost],"),
    QStringLiteral("  I.UseCombination   AS [Item.UseCombination],"),
    QStringLiteral("  I.UseSerial        AS [Item.UseSerial],"),
    QStringLiteral("  I.UseBatch         AS [Item.UseBatch],"),
    QStringLiteral("  I.UseCustomsDeclaration AS [Item.UseCustomsDeclaration],"),
    QStringLiteral("  I.UseMultiUnit     AS [Item.UseMultiUnit],"),
    QStringLiteral("  I.UnitID           AS [BaseUnitID],"),
    QStringLiteral("  I.NoInventory      AS [Item.NoInventory],"),
    QStringLiteral("  I.ConvertEntriesToBaseUnit AS [Item.ConvertEntriesToBaseUnit],"),
    QStringLiteral("  IT.Code            AS [ItemType.Code],"),
    QStringLiteral("  U1.Name            AS [Unit.Name],"),
    QStringLiteral("  U2.Name            AS [BaseUnit.Name],"),
    QStringLiteral("  IOH.LastCost       AS [InventoryOnHand.LastCost],"),
    QStringLiteral("  IOH.ID             AS [InventoryOnHand.ID],"),
    QStringLiteral("  IOH.UUID           AS [InventoryOnHand.UUID]"),
    QStringLiteral("FROM Item I"),
    QStringLiteral("LEFT JOIN ItemType IT ON IT.ID=I.ItemTypeID"),
    QStringLiteral("LEFT JOIN [Unit] U1 ON U1.ID=I.UnitID"),
    QStringLiteral("LEFT JOIN [Unit] U2 ON U2.ID=I.UnitID"),
    QStringLiteral("LEFT JOIN InventoryOnHand IOH ON IOH.WarehouseID={0} "
                   "AND IOH.ItemID=I.ID AND COALESCE(IOH.ItemCombinationID,0)=0"),
    QStringLiteral("WHERE"),
    QStringLiteral("  I.Code={1:s} AND"),
    QStringLiteral("  I.RecordStatusID NOT IN ({2})"),
};

// The placeholder order is reversed from `ItemByCode`: {0} is the item and {1} the warehouse.
// There is no record-status condition and no on-hand ID or UUID column.
const QStringList ItemForSelection = {
    QStringLiteral("SELECT"),
    QStringLiteral("  I.ID               AS [ItemID],"),
    QStringLiteral("  NULL               AS [ItemCombinationID],"),
    QStringLiteral("  I.UnitID           AS [UnitID],"),
    QStringLiteral("  I.Code             AS [Item.Code],"),
    QStringLiteral("  I.Description      AS [Item.Description],"),
    QStringLiteral("  I.UnitID           AS [Item.UnitID],"),
    QStringLiteral("  I.LastCost         AS [Item.LastCost],"),
    QStringLiteral("  I.UseCombination   AS [Item.UseCombination],"),
    QStringLiteral("  I.UseSerial        AS [Item.UseSerial],"),
    QStringLiteral("  I.UseBatch         AS [Item.UseBatch],"),
    QStringLiteral("  I.UseCustomsDeclaration AS [Item.UseCustomsDeclaration],"),
    QStringLiteral("  I.UseMultiUnit     AS [Item.UseMultiUnit],"),
    QStringLiteral("  I.UnitID           AS [BaseUnitID],"),
    QStringLiteral("  I.NoInventory      AS [Item.NoInventory],"),
    QStringLiteral("  I.ConvertEntriesToBaseUnit AS [Item.ConvertEntriesToBaseUnit],"),
    QStringLiteral("  IT.Code            AS [ItemType.Code],"),
    QStringLiteral("  IOH.LastCost       AS [InventoryOnHand.LastCost],"),
    QStringLiteral("  U1.Name            AS [Unit.Name],"),
    QStringLiteral("  U2.Name            AS [BaseUnit.Name]"),
    QStringLiteral("FROM Item I"),
    QStringLiteral("LEFT JOIN ItemType IT ON IT.ID=I.ItemTypeID"),
    QStringLiteral("LEFT JOIN InventoryOnHand IOH ON IOH.WarehouseID={1} "
                   "AND IOH.ItemID=I.ID AND COALESCE(IOH.ItemCombinationID,0)=0"),
    QStringLiteral("LEFT JOIN [Unit] U1 ON U1.ID=I.UnitID"),
    QStringLiteral("LEFT JOIN [Unit] U2 ON U2.ID=I.UnitID"),
    QStringLiteral("WHERE"),
    QStringLiteral("  I.ID={0}"),
};

// The INNER JOIN drops conversion rows whose unit is missing. The unit's decimals and name fill
// the `Decimals` and `UnitName` fields of `TUnitConversionRow`.
const QStringList UnitConversionsOfItem = {
    QStringLiteral("SELECT"),
    QStringLiteral("  ItemUnitConversion.*,"),
    QStringLiteral("  Unit.Decimals AS [Unit.Decimals],"),
    QStringLiteral("  Unit.Name     AS [Unit.Name]"),
    QStringLiteral("FROM ItemUnitConversion"),
    QStringLiteral("INNER JOIN Unit ON Unit.ID=ItemUnitConversion.UnitID"),
    QStringLiteral("WHERE"),
    QStringLiteral("  ItemUnitConversion.ItemID={0}"),
};

namespace {

// A statement with one line replaced, for the batch forms of the single-row lookups.
QStringList WithLine(QStringList ALines, const QString &AOld, const QString &ANew) {
    // The match is on the whole line, leading blanks included, so any change to that line of the
    // single-row statement must be repeated in the caller's `AOld`. `ALines` is a copy, so the
    // source list stays unchanged.
    const qsizetype index = ALines.indexOf(AOld);
    Q_ASSERT(index >= 0);
    ALines[index] = ANew;
    return ALines;
}

} // namespace

// Runs during static initialization and reads `ItemByBarcode`. It works only because that constant
// is defined earlier in this same file, so the definition must stay below it.
const QStringList ItemByBarcodes = [] {
    QStringList lines = WithLine(ItemByBarcode, QStringLiteral("  IB.Barcode={1:s} AND"),
                                 QStringLiteral("  IB.Barcode IN ({1:nfq}) AND"));
    // Inserted right after SELECT; the trailing comma is valid because other columns follow. A
    // barcode shared by several items gives several rows, all tagged with the same
    // [Lookup.Barcode].
    lines.insert(1, QStringLiteral("  IB.Barcode         AS [Lookup.Barcode],"));
    return lines;
}();

// ItemID is selected so that the rows of many items can be split by item. There is no unit join,
// so these rows carry no decimals or unit name.
const QStringList UnitConversionsOfItems = {
    QStringLiteral("SELECT"),
    QStringLiteral("  ID, ItemID, UnitID, Factor, IsVariableFactor, IsVisible, TargetUnitConversionParentID"),
    QStringLiteral("FROM ItemUnitConversion"),
    QStringLiteral("WHERE"),
    QStringLiteral("  ItemID IN ({0:nfq})"),
};

// `ItemBySerial` without the item, type, unit and combination joins. Only the detail's record
// status is checked, so a serial of an item with any status is returned.
const QStringList StockBySerial = {
    QStringLiteral("SELECT"),
    QStringLiteral("  IOH.ItemID,"),
    QStringLiteral("  IOHUD.UnitID,"),
    QStringLiteral("  IOHUD.Quantity,"),
    QStringLiteral("  IOHUD.QuantityItemUnit,"),
    QStringLiteral("  IOHD.Serial,"),
    QStringLiteral("  IOHD.SerialGroup,"),
    QStringLiteral("  IOHD.Batch,"),
    QStringLiteral("  IOHD.CustomsName,"),
    QStringLiteral("  IOHD.CustomsNumber,"),
    QStringLiteral("  IOHD.CustomsInfo,"),
    QStringLiteral("  IOHD.CustomsInfoDate,"),
    QStringLiteral("  IOHD.Cost,"),
    QStringLiteral("  IOHD.ExpirationDate,"),
    QStringLiteral("  IOHD.FabricationDate,"),
    QStringLiteral("  IOHD.FirstReceivedDate,"),
    QStringLiteral("  IOHD.FabricationSite,"),
    QStringLiteral("  IOH.ID     AS [InventoryOnHand.ID],"),
    QStringLiteral("  IOH.UUID   AS [InventoryOnHand.UUID],"),
    QStringLiteral("  IOHD.ID    AS [InventoryOnHandDetail.ID],"),
    QStringLiteral("  IOHD.UUID  AS [InventoryOnHandDetail.UUID],"),
    QStringLiteral("  IOHUD.ID   AS [InventoryOnHandUnitDetail.ID],"),
    QStringLiteral("  IOHUD.UUID AS [InventoryOnHandUnitDetail.UUID]"),
    QStringLiteral("FROM InventoryOnHandDetail IOHD"),
    QStringLiteral("INNER JOIN InventoryOnHand IOH ON IOH.WarehouseID={0} "
                   "AND IOH.UUID=IOHD.InventoryOnHandUUID"),
    QStringLiteral("INNER JOIN InventoryOnHandUnitDetail IOHUD ON IOHUD.InventoryOnHandDetailUUID=IOHD.UUID"),
    QStringLiteral("WHERE"),
    QStringLiteral("  IOHD.Serial={1:s} AND"),
    QStringLiteral("  IOHD.RecordStatusID NOT IN ({2})"),
};

// The serial is trimmed but not upper-cased in SQL, so the caller must compare it through
// `InventoryRules::SerialKey`. Rows with status 2 in either the upload or the line are left out,
// as are NULL or blank serials. {1:nfq} is inserted unquoted as a raw condition. Ordering by
// PIUD.ID puts the earliest line first.
const QStringList CountedSerials = {
    QStringLiteral("SELECT"),
    QStringLiteral("  PIUD.ItemID,"),
    QStringLiteral("  TRIM(PIUD.Serial) AS Serial,"),
    QStringLiteral("  PIU.Description AS [Upload.Description]"),
    QStringLiteral("FROM PhysicalInventoryUploadDetail PIUD"),
    QStringLiteral("INNER JOIN PhysicalInventoryUpload PIU ON PIU.UUID=PIUD.PhysicalInventoryUploadUUID"),
    QStringLiteral("INNER JOIN Item I ON I.ID=PIUD.ItemID"),
    QStringLiteral("WHERE"),
    QStringLiteral("  PIU.PhysicalInventoryUUID={0:s} AND"),
    QStringLiteral("  PIU.RecordStatusID<>2 AND PIUD.RecordStatusID<>2 AND"),
    QStringLiteral("  I.UseSerial=1 AND TRIM(COALESCE(PIUD.Serial,''))<>'' AND"),
    QStringLiteral("  {1:nfq}"),
    QStringLiteral("ORDER BY"),
    QStringLiteral("  PIUD.ID"),
};

} // namespace InventorySql
