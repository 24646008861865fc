/*
 * Resolves the barcodes of a count file to item rows on the server and appends them to an item
 * result dataset. Server answers are cached in three places: by code, as a pointer into a batch
 * dataset plus a record number (a null pointer when no row matched); conversion rows by ItemID;
 * and combination descriptions by UUID. `Prefetch` fills these caches with a few batched queries,
 * so that `AppendItem` and `InsertItem` rarely query per code. Per-dataset `TRecordPlan`s hold the
 * fields to copy, found once. `Merge` and `MoveToThread` let lookups built on other threads be
 * combined, with the batch datasets they own.
 */
#include "CountFileLookup.h"

#include "DataSetHelpers.h"
#include "FormItemSearch.h"
#include "InventorySql.h"
#include "ItemReturnCDS.h"
#include "LocalServerMethods.h"
#include "RemoteConnection.h"
#include "Util.h"

#include <QPointer>
#include <QSet>

namespace {

// Passed as the last argument of the barcode and serial queries.
constexpr int DeletedRecordStatus = 2;

// The barcode as the server's NOCASE collation compares it: ASCII letters folded, nothing else.
QString AsciiCaseKey(const QString &ACode) {
    // For example, "abç" becomes "ABç": only a–z are folded, so codes differing only in non-ASCII
    // case stay distinct keys.
    QString key = ACode;
    for (QChar &ch : key) {
        if (ch >= u'a' && ch <= u'z') {
            ch = QChar(ch.unicode() - (u'a' - u'A'));
        }
    }
    return key;
}

int IntegerOf(TField *AField) {
    const Variant value = AField->Value();
    // Empty and Null read as 0; any other value goes through ToInt64 and is narrowed to int.
    return value.IsEmptyOrNull() ? 0 : static_cast<int>(value.ToInt64());
}

int IntegerOf(TDataSet *ADataSet, const QString &AName) {
    return IntegerOf(FieldByNameEx(ADataSet, AName));
}

// The fields of an answer of `InventorySql::UnitConversionsOfItems`, found once for all its rows.
struct TConversionFields {
    explicit TConversionFields(TDataSet *AConversions)
        : ItemID(FieldByNameEx(AConversions, QStringLiteral("ItemID"))),
          ID(FieldByNameEx(AConversions, QStringLiteral("ID"))),
          UnitID(FieldByNameEx(AConversions, QStringLiteral("UnitID"))),
          Factor(FieldByNameEx(AConversions, QStringLiteral("Factor"))),
          IsVariableFactor(FieldByNameEx(AConversions, QStringLiteral("IsVariableFactor"))),
          IsVisible(FieldByNameEx(AConversions, QStringLiteral("IsVisible"))),
          TargetUnitConversionParentID(
              FieldByNameEx(AConversions, QStringLiteral("TargetUnitConversionParentID"))) {}

    // A Null factor reads as 0, and each flag counts as set only when its value is exactly 1.
    TUnitConversionRow Row() const {
        TUnitConversionRow row;
        row.ID = IntegerOf(ID);
        row.UnitID = IntegerOf(UnitID);
        const Variant factor = Factor->Value();
        row.Factor = factor.IsEmptyOrNull() ? Decimal(0) : factor.ToDecimal();
        row.IsVariableFactor = IntegerOf(IsVariableFactor) == 1;
        row.IsVisible = IntegerOf(IsVisible) == 1;
        row.TargetUnitConversionParentID = IntegerOf(TargetUnitConversionParentID);
        return row;
    }

    TField *ItemID, *ID, *UnitID, *Factor, *IsVariableFactor, *IsVisible, *TargetUnitConversionParentID;
};

} // namespace

TCountFileLookup::TCountFileLookup(TRemoteConnection &AConnection, int AWarehouseID)
    : TCountFileLookup(*AConnection.Server(), AWarehouseID) {}

TCountFileLookup::TCountFileLookup(TKOLMLocalServerMethodsClient &AServer, int AWarehouseID)
    : FServer(AServer), FWarehouseID(AWarehouseID) {}

TCountFileLookup::~TCountFileLookup() = default;

// Codes already cached, or already queued in the current batch, are skipped, so each distinct code
// is asked at most once. A full batch of `BatchSize` codes is sent right away, and the rest at the
// end.
void TCountFileLookup::Prefetch(const QStringList &ACodes) {
    QStringList batch;
    QSet<QString> inBatch;
    const auto flush = [&] {
        if (!batch.isEmpty()) {
            FetchBarcodes(batch);
            batch.clear();
            inBatch.clear();
        }
    };
    for (const QString &code : ACodes) {
        if (FRows.contains(code) || inBatch.contains(code)) {
            continue;
        }
        batch << code;
        inBatch.insert(code);
        if (batch.size() == BatchSize) {
            flush();
        }
    }
    flush();
}

