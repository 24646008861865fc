#include "Session.h"

void TSession::UpdateActivity()
{
    FLastActivity = DateTimeUtil::Now();
}
