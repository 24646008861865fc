// "Cargar desde archivo" of the physical inventory editor's upload page.

#include "FormPhysicalEdit.h"

#include "ActivityIndicator.h"
#include "ClientDataSet.h"
#include "DataSetHelpers.h"
#include "DialogService.h"
#include "FormPhysicalEditUploadFile.h"
#include "InventoryContext.h"
#include "Util.h"

namespace {

void SetValue(TClientDataSet *ADataSet, const QString &AName, const Variant &AValue)
{
    ADataSet->FieldByName(AName)->SetValue(AValue);
}

// Restores the editor however the file upload ends: enabled, indicator stopped, line rule and control
// updates of the line list back.
class TUploadFileGuard {
public:
    TUploadFileGuard(QWidget *AForm, TActivityIndicator *AIndicator, TClientDataSet *ALines,
                     std::function<void(bool)> ASetLineRule)
        : FForm(AForm), FIndicator(AIndicator), FLines(ALines), FSetLineRule(std::move(ASetLineRule))
    {
        FSetLineRule(false);
        FLines->DisableControls();
        FIndicator->SetActive(true);
    }
    ~TUploadFileGuard()
    {
        FForm->setEnabled(true);
        FIndicator->SetActive(false);
        FSetLineRule(true);
        FLines->EnableControls();
    }
    TUploadFileGuard(const TUploadFileGuard &) = delete;
    TUploadFileGuard &operator=(const TUploadFileGuard &) = delete;

private:
    QWidget *FForm;
    TActivityIndicator *FIndicator;
    TClientDataSet *FLines;
    std::function<void(bool)> FSetLineRule;
};

} // namespace

void TFormPhysicalEdit::Action_UploadFileExecute()
{
    // Lines need a stored upload to belong to.
    if (!cdsPIU->Active() || cdsPIU->IsEmpty() || cdsPIU->State() == dsInsert) {
        return;
    }
    const QString fileName = IDialogService::Instance().GetOpenFileName(
        this, QString(), QString(),
        QStringLiteral("Archivos delimitados por coma (CSV) (*.csv);;Archivos de texto (*.txt);;"
                       "Todos los archivos (*.*)"));
    if (fileName.isEmpty()) {
        return;
    }

    auto fileForm = std::make_unique<TFormPhysicalEditUploadFile>(this);
    auto lines = std::make_unique<TClientDataSet>();
    TUploadFileGuard guard(this, dxActivityIndicator4, cdsPIUD.get(),
                           [this](bool AValue) { SetLineRuleInstalled(AValue); });

    fileForm->SetFileName(fileName);
    fileForm->SetWarehouseID(cdsPI->FieldByName(QStringLiteral("WarehouseID"))->AsInteger());
    fileForm->SetTargetUpload(cdsPI->FieldByName(QStringLiteral("UUID"))->AsString(),
                              cdsPIU->FieldByName(QStringLiteral("Description"))->AsString());
    fileForm->LaunchProcessFile();
    if (fileForm->exec() != 1) {
        return;
    }

    // Lines loaded from a file skip the line rule: they keep the unit they were counted in and are saved
    // together in one call.
    lines->FieldDefs().SetItems(cdsPIUD->FieldDefs().Items());
    lines->CreateDataSet();
    const QString uploadUUID = cdsPIU->FieldByName(QStringLiteral("UUID"))->AsString();
    const int userID = InventoryContext::UserID();
    const int storeID = InventoryContext::StoreID();
    TClientDataSet *items = fileForm->cdsItems();
    try {
        for (items->First(); !items->Eof(); items->Next()) {
            const Variant now = Variant::FromDateTime(DateTimeUtil::Now());
            cdsPIUD->First();
            cdsPIUD->Insert();
            CopyFieldValues(cdsPIUD.get(), items);
            SetValue(cdsPIUD.get(), QStringLiteral("ID"), 0);
            SetValue(cdsPIUD.get(), QStringLiteral("UUID"), TUtil::NewUUID());
            SetValue(cdsPIUD.get(), QStringLiteral("CreationDate"), now);
            SetValue(cdsPIUD.get(), QStringLiteral("CreationUserID"), userID);
            SetValue(cdsPIUD.get(), QStringLiteral("LastUpdate"), now);
            SetValue(cdsPIUD.get(), QStringLiteral("LastUpdateUserID"), userID);
            SetValue(cdsPIUD.get(), QStringLiteral("StoreID"), storeID);
            SetValue(cdsPIUD.get(), QStringLiteral("PhysicalInventoryUploadID"), Variant::Null());
            SetValue(cdsPIUD.get(), QStringLiteral("PhysicalInventoryUploadUUID"), uploadUUID);
            SetValue(cdsPIUD.get(), QStringLiteral("RecordStatusID"), 1);
            cdsPIUD->Post();
            lines->Append();
            CopyFieldValues(lines.get(), cdsPIUD.get());
            lines->Post();
        }
        lines->MergeChangeLog();
        setEnabled(false);
        SaveDocument(QStringLiteral("Guardando producto ..."),
                     {{QStringLiteral("PhysicalInventoryUploadDetail"), lines.get()}});
    } catch (...) {
        // Nothing of the file was stored: show the server's lines again so that no unsaved line looks saved.
        if (cdsPIUD->State() != dsBrowse) {
            cdsPIUD->Cancel();
        }
        setEnabled(true);
        try {
            RefreshPhysicalInventoryUploadDetail(uploadUUID);
        } catch (...) {
            // The save's error is the one to report.
        }
        throw;
    }
    RefreshUploadQuantities();
}
