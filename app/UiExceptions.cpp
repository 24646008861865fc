/*
 * Reads an edit control's value as text by trying each supported widget type in turn.
 * CheckRequiredValue uses that text to raise a validation error that names the control when a
 * required value is blank.
 */
#include "UiExceptions.h"

#include "Util.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

QString ControlValueText(const QWidget *AEdit)
{
    if (const auto *edit = qobject_cast<const QLineEdit *>(AEdit)) {
        return edit->text();
    }
    if (const auto *combo = qobject_cast<const QComboBox *>(AEdit)) {
        // A non-editable combo with no selected item (index -1) gives an empty string, so it
        // counts as blank. An editable combo gives its typed text even when no item matches.
        return combo->currentIndex() >= 0 || combo->isEditable() ? combo->currentText() : QString();
    }
    if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(AEdit)) {
        return spin->text();
    }
    if (const auto *text = qobject_cast<const QPlainTextEdit *>(AEdit)) {
        return text->toPlainText();
    }
    if (const auto *text = qobject_cast<const QTextEdit *>(AEdit)) {
        return text->toPlainText();
    }
    return QString();
}

void CheckRequiredValue(QWidget *AEdit, const QString &ACaption)
{
    if (ControlValueText(AEdit).trimmed().isEmpty()) {
        throw EControlValidationException(
            TUtil::FormatSQL(QStringLiteral("{0:s} {1:nfq}"), {ACaption, QStringLiteral("es un valor requerido")}),
            AEdit);
    }
}
