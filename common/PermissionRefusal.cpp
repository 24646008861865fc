/*
 * Builds the refusal exception whose message starts with the permission number.
 */
#include "PermissionRefusal.h"

#include "Util.h"

EBusinessRuleException PermissionRefused(qint32 AID) {
    return EBusinessRuleException(
        TUtil::FormatSQL(QStringLiteral("{0} - No tiene permiso para esta operación"), {AID}));
}
