#pragma once

#include "Variant.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class TClientDataSet;

/// The base of the differences that an adjustment posts, asked for when the comparison has movements since
/// the copy.
namespace AdjustBase {
/// No movement since the copy: nothing was asked; the documents are as they always were.
inline constexpr int NotAsked = 0;
/// The differences as compared against the copy.
inline constexpr int Copy = 1;
/// Counted − (theoretical + moved since the copy): what moved during the count is not posted again.
inline constexpr int CurrentStock = 2;
} // namespace AdjustBase

/// The session values that the adjustment rows are stamped with.
struct TAdjustContext {
    int StoreID = 0;
    QString Workstation;
    int UserID = 0;
    /// The physical inventory's warehouse.
    int WarehouseID = 0;
    /// New UUIDs (`TUtil::NewUUID` unless a test fixes them).
    std::function<QString()> NewUUID;
    /// The current date-time (`DateTimeUtil::Now` unless a test fixes it).
    std::function<TDateTime()> Now;
    /// `POS_GetInventoryOnHandSecure`(store, warehouse, item, combination): a data packet whose first row has
    /// the ID and UUID of the on-hand record of the item and combination in the warehouse.
    std::function<QByteArray(int AStoreID, int AWarehouseID, int AItemID, int AItemCombinationID)>
        GetInventoryOnHand;
    /// One of `AdjustBase`; unless `NotAsked`, the documents and orders record it in AdjustBase and carry
    /// `Notes`.
    int Base = AdjustBase::NotAsked;
    QString Notes;
};

/// The five working tables of the adjustments, each created from the server's empty table schema.
struct TAdjustTables {
    TAdjustTables();
    ~TAdjustTables();
    TAdjustTables(const TAdjustTables &) = delete;
    TAdjustTables &operator=(const TAdjustTables &) = delete;

    /// The table names in the order of `GL_GetTableSchema` and of the save document.
    static const QStringList Names;
    /// The dataset of a table by its position in `Names`.
    TClientDataSet *Table(int AIndex) const;

    std::unique_ptr<TClientDataSet> InventoryDocument;
    std::unique_ptr<TClientDataSet> InventoryDocumentDetail;
    std::unique_ptr<TClientDataSet> InventoryDocumentOrder;
    std::unique_ptr<TClientDataSet> InventoryDocumentOrderDetail;
    std::unique_ptr<TClientDataSet> InventoryOnHandDetail;
};

/// Turns the difference rows of a comparison into an entry movement for the surpluses and an exit movement
/// for the shortages: an inventory document and an inventory document order per movement with one line
/// each per difference row, the on-hand details that tracked items still lack, and the physical inventory
/// set to the applied state. Everything is built locally; nothing is sent.
class TInventoryAdjustBuilder {
public:
    explicit TInventoryAdjustBuilder(TAdjustContext AContext);

    /// Builds all rows from `AInput` (the input statement's rows, in ItemID/UnitID order; edited locally
    /// when an on-hand detail is created for a row) into `ATables`, then updates and posts the physical
    /// inventory row of `APhysicalInventory`. Raises the warning of `PrepareInventoryOnHandDetail` (and any
    /// dataset error) before `APhysicalInventory` is touched.
    void Build(TClientDataSet *AInput, TAdjustTables &ATables, TClientDataSet *APhysicalInventory);

    /// `Build` in steps, for input read in pages: `Begin` makes the four UUIDs, clears the totals and takes
    /// the moment that every row of the adjustment is stamped with (`TAdjustContext::Now` is read once), each
    /// `AddInput` adds the lines of a page's rows (in input order, from its first row up to the first row
    /// whose ItemID is `AUntilItemID` or more; every row when it is negative), `Finish` adds the movements
    /// and updates the physical inventory row.
    void Begin();
    void AddInput(TClientDataSet *AInput, TAdjustTables &ATables, qint64 AUntilItemID = -1);
    void Finish(TAdjustTables &ATables, TClientDataSet *APhysicalInventory);

    /// Stamps the new row being inserted into `ADataSet`: ID 0, a new UUID, creation and update date-time
    /// (the adjustment's moment once `Begin` took it, otherwise the current one) and user, RecordStatusID 1.
    void SetNewRecordFields(TClientDataSet *ADataSet) const;
    /// Copies the 17 comparison columns of the current row of `ASource` into the row being edited in
    /// `ATarget`. Raises when a column is missing in either.
    static void CopyCompareFields(TClientDataSet *ATarget, TClientDataSet *ASource);
    /// Creates the on-hand detail that a serial, batch or customs-tracked difference row still lacks and
    /// writes its ID (0) and UUID back into the row. Raises the warning "El producto 'X' esta configura para
    /// usar serie y el dato esta vacío" (or lote, pedimento) when the trace value is missing.
    void PrepareInventoryOnHandDetail(TClientDataSet *AInput, TClientDataSet *AOnHandDetail) const;

    /// The 17 columns copied from a difference row into the document and order lines.
    static const QStringList CompareFields;

    // Results of `Build`.
    QString EntryDocumentUUID;
    QString ExitDocumentUUID;
    QString EntryOrderUUID;
    QString ExitOrderUUID;
    /// Sum of QuantityDiff over the surplus rows (0 or positive) and over the shortage rows (0 or negative).
    Decimal SumQuantityIn = 0;
    Decimal SumQuantityOut = 0;
    /// Value of each movement: the sum of QuantityItemUnitDiff × Cost over its rows (negative for the exit).
    Decimal SumAmountIn = 0;
    Decimal SumAmountOut = 0;
    int EntryLines = 0;
    int ExitLines = 0;

private:
    struct TStampFields;
    void Stamp(const TStampFields &AFields) const;
    void AddMovement(TAdjustTables &ATables, bool AEntry);
    /// The adjustment's moment as a value (taken by `Begin`), or the current one before it.
    Variant Moment() const;

    TAdjustContext FContext;
    // Every row of one adjustment is stamped with one moment: reading the clock in local time for each of
    // hundreds of thousands of lines looked the time zone up (a file system call) every time.
    std::optional<Variant> FMoment;
};