void TCountFileLookup::FetchBarcodes(const QStringList &ACodes) {
    QStringList quoted;
    quoted.reserve(ACodes.size());
    for (const QString &code : ACodes) {
        // Each code is quoted through FormatSQL's string placeholder before the list is joined
        // with commas into the IN list of the query.
        quoted << TUtil::FormatSQL(QStringLiteral("{0:s}"), {code});
    }
    auto rows = std::make_unique<TClientDataSet>();
    const Variant packet = FServer.GL_OpenQuery(
        Variant::Null(),
        TUtil::FormatSQL(InventorySql::ItemByBarcodes,
                         {FWarehouseID, quoted.join(QLatin1Char(',')), DeletedRecordStatus}),
        false);
    // Every asked code is cached as not found before the answer is read. An empty answer, or a
    // code without a matching row, therefore stays cached as absent and is not asked again.
    for (const QString &code : ACodes) {
        FRows.insert(code, {nullptr, 0});
    }
    if (packet.IsEmptyOrNull()) {
        return;
    }
    rows->SetData(packet.ToBytes());
    // The server compares barcodes ignoring ASCII case: a row answers every asked code that is equal to it
    // that way, and the first row of a barcode is the one a lookup of that barcode alone would take.
    QHash<QString, int> firstRowOf;
    TField *barcode = FieldByNameEx(rows.get(), QStringLiteral("Lookup.Barcode"));
    // This pass keeps the first record number per case-folded barcode. Asked codes "abc" and "ABC"
    // then both resolve to the first row whose barcode is, for example, "Abc".
    for (rows->First(); !rows->Eof(); rows->Next()) {
        const QString key = AsciiCaseKey(barcode->AsString());
        if (!firstRowOf.contains(key)) {
            firstRowOf.insert(key, rows->RecNo());
        }
    }
    QList<int> convertedItems;
    QSet<int> seenItems;
    TField *unitField = FieldByNameEx(rows.get(), QStringLiteral("UnitID"));
    TField *itemField = FieldByNameEx(rows.get(), QStringLiteral("ItemID"));
    TField *baseUnitField = FieldByNameEx(rows.get(), QStringLiteral("BaseUnitID"));
    for (const QString &code : ACodes) {
        // The value 0 is the look-up's default, so codes without a row keep their not-found entry.
        const int recNo = firstRowOf.value(AsciiCaseKey(code), 0);
        if (recNo == 0) {
            continue;
        }
        FRows.insert(code, {rows.get(), recNo});
        rows->SetRecNo(recNo);
        const int unitID = IntegerOf(unitField);
        const int itemID = IntegerOf(itemField);
        // Conversion rows are needed only for items whose row unit is set and differs from the
        // base unit. Items already cached or already queued in this batch are not queued again.
        if (unitID != 0 && unitID != IntegerOf(baseUnitField) && !FConversions.contains(itemID) &&
            !seenItems.contains(itemID)) {
            seenItems.insert(itemID);
            convertedItems << itemID;
        }
    }
    // `FBatches` owns the dataset; the `FRows` entries inserted above point into it, so it must
    // live as long as they do.
    FBatches.push_back(std::move(rows));
    if (!convertedItems.isEmpty()) {
        FetchConversions(convertedItems);
    }
}

// Items are asked in slices of `BatchSize`. Each item gets an empty list before its query, so an
// item whose answer is empty or has no rows stays cached with no conversions and `Conversions`
// does not query it again.
void TCountFileLookup::FetchConversions(const QList<int> &AItemIDs) {
    for (qsizetype from = 0; from < AItemIDs.size(); from += BatchSize) {
        QStringList ids;
        for (int itemID : AItemIDs.mid(from, BatchSize)) {
            ids << QString::number(itemID);
            FConversions.insert(itemID, {});
        }
        const Variant packet = FServer.GL_OpenQuery(
            Variant::Null(),
            TUtil::FormatSQL(InventorySql::UnitConversionsOfItems, {ids.join(QLatin1Char(','))}), false);
        if (packet.IsEmptyOrNull()) {
            continue;
        }
        TClientDataSet conversions;
        conversions.SetData(packet.ToBytes());
        const TConversionFields fields(&conversions);
        for (conversions.First(); !conversions.Eof(); conversions.Next()) {
            // Rows are grouped by their own ItemID, and keep the order of the answer.
            FConversions[IntegerOf(fields.ItemID)].append(fields.Row());
        }
    }
}

