/*
 * Builds, in local datasets only, the entry and exit inventory adjustments from the difference
 * rows of a physical inventory comparison. Begin fixes four UUIDs and one timestamp and clears the
 * totals. Each AddInput pass appends a document line and an order line for every non-zero
 * difference row, first creating any on-hand detail that a traced item lacks, and adds to the
 * totals of the row's sign. Finish appends a document and an order header for each side that has
 * lines, then posts the physical inventory row with links to those orders. The UUIDs, totals, line
 * counters and moment are shared state across these calls, so Begin must come before AddInput and
 * Finish. Each Append or Edit ends in Post, or in Cancel and rethrow when a step raises, so no
 * dataset is left inserting or editing.
 */
#include "InventoryAdjust.h"

#include "ClientDataSet.h"
#include "Exception.h"
#include "UiExceptions.h"
#include "Util.h"

#include <cmath>

namespace {

TField *FieldOf(TClientDataSet *ADataSet, const QString &AName) {
    return ADataSet->FieldByName(AName);
}

void SetValue(TClientDataSet *ADataSet, const QString &AName, const Variant &AValue) {
    FieldOf(ADataSet, AName)->SetValue(AValue);
}

// An empty or null value reads as zero, so a difference row without a value counts as no
// difference and AddInput skips it.
Decimal NumberOf(TField *AField) {
    const Variant value = AField->Value();
    return value.IsEmptyOrNull() ? Decimal(0) : value.ToDecimal();
}

// Empty or null reads as 0, and the 64-bit value is narrowed to int. The result feeds the tracking
// flags (compared with 1) and the item and combination IDs passed to the on-hand lookup.
int IntegerOf(TClientDataSet *ADataSet, const QString &AName) {
    const Variant value = FieldOf(ADataSet, AName)->Value();
    return value.IsEmptyOrNull() ? 0 : static_cast<int>(value.ToInt64());
}

QString TextOf(TClientDataSet *ADataSet, const QString &AName) {
    return FieldOf(ADataSet, AName)->AsString();
}

// Copies every column of the source's current row that the destination also has (by name).
void CopyRowByName(TClientDataSet *ADestination, TClientDataSet *ASource) {
    // Only the source's current row is read. Columns the destination lacks are skipped without a
    // lookup error, unlike FieldOf. In AddMovement this carries the posted document's stamp,
    // store, warehouse, amount, status, Base and Notes into the order.
    for (int i = 0; i < ASource->FieldCount(); ++i) {
        TField *source = ASource->Fields()[i];
        if (TField *target = ADestination->FindField(source->FieldName())) {
            target->SetValue(source->Value());
        }
    }
}

} // namespace

// The position of each name matters: Table(i) returns the members in this same order, and the
// constructor names each dataset from it.
const QStringList TAdjustTables::Names = {
    QStringLiteral("InventoryDocument"),      QStringLiteral("InventoryDocumentDetail"),
    QStringLiteral("InventoryDocumentOrder"), QStringLiteral("InventoryDocumentOrderDetail"),
    QStringLiteral("InventoryOnHandDetail"),
};

TAdjustTables::TAdjustTables()
    : InventoryDocument(std::make_unique<TClientDataSet>()),
      InventoryDocumentDetail(std::make_unique<TClientDataSet>()),
      InventoryDocumentOrder(std::make_unique<TClientDataSet>()),
      InventoryDocumentOrderDetail(std::make_unique<TClientDataSet>()),
      InventoryOnHandDetail(std::make_unique<TClientDataSet>()) {
    // Each dataset takes the name at its position. Table raises for any position past 4, so this
    // list and Table must stay the same length.
    for (int i = 0; i < Names.size(); ++i) {
        Table(i)->SetName(Names.at(i));
    }
}

TAdjustTables::~TAdjustTables() = default;

// Positions 0 to 4 map to the five members. Any other value, for example 5 or -1, raises.
TClientDataSet *TAdjustTables::Table(int AIndex) const {
    switch (AIndex) {
    case 0:
        return InventoryDocument.get();
    case 1:
        return InventoryDocumentDetail.get();
    case 2:
        return InventoryDocumentOrder.get();
    case 3:
        return InventoryDocumentOrderDetail.get();
    case 4:
        return InventoryOnHandDetail.get();
    default:
        throw Exception(QStringLiteral("Adjustment table index %1 out of range").arg(AIndex));
    }
}

