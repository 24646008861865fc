/*
 * A dialog completes an inventory item-detail record that still lacks a unit, factor, cost,
 * quantity, serial, batch or customs data, and it can also complete the record without being
 * shown. ValidateInfo first asks NeedsDetail whether anything is missing. If so, it loads the
 * item's unit conversions and on-hand row through LoadUnitData, and SetItemDetail shows only the
 * panels the item uses and fills the editors. TryAutoComplete then writes the record silently when
 * nothing needs typing; otherwise the dialog runs and btnOkClick validates and posts. The record
 * keeps Cost per base unit and QuantityItemUnit in base units, while the editors show cost per
 * chosen unit, so every write converts through the factor. FLoading is set whenever the code fills
 * editors itself, so the change handlers stay quiet.
 */
#include "FormItemDetailEdit.h"

#include "BackgroundProcess.h"
#include "DataSetHelpers.h"
#include "DialogService.h"
#include "InventoryContext.h"
#include "InventoryEdits.h"
#include "InventoryJson.h"
#include "InventoryRules.h"
#include "InventorySql.h"
#include "LocalServerMethods.h"
#include "LookupComboBox.h"
#include "RemoteConnection.h"
#include "UiExceptions.h"
#include "UiHelpers.h"
#include "UnitConversion.h"
#include "Util.h"
#include "UtilVcl.h"

#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Permission number that SetItemDetail checks to enable the cost box.
constexpr int PermissionEditCost = 1235;
// Status value passed to the StockBySerial query as its third argument.
constexpr int DeletedRecordStatus = 2;

// Fixed panel heights. SetItemDetail sizes the window as General plus Buttons plus each shown
// panel; for example, an item using only batches gets 150 + 39 + 42 + 70 = 301.
constexpr int GeneralHeight = 150;
constexpr int SerieHeight = 69;
constexpr int BatchHeight = 42;
constexpr int CustomsInfoHeight = 124;
constexpr int OthersHeight = 70;
constexpr int ButtonsHeight = 39;

// Display formats of the number boxes: quantities and factors with up to six decimals, costs with
// two.
const QString QuantityFormat = QStringLiteral(",0.######;-,0.######");
const QString CostFormat = QStringLiteral(",$0.00;-$,0.00");

// Field helpers read or write a named field through FieldByNameEx and convert it with TUtil, so
// every access below goes through the same lookup.
Variant Value(TDataSet *ADataSet, const QString &AName) {
    return FieldByNameEx(ADataSet, AName)->Value();
}

Decimal Ext(TDataSet *ADataSet, const QString &AName) {
    return TUtil::VarToExtended(Value(ADataSet, AName));
}

int Int(TDataSet *ADataSet, const QString &AName) {
    return TUtil::VarToInt(Value(ADataSet, AName));
}

QString Str(TDataSet *ADataSet, const QString &AName) {
    return TUtil::VarToString(Value(ADataSet, AName));
}

void Put(TDataSet *ADataSet, const QString &AName, const Variant &AValue) {
    FieldByNameEx(ADataSet, AName)->SetValue(AValue);
}

/// The text of a box, Null when empty.
Variant TextOrNull(const QLineEdit *AEdit) {
    return AEdit->text().isEmpty() ? Variant::Null() : Variant(AEdit->text());
}

// Each panel gets a fixed height, so the sums in SetItemDetail match what is laid out.
QWidget *NewPanel(QWidget *AParent, const QString &AName, int AHeight) {
    auto *panel = new QWidget(AParent);
    panel->setObjectName(AName);
    panel->setFixedHeight(AHeight);
    return panel;
}

QFormLayout *NewFormLayout(QWidget *APanel) {
    auto *layout = new QFormLayout(APanel);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setVerticalSpacing(4);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return layout;
}

QLineEdit *NewLineEdit(QWidget *AParent, const QString &AName) {
    auto *edit = new QLineEdit(AParent);
    edit->setObjectName(AName);
    return edit;
}

TNullableDateEdit *NewDateEdit(QWidget *AParent, const QString &AName) {
    auto *edit = new TNullableDateEdit(AParent);
    edit->setObjectName(AName);
    return edit;
}

} // namespace

