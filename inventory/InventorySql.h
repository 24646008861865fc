#pragma once

#include <QString>
#include <QStringList>

/// The SQL templates and filters of the physical inventory editor, the item lookups and the item detail
/// dialog. Multi-line statements are lists of lines, to be filled with `TUtil::FormatSQL`, which joins them
/// with line breaks.
namespace InventorySql {

/// The header of one physical inventory; {0:s}: its UUID.
extern const QString PhysicalInventoryByUUID;
/// Filter of `POS_GetStores`.
extern const QString StoresFilter;
/// Filter of `POS_GetWarehouses`; {0}: the store's ID.
extern const QString WarehousesFilter;
/// The on-hand row of an item; {0}: warehouse, {1}: item, {2}: combination (0 when none).
extern const QString InventoryOnHandOfItem;
/// Filter of `POS_GetItemTypes` for the inventoriable type codes; {0:s}..{3:s}: the codes.
extern const QString ItemTypesFilter;
/// Server filter of the item search dialog; {0:lk}: the search text.
extern const QString ItemSearchFilter;
/// Local filter of the item search dialog's list; {0:lk}: the typed text.
extern const QString ItemListLocalFilter;
/// Type map of `GL_OpenQuery2` that types the null column ItemCombinationID as a 32-bit integer.
extern const QString ItemCombinationTypeMap;

/// Uploads of a physical inventory, newest first; {0:s}: the document's UUID.
extern const QStringList UploadsOfDocument;
/// Counted lines of one upload, newest first; {0:s}: the upload's UUID (empty: columns, no rows).
extern const QStringList LinesOfUpload;
/// Item by barcode; {0}: warehouse, {1:s}: barcode, {2}: the deleted record status.
extern const QStringList ItemByBarcode;
/// Item by a serial in the warehouse's stock; {0}: warehouse, {1:s}: serial, {2}: deleted status.
extern const QStringList ItemBySerial;
/// Item by its code, run with `ItemCombinationTypeMap`; {0}: warehouse, {1:s}: code, {2}: deleted status.
extern const QStringList ItemByCode;
/// The item chosen in the search dialog, with `ItemCombinationTypeMap`; {0}: item, {1}: warehouse.
extern const QStringList ItemForSelection;
/// Unit conversions of an item with the unit's decimals and name; {0}: item.
extern const QStringList UnitConversionsOfItem;
/// `ItemByBarcode` for many barcodes in one statement, each row with its barcode as [Lookup.Barcode];
/// {0}: warehouse, {1:nfq}: the quoted barcodes separated by commas, {2}: deleted status.
extern const QStringList ItemByBarcodes;
/// The columns of `UnitConversionsOfItem` that a count line's conversion reads, for many items in one
/// statement; {0:nfq}: item IDs separated by commas.
extern const QStringList UnitConversionsOfItems;
/// The stock row of a serial in a warehouse; {0}: warehouse, {1:s}: serial, {2}: deleted status.
extern const QStringList StockBySerial;
/// The counted lines of an inventory's live uploads that name a serial of a serial-numbered item, earliest
/// first: ItemID, Serial, [Upload.Description]; {0:s}: inventory UUID, {1:nfq}: a further condition on the
/// line `PIUD` ("1=1" for every such line).
extern const QStringList CountedSerials;

} // namespace InventorySql