// Each name is looked up in the input and in both line tables. The list includes
// InventoryOnHandDetailID and InventoryOnHandDetailUUID, which carry a newly created on-hand
// detail into the lines.
const QStringList TInventoryAdjustBuilder::CompareFields = {
    QStringLiteral("ItemID"),
    QStringLiteral("ItemCombinationID"),
    QStringLiteral("ItemCombinationUUID"),
    QStringLiteral("UnitID"),
    QStringLiteral("Cost"),
    QStringLiteral("ItemCode"),
    QStringLiteral("ItemDescription"),
    QStringLiteral("ItemBarcode"),
    QStringLiteral("ItemCombinationDescription"),
    QStringLiteral("InventoryOnHandDetailID"),
    QStringLiteral("InventoryOnHandDetailUUID"),
    QStringLiteral("Serial"),
    QStringLiteral("Batch"),
    QStringLiteral("CustomsInfo"),
    QStringLiteral("CustomsName"),
    QStringLiteral("CustomsNumber"),
    QStringLiteral("CustomsInfoDate"),
};

// Missing generators are filled with the real UUID and clock functions, so later calls invoke them
// without checks. A caller that supplies its own gets fixed values instead.
TInventoryAdjustBuilder::TInventoryAdjustBuilder(TAdjustContext AContext) : FContext(std::move(AContext)) {
    if (!FContext.NewUUID) {
        FContext.NewUUID = [] { return TUtil::NewUUID(); };
    }
    if (!FContext.Now) {
        FContext.Now = [] { return DateTimeUtil::Now(); };
    }
}

// The stamp's fields of a dataset, found once for all the rows a page adds.
struct TInventoryAdjustBuilder::TStampFields {
    // The seven columns are looked up once, so AddInput stamps every appended row through stored
    // pointers rather than seven name lookups per row.
    explicit TStampFields(TClientDataSet *ADataSet)
        : ID(FieldOf(ADataSet, QStringLiteral("ID"))), UUID(FieldOf(ADataSet, QStringLiteral("UUID"))),
          CreationDate(FieldOf(ADataSet, QStringLiteral("CreationDate"))),
          CreationUserID(FieldOf(ADataSet, QStringLiteral("CreationUserID"))),
          LastUpdate(FieldOf(ADataSet, QStringLiteral("LastUpdate"))),
          LastUpdateUserID(FieldOf(ADataSet, QStringLiteral("LastUpdateUserID"))),
          RecordStatusID(FieldOf(ADataSet, QStringLiteral("RecordStatusID"))) {}
    TField *ID, *UUID, *CreationDate, *CreationUserID, *LastUpdate, *LastUpdateUserID, *RecordStatusID;
};

void TInventoryAdjustBuilder::SetNewRecordFields(TClientDataSet *ADataSet) const {
    Stamp(TStampFields(ADataSet));
}

// Before Begin, FMoment is empty and each call reads the clock. After Begin, every stamp, the
// document dates and the physical inventory update share one value.
Variant TInventoryAdjustBuilder::Moment() const {
    return FMoment ? *FMoment : Variant::FromDateTime(FContext.Now());
}

// The moment is read once, so a row's creation and update dates are equal. Each stamped row calls
// the UUID generator once. ID 0 marks the row as new.
void TInventoryAdjustBuilder::Stamp(const TStampFields &AFields) const {
    const Variant now = Moment();
    AFields.ID->SetValue(0);
    AFields.UUID->SetValue(FContext.NewUUID());
    AFields.CreationDate->SetValue(now);
    AFields.CreationUserID->SetValue(FContext.UserID);
    AFields.LastUpdate->SetValue(now);
    AFields.LastUpdateUserID->SetValue(FContext.UserID);
    AFields.RecordStatusID->SetValue(1);
}

