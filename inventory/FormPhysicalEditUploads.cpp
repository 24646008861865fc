// The upload page of the physical inventory editor: uploads ("cargas") and their counted lines.

#include "FormPhysicalEdit.h"

#include "ActivityIndicator.h"
#include "BackgroundProcess.h"
#include "DataSetHelpers.h"
#include "DataSetModel.h"
#include "ErrorDisplay.h"
#include "FormItemDetailEdit.h"
#include "FormItemSearch.h"
#include "FormatFloat.h"
#include "GridView.h"
#include "InventoryContext.h"
#include "InventoryEdits.h"
#include "InventoryJson.h"
#include "InventoryRules.h"
#include "InventorySql.h"
#include "ItemReturnCDS.h"
#include "LocalServerMethods.h"
#include "UiExceptions.h"
#include "Util.h"
#include "UtilVcl.h"

#include <QAction>
#include <QCommandLinkButton>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int MsgYes = 6;
const QString QuantityFormat = QStringLiteral(",0.000000;-,0.000000");

Variant Value(TDataSet *ADataSet, const QString &AName) {
    return FieldByNameEx(ADataSet, AName)->Value();
}

void Put(TDataSet *ADataSet, const QString &AName, const Variant &AValue) {
    FieldByNameEx(ADataSet, AName)->SetValue(AValue);
}

Variant Now() {
    return Variant::FromDateTime(DateTimeUtil::Now());
}

QPushButton *ActionButton(QAction *AAction, QWidget *AParent) {
    auto *button = new QCommandLinkButton(AAction->text(), AParent);
    button->setObjectName(QStringLiteral("btn") +
                          AAction->objectName().mid(QStringLiteral("Action_").size()));
    button->setAutoDefault(false);
    button->setEnabled(AAction->isEnabled());
    QObject::connect(button, &QPushButton::clicked, AAction, &QAction::trigger);
    QObject::connect(AAction, &QAction::changed, button,
                     [button, AAction] { button->setEnabled(AAction->isEnabled()); });
    return button;
}

TGridColumn Column(const char *ACaption, const char *AField, int AWidth, const QString &AFormat,
                   bool AReadOnly) {
    TGridColumn column;
    column.Caption = QString::fromUtf8(ACaption);
    column.FieldName = QString::fromLatin1(AField);
    column.Width = AWidth;
    column.DisplayFormat = AFormat;
    column.ReadOnly = AReadOnly;
    return column;
}

/// Refuses the found record of a serial-numbered item whose serial a line of inventory
/// `APhysicalInventoryUUID` counts already, naming that line's upload.
void CheckSerialNotCounted(TDataSet *AFound, const QString &APhysicalInventoryUUID) {
    const QString serial = TUtil::VarToString(Value(AFound, QStringLiteral("Serial"))).trimmed();
    if (TUtil::VarToInt(Value(AFound, QStringLiteral("Item.UseSerial"))) != 1 || serial.isEmpty()) {
        return;
    }
    const QString condition =
        TUtil::FormatSQL(QStringLiteral("PIUD.ItemID={0} AND UPPER(TRIM(PIUD.Serial))={1:s}"),
                         {Value(AFound, QStringLiteral("ItemID")), InventoryRules::SerialKey(serial)});
    Variant packet;
    TBackgroundProcess::Launch(QStringLiteral("Verificando serie..."), [&] {
        packet = InventoryContext::Server().GL_OpenQuery(
            Variant::Null(),
            TUtil::FormatSQL(InventorySql::CountedSerials, {APhysicalInventoryUUID, condition}), false);
    });
    TClientDataSet counted;
    InventoryContext::LoadPacket(&counted, packet);
    if (counted.Active() && !counted.IsEmpty()) {
        throw EWarningException(InventoryRules::SerialCountedText(
            serial, TUtil::VarToString(Value(&counted, QStringLiteral("Upload.Description")))));
    }
}

/// A refused grid edit goes to the error display as what it is: a missing value or a business rule as a
/// warning, a failed save (the server or the connection) as an error.
void ShowPostError(QObject *ASender, const std::exception_ptr &AError) {
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception &e) {
        ApplicationEventsMainException(ASender, e);
    }
}

