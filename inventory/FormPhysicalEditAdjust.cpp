// The adjustment page of the physical inventory editor ("Aplicar Ajustes de Inventario").

#include "FormPhysicalEdit.h"

#include "ActivityIndicator.h"
#include "AdjustProcess.h"
#include "BackgroundProcess.h"
#include "Global.h"
#include "InventoryContext.h"
#include "DialogService.h"
#include "UtilVcl.h"
#include "Util.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Restores the page when the adjustment step ends, however it ends.
class TAdjustStepGuard {
public:
    TAdjustStepGuard(bool &AIsWorking, QWidget *AButton, QWidget *AWizard, TActivityIndicator *AIndicator)
        : FIsWorking(AIsWorking), FButton(AButton), FWizard(AWizard), FIndicator(AIndicator)
    {
        FIsWorking = true;
        FButton->setEnabled(false);
        FWizard->setEnabled(false);
    }
    ~TAdjustStepGuard()
    {
        FIndicator->SetActive(false);
        FWizard->setEnabled(true);
        FButton->setEnabled(true);
        FIsWorking = false;
    }
    TAdjustStepGuard(const TAdjustStepGuard &) = delete;
    TAdjustStepGuard &operator=(const TAdjustStepGuard &) = delete;

private:
    bool &FIsWorking;
    QWidget *FButton;
    QWidget *FWizard;
    TActivityIndicator *FIndicator;
};

} // namespace

void TFormPhysicalEdit::BuildAdjustPage(TWizardPage *APage)
{
    auto *button = new QPushButton(QStringLiteral("Aplicar Ajuste"), APage);
    button->setObjectName(QStringLiteral("btnApplyAdjusts"));
    button->setIcon(APage->style()->standardIcon(QStyle::SP_DialogApplyButton));
    button->setIconSize(QSize(32, 32));
    button->setMinimumSize(160, 56);
    button->setAutoDefault(false);

    auto *row = new QHBoxLayout;
    row->addWidget(button);
    row->addWidget(dxActivityIndicator2);
    row->addStretch();
    auto *layout = new QVBoxLayout(APage);
    layout->addLayout(row);
    layout->addStretch();

    connect(button, &QPushButton::clicked, this, [this] { Guarded([this] { btnApplyAdjustsClick(); }); });
}

void TFormPhysicalEdit::btnApplyAdjustsClick()
{
    // "&Finalizar" of an applied inventory reaches here although the button is disabled.
    if (FIsWorking || IsApplied()) {
        return;
    }
    InventoryContext::AskForPermission(PermissionDeleteLine);
    auto *button = findChild<QPushButton *>(QStringLiteral("btnApplyAdjusts"));
    TAdjustStepGuard guard(FIsWorking, button, dxWizardControlMain, dxActivityIndicator2);
    if (TUtilVcl::MsgQuestionDlg(QStringLiteral("¿Está seguro de aplicar los ajustes de inventario físico?")) !=
        MsgBox::IDYES) {
        return;
    }
    TUtilVcl::MsgInformationDlg(QStringLiteral("El sistema generará:\r\n"
                                               "\r\n"
                                               "1) Movimiento de ajuste de entrada por inventario físico para los "
                                               "\"Sobrantes\" y\r\n"
                                               "2) Un movimiento de ajuste de salida por inventario físico para "
                                               "los \"faltantes\""));
    dxActivityIndicator2->SetActive(true);
    ApplyInventoryAdjusts();
}

void TFormPhysicalEdit::ApplyInventoryAdjusts()
{
    TAdjustContext context;
    context.StoreID = InventoryContext::StoreID();
    context.Workstation = Session != nullptr ? Session->Machine() : QString();
    context.UserID = InventoryContext::UserID();
    context.WarehouseID = cdsPI->FieldByName(QStringLiteral("WarehouseID"))->AsInteger();

    TAdjustOutcome outcome;
    const QString uuid = FUUID;
    TClientDataSet *physicalInventory = cdsPI.get();
    TBackgroundProcess::Launch(QStringLiteral("Aplicando ajustes de inventario..."), [&] {
        outcome = RunInventoryAdjusts(InventoryContext::Connection(), physicalInventory, uuid, context);
    });

    if (!outcome.FolioIn.isEmpty()) {
        TUtilVcl::MsgInformationDlg(TUtil::FormatSQL(QStringLiteral("Se generó el movimiento de entrada {0:s} por {1} unidades"),
                                                     {outcome.FolioIn, outcome.SumQuantityIn}));
    }
    if (!outcome.FolioOut.isEmpty()) {
        TUtilVcl::MsgInformationDlg(TUtil::FormatSQL(QStringLiteral("Se generó el movimiento de salida {0:s} por {1} unidades"),
                                                     {outcome.FolioOut, outcome.SumQuantityOut}));
    }
    done(1);
}
