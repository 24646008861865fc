/*
 * Builds the SQL of the count comparison, the adjustment input, moved-item counts and a few small
 * lookups from fixed line lists, and lets callers splice in optional lines: the counted-items
 * join, a difference filter and a group filter. Each public statement function assembles its
 * lines, then passes them to TUtil::FormatSQL with the inventory UUID as the only argument, which
 * fills every {0:s}. AdjustInputPage then edits a finished adjustment statement by text, so it
 * depends on those statements keeping a top-level WHERE on a line of its own.
 */
#include "CountsSql.h"

#include "Exception.h"
#include "Util.h"

namespace CountsSql {

namespace {

// Fixed parts of the comparison and adjustment statements; the optional lines go in between.
const QStringList SummaryHead = {
    QStringLiteral("SELECT"),
    QStringLiteral("  IOHUDC.ItemID,"),
    QStringLiteral("  IOHUDC.UnitID,"),
    QStringLiteral("  SUM(IOHUDC.Quantity) AS [Quantity],"),
    QStringLiteral("  SUM(IOHUDC.QuantityItemUnit) AS [QuantityItemUnit],"),
    QStringLiteral("  SUM(COALESCE(IOHUDC.Quantity2Compare,0)) AS [Quantity2Compare],"),
    QStringLiteral("  SUM(COALESCE(IOHUDC.Quantity2CompareBaseUnit,0)) AS [Quantity2CompareBaseUnit],"),
    QStringLiteral("  SUM(COALESCE(IOHUDC.Quantity2Compare,0) - IOHUDC.Quantity) AS [QuantityDiff],"),
    QStringLiteral(
        "  SUM(COALESCE(IOHUDC.Quantity2CompareBaseUnit,0) - IOHUDC.QuantityItemUnit) AS [QuantityItemUnitDiff],"),
    QStringLiteral(
        "  SUM((COALESCE(IOHUDC.Quantity2CompareBaseUnit,0) - IOHUDC.QuantityItemUnit) * IOHUDC.Cost) AS [CostDiff],"
        " SUM(COALESCE(IOHUDC.QuantityMovedSinceCopy,0)) AS [QuantityMovedSinceCopy],"),
    QStringLiteral("  MIN(I.Code) AS [Item.Code],"),
    QStringLiteral("  MIN(I.Description) AS [Item.Description],"),
    QStringLiteral("  MIN(U1.Name) AS [Unit.Name],"),
    QStringLiteral("  MIN(U2.Name) AS [BaseUnit.Name]"),
    QStringLiteral("FROM InventoryOnHandUnitDetailCompare IOHUDC"),
};

// Inner joins: a compare row whose item or unit has no row in those tables is left out of the
// summary.
const QStringList SummaryMiddle = {
    QStringLiteral("INNER JOIN Item I ON I.ID=IOHUDC.ItemID"),
    QStringLiteral("INNER JOIN [Unit] U1 ON U1.ID=IOHUDC.UnitID"),
    QStringLiteral("INNER JOIN [Unit] U2 ON U2.ID=IOHUDC.BaseUnitID"),
    QStringLiteral("WHERE"),
};

// Grouping by item and unit only, so rows of different serials, batches or combinations of one
// item and unit add up into one summary row.
const QStringList SummaryTail = {
    QStringLiteral("  IOHUDC.PhysicalInventoryUUID={0:s} AND"),
    QStringLiteral("  IOHUDC.Quantity2Compare IS NOT NULL AND"),
    QStringLiteral("  (IOHUDC.Quantity <> 0 OR IOHUDC.Quantity2Compare <> 0)"),
    QStringLiteral("GROUP BY"),
    QStringLiteral("  IOHUDC.ItemID,"),
    QStringLiteral("  IOHUDC.UnitID"),
};

// Kept apart from SummaryTail so that the HAVING line can go between GROUP BY and ORDER BY.
const QStringList SummaryOrder = {
    QStringLiteral("ORDER BY"),
    QStringLiteral("  IOHUDC.ItemID,"),
    QStringLiteral("  IOHUDC.UnitID"),
};

const QStringList DetailHead = {
    QStringLiteral("SELECT"),
    QStringLiteral("  IOHUDC.ItemID,"),
    QStringLiteral("  IOHUDC.UnitID,"),
    QStringLiteral("  IOHUDC.ItemCombinationDescription,"),
    QStringLiteral("  IOHUDC.Serial,"),
    QStringLiteral("  IOHUDC.Batch,"),
    QStringLiteral("  IOHUDC.CustomsInfo,"),
    QStringLiteral("  U1.Name AS [Unit.Name],"),
    QStringLiteral("  U2.Name AS [BaseUnit.Name],"),
    QStringLiteral("  IOHUDC.Quantity AS [Quantity],"),
    QStringLiteral("  IOHUDC.QuantityItemUnit AS [QuantityItemUnit],"),
    QStringLiteral("  COALESCE(IOHUDC.Quantity2Compare,0) AS [Quantity2Compare],"),
    QStringLiteral("  COALESCE(IOHUDC.Quantity2CompareBaseUnit,0) AS [Quantity2CompareBaseUnit],"),
    QStringLiteral("  COALESCE(IOHUDC.Quantity2Compare,0) - IOHUDC.Quantity AS [QuantityDiff],"),
    QStringLiteral(
        "  COALESCE(IOHUDC.Quantity2CompareBaseUnit,0) - IOHUDC.QuantityItemUnit AS [QuantityItemUnitDiff],"),
    QStringLiteral(
        "  (COALESCE(IOHUDC.Quantity2CompareBaseUnit,0) - IOHUDC.QuantityItemUnit) * IOHUDC.Cost AS [CostDiff],"
        " COALESCE(IOHUDC.QuantityMovedSinceCopy,0) AS [QuantityMovedSinceCopy],"),
    QStringLiteral("  IB.Barcode AS [ItemBarcode.Barcode],"),
    QStringLiteral("  OD01.Name  AS [OptionDetail01.Name],"),
    QStringLiteral("  OD02.Name  AS [OptionDetail02.Name],"),
    QStringLiteral("  OD03.Name  AS [OptionDetail03.Name],"),
    QStringLiteral("  OD04.Name  AS [OptionDetail04.Name]"),
    QStringLiteral("FROM InventoryOnHandUnitDetailCompare IOHUDC"),
};

// COALESCE(...,0) on both sides lets a row without combination match the default barcode without
// combination; the left joins keep rows that have no barcode or options.
const QStringList DetailMiddle = {
    QStringLiteral("INNER JOIN [Unit] U1 ON U1.ID=IOHUDC.UnitID"),
    QStringLiteral("INNER JOIN [Unit] U2 ON U2.ID=IOHUDC.BaseUnitID"),
    QStringLiteral("LEFT JOIN ItemBarcode IB ON IB.ItemID=IOHUDC.ItemID AND COALESCE(IB.ItemCombinationID,0)=COALESCE(IOHUDC.ItemCombinationID,0) AND IB.[Default]=1"),
    QStringLiteral("LEFT JOIN ItemCombination IC ON IC.ID=IOHUDC.ItemCombinationID"),
    QStringLiteral("LEFT JOIN  OptionDetail OD01 ON OD01.ID=IC.OptionDetail01ID"),
    QStringLiteral("LEFT JOIN  OptionDetail OD02 ON OD02.ID=IC.OptionDetail02ID"),
    QStringLiteral("LEFT JOIN  OptionDetail OD03 ON OD03.ID=IC.OptionDetail03ID"),
    QStringLiteral("LEFT JOIN  OptionDetail OD04 ON OD04.ID=IC.OptionDetail04ID"),
    QStringLiteral("WHERE"),
};

// Unlike the summary there is no GROUP BY: one output row per compare row.
const QStringList DetailTail = {
    QStringLiteral("  IOHUDC.PhysicalInventoryUUID={0:s} AND"),
    QStringLiteral("  IOHUDC.Quantity2Compare IS NOT NULL AND"),
    QStringLiteral("  (IOHUDC.Quantity <> 0 OR IOHUDC.Quantity2Compare <> 0)"),
    QStringLiteral("ORDER BY"),
    QStringLiteral("  IOHUDC.ItemID,"),
    QStringLiteral("  IOHUDC.UnitID"),
};

const QStringList AdjustHead = {
    QStringLiteral("SELECT"),
    QStringLiteral("  IOHUDC.*,"),
    QStringLiteral("  I.Code                   AS [ItemCode],"),
    QStringLiteral("  I.Description            AS [ItemDescription],"),
    QStringLiteral("  I.UseCombination         AS [Item.UseCombination],"),
    QStringLiteral("  I.UseSerial              AS [Item.UseSerial],"),
    QStringLiteral("  I.UseBatch               AS [Item.UseBatch],"),
    QStringLiteral("  I.UseCustomsDeclaration  AS [Item.UseCustomsDeclaration],"),
    QStringLiteral("  I.UseMultiUnit           AS [Item.UseMultiUnit],"),
    QStringLiteral("  IB.Barcode               AS [ItemBarcode],"),
    QStringLiteral("  IC.UUID                  AS [ItemCombinationUUID],"),
    QStringLiteral("  COALESCE(IOHUDC.Quantity2Compare,0) - IOHUDC.Quantity AS [QuantityDiff],"),
    QStringLiteral("  COALESCE(IOHUDC.Quantity2CompareBaseUnit,0) - IOHUDC.QuantityItemUnit AS [QuantityItemUnitDiff]"),
    QStringLiteral("FROM InventoryOnHandUnitDetailCompare IOHUDC"),
    QStringLiteral("INNER JOIN Item I ON I.ID=IOHUDC.ItemID"),
    QStringLiteral("LEFT JOIN ItemBarcode IB ON IB.ItemID=IOHUDC.ItemID AND COALESCE(IB.ItemCombinationID,0)=COALESCE(IOHUDC.ItemCombinationID,0) AND IB.[Default]=1"),
    QStringLiteral("LEFT JOIN ItemCombination IC ON IC.ID=IOHUDC.ItemCombinationID"),
};

// Keeps only rows whose count differs from the theoretical quantity, the rows an adjustment has to
// move.
const QStringList AdjustTail = {
    QStringLiteral("WHERE"),
    QStringLiteral("  (COALESCE(IOHUDC.Quantity2Compare,0) - IOHUDC.Quantity) <> 0 AND"),
    QStringLiteral("  IOHUDC.PhysicalInventoryUUID={0:s} AND"),
    QStringLiteral("  IOHUDC.Quantity2Compare IS NOT NULL AND"),
    QStringLiteral("  (IOHUDC.Quantity <> 0 OR IOHUDC.Quantity2Compare <> 0)"),
    QStringLiteral("ORDER BY"),
    QStringLiteral("  IOHUDC.ItemID,"),
    QStringLiteral("  IOHUDC.UnitID"),
};

// The adjustment input against the current stock: the theoretical quantity plus what moved since the copy
// (kept in base units, turned into the row's unit by the row's own factor).
const QString RowFactor =
    QStringLiteral("COALESCE(NULLIF(IOHUDC.QuantityItemUnit,0) / NULLIF(IOHUDC.Quantity,0),"
                   " NULLIF(IOHUDC.Quantity2CompareBaseUnit,0) / NULLIF(IOHUDC.Quantity2Compare,0), 1)");
// Example: QuantityItemUnit 24 and Quantity 2 give a factor of 12. QuantityMovedSinceCopy −12 base
// units is −1 in the row's unit, so with Quantity2Compare 3 the difference is 3 − (2 − 1) = 2.
// When Quantity is 0, the counted side's factor is used, then 1.
const QString CurrentDiff = QStringLiteral("ROUND(COALESCE(IOHUDC.Quantity2Compare,0) - (IOHUDC.Quantity + "
                                           "COALESCE(IOHUDC.QuantityMovedSinceCopy,0) / %1), 6)")
                                .arg(RowFactor);
// No factor is needed here: the moved quantity is already in base units, like QuantityItemUnit.
const QString CurrentItemUnitDiff =
    QStringLiteral("ROUND(COALESCE(IOHUDC.Quantity2CompareBaseUnit,0) - (IOHUDC.QuantityItemUnit + "
                   "COALESCE(IOHUDC.QuantityMovedSinceCopy,0)), 6)");

// Starts from AdjustHead and ends like AdjustTail, but measures each difference against the
// theoretical quantity plus what moved since the copy.
QStringList AdjustCurrentInput(const QString &ASqlInner)
{
    QStringList lines = AdjustHead;
    // indexOf needs these strings to match AdjustHead's lines character for character.
    lines[lines.indexOf(QStringLiteral("  COALESCE(IOHUDC.Quantity2Compare,0) - IOHUDC.Quantity AS [QuantityDiff],"))] =
        QStringLiteral("  ") + CurrentDiff + QStringLiteral(" AS [QuantityDiff],");
    lines[lines.indexOf(QStringLiteral(
        "  COALESCE(IOHUDC.Quantity2CompareBaseUnit,0) - IOHUDC.QuantityItemUnit AS [QuantityItemUnitDiff]"))] =
        QStringLiteral("  ") + CurrentItemUnitDiff + QStringLiteral(" AS [QuantityItemUnitDiff]");
    // A row with nothing counted or theoretical still qualifies when stock moved since the copy,
    // because then its current difference can be non-zero.
    lines << ASqlInner << QStringLiteral("WHERE") << QStringLiteral("  ") + CurrentDiff + QStringLiteral(" <> 0 AND")
          << QStringLiteral("  IOHUDC.PhysicalInventoryUUID={0:s} AND")
          << QStringLiteral("  IOHUDC.Quantity2Compare IS NOT NULL AND")
          << QStringLiteral("  (IOHUDC.Quantity <> 0 OR IOHUDC.Quantity2Compare <> 0 OR "
                            "COALESCE(IOHUDC.QuantityMovedSinceCopy,0) <> 0)")
          << QStringLiteral("ORDER BY") << QStringLiteral("  IOHUDC.ItemID,") << QStringLiteral("  IOHUDC.UnitID");
    return lines;
}

// The rows are counted only when a movement line was stored after the copy (lines are never removed): without
// one no row moved, in this run or an earlier one, and the answer is 0 without reading the rows. A copy that
// did not record its last line is always counted.
const QStringList MovedItemCount = {
    QStringLiteral("SELECT CASE WHEN EXISTS (SELECT 1 FROM PhysicalInventory P WHERE P.UUID={0:s} AND"),
    QStringLiteral("  (P.CopyLastMovementLineID IS NULL OR"),
    QStringLiteral(
        "   EXISTS (SELECT 1 FROM InventoryDocumentDetail L WHERE L.ID>P.CopyLastMovementLineID)))"),
    QStringLiteral("THEN (SELECT COUNT(*) FROM ("),
    QStringLiteral("  SELECT DISTINCT IOHUDC.ItemID, COALESCE(IOHUDC.ItemCombinationID,0)"),
    QStringLiteral("  FROM InventoryOnHandUnitDetailCompare IOHUDC"),
    QString(),
    QStringLiteral("  WHERE"),
    QStringLiteral("    IOHUDC.PhysicalInventoryUUID={0:s} AND"),
    QStringLiteral("    IOHUDC.Quantity2Compare IS NOT NULL AND"),
    QStringLiteral("    COALESCE(IOHUDC.QuantityMovedSinceCopy,0) <> 0"),
    QStringLiteral(") AS M) ELSE 0 END AS [MovedItems]"),
};

} // namespace

// Counts the detail lines of every upload of the inventory, whatever upload they came in.
const QStringList UploadLineCount = {
    QStringLiteral("SELECT COUNT(*)"),
    QStringLiteral("FROM PhysicalInventoryUploadDetail PIUD"),
    QStringLiteral("INNER JOIN PhysicalInventoryUpload PIU ON PIU.UUID=PIUD.PhysicalInventoryUploadUUID"),
    QStringLiteral("WHERE"),
    QStringLiteral("  PIU.PhysicalInventoryUUID={0:s}"),
};

// Restricts compare rows to items that have at least one upload line in the inventory. GROUP BY
// gives one row per item, so the inner join does not multiply compare rows.
const QStringList CountedItemsJoin = {
    QStringLiteral("INNER JOIN ("),
    QStringLiteral("  SELECT"),
    QStringLiteral("    PIUD.ItemID"),
    QStringLiteral("  FROM PhysicalInventoryUploadDetail PIUD"),
    QStringLiteral("  INNER JOIN PhysicalInventoryUpload PIU ON PIU.UUID=PIUD.PhysicalInventoryUploadUUID"),
    QStringLiteral("  WHERE"),
    QStringLiteral("    PIU.PhysicalInventoryUUID={0:s}"),
    QStringLiteral("  GROUP BY"),
    QStringLiteral("    PIUD.ItemID"),
    QStringLiteral(") AS PIUD ON PIUD.ItemID=IOHUDC.ItemID"),
};

// Ends in AND, so it must stand before the tail's first condition, right after WHERE.
const QString OnlyDifferencesLine = QStringLiteral("  (COALESCE(IOHUDC.Quantity2Compare,0) - IOHUDC.Quantity) <> 0 AND");
// Tested on the group's rows as they are added up: a search of every row's group for a difference (a
// correlated EXISTS) cost SQLite about a third of the summary's time.
const QString OnlyDifferencesGroupLine = QStringLiteral(
    "HAVING MAX(CASE WHEN (COALESCE(IOHUDC.Quantity2Compare,0) - IOHUDC.Quantity) <> 0 THEN 1 ELSE 0 END) = 1");
// The UUID of the document, not of an inventory, fills the placeholder.
const QString FolioOfDocument = QStringLiteral("SELECT Folio FROM InventoryDocument WHERE UUID={0:s}");

// Order of the pieces: head, join text, WHERE, row filter, tail with GROUP BY, group filter, ORDER
// BY. An empty piece stays as an empty line.
QStringList CompareSummary(const QString &ASqlInner, const QString &ASqlFilter, const QString &ASqlGroupFilter)
{
    return SummaryHead + QStringList{ASqlInner} + SummaryMiddle + QStringList{ASqlFilter} + SummaryTail +
           QStringList{ASqlGroupFilter} + SummaryOrder;
}

QStringList CompareDetail(const QString &ASqlInner, const QString &ASqlFilter)
{
    return DetailHead + QStringList{ASqlInner} + DetailMiddle + QStringList{ASqlFilter} + DetailTail;
}

QStringList AdjustInput(const QString &ASqlInner)
{
    return AdjustHead + QStringList{ASqlInner} + AdjustTail;
}

// Type 1 gives no join, so every compare row of the inventory takes part. Any other type limits
// the rows to items with an uploaded line.
QString CountedItemsJoinText(const QString &AUUID, int APhysicalInventoryType)
{
    if (APhysicalInventoryType == 1) {
        return {};
    }
    return TUtil::FormatSQL(CountedItemsJoin, {AUUID});
}

QString UploadLineCountStatement(const QString &AUUID)
{
    return TUtil::FormatSQL(UploadLineCount, {AUUID});
}

// The row filter is always empty here; only the HAVING line narrows the summary.
QString CompareSummaryStatement(const QString &AUUID, int APhysicalInventoryType, bool AShowAll)
{
    // A summary row adds up every row of its item and unit: testing the difference row by row would leave a
    // counted serial or batch without difference out of the counted total of its item.
    const QString groupFilter = AShowAll ? QString() : OnlyDifferencesGroupLine;
    return TUtil::FormatSQL(
        CompareSummary(CountedItemsJoinText(AUUID, APhysicalInventoryType), QString(), groupFilter), {AUUID});
}

// Here the difference is tested row by row, so a serial or batch without difference is left out of
// the detail unless AShowAll is set.
QString CompareDetailStatement(const QString &AUUID, int APhysicalInventoryType, bool AShowAll)
{
    const QString filter = AShowAll ? QString() : OnlyDifferencesLine;
    return TUtil::FormatSQL(CompareDetail(CountedItemsJoinText(AUUID, APhysicalInventoryType), filter), {AUUID});
}

QString AdjustInputStatement(const QString &AUUID, int APhysicalInventoryType)
{
    return TUtil::FormatSQL(AdjustInput(CountedItemsJoinText(AUUID, APhysicalInventoryType)), {AUUID});
}

QString AdjustInputCurrentStockStatement(const QString &AUUID, int APhysicalInventoryType)
{
    return TUtil::FormatSQL(AdjustCurrentInput(CountedItemsJoinText(AUUID, APhysicalInventoryType)), {AUUID});
}

// Example: AFromItemID 120 with AOneItem false inserts "  IOHUDC.ItemID>=120 AND" right after
// WHERE; with AOneItem true it inserts "=120". ALimit 500 appends "LIMIT 500" after ORDER BY. A
// missing AFromItemID or an ALimit of 0 or less leaves that part out.
QString AdjustInputPage(const QString &AStatement, std::optional<qint64> AFromItemID, bool AOneItem, int ALimit)
{
    // Both input statements have one top-level WHERE line; the page's condition goes first after it, where
    // the index on (PhysicalInventoryUUID, ItemID, UnitID) serves it in the statement's own order.
    static const QString where = QStringLiteral("\r\nWHERE\r\n");
    // The join's own WHERE is indented, so only the unindented top-level one matches. This relies
    // on the lines having been joined with CRLF.
    const qsizetype at = AStatement.indexOf(where);
    if (at < 0) {
        throw Exception(QStringLiteral("The adjustment input statement has no WHERE line"));
    }
    QString page = AStatement;
    if (AFromItemID) {
        // Prepended rather than appended, so the AND at the end chains it to the conditions
        // already there.
        page.insert(at + where.size(), QStringLiteral("  IOHUDC.ItemID%1%2 AND\r\n")
                                           .arg(AOneItem ? QStringLiteral("=") : QStringLiteral(">="))
                                           .arg(*AFromItemID));
    }
    if (ALimit > 0) {
        page += QStringLiteral("\r\nLIMIT %1").arg(ALimit);
    }
    return page;
}

// Counts the distinct item and combination pairs that moved since the copy, with the same
// counted-items limit as the other statements.
QString MovedItemCountStatement(const QString &AUUID, int APhysicalInventoryType)
{
    QStringList lines = MovedItemCount;
    // Index 6 is the empty element of MovedItemCount, between FROM and WHERE. Adding or removing a
    // line above it shifts the index. The empty join text of type 1 leaves an empty line.
    lines[6] = CountedItemsJoinText(AUUID, APhysicalInventoryType);
    return TUtil::FormatSQL(lines, {AUUID});
}

QString FolioStatement(const QString &ADocumentUUID)
{
    return TUtil::FormatSQL(FolioOfDocument, {ADocumentUUID});
}

} // namespace CountsSql