/// A cell editor ended from the keyboard (Enter, Tab) hands its value to the dataset once the grid has closed
/// it: posting the row stores it and may reload the grid, which must not destroy the editor while the grid
/// still holds it. An editor left with the mouse (the focus already elsewhere) commits at once, before the
/// click moves the grid to another row.
class TDeferredCommitDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setModelData(QWidget *AEditor, QAbstractItemModel *AModel,
                      const QModelIndex &AIndex) const override {
        if (!AEditor->hasFocus()) {
            QStyledItemDelegate::setModelData(AEditor, AModel, AIndex);
            return;
        }
        const QByteArray property = AEditor->metaObject()->userProperty().name();
        const QVariant value = AEditor->property(property.isEmpty() ? "text" : property.constData());
        QTimer::singleShot(
            0, AModel,
            [model = QPointer<QAbstractItemModel>(AModel), index = QPersistentModelIndex(AIndex), value] {
                if (model && index.isValid()) {
                    model->setData(index, value, Qt::EditRole);
                }
            });
    }
};

/// Cell editor of the upload description: upper case, at most `AMaxLength` characters.
class TUpperCaseDelegate : public TDeferredCommitDelegate {
public:
    TUpperCaseDelegate(int AMaxLength, QObject *AParent)
        : TDeferredCommitDelegate(AParent), FMaxLength(AMaxLength) {}

    QWidget *createEditor(QWidget *AParent, const QStyleOptionViewItem &AOption,
                          const QModelIndex &AIndex) const override {
        Q_UNUSED(AOption);
        Q_UNUSED(AIndex);
        auto *editor = new QLineEdit(AParent);
        editor->setMaxLength(FMaxLength);
        QObject::connect(editor, &QLineEdit::textEdited, editor, [editor](const QString &AText) {
            const int position = editor->cursorPosition();
            editor->setText(AText.toUpper());
            editor->setCursorPosition(position);
        });
        return editor;
    }

private:
    int FMaxLength;
};

/// Cell editor of the line grid's "Lote": a line that refers to an existing serial, batch or customs record
/// keeps that record's data, so its cell opens no editor (as "E&ditar" refuses such a line).
class TBatchDelegate : public TDeferredCommitDelegate {
public:
    TBatchDelegate(std::function<bool(int ARow)> AEditable, QObject *AParent)
        : TDeferredCommitDelegate(AParent), FEditable(std::move(AEditable)) {}

    QWidget *createEditor(QWidget *AParent, const QStyleOptionViewItem &AOption,
                          const QModelIndex &AIndex) const override {
        if (!FEditable(AIndex.row())) {
            return nullptr;
        }
        return TDeferredCommitDelegate::createEditor(AParent, AOption, AIndex);
    }

private:
    std::function<bool(int ARow)> FEditable;
};

/// A one-row copy of the current record of `ASource` (posted), with the structure of `ASource`: what the save
/// document carries for a single upload or line.
std::unique_ptr<TClientDataSet> SingleRowCopy(TClientDataSet *ASource) {
    auto copy = std::make_unique<TClientDataSet>();
    for (int i = 0; i < ASource->FieldDefs().Count(); ++i) {
        const TFieldDef &def = ASource->FieldDefs()[i];
        copy->FieldDefs().Add(def.Name, def.DataType, def.Size);
    }
    copy->CreateDataSet();
    copy->Append();
    CopyFieldValues(copy.get(), ASource);
    copy->Post();
    return copy;
}

} // namespace

