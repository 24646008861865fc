/*
 * Builds the item result record set from a fixed table of field specifications. It fills the set
 * from a looked-up row after checking the required columns, and rejects items that may not be
 * counted. A set with fields is obtained only through `CreateItemReturnCDS`. `CopyFields` then
 * needs that set in append or edit mode, and a source positioned on the row to copy.
 */
#include "ItemReturnCDS.h"

#include "DataSetHelpers.h"
#include "InventoryRules.h"
#include "UiExceptions.h"
#include "Util.h"

namespace {

// One column of the set: its name, data type, and size, where a size of 0 is used for types that
// take no size.
struct TFieldSpec {
    const char *Name;
    TFieldType Type;
    int Size;
};

// Text sizes are in characters; "Unicode" columns are wide strings, the others 8-bit strings.
const TFieldSpec ItemReturnFields[] = {
    {"ItemID", ftInteger, 0},
    {"ItemCombinationID", ftInteger, 0},
    {"ItemCombinationDescription", ftWideString, 200},
    {"UnitID", ftInteger, 0},
    {"Quantity", ftExtended, 0},
    {"BaseUnitID", ftInteger, 0},
    {"QuantityItemUnit", ftExtended, 0},
    {"Serial", ftWideString, 200},
    {"SerialGroup", ftWideString, 200},
    {"Batch", ftWideString, 200},
    {"CustomsName", ftWideString, 200},
    {"CustomsNumber", ftInteger, 0},
    {"CustomsInfo", ftWideString, 200},
    {"CustomsInfoDate", ftDate, 0},
    {"Cost", ftExtended, 0},
    {"ExpirationDate", ftDateTime, 0},
    {"FabricationDate", ftDate, 0},
    {"FirstReceivedDate", ftDate, 0},
    {"FabricationSite", ftWideString, 128},
    {"InventoryOnHandID", ftInteger, 0},
    {"InventoryOnHandUUID", ftString, 72},
    {"InventoryOnHandDetailID", ftInteger, 0},
    {"InventoryOnHandDetailUUID", ftString, 72},
    {"InventoryOnHandUnitDetailID", ftInteger, 0},
    {"InventoryOnHandUnitDetailUUID", ftString, 72},
    {"Item.Code", ftString, 200},
    {"Item.Description", ftString, 300},
    {"Item.UseCombination", ftInteger, 0},
    {"Item.UseSerial", ftInteger, 0},
    {"Item.UseBatch", ftInteger, 0},
    {"Item.UseCustomsDeclaration", ftInteger, 0},
    {"Item.UseMultiUnit", ftInteger, 0},
    {"Item.LastCost", ftExtended, 0},
    {"Item.NoInventory", ftInteger, 0},
    {"Item.ConvertEntriesToBaseUnit", ftInteger, 0},
    {"ItemType.Code", ftString, 100},
    {"Unit.Name", ftString, 200},
    {"BaseUnit.Name", ftString, 200},
};

} // namespace

// The list leaves out quantities, trace data and on-hand references. A source without them passes
// the check, and those fields keep their values.
const QStringList TItemReturnCDS::RequiredFields = {
    QStringLiteral("ItemID"),
    QStringLiteral("ItemCombinationID"),
    QStringLiteral("UnitID"),
    QStringLiteral("Unit.Name"),
    QStringLiteral("BaseUnitID"),
    QStringLiteral("BaseUnit.Name"),
    QStringLiteral("Item.Code"),
    QStringLiteral("Item.Description"),
    QStringLiteral("Item.LastCost"),
    QStringLiteral("Item.UseCombination"),
    QStringLiteral("Item.UseSerial"),
    QStringLiteral("Item.UseBatch"),
    QStringLiteral("Item.UseCustomsDeclaration"),
    QStringLiteral("Item.UseMultiUnit"),
    QStringLiteral("Item.NoInventory"),
    QStringLiteral("Item.ConvertEntriesToBaseUnit"),
    QStringLiteral("ItemType.Code"),
};

TItemReturnCDS::TItemReturnCDS(QObject *AOwner) : TClientDataSet(AOwner) {}

void TItemReturnCDS::CopyFields(TDataSet *ADataSet) {
    // All columns are checked before anything is copied, so a source that fails leaves the record
    // unchanged.
    for (const QString &name : RequiredFields) {
        if (FindFieldEx(ADataSet, name) == nullptr) {
            // `FormatSQL` with {0:s} yields the quoted name in the message.
            throw Exception(TUtil::FormatSQL(QStringLiteral("Field: {0:s} not found"), {name}));
        }
    }
    CopyFieldValues(this, ADataSet);
}

std::unique_ptr<TItemReturnCDS> CreateItemReturnCDS() {
    auto result = std::make_unique<TItemReturnCDS>();
    for (const TFieldSpec &spec : ItemReturnFields) {
        // The specification names are plain ASCII, so reading them as Latin-1 keeps them
        // unchanged.
        result->FieldDefs().Add(QString::fromLatin1(spec.Name), spec.Type, spec.Size);
    }
    // Makes the set active and empty; records can be appended only after this step.
    result->CreateDataSet();
    return result;
}

void CheckItemInventoriable(TDataSet *ADataSet) {
    const int noInventory =
        TUtil::VarToInt(FieldByNameEx(ADataSet, QStringLiteral("Item.NoInventory"))->Value());
    const QString typeCode = FieldByNameEx(ADataSet, QStringLiteral("ItemType.Code"))->AsString();
    // The decision is left to the shared rule, so this check and other callers cannot disagree.
    if (!InventoryRules::IsInventoriableItem(noInventory, typeCode)) {
        throw EWarningException(QStringLiteral("El producto no es inventariable"));
    }
}
