// The adjustment page of the physical inventory editor ("Aplicar Ajustes de Inventario").

#include "FormPhysicalEdit.h"

#include "ActivityIndicator.h"
#include "AdjustProcess.h"
#include "BackgroundProcess.h"
#include "DialogService.h"
#include "FormatSettings.h"
#include "Global.h"
#include "InventoryCompare.h"
#include "InventoryContext.h"
#include "RemoteConnection.h"
#include "Util.h"
#include "UtilVcl.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Restores the page when the adjustment step ends, however it ends.
class TAdjustStepGuard {
public:
    // Marks the step busy and disables the button and the wizard before any question is asked. The
    // indicator is not started here; btnApplyAdjustsClick turns it on only after the last dialog.
    TAdjustStepGuard(bool &AIsWorking, QWidget *AButton, QWidget *AWizard, TActivityIndicator *AIndicator)
        : FIsWorking(AIsWorking), FButton(AButton), FWizard(AWizard), FIndicator(AIndicator) {
        FIsWorking = true;
        FButton->setEnabled(false);
        FWizard->setEnabled(false);
    }
    // Runs on every way out of btnApplyAdjustsClick, including a cancelled dialog or an exception
    // leaving ApplyInventoryAdjusts, so the page never stays locked. It stops the indicator even
    // if it was never started.
    ~TAdjustStepGuard() {
        FIndicator->SetActive(false);
        FWizard->setEnabled(true);
        FButton->setEnabled(true);
        FIsWorking = false;
    }
    // Copying is disabled so the restore happens exactly once.
    TAdjustStepGuard(const TAdjustStepGuard &) = delete;
    TAdjustStepGuard &operator=(const TAdjustStepGuard &) = delete;

private:
    // A reference to the form's own flag, so the guard must not outlive the form.
    bool &FIsWorking;
    QWidget *FButton;
    QWidget *FWizard;
    TActivityIndicator *FIndicator;
};

// The one question of an adjustment whose comparison has `AMovedItems` items moved since the copy.
QString AdjustBaseQuestion(int AMovedItems) {
    // Singular or plural by count: 1 gives "1 producto tuvo" and 3 gives "3 productos tuvieron".
    // The Sí/No/Cancelar lines describe the Yes/No/Cancel buttons that btnApplyAdjustsClick shows,
    // which it does only when the count is above zero.
    return (AMovedItems == 1 ? QStringLiteral("1 producto tuvo")
                             : QStringLiteral("%1 productos tuvieron").arg(AMovedItems)) +
           QStringLiteral(
               " movimientos de existencias después de la copia del inventario teórico (ventas, entradas u "
               "otros ajustes).\r\n"
               "\r\n"
               "¿Calcular los ajustes contra la copia del inventario teórico?\r\n"
               "\r\n"
               "Sí: contra la copia, con las diferencias tal como se compararon.\r\n"
               "No: contra la existencia actual, contado - (teórico + movimientos posteriores), para no "
               "registrar otra vez lo que se movió durante el conteo.\r\n"
               "Cancelar: no aplicar los ajustes.");
}

// What the folio messages add about the base of the differences; nothing when there was no choice.
QString AdjustBaseText(const TAdjustOutcome &AOutcome) {
    // Only Copy and CurrentStock add a clause. NotAsked, or any other value, returns empty, so the
    // folio message ends at its quantity.
    if (AOutcome.Base == AdjustBase::Copy) {
        return QStringLiteral(", contra la copia del inventario teórico");
    }
    if (AOutcome.Base != AdjustBase::CurrentStock) {
        return {};
    }
    // The cutoff of the counted movements uses the current short date and long time formats,
    // joined by a space.
    const FormatSettings settings = FormatSettings::Current();
    return QStringLiteral(
               ", contra la existencia actual con los movimientos posteriores a la copia hasta el ") +
           DateTimeUtil::FormatDateTime(settings.ShortDateFormat + u' ' + settings.LongTimeFormat,
                                        TUtil::VarToDate(AOutcome.MovementsCountedUntil)) +
           QStringLiteral("; los que llegaron después quedan en la existencia");
}

} // namespace