// Builds the panels top to bottom: general, serial, batch, customs, other dates, then buttons.
// cdsIUC holds the item's unit conversions, cdsIOH its on-hand row and cdsIOHD the stock row found
// by serial.
TFormItemDetailEdit::TFormItemDetailEdit(QWidget *AOwner) : TFormBase(AOwner) {
    setObjectName(QStringLiteral("FormItemDetailEdit"));
    setWindowTitle(QStringLiteral("Información Requerida el Producto"));
    cdsIUC = std::make_unique<TClientDataSet>();
    cdsIUC->SetName(QStringLiteral("cdsIUC"));
    cdsIOH = std::make_unique<TClientDataSet>();
    cdsIOH->SetName(QStringLiteral("cdsIOH"));
    cdsIOHD = std::make_unique<TClientDataSet>();
    cdsIOHD->SetName(QStringLiteral("cdsIOHD"));

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    Panel_General = NewPanel(this, QStringLiteral("Panel_General"), GeneralHeight);
    auto *general = NewFormLayout(Panel_General);
    lblItem = new QLabel(Panel_General);
    lblItem->setObjectName(QStringLiteral("lblItem"));
    QFont bold = lblItem->font();
    bold.setBold(true);
    lblItem->setFont(bold);
    general->addRow(lblItem);
    lcbUnit = new TLookupComboBox(Panel_General);
    lcbUnit->setObjectName(QStringLiteral("lcbUnit"));
    general->addRow(QStringLiteral("Unidad"), lcbUnit);
    lblFactor = new QLabel(QStringLiteral("Factor"), Panel_General);
    lblFactor->setObjectName(QStringLiteral("lblFactor"));
    // Factor and quantity boxes allow six decimals, the same precision the stored values are
    // rounded to.
    cedtFactor = new TNumberEdit(QuantityFormat, -999999999.999999, 999999999.999999, Panel_General);
    cedtFactor->setObjectName(QStringLiteral("cedtFactor"));
    general->addRow(lblFactor, cedtFactor);
    lblCost = new QLabel(QStringLiteral("Costo"), Panel_General);
    lblCost->setObjectName(QStringLiteral("lblCost"));
    cedtCost = new TNumberEdit(CostFormat, -999999999.99, 999999999.99, Panel_General);
    cedtCost->setObjectName(QStringLiteral("cedtCost"));
    general->addRow(lblCost, cedtCost);
    cedtQuantity = new TNumberEdit(QuantityFormat, -999999999.999999, 999999999.999999, Panel_General);
    cedtQuantity->setObjectName(QStringLiteral("cedtQuantity"));
    general->addRow(QStringLiteral("Cantidad"), cedtQuantity);

    Panel_Serie = NewPanel(this, QStringLiteral("Panel_Serie"), SerieHeight);
    auto *serie = NewFormLayout(Panel_Serie);
    edtSerial = NewLineEdit(Panel_Serie, QStringLiteral("edtSerial"));
    serie->addRow(QStringLiteral("Serie"), edtSerial);
    edtSerialGroup = NewLineEdit(Panel_Serie, QStringLiteral("edtSerialGroup"));
    serie->addRow(QStringLiteral("Grupo Serie"), edtSerialGroup);

    Panel_Batch = NewPanel(this, QStringLiteral("Panel_Batch"), BatchHeight);
    auto *batch = NewFormLayout(Panel_Batch);
    edtBatch = NewLineEdit(Panel_Batch, QStringLiteral("edtBatch"));
    batch->addRow(QStringLiteral("Lote"), edtBatch);

    Panel_CustomsInfo = NewPanel(this, QStringLiteral("Panel_CustomsInfo"), CustomsInfoHeight);
    auto *customs = NewFormLayout(Panel_CustomsInfo);
    edtCustomsNumber = NewLineEdit(Panel_CustomsInfo, QStringLiteral("edtCustomsNumber"));
    customs->addRow(QStringLiteral("N° de Aduana"), edtCustomsNumber);
    edtCustomsName = NewLineEdit(Panel_CustomsInfo, QStringLiteral("edtCustomsName"));
    customs->addRow(QStringLiteral("Aduana"), edtCustomsName);
    edtCustomsInfo = NewLineEdit(Panel_CustomsInfo, QStringLiteral("edtCustomsInfo"));
    customs->addRow(QStringLiteral("Pedimento"), edtCustomsInfo);
    dedtCustomsInfoDate = NewDateEdit(Panel_CustomsInfo, QStringLiteral("dedtCustomsInfoDate"));
    customs->addRow(QStringLiteral("Fecha Pedimento"), dedtCustomsInfoDate);

    Panel_Others = NewPanel(this, QStringLiteral("Panel_Others"), OthersHeight);
    auto *others = NewFormLayout(Panel_Others);
    dedtFabricationDate = NewDateEdit(Panel_Others, QStringLiteral("dedtFabricationDate"));
    others->addRow(QStringLiteral("Fecha de Fabricación"), dedtFabricationDate);
    dedtExpirationDate = NewDateEdit(Panel_Others, QStringLiteral("dedtExpirationDate"));
    others->addRow(QStringLiteral("Fecha de Expiración"), dedtExpirationDate);

    Panel_Buttons = NewPanel(this, QStringLiteral("Panel_Buttons"), ButtonsHeight);
    auto *buttons = new QHBoxLayout(Panel_Buttons);
    buttons->setContentsMargins(8, 4, 8, 4);
    buttons->addStretch(1);
    btnOk = new QPushButton(QStringLiteral("&Aceptar"), Panel_Buttons);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    // Neither button becomes the default, so pressing Enter in an edit box neither accepts nor
    // closes the dialog.
    btnOk->setAutoDefault(false);
    btnCancel = new QPushButton(QStringLiteral("&Cancelar"), Panel_Buttons);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);

    for (QWidget *panel : {Panel_General, Panel_Serie, Panel_Batch, Panel_CustomsInfo, Panel_Others}) {
        root->addWidget(panel);
    }
    // The stretch keeps the buttons at the bottom when the window is taller than its panels.
    root->addStretch(1);
    root->addWidget(Panel_Buttons);

    // Handlers ignore signals raised while FLoading is set, when the code fills editors itself,
    // and run through Guarded so an exception from a validation reaches InventoryContext::Guarded.
    connect(lcbUnit, &TLookupComboBox::EditValueChanged, this, [this] {
        if (!FLoading) {
            Guarded([this] { lcbUnitPropertiesValidate(); });
        }
    });
    connect(cedtFactor, &QDoubleSpinBox::editingFinished, this, [this] {
        if (!FLoading) {
            Guarded([this] { cedtFactorPropertiesValidate(); });
        }
    });
    connect(edtSerial, &QLineEdit::editingFinished, this, [this] {
        // Only a changed serial is looked up again (leaving the box without typing asks nothing).
        if (!FLoading && edtSerial->isModified()) {
            edtSerial->setModified(false);
            Guarded([this] { edtSerialPropertiesValidate(); });
        }
    });
    connect(btnOk, &QPushButton::clicked, this, [this] { Guarded([this] { btnOkClick(); }); });
    // Cancel leaves the record as SetItemDetail left it, including any cost seeded there from the
    // last cost.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    FormCreate();
}