namespace {

// The comparison columns of a target dataset paired with the input's, found once per page.
std::vector<std::pair<TField *, TField *>> CompareFieldPairs(TClientDataSet *ATarget,
                                                             TClientDataSet *ASource) {
    // There is one pair per CompareFields entry, in that order: target first, source second.
    // CopyPairs copies each second field into its first.
    std::vector<std::pair<TField *, TField *>> pairs;
    for (const QString &name : TInventoryAdjustBuilder::CompareFields) {
        pairs.emplace_back(FieldOf(ATarget, name), FieldOf(ASource, name));
    }
    return pairs;
}

void CopyPairs(const std::vector<std::pair<TField *, TField *>> &APairs) {
    for (const auto &[target, source] : APairs) {
        target->SetValue(source->Value());
    }
}

} // namespace

void TInventoryAdjustBuilder::CopyCompareFields(TClientDataSet *ATarget, TClientDataSet *ASource) {
    CopyPairs(CompareFieldPairs(ATarget, ASource));
}

void TInventoryAdjustBuilder::PrepareInventoryOnHandDetail(TClientDataSet *AInput,
                                                           TClientDataSet *AOnHandDetail) const {
    // A flag counts only when its value is exactly 1; null reads as 0.
    const bool useSerial = IntegerOf(AInput, QStringLiteral("Item.UseSerial")) == 1;
    const bool useBatch = IntegerOf(AInput, QStringLiteral("Item.UseBatch")) == 1;
    const bool useCustoms = IntegerOf(AInput, QStringLiteral("Item.UseCustomsDeclaration")) == 1;
    // Untracked items need no on-hand detail, and their input row is left as it was.
    if (!useSerial && !useBatch && !useCustoms) {
        return;
    }
    // The warnings name the row's item code (the input statement selects it as ItemCode).
    const VariantList code{TextOf(AInput, QStringLiteral("ItemCode"))};
    // The checks run in the order serial, batch, customs. A row missing several values raises only
    // the first warning that applies.
    if (useSerial && TextOf(AInput, QStringLiteral("Serial")).isEmpty()) {
        throw EWarningException(TUtil::FormatSQL(
            QStringLiteral("El producto {0:s} esta configura para usar serie y el dato esta vacío"), code));
    }
    if (useBatch && TextOf(AInput, QStringLiteral("Batch")).isEmpty()) {
        throw EWarningException(TUtil::FormatSQL(
            QStringLiteral("El producto {0:s} esta configura para usar lote y el dato esta vacío"), code));
    }
    if (useCustoms && TextOf(AInput, QStringLiteral("CustomsInfo")).isEmpty()) {
        throw EWarningException(TUtil::FormatSQL(
            QStringLiteral("El producto {0:s} esta configura para usar pedimento y el dato esta vacío"),
            code));
    }
    // A non-empty detail UUID means the row already has a detail, so nothing is created; the
    // checks above still ran for it.
    if (!TextOf(AInput, QStringLiteral("InventoryOnHandDetailUUID")).isEmpty()) {
        return;
    }

    // If stamping, a copy or the lookup raises, the catch cancels the half-filled detail so the
    // dataset does not stay inserting.
    AOnHandDetail->Append();
    try {
        SetNewRecordFields(AOnHandDetail);
        static const QStringList copied = {
            QStringLiteral("InventoryOnHandID"),
            QStringLiteral("InventoryOnHandUUID"),
            QStringLiteral("Serial"),
            QStringLiteral("SerialGroup"),
            QStringLiteral("Batch"),
            QStringLiteral("CustomsName"),
            QStringLiteral("CustomsNumber"),
            QStringLiteral("CustomsInfo"),
            QStringLiteral("CustomsInfoDate"),
            QStringLiteral("ExpirationDate"),
            QStringLiteral("FabricationDate"),
            QStringLiteral("FabricationSite"),
            QStringLiteral("Cost"),
        };
        for (const QString &name : copied) {
            SetValue(AOnHandDetail, name, FieldOf(AInput, name)->Value());
        }
        // StoreID comes from the session context, not from the input row.
        SetValue(AOnHandDetail, QStringLiteral("StoreID"), FContext.StoreID);

        // When the copied InventoryOnHandUUID is empty, the server lookup overwrites both the
        // InventoryOnHandID and InventoryOnHandUUID copied above.
        if (TextOf(AOnHandDetail, QStringLiteral("InventoryOnHandUUID")).isEmpty()) {
            // The theoretical copy had no on-hand record of the item in the warehouse: ask the server for it.
            if (!FContext.GetInventoryOnHand) {
                throw Exception(QStringLiteral("No on-hand lookup available for the adjustments"));
            }
            TClientDataSet onHand;
            // Only the first row of the returned packet is read. An empty packet raises the
            // warning, and the catch discards the detail.
            onHand.SetData(FContext.GetInventoryOnHand(
                FContext.StoreID, FContext.WarehouseID, IntegerOf(AInput, QStringLiteral("ItemID")),
                IntegerOf(AInput, QStringLiteral("ItemCombinationID"))));
            if (onHand.IsEmpty()) {
                throw EWarningException(TUtil::FormatSQL(
                    QStringLiteral("No se encontró la existencia del producto {0:s} en el almacén"), code));
            }
            SetValue(AOnHandDetail, QStringLiteral("InventoryOnHandID"),
                     FieldOf(&onHand, QStringLiteral("ID"))->Value());
            SetValue(AOnHandDetail, QStringLiteral("InventoryOnHandUUID"),
                     FieldOf(&onHand, QStringLiteral("UUID"))->Value());
        }
        AOnHandDetail->Post();
    } catch (...) {
        AOnHandDetail->Cancel();
        throw;
    }

    // This runs only after the detail was posted; its ID is the 0 set by the stamp. Because
    // CompareFields includes these two columns, the later CopyPairs in AddInput carry the new
    // detail into both lines.
    AInput->Edit();
    try {
        SetValue(AInput, QStringLiteral("InventoryOnHandDetailID"),
                 FieldOf(AOnHandDetail, QStringLiteral("ID"))->Value());
        SetValue(AInput, QStringLiteral("InventoryOnHandDetailUUID"),
                 FieldOf(AOnHandDetail, QStringLiteral("UUID"))->Value());
        AInput->Post();
    } catch (...) {
        AInput->Cancel();
        throw;
    }
}

