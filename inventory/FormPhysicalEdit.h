#pragma once

#include "ClientDataSet.h"
#include "FormBase.h"
#include "WizardControl.h"

#include <QList>
#include <QPair>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QTimer;
class QLineEdit;
class QPushButton;
class TActivityIndicator;
class TDataSetModel;
class TFormItemDetailEdit;
class TGridView;
class TLookupComboBox;
class TWizardPage;

/// "Inventario Físico": the editor of one physical inventory (a stock count of one warehouse of one store),
/// a four-page wizard: general data ("Datos Generales"), uploads of counted products ("Carga de Productos"),
/// the comparison ("Comparación") and the adjustments ("Aplicar Ajustes de Inventario").
///
/// Every write goes to the server at once through `POS_SavePhysicalInventory` (see `SaveDocument`); leaving
/// the first page saves the header, and the first save of a new document is when the server copies the
/// theoretical stock. Every server call runs as a background task; `FIsWorking` keeps operations from
/// overlapping.
///
/// The comparison page, the adjustment page and the upload from file are built in their own source files
/// (FormPhysicalEditCompare.cpp, FormPhysicalEditAdjust.cpp, FormPhysicalEditUploadFileAction.cpp) through
/// the members marked below; this file's part calls them at fixed points:
/// - the constructor calls `BuildComparePage(wcpCompare)` and `BuildAdjustPage(dxWizardControlPage1)` after
///   the first two pages exist (the actions, datasets and indicators below already exist then);
///   `BuildComparePage` must create `lcbShowTypeResult`, which `LoadRefs` fills;
/// - "&Siguiente" on the upload page calls `CanFollowToCompare`, on the comparison page `CanFollowToAdjust`;
///   the comparison page becoming current calls `RefreshCompare`; "&Finalizar" calls `btnApplyAdjustsClick`;
/// - the actions `Action_ExecuteCompare`, `Action_PrintCompare` and `Action_UploadFile` are connected to
///   `Action_ExecuteCompareExecute`, `Action_PrintCompareExecute` and `Action_UploadFileExecute`;
/// - `ActionListMainUpdate` enables `Action_PrintCompare` when `cdsCompare` is open and has a record.
class TFormPhysicalEdit : public TFormBase {
    Q_OBJECT
public:
    /// Permission numbers of the editor's operations.
    static constexpr int PermissionNewUpload = 1001035;
    static constexpr int PermissionAddLine = 1001036;
    static constexpr int PermissionDeleteLine = 1001037;
    static constexpr int PermissionDeleteUpload = 1001038;
    static constexpr int PermissionCompare = 1001039;

    /// Creates the window and loads its references (stores, warehouses, types) from the server.
    explicit TFormPhysicalEdit(QWidget *AOwner = nullptr);
    ~TFormPhysicalEdit() override;

    /// The UUID of the edited document; empty for a new one until its first save.
    QString UUID() const { return FUUID; }
    void SetUUID(const QString &AValue) { FUUID = AValue; }
    bool IsWorking() const { return FIsWorking; }

    // ---- General data
    // ---------------------------------------------------------------------------------------

    /// Stores, the session's store with its warehouses (main warehouse preselected), the type lists.
    void LoadRefs();
    /// The store was validated: loads its warehouses and preselects the main one (else the first).
    void lcbStorePropertiesValidate();
    /// Reads the document (`FUUID`), its uploads and the first page's fields. Runs when the form is shown.
    void LoadData();
    /// The header save of "&Siguiente" on the first page: checks the four fields, creates the row of a new
    /// document, stamps it, sets DocumentStatusID 3 and clears the adjustment-order links, saves it and
    /// refreshes the main window's list. Does nothing while busy; raises what fails (the page stays).
    void SavePhysicalInventory();
    /// The wizard's button click (see the class comment); raises what a check raises.
    void dxWizardControlMainButtonClick(TWizardControl::TButtonKind AKind, bool &AHandled);
    /// The page changed: first page (warehouse read-only once saved, the copy's date in the information
    /// panel), upload page (focus the code field), comparison page (`RefreshCompare`).
    void dxWizardControlMainPageChanged();
    /// Enabling rules of the actions and the code field. An applied inventory opens read-only: only
    /// looking, the comparison's print and leaving stay enabled.
    void ActionListMainUpdate();
    /// The loaded document is applied (DocumentStatusID 6): the server refuses every change to it.
    bool IsApplied() const;

    // ---- Uploads and counted lines
    // ---------------------------------------------------------------------------