TFormItemDetailEdit::~TFormItemDetailEdit() = default;

void TFormItemDetailEdit::FormCreate() {
    TFormBase::FormCreate();
    setMinimumWidth(350);
    // Only a starting size; SetItemDetail fixes the final height once it knows which panels are
    // shown.
    resize(359, GeneralHeight + ButtonsHeight);
}

void TFormItemDetailEdit::Guarded(const std::function<void()> &AHandler) {
    InventoryContext::Guarded(this, AHandler);
}

// Uses isHidden rather than isVisible, because TryAutoComplete and ValidateInfo ask before the
// dialog is ever shown, when isVisible would be false for every panel.
bool TFormItemDetailEdit::PanelShown(const QWidget *APanel) const {
    return !APanel->isHidden();
}

// Gathers the item's flags (1 means on) and current values and lets
// InventoryRules::NeedsItemDetail decide whether the record is complete.
bool TFormItemDetailEdit::NeedsDetail(TDataSet *ACdsItemDetail) {
    InventoryRules::TItemCompleteness item;
    item.UseSerial = Int(ACdsItemDetail, QStringLiteral("Item.UseSerial")) == 1;
    item.Serial = Str(ACdsItemDetail, QStringLiteral("Serial"));
    item.UseBatch = Int(ACdsItemDetail, QStringLiteral("Item.UseBatch")) == 1;
    item.Batch = Str(ACdsItemDetail, QStringLiteral("Batch"));
    item.UseCustomsDeclaration = Int(ACdsItemDetail, QStringLiteral("Item.UseCustomsDeclaration")) == 1;
    item.CustomsInfo = Str(ACdsItemDetail, QStringLiteral("CustomsInfo"));
    item.UnitID = Int(ACdsItemDetail, QStringLiteral("UnitID"));
    item.Quantity = Ext(ACdsItemDetail, QStringLiteral("Quantity"));
    item.QuantityItemUnit = Ext(ACdsItemDetail, QStringLiteral("QuantityItemUnit"));
    item.Cost = Ext(ACdsItemDetail, QStringLiteral("Cost"));
    return InventoryRules::NeedsItemDetail(item);
}