void TInventoryAdjustBuilder::Build(TClientDataSet *AInput, TAdjustTables &ATables,
                                    TClientDataSet *APhysicalInventory) {
    // Runs the three steps once over the whole input; a limit of -1 means every row.
    Begin();
    AddInput(AInput, ATables);
    Finish(ATables, APhysicalInventory);
}

void TInventoryAdjustBuilder::Begin() {
    EntryDocumentUUID = FContext.NewUUID();
    ExitDocumentUUID = FContext.NewUUID();
    EntryOrderUUID = FContext.NewUUID();
    ExitOrderUUID = FContext.NewUUID();
    FMoment = Variant::FromDateTime(FContext.Now());
    SumQuantityIn = SumQuantityOut = SumAmountIn = SumAmountOut = 0;
    EntryLines = ExitLines = 0;
}

void TInventoryAdjustBuilder::AddInput(TClientDataSet *AInput, TAdjustTables &ATables, qint64 AUntilItemID) {
    TClientDataSet *docLines = ATables.InventoryDocumentDetail.get();
    TClientDataSet *orderLines = ATables.InventoryDocumentOrderDetail.get();
    const int warehouseID = FContext.WarehouseID;

    // An empty page adds nothing and leaves the totals and line counters unchanged.
    if (AInput->IsEmpty()) {
        return;
    }
    // With a negative limit, no ItemID field is looked up and the loop runs to the page's end.
    TField *itemID = AUntilItemID >= 0 ? FieldOf(AInput, QStringLiteral("ItemID")) : nullptr;
    TField *inputDiff = FieldOf(AInput, QStringLiteral("QuantityDiff"));
    TField *inputBaseDiff = FieldOf(AInput, QStringLiteral("QuantityItemUnitDiff"));
    TField *inputCost = FieldOf(AInput, QStringLiteral("Cost"));
    const TStampFields docStamp(docLines);
    const TStampFields orderStamp(orderLines);
    const auto docCopy = CompareFieldPairs(docLines, AInput);
    const auto orderCopy = CompareFieldPairs(orderLines, AInput);
    TField *docWarehouse = FieldOf(docLines, QStringLiteral("WarehouseID"));
    TField *docQuantity = FieldOf(docLines, QStringLiteral("Quantity"));
    TField *docBaseQuantity = FieldOf(docLines, QStringLiteral("QuantityItemUnit"));
    TField *docParent = FieldOf(docLines, QStringLiteral("InventoryDocumentUUID"));
    TField *docLine = FieldOf(docLines, QStringLiteral("Line"));
    TField *orderStore = FieldOf(orderLines, QStringLiteral("StoreID"));
    TField *orderTargetStore = FieldOf(orderLines, QStringLiteral("TargetStoreID"));
    TField *orderWarehouse = FieldOf(orderLines, QStringLiteral("WarehouseID"));
    TField *orderQuantity = FieldOf(orderLines, QStringLiteral("Quantity"));
    TField *orderBaseQuantity = FieldOf(orderLines, QStringLiteral("QuantityItemUnit"));
    TField *orderParent = FieldOf(orderLines, QStringLiteral("InventoryDocumentOrderUUID"));
    TField *orderLine = FieldOf(orderLines, QStringLiteral("Line"));

    AInput->First();
    while (!AInput->Eof()) {
        // The loop stops at the first row whose ItemID reaches the limit. For example, with limit
        // 500 and rows 498, 499, 500, only the first two are processed. A row with a null ItemID
        // never stops the loop.
        if (itemID && !itemID->IsNull() && itemID->Value().ToInt64() >= AUntilItemID) {
            break;
        }
        const Decimal quantityDiff = NumberOf(inputDiff);
        // A zero or null difference adds no line and leaves the counters untouched.
        if (quantityDiff == 0) {
            AInput->Next();
            continue;
        }
        const Decimal baseDiff = NumberOf(inputBaseDiff);
        const Decimal cost = NumberOf(inputCost);

        // Both lines are appended together, so a failure in any later step cancels both.
        docLines->Append();
        orderLines->Append();
        try {
            Stamp(docStamp);
            Stamp(orderStamp);
            docWarehouse->SetValue(warehouseID);
            docQuantity->SetValue(quantityDiff);
            docBaseQuantity->SetValue(baseDiff);
            orderStore->SetValue(FContext.StoreID);
            orderTargetStore->SetValue(FContext.StoreID);
            orderWarehouse->SetValue(warehouseID);
            // The document line keeps the signed difference, while the order line stores its
            // magnitude. For example, -3 gives document -3 and order 3.
            orderQuantity->SetValue(std::fabs(quantityDiff));
            orderBaseQuantity->SetValue(std::fabs(baseDiff));

            // This must run before the copies below, so the detail ID and UUID it writes into the
            // input row reach both lines.
            PrepareInventoryOnHandDetail(AInput, ATables.InventoryOnHandDetail.get());
            CopyPairs(docCopy);
            CopyPairs(orderCopy);

            int line = 0;
            if (quantityDiff < 0) {
                line = ++ExitLines;
                docParent->SetValue(ExitDocumentUUID);
                orderParent->SetValue(ExitOrderUUID);
                SumQuantityOut += quantityDiff;
                SumAmountOut += baseDiff * cost;
            } else {
                line = ++EntryLines;
                docParent->SetValue(EntryDocumentUUID);
                orderParent->SetValue(EntryOrderUUID);
                SumQuantityIn += quantityDiff;
                SumAmountIn += baseDiff * cost;
            }
            docLine->SetValue(line);
            orderLine->SetValue(line);
            docLines->Post();
            orderLines->Post();
        } catch (...) {
            docLines->Cancel();
            orderLines->Cancel();
            throw;
        }
        // Advancing only after both posts means a raised row stays current in AInput.
        AInput->Next();
    }
}

