/*
 * Shows the list of physical inventories and hosts the program's session-wide hooks. The
 * constructor builds the ribbon, the grid over cdsList and the status bar. It then installs the
 * window as background-task display, exception handler and application-wide event filter; the
 * actions stay disabled until a login. The after-login message, caught by that filter, enables
 * them and runs the first search. A search fetches its result in a background task and loads it
 * into cdsList while the grid is detached. New and Edit go through one process-wide editor opener
 * and Delete through a server call, and each reloads the list.
 */
#include "FormPhysical.h"

#include "ActivityIndicator.h"
#include "Application.h"
#include "ClientDataSet.h"
#include "DataSetModel.h"
#include "ErrorDisplay.h"
#include "FormLogin.h"
#include "Global.h"
#include "GridView.h"
#include "LoginLoop.h"
#include "Ribbon.h"
#include "Session.h"
#include "UiHelpers.h"
#include "UtilVcl.h"
#include "Util.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

namespace {
// A function-local static, so one opener serves every window. It is empty until SetEditorOpener
// sets it, and until then New and Edit return without opening anything.
TFormPhysical::TEditorOpener &EditorOpener()
{
    static TFormPhysical::TEditorOpener opener;
    return opener;
}

// The list's search statement, one entry per line; the quick-search line goes in as the 18th entry.
QStringList SearchLines(const QString &AQuickSearchLine)
{
    // Placeholders {0}, {1} and {2} are filled by BuildSearchStatement; an empty quick-search line
    // adds no condition.
    return {
        QStringLiteral("SELECT"),
        QStringLiteral("  PI.UUID,"),
        QStringLiteral("  PI.LastUpdate,"),
        QStringLiteral("  PI.DocumentDate,"),
        QStringLiteral("  PI.PhysicalInventoryType,"),
        QStringLiteral("  PI.Description,"),
        QStringLiteral("  S.Number   AS [Store.Number],"),
        QStringLiteral("  S.Name     AS [Store.Name],"),
        QStringLiteral("  W.Name     AS [Warehouse.Name],"),
        QStringLiteral("  DS.Name    AS [DocumentStatus.Name]"),
        QStringLiteral("FROM PhysicalInventory PI"),
        QStringLiteral("LEFT JOIN Store S ON S.ID=PI.StoreID"),
        QStringLiteral("LEFT JOIN Warehouse W ON W.ID=PI.WarehouseID"),
        QStringLiteral("LEFT JOIN DocumentStatus DS ON DS.ID=PI.DocumentStatusID"),
        QStringLiteral("WHERE"),
        QStringLiteral("  PI.LastUpdate BETWEEN {0:d} AND {1:dt}"),
        QStringLiteral("  AND PI.RecordStatusID={2}"),
        AQuickSearchLine,
        QStringLiteral("ORDER BY"),
        QStringLiteral("  PI.LastUpdate DESC"),
    };
}
} // namespace

TFormPhysical::TFormPhysical(QWidget *AParent) : QMainWindow(AParent)
{
    setObjectName(QStringLiteral("FormPhysical"));
    setWindowTitle(QStringLiteral("Inventario"));
    setMinimumSize(700, 500);
    QFont f(QStringLiteral("Segoe UI"));
    f.setPointSize(8);
    setFont(f);

    cdsList = new TClientDataSet(this);
    cdsList->SetName(QStringLiteral("cdsList"));

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(central);
    BuildRibbon();
    layout->addWidget(FRibbon);
    BuildGrid();
    layout->addWidget(cxGrid_List, 1);
    BuildStatusBar();

    // The previous display is kept here and put back by the destructor.
    FPreviousDisplay = TBackgroundProcess::SetDisplay(this);
    // Errors that reach the application's handler go to the error display with this window as
    // sender.
    TApplication::SetExceptionHandler(
        [this](const std::exception &AException) { ApplicationEventsMainException(this, AException); });
    // The application-wide message hook: key and button presses, and the after-login message.
    qApp->installEventFilter(this);
    SetLoginOwner(this);
    // Called last: it sets the date combos and disables the actions built above.
    FormCreate();
}

TFormPhysical::~TFormPhysical()
{
    qApp->removeEventFilter(this);
    // The handler is cleared rather than restored, unlike the task display on the next line.
    TApplication::SetExceptionHandler(nullptr);
    TBackgroundProcess::SetDisplay(FPreviousDisplay);
}

void TFormPhysical::SetEditorOpener(TEditorOpener AOpener)
{
    // Replaces the single opener shared by every window.
    EditorOpener() = std::move(AOpener);
}