TFormItemDetailEdit::TItemUnitData TFormItemDetailEdit::LoadUnitData(int AWarehouseID,
                                                                     TDataSet *ACdsItemDetail) {
    const int itemID = Int(ACdsItemDetail, QStringLiteral("ItemID"));
    const int combinationID = Int(ACdsItemDetail, QStringLiteral("ItemCombinationID"));
    // Neither read depends on the other: both requests go out together, one round trip for the two.
    const QList<Variant> packets = InventoryContext::Connection().CallTogether(
        {{QStringLiteral("GL_OpenQuery"),
          {Variant::Null(), TUtil::FormatSQL(InventorySql::UnitConversionsOfItem, {itemID}), false}},
         {QStringLiteral("GL_OpenQuery"),
          {Variant::Null(),
           TUtil::FormatSQL(InventorySql::InventoryOnHandOfItem, {AWarehouseID, itemID, combinationID}),
           false}}});
    TItemUnitData data;
    // Packets come back in request order: conversions first, then the on-hand row.
    data.Conversions = packets[0];
    data.OnHand = packets[1];
    return data;
}

// Returns true when the record needs nothing, was completed silently, or the dialog was accepted,
// and false when the dialog was cancelled. With a reused AAutoCompleter, the data is loaded once,
// a silent try is made on that dialog, and on failure the call recurses without it to open a fresh
// dialog given the same data.
bool TFormItemDetailEdit::ValidateInfo(int AWarehouseID, TDataSet *ACdsItemDetail,
                                       const TItemUnitData *AUnitData, TFormItemDetailEdit *AAutoCompleter) {
    if (!NeedsDetail(ACdsItemDetail)) {
        return true;
    }
    if (AAutoCompleter != nullptr) {
        // Read once for both the silent try and the dialog that may follow it.
        TItemUnitData loaded;
        // loaded outlives the recursive call below, so the pointer stays valid for both uses.
        if (AUnitData == nullptr) {
            TBackgroundProcess::Launch(QStringLiteral("Cargando unidades del articulo..."),
                                       [&] { loaded = LoadUnitData(AWarehouseID, ACdsItemDetail); });
            AUnitData = &loaded;
        }
        AAutoCompleter->SetItemDetail(AWarehouseID, ACdsItemDetail, AUnitData);
        if (AAutoCompleter->TryAutoComplete()) {
            return true;
        }
        return ValidateInfo(AWarehouseID, ACdsItemDetail, AUnitData, nullptr);
    }
    // A fresh modal dialog each time; it tries silent completion once more before being shown.
    TFormItemDetailEdit dialog(InventoryContext::MainWindow());
    dialog.SetItemDetail(AWarehouseID, ACdsItemDetail, AUnitData);
    if (dialog.TryAutoComplete()) {
        return true;
    }
    return dialog.exec() == QDialog::Accepted;
}

