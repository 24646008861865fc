#include "FormBase.h"

#include "DialogService.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QShortcutEvent>
#include <QLineEdit>

namespace {
const char *const OwnKeyPressProperty = "kolmOwnKeyPressHandler";

// The single-line edit controls that the Enter rule applies to (memos and buttons are not among them).
bool IsSingleLineEdit(const QWidget *AWidget)
{
    return qobject_cast<const QLineEdit *>(AWidget) || qobject_cast<const QAbstractSpinBox *>(AWidget) ||
           (qobject_cast<const QComboBox *>(AWidget) && static_cast<const QComboBox *>(AWidget)->isEditable());
}

// The editor of a grid cell: Enter in it ends the cell's edit (the grid stores the value), it does not move on.
bool IsCellEditor(const QWidget *AWidget)
{
    for (const QWidget *parent = AWidget->parentWidget(); parent && !parent->isWindow();
         parent = parent->parentWidget()) {
        if (qobject_cast<const QAbstractItemView *>(parent)) {
            return true;
        }
    }
    return false;
}
} // namespace

TFormBase::TFormBase(QWidget *AOwner) : QDialog(AOwner)
{
    setMinimumSize(500, 350);
    QFont f(QStringLiteral("Segoe UI"));
    f.setPointSize(8);
    setFont(f);
    qApp->installEventFilter(this);
}

TFormBase::~TFormBase()
{
    qApp->removeEventFilter(this);
}

void TFormBase::SetOwnKeyPressHandler(QWidget *AEdit, bool AValue)
{
    AEdit->setProperty(OwnKeyPressProperty, AValue);
}

bool TFormBase::HasOwnKeyPressHandler(const QWidget *AEdit)
{
    return AEdit->property(OwnKeyPressProperty).toBool();
}

int TFormBase::exec()
{
    const TActiveWindowRestorer restorer;
    return QDialog::exec();
}

void TFormBase::FormCreate()
{
    for (QLineEdit *edit : findChildren<QLineEdit *>()) {
        QFont f = edit->font();
        f.setFamily(QStringLiteral("Segoe UI"));
        edit->setFont(f);
    }
}

bool TFormBase::FormKeyPress(QKeyEvent *AEvent)
{
    if (AEvent->key() != Qt::Key_Return && AEvent->key() != Qt::Key_Enter) {
        return false;
    }
    QWidget *focused = QApplication::focusWidget();
    if (!focused || focused->window() != this) {
        return false;
    }
    // The program's buttons are not auto-default (Enter in a field moves on instead of pressing a default
    // button), so Enter on a focused button presses that button, as Space does.
    if (auto *button = qobject_cast<QAbstractButton *>(focused)) {
        if (button->isEnabled() && !AEvent->isAutoRepeat()) {
            button->click();
        }
        return true;
    }
    // An editable combo box or spin box hands the focus to its inner line edit: judge the outer control.
    QWidget *control = focused;
    if (QWidget *parent = focused->parentWidget();
        parent && (qobject_cast<QComboBox *>(parent) || qobject_cast<QAbstractSpinBox *>(parent))) {
        control = parent;
    }
    if (!IsSingleLineEdit(control) || HasOwnKeyPressHandler(control) || HasOwnKeyPressHandler(focused) ||
        IsCellEditor(control)) {
        return false;
    }
    focusNextChild();
    return true;
}

bool TFormBase::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    // Alt with a button's underlined letter presses the button at once, not after the 100 ms of a shown
    // click: the keys typed right after it (a scanner does not wait) belong to what the button opened.
    if (AEvent->type() == QEvent::Shortcut) {
        auto *button = qobject_cast<QAbstractButton *>(AWatched);
        if (button != nullptr && button->window() == this &&
            !static_cast<QShortcutEvent *>(AEvent)->isAmbiguous()) {
            if (button->isEnabled()) {
                button->click();
            }
            return true;
        }
    }
    if (AEvent->type() == QEvent::KeyPress && AWatched->isWidgetType() &&
        static_cast<QWidget *>(AWatched)->window() == this &&
        AWatched == QApplication::focusWidget()) {
        if (FormKeyPress(static_cast<QKeyEvent *>(AEvent))) {
            return true;
        }
    }
    return QDialog::eventFilter(AWatched, AEvent);
}