void TFormPhysicalEdit::BuildUploadPage() {
    auto *layout = new QVBoxLayout(wcpUpload);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *splitter = new QSplitter(Qt::Vertical, wcpUpload);
    splitter->setObjectName(QStringLiteral("cxSplitterUploads"));
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter);

    // Uploads.
    auto *uploadArea = new QWidget(splitter);
    uploadArea->setMinimumHeight(60);
    auto *uploadLayout = new QVBoxLayout(uploadArea);
    uploadLayout->setContentsMargins(0, 0, 0, 0);
    auto *uploadBar = new QHBoxLayout;
    uploadBar->addWidget(ActionButton(Action_Add, uploadArea));
    uploadBar->addWidget(ActionButton(Action_Delete, uploadArea));
    uploadBar->addStretch(1);
    uploadLayout->addLayout(uploadBar);
    FUploadsModel = new TDataSetModel(this);
    FUploadsModel->SetDataSet(cdsPIU.get());
    FUploadsModel->SetColumns({Column("Descripción", "Description", 250, QString(), false),
                               Column("Fecha", "CreationDate", 140, QString(), true),
                               Column("Usuario", "User.Login", 120, QString(), true),
                               Column("Cantidad", "QuantityItemUnit", 120, QuantityFormat, false)});
    cxGrid_Uploads = new TGridView(uploadArea);
    cxGrid_Uploads->setObjectName(QStringLiteral("cxGrid_Uploads"));
    cxGrid_Uploads->setModel(FUploadsModel);
    BindCurrentRow(cxGrid_Uploads, FUploadsModel);
    cxGrid_Uploads->SetEmptyText(QStringLiteral("<No hay datos para mostrar>"));
    auto *descriptionDelegate = new TUpperCaseDelegate(100, cxGrid_Uploads);
    cxGrid_Uploads->setItemDelegateForColumn(0, descriptionDelegate);
    // Escape in the description cell of a new upload leaves nothing behind: the row was never stored.
    connect(descriptionDelegate, &QAbstractItemDelegate::closeEditor, this,
            [this](QWidget *AEditor, QAbstractItemDelegate::EndEditHint AHint) {
                Q_UNUSED(AEditor);
                if (AHint == QAbstractItemDelegate::RevertModelCache && cdsPIU->State() == dsInsert) {
                    QTimer::singleShot(0, this, [this] { CancelNewUpload(); });
                }
            });
    cxGrid_Uploads->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                    QAbstractItemView::AnyKeyPressed);
    connect(FUploadsModel, &TDataSetModel::PostError, this,
            [this](const std::exception_ptr &AError) { ShowPostError(this, AError); });
    uploadLayout->addWidget(cxGrid_Uploads, 1);

    // Lines.
    auto *lineArea = new QWidget(splitter);
    auto *lineLayout = new QVBoxLayout(lineArea);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    auto *lineBar = new QHBoxLayout;
    auto *codeLabel = new QLabel(QStringLiteral("S&KU:"), lineArea);
    edtCode = new QLineEdit(lineArea);
    edtCode->setObjectName(QStringLiteral("edtCode"));
    QFont bold = edtCode->font();
    bold.setBold(true);
    edtCode->setFont(bold);
    codeLabel->setBuddy(edtCode);
    TFormBase::SetOwnKeyPressHandler(edtCode);
    edtCode->installEventFilter(this);
    connect(edtCode, &QLineEdit::textEdited, this, [this](const QString &AText) {
        FCodeFieldHoldsScan = false;
        const int position = edtCode->cursorPosition();
        edtCode->setText(AText.toUpper());
        edtCode->setCursorPosition(position);
    });
    btnUploadFile = ActionButton(Action_UploadFile, lineArea);
    dxActivityIndicator4 = new TActivityIndicator(lineArea);
    dxActivityIndicator4->setObjectName(QStringLiteral("dxActivityIndicator4"));
    lbl_UploadDescription = new QLabel(lineArea);
    lbl_UploadDescription->setObjectName(QStringLiteral("lbl_UploadDescription"));
    lbl_UploadDescription->setAlignment(Qt::AlignCenter);
    lineBar->addWidget(codeLabel);
    lineBar->addWidget(edtCode);
    lineBar->addWidget(btnUploadFile);
    lineBar->addWidget(dxActivityIndicator4);
    lineBar->addWidget(lbl_UploadDescription, 1);
    lineBar->addWidget(ActionButton(Action_DetailEdit, lineArea));
    lineBar->addWidget(ActionButton(Action_DetailDelete, lineArea));
    lineLayout->addLayout(lineBar);

    FUploadDetailsModel = new TDataSetModel(this);
    FUploadDetailsModel->SetDataSet(cdsPIUD.get());
    FUploadDetailsModel->SetColumns(
        {Column("Código", "Item.Code", 110, QString(), true),
         Column("Descripción", "Item.Description", 250, QString(), true),
         Column("Combinación", "ItemCombinationDescription", 150, QString(), true),
         Column("Serie", "Serial", 110, QString(), true), Column("Lote", "Batch", 110, QString(), false),
         Column("Unidad", "Unit.Name", 90, QString(), true),
         Column("Cantidad", "Quantity", 110, QuantityFormat, true),
         Column("Unidad Inv.", "BaseUnit.Name", 90, QString(), true),
         Column("Cantidad Inv.", "QuantityItemUnit", 110, QuantityFormat, true)});
    cxGrid_UploadDetails = new TGridView(lineArea);
    cxGrid_UploadDetails->setObjectName(QStringLiteral("cxGrid_UploadDetails"));
    cxGrid_UploadDetails->setModel(FUploadDetailsModel);
    BindCurrentRow(cxGrid_UploadDetails, FUploadDetailsModel);
    // "Lote" is the one cell of a line that takes typing; the post runs the line rule and stores the line.
    cxGrid_UploadDetails->setEditTriggers(QAbstractItemView::DoubleClicked |
                                          QAbstractItemView::EditKeyPressed |
                                          QAbstractItemView::AnyKeyPressed);
    cxGrid_UploadDetails->setItemDelegateForColumn(
        FUploadDetailsModel->ColumnOfField(QStringLiteral("Batch")),
        new TBatchDelegate(
            [this](int ARow) {
                FUploadDetailsModel->SetCurrentRow(ARow);
                return TUtil::VarToString(Value(cdsPIUD.get(), QStringLiteral("InventoryOnHandDetailUUID")))
                    .isEmpty();
            },
            cxGrid_UploadDetails));
    connect(FUploadDetailsModel, &TDataSetModel::PostError, this,
            [this](const std::exception_ptr &AError) { ShowPostError(this, AError); });
    cxGrid_UploadDetails->SetEmptyText(QStringLiteral("<No hay datos para mostrar>"));
    lineLayout->addWidget(cxGrid_UploadDetails, 1);
    lblUploadDetailsFooter = new QLabel(lineArea);
    lblUploadDetailsFooter->setObjectName(QStringLiteral("lblUploadDetailsFooter"));
    lblUploadDetailsFooter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lineLayout->addWidget(lblUploadDetailsFooter);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);

    FUploadFooterTimer = new QTimer(this);
    FUploadFooterTimer->setSingleShot(true);
    FUploadFooterTimer->setInterval(0);
    connect(FUploadFooterTimer, &QTimer::timeout, this, [this] { UpdateUploadFooter(); });
    connect(cdsPIUD.get(), &TClientDataSet::DataSetChanged, FUploadFooterTimer, qOverload<>(&QTimer::start));
    connect(cdsPIUD.get(), &TClientDataSet::RecordChanged, FUploadFooterTimer, qOverload<>(&QTimer::start));
}