void TFormItemDetailEdit::SetItemDetail(int AWarehouseID, TDataSet *ACdsItemDetail,
                                        const TItemUnitData *AUnitData) {
    FWarehouseID = AWarehouseID;
    FCdsItemDetail = ACdsItemDetail;

    const bool useSerial = Int(FCdsItemDetail, QStringLiteral("Item.UseSerial")) == 1;
    const bool useBatch = Int(FCdsItemDetail, QStringLiteral("Item.UseBatch")) == 1;
    const bool useCustoms = Int(FCdsItemDetail, QStringLiteral("Item.UseCustomsDeclaration")) == 1;
    Panel_Serie->setHidden(!useSerial);
    Panel_Batch->setHidden(!useBatch);
    Panel_CustomsInfo->setHidden(!useCustoms);
    // The date panel belongs with tracked items: it shows when any of serial, batch or customs is
    // used.
    Panel_Others->setHidden(!(useSerial || useBatch || useCustoms));

    // Adds panel->height(), which is fixed, so hidden panels add nothing and shown ones their
    // constant.
    int height = GeneralHeight + ButtonsHeight;
    for (const QWidget *panel : {Panel_Serie, Panel_Batch, Panel_CustomsInfo, Panel_Others}) {
        if (PanelShown(panel)) {
            height += panel->height();
        }
    }
    setFixedHeight(height);

    TItemUnitData unitData;
    if (AUnitData != nullptr) {
        unitData = *AUnitData;
    } else {
        const int warehouseID = FWarehouseID;
        TBackgroundProcess::Launch(QStringLiteral("Cargando unidades del articulo..."),
                                   [&] { unitData = LoadUnitData(warehouseID, FCdsItemDetail); });
    }
    const Variant &conversions = unitData.Conversions;
    const Variant &onHand = unitData.OnHand;
    InventoryContext::LoadPacket(cdsIUC.get(), conversions);
    InventoryContext::LoadPacket(cdsIOH.get(), onHand);

    QList<InventoryJson::TUnitRef> units;
    for (cdsIUC->First(); !cdsIUC->Eof(); cdsIUC->Next()) {
        // Only visible conversions are offered in the unit list; the factor resolution below still
        // reads all rows.
        if (Int(cdsIUC.get(), QStringLiteral("IsVisible")) != 0) {
            units.append({Int(cdsIUC.get(), QStringLiteral("UnitID")),
                          Str(cdsIUC.get(), QStringLiteral("Unit.Name"))});
        }
    }
    // The dialog is reused scan after scan: refilling the list costs more than the rest of a scan's
    // client work, and most items offer the same units as the one before.
    const QString unitList = InventoryJson::UnitList(units);
    // Refills when the units differ from the list shown last, or on first use when the combo has
    // no list yet. The cached text is cleared first, so an assignment that throws forces a refill
    // on the next call.
    if (unitList != FUnitListShown || lcbUnit->ListDataSet() == nullptr) {
        FUnitListShown.clear();
        FLoading = true;
        AssignDataToComboBox(lcbUnit, unitList, QStringLiteral("ID"), QStringLiteral("Name"));
        FLoading = false;
        FUnitListShown = unitList;
    }

    // The cost box can be edited only with the permission; otherwise the cost comes from the
    // record or the last cost.
    cedtCost->setEnabled(InventoryContext::HasPermission(PermissionEditCost));

    // A record with zero cost takes the on-hand row's LastCost, or stays 0 when there is no row.
    // This is posted at once, so it stays even if the dialog is cancelled.
    if (Ext(FCdsItemDetail, QStringLiteral("Cost")) == 0) {
        const Decimal lastCost = cdsIOH->Active() && !cdsIOH->IsEmpty()
                                     ? Ext(cdsIOH.get(), QStringLiteral("LastCost"))
                                     : Decimal(0);
        FCdsItemDetail->Edit();
        Put(FCdsItemDetail, QStringLiteral("Cost"), lastCost);
        FCdsItemDetail->Post();
    }

    lblItem->setText(TUtil::FormatSQL(QStringLiteral("{0} - {1}"),
                                      {Value(FCdsItemDetail, QStringLiteral("Item.Code")),
                                       Value(FCdsItemDetail, QStringLiteral("Item.Description"))}));
    // The unit's validation right below sets the factor and the cost from the conversion chain.
    LoadEditors(FCdsItemDetail, false);
    // A serial-tracked record is one unit per serial, so the quantity is fixed at 1 and locked.
    if (useSerial) {
        cedtQuantity->setValue(1);
        cedtQuantity->setEnabled(false);
    }
    lcbUnitPropertiesValidate();
    lblFactor->setText(TUtil::FormatSQL(QStringLiteral("Factor ({0})"),
                                        {Value(FCdsItemDetail, QStringLiteral("BaseUnit.Name"))}));
}

// Fills every editor from any dataset with the record's field names: the item detail, or the stock
// row a serial lookup found. With AFactorAndCost, factor = QuantityItemUnit / Quantity and the
// shown cost = Cost × factor; for example, 24 / 2 gives factor 12, and cost 1.5 shows as 18.
void TFormItemDetailEdit::LoadEditors(TDataSet *ASource, bool AFactorAndCost) {
    FLoading = true;
    const Decimal quantity = Ext(ASource, QStringLiteral("Quantity"));
    lcbUnit->SetEditValue(Value(ASource, QStringLiteral("UnitID")));
    // Setting a number box lays its text out again: a value that is set anew right after is left alone.
    if (AFactorAndCost) {
        const Decimal factor = TUtil::SecureDiv(Ext(ASource, QStringLiteral("QuantityItemUnit")), quantity);
        cedtFactor->setValue(double(factor));
        cedtCost->setValue(double(Ext(ASource, QStringLiteral("Cost")) * factor));
    }
    cedtQuantity->setValue(double(quantity));
    // Keeps the box's own value after it has applied its format, so btnOkClick can tell a typed
    // quantity from the loaded one.
    FLoadedQuantity = cedtQuantity->value();
    edtSerial->setText(Str(ASource, QStringLiteral("Serial")));
    // Clearing the modified flag keeps the serial's editingFinished handler from looking up the
    // loaded serial again.
    edtSerial->setModified(false);
    edtSerialGroup->setText(Str(ASource, QStringLiteral("SerialGroup")));
    edtBatch->setText(Str(ASource, QStringLiteral("Batch")));
    edtCustomsNumber->setText(Str(ASource, QStringLiteral("CustomsNumber")));
    edtCustomsName->setText(Str(ASource, QStringLiteral("CustomsName")));
    edtCustomsInfo->setText(Str(ASource, QStringLiteral("CustomsInfo")));
    dedtCustomsInfoDate->SetValue(Value(ASource, QStringLiteral("CustomsInfoDate")));
    dedtFabricationDate->SetValue(Value(ASource, QStringLiteral("FabricationDate")));
    dedtExpirationDate->SetValue(Value(ASource, QStringLiteral("ExpirationDate")));
    FLoading = false;
}

