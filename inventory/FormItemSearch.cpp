/*
 * Resolves a scanned or typed input into one completed item record, and offers a dialog for
 * searching items by hand. The static Search tries a barcode, then a serial, then a code lookup in
 * one background task. When none matches, it opens this dialog modally with the input as search
 * text. The chosen or found record is checked as inventoriable, given a cost, and passed to
 * TFormItemDetailEdit::ValidateInfo before its packet is returned. The dialog queries the server
 * once per search and filters the loaded list locally as the user types. The inventoriable type ID
 * list is read once and cached in a static guarded by a mutex, because it is filled inside
 * background tasks.
 */
#include "FormItemSearch.h"

#include "BackgroundProcess.h"
#include "DataSetHelpers.h"
#include "DataSetModel.h"
#include "FormItemDetailEdit.h"
#include "GridView.h"
#include "InventoryContext.h"
#include "InventoryEdits.h"
#include "InventorySql.h"
#include "ItemReturnCDS.h"
#include "LocalServerMethods.h"
#include "RemoteConnection.h"
#include "Util.h"
#include "UtilVcl.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMutexLocker>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

namespace {

// Passed as the third value of each lookup query (ItemByBarcode, ItemBySerial, ItemByCode).
constexpr int DeletedRecordStatus = 2;
// Compared with the result of TUtilVcl::MsgQuestionDlg in Search; any other answer skips the
// search dialog.
constexpr int MsgYes = 6;

Variant Value(TDataSet *ADataSet, const QString &AName) {
    return FieldByNameEx(ADataSet, AName)->Value();
}

void Put(TDataSet *ADataSet, const QString &AName, const Variant &AValue) {
    FieldByNameEx(ADataSet, AName)->SetValue(AValue);
}

/// The first row of a lookup's packet in a temporary dataset, or nullptr when the packet has no row.
std::unique_ptr<TClientDataSet> FirstRow(const Variant &APacket) {
    auto result = std::make_unique<TClientDataSet>();
    InventoryContext::LoadPacket(result.get(), APacket);
    // An inactive dataset counts as having no row, just like an empty one, so callers need only
    // one nullptr check for "not found".
    if (!result->Active() || result->IsEmpty()) {
        return nullptr;
    }
    result->First();
    return result;
}

// Only LookupItemBySerial uses this; the barcode path gets the same description through a callback
// passed to AppendBarcodeRecord.
void FillCombinationDescription(TKOLMLocalServerMethodsClient &AServer, TDataSet *ARow,
                                TItemReturnCDS *AResult) {
    // A record with no combination (ID 0) keeps whatever description CopyFields gave it, and no
    // server call is made.
    if (TUtil::VarToInt(Value(AResult, QStringLiteral("ItemCombinationID"))) != 0) {
        Put(AResult, QStringLiteral("ItemCombinationDescription"),
            AServer.POS_GetItemCombinationDescription(
                Variant::Null(), TUtil::VarToString(Value(ARow, QStringLiteral("ItemCombination.UUID")))));
    }
}

} // namespace

// Shared by every dialog and every Search call in the process. ExecuteSearch reads and writes it
// from its background task, so all access goes through FItemTypesLock.
QMutex TFormItemSearch::FItemTypesLock;
QString TFormItemSearch::FInventoriableItemTypeIDs;

