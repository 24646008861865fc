#pragma once

#include "BusinessRule.h"

#include <QtGlobal>

/// The business-rule error of a permission the user's role does not grant: its message is the permission
/// number followed by " - No tiene permiso para esta operación". The client's role check and the server's
/// both raise it, so a refusal reads the same wherever it was decided.
EBusinessRuleException PermissionRefused(qint32 AID);
