/*
 * Loads a count file on a worker thread, resolves its lines into item records for the warehouse,
 * and shows the rejected lines and the totals. LaunchProcessFile empties the errors, disables both
 * buttons, sets FInProcess and starts ProcessFile in the global thread pool. ProcessFile reads
 * FFileName, FWarehouseID, FPhysicalInventoryUUID and FUploadDescription, opens its own connection
 * and runs TCountFileResolver, posting progress back through queued calls. It then hands the
 * errors, the resolved items and the counters to the UI thread in one blocking call. FinishProcess
 * re-enables the buttons and clears FInProcess; until then, closing and rejecting are refused, and
 * accepting needs at least one resolved item.
 */
#include "FormPhysicalEditUploadFile.h"

#include "ClientDataSet.h"
#include "CompareGrid.h"
#include "CountFile.h"
#include "CountFileResolver.h"
#include "ErrorDisplay.h"
#include "FormItemSearch.h"
#include "FormatSettings.h"
#include "FreedMemory.h"
#include "Global.h"
#include "GridView.h"
#include "InventoryContext.h"
#include "InventorySql.h"
#include "ItemReturnCDS.h"
#include "RemoteConnection.h"
#include "Util.h"

#include <QCloseEvent>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Creates a label owned by AParent with its own font made bold.
QLabel *BoldLabel(const QString &AText, QWidget *AParent) {
    auto *label = new QLabel(AText, AParent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

// FErrors gets its Line and Value fields here, before any load. ProcessFile copies these
// definitions so the packet it builds fits FErrors.
TFormPhysicalEditUploadFile::TFormPhysicalEditUploadFile(QWidget *AOwner)
    : QDialog(AOwner, Qt::Tool), FErrors(std::make_unique<TClientDataSet>()), FItems(CreateItemReturnCDS()) {
    setObjectName(QStringLiteral("FormPhysicalEditUploadFile"));
    setWindowTitle(QStringLiteral("Carga desde archivo"));
    setSizeGripEnabled(true);
    resize(744, 441);
    setMinimumWidth(450);

    FErrors->SetName(QStringLiteral("cdsErrors"));
    FErrors->FieldDefs().Add(QStringLiteral("Line"), ftInteger);
    // The rejection text is limited to TCountFile::MaxErrorTextLength characters.
    FErrors->FieldDefs().Add(QStringLiteral("Value"), ftString, TCountFile::MaxErrorTextLength);
    FErrors->CreateDataSet();
    FItems->SetName(QStringLiteral("cdsItems"));

    // Top panel: the four counters and the progress bar.
    auto *top = new QWidget(this);
    top->setObjectName(QStringLiteral("pnlTop"));
    top->setFixedHeight(153);
    auto *counters = new QGridLayout;
    const auto addCounter = [&](int ARow, const QString &ACaption, const QString &AName) {
        counters->addWidget(BoldLabel(ACaption, top), ARow, 0);
        QLabel *value = BoldLabel(QStringLiteral("0"), top);
        value->setObjectName(AName);
        counters->addWidget(value, ARow, 1);
        return value;
    };
    cxLabel_ProcessCount =
        addCounter(0, QStringLiteral("Renglones Procesados:"), QStringLiteral("cxLabel_ProcessCount"));
    cxLabel_SuccessfulCount =
        addCounter(1, QStringLiteral("Renglones Exitosos:"), QStringLiteral("cxLabel_SuccessfulCount"));
    cxLabel_ErrorCount =
        addCounter(2, QStringLiteral("Renglones con Error:"), QStringLiteral("cxLabel_ErrorCount"));
    cxLabel_ItemTotal =
        addCounter(3, QStringLiteral("Total de Productos:"), QStringLiteral("cxLabel_ItemTotal"));
    counters->setColumnStretch(2, 1);
    cxProgressBarMain = new QProgressBar(top);
    cxProgressBarMain->setObjectName(QStringLiteral("cxProgressBarMain"));
    cxProgressBarMain->setTextVisible(true);
    cxProgressBarMain->setAlignment(Qt::AlignCenter);
    // A 0..0 range makes a busy bar until the first progress call sets a real range. The empty
    // format hides the text meanwhile.
    cxProgressBarMain->setRange(0, 0);
    cxProgressBarMain->setValue(0);
    cxProgressBarMain->setFormat(QString());
    auto *topLayout = new QVBoxLayout(top);
    topLayout->addLayout(counters);
    topLayout->addStretch();
    topLayout->addWidget(cxProgressBarMain);

    // The error grid.
    FErrorsModel = std::make_unique<TCompareModel>(
        FErrors.get(), QList<TCompareColumn>{{QStringLiteral("Número de Renglón"), QStringLiteral("Line"),
                                              QString(), 109, false, Qt::AlignCenter},
                                             {QStringLiteral("Dato con Error"), QStringLiteral("Value"),
                                              QString(), 261, false, Qt::AlignCenter}});
    cxGrid_Errors = new TGridView(this);
    cxGrid_Errors->setObjectName(QStringLiteral("cxGrid_Errors"));
    cxGrid_Errors->SetEmptyText(QStringLiteral("<No hay datos para mostrar>"));
    cxGrid_Errors->setModel(FErrorsModel.get());
    // The reason takes whatever width the window leaves, and the line column is at least as wide as its
    // caption. The grid puts the model's widths back whenever the errors are reloaded, so the line column is
    // widened again after it does.
    QHeaderView *errorsHeader = cxGrid_Errors->horizontalHeader();
    errorsHeader->setSectionResizeMode(1, QHeaderView::Stretch);
    // Measures the caption as the style would paint it, and widens column 0 only when it is
    // narrower; it never shrinks it.
    const auto fitLineColumn = [this, errorsHeader] {
        QStyleOptionHeader option;
        option.initFrom(errorsHeader);
        option.section = 0;
        option.text = FErrorsModel->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString();
        option.fontMetrics = errorsHeader->fontMetrics();
        const QSize captionSize =
            errorsHeader->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), errorsHeader);
        errorsHeader->resizeSection(0, std::max(errorsHeader->sectionSize(0), captionSize.width()));
    };
    fitLineColumn();
    connect(FErrorsModel.get(), &QAbstractItemModel::modelReset, cxGrid_Errors, fitLineColumn);
    connect(FErrorsModel.get(), &QAbstractItemModel::headerDataChanged, cxGrid_Errors, fitLineColumn);

    // Bottom panel.
    cxButton_Ok = new QPushButton(QStringLiteral("&Aceptar"), this);
    cxButton_Ok->setObjectName(QStringLiteral("cxButton_Ok"));
    cxButton_Cancel = new QPushButton(QStringLiteral("&Cancelar"), this);
    cxButton_Cancel->setObjectName(QStringLiteral("cxButton_Cancel"));
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(cxButton_Ok);
    bottom->addWidget(cxButton_Cancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(top);
    layout->addWidget(cxGrid_Errors, 1);
    layout->addLayout(bottom);

    connect(cxButton_Ok, &QPushButton::clicked, this, [this] { cxButton_OkClick(); });
    connect(cxButton_Cancel, &QPushButton::clicked, this, [this] { reject(); });

    // A connection like the program's own: same configuration file, same store, workstation and user.
    FConnectionFactory = [] { return InventoryContext::NewConnection(); };
    // Centres the dialog on the owner's top-level window; without an owner, Qt's default placement
    // applies.
    if (AOwner != nullptr) {
        move(AOwner->window()->geometry().center() - rect().center());
    }
}

TFormPhysicalEditUploadFile::~TFormPhysicalEditUploadFile() = default;

// A successful run replaces FItems with the resolver's set, so callers should read this after
// ProcessFinished rather than keep an earlier pointer.
TClientDataSet *TFormPhysicalEditUploadFile::cdsItems() const {
    return FItems.get();
}

// The worker captures this, so the dialog must live until the run ends; closeEvent and reject
// refuse while FInProcess is set.
void TFormPhysicalEditUploadFile::LaunchProcessFile() {
    cxButton_Ok->setEnabled(false);
    cxButton_Cancel->setEnabled(false);
    cxProgressBarMain->setValue(0);
    FErrors->EmptyDataSet();
    FInProcess = true;
    QThreadPool::globalInstance()->start([this] { ProcessFile(); });
}

// Called from the worker thread: it queues the update on the dialog's thread and returns without
// waiting. With min 0, max 250 and pos 100, the bar reads "100 de 250".
void TFormPhysicalEditUploadFile::UpdateProgressBar(int AMin, int AMax, int APos) {
    QMetaObject::invokeMethod(
        this,
        [this, AMin, AMax, APos] {
            cxProgressBarMain->setRange(AMin, AMax);
            cxProgressBarMain->setValue(APos);
            cxProgressBarMain->setFormat(TUtil::FormatSQL(QStringLiteral("{0} de {1}"), {APos, AMax}));
        },
        Qt::QueuedConnection);
}

// Reached through ProcessFile's final RunOnUiThread, after success and failure alike.
void TFormPhysicalEditUploadFile::FinishProcess() {
    cxButton_Ok->setEnabled(true);
    cxButton_Cancel->setEnabled(true);
    FInProcess = false;
}

// With no resolved items the dialog stays open, for example when every line was rejected.
void TFormPhysicalEditUploadFile::cxButton_OkClick() {
    if (FItems->RecordCount() > 0) {
        accept();
    }
}

void TFormPhysicalEditUploadFile::closeEvent(QCloseEvent *AEvent) {
    if (FInProcess) {
        AEvent->ignore();
        return;
    }
    QDialog::closeEvent(AEvent);
}

void TFormPhysicalEditUploadFile::reject() {
    // Escape and the title bar's close button end here too: refused while the worker runs.
    if (FInProcess) {
        return;
    }
    QDialog::reject();
}

// Blocks the worker until the UI thread has run AProc, so lambdas that capture the worker's locals
// by reference stay valid. Calling it from the UI thread itself would deadlock.
void TFormPhysicalEditUploadFile::RunOnUiThread(const std::function<void()> &AProc) {
    QMetaObject::invokeMethod(this, AProc, Qt::BlockingQueuedConnection);
}

// Runs on a pool thread. Any std::exception from connecting, loading or resolving becomes a
// message shown on the UI thread. Either way, FinishProcess runs and ProcessFinished is emitted.
void TFormPhysicalEditUploadFile::ProcessFile() {
    QString failure;
    try {
        // The connection is created and opened on this thread rather than shared with the UI; the
        // same factory also serves the resolver's prefetch.
        std::unique_ptr<TRemoteConnection> connection = FConnectionFactory();
        // Rejections go into a local set and cross to the UI thread as a data packet, so FErrors
        // itself is touched only on the UI thread.
        TClientDataSet errors;
        errors.FieldDefs().SetItems(FErrors->FieldDefs().Items());
        errors.CreateDataSet();
        connection->Open();
        TCountFileResolver resolver(*connection->Server(), FWarehouseID);
        resolver.SetTargetUpload(FPhysicalInventoryUUID, FUploadDescription);
        resolver.SetPrefetchConnection(FConnectionFactory);

        QStringList lines = TCountFile::LoadLines(FFileName);
        // An empty file skips resolving and leaves the items and counters as they were. The errors
        // were already emptied by LaunchProcessFile.
        if (!lines.isEmpty()) {
            resolver.OnProgress = [this](int AMin, int AMax, int APos) {
                UpdateProgressBar(AMin, AMax, APos);
            };
            resolver.Run(lines, FormatSettings::Current().DecimalSeparator);
            lines = QStringList();
            ReturnFreedMemory();
            for (const TCountFileRejection &rejection : resolver.Rejections()) {
                errors.AppendRecord({rejection.Line, rejection.Text});
            }

            const QByteArray errorData = errors.Data();
            const int processed = resolver.ProcessedLines();
            const Decimal total = resolver.ItemTotal();
            // The records themselves change hands, not a copy of them: the set moves to the window's thread.
            std::unique_ptr<TItemReturnCDS> items = resolver.TakeItems();
            // Moved to the dialog's thread before the handover, since it will be used and
            // destroyed there.
            items->moveToThread(thread());
            // All UI changes happen in one blocking call. The successful and error counts are read
            // after the swap, so they are the resolved items and the rejections.
            RunOnUiThread([&] {
                FErrors->SetData(errorData);
                FItems = std::move(items);
                FItems->SetName(QStringLiteral("cdsItems"));
                // Leaves the new set on its first record for the caller.
                FItems->First();
                cxLabel_ProcessCount->setText(TUtil::StrInteger(processed));
                cxLabel_SuccessfulCount->setText(TUtil::StrInteger(FItems->RecordCount()));
                cxLabel_ErrorCount->setText(TUtil::StrInteger(FErrors->RecordCount()));
                cxLabel_ItemTotal->setText(TUtil::StrNumeric(total));
            });
        }
        connection->Close();
    } catch (const std::exception &e) {
        failure = ExceptionMessage(e);
    }
    RunOnUiThread([&] {
        // failure stays null unless an exception was caught, so only then is the error dialog
        // shown.
        if (!failure.isNull()) {
            ApplicationEventsMainException(this, Exception(failure));
        }
        FinishProcess();
        emit ProcessFinished();
    });
}