void TInventoryAdjustBuilder::Finish(TAdjustTables &ATables, TClientDataSet *APhysicalInventory) {
    // A side's quantity total is non-zero exactly when it has a line, because all of its rows
    // share one sign. A side without lines therefore gets no document or order.
    if (SumQuantityIn != 0) {
        AddMovement(ATables, true);
    }
    if (SumQuantityOut != 0) {
        AddMovement(ATables, false);
    }

    // This is the same moment that stamped the lines when Begin ran first.
    const Variant now = Moment();
    APhysicalInventory->Edit();
    try {
        SetValue(APhysicalInventory, QStringLiteral("LastUpdate"), now);
        SetValue(APhysicalInventory, QStringLiteral("LastUpdateUserID"), FContext.UserID);
        SetValue(APhysicalInventory, QStringLiteral("DocumentStatusID"), 6);
        // A link is written only for a movement that exists; a link left from an earlier, failed attempt
        // would point at an order that was never stored.
        SetValue(APhysicalInventory, QStringLiteral("InventoryDocumentOrderAdjustInUUID"),
                 SumQuantityIn != 0 ? Variant(EntryOrderUUID) : Variant::Null());
        SetValue(APhysicalInventory, QStringLiteral("InventoryDocumentOrderAdjustOutUUID"),
                 SumQuantityOut != 0 ? Variant(ExitOrderUUID) : Variant::Null());
        APhysicalInventory->Post();
    } catch (...) {
        APhysicalInventory->Cancel();
        throw;
    }
}