void TFormPhysical::BuildRibbon()
{
    FRibbon = new TRibbon(this);
    TRibbonTab *tab = FRibbon->AddTab(QStringLiteral("Inventario Físico"), QStringLiteral("E"));
    auto makeAction = [this](const QString &ACaption, const QString &AName, QStyle::StandardPixmap AIcon) {
        auto *action = new QAction(style()->standardIcon(AIcon), ACaption, this);
        action->setObjectName(AName);
        return action;
    };
    Action_New = makeAction(QStringLiteral("&Agregar"), QStringLiteral("Action_New"), QStyle::SP_FileIcon);
    Action_Edit = makeAction(QStringLiteral("&Editar"), QStringLiteral("Action_Edit"),
                             QStyle::SP_FileDialogDetailedView);
    Action_Delete = makeAction(QStringLiteral("E&liminar"), QStringLiteral("Action_Delete"),
                               QStyle::SP_DialogDiscardButton);
    Action_Search = makeAction(QStringLiteral("&Buscar"), QStringLiteral("Action_Search"),
                               QStyle::SP_FileDialogContentsView);
    connect(Action_New, &QAction::triggered, this, TApplication::Guard([this] { Action_NewExecute(); }));
    connect(Action_Edit, &QAction::triggered, this, TApplication::Guard([this] { Action_EditExecute(); }));
    connect(Action_Delete, &QAction::triggered, this, TApplication::Guard([this] { Action_DeleteExecute(); }));
    connect(Action_Search, &QAction::triggered, this, TApplication::Guard([this] { Action_SearchExecute(); }));

    TRibbonGroup *editing = tab->AddGroup(QStringLiteral("Edición"));
    editing->AddLargeButton(Action_New);
    editing->AddLargeButton(Action_Edit);
    editing->AddLargeButton(Action_Delete);

    TRibbonGroup *query = tab->AddGroup(QStringLiteral("Consulta"));
    dxBarDateCombo_From = new TBarDateCombo(QStringLiteral("Del"), 80);
    dxBarDateCombo_From->setObjectName(QStringLiteral("dxBarDateCombo_From"));
    dxBarDateCombo_To = new TBarDateCombo(QStringLiteral("Al"), 80);
    dxBarDateCombo_To->setObjectName(QStringLiteral("dxBarDateCombo_To"));
    cxBarEditItem_QuickSearch = new TBarEditItem(QStringLiteral("Busqueda"), 200);
    cxBarEditItem_QuickSearch->setObjectName(QStringLiteral("cxBarEditItem_QuickSearch"));
    QFont bold = cxBarEditItem_QuickSearch->Editor()->font();
    bold.setBold(true);
    cxBarEditItem_QuickSearch->Editor()->setFont(bold);
    query->AddItem(dxBarDateCombo_From);
    query->AddItem(dxBarDateCombo_To);
    query->AddItem(cxBarEditItem_QuickSearch, true);
    query->AddLargeButton(Action_Search);

    connect(dxBarDateCombo_From, &TBarDateCombo::Exited, this,
            TApplication::Guard([this] { dxBarDateCombo_FromExit(); }));
    connect(dxBarDateCombo_To, &TBarDateCombo::Exited, this,
            TApplication::Guard([this] { dxBarDateCombo_ToExit(); }));
    connect(cxBarEditItem_QuickSearch, &TBarEditItem::Exited, this,
            TApplication::Guard([this] { cxBarEditItem_QuickSearchExit(); }));
    // This signal carries the key, so a guarded callable holding it is built for each press and
    // run at once.
    connect(cxBarEditItem_QuickSearch, &TBarEditItem::KeyDown, this, [this](int AKey) {
        TApplication::Guard([this, AKey] { cxBarEditItem_QuickSearchKeyDown(AKey); })();
    });
}