// Resolves the chosen unit's factor and quantity decimals from the item's full conversion chain.
// The record's current factor (QuantityItemUnit / Quantity) is passed along, and the factor box is
// enabled only for a variable factor.
void TFormItemDetailEdit::lcbUnitPropertiesValidate() {
    // An empty text clears the value, so no earlier unit stays selected behind a blank box.
    if (lcbUnit->currentText().isEmpty()) {
        lcbUnit->SetEditValue(Variant::Null());
    }
    const int unitID = TUtil::VarToInt(lcbUnit->EditValue());
    const int baseUnitID = Int(FCdsItemDetail, QStringLiteral("BaseUnitID"));

    QList<TUnitConversionRow> rows;
    if (cdsIUC->Active()) {
        for (cdsIUC->First(); !cdsIUC->Eof(); cdsIUC->Next()) {
            TUnitConversionRow row;
            row.ID = Int(cdsIUC.get(), QStringLiteral("ID"));
            row.UnitID = Int(cdsIUC.get(), QStringLiteral("UnitID"));
            row.Factor = Ext(cdsIUC.get(), QStringLiteral("Factor"));
            row.IsVariableFactor = Int(cdsIUC.get(), QStringLiteral("IsVariableFactor")) == 1;
            row.IsVisible = Int(cdsIUC.get(), QStringLiteral("IsVisible")) == 1;
            row.TargetUnitConversionParentID =
                Int(cdsIUC.get(), QStringLiteral("TargetUnitConversionParentID"));
            row.Decimals = Int(cdsIUC.get(), QStringLiteral("Unit.Decimals"));
            row.UnitName = Str(cdsIUC.get(), QStringLiteral("Unit.Name"));
            rows.append(row);
        }
    }
    const Decimal current = TUtil::SecureDiv(Ext(FCdsItemDetail, QStringLiteral("QuantityItemUnit")),
                                             Ext(FCdsItemDetail, QStringLiteral("Quantity")));
    const TUnitFactor resolved = ResolveUnitFactor(rows, unitID, baseUnitID, current);

    // FLoading is set while the factor box is filled, so its handler does not run mid-update; the
    // cost is recomputed right after.
    FLoading = true;
    FQuantityDecimals = resolved.Decimals;
    cedtFactor->setEnabled(resolved.Variable);
    cedtFactor->setValue(double(resolved.Factor));
    FLoading = false;
    cedtFactorPropertiesValidate();
}

// Shows cost per chosen unit as the record's base-unit Cost × factor, rounded to six decimals; for
// example, 1.5 × 12 = 18. Because it starts from the record's Cost, any cost typed into the box is
// replaced whenever the unit or factor changes.
void TFormItemDetailEdit::cedtFactorPropertiesValidate() {
    const Decimal factor = cedtFactor->value();
    FLoading = true;
    cedtCost->setValue(double(RoundDecimals(6, factor * Ext(FCdsItemDetail, QStringLiteral("Cost")))));
    FLoading = false;
    // The cost label names the chosen unit, or the base unit while no unit text is shown.
    const QString unitText = lcbUnit->currentText();
    lblCost->setText(TUtil::FormatSQL(
        QStringLiteral("Costo ({0})"),
        {unitText.isEmpty() ? Value(FCdsItemDetail, QStringLiteral("BaseUnit.Name")) : Variant(unitText)}));
}

void TFormItemDetailEdit::edtSerialPropertiesValidate() {
    const QString serial = edtSerial->text();
    // An empty serial names no stock row; looking it up would match every untracked stock row.
    if (serial.isEmpty()) {
        return;
    }
    const int warehouseID = FWarehouseID;
    Variant stock;
    // The query runs under a background process; its result is read only after Launch returns.
    TBackgroundProcess::Launch(QString(), [&] {
        stock = InventoryContext::Server().GL_OpenQuery(
            Variant::Null(),
            TUtil::FormatSQL(InventorySql::StockBySerial, {warehouseID, serial, DeletedRecordStatus}), false);
    });
    InventoryContext::LoadPacket(cdsIOHD.get(), stock);
    if (!cdsIOHD->Active() || cdsIOHD->IsEmpty()) {
        return;
    }
    // A serial held in stock by another item is refused: the found row is closed so btnOkClick
    // cannot copy its IDs, the serial goes to the clipboard, and the error points at the serial
    // box.
    if (Int(cdsIOHD.get(), QStringLiteral("ItemID")) != Int(FCdsItemDetail, QStringLiteral("ItemID"))) {
        cdsIOHD->Close();
        IDialogService::Instance().SetClipboardText(serial);
        throw EControlValidationException(
            TUtil::FormatSQL(QStringLiteral("la serie {0:s} pertenece a otro producto"), {serial}),
            edtSerial);
    }
    // A serial of this item fills every editor from its stock row, and the editors are then locked
    // so the found stock data is kept as found.
    LoadEditors(cdsIOHD.get());
    SetEditorsEnabled(false);
    btnOk->setFocus();
}

