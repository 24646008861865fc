#include "ErrorDisplay.h"

#include "BusinessRule.h"
#include "Global.h"
#include "UiExceptions.h"
#include "UtilVcl.h"
#include "WireProtocol.h"

#include <QTabWidget>
#include <QtDebug>

namespace {
// The tab widget whose page `APage` is (a page's parent is the tab widget's internal stack).
QTabWidget *TabWidgetOfPage(QWidget *APage)
{
    QWidget *stack = APage ? APage->parentWidget() : nullptr;
    auto *tabs = stack ? qobject_cast<QTabWidget *>(stack->parentWidget()) : nullptr;
    return tabs && tabs->indexOf(APage) >= 0 ? tabs : nullptr;
}

bool CanFocus(const QWidget *AControl)
{
    return AControl->isEnabled() && AControl->focusPolicy() != Qt::NoFocus &&
           AControl->isVisibleTo(AControl->window());
}
} // namespace

QString ExceptionMessage(const std::exception &E)
{
    if (const auto *e = dynamic_cast<const Exception *>(&E)) {
        return e->Message();
    }
    return QString::fromUtf8(E.what());
}

void ApplicationEventsMainException(QObject *Sender, const std::exception &E) noexcept
{
    Q_UNUSED(Sender);
    try {
        const QString message = ExceptionMessage(E);
        if (const auto *validation = dynamic_cast<const EControlValidationException *>(&E)) {
            TUtilVcl::MsgWarningDlg(message);
            if (QWidget *control = validation->Control()) {
                if (QTabWidget *tabs = TabWidgetOfPage(control->parentWidget())) {
                    tabs->setCurrentWidget(control->parentWidget());
                }
                // A compound box (a date box with its buttons) takes the focus through its editor.
                while (control->focusProxy() != nullptr) {
                    control = control->focusProxy();
                }
                if (CanFocus(control)) {
                    control->setFocus(Qt::OtherFocusReason);
                }
            }
        } else if (dynamic_cast<const EWarningException *>(&E)) {
            TUtilVcl::MsgWarningDlg(message);
        } else {
            const TBusinessRuleException rule = ParseBusinessRuleError(message);
            if (!rule.Msg.isEmpty()) {
                if (rule.Code == QString::number(TWireProtocol::SessionRequiredCode) && Session) {
                    // One message per refused session, however many calls were on their way with it.
                    if (!Session->RefusalPending()) {
                        Session->SetRefusalPending(true);
                        TUtilVcl::MsgWarningDlg(rule.Msg);
                        Session->SessionRefused();
                    }
                } else {
                    TUtilVcl::MsgWarningDlg(rule.Msg);
                }
            } else {
                TUtilVcl::MsgErrorDlg(message);
            }
        }
    } catch (...) {
        // Showing an error must never raise or end the program.
        qWarning() << "The error display failed";
    }
}