void TFormPhysical::BuildGrid()
{
    cxGrid_List = new TGridView(this);
    cxGrid_List->setObjectName(QStringLiteral("cxGrid_List"));
    cxGrid_List->SetEmptyText(QStringLiteral("<No hay datos para mostrar>"));
    cxGrid_List->SetRowHeight(24);
    cxGrid_List->SetHeaderHeight(28);
    FListModel = new TDataSetModel(this);
    FListModel->SetReadOnly(true);
    const Qt::Alignment center = Qt::AlignCenter;
    FListModel->SetColumns({
        {QStringLiteral("Última Actualización"), QStringLiteral("LastUpdate"), 150, center, {}, {}, true},
        {QStringLiteral("Tienda"), QStringLiteral("Store.Name"), 170, center, {}, {}, true},
        {QStringLiteral("Almacen"), QStringLiteral("Warehouse.Name"), 100, center, {}, {}, true},
        {QStringLiteral("Fecha de Comparación"), QStringLiteral("DocumentDate"), 150, center, {}, {}, true},
        {QStringLiteral("Tipo Inventario"), QStringLiteral("PhysicalInventoryType"), 110, center, {}, {}, true},
        {QStringLiteral("Descripción"), QStringLiteral("Description"), 400, center, {}, {}, true},
        {QStringLiteral("Estatus"), QStringLiteral("DocumentStatus.Name"), 110, center, {}, {}, true},
    });
    FListModel->SetDataSet(cdsList);
    cxGrid_List->setModel(FListModel);
    // The grid's current row is the dataset's current record, both ways.
    connect(cxGrid_List->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &ACurrent) {
                // Only a different row is passed on, so the grid and the model do not keep setting
                // each other.
                if (ACurrent.isValid() && ACurrent.row() != FListModel->CurrentRow()) {
                    FListModel->SetCurrentRow(ACurrent.row());
                }
            });
    // Shared by three signals below: the model's current row moves, the model is reset by new
    // data, or the dataset's state changes. The bounds check skips a row of -1 or one past the
    // reset rows, and the actions are refreshed every time.
    auto followDataSet = [this] {
        const int row = FListModel->CurrentRow();
        if (row >= 0 && row < FListModel->rowCount() && cxGrid_List->CurrentRow() != row) {
            cxGrid_List->setCurrentIndex(FListModel->index(row, 0));
        }
        ActionListMainUpdate();
    };
    connect(FListModel, &TDataSetModel::CurrentRowChanged, this, followDataSet);
    connect(FListModel, &QAbstractItemModel::modelReset, this, followDataSet);
    connect(cdsList, &TClientDataSet::StateChanged, this, followDataSet);
}

void TFormPhysical::BuildStatusBar()
{
    auto *bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("dxRibbonStatusBarMain"));
    bar->setSizeGripEnabled(true);
    setStatusBar(bar);
    dxActivityIndicatorMain = new TActivityIndicator(bar);
    dxActivityIndicatorMain->setObjectName(QStringLiteral("dxActivityIndicatorMain"));
    dxActivityIndicatorMain->SetDotSize(7);
    dxActivityIndicatorMain->setFixedWidth(200);
    auto *userPanel = new QWidget(bar);
    auto *userLayout = new QHBoxLayout(userPanel);
    userLayout->setContentsMargins(4, 0, 4, 0);
    auto *userIcon = new QLabel(userPanel);
    userIcon->setPixmap(style()->standardIcon(QStyle::SP_DirHomeIcon).pixmap(16, 16));
    FPanelUser = new QLabel(userPanel);
    FPanelUser->setObjectName(QStringLiteral("PanelUser"));
    userLayout->addWidget(userIcon);
    userLayout->addWidget(FPanelUser, 1);
    userPanel->setMinimumWidth(350);
    FPanel2 = new QLabel(bar);
    FPanel2->setObjectName(QStringLiteral("Panel2"));
    FPanelMessage = new QLabel(bar);
    FPanelMessage->setObjectName(QStringLiteral("PanelMessage"));
    bar->addWidget(dxActivityIndicatorMain);
    bar->addWidget(userPanel);
    bar->addWidget(FPanel2);
    // Stretch 1: the message panel, where SetTaskMessage writes, takes the width left over.
    bar->addWidget(FPanelMessage, 1);
}

void TFormPhysical::FormCreate()
{
    const QDate today = QDate::currentDate();
    // The default range runs from 1 January of the current year to today.
    dxBarDateCombo_From->SetDate(QDate(today.year(), 1, 1));
    dxBarDateCombo_To->SetDate(today);
    setWindowTitle(windowTitle() + u' ' + TUtil::GetVersion());
    // Nothing can be done before the login.
    SetActionsEnabled(false);
}

void TFormPhysical::showEvent(QShowEvent *AEvent)
{
    QMainWindow::showEvent(AEvent);
    // FormShow runs at the first show only; later shows of the window skip it.
    if (!FShownOnce) {
        FShownOnce = true;
        FormShow();
    }
}

void TFormPhysical::FormShow()
{
    Session->Validate();
}

// Part of the background-task display: the status bar's message panel shows the task's message.
void TFormPhysical::SetTaskMessage(const QString &AMessage)
{
    FPanelMessage->setText(AMessage);
}