void TFormItemDetailEdit::SetEditorsEnabled(bool AValue) {
    for (QWidget *editor : std::initializer_list<QWidget *>{
             lcbUnit, cedtFactor, cedtCost, cedtQuantity, edtSerial, edtSerialGroup, edtBatch,
             edtCustomsNumber, edtCustomsName, edtCustomsInfo, dedtCustomsInfoDate, dedtFabricationDate,
             dedtExpirationDate}) {
        editor->setEnabled(AValue);
    }
}

// Checks run in order and the first failure throws, naming the box to fix; the record is written
// only after all of them pass.
void TFormItemDetailEdit::btnOkClick() {
    const Decimal factor = TUtil::VarToExtended(cedtFactor->value());
    const Decimal cost = TUtil::VarToExtended(cedtCost->value());
    const Decimal quantity = TUtil::VarToExtended(cedtQuantity->value());
    if (lcbUnit->currentText().trimmed().isEmpty()) {
        throw EControlValidationException(QStringLiteral("La unidad es un valor requerido"), lcbUnit);
    }
    if (!(factor > 0)) {
        throw EControlValidationException(QStringLiteral("El factor debe de ser mayor a 0"), cedtFactor);
    }
    if (!(cost > 0)) {
        throw EControlValidationException(QStringLiteral("El costo debe de ser mayor a 0"), cedtCost);
    }
    if (!(quantity > 0)) {
        throw EControlValidationException(QStringLiteral("La cantidad debe de ser mayor a 0"), cedtQuantity);
    }
    // Only a typed quantity is held to the unit's decimals: a stored one is kept exactly as it is.
    if (cedtQuantity->value() != FLoadedQuantity &&
        std::abs(double(RoundDecimals(FQuantityDecimals, quantity) - quantity)) > 1e-9) {
        throw EControlValidationException(
            FQuantityDecimals == 0
                ? TUtil::FormatSQL(QStringLiteral("La cantidad en {0} debe ser un número entero"),
                                   {lcbUnit->currentText()})
                : TUtil::FormatSQL(QStringLiteral("La cantidad en {0} admite como máximo {1} decimales"),
                                   {lcbUnit->currentText(), FQuantityDecimals}),
            cedtQuantity);
    }
    // Serial, batch and customs fields are required only when their panel is shown, that is, when
    // the item uses them.
    if (PanelShown(Panel_Serie) && edtSerial->text().trimmed().isEmpty()) {
        throw EControlValidationException(QStringLiteral("La serie es un valor requerido"), edtSerial);
    }
    if (PanelShown(Panel_Batch) && edtBatch->text().trimmed().isEmpty()) {
        throw EControlValidationException(QStringLiteral("El lote es un valor requerido"), edtBatch);
    }
    if (PanelShown(Panel_CustomsInfo)) {
        if (edtCustomsNumber->text().trimmed().isEmpty()) {
            throw EControlValidationException(QStringLiteral("El número de aduana es un valor requerido"),
                                              edtCustomsNumber);
        }
        if (edtCustomsName->text().trimmed().isEmpty()) {
            throw EControlValidationException(QStringLiteral("La aduana es un valor requerido"),
                                              edtCustomsName);
        }
        if (edtCustomsInfo->text().trimmed().isEmpty()) {
            throw EControlValidationException(QStringLiteral("El pedimento es un valor requerido"),
                                              edtCustomsInfo);
        }
        if (dedtCustomsInfoDate->IsEmpty()) {
            throw EControlValidationException(QStringLiteral("La fecha de pedimento es un valor requerido"),
                                              dedtCustomsInfoDate);
        }
    }

    // Only a record this method itself put into edit is cancelled on failure; one the caller
    // already had in edit or insert is left to the caller.
    const bool wasBrowsing = FCdsItemDetail->State() == dsBrowse;
    FCdsItemDetail->Edit();
    try {
        Put(FCdsItemDetail, QStringLiteral("UnitID"), lcbUnit->EditValue());
        Put(FCdsItemDetail, QStringLiteral("Unit.Name"), lcbUnit->currentText());
        // Converts back to base units, rounded to six decimals: factor 12, quantity 2 and cost 18
        // store QuantityItemUnit 24 and Cost 1.5.
        Put(FCdsItemDetail, QStringLiteral("QuantityItemUnit"), RoundDecimals(6, factor * quantity));
        Put(FCdsItemDetail, QStringLiteral("Cost"), RoundDecimals(6, TUtil::SecureDiv(cost, factor)));
        Put(FCdsItemDetail, QStringLiteral("Quantity"), quantity);
        // Empty boxes are stored as Null, not as empty text.
        Put(FCdsItemDetail, QStringLiteral("Serial"), TextOrNull(edtSerial));
        Put(FCdsItemDetail, QStringLiteral("SerialGroup"), TextOrNull(edtSerialGroup));
        Put(FCdsItemDetail, QStringLiteral("Batch"), TextOrNull(edtBatch));
        Put(FCdsItemDetail, QStringLiteral("CustomsNumber"), TextOrNull(edtCustomsNumber));
        Put(FCdsItemDetail, QStringLiteral("CustomsName"), TextOrNull(edtCustomsName));
        Put(FCdsItemDetail, QStringLiteral("CustomsInfo"), TextOrNull(edtCustomsInfo));
        Put(FCdsItemDetail, QStringLiteral("CustomsInfoDate"), dedtCustomsInfoDate->Value());
        Put(FCdsItemDetail, QStringLiteral("FabricationDate"), dedtFabricationDate->Value());
        Put(FCdsItemDetail, QStringLiteral("ExpirationDate"), dedtExpirationDate->Value());
        // Links the record to the item's on-hand row when one was loaded, and clears the link
        // otherwise.
        const bool hasOnHand = cdsIOH->Active() && !cdsIOH->IsEmpty();
        Put(FCdsItemDetail, QStringLiteral("InventoryOnHandID"),
            hasOnHand ? Value(cdsIOH.get(), QStringLiteral("ID")) : Variant::Null());
        Put(FCdsItemDetail, QStringLiteral("InventoryOnHandUUID"),
            hasOnHand ? Value(cdsIOH.get(), QStringLiteral("UUID")) : Variant::Null());
        // Stock IDs from a serial lookup are copied only when the record has no detail UUID yet
        // and the lookup found a row of this item. For each of the three tables, the ID and UUID
        // come from the row's table-prefixed fields.
        if (Str(FCdsItemDetail, QStringLiteral("InventoryOnHandDetailUUID")).isEmpty() && cdsIOHD->Active() &&
            !cdsIOHD->IsEmpty()) {
            for (const QString &table :
                 {QStringLiteral("InventoryOnHand"), QStringLiteral("InventoryOnHandDetail"),
                  QStringLiteral("InventoryOnHandUnitDetail")}) {
                Put(FCdsItemDetail, table + QStringLiteral("ID"),
                    Value(cdsIOHD.get(), table + QStringLiteral(".ID")));
                Put(FCdsItemDetail, table + QStringLiteral("UUID"),
                    Value(cdsIOHD.get(), table + QStringLiteral(".UUID")));
            }
        }
        FCdsItemDetail->Post();
    } catch (...) {
        // A value the record cannot hold (a customs number that is no integer) or a refused post must not
        // leave the record half edited behind the dialog.
        if (wasBrowsing && (FCdsItemDetail->State() == dsEdit || FCdsItemDetail->State() == dsInsert)) {
            FCdsItemDetail->Cancel();
        }
        throw;
    }
    // Accepted only after the post succeeded; any throw above keeps the dialog open.
    accept();
}