void TFormPhysicalEdit::UpdateUploadFooter() {
    const Decimal quantity = FUploadDetailsModel->ColumnSum(FUploadDetailsModel->ColumnOfField("Quantity"));
    const Decimal baseQuantity =
        FUploadDetailsModel->ColumnSum(FUploadDetailsModel->ColumnOfField("QuantityItemUnit"));
    lblUploadDetailsFooter->setText(
        QStringLiteral("Cantidad: %1    Cantidad Inv.: %2")
            .arg(FormatFloat(QuantityFormat, quantity), FormatFloat(QuantityFormat, baseQuantity)));
}

// ---- Uploads
// ------------------------------------------------------------------------------------------------------

void TFormPhysicalEdit::RefreshPhysicalInventoryUpload(std::optional<Variant> APacket) {
    const QString uuid = FUUID;
    Variant packet;
    if (APacket) {
        packet = std::move(*APacket);
    } else {
        TBackgroundProcess::Launch(QStringLiteral("Cargando registro..."), [&] {
            packet = InventoryContext::Server().GL_OpenQuery(
                Variant::Null(), TUtil::FormatSQL(InventorySql::UploadsOfDocument, {uuid}), false);
        });
    }
    cdsPIU->DisableControls();
    struct TResume {
        TClientDataSet *DataSet;
        ~TResume() { DataSet->EnableControls(); }
    } resume{cdsPIU.get()};
    InventoryContext::LoadPacket(cdsPIU.get(), packet);
    if ((!cdsPIU->Active() || cdsPIU->IsEmpty()) && cdsPIUD->Active()) {
        cdsPIUD->EmptyDataSet();
        lbl_UploadDescription->clear();
    }
    cdsPIUAfterScroll(cdsPIU.get());
}

