/*
 * The physical-inventory editor's window, its general-data page, key handling, header save, wizard
 * button flow and the save-document helpers. The constructor creates the datasets and actions
 * first, then the pages in wizard order, then wires dataset events and actions, and ends with
 * `FormCreate`, which already asks the server for references. The document itself is read by
 * `LoadData` on the first show, so `SetUUID` must come before the window is shown. `FIsWorking` is
 * the shared busy flag: while it is set, wizard clicks, closing, Escape, the file upload and the
 * apply button are all refused.
 */
#include "FormPhysicalEdit.h"

#include "ActivityIndicator.h"
#include "BackgroundProcess.h"
#include "DataSetHelpers.h"
#include "DataSetModel.h"
#include "FormItemDetailEdit.h"
#include "FormPhysical.h"
#include "FormatSettings.h"
#include "GridView.h"
#include "InventoryContext.h"
#include "InventoryJson.h"
#include "InventorySql.h"
#include "LocalServerMethods.h"
#include "LookupComboBox.h"
#include "RemoteConnection.h"
#include "UiExceptions.h"
#include "UiHelpers.h"
#include "Util.h"
#include "UtilVcl.h"

#include <QAction>
#include <QCloseEvent>
#include <QFont>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// `MsgYes` is the answer `TUtilVcl::MsgQuestionDlg` must give for the copy question to go ahead;
// `ModalResultCancel` is the result `done` receives when the editor is cancelled.
constexpr int MsgYes = 6;
constexpr int ModalResultOK = 1;
constexpr int ModalResultCancel = 2;
// Status values of `DocumentStatusID`: every header save writes 3, and 6 is what `IsApplied` and
// the first page's "&Siguiente" treat as an applied inventory.
constexpr int DocumentStatusSaved = 3;
constexpr int DocumentStatusApplied = 6;

// Reads a named field of the current record through `FieldByNameEx`.
Variant Value(TDataSet *ADataSet, const QString &AName) {
    return FieldByNameEx(ADataSet, AName)->Value();
}

// Writes a named field of the current record; the dataset must be in edit or insert.
void Put(TDataSet *ADataSet, const QString &AName, const Variant &AValue) {
    FieldByNameEx(ADataSet, AName)->SetValue(AValue);
}

