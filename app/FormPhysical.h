#pragma once

#include "BackgroundProcess.h"

#include <QDate>
#include <QMainWindow>
#include <QPointer>
#include <functional>

class QAction;
class QLabel;
class TActivityIndicator;
class TBarDateCombo;
class TBarEditItem;
class TClientDataSet;
class TDataSetModel;
class TGridView;
class TRibbon;

/// The program's main window ("Inventario"): the list of physical inventories filtered by the date of
/// their last change and a free search text, with the actions to add, edit, delete and search. It also
/// hosts the status bar of background tasks, the application-wide error display and the message hook that
/// drives the inactivity rule and the after-login step.
class TFormPhysical : public QMainWindow, public IBackgroundTaskDisplay {
    Q_OBJECT
public:
    explicit TFormPhysical(QWidget *AParent = nullptr);
    ~TFormPhysical() override;

    /// Opens the physical inventory editor for `AUUID` (empty: a new inventory) owned by `AOwner`, shows it
    /// modally and returns its modal result (2: cancelled).
    using TEditorOpener = std::function<int(QWidget *AOwner, const QString &AUUID)>;
    /// Installs the editor opener used by "&Agregar" and "&Editar"; without one they stop after their
    /// permission check.
    static void SetEditorOpener(TEditorOpener AOpener);

    /// The search statement for the list: live rows whose last change lies between `AFrom` (a date) and
    /// `ATo` (a date-time), plus the quick-search condition when `AQuickSearch`, trimmed, is not empty.
    static QString BuildSearchStatement(const QDate &AFrom, const QDateTime &ATo, const QString &AQuickSearch);

    // Status bar panels used by background tasks and the login.
    QLabel *PanelUser() const { return FPanelUser; }
    QLabel *PanelMessage() const { return FPanelMessage; }
    TActivityIndicator *ActivityIndicator() const { return dxActivityIndicatorMain; }

    void SetTaskMessage(const QString &AMessage) override;
    void SetTaskActive(bool AActive) override;

    /// Normal (true) or suspended (false) action list: every action enabled or disabled accordingly, then
    /// pending events are processed.
    void SetActionsEnabled(bool AValue);

    // Handlers (each raises its failures; the connected slots pass them to the error display).
    void FormCreate();
    void FormShow();
    void ActionListMainUpdate();
    void Action_NewExecute();
    void Action_EditExecute();
    void Action_DeleteExecute();
    void Action_SearchExecute();
    void dxBarDateCombo_FromExit();
    void dxBarDateCombo_ToExit();
    void cxBarEditItem_QuickSearchExit();
    void cxBarEditItem_QuickSearchKeyDown(int AKey);
    /// The error display (see `ApplicationEventsMainException` in ErrorDisplay.h).
    void ApplicationEventsMainException(QObject *ASender, const std::exception &AException);
    /// The after-login step (message 1280): unlock the window, show the user, search.
    void AfterLogin();

    QAction *ActionNew() const { return Action_New; }
    QAction *ActionEdit() const { return Action_Edit; }
    QAction *ActionDelete() const { return Action_Delete; }
    QAction *ActionSearch() const { return Action_Search; }
    TBarDateCombo *DateFrom() const { return dxBarDateCombo_From; }
    TBarDateCombo *DateTo() const { return dxBarDateCombo_To; }
    TBarEditItem *QuickSearch() const { return cxBarEditItem_QuickSearch; }
    TClientDataSet *List() const { return cdsList; }
    TGridView *Grid() const { return cxGrid_List; }
    bool ActionsSuspended() const { return FActionsSuspended; }

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
    void showEvent(QShowEvent *AEvent) override;

private:
    void BuildRibbon();
    void BuildGrid();
    void BuildStatusBar();
    void InstallDisplayRules();

    TRibbon *FRibbon = nullptr;
    QAction *Action_New = nullptr;
    QAction *Action_Edit = nullptr;
    QAction *Action_Delete = nullptr;
    QAction *Action_Search = nullptr;
    TBarDateCombo *dxBarDateCombo_From = nullptr;
    TBarDateCombo *dxBarDateCombo_To = nullptr;
    TBarEditItem *cxBarEditItem_QuickSearch = nullptr;
    TGridView *cxGrid_List = nullptr;
    TClientDataSet *cdsList = nullptr;
    TDataSetModel *FListModel = nullptr;
    TActivityIndicator *dxActivityIndicatorMain = nullptr;
    QLabel *FPanelUser = nullptr;
    QLabel *FPanel2 = nullptr;
    QLabel *FPanelMessage = nullptr;
    bool FActionsSuspended = false;
    bool FShownOnce = false;
    IBackgroundTaskDisplay *FPreviousDisplay = nullptr;
};