void TFormPhysicalEdit::RefreshPhysicalInventoryUploadDetail(const QString &APIU_UUID) {
    Variant packet;
    TBackgroundProcess::Launch(QStringLiteral("Cargando registro..."), [&] {
        packet = InventoryContext::Server().GL_OpenQuery(
            Variant::Null(), TUtil::FormatSQL(InventorySql::LinesOfUpload, {APIU_UUID}), false);
    });
    cdsPIUD->DisableControls();
    struct TResume {
        TClientDataSet *DataSet;
        ~TResume() { DataSet->EnableControls(); }
    } resume{cdsPIUD.get()};
    InventoryContext::LoadPacket(cdsPIUD.get(), packet);
}

void TFormPhysicalEdit::RefreshUploadQuantities() {
    // Read with the line just stored, or nothing (the refresh below asks the server itself).
    std::optional<Variant> uploads = std::exchange(FUploadsAfterLineSave, std::nullopt);
    if (!cdsPIU->Active() || cdsPIU->IsEmpty() || cdsPIU->State() != dsBrowse) {
        return;
    }
    // The server keeps each upload's counted quantity; re-reading the uploads must not change the upload
    // the line list belongs to.
    const QString uuid = TUtil::VarToString(Value(cdsPIU.get(), QStringLiteral("UUID")));
    bool found = false;
    {
        FRefreshingUploads = true;
        struct TRestore {
            bool &Flag;
            ~TRestore() { Flag = false; }
        } restore{FRefreshingUploads};
        RefreshPhysicalInventoryUpload(std::move(uploads));
        found = cdsPIU->Active() && cdsPIU->Locate(QStringLiteral("UUID"), uuid);
    }
    if (!found) {
        cdsPIUAfterScroll(cdsPIU.get());
    }
}

void TFormPhysicalEdit::cdsPIUAfterScroll(TClientDataSet *ADataSet) {
    if (FRefreshingUploads || !ADataSet->Active() || ADataSet->IsEmpty() || ADataSet->State() != dsBrowse) {
        return;
    }
    const QString uuid = TUtil::VarToString(Value(ADataSet, QStringLiteral("UUID")));
    if (uuid.isEmpty() || uuid == FLastPIU_UUID) {
        return;
    }
    RefreshPhysicalInventoryUploadDetail(uuid);
    FLastPIU_UUID = uuid;
    lbl_UploadDescription->setText(QStringLiteral("*** ") +
                                   TUtil::VarToString(Value(ADataSet, QStringLiteral("Description"))) +
                                   QStringLiteral(" ***"));
}

void TFormPhysicalEdit::Action_AddExecute() {
    InventoryContext::AskForPermission(PermissionNewUpload);
    cdsPIU->First();
    cdsPIU->Insert();
    cxGrid_Uploads->setFocus();
    const QModelIndex cell = FUploadsModel->index(std::max(cdsPIU->InsertIndex(), 0), 0);
    cxGrid_Uploads->setCurrentIndex(cell);
    cxGrid_Uploads->edit(cell);
}

void TFormPhysicalEdit::CancelNewUpload() {
    if (cdsPIU->State() != dsInsert) {
        return;
    }
    cdsPIU->Cancel();
    ActionListMainUpdate();
    cxGrid_Uploads->setFocus(Qt::OtherFocusReason);
}