void TFormPhysical::SetTaskActive(bool AActive)
{
    dxActivityIndicatorMain->SetActive(AActive);
}

void TFormPhysical::SetActionsEnabled(bool AValue)
{
    // While set, ActionListMainUpdate does nothing, so a list change cannot re-enable Edit or
    // Delete before a login.
    FActionsSuspended = !AValue;
    for (QAction *action : {Action_New, Action_Edit, Action_Delete, Action_Search}) {
        action->setEnabled(AValue);
    }
    // Only enabling recomputes Edit and Delete from the list; New and Search stay as set above.
    if (AValue) {
        ActionListMainUpdate();
    }
    // Processes pending events so that the new enabled state shows before the caller goes on.
    QCoreApplication::processEvents();
}

void TFormPhysical::ActionListMainUpdate()
{
    if (FActionsSuspended) {
        return;
    }
    // RecNo above 0 means there is a current record; an inactive or empty list disables Edit and
    // Delete.
    const bool hasRow = cdsList->Active() && cdsList->RecNo() > 0;
    Action_Edit->setEnabled(hasRow);
    Action_Delete->setEnabled(hasRow);
}

QString TFormPhysical::BuildSearchStatement(const QDate &AFrom, const QDateTime &ATo, const QString &AQuickSearch)
{
    const QString text = AQuickSearch.trimmed();
    QString extra;
    // A blank or all-space text adds no condition. Otherwise the text is matched against the
    // upper-cased description and warehouse name.
    if (!text.isEmpty()) {
        extra = TUtil::FormatSQL(
            QStringLiteral("  AND (UPPER(PI.Description) LIKE {0:lk} OR UPPER(W.Name) LIKE {0:lk})"), {text});
    }
    // Parameter 0 is the from-date, 1 the to date-time and 2 the fixed record status 1.
    return TUtil::FormatSQL(SearchLines(extra),
                            {Variant::FromQDate(AFrom), Variant::FromQDateTime(ATo), Variant(1)});
}

void TFormPhysical::Action_SearchExecute()
{
    // The to-date is widened to its last millisecond, 23:59:59.999, so records updated at any time
    // on that day fall inside the range.
    const QDateTime to(dxBarDateCombo_To->Date(), QTime(23, 59, 59, 999));
    const QString statement =
        BuildSearchStatement(dxBarDateCombo_From->Date(), to, cxBarEditItem_QuickSearch->Value());
    // When Launch raises, the list and the grid keep their previous data.
    QByteArray packet;
    TBackgroundProcess::Launch(QStringLiteral("Consultando"), [&] {
        packet = ServerMethods()->GL_OpenQuery(Variant::Null(), statement, false).ToBytes();
    });
    // The model is detached while the packet loads and the display rules are set, so the grid
    // never sees a half-loaded dataset. Both paths reattach it and enable the controls again.
    cdsList->DisableControls();
    FListModel->SetDataSet(nullptr);
    try {
        cdsList->SetData(packet);
        // Runs after SetData because it looks up fields that the new packet brings.
        InstallDisplayRules();
    } catch (...) {
        FListModel->SetDataSet(cdsList);
        cdsList->EnableControls();
        throw;
    }
    FListModel->SetDataSet(cdsList);
    cdsList->EnableControls();
    ActionListMainUpdate();
}

void TFormPhysical::InstallDisplayRules()
{
    if (TField *store = cdsList->FindField(QStringLiteral("Store.Name"))) {
        // Shows the store as number and name: number 12 and name Centro give "12 - Centro".
        // Without a Store.Number field only " - Centro" remains.
        store->OnGetText = [this](TField *ASender, QString &AText, bool) {
            TField *number = cdsList->FindField(QStringLiteral("Store.Number"));
            AText = (number ? number->AsString() : QString()) + QStringLiteral(" - ") + ASender->AsString();
        };
    }
    if (TField *type = cdsList->FindField(QStringLiteral("PhysicalInventoryType"))) {
        type->OnGetText = [](TField *ASender, QString &AText, bool) {
            if (ASender->IsNull()) {
                AText.clear();
                return;
            }
            // Values 1 and 2 get names, any other value shows as its own text, and null shows
            // blank.
            switch (ASender->AsInteger()) {
            case 1: AText = QStringLiteral("Total"); break;
            case 2: AText = QStringLiteral("Parcial"); break;
            default: AText = ASender->AsString(); break;
            }
        };
    }
}

