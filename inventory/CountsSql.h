#pragma once

#include <QString>
#include <QStringList>
#include <optional>

/// The SQL templates of the comparison against theoretical stock and of the inventory adjustments.
/// Multi-line statements are lists of lines, filled with `TUtil::FormatSQL`, which joins them with CR LF;
/// an optional line left empty still gives an empty line.
namespace CountsSql {

/// Number of counted lines in all uploads of a physical inventory; {0:s}: the document's UUID.
extern const QStringList UploadLineCount;
/// Join that keeps only items counted in some upload of the document (type 2, "Parcial"); {0:s}: the
/// document's UUID. Formatted on its own and then inserted as one line of a statement.
extern const QStringList CountedItemsJoin;
/// The only-differences condition line of the comparison ("Solo diferencias").
extern const QString OnlyDifferencesLine;
/// The summary's only-differences line, after its GROUP BY: every item and unit that has a row with a
/// difference, with all of its rows added up.
extern const QString OnlyDifferencesGroupLine;
/// The folio the server gave an inventory document; {0:s}: the document's UUID.
extern const QString FolioOfDocument;

/// Comparison summary per ItemID and UnitID (31 lines); `ASqlInner` is line 16, `ASqlFilter` line 21 (a
/// condition on each row), `ASqlGroupFilter` line 28 (a condition on each group, after the GROUP BY);
/// {0:s}: the document's UUID.
QStringList CompareSummary(const QString &ASqlInner, const QString &ASqlFilter, const QString &ASqlGroupFilter);
/// Comparison detail per combination, serial, batch and customs declaration (39 lines); `ASqlInner` is
/// line 23, `ASqlFilter` line 33; {0:s}: the document's UUID.
QStringList CompareDetail(const QString &ASqlInner, const QString &ASqlFilter);
/// The difference rows that the adjustments turn into movements (26 lines), ordered by ItemID and UnitID;
/// `ASqlInner` is line 18; {0:s}: the document's UUID.
QStringList AdjustInput(const QString &ASqlInner);

/// The join text of a document: `CountedItemsJoin` formatted with `AUUID` for type 2 ("Parcial"), empty for
/// type 1 ("Total").
QString CountedItemsJoinText(const QString &AUUID, int APhysicalInventoryType);
/// The filled statements, ready for `GL_OpenQuery`.
QString UploadLineCountStatement(const QString &AUUID);
QString CompareSummaryStatement(const QString &AUUID, int APhysicalInventoryType, bool AShowAll);
QString CompareDetailStatement(const QString &AUUID, int APhysicalInventoryType, bool AShowAll);
QString AdjustInputStatement(const QString &AUUID, int APhysicalInventoryType);
/// The difference rows against the current stock: counted − (theoretical + moved since the copy), in the
/// row's unit and in base units, for every row whose difference so taken is not 0; otherwise as
/// `AdjustInputStatement`.
QString AdjustInputCurrentStockStatement(const QString &AUUID, int APhysicalInventoryType);
/// One page of an adjustment input statement (either of the two above): its rows of the items from
/// `AFromItemID` on (every item when there is none), or of that item alone (`AOneItem`), and at most
/// `ALimit` of them (0: all). The rows
/// keep the statement's order, so that pages cut between two items read one after the other give the
/// statement's rows.
QString AdjustInputPage(const QString &AStatement, std::optional<qint64> AFromItemID, bool AOneItem, int ALimit);
/// One row, one column "MovedItems": how many items (item and combination) among the compared rows moved
/// since the copy (only counted items for type 2).
QString MovedItemCountStatement(const QString &AUUID, int APhysicalInventoryType);
QString FolioStatement(const QString &ADocumentUUID);

} // namespace CountsSql