void TFormPhysicalEdit::cdsPIUBeforePost(TClientDataSet *ADataSet) {
    const Variant now = Now();
    if (TUtil::VarToString(Value(ADataSet, QStringLiteral("UUID"))).isEmpty()) {
        Put(ADataSet, QStringLiteral("ID"), 0);
        Put(ADataSet, QStringLiteral("UUID"), TUtil::NewUUID());
        Put(ADataSet, QStringLiteral("CreationDate"), now);
        Put(ADataSet, QStringLiteral("CreationUserID"), InventoryContext::UserID());
        Put(ADataSet, QStringLiteral("PhysicalInventoryID"), Variant::Null());
        Put(ADataSet, QStringLiteral("PhysicalInventoryUUID"), Value(cdsPI.get(), QStringLiteral("UUID")));
        Put(ADataSet, QStringLiteral("DocumentDate"), now);
        Put(ADataSet, QStringLiteral("QuantityItemUnit"), 0);
        Put(ADataSet, QStringLiteral("RecordStatusID"), 1);
        Put(ADataSet, QStringLiteral("User.Login"), InventoryContext::UserLogin());
    }
    Put(ADataSet, QStringLiteral("LastUpdate"), now);
    Put(ADataSet, QStringLiteral("LastUpdateUserID"), InventoryContext::UserID());
    if (TUtil::VarToString(Value(ADataSet, QStringLiteral("Description"))).isEmpty()) {
        throw EWarningException(QStringLiteral("La descripción es un valor requerido"));
    }
}

void TFormPhysicalEdit::cdsPIUAfterPost(TClientDataSet *ADataSet) {
    Q_UNUSED(ADataSet);
    SavePhysicalInventoryUpload();
}

void TFormPhysicalEdit::SavePhysicalInventoryUpload() {
    const auto upload = SingleRowCopy(cdsPIU.get());
    SaveDocument(QStringLiteral("Guardando carga de productos..."),
                 {{QStringLiteral("PhysicalInventoryUpload"), upload.get()}});
    RefreshPhysicalInventoryUpload();
}

void TFormPhysicalEdit::Action_DeleteExecute() {
    if (!cdsPIU->Active() || cdsPIU->IsEmpty() || cdsPIU->State() == dsInsert) {
        return;
    }
    InventoryContext::AskForPermission(PermissionDeleteUpload);
    const QString question = TUtil::FormatSQL(QStringLiteral("¿Está seguro de eliminar la carga {0:s}?"),
                                              {Value(cdsPIU.get(), QStringLiteral("Description"))});
    if (TUtilVcl::MsgQuestionDlg(question) != MsgYes) {
        return;
    }
    const QString uuid = TUtil::VarToString(Value(cdsPIU.get(), QStringLiteral("UUID")));
    TBackgroundProcess::Launch(QStringLiteral("Eliminando registro..."), [&] {
        InventoryContext::Server().POS_DeletePhysicalInventoryUpload(Variant::Null(), uuid);
    });
    RefreshPhysicalInventoryUpload();
}

// ---- Lines
// --------------------------------------------------------------------------------------------------------

void TFormPhysicalEdit::edtCodeEnter() {
    // A scanner keeps typing into whatever has the focus: an applied inventory takes no scan at all.
    if (IsApplied()) {
        return;
    }
    if (FIsWorking) {
        // A scanner does not wait for the previous scan's server round trip: what was typed since it started
        // is the next scan. An Enter over the code being processed (nothing typed since) is a repeat.
        const QString code = edtCode->text().trimmed();
        if (!FCodeFieldHoldsScan && !code.isEmpty()) {
            FPendingCodes.append(code);
            edtCode->clear();
        }
        return;
    }
    FIsWorking = true;
    struct TRestore {
        TFormPhysicalEdit *Form;
        ~TRestore() {
            // A code being typed when the last scan ended is continued, not replaced.
            const bool typedAhead = !Form->FCodeFieldHoldsScan && !Form->edtCode->text().isEmpty();
            Form->FIsWorking = false;
            Form->FCodeFieldHoldsScan = false;
            Form->FPendingCodes.clear();
            Form->ActionListMainUpdate();
            Form->FocusCodeField();
            if (typedAhead) {
                Form->edtCode->deselect();
            }
        }
    } restore{this};
    QString code = edtCode->text().trimmed();
    // The field stays open for the next scan while this one runs: its keys replace the selected code.
    FCodeFieldHoldsScan = true;
    edtCode->selectAll();
    for (;;) {
        Guarded([this, &code] { ProcessCode(code); });
        // The upload may be gone or the inventory applied meanwhile: the queued codes have nowhere to go.
        if (FPendingCodes.isEmpty() || !edtCode->isEnabled() || IsApplied()) {
            break;
        }
        code = FPendingCodes.takeFirst();
        // A code half typed stays where the counter is typing it.
        if (FCodeFieldHoldsScan || edtCode->text().isEmpty()) {
            edtCode->setText(code);
            edtCode->selectAll();
            FCodeFieldHoldsScan = true;
        }
    }
}