// Lays out the apply button beside dxActivityIndicator2, the indicator that btnApplyAdjustsClick
// starts and the guard stops. autoDefault is off, so the button does not become the default just
// by taking focus.
void TFormPhysicalEdit::BuildAdjustPage(TWizardPage *APage) {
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

// The FIsWorking check blocks a second run while one is in progress. The order is: permission,
// lock the page, confirm, ask for the base only when items moved, show the notice, then start the
// indicator and apply. Every cancel returns through the guard.
void TFormPhysicalEdit::btnApplyAdjustsClick() {
    // "&Finalizar" of an applied inventory reaches here although the button is disabled.
    if (FIsWorking || IsApplied()) {
        return;
    }
    InventoryContext::AskForPermission(PermissionDeleteLine);
    auto *button = findChild<QPushButton *>(QStringLiteral("btnApplyAdjusts"));
    TAdjustStepGuard guard(FIsWorking, button, dxWizardControlMain, dxActivityIndicator2);
    if (TUtilVcl::MsgQuestionDlg(
            QStringLiteral("¿Está seguro de aplicar los ajustes de inventario físico?")) != MsgBox::IDYES) {
        return;
    }
    // Stays NotAsked when nothing moved since the copy, so AdjustBaseText adds nothing to the
    // folio messages.
    int base = AdjustBase::NotAsked;
    const int moved = InventoryCompare::MovedItemCount(
        FUUID, cdsPI->FieldByName(QStringLiteral("PhysicalInventoryType"))->AsInteger());
    // For example, with moved = 2 the Yes/No/Cancel dialog appears. Yes picks Copy and No picks
    // CurrentStock; Cancel, or any other result such as closing the box, leaves without applying.
    if (moved > 0) {
        const int answer =
            TUtilVcl::MsgDlg(AdjustBaseQuestion(moved), MsgBox::MB_YESNOCANCEL | MsgBox::MB_ICONQUESTION);
        if (answer != MsgBox::IDYES && answer != MsgBox::IDNO) {
            return;
        }
        base = answer == MsgBox::IDYES ? AdjustBase::Copy : AdjustBase::CurrentStock;
    }
    TUtilVcl::MsgInformationDlg(
        QStringLiteral("El sistema generará:\r\n"
                       "\r\n"
                       "1) Movimiento de ajuste de entrada por inventario físico para los "
                       "\"Sobrantes\" y\r\n"
                       "2) Un movimiento de ajuste de salida por inventario físico para "
                       "los \"faltantes\""));
    // Started only after the last modal dialog; the guard turns it off when the step ends.
    dxActivityIndicator2->SetActive(true);
    ApplyInventoryAdjusts(base);
}

// Fills the adjust context from the session and the inventory, runs RunInventoryAdjusts inside
// TBackgroundProcess::Launch, and then reads outcome. The lambda captures outcome and the locals
// by reference.
void TFormPhysicalEdit::ApplyInventoryAdjusts(int AAdjustBase) {
    TAdjustContext context;
    context.StoreID = InventoryContext::StoreID();
    // Without a Session the workstation is an empty string.
    context.Workstation = Session != nullptr ? Session->Machine() : QString();
    context.UserID = InventoryContext::UserID();
    context.WarehouseID = cdsPI->FieldByName(QStringLiteral("WarehouseID"))->AsInteger();
    context.Base = AAdjustBase;

    TAdjustOutcome outcome;
    const QString uuid = FUUID;
    TClientDataSet *physicalInventory = cdsPI.get();
    // The difference rows are read on a connection like the shared one, beside the task's, while the task's
    // thread builds the movements.
    TBackgroundProcess::Launch(QStringLiteral("Aplicando ajustes de inventario..."), [&] {
        outcome = RunInventoryAdjusts(InventoryContext::Connection(), physicalInventory, uuid, context,
                                      InventoryContext::NewConnection);
    });

    const QString base = AdjustBaseText(outcome);
    // Each direction gets its own message only if a movement was generated for it. With surpluses
    // and no shortages, only the entrada message appears.
    if (!outcome.FolioIn.isEmpty()) {
        TUtilVcl::MsgInformationDlg(
            TUtil::FormatSQL(QStringLiteral("Se generó el movimiento de entrada {0:s} por {1} unidades"),
                             {outcome.FolioIn, outcome.SumQuantityIn}) +
            base);
    }
    if (!outcome.FolioOut.isEmpty()) {
        TUtilVcl::MsgInformationDlg(
            TUtil::FormatSQL(QStringLiteral("Se generó el movimiento de salida {0:s} por {1} unidades"),
                             {outcome.FolioOut, outcome.SumQuantityOut}) +
            base);
    }
    // Closes the editor with result 1 whether or not any folio was produced.
    done(1);
}