// The steps of `TFormItemSearch::AppendBarcodeRecord` for the rows of one answer, with every field found
// once instead of by name for every record.
struct TCountFileLookup::TRecordPlan {
    // Only the first required field missing from the rows is remembered. Construction does not
    // fail; the error is raised by `InsertItem` when an item from these rows is appended.
    TRecordPlan(TClientDataSet *ARows, TItemReturnCDS *AResult) : Result(AResult), Copy(AResult, ARows) {
        for (const QString &name : TItemReturnCDS::RequiredFields) {
            if (FindFieldEx(ARows, name) == nullptr && MissingColumn.isEmpty()) {
                MissingColumn = name;
            }
        }
        const auto row = [ARows](const char *AName) {
            return FieldByNameEx(ARows, QString::fromLatin1(AName));
        };
        const auto result = [AResult](const char *AName) {
            return FieldByNameEx(AResult, QString::fromLatin1(AName));
        };
        RowLastCost = row("InventoryOnHand.LastCost");
        RowOnHandID = row("InventoryOnHand.ID");
        RowOnHandUUID = row("InventoryOnHand.UUID");
        // Looked up without raising, because only rows with a combination need it; `InsertItem`
        // checks it for null.
        RowCombinationUUID = FindFieldEx(ARows, QStringLiteral("ItemCombination.UUID"));
        Quantity = result("Quantity");
        QuantityItemUnit = result("QuantityItemUnit");
        Cost = result("Cost");
        OnHandID = result("InventoryOnHandID");
        OnHandUUID = result("InventoryOnHandUUID");
        UnitID = result("UnitID");
        UnitName = result("Unit.Name");
        BaseUnitID = result("BaseUnitID");
        BaseUnitName = result("BaseUnit.Name");
        CombinationID = result("ItemCombinationID");
        CombinationDescription = result("ItemCombinationDescription");
    }

    QPointer<TItemReturnCDS> Result;
    TFieldValueCopier Copy;
    QString MissingColumn;
    TField *RowLastCost, *RowOnHandID, *RowOnHandUUID, *RowCombinationUUID;
    TField *Quantity, *QuantityItemUnit, *Cost, *OnHandID, *OnHandUUID, *UnitID, *UnitName, *BaseUnitID,
        *BaseUnitName, *CombinationID, *CombinationDescription;
};

const TCountFileLookup::TRecordPlan &TCountFileLookup::PlanFor(TClientDataSet *ARows,
                                                               TItemReturnCDS *AResult) {
    // The reference creates an empty entry for a new dataset, which the check below then fills.
    std::shared_ptr<TRecordPlan> &plan = FPlans[ARows];
    // A plan holds the fields of the result set it was made for; another set (or a new one at the same
    // address) gets its own.
    if (!plan || plan->Result != AResult) {
        plan = std::make_shared<TRecordPlan>(ARows, AResult);
    }
    return *plan;
}

bool TCountFileLookup::AppendItem(const QString &ACode, TItemReturnCDS *AResult) {
    if (!InsertItem(ACode, AResult)) {
        return false;
    }
    AResult->Post();
    return true;
}

// The new record is left in append state without `Post`; `AppendItem` posts it. A code not seen
// before costs one single-code query, and an unknown code returns false without touching
// `AResult`.
bool TCountFileLookup::InsertItem(const QString &ACode, TItemReturnCDS *AResult) {
    if (!FRows.contains(ACode)) {
        FetchBarcodes({ACode});
    }
    const auto [rows, recNo] = FRows.value(ACode);
    if (rows == nullptr) {
        return false;
    }
    // Several codes share one batch dataset, so its cursor has to be moved to this code's record
    // before the plan copies from it.
    rows->SetRecNo(recNo);
    const TRecordPlan &plan = PlanFor(rows, AResult);
    AResult->Append();
    if (!plan.MissingColumn.isEmpty()) {
        throw Exception(TUtil::FormatSQL(QStringLiteral("Field: {0:s} not found"), {plan.MissingColumn}));
    }
    plan.Copy.Copy();
    // Each line is appended with quantity 1 in the counted unit.
    plan.Quantity->SetValue(1);
    // Left at 0 so that the detail dialog converts it with the unit's factor.
    plan.QuantityItemUnit->SetValue(0);
    plan.Cost->SetValue(plan.RowLastCost->Value());
    plan.OnHandID->SetValue(plan.RowOnHandID->Value());
    plan.OnHandUUID->SetValue(plan.RowOnHandUUID->Value());
    // A row without a unit is counted in the item's base unit, name included.
    if (TUtil::VarToInt(plan.UnitID->Value()) == 0) {
        plan.UnitID->SetValue(plan.BaseUnitID->Value());
        plan.UnitName->SetValue(plan.BaseUnitName->Value());
    }
    if (TUtil::VarToInt(plan.CombinationID->Value()) != 0) {
        if (plan.RowCombinationUUID == nullptr) {
            throw EDatabaseError(QStringLiteral("Field 'ItemCombination.UUID' not found"));
        }
        // The description comes from the server once per combination UUID and is cached
        // afterwards.
        plan.CombinationDescription->SetValue(
            CombinationDescription(TUtil::VarToString(plan.RowCombinationUUID->Value())));
    }
    return true;
}