void TFormPhysicalEdit::FocusCodeField() {
    // Whatever the outcome (a line stored, a question answered "No", a refusal shown), the next scan must
    // land in the code field and replace what it holds. A dialog of the scan took the focus away; it is
    // given back here.
    if (!edtCode->isEnabled() || !edtCode->isVisible()) {
        return;
    }
    edtCode->setFocus(Qt::OtherFocusReason);
    edtCode->selectAll();
    // A dialog of the scan (the search, the item detail, a message) just closed: without a window manager
    // handing the activation back, the keys of the next scan would reach no window.
    if (!isActiveWindow()) {
        activateWindow();
    }
}

void TFormPhysicalEdit::ProcessCode() {
    ProcessCode(edtCode->text().trimmed());
}

void TFormPhysicalEdit::ProcessCode(const QString &ACode) {
    // The field is left alone when the counter already typed the next scan into it.
    const auto showFailedCode = [this, &ACode] {
        if (FCodeFieldHoldsScan || edtCode->text().isEmpty()) {
            edtCode->setText(ACode);
            edtCode->selectAll();
            FCodeFieldHoldsScan = FIsWorking;
        }
    };
    InventoryContext::AskForPermission(PermissionAddLine);
    std::unique_ptr<TClientDataSet> found;
    try {
        const int warehouseID = TUtil::VarToInt(Value(cdsPI.get(), QStringLiteral("WarehouseID")));
        if (!FDetailAutoCompleter) {
            // Not a child of the editor: its widgets stay out of the editor's own.
            FDetailAutoCompleter = std::make_unique<TFormItemDetailEdit>();
        }
        const Variant packet = TFormItemSearch::Search(ACode, warehouseID, FDetailAutoCompleter.get());
        found = std::make_unique<TClientDataSet>();
        InventoryContext::LoadPacket(found.get(), packet);
        if (!found->Active() || found->IsEmpty()) {
            showFailedCode();
            return;
        }
        CheckItemInventoriable(found.get());
        CheckSerialNotCounted(found.get(), TUtil::VarToString(Value(cdsPI.get(), QStringLiteral("UUID"))));

        const Variant now = Now();
        cdsPIUD->First();
        cdsPIUD->Insert();
        CopyFieldValues(cdsPIUD.get(), found.get());
        Put(cdsPIUD.get(), QStringLiteral("ID"), 0);
        Put(cdsPIUD.get(), QStringLiteral("UUID"), TUtil::NewUUID());
        Put(cdsPIUD.get(), QStringLiteral("CreationDate"), now);
        Put(cdsPIUD.get(), QStringLiteral("CreationUserID"), InventoryContext::UserID());
        Put(cdsPIUD.get(), QStringLiteral("LastUpdate"), now);
        Put(cdsPIUD.get(), QStringLiteral("LastUpdateUserID"), InventoryContext::UserID());
        Put(cdsPIUD.get(), QStringLiteral("StoreID"), InventoryContext::StoreID());
        Put(cdsPIUD.get(), QStringLiteral("PhysicalInventoryUploadID"), Variant::Null());
        Put(cdsPIUD.get(), QStringLiteral("PhysicalInventoryUploadUUID"),
            Value(cdsPIU.get(), QStringLiteral("UUID")));
        Put(cdsPIUD.get(), QStringLiteral("RecordStatusID"), 1);
        cdsPIUD->Post();
    } catch (...) {
        // A line that could not be stored must not stay behind half made.
        if (cdsPIUD->State() == dsInsert) {
            cdsPIUD->Cancel();
        }
        showFailedCode();
        throw;
    }
    if (FCodeFieldHoldsScan) {
        edtCode->clear();
        FCodeFieldHoldsScan = false;
    }
}

