// "Cargar desde archivo" of the physical inventory editor's upload page.

#include "FormPhysicalEdit.h"

#include "ActivityIndicator.h"
#include "BackgroundProcess.h"
#include "ClientDataSet.h"
#include "CountFile.h"
#include "DataSetHelpers.h"
#include "DialogService.h"
#include "FormPhysicalEditUploadFile.h"
#include "FreedMemory.h"
#include "InventoryContext.h"
#include "LocalServerMethods.h"
#include "Util.h"

#include <algorithm>
#include <iterator>

namespace {

// Restores the editor however the file upload ends: enabled, indicator stopped, line rule and control
// updates of the line list back.
class TUploadFileGuard {
public:
    TUploadFileGuard(QWidget *AForm, TActivityIndicator *AIndicator, TClientDataSet *ALines,
                     std::function<void(bool)> ASetLineRule)
        : FForm(AForm), FIndicator(AIndicator), FLines(ALines), FSetLineRule(std::move(ASetLineRule)) {
        FSetLineRule(false);
        FLines->DisableControls();
        FIndicator->SetActive(true);
    }
    ~TUploadFileGuard() {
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

// The save document of the loaded lines, as `MakeSaveDocument` writes it for the one table
// "PhysicalInventoryUploadDetail", made holding one intermediate form at a time: the lines are dropped once
// packed, the packet once zipped, and the archive is written as hexadecimal text straight into the document.
QString LinesSaveDocument(std::unique_ptr<TClientDataSet> ALines) {
    QByteArray packet = ALines->Data();
    ALines.reset();
    ReturnFreedMemory();
    // zlib's fastest level: on a large file it saves more time making the archive than sending and
    // inflating its larger text costs.
    const QByteArray zip = ZipPacketBytes(packet, 1);
    packet = QByteArray();
    static constexpr char16_t Prefix[] = u"{\"PhysicalInventoryUploadDetail\":\"";
    static constexpr char16_t Suffix[] = u"\"}";
    static constexpr char16_t Digits[] = u"0123456789ABCDEF";
    constexpr qsizetype prefixLength = std::size(Prefix) - 1;
    constexpr qsizetype suffixLength = std::size(Suffix) - 1;
    QString document(prefixLength + zip.size() * 2 + suffixLength, Qt::Uninitialized);
    auto *out = reinterpret_cast<char16_t *>(document.data());
    out = std::copy_n(Prefix, prefixLength, out);
    for (const char c : zip) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = Digits[b >> 4];
        *out++ = Digits[b & 0x0F];
    }
    std::copy_n(Suffix, suffixLength, out);
    return document;
}

} // namespace

void TFormPhysicalEdit::Action_UploadFileExecute() {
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
    const Variant userID = InventoryContext::UserID();
    const Variant storeID = InventoryContext::StoreID();
    TClientDataSet *items = fileForm->cdsItems();
    try {
        {
            // The fields are matched by name once, not for every line.
            const TFieldValueCopier itemToLine(cdsPIUD.get(), items);
            const TFieldValueCopier lineToSaved(lines.get(), cdsPIUD.get());
            const auto field = [this](const char *AName) {
                return cdsPIUD->FieldByName(QString::fromLatin1(AName));
            };
            TField *id = field("ID");
            TField *uuid = field("UUID");
            TField *creationDate = field("CreationDate");
            TField *creationUser = field("CreationUserID");
            TField *lastUpdate = field("LastUpdate");
            TField *lastUpdateUser = field("LastUpdateUserID");
            TField *store = field("StoreID");
            TField *uploadID = field("PhysicalInventoryUploadID");
            TField *upload = field("PhysicalInventoryUploadUUID");
            TField *recordStatus = field("RecordStatusID");
            const Variant zero(0);
            const Variant active(1);
            const Variant null = Variant::Null();
            const Variant uploadValue(uploadUUID);
            // The lines of one file are stamped with one moment: reading the clock (and the time zone) for
            // every line cost more than making the line.
            const Variant now = Variant::FromDateTime(DateTimeUtil::Now());
            for (items->First(); !items->Eof(); items->Next()) {
                cdsPIUD->First();
                cdsPIUD->Insert();
                itemToLine.Copy();
                id->SetValue(zero);
                uuid->SetValue(TUtil::NewUUID());
                creationDate->SetValue(now);
                creationUser->SetValue(userID);
                lastUpdate->SetValue(now);
                lastUpdateUser->SetValue(userID);
                store->SetValue(storeID);
                uploadID->SetValue(null);
                upload->SetValue(uploadValue);
                recordStatus->SetValue(active);
                cdsPIUD->Post();
                // The saved copy shares the line's stored bytes where the two sets allow it.
                if (!lines->AppendRecordOf(*cdsPIUD)) {
                    lines->Append();
                    lineToSaved.Copy();
                    lines->Post();
                }
            }
        }
        // The file window and its records are done with: freed before the save document is made.
        fileForm.reset();
        ReturnFreedMemory();
        lines->MergeChangeLog();
        const QString document = LinesSaveDocument(std::move(lines));
        setEnabled(false);
        TBackgroundProcess::Launch(QStringLiteral("Guardando producto ..."), [&document] {
            InventoryContext::Server().POS_SavePhysicalInventory(Variant::Null(), document);
        });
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
