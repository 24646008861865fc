#pragma once

#include "AdminCommand.h"

#include <QStringList>
#include <QTextStream>

/// What a command line run in-process printed and returned.
struct TAdminResult {
    int Status = -1;
    QString Out;
    QString Err;
};

/// Runs a kolm-admin command line in-process.
inline TAdminResult RunAdmin(const QStringList &AArgs) {
    TAdminResult r;
    QTextStream out(&r.Out);
    QTextStream err(&r.Err);
    r.Status = TAdminCommands::Run(AArgs, out, err);
    return r;
}
