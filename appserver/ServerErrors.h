#pragma once

#include "Exception.h"

#include <QString>

/// Raises the business-rule error that the client shows as a warning: its message is
/// "#EBusinessRuleException" followed by the JSON payload with "Code", "Data" and "Msg".
[[noreturn]] void RaiseBusinessRule(const QString &AMessage);
