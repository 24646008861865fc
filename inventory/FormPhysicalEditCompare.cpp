// The comparison page of the physical inventory editor ("Comparación").

#include "FormPhysicalEdit.h"

#include "ActivityIndicator.h"
#include "CompareGrid.h"
#include "DataModuleReport.h"
#include "FormatSettings.h"
#include "InventoryCompare.h"
#include "InventoryContext.h"
#include "InventoryJson.h"
#include "LookupComboBox.h"
#include "UiHelpers.h"
#include "Util.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Stops the activity indicator and enables the page again however the comparison run ends.
class TComparePageGuard {
public:
    // Disables the whole page, including the execute button, and starts the indicator for one
    // Execute-then-Refresh run.
    TComparePageGuard(QWidget *APage, TActivityIndicator *AIndicator) : FPage(APage), FIndicator(AIndicator)
    {
        FPage->setEnabled(false);
        FIndicator->SetActive(true);
    }
    // Also runs when ExecuteCompare or RefreshCompare throws, so the page is not left disabled.
    ~TComparePageGuard()
    {
        FIndicator->SetActive(false);
        FPage->setEnabled(true);
    }
    TComparePageGuard(const TComparePageGuard &) = delete;
    TComparePageGuard &operator=(const TComparePageGuard &) = delete;

private:
    QWidget *FPage;
    TActivityIndicator *FIndicator;
};

} // namespace

// Builds a toolbar (execute, indicator, the Mostrar filter, print) above a two-level grid bound to
// cdsCompare and cdsCompareDetail. A change in the filter reloads both levels through
// RefreshCompare.
void TFormPhysicalEdit::BuildComparePage(TWizardPage *APage)
{
    auto *executeButton = new QToolButton(APage);
    executeButton->setObjectName(QStringLiteral("btnExecuteCompare"));
    executeButton->setDefaultAction(Action_ExecuteCompare);
    executeButton->setToolButtonStyle(Qt::ToolButtonTextOnly);

    auto *showLabel = new QLabel(QStringLiteral("&Mostrar:"), APage);
    lcbShowTypeResult = new TLookupComboBox(APage);
    lcbShowTypeResult->setObjectName(QStringLiteral("lcbShowTypeResult"));
    lcbShowTypeResult->setMinimumWidth(140);
    showLabel->setBuddy(lcbShowTypeResult);

    // Falls back to a style icon only when the action has none, because the print button shows its
    // icon alone.
    if (Action_PrintCompare->icon().isNull()) {
        Action_PrintCompare->setIcon(APage->style()->standardIcon(QStyle::SP_FileDialogContentsView));
    }
    auto *printButton = new QToolButton(APage);
    printButton->setObjectName(QStringLiteral("btnPrintCompare"));
    printButton->setDefaultAction(Action_PrintCompare);
    printButton->setToolButtonStyle(Qt::ToolButtonIconOnly);

    auto *bar = new QHBoxLayout;
    bar->addWidget(executeButton);
    bar->addWidget(dxActivityIndicator1);
    bar->addStretch();
    bar->addWidget(showLabel);
    bar->addWidget(lcbShowTypeResult);
    bar->addWidget(printButton);

    auto *grid = new TCompareGrid(cdsCompare.get(), cdsCompareDetail.get(), APage);
    grid->setObjectName(QStringLiteral("cxGridCompare"));

    auto *layout = new QVBoxLayout(APage);
    layout->addLayout(bar);
    // Stretch factor 1 gives the grid all the height the toolbar leaves.
    layout->addWidget(grid, 1);

    connect(lcbShowTypeResult, &TLookupComboBox::EditValueChanged, this,
            [this] { Guarded([this] { lcbShowTypeResultPropertiesEditValueChanged(); }); });
}

bool TFormPhysicalEdit::CanFollowToCompare()
{
    return InventoryCompare::CanFollowToCompare(FUUID);
}

void TFormPhysicalEdit::ExecuteCompare()
{
    InventoryCompare::ExecuteCompare(FUUID);
}

void TFormPhysicalEdit::RefreshCompare()
{
    // With the inventory dataset closed or empty, the grid and the info panel keep their previous
    // content.
    if (!cdsPI->Active() || cdsPI->IsEmpty()) {
        return;
    }
    const Variant showType = lcbShowTypeResult->EditValue();
    // A filter value of 2 asks for all rows. Empty, null or any other value passes showAll =
    // false.
    const bool showAll = !showType.IsEmptyOrNull() && showType.ToInt64() == 2;
    const int type = cdsPI->FieldByName(QStringLiteral("PhysicalInventoryType"))->AsInteger();
    InventoryCompare::TComparePackets packets = InventoryCompare::FetchCompare(FUUID, type, showAll);

    // Both packets are in hand: replace the two levels together, the detail view detached meanwhile.
    auto *grid = findChild<TCompareGrid *>(QStringLiteral("cxGridCompare"));
    InventoryCompare::LoadPacket(cdsCompare.get(), packets.Summary);
    grid->DetachDetail();
    InventoryCompare::LoadPacket(cdsCompareDetail.get(), packets.Detail);
    grid->InstallCombinationText();
    grid->AttachDetail();
    // Runs after the new summary is loaded, so any action state it derives from the datasets
    // reflects this comparison.
    ActionListMainUpdate();

    const FormatSettings settings = FormatSettings::Current();
    // The copy time comes from the inventory's DocumentDate. The panel pairs it with the same
    // moved-item count that the adjust step asks about.
    const QString copyDate =
        DateTimeUtil::FormatDateTime(settings.ShortDateFormat + u' ' + settings.LongTimeFormat,
                                     TUtil::VarToDate(cdsPI->FieldByName(QStringLiteral("DocumentDate"))->Value()));
    dxWizardControlMain->SetInfoPanelText(
        InventoryCompare::MovedInfoText(copyDate, InventoryCompare::MovedItemCount(FUUID, type)));
}

bool TFormPhysicalEdit::CanFollowToAdjust()
{
    return InventoryCompare::CanFollowToAdjust(cdsCompare.get());
}

// Permission is asked before the page is locked. Refresh follows Execute so the grid shows the
// comparison just run.
void TFormPhysicalEdit::Action_ExecuteCompareExecute()
{
    InventoryContext::AskForPermission(PermissionCompare);
    TComparePageGuard guard(wcpCompare, dxActivityIndicator1);
    ExecuteCompare();
    RefreshCompare();
}

void TFormPhysicalEdit::Action_PrintCompareExecute()
{
    // The module belongs to the form for the print and is freed afterwards, also when printing failed.
    auto report = std::make_unique<TDataModuleReport>(this);
    report->SetPreviewParent(this);
    // The report receives the inventory UUID as its only parameter.
    report->Print(InventoryCompare::ReportType, {QStringLiteral("@PhysicalInventory.UUID"), FUUID}, false, nullptr);
}

// Every change of the Mostrar filter refetches and reloads both grid levels.
void TFormPhysicalEdit::lcbShowTypeResultPropertiesEditValueChanged()
{
    RefreshCompare();
}