// Completes the record without showing the dialog, but only when no serial, batch or customs panel
// is shown, a unit is chosen, factor, cost and quantity are nonzero, and the factor is fixed,
// since a locked factor box leaves nothing to choose. It writes the same conversions as
// btnOkClick.
bool TFormItemDetailEdit::TryAutoComplete() {
    const Decimal factor = cedtFactor->value();
    const Decimal cost = cedtCost->value();
    const Decimal quantity = cedtQuantity->value();
    if (PanelShown(Panel_Serie) || PanelShown(Panel_Batch) || PanelShown(Panel_CustomsInfo) ||
        TUtil::VarToInt(lcbUnit->EditValue()) == 0 || factor == 0 || cost == 0 || quantity == 0 ||
        cedtFactor->isEnabled()) {
        return false;
    }
    FCdsItemDetail->Edit();
    Put(FCdsItemDetail, QStringLiteral("UnitID"), lcbUnit->EditValue());
    // The lookups deliver a quantity of 1 here, so this is the factor; any other quantity stays consistent.
    Put(FCdsItemDetail, QStringLiteral("QuantityItemUnit"), RoundDecimals(6, factor * quantity));
    Put(FCdsItemDetail, QStringLiteral("Cost"), RoundDecimals(6, TUtil::SecureDiv(cost, factor)));
    Put(FCdsItemDetail, QStringLiteral("Quantity"), quantity);
    FCdsItemDetail->Post();
    return true;
}