    /// Reloads the uploads (newest first); with no upload left the line list and its label are emptied.
    /// `APacket`, when given, is the uploads' packet read already.
    void RefreshPhysicalInventoryUpload(std::optional<Variant> APacket = std::nullopt);
    /// Reloads the uploads for their counted quantities ("Cantidad", kept by the server) and stays on the
    /// current upload without reloading its lines.
    void RefreshUploadQuantities();
    /// Reloads the lines of upload `APIU_UUID` (empty: the columns without rows).
    void RefreshPhysicalInventoryUploadDetail(const QString &APIU_UUID);
    /// Saves the current upload (one row) and reloads the uploads.
    void SavePhysicalInventoryUpload();
    /// Saves the line being posted (one row); raises when the server refuses it.
    void SavePhysicalInventoryUploadDetail();
    /// "&Nueva": a new upload row at the top, its description cell in edit.
    void Action_AddExecute();
    /// Drops a new upload row that was never stored (Escape on the upload grid); nothing else changes.
    void CancelNewUpload();
    /// "&Eliminar": deletes the current upload after the question.
    void Action_DeleteExecute();
    /// "E&liminar": deletes the current line after the question.
    void Action_DetailDeleteExecute();
    /// "E&ditar": edits the current line in the item detail dialog.
    void Action_DetailEditExecute();
    /// Enter in the code field: `ProcessCode` once at a time. A code typed and entered while a scan runs
    /// waits its turn and is processed right after it; an Enter with nothing typed since is ignored.
    void edtCodeEnter();
    /// Looks up the code field's text and adds it as a line of the current upload (stored at once).
    void ProcessCode();
    /// Looks up `ACode` and adds it as a line of the current upload (stored at once).
    void ProcessCode(const QString &ACode);
    /// Focuses the code field with its text selected, when it can take the focus.
    void FocusCodeField();

    // ---- Comparison (FormPhysicalEditCompare.cpp)
    // ------------------------------------------------------------

    void BuildComparePage(TWizardPage *APage);
    bool CanFollowToCompare();
    void ExecuteCompare();
    void RefreshCompare();
    bool CanFollowToAdjust();
    void Action_ExecuteCompareExecute();
    void Action_PrintCompareExecute();
    void lcbShowTypeResultPropertiesEditValueChanged();

    // ---- Adjustments (FormPhysicalEditAdjust.cpp)
    // -------------------------------------------------------------

    void BuildAdjustPage(TWizardPage *APage);
    void btnApplyAdjustsClick();
    /// `AAdjustBase`: one of `AdjustBase` (InventoryAdjust.h).
    void ApplyInventoryAdjusts(int AAdjustBase = 0);

    // ---- Upload from file (FormPhysicalEditUploadFileAction.cpp)
    // -----------------------------------------------

    void Action_UploadFileExecute();

    // ---- Save document
    // -----------------------------------------------------------------------------------------

    /// The JSON save document: one pair per table name with the packet text of its dataset.
    static QString MakeSaveDocument(const QList<QPair<QString, TClientDataSet *>> &ATables);
    /// Sends a save document with `POS_SavePhysicalInventory` in a background task showing `AMessage`, then
    /// runs `AThen` (when given) in the same task once the document is stored.
    static void SaveDocument(const QString &AMessage, const QList<QPair<QString, TClientDataSet *>> &ATables,
                             const std::function<void()> &AThen = {});
    /// Sends a save document as `SaveDocument` does with the statement `AReadSql` (`GL_OpenQuery`) right
    /// behind it, and returns the read's data packet. The server runs the read after the save, so it sees
    /// what was just stored, and the two cost one round trip. The save's failure is raised; a read that
    /// fails after the document was stored gives nullopt (the document is stored whatever the read gives).
    static std::optional<Variant> SaveDocumentThenRead(const QString &AMessage,
                                                       const QList<QPair<QString, TClientDataSet *>> &ATables,
                                                       const QString &AReadSql);

    // ---- Parts reachable by tests
    // ----------------------------------------------------------------------------

    TWizardControl *Wizard() const { return dxWizardControlMain; }
    TClientDataSet *PI() const { return cdsPI.get(); }
    TClientDataSet *PIU() const { return cdsPIU.get(); }
    TClientDataSet *PIUD() const { return cdsPIUD.get(); }
    TClientDataSet *Compare() const { return cdsCompare.get(); }
    TClientDataSet *CompareDetail() const { return cdsCompareDetail.get(); }

protected:
    void FormCreate() override;
    void showEvent(QShowEvent *AEvent) override;
    void closeEvent(QCloseEvent *AEvent) override;
    void reject() override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