// Unlike barcodes, serials are neither batched nor cached: each call runs its own query and copies
// only the first row of the answer.
bool TCountFileLookup::AppendSerialItem(const QString &ACode, TItemReturnCDS *AResult) {
    const Variant packet = FServer.GL_OpenQuery(
        Variant::Null(),
        TUtil::FormatSQL(InventorySql::ItemBySerial, {FWarehouseID, ACode, DeletedRecordStatus}), false);
    if (packet.IsEmptyOrNull()) {
        return false;
    }
    TClientDataSet row;
    row.SetData(packet.ToBytes());
    if (row.IsEmpty()) {
        return false;
    }
    row.First();
    AResult->Append();
    AResult->CopyFields(&row);
    // The result fields are named "<table>ID" and "<table>UUID", while the answer uses
    // "<table>.ID" and "<table>.UUID".
    for (const QString &table : {QStringLiteral("InventoryOnHand"), QStringLiteral("InventoryOnHandDetail"),
                                 QStringLiteral("InventoryOnHandUnitDetail")}) {
        FieldByNameEx(AResult, table + QStringLiteral("ID"))
            ->SetValue(FieldByNameEx(&row, table + QStringLiteral(".ID"))->Value());
        FieldByNameEx(AResult, table + QStringLiteral("UUID"))
            ->SetValue(FieldByNameEx(&row, table + QStringLiteral(".UUID"))->Value());
    }
    if (IntegerOf(AResult, QStringLiteral("ItemCombinationID")) != 0) {
        FieldByNameEx(AResult, QStringLiteral("ItemCombinationDescription"))
            ->SetValue(CombinationDescription(
                FieldByNameEx(&row, QStringLiteral("ItemCombination.UUID"))->AsString()));
    }
    AResult->Post();
    return true;
}

// On a miss, the items are fetched one at a time. The returned list is empty when the server had
// no rows for the item.
const QList<TUnitConversionRow> &TCountFileLookup::Conversions(int AItemID) {
    if (!FConversions.contains(AItemID)) {
        FetchConversions({AItemID});
    }
    return FConversions[AItemID];
}

// Entries already present here win over the other lookup's. Its batch datasets are taken over so
// that the record pointers copied from its code cache stay valid. The other lookup is left empty;
// its combination descriptions and plans are not taken over.
void TCountFileLookup::Merge(TCountFileLookup &AOther) {
    for (auto row = AOther.FRows.cbegin(); row != AOther.FRows.cend(); ++row) {
        if (!FRows.contains(row.key())) {
            FRows.insert(row.key(), row.value());
        }
    }
    for (auto conversions = AOther.FConversions.cbegin(); conversions != AOther.FConversions.cend();
         ++conversions) {
        if (!FConversions.contains(conversions.key())) {
            FConversions.insert(conversions.key(), conversions.value());
        }
    }
    for (auto &batch : AOther.FBatches) {
        FBatches.push_back(std::move(batch));
    }
    AOther.FBatches.clear();
    AOther.FRows.clear();
    AOther.FConversions.clear();
}

// Only the batch datasets owned here are moved; `FPlans` and the caches are left as they are.
void TCountFileLookup::MoveToThread(QThread *AThread) {
    for (const auto &batch : FBatches) {
        batch->moveToThread(AThread);
    }
}

// Whatever the server returns, Null included, is cached, so each UUID is asked at most once per
// lookup.
Variant TCountFileLookup::CombinationDescription(const QString &AUUID) {
    auto found = FCombinationDescriptions.find(AUUID);
    if (found == FCombinationDescriptions.end()) {
        found = FCombinationDescriptions.insert(
            AUUID, FServer.POS_GetItemCombinationDescription(Variant::Null(), AUUID));
    }
    return *found;
}