// The document is posted first, and the order is then built from the document's row.
void TInventoryAdjustBuilder::AddMovement(TAdjustTables &ATables, bool AEntry) {
    TClientDataSet *doc = ATables.InventoryDocument.get();
    TClientDataSet *order = ATables.InventoryDocumentOrder.get();
    const Decimal quantity = AEntry ? SumQuantityIn : SumQuantityOut;

    doc->Append();
    try {
        SetNewRecordFields(doc);
        // This replaces the UUID from the stamp with the one Begin made, which the side's document
        // lines already reference in InventoryDocumentUUID.
        SetValue(doc, QStringLiteral("UUID"), AEntry ? EntryDocumentUUID : ExitDocumentUUID);
        SetValue(doc, QStringLiteral("OriginInventoryDocumentOrderUUID"),
                 AEntry ? EntryOrderUUID : ExitOrderUUID);
        SetValue(doc, QStringLiteral("DocumentDate"), Moment());
        SetValue(doc, QStringLiteral("StoreID"), FContext.StoreID);
        SetValue(doc, QStringLiteral("Workstation"), FContext.Workstation);
        SetValue(doc, QStringLiteral("WarehouseID"), FContext.WarehouseID);
        SetValue(doc, QStringLiteral("CurrencyID"), Variant::Null());
        // Quantity keeps the sign of its side here; the order below stores its magnitude.
        SetValue(doc, QStringLiteral("Quantity"), quantity);
        SetValue(doc, QStringLiteral("Amount"), AEntry ? SumAmountIn : SumAmountOut);
        SetValue(doc, QStringLiteral("DocumentTypeID"), AEntry ? 60 : 59);
        SetValue(doc, QStringLiteral("DocumentStatusID"), 1);
        SetValue(doc, QStringLiteral("DocumentConceptID"), 0);
        SetValue(doc, QStringLiteral("ErpSendStatusID"), 1);
        // Base and Notes are written only when asked. CopyRowByName then carries them into the
        // order as well.
        if (FContext.Base != AdjustBase::NotAsked) {
            SetValue(doc, QStringLiteral("AdjustBase"), FContext.Base);
            SetValue(doc, QStringLiteral("Notes"), FContext.Notes);
        }
        doc->Post();
    } catch (...) {
        doc->Cancel();
        throw;
    }

    order->Append();
    try {
        // The posted document row supplies most columns. The lines after this replace those that
        // differ: the order's own UUID, empty origins, a target store and warehouse equal to its
        // own, the magnitude of the quantity, and its type.
        CopyRowByName(order, doc);
        SetValue(order, QStringLiteral("UUID"), AEntry ? EntryOrderUUID : ExitOrderUUID);
        SetValue(order, QStringLiteral("OriginInventoryDocumentOrderUUID"), Variant::Null());
        SetValue(order, QStringLiteral("OriginInventoryDocumentUUID"), Variant::Null());
        SetValue(order, QStringLiteral("TargetStoreID"), FieldOf(order, QStringLiteral("StoreID"))->Value());
        SetValue(order, QStringLiteral("TargetWarehouseID"),
                 FieldOf(order, QStringLiteral("WarehouseID"))->Value());
        SetValue(order, QStringLiteral("Quantity"), std::fabs(quantity));
        SetValue(order, QStringLiteral("DocumentTypeID"), AEntry ? 78 : 77);
        order->Post();
    } catch (...) {
        order->Cancel();
        throw;
    }
}