    // ---- State
    // ---------------------------------------------------------------------------------------------

    QString FUUID;
    bool FIsWorking = false;
    /// The uploads as read right after a line was stored, in the line's save task; taken by the refresh of
    /// the upload quantities that follows the post.
    std::optional<Variant> FUploadsAfterLineSave;
    /// The hidden item detail dialog that completes scanned records silently (built at the first scan).
    std::unique_ptr<TFormItemDetailEdit> FDetailAutoCompleter;
    /// Codes entered while a scan ran, in the order they were typed.
    QStringList FPendingCodes;
    /// True while the code field shows the code being processed (nothing typed over it since).
    bool FCodeFieldHoldsScan = false;
    QString FLastPIU_UUID;
    bool FShownOnce = false;
    /// True while the upload grid re-reads its data (no line reload from the scroll handler then).
    bool FRefreshingUploads = false;

    // ---- Datasets
    // --------------------------------------------------------------------------------------------

    std::unique_ptr<TClientDataSet> cdsPI;
    std::unique_ptr<TClientDataSet> cdsPIU;
    std::unique_ptr<TClientDataSet> cdsPIUD;
    std::unique_ptr<TClientDataSet> cdsCompare;
    std::unique_ptr<TClientDataSet> cdsCompareDetail;

    // ---- Dataset events of the upload page
    // --------------------------------------------------------------------

    void cdsPIUBeforePost(TClientDataSet *ADataSet);
    void cdsPIUAfterPost(TClientDataSet *ADataSet);
    void cdsPIUAfterScroll(TClientDataSet *ADataSet);
    /// The line rule: conversion to the base unit, then the save; a failure cancels the line's change.
    void cdsPIUDBeforePost(TClientDataSet *ADataSet);
    /// Installs (true) or removes (false) the line rule on `cdsPIUD` (the file upload posts without it).
    void SetLineRuleInstalled(bool AValue);

    // ---- Widgets
    // -------------------------------------------------------------------------------------------

    TWizardControl *dxWizardControlMain = nullptr;
    TWizardPage *wcpGenerals = nullptr;
    TWizardPage *wcpUpload = nullptr;
    TWizardPage *wcpCompare = nullptr;
    TWizardPage *dxWizardControlPage1 = nullptr;

    TLookupComboBox *lcbStore = nullptr;
    TLookupComboBox *lcbWarehouse = nullptr;
    QLineEdit *edtDescription = nullptr;
    TLookupComboBox *lcbType = nullptr;
    TActivityIndicator *dxActivityIndicator3 = nullptr;

    TGridView *cxGrid_Uploads = nullptr;
    TDataSetModel *FUploadsModel = nullptr;
    QLineEdit *edtCode = nullptr;
    QPushButton *btnUploadFile = nullptr;
    TActivityIndicator *dxActivityIndicator4 = nullptr;
    QLabel *lbl_UploadDescription = nullptr;
    TGridView *cxGrid_UploadDetails = nullptr;
    TDataSetModel *FUploadDetailsModel = nullptr;
    QLabel *lblUploadDetailsFooter = nullptr;
    /// Coalesces the footer's sums: one pass over the lines per round of events, not one per changed field.
    QTimer *FUploadFooterTimer = nullptr;

    /// Created by `BuildComparePage`.
    TLookupComboBox *lcbShowTypeResult = nullptr;
    /// Created here for the comparison and adjustment pages.
    TActivityIndicator *dxActivityIndicator1 = nullptr;
    TActivityIndicator *dxActivityIndicator2 = nullptr;

    // ---- Actions
    // -------------------------------------------------------------------------------------------

    QAction *Action_Add = nullptr;
    QAction *Action_Delete = nullptr;
    QAction *Action_DetailDelete = nullptr;
    QAction *Action_DetailEdit = nullptr;
    QAction *Action_ExecuteCompare = nullptr;
    QAction *Action_PrintCompare = nullptr;
    QAction *Action_UploadFile = nullptr;

private:
    void BuildGeneralsPage();
    void BuildUploadPage();
    void UpdateUploadFooter();
    void Guarded(const std::function<void()> &AHandler);
};

/// Makes the main window's "&Agregar" and "&Editar" open this editor (modally, owned by the main window) and
/// return its modal result.
void InstallPhysicalEditOpener();
