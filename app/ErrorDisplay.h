#pragma once

#include <QString>
#include <exception>

class QObject;

/// The application-wide error display. Shows `E` in a message box through the dialog service:
/// - `EControlValidationException`: warning box; then the control's tab page is brought forward and the
///   control is focused when it can take the focus;
/// - `EWarningException`: warning box;
/// - a text that carries a business-rule payload: warning box with the rule's message alone;
/// - anything else: error box with the whole message.
/// `Sender` is not used. Never raises.
void ApplicationEventsMainException(QObject *Sender, const std::exception &E) noexcept;

/// The message text of any exception (the system's `Exception` message, else `what()` as UTF-8).
QString ExceptionMessage(const std::exception &E);
