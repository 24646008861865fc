#include "Session.h"

void TSession::UpdateActivity() {
    FLastActivity = Now();
}