void TFormPhysicalEdit::SetLineRuleInstalled(bool AValue) {
    if (AValue) {
        cdsPIUD->BeforePost = [this](TClientDataSet *ADataSet) { cdsPIUDBeforePost(ADataSet); };
        // The line is stored by then: the upload's counted quantity changed on the server.
        cdsPIUD->AfterPost = [this](TClientDataSet *) { RefreshUploadQuantities(); };
    } else {
        cdsPIUD->BeforePost = nullptr;
        cdsPIUD->AfterPost = nullptr;
    }
}

void TFormPhysicalEdit::cdsPIUDBeforePost(TClientDataSet *ADataSet) {
    try {
        const int unitID = TUtil::VarToInt(Value(ADataSet, QStringLiteral("UnitID")));
        const int baseUnitID = TUtil::VarToInt(Value(ADataSet, QStringLiteral("BaseUnitID")));
        const int convert = TUtil::VarToInt(Value(ADataSet, QStringLiteral("Item.ConvertEntriesToBaseUnit")));
        if (InventoryRules::LineConvertsToBaseUnit(convert, unitID, baseUnitID)) {
            Put(ADataSet, QStringLiteral("UnitID"), baseUnitID);
            Put(ADataSet, QStringLiteral("Unit.Name"), Value(ADataSet, QStringLiteral("BaseUnit.Name")));
            Put(ADataSet, QStringLiteral("Quantity"), Value(ADataSet, QStringLiteral("QuantityItemUnit")));
        }
        SavePhysicalInventoryUploadDetail();
    } catch (...) {
        ADataSet->Cancel();
        throw;
    }
}

void TFormPhysicalEdit::SavePhysicalInventoryUploadDetail() {
    const auto line = SingleRowCopy(cdsPIUD.get());
    const QString uuid = FUUID;
    FUploadsAfterLineSave.reset();
    // The upload's counted quantity changed with the line: read back right behind the save, in its round
    // trip. The line is stored whatever this read gives; a failed read is repeated by the refresh.
    FUploadsAfterLineSave =
        SaveDocumentThenRead(QStringLiteral("Guardando producto ..."),
                             {{QStringLiteral("PhysicalInventoryUploadDetail"), line.get()}},
                             TUtil::FormatSQL(InventorySql::UploadsOfDocument, {uuid}));
}

void TFormPhysicalEdit::Action_DetailEditExecute() {
    if (!cdsPIUD->Active() || cdsPIUD->IsEmpty() ||
        !TUtil::VarToString(Value(cdsPIUD.get(), QStringLiteral("InventoryOnHandDetailUUID"))).isEmpty()) {
        return;
    }
    TFormItemDetailEdit dialog(this);
    dialog.SetItemDetail(TUtil::VarToInt(Value(cdsPI.get(), QStringLiteral("WarehouseID"))), cdsPIUD.get());
    dialog.exec();
}

void TFormPhysicalEdit::Action_DetailDeleteExecute() {
    if (!cdsPIUD->Active() || cdsPIUD->IsEmpty()) {
        return;
    }
    InventoryContext::AskForPermission(PermissionDeleteLine);
    const QString question =
        TUtil::FormatSQL(QStringLiteral("¿Está seguro de eliminar el producto {0:s} de la carga {1:s}?"),
                         {Value(cdsPIUD.get(), QStringLiteral("Item.Code")),
                          Value(cdsPIU.get(), QStringLiteral("Description"))});
    if (TUtilVcl::MsgQuestionDlg(question) != MsgYes) {
        return;
    }
    const QString uuids =
        InventoryJson::LineUUIDs(TUtil::VarToString(Value(cdsPIUD.get(), QStringLiteral("UUID"))));
    TBackgroundProcess::Launch(QStringLiteral("Eliminando registro..."), [&] {
        InventoryContext::Server().POS_DeletePhysicalInventoryUploadDetail(Variant::Null(), uuids);
    });
    RefreshPhysicalInventoryUploadDetail(TUtil::VarToString(Value(cdsPIU.get(), QStringLiteral("UUID"))));
    RefreshUploadQuantities();
}