// The bold captions of the first page's required fields (those marked with "*").
QLabel *BoldLabel(const QString &AText, QWidget *AParent) {
    auto *label = new QLabel(AText, AParent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Each action gets an object name as well as its caption and is owned by `AParent`.
QAction *NewAction(const QString &AName, const QString &AText, QObject *AParent) {
    auto *action = new QAction(AText, AParent);
    action->setObjectName(AName);
    return action;
}

/// The regional date-time text of a date-time (short date and long time).
QString DateTimeToStr(TDateTime AValue) {
    // The settings are read on every call, so the text follows the current regional formats.
    const FormatSettings settings = FormatSettings::Current();
    return DateTimeUtil::FormatDateTime(settings.ShortDateFormat + u' ' + settings.LongTimeFormat, AValue);
}

} // namespace

// The order of the steps matters: the datasets, actions and indicators must exist before
// `BuildComparePage` and `BuildAdjustPage` run, and `FormCreate` runs last because it needs the
// upload label and `lcbShowTypeResult` that the page builders create.
TFormPhysicalEdit::TFormPhysicalEdit(QWidget *AOwner) : TFormBase(AOwner) {
    setObjectName(QStringLiteral("FormPhysicalEdit"));
    setWindowTitle(QStringLiteral("Inventario Físico"));
    setWindowState(windowState() | Qt::WindowMaximized);

    cdsPI = std::make_unique<TClientDataSet>();
    cdsPI->SetName(QStringLiteral("cdsPI"));
    cdsPIU = std::make_unique<TClientDataSet>();
    cdsPIU->SetName(QStringLiteral("cdsPIU"));
    cdsPIUD = std::make_unique<TClientDataSet>();
    cdsPIUD->SetName(QStringLiteral("cdsPIUD"));
    cdsCompare = std::make_unique<TClientDataSet>();
    cdsCompare->SetName(QStringLiteral("cdsCompare"));
    cdsCompareDetail = std::make_unique<TClientDataSet>();
    cdsCompareDetail->SetName(QStringLiteral("cdsCompareDetail"));

    Action_Add = NewAction(QStringLiteral("Action_Add"), QStringLiteral("&Nueva"), this);
    Action_Delete = NewAction(QStringLiteral("Action_Delete"), QStringLiteral("&Eliminar"), this);
    Action_DetailDelete = NewAction(QStringLiteral("Action_DetailDelete"), QStringLiteral("E&liminar"), this);
    Action_DetailEdit = NewAction(QStringLiteral("Action_DetailEdit"), QStringLiteral("E&ditar"), this);
    Action_ExecuteCompare =
        NewAction(QStringLiteral("Action_ExecuteCompare"), QStringLiteral("Realizar Comparación"), this);
    Action_PrintCompare = NewAction(QStringLiteral("Action_PrintCompare"), QStringLiteral("&Imprimir"), this);
    Action_UploadFile =
        NewAction(QStringLiteral("Action_UploadFile"), QStringLiteral("Cargar desde &archivo"), this);

    // One wizard fills the whole window, with no margins.
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    dxWizardControlMain = new TWizardControl(this);
    dxWizardControlMain->setObjectName(QStringLiteral("dxWizardControlMain"));
    root->addWidget(dxWizardControlMain);
    wcpGenerals = dxWizardControlMain->AddPage(
        QStringLiteral("Datos Generales"),
        QStringLiteral(
            "Información general del inventario físico. Al darle siguiente, se creará una copia del "
            "inventario actual"));
    wcpGenerals->setObjectName(QStringLiteral("wcpGenerals"));
    wcpUpload = dxWizardControlMain->AddPage(QStringLiteral("Carga de Productos"), QString());
    wcpUpload->setObjectName(QStringLiteral("wcpUpload"));
    wcpCompare = dxWizardControlMain->AddPage(QStringLiteral("Comparación"), QString());
    wcpCompare->setObjectName(QStringLiteral("wcpCompare"));
    dxWizardControlPage1 =
        dxWizardControlMain->AddPage(QStringLiteral("Aplicar Ajustes de Inventario"), QString());
    dxWizardControlPage1->setObjectName(QStringLiteral("dxWizardControlPage1"));
    // Enter and Escape belong to the form and its fields, never to the wizard's buttons.
    for (auto kind : {TWizardControl::TButtonKind::Back, TWizardControl::TButtonKind::Next,
                      TWizardControl::TButtonKind::Cancel, TWizardControl::TButtonKind::Finish}) {
        if (QPushButton *button = dxWizardControlMain->Button(kind)) {
            button->setAutoDefault(false);
            button->setDefault(false);
        }
    }

    // The first two pages are built before the comparison and adjustment pages.
    BuildGeneralsPage();
    BuildUploadPage();
    dxActivityIndicator1 = new TActivityIndicator(wcpCompare);
    dxActivityIndicator1->setObjectName(QStringLiteral("dxActivityIndicator1"));
    dxActivityIndicator2 = new TActivityIndicator(dxWizardControlPage1);
    dxActivityIndicator2->setObjectName(QStringLiteral("dxActivityIndicator2"));
    BuildComparePage(wcpCompare);
    BuildAdjustPage(dxWizardControlPage1);

    // Setting `AHandled` in the handler stops the wizard's own action for that button, such as
    // moving to another page or closing.
    dxWizardControlMain->SetButtonClickHandler([this](TWizardControl::TButtonKind AKind, bool &AHandled) {
        dxWizardControlMainButtonClick(AKind, AHandled);
    });
    // Page changes run through `Guarded`, the same way every action handler does.
    connect(dxWizardControlMain, &TWizardControl::PageChanged, this,
            [this] { Guarded([this] { dxWizardControlMainPageChanged(); }); });

    // Upload-row events; the line rule on `cdsPIUD` is installed right after through
    // `SetLineRuleInstalled`.
    cdsPIU->BeforePost = [this](TClientDataSet *ADataSet) { cdsPIUBeforePost(ADataSet); };
    cdsPIU->AfterPost = [this](TClientDataSet *ADataSet) { cdsPIUAfterPost(ADataSet); };
    cdsPIU->AfterScroll = [this](TClientDataSet *ADataSet) { cdsPIUAfterScroll(ADataSet); };
    SetLineRuleInstalled(true);

    // Each action runs its handler through `Guarded` and then reapplies the enabling rules at
    // once, rather than waiting for the next timer tick.
    auto connectAction = [this](QAction *AAction, void (TFormPhysicalEdit::*AHandler)()) {
        connect(AAction, &QAction::triggered, this, [this, AHandler] {
            Guarded([this, AHandler] { (this->*AHandler)(); });
            ActionListMainUpdate();
        });
    };
    connectAction(Action_Add, &TFormPhysicalEdit::Action_AddExecute);
    connectAction(Action_Delete, &TFormPhysicalEdit::Action_DeleteExecute);
    connectAction(Action_DetailDelete, &TFormPhysicalEdit::Action_DetailDeleteExecute);
    connectAction(Action_DetailEdit, &TFormPhysicalEdit::Action_DetailEditExecute);
    connectAction(Action_ExecuteCompare, &TFormPhysicalEdit::Action_ExecuteCompareExecute);
    connectAction(Action_PrintCompare, &TFormPhysicalEdit::Action_PrintCompareExecute);
    connectAction(Action_UploadFile, &TFormPhysicalEdit::Action_UploadFileExecute);

    // The action list's idle update.
    auto *updateTimer = new QTimer(this);
    // Every 100 ms the enabling rules are evaluated again from the datasets' current state.
    updateTimer->setInterval(100);
    connect(updateTimer, &QTimer::timeout, this, [this] { ActionListMainUpdate(); });
    updateTimer->start();

    FormCreate();
}

// The dataset members are destroyed after this body runs, so the callbacks that capture `this` are
// cleared first; that covers the upload events and both line events.
TFormPhysicalEdit::~TFormPhysicalEdit() {
    // The datasets outlive nothing that refers back to the form.
    cdsPIU->BeforePost = nullptr;
    cdsPIU->AfterPost = nullptr;
    cdsPIU->AfterScroll = nullptr;
    cdsPIUD->BeforePost = nullptr;
    cdsPIUD->AfterPost = nullptr;
}

// `InventoryContext::Guarded` is called with this form as its window.
void TFormPhysicalEdit::Guarded(const std::function<void()> &AHandler) {
    InventoryContext::Guarded(this, AHandler);
}

// Labels go in column 0 and editors in column 1; the indicator sits in column 2 across the four
// rows; columns 1 and 3 take the spare width.
void TFormPhysicalEdit::BuildGeneralsPage() {
    auto *layout = new QGridLayout(wcpGenerals);
    layout->setColumnStretch(1, 1);
    layout->setColumnStretch(3, 1);
    lcbStore = new TLookupComboBox(wcpGenerals);
    lcbStore->setObjectName(QStringLiteral("lcbStore"));
    // The store is fixed to the session's store, set in `LoadRefs`.
    lcbStore->SetReadOnly(true);
    lcbWarehouse = new TLookupComboBox(wcpGenerals);
    lcbWarehouse->setObjectName(QStringLiteral("lcbWarehouse"));
    edtDescription = new QLineEdit(wcpGenerals);
    edtDescription->setObjectName(QStringLiteral("edtDescription"));
    // `textEdited` fires only for user edits, not for `setText`, so upper-casing here does not
    // call itself again. The cursor position is saved first because `setText` moves the cursor to
    // the end.
    connect(edtDescription, &QLineEdit::textEdited, this, [this](const QString &AText) {
        const int position = edtDescription->cursorPosition();
        edtDescription->setText(AText.toUpper());
        edtDescription->setCursorPosition(position);
    });
    lcbType = new TLookupComboBox(wcpGenerals);
    lcbType->setObjectName(QStringLiteral("lcbType"));
    dxActivityIndicator3 = new TActivityIndicator(wcpGenerals);
    dxActivityIndicator3->setObjectName(QStringLiteral("dxActivityIndicator3"));

    const QList<QPair<QString, QWidget *>> rows = {{QStringLiteral("Tienda*"), lcbStore},
                                                   {QStringLiteral("Almacen*"), lcbWarehouse},
                                                   {QStringLiteral("Descripción*"), edtDescription},
                                                   {QStringLiteral("Tipo*"), lcbType}};
    for (int i = 0; i < rows.size(); ++i) {
        layout->addWidget(BoldLabel(rows[i].first, wcpGenerals), i, 0);
        layout->addWidget(rows[i].second, i, 1);
    }
    // The span of 4 rows is one per field row.
    layout->addWidget(dxActivityIndicator3, 0, 2, 4, 1, Qt::AlignLeft | Qt::AlignVCenter);
    // The stretch goes on row 4, just below the last field, which keeps the four rows together at
    // the top.
    layout->setRowStretch(rows.size(), 1);
}

// The upload label and the last-upload UUID are reset. The event filter on the wizard lets
// `eventFilter` swallow its Enter and Escape. `LoadRefs` makes server calls, so building the form
// already reaches the server.
void TFormPhysicalEdit::FormCreate() {
    TFormBase::FormCreate();
    lbl_UploadDescription->clear();
    FLastPIU_UUID.clear();
    FIsWorking = false;
    dxWizardControlMain->installEventFilter(this);
    LoadRefs();
}

// The document is loaded only on the first show; showing the window again does not reload it.
// `LoadData` reads `FUUID`, so the UUID must be set before this point.
void TFormPhysicalEdit::showEvent(QShowEvent *AEvent) {
    TFormBase::showEvent(AEvent);
    if (!FShownOnce) {
        FShownOnce = true;
        edtDescription->setFocus();
        // After the show, so that the window is up while the server is asked.
        QTimer::singleShot(0, this, [this] { Guarded([this] { LoadData(); }); });
    }
}

// Only the code field and the upload-details grid claim Alt+A. The override event is accepted so
// that Qt does not dispatch it as a shortcut. The action is triggered only on the key press and
// only when it is enabled, and both events stop here.
bool TFormPhysicalEdit::eventFilter(QObject *AWatched, QEvent *AEvent) {
    // "Cargar desde &archivo" and the wizard's "&Atras" share Alt+A. Where lines are counted (the code field
    // and the line grid) Alt+A loads a file: the shortcut is claimed there before the mnemonics see it.
    if ((AEvent->type() == QEvent::ShortcutOverride || AEvent->type() == QEvent::KeyPress) &&
        (AWatched == edtCode || AWatched == cxGrid_UploadDetails)) {
        auto *key = static_cast<QKeyEvent *>(AEvent);
        if (key->key() == Qt::Key_A && key->modifiers() == Qt::AltModifier) {
            AEvent->accept();
            if (AEvent->type() == QEvent::KeyPress && Action_UploadFile->isEnabled()) {
                Action_UploadFile->trigger();
            }
            return true;
        }
    }
    if (AEvent->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(AEvent);
        // Enter in the code field goes to `edtCodeEnter` and goes no further, so it never reaches
        // the dialog's default handling.
        if (AWatched == edtCode && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            edtCodeEnter();
            return true;
        }
        // Escape on the upload grid drops a new upload that was never stored (its open cell editor reverts
        // first, see BuildUploadPage), instead of closing the editor window behind it.
        if (key->key() == Qt::Key_Escape && cdsPIU->State() == dsInsert &&
            (AWatched == cxGrid_Uploads || AWatched == cxGrid_Uploads->viewport())) {
            CancelNewUpload();
            return true;
        }
        // The wizard swallows Escape, Enter and Return that reach it directly; `FormCreate`
        // installs this filter on the wizard.
        if (AWatched == dxWizardControlMain &&
            (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            return true;
        }
    }
    return TFormBase::eventFilter(AWatched, AEvent);
}

// The close is refused while an operation runs.
void TFormPhysicalEdit::closeEvent(QCloseEvent *AEvent) {
    // The form may close only while nothing runs.
    if (FIsWorking) {
        AEvent->ignore();
        return;
    }
    TFormBase::closeEvent(AEvent);
}

// While an operation runs, the request is ignored; otherwise `exec` ends with the cancel result.
void TFormPhysicalEdit::reject() {
    // Escape does not close the editor; the window's close button ends it as "&Cancelar" does.
    if (FIsWorking) {
        return;
    }
    done(ModalResultCancel);
}

// ---- General data
// ---------------------------------------------------------------------------------------------

void TFormPhysicalEdit::LoadRefs() {
    // The lambda captures by reference, and `packet` is read right after `Launch`, so the task's
    // result is used only once `Launch` has returned.
    Variant packet;
    TBackgroundProcess::Launch(QStringLiteral("Cargando referencias..."), [&] {
        packet = InventoryContext::Server().POS_GetStores(Variant::Null(), InventorySql::StoresFilter);
    });
    TClientDataSet stores;
    InventoryContext::LoadPacket(&stores, packet);
    QList<InventoryJson::TStoreRef> refs;
    // When the stores packet gives no open dataset, the store list is empty.
    if (stores.Active()) {
        for (stores.First(); !stores.Eof(); stores.Next()) {
            InventoryJson::TStoreRef store;
            store.ID = TUtil::VarToInt64(Value(&stores, QStringLiteral("ID")));
            store.Number = TUtil::VarToString(Value(&stores, QStringLiteral("Number")));
            store.Name = TUtil::VarToString(Value(&stores, QStringLiteral("Name")));
            store.MainWarehouseID = TUtil::VarToInt(Value(&stores, QStringLiteral("MainWarehouseID")));
            refs.append(store);
        }
    }
    {
        // `lcbStore`'s signals are blocked while its list and value are set; the warehouse list is
        // then loaded once, by the explicit call below.
        const QSignalBlocker blocker(lcbStore);
        AssignDataToComboBox(lcbStore, InventoryJson::StoreList(refs), QStringLiteral("ID"),
                             QStringLiteral("Name;MainWarehouseID"));
        lcbStore->SetEditValue(InventoryContext::StoreID());
    }
    lcbStorePropertiesValidate();

    AssignDataToComboBox(lcbType, InventoryJson::PhysicalInventoryTypes, QStringLiteral("ID"),
                         QStringLiteral("Name"));
    // The type starts empty, so the user must choose one; `SavePhysicalInventory` refuses an empty
    // type.
    lcbType->SetEditValue(Variant::Null());
    // `lcbShowTypeResult` comes from `BuildComparePage`, which the constructor runs before
    // `FormCreate`; show type 1 is preselected.
    if (lcbShowTypeResult != nullptr) {
        AssignDataToComboBox(lcbShowTypeResult, InventoryJson::CompareShowTypes, QStringLiteral("ID"),
                             QStringLiteral("Name"));
        lcbShowTypeResult->SetEditValue(1);
    }
}

void TFormPhysicalEdit::lcbStorePropertiesValidate() {
    // The main warehouse is read from the list row of the chosen store. A null value converts to
    // 0, which selects no main warehouse.
    const int mainWarehouseID = TUtil::VarToInt(lcbStore->ListFieldValue(QStringLiteral("MainWarehouseID")));
    const int storeID = TUtil::VarToInt(lcbStore->EditValue());
    Variant packet;
    TBackgroundProcess::Launch(QStringLiteral("Cargando referencias..."), [&] {
        packet = InventoryContext::Server().POS_GetWarehouses(
            Variant::Null(), TUtil::FormatSQL(InventorySql::WarehousesFilter, {storeID}), false);
    });
    // An empty or null packet gives an empty byte array, which leaves the warehouse list empty.
    AssignDataPacketToComboBox(lcbWarehouse, packet.IsEmptyOrNull() ? QByteArray() : packet.ToBytes(),
                               QStringLiteral("ID"), QStringLiteral("Name"));
    TClientDataSet *warehouses = lcbWarehouse->ListDataSet();
    // The first warehouse is preselected, and the main warehouse overrides it. For example, with
    // rows 3 and 5 and MainWarehouseID 5, the result is 5; with MainWarehouseID 0, it is 3; with
    // no rows and no main warehouse, it is null.
    if (warehouses != nullptr && warehouses->Active() && !warehouses->IsEmpty()) {
        warehouses->First();
        lcbWarehouse->SetEditValue(Value(warehouses, QStringLiteral("ID")));
    } else {
        lcbWarehouse->SetEditValue(Variant::Null());
    }
    if (mainWarehouseID > 0) {
        lcbWarehouse->SetEditValue(mainWarehouseID);
    }
}

void TFormPhysicalEdit::LoadData() {
    // `FUUID` is copied before the task. For a new document it is empty, and the query is expected
    // to find no row.
    const QString uuid = FUUID;
    Variant packet;
    TBackgroundProcess::Launch(QStringLiteral("Cargando registro..."), [&] {
        packet = InventoryContext::Server().GL_OpenQuery(
            Variant::Null(), TUtil::FormatSQL(InventorySql::PhysicalInventoryByUUID, {uuid}), false);
    });
    InventoryContext::LoadPacket(cdsPI.get(), packet);

    RefreshPhysicalInventoryUpload();
    // With no uploads, the line grid still gets its columns, read with an empty upload UUID.
    if (!cdsPIU->Active() || cdsPIU->IsEmpty()) {
        RefreshPhysicalInventoryUploadDetail(QString());
    }
    // A new document, one with no header row, keeps the defaults set by `LoadRefs`.
    if (!cdsPI->Active() || cdsPI->IsEmpty()) {
        return;
    }
    cdsPI->First();
    edtDescription->setText(TUtil::VarToString(Value(cdsPI.get(), QStringLiteral("Description"))));
    {
        // Blocking the store's signals keeps its change from reloading and reselecting the
        // warehouses, so the document's `WarehouseID`, set next, is kept.
        const QSignalBlocker blocker(lcbStore);
        lcbStore->SetEditValue(Value(cdsPI.get(), QStringLiteral("StoreID")));
    }
    lcbWarehouse->SetEditValue(Value(cdsPI.get(), QStringLiteral("WarehouseID")));
    lcbType->SetEditValue(Value(cdsPI.get(), QStringLiteral("PhysicalInventoryType")));
    // `FUUID` is taken from the row just read.
    FUUID = TUtil::VarToString(Value(cdsPI.get(), QStringLiteral("UUID")));
    // The page does not change here, so the page handler is called directly to apply the first
    // page's state: the warehouse becomes read-only and the copy's date appears in the panel.
    dxWizardControlMainPageChanged();
}

void TFormPhysicalEdit::SavePhysicalInventory() {
    // A save already running is not entered again.
    if (FIsWorking) {
        return;
    }
    dxWizardControlMain->setEnabled(false);
    FIsWorking = true;
    dxActivityIndicator3->SetActive(true);
    // The destructor undoes the busy state on every exit, including the validation exceptions
    // below and a failed save.
    struct TRestore {
        TFormPhysicalEdit *Form;
        ~TRestore() {
            Form->dxWizardControlMain->setEnabled(true);
            Form->FIsWorking = false;
            Form->dxActivityIndicator3->SetActive(false);
        }
    } restore{this};

    // The combo boxes are checked by their shown text, not by their value.
    if (lcbStore->currentText().trimmed().isEmpty()) {
        throw EControlValidationException(QStringLiteral("La tienda es un valor requerido"), lcbStore);
    }
    if (lcbWarehouse->currentText().trimmed().isEmpty()) {
        throw EControlValidationException(QStringLiteral("El almacen es un valor requerido"), lcbWarehouse);
    }
    if (edtDescription->text().trimmed().isEmpty()) {
        throw EControlValidationException(QStringLiteral("La descripción es un valor requerido"),
                                          edtDescription);
    }
    if (lcbType->currentText().trimmed().isEmpty()) {
        throw EControlValidationException(
            QStringLiteral("El tipo de inventario físico es un valor requerido"), lcbType);
    }

    // Only a document with no row yet gets a new one, with defaults, the creating user and a
    // document date. It is posted at once, so the common stamping below always runs as an edit of
    // one existing row.
    if (cdsPI->IsEmpty()) {
        cdsPI->Append();
        SetDefaultValues(cdsPI.get());
        Put(cdsPI.get(), QStringLiteral("CreationUserID"), InventoryContext::UserID());
        Put(cdsPI.get(), QStringLiteral("DocumentDate"), Variant::FromDateTime(DateTimeUtil::Now()));
        cdsPI->Post();
    }
    cdsPI->Edit();
    Put(cdsPI.get(), QStringLiteral("LastUpdateUserID"), InventoryContext::UserID());
    Put(cdsPI.get(), QStringLiteral("LastUpdate"), Variant::FromDateTime(DateTimeUtil::Now()));
    Put(cdsPI.get(), QStringLiteral("Description"), edtDescription->text());
    Put(cdsPI.get(), QStringLiteral("StoreID"), lcbStore->EditValue());
    Put(cdsPI.get(), QStringLiteral("WarehouseID"), lcbWarehouse->EditValue());
    Put(cdsPI.get(), QStringLiteral("PhysicalInventoryType"), lcbType->EditValue());
    // Each header save writes status 3 and clears the four adjustment-order links.
    Put(cdsPI.get(), QStringLiteral("DocumentStatusID"), DocumentStatusSaved);
    for (const char *column : {"InventoryDocumentOrderAdjustInID", "InventoryDocumentOrderAdjustInUUID",
                               "InventoryDocumentOrderAdjustOutID", "InventoryDocumentOrderAdjustOutUUID"}) {
        Put(cdsPI.get(), QString::fromLatin1(column), Variant::Null());
    }
    cdsPI->Post();

    SaveDocument(QStringLiteral("Guardando el inventario físico..."),
                 {{QStringLiteral("PhysicalInventory"), cdsPI.get()}});
    // `FUUID` is read from the saved row. From then on the warehouse is read-only, and the copy
    // question is not asked again.
    FUUID = TUtil::VarToString(Value(cdsPI.get(), QStringLiteral("UUID")));
    InventoryContext::RefreshMainWindowList();
}

void TFormPhysicalEdit::dxWizardControlMainButtonClick(TWizardControl::TButtonKind AKind, bool &AHandled) {
    using Kind = TWizardControl::TButtonKind;
    // While busy, every button click is consumed and does nothing.
    if (FIsWorking) {
        AHandled = true;
        return;
    }
    TWizardPage *page = dxWizardControlMain->ActivePage();
    if (AKind == Kind::Cancel) {
        AHandled = true;
        done(ModalResultCancel);
    } else if (AKind == Kind::Next && page == wcpGenerals) {
        // An applied inventory is closed: saving its header again would put it back in process and let its
        // adjustments be applied a second time. Going forward only shows it.
        if (cdsPI->Active() && !cdsPI->IsEmpty() &&
            TUtil::VarToInt(Value(cdsPI.get(), QStringLiteral("DocumentStatusID"))) ==
                DocumentStatusApplied) {
            return;
        }
        // Only a document that was never saved asks to confirm the stock copy; the question shows
        // the current date and time. Any answer other than yes keeps the page.
        if (FUUID.isEmpty()) {
            const QString question =
                QStringLiteral("Se va a generar una copia del inventario al ") +
                DateTimeToStr(DateTimeUtil::Now()) +
                QStringLiteral(" para realizar la comparación, ¿Esta seguro de continuar?");
            if (TUtilVcl::MsgQuestionDlg(question) != MsgYes) {
                AHandled = true;
                return;
            }
        }
        // An exception from the checks or the save leaves this handler before `AHandled` is read.
        SavePhysicalInventory();
    } else if (AKind == Kind::Next && page == wcpUpload) {
        // Moving on from the upload page or the comparison page waits on the checks in the
        // comparison source file.
        if (!CanFollowToCompare()) {
            AHandled = true;
        }
    } else if (AKind == Kind::Next && page == wcpCompare) {
        if (!CanFollowToAdjust()) {
            AHandled = true;
        }
    } else if (AKind == Kind::Finish && page == dxWizardControlPage1) {
        // "&Finalizar" applies the adjustments, and `AHandled` is left false.
        btnApplyAdjustsClick();
    }
}

void TFormPhysicalEdit::dxWizardControlMainPageChanged() {
    TWizardPage *page = dxWizardControlMain->ActivePage();
    if (page == wcpGenerals) {
        // Once the document exists, its warehouse can no longer be changed.
        lcbWarehouse->SetReadOnly(!FUUID.isEmpty());
        if (cdsPI->Active() && !cdsPI->IsEmpty()) {
            // `{0}` is replaced with the copy's document date in regional format.
            dxWizardControlMain->SetInfoPanelText(TUtil::FormatSQL(
                QStringLiteral("Copia de inventario teórico creada el {0} para la comparación"),
                {DateTimeToStr(TUtil::VarToDate(Value(cdsPI.get(), QStringLiteral("DocumentDate"))))}));
        }
    } else if (page == wcpUpload) {
        // The code field gets the focus only when it can take it; it is disabled when there is no
        // upload or the inventory is applied.
        if (edtCode->isEnabled() && edtCode->isVisible()) {
            edtCode->setFocus();
        }
    } else if (page == wcpCompare) {
        RefreshCompare();
        // The page's first step is "Realizar Comparación": from the keyboard Enter runs it.
        if (auto *execute = wcpCompare->findChild<QWidget *>(QStringLiteral("btnExecuteCompare"));
            execute != nullptr && execute->isEnabled()) {
            execute->setFocus(Qt::OtherFocusReason);
        }
    }
}

bool TFormPhysicalEdit::IsApplied() const {
    return cdsPI->Active() && !cdsPI->IsEmpty() &&
           TUtil::VarToInt(Value(cdsPI.get(), QStringLiteral("DocumentStatusID"))) == DocumentStatusApplied;
}

void TFormPhysicalEdit::ActionListMainUpdate() {
    // A row being inserted is no upload yet: the server knows nothing of it until its description is posted,
    // and the record number of an insert still points at the row it was inserted before.
    const bool hasUpload = cdsPIU->Active() && cdsPIU->RecNo() > 0 && cdsPIU->State() != dsInsert;
    // An applied inventory is final (the server refuses every change to it): it can be looked at and
    // printed, nothing else.
    const bool applied = IsApplied();
    // A new upload can be added even when none exists.
    Action_Add->setEnabled(!applied);
    Action_Delete->setEnabled(hasUpload && !applied);
    // Loading from a file is also blocked while an operation runs, unlike the code field.
    Action_UploadFile->setEnabled(hasUpload && !FIsWorking && !applied);
    // Open while a scan runs: the scanner's next code is typed before the previous one is stored.
    edtCode->setEnabled(hasUpload && !applied);
    // The same record-number test as for uploads, without the insert-state check.
    const bool hasLine = cdsPIUD->Active() && cdsPIUD->RecNo() > 0;
    Action_DetailDelete->setEnabled(hasLine && !applied);
    // Because `&&` evaluates left to right, the line's field is read only when a line exists. Only
    // lines whose `InventoryOnHandDetailUUID` is empty can be edited.
    Action_DetailEdit->setEnabled(
        hasLine && !applied &&
        TUtil::VarToString(Value(cdsPIUD.get(), QStringLiteral("InventoryOnHandDetailUUID"))).isEmpty());
    Action_ExecuteCompare->setEnabled(!applied);
    Action_PrintCompare->setEnabled(cdsCompare->Active() && cdsCompare->RecordCount() > 0);
    // The apply button is created by `BuildAdjustPage` and found by its object name; it is off
    // while busy and once the inventory is applied.
    if (auto *apply = findChild<QPushButton *>(QStringLiteral("btnApplyAdjusts"))) {
        apply->setEnabled(!applied && !FIsWorking);
    }
    // An applied inventory makes both grids, the description and the type read-only.
    FUploadsModel->SetReadOnly(applied);
    FUploadDetailsModel->SetReadOnly(applied);
    edtDescription->setReadOnly(applied);
    lcbType->SetReadOnly(applied);
}

// ---- Save document
// ----------------------------------------------------------------------------------------------

QString TFormPhysicalEdit::MakeSaveDocument(const QList<QPair<QString, TClientDataSet *>> &ATables) {
    // Pairs keep the order of `ATables`, and each packet text is quoted as a JSON string. For
    // example, one table gives {"PhysicalInventory":"…"}; an empty list gives "{}".
    QStringList pairs;
    for (const auto &[name, dataSet] : ATables) {
        pairs << InventoryJson::Quoted(name) + u':' +
                     InventoryJson::Quoted(InventoryContext::PacketText(dataSet));
    }
    return u'{' + pairs.join(u',') + u'}';
}

void TFormPhysicalEdit::SaveDocument(const QString &AMessage,
                                     const QList<QPair<QString, TClientDataSet *>> &ATables,
                                     const std::function<void()> &AThen) {
    // The document is built before the task starts; `AThen` runs in the task only after the server
    // call returned without raising.
    const QString document = MakeSaveDocument(ATables);
    TBackgroundProcess::Launch(AMessage, [&] {
        InventoryContext::Server().POS_SavePhysicalInventory(Variant::Null(), document);
        if (AThen) {
            AThen();
        }
    });
}

std::optional<Variant>
TFormPhysicalEdit::SaveDocumentThenRead(const QString &AMessage,
                                        const QList<QPair<QString, TClientDataSet *>> &ATables,
                                        const QString &AReadSql) {
    // Both calls go out in one request. `answered` counts the calls that came back, and `.at(1)`
    // is the read's packet.
    const QString document = MakeSaveDocument(ATables);
    std::optional<Variant> packet;
    TBackgroundProcess::Launch(AMessage, [&] {
        int answered = 0;
        try {
            packet =
                InventoryContext::Connection()
                    .CallTogether({{QStringLiteral("POS_SavePhysicalInventory"), {Variant::Null(), document}},
                                   {QStringLiteral("GL_OpenQuery"), {Variant::Null(), AReadSql, false}}},
                                  &answered)
                    .at(1);
        } catch (const std::exception &) {
            // Only the read failed: the document is stored.
            if (answered < 1) {
                throw;
            }
            packet.reset();
        }
    });
    return packet;
}

void InstallPhysicalEditOpener() {
    // The editor lives on the stack for the length of its modal `exec`. An empty UUID opens a new
    // document; otherwise the UUID is set before `exec`, so the first show's `LoadData` reads that
    // document.
    TFormPhysical::SetEditorOpener([](QWidget *AOwner, const QString &AUUID) {
        TFormPhysicalEdit editor(AOwner);
        if (!AUUID.isEmpty()) {
            editor.SetUUID(AUUID);
        }
        return editor.exec();
    });
}
