#pragma once

#include "Exception.h"

#include <QPointer>
#include <QWidget>

/// A condition the user must be told about that is not a fault ("El usuario no existe"); the error
/// display shows it in a warning box.
class EWarningException : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EWarningException"); }
};

/// A missing or invalid value in a control. The error display shows the message as a warning, brings the
/// control's tab page forward and focuses the control. The control is not owned; it may be gone by the
/// time the error is shown.
class EControlValidationException : public Exception {
public:
    EControlValidationException(const QString &AMsg, QWidget *AControl) : Exception(AMsg), FControl(AControl) {}
    QString ClassName() const override { return QStringLiteral("EControlValidationException"); }
    QWidget *Control() const { return FControl.data(); }

private:
    QPointer<QWidget> FControl;
};

/// The current value of an edit control as text: line edits, combo boxes, spin and date boxes, text edits.
QString ControlValueText(const QWidget *AEdit);

/// Raises `EControlValidationException` for `AEdit` when its value, as text and trimmed, is empty. The
/// message is the caption in single quotes followed by " es un valor requerido" ("'Usuario' es un valor
/// requerido").
void CheckRequiredValue(QWidget *AEdit, const QString &ACaption);
