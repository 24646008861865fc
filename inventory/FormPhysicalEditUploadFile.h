#pragma once

#include "InventoryContext.h"
#include "Variant.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class TClientDataSet;
class TGridView;
class TItemReturnCDS;
class TRemoteConnection;
class TCompareModel;

/// "Carga desde archivo": reads a count file on a worker thread, resolves each line's barcode in the
/// inventory's warehouse, converts the quantity to the item's base unit, lists the lines that failed with the
/// reason and shows running counters.
///
/// The caller sets `FFileName` and `FWarehouseID` (`SetFileName`, `SetWarehouseID`), calls
/// `LaunchProcessFile`, shows the window modally and, when it ends with OK, reads `cdsItems`.
class TFormPhysicalEditUploadFile : public QDialog {
    Q_OBJECT
public:
    /// Makes the worker's private connection (opened and freed by the worker itself).
    using TConnectionFactory = InventoryContext::TConnectionFactory;

    explicit TFormPhysicalEditUploadFile(QWidget *AOwner = nullptr);
    ~TFormPhysicalEditUploadFile() override;

    void SetFileName(const QString &AFileName) { FFileName = AFileName; }
    void SetWarehouseID(int AWarehouseID) { FWarehouseID = AWarehouseID; }
    /// The inventory and upload that will receive the lines (see `TCountFileResolver::SetTargetUpload`).
    void SetTargetUpload(const QString &APhysicalInventoryUUID, const QString &AUploadDescription) {
        FPhysicalInventoryUUID = APhysicalInventoryUUID;
        FUploadDescription = AUploadDescription;
    }
    /// Replaces how the worker's connection is made (tests); by default a connection like the program's.
    void SetConnectionFactory(TConnectionFactory AFactory) { FConnectionFactory = std::move(AFactory); }

    /// Starts processing the file on a pool thread and returns at once.
    void LaunchProcessFile();
    /// Queues an update of the progress bar to the user-interface thread (callable from the worker).
    void UpdateProgressBar(int AMin, int AMax, int APos);
    /// Back to idle: buttons enabled, not processing.
    void FinishProcess();
    /// True while the worker runs.
    bool InProcess() const { return FInProcess; }

    /// The lines that failed: `Line` (1-based line number) and `Value` (line text, " >>>> ", reason).
    TClientDataSet *cdsErrors() const { return FErrors.get(); }
    /// The item result records of the successful lines.
    TClientDataSet *cdsItems() const;

    /// Cancel, Escape and the close button: refused while the worker runs.
    void reject() override;

signals:
    /// Emitted on the user-interface thread when the worker has finished (after `FinishProcess`).
    void ProcessFinished();

protected:
    void closeEvent(QCloseEvent *AEvent) override;

private:
    void cxButton_OkClick();
    /// The worker's body (pool thread).
    void ProcessFile();
    /// Runs `AProc` on the user-interface thread and waits for it.
    void RunOnUiThread(const std::function<void()> &AProc);

    QString FFileName;
    int FWarehouseID = 0;
    QString FPhysicalInventoryUUID;
    QString FUploadDescription;
    bool FInProcess = false;
    TConnectionFactory FConnectionFactory;

    std::unique_ptr<TClientDataSet> FErrors;
    std::unique_ptr<TItemReturnCDS> FItems;
    std::unique_ptr<TCompareModel> FErrorsModel;

    QLabel *cxLabel_ProcessCount = nullptr;
    QLabel *cxLabel_SuccessfulCount = nullptr;
    QLabel *cxLabel_ErrorCount = nullptr;
    QLabel *cxLabel_ItemTotal = nullptr;
    QProgressBar *cxProgressBarMain = nullptr;
    TGridView *cxGrid_Errors = nullptr;
    QPushButton *cxButton_Ok = nullptr;
    QPushButton *cxButton_Cancel = nullptr;
};