void TFormPhysical::Action_NewExecute()
{
    // Permission is asked before the opener is looked at.
    Session->User.Role.AskForPermission(1001032);
    if (!EditorOpener()) {
        return;
    }
    // Any result other than 2 reloads the list.
    if (EditorOpener()(this, QString()) != 2) {
        Action_SearchExecute();
    }
}

void TFormPhysical::Action_EditExecute()
{
    // Edit needs a current record with a non-empty UUID; without one it returns before any
    // permission check.
    if (!cdsList->Active() || cdsList->RecNo() <= 0) {
        return;
    }
    const QString uuid = cdsList->FieldByName(QStringLiteral("UUID"))->AsString();
    if (uuid.isEmpty()) {
        return;
    }
    Session->User.Role.AskForPermission(1001033);
    if (!EditorOpener()) {
        return;
    }
    if (EditorOpener()(this, uuid) != 2) {
        Action_SearchExecute();
    }
}

void TFormPhysical::Action_DeleteExecute()
{
    Session->User.Role.AskForPermission(1001034);
    // Any answer other than 6 leaves without deleting.
    if (TUtilVcl::MsgQuestionDlg(
            QStringLiteral("¿Esta seguro de eliminar este inventario?, este proceso es irreversible")) != 6) {
        return;
    }
    TBackgroundProcess::Launch(QStringLiteral("Eliminando registro..."), [this] {
        ServerMethods()->POS_DeletePhysicalInventory(Variant::Null(),
                                                     cdsList->FieldByName(QStringLiteral("UUID"))->AsString());
    });
    // Reached only when the delete did not raise; the list is then fetched again from the server.
    Action_SearchExecute();
}

void TFormPhysical::dxBarDateCombo_FromExit()
{
    NormalizeDateComboText(dxBarDateCombo_From);
}

void TFormPhysical::dxBarDateCombo_ToExit()
{
    NormalizeDateComboText(dxBarDateCombo_To);
}

void TFormPhysical::cxBarEditItem_QuickSearchExit()
{
    // Tag is 1 only while an Enter search runs. Enter has applied the value already, so leaving
    // the editor during the search, while Launch keeps processing events, does not apply it again.
    if (cxBarEditItem_QuickSearch->Tag() == 0) {
        ApplyBarEditValue(cxBarEditItem_QuickSearch);
    }
}

void TFormPhysical::cxBarEditItem_QuickSearchKeyDown(int AKey)
{
    if (AKey != Qt::Key_Return && AKey != Qt::Key_Enter) {
        return;
    }
    ApplyBarEditValue(cxBarEditItem_QuickSearch);
    // Tag goes back to 0 on both the normal and the raising path.
    cxBarEditItem_QuickSearch->SetTag(1);
    try {
        Action_SearchExecute();
    } catch (...) {
        cxBarEditItem_QuickSearch->SetTag(0);
        throw;
    }
    cxBarEditItem_QuickSearch->SetTag(0);
}

// The member shares its name with the global error display, so the call needs the global scope
// qualifier to avoid calling itself.
void TFormPhysical::ApplicationEventsMainException(QObject *ASender, const std::exception &AException)
{
    ::ApplicationEventsMainException(ASender, AException);
}

void TFormPhysical::AfterLogin()
{
    setEnabled(true);
    FPanelUser->setText(QStringLiteral("Usuario: ") + Session->User.Login + QStringLiteral(" - ") +
                        Session->User.Name);
    SetActionsEnabled(true);
    // The list is loaded for the first time once the actions are on.
    Action_SearchExecute();
}

bool TFormPhysical::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    // Before a session exists, the filter only passes the event on.
    if (!Session) {
        return QMainWindow::eventFilter(AWatched, AEvent);
    }
    switch (AEvent->type()) {
    case QEvent::KeyPress:
        // The filter sits on the application, so a key press on any object of the program counts
        // as activity.
        Session->CheckActivity();
        break;
    case QEvent::MouseButtonPress: {
        const Qt::MouseButton button = static_cast<QMouseEvent *>(AEvent)->button();
        // Only the left, right and middle buttons count as activity.
        if (button == Qt::LeftButton || button == Qt::RightButton || button == Qt::MiddleButton) {
            Session->CheckActivity();
        }
        break;
    }
    default:
        // Only the after-login message posted to the application object is taken; the same type
        // number arriving at other objects is ignored.
        if (AEvent->type() == QEvent::Type(WM_AFTER_LOGIN) && AWatched == QCoreApplication::instance()) {
            TApplication::Guard([this] { AfterLogin(); })();
        }
        break;
    }
    // The hook never marks a message handled.
    return QMainWindow::eventFilter(AWatched, AEvent);
}
