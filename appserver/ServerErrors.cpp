/*
 * Throws the business-rule exception with the given message; never returns.
 */
#include "ServerErrors.h"

#include "BusinessRule.h"

void RaiseBusinessRule(const QString &AMessage) {
    throw EBusinessRuleException(AMessage);
}