TFormItemSearch::TFormItemSearch(QWidget *AOwner) : TFormBase(AOwner) {
    setObjectName(QStringLiteral("FormItemSearch"));
    setWindowTitle(QStringLiteral("Búsqueda de Productos"));
    setWindowFlag(Qt::Tool, true);
    cdsList = std::make_unique<TClientDataSet>();
    cdsList->SetName(QStringLiteral("cdsList"));
    cdsItem = std::make_unique<TClientDataSet>();
    cdsItem->SetName(QStringLiteral("cdsItem"));

    Action_ExecuteSearch = new QAction(QStringLiteral("Buscar"), this);
    Action_ExecuteSearch->setObjectName(QStringLiteral("Action_ExecuteSearch"));
    Action_ExecuteSearch->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    Action_ExecuteSearch->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    Action_SelectRecord = new QAction(QStringLiteral("&Seleccionar"), this);
    Action_SelectRecord->setObjectName(QStringLiteral("Action_SelectRecord"));
    // Only the search action is added to the form, so its Ctrl+Return shortcut works anywhere in
    // the dialog; selecting is reached through the button, double-click and the event filter.
    addAction(Action_ExecuteSearch);

    auto *root = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    edtSearch = new QLineEdit(this);
    edtSearch->setObjectName(QStringLiteral("edtSearch"));
    // The box handles Enter, Ctrl+Enter and the arrows itself (see eventFilter).
    TFormBase::SetOwnKeyPressHandler(edtSearch);
    edtSearch->installEventFilter(this);
    btnSearch = new QPushButton(this);
    btnSearch->setObjectName(QStringLiteral("btnSearch"));
    btnSearch->setIcon(Action_ExecuteSearch->icon());
    btnSearch->setToolTip(Action_ExecuteSearch->text());
    btnSearch->setAutoDefault(false);
    bar->addWidget(edtSearch, 1);
    bar->addWidget(btnSearch);
    root->addLayout(bar);

    FListModel = new TDataSetModel(this);
    FListModel->SetDataSet(cdsList.get());
    FListModel->SetReadOnly(true);
    TGridColumn code;
    code.Caption = QStringLiteral("Código");
    code.FieldName = QStringLiteral("Code");
    code.Width = 110;
    code.Alignment = Qt::AlignCenter;
    TGridColumn description = code;
    description.Caption = QStringLiteral("Descripción");
    description.FieldName = QStringLiteral("Description");
    description.Width = 337;
    FListModel->SetColumns({code, description});
    cxGridList = new TGridView(this);
    cxGridList->setObjectName(QStringLiteral("cxGridList"));
    cxGridList->setModel(FListModel);
    BindCurrentRow(cxGridList, FListModel);
    cxGridList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cxGridList->SetEmptyText(QStringLiteral("<No hay datos para mostrar>"));
    // Enter on the list chooses its current row, as in the search box.
    cxGridList->installEventFilter(this);
    root->addWidget(cxGridList, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnSelect = new QPushButton(Action_SelectRecord->text(), this);
    btnSelect->setObjectName(QStringLiteral("btnSelect"));
    btnSelect->setAutoDefault(false);
    btnCancel = new QPushButton(QStringLiteral("&Cancelar"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    buttons->addWidget(btnSelect);
    buttons->addWidget(btnCancel);
    root->addLayout(buttons);

    // Wraps a member handler so that ExecuteSearch and SelectRecord, which call the server, run
    // under InventoryContext::Guarded when triggered from a signal, as showEvent does for the
    // first search.
    auto guarded = [this](void (TFormItemSearch::*AHandler)()) {
        return
            [this, AHandler] { InventoryContext::Guarded(this, [this, AHandler] { (this->*AHandler)(); }); };
    };
    connect(Action_ExecuteSearch, &QAction::triggered, this, guarded(&TFormItemSearch::ExecuteSearch));
    connect(Action_SelectRecord, &QAction::triggered, this, guarded(&TFormItemSearch::SelectRecord));
    connect(btnSearch, &QPushButton::clicked, Action_ExecuteSearch, &QAction::trigger);
    connect(btnSelect, &QPushButton::clicked, Action_SelectRecord, &QAction::trigger);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // textEdited fires only on user edits, so the setText below does not loop back here. The
    // cursor is saved and restored because setText would move it to the end.
    connect(edtSearch, &QLineEdit::textEdited, this, [this](const QString &AText) {
        const int position = edtSearch->cursorPosition();
        edtSearch->setText(AText.toUpper());
        edtSearch->setCursorPosition(position);
    });
    // textChanged fires for user edits and for SetSearchText alike, so the local filter follows
    // every change of the box.
    connect(edtSearch, &QLineEdit::textChanged, this, guarded(&TFormItemSearch::edtSearchPropertiesChange));
    connect(cxGridList, &QAbstractItemView::doubleClicked, Action_SelectRecord, &QAction::trigger);
    // Any reload, filter or move on the list re-evaluates whether Select is enabled.
    for (auto signal : {&TClientDataSet::DataSetChanged, &TClientDataSet::StateChanged}) {
        connect(cdsList.get(), signal, this, [this] { ActionListMainUpdate(); });
    }

    FormCreate();
    setMinimumWidth(450);
    resize(464, 661);
    // cdsList is still inactive here, so Select starts disabled.
    ActionListMainUpdate();
}

TFormItemSearch::~TFormItemSearch() = default;

QString TFormItemSearch::InventoriableItemTypeIDs() {
    QMutexLocker lock(&FItemTypesLock);
    return FInventoriableItemTypeIDs;
}

void TFormItemSearch::ResetInventoriableItemTypeIDs() {
    QMutexLocker lock(&FItemTypesLock);
    FInventoriableItemTypeIDs.clear();
}

void TFormItemSearch::SetSearchText(const QString &AText) {
    edtSearch->setText(AText.toUpper());
}

void TFormItemSearch::showEvent(QShowEvent *AEvent) {
    TFormBase::showEvent(AEvent);
    // Runs only on the first show, so the search uses whatever text SetSearchText put in the box
    // before exec. Showing the dialog again does not re-query.
    if (!FShownOnce) {
        FShownOnce = true;
        edtSearch->setFocus();
        InventoryContext::Guarded(this, [this] { ExecuteSearch(); });
    }
}

bool TFormItemSearch::eventFilter(QObject *AWatched, QEvent *AEvent) {
    if (AWatched == edtSearch && AEvent->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(AEvent);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Ctrl+Enter searches the server; a plain Enter selects. Both are consumed even when
        // Select is disabled, so neither reaches the box or the dialog.
        if (enter && (key->modifiers() & Qt::ControlModifier)) {
            Action_ExecuteSearch->trigger();
            return true;
        }
        if (enter) {
            if (Action_SelectRecord->isEnabled()) {
                Action_SelectRecord->trigger();
            }
            return true;
        }
        // Up and Down move the list's current record while the caret stays in the search box.
        // These events are not consumed and still go on to the base filter.
        if (cdsList->Active() && key->key() == Qt::Key_Up) {
            cdsList->Prior();
        } else if (cdsList->Active() && key->key() == Qt::Key_Down) {
            cdsList->Next();
        }
    } else if (AWatched == cxGridList && AEvent->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(AEvent);
        // On the list, only a plain Enter is taken; Ctrl+Enter is not consumed here.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ControlModifier)) {
            if (Action_SelectRecord->isEnabled()) {
                Action_SelectRecord->trigger();
            }
            return true;
        }
    }
    return TFormBase::eventFilter(AWatched, AEvent);
}

void TFormItemSearch::ActionListMainUpdate() {
    const bool enabled = cdsList->Active() && cdsList->RecordCount() > 0;
    Action_SelectRecord->setEnabled(enabled);
    btnSelect->setEnabled(enabled);
}

void TFormItemSearch::ExecuteSearch() {
    // The filter text is taken on the GUI thread; the background task only appends the
    // inventoriable-type condition to it.
    QString filter = TUtil::FormatSQL(InventorySql::ItemSearchFilter, {edtSearch->text().trimmed()});
    Variant packet;
    // The task writes filter and packet through references, and packet is loaded right after
    // Launch returns.
    TBackgroundProcess::Launch(QStringLiteral("Buscando productos..."), [&] {
        TKOLMLocalServerMethodsClient &server = InventoryContext::Server();
        QString typeIDs = InventoriableItemTypeIDs();
        // An empty cache triggers the type query. If the server returns no type, the cache stays
        // empty and the query is repeated on the next search.
        if (typeIDs.isEmpty()) {
            TClientDataSet types;
            InventoryContext::LoadPacket(
                &types,
                server.POS_GetItemTypes(
                    Variant::Null(), TUtil::FormatSQL(InventorySql::ItemTypesFilter, {"N", "D", "W", "ET"})));
            QStringList ids;
            if (types.Active()) {
                for (types.First(); !types.Eof(); types.Next()) {
                    ids << TUtil::VarToString(FieldByNameEx(&types, QStringLiteral("ID"))->Value());
                }
            }
            // For example, IDs 3, 7 and 9 become "3,7,9", which is placed inside the IN (...)
            // condition below.
            typeIDs = ids.join(u',');
            QMutexLocker lock(&FItemTypesLock);
            FInventoriableItemTypeIDs = typeIDs;
        }
        // Without any inventoriable type the list is empty: "IN ()" would be refused by the server.
        filter += QStringLiteral(" AND (COALESCE(Item.NoInventory,0)=0 AND Item.ItemTypeID IN (") +
                  (typeIDs.isEmpty() ? QStringLiteral("NULL") : typeIDs) + QStringLiteral("))");
        packet = server.POS_GetItemsForList(Variant::Null(), filter, 0, 1);
    });
    InventoryContext::LoadPacket(cdsList.get(), packet);
    // Reapplies the local filter to the newly loaded list, so rows that don't match the current
    // text stay hidden.
    edtSearchPropertiesChange();
    edtSearch->selectAll();
    edtSearch->setFocus();
    ActionListMainUpdate();
}

void TFormItemSearch::edtSearchPropertiesChange() {
    if (cdsList->Active()) {
        // Filters only the rows already loaded; nothing is asked of the server until the next
        // ExecuteSearch.
        ApplyFilter(cdsList.get(), InventorySql::ItemListLocalFilter, {edtSearch->text().trimmed()});
    }
}

void TFormItemSearch::SelectRecord() {
    if (!cdsList->Active() || cdsList->IsEmpty()) {
        return;
    }
    const int itemID = TUtil::VarToInt(Value(cdsList.get(), QStringLiteral("ID")));
    // A row with ID 0 selects nothing, and the dialog stays open.
    if (itemID == 0) {
        return;
    }
    // The warehouse is copied before the task so that the query uses the value set by Search
    // before exec.
    const int warehouseID = FWarehouseID;
    Variant packet;
    TBackgroundProcess::Launch(QString(), [&] {
        packet = InventoryContext::Server().GL_OpenQuery2(
            Variant::Null(), TUtil::FormatSQL(InventorySql::ItemForSelection, {itemID, warehouseID}), false,
            InventorySql::ItemCombinationTypeMap);
    });
    // The full item row goes to cdsItem, which Search reads through ItemDataSet once exec returns
    // Accepted.
    InventoryContext::LoadPacket(cdsItem.get(), packet);
    accept();
}

bool TFormItemSearch::LookupItemByBarcode(const QString &AInput, int AWarehouseID, TItemReturnCDS *AResult,
                                          TRemoteConnection *AConnection) {
    // Unlike the serial and code lookups, this one uses the connection it is given; Search passes
    // InventoryContext::Connection().
    TKOLMLocalServerMethodsClient &server = *AConnection->Server();
    const auto row = FirstRow(server.GL_OpenQuery(
        Variant::Null(),
        TUtil::FormatSQL(InventorySql::ItemByBarcode, {AWarehouseID, AInput, DeletedRecordStatus}), false));
    if (row == nullptr) {
        return false;
    }
    AppendBarcodeRecord(row.get(), AResult, [&server](const QString &AUUID) {
        return server.POS_GetItemCombinationDescription(Variant::Null(), AUUID);
    });
    return true;
}

void TFormItemSearch::AppendBarcodeRecord(
    TDataSet *ARow, TItemReturnCDS *AResult,
    const std::function<Variant(const QString &)> &ACombinationDescription) {
    // Quantity 1 with QuantityItemUnit 0 leaves the base quantity for the detail dialog to derive.
    // The cost and on-hand IDs come from the row's InventoryOnHand columns.
    AResult->Append();
    AResult->CopyFields(ARow);
    Put(AResult, QStringLiteral("Quantity"), 1);
    // Left at 0 so that the detail dialog converts it with the unit's factor.
    Put(AResult, QStringLiteral("QuantityItemUnit"), 0);
    Put(AResult, QStringLiteral("Cost"), Value(ARow, QStringLiteral("InventoryOnHand.LastCost")));
    Put(AResult, QStringLiteral("InventoryOnHandID"), Value(ARow, QStringLiteral("InventoryOnHand.ID")));
    Put(AResult, QStringLiteral("InventoryOnHandUUID"), Value(ARow, QStringLiteral("InventoryOnHand.UUID")));
    // A barcode row without a unit falls back to the base unit. For example, UnitID 0 and
    // BaseUnitID 5 give UnitID 5 and the base unit's name.
    if (TUtil::VarToInt(Value(AResult, QStringLiteral("UnitID"))) == 0) {
        Put(AResult, QStringLiteral("UnitID"), Value(AResult, QStringLiteral("BaseUnitID")));
        Put(AResult, QStringLiteral("Unit.Name"), Value(AResult, QStringLiteral("BaseUnit.Name")));
    }
    if (TUtil::VarToInt(Value(AResult, QStringLiteral("ItemCombinationID"))) != 0) {
        Put(AResult, QStringLiteral("ItemCombinationDescription"),
            ACombinationDescription(TUtil::VarToString(Value(ARow, QStringLiteral("ItemCombination.UUID")))));
    }
    AResult->Post();
}

bool TFormItemSearch::LookupItemBySerial(const QString &AInput, int AWarehouseID, TItemReturnCDS *AResult) {
    TKOLMLocalServerMethodsClient &server = InventoryContext::Server();
    const auto row = FirstRow(server.GL_OpenQuery(
        Variant::Null(),
        TUtil::FormatSQL(InventorySql::ItemBySerial, {AWarehouseID, AInput, DeletedRecordStatus}), false));
    if (row == nullptr) {
        return false;
    }
    // Quantity, QuantityItemUnit and Cost are left as CopyFields set them. Only the three on-hand
    // link pairs are taken from the joined columns.
    AResult->Append();
    AResult->CopyFields(row.get());
    for (const QString &table : {QStringLiteral("InventoryOnHand"), QStringLiteral("InventoryOnHandDetail"),
                                 QStringLiteral("InventoryOnHandUnitDetail")}) {
        // For example, the table "InventoryOnHandDetail" fills the field InventoryOnHandDetailID
        // from the column InventoryOnHandDetail.ID, and does the same for UUID.
        Put(AResult, table + QStringLiteral("ID"), Value(row.get(), table + QStringLiteral(".ID")));
        Put(AResult, table + QStringLiteral("UUID"), Value(row.get(), table + QStringLiteral(".UUID")));
    }
    FillCombinationDescription(server, row.get(), AResult);
    AResult->Post();
    return true;
}

bool TFormItemSearch::LookupItemByCode(const QString &AInput, int AWarehouseID, TItemReturnCDS *AResult) {
    TKOLMLocalServerMethodsClient &server = InventoryContext::Server();
    const auto row = FirstRow(server.GL_OpenQuery2(
        Variant::Null(),
        TUtil::FormatSQL(InventorySql::ItemByCode, {AWarehouseID, AInput, DeletedRecordStatus}), false,
        InventorySql::ItemCombinationTypeMap));
    if (row == nullptr) {
        return false;
    }
    // Fills the same fields as the barcode path, except that it sets no default unit and no
    // combination description.
    AResult->Append();
    AResult->CopyFields(row.get());
    Put(AResult, QStringLiteral("Quantity"), 1);
    Put(AResult, QStringLiteral("QuantityItemUnit"), 0);
    Put(AResult, QStringLiteral("Cost"), Value(row.get(), QStringLiteral("InventoryOnHand.LastCost")));
    Put(AResult, QStringLiteral("InventoryOnHandID"), Value(row.get(), QStringLiteral("InventoryOnHand.ID")));
    Put(AResult, QStringLiteral("InventoryOnHandUUID"),
        Value(row.get(), QStringLiteral("InventoryOnHand.UUID")));
    AResult->Post();
    return true;
}

Variant TFormItemSearch::Search(const QString &AInput, int AWarehouseID,
                                TFormItemDetailEdit *AAutoCompleter) {
    // The record is built in this temporary dataset; only its data packet leaves the method.
    const std::unique_ptr<TItemReturnCDS> result = CreateItemReturnCDS();
    bool found = false;
    std::optional<TFormItemDetailEdit::TItemUnitData> unitData;
    TBackgroundProcess::Launch(QStringLiteral("Localizando código..."), [&] {
        // Short-circuiting stops at the first lookup that finds a row. Each lookup appends only
        // when it finds one, so the dataset holds at most one record from this task.
        found = LookupItemByBarcode(AInput, AWarehouseID, result.get(), &InventoryContext::Connection()) ||
                LookupItemBySerial(AInput, AWarehouseID, result.get()) ||
                LookupItemByCode(AInput, AWarehouseID, result.get());
        // A scanned barcode or code leaves the counted quantity to the unit's factor: what the detail
        // dialog needs for it is read in the same task.
        if (found && TFormItemDetailEdit::NeedsDetail(result.get())) {
            unitData = TFormItemDetailEdit::LoadUnitData(AWarehouseID, result.get());
        }
    });
    if (!found) {
        if (TUtilVcl::MsgQuestionDlg(QStringLiteral("Producto no encontrado, ¿Desea buscarlo?")) != MsgYes) {
            return Variant::Null();
        }
        // The warehouse and the text are set before exec. SelectRecord needs the warehouse, and
        // the first-show search uses the text.
        TFormItemSearch dialog(InventoryContext::MainWindow());
        dialog.FWarehouseID = AWarehouseID;
        dialog.SetSearchText(AInput);
        if (dialog.exec() != QDialog::Accepted) {
            return Variant::Null();
        }
        result->Append();
        result->CopyFields(dialog.ItemDataSet());
        Put(result.get(), QStringLiteral("Quantity"), 1);
        // Here the base quantity is given as 1 rather than 0, so the counted unit's factor is 1 /
        // 1 = 1. No unit data was read for this record, so ValidateInfo receives nullptr and reads
        // it itself.
        Put(result.get(), QStringLiteral("QuantityItemUnit"), 1);
        Put(result.get(), QStringLiteral("Cost"),
            Value(dialog.ItemDataSet(), QStringLiteral("InventoryOnHand.LastCost")));
        result->Post();
    }
    // An item that may not be counted is refused before anything is asked about it: a service has no units
    // to offer in the detail dialog.
    CheckItemInventoriable(result.get());
    // A zero on-hand cost falls back to the item's own last cost. For example,
    // InventoryOnHand.LastCost 0 and Item.LastCost 12.5 store 12.5.
    if (TUtil::VarToExtended(Value(result.get(), QStringLiteral("Cost"))) == 0) {
        result->Edit();
        Put(result.get(), QStringLiteral("Cost"), Value(result.get(), QStringLiteral("Item.LastCost")));
        result->Post();
    }
    // A false result means the user cancelled the detail dialog, and the scan yields Null. Server
    // errors raised inside ValidateInfo are not caught here.
    if (!TFormItemDetailEdit::ValidateInfo(AWarehouseID, result.get(), unitData ? &*unitData : nullptr,
                                           AAutoCompleter)) {
        return Variant::Null();
    }
    return Variant(result->Data());
}
