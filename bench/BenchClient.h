#pragma once

// A client session of a benchmark, pointed at a running application server.

#include "Global.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QTextStream>

namespace BenchSupport {

/// Writes the program's configuration file into `AFolder` for the server on `APort` (store 1, workstation
/// BENCH), starts the program's global objects and logs in user 1 "ADMIN" with `APermissions`.
inline void StartClient(const QString &AFolder, quint16 APort, const QList<int> &APermissions) {
    const QString ini = AFolder + QStringLiteral("/Kolm.Inventory.ini");
    {
        QFile file(ini);
        file.open(QIODevice::WriteOnly);
        QTextStream(&file) << "[Connection]\r\nHostName=127.0.0.1\r\nPort=" << APort
                           << "\r\n[Settings]\r\nStoreID=1\r\nWorkstation=BENCH\r\n";
    }
    TGlobal::Initialization({ini, AFolder + QStringLiteral("/Log")});
    Session->User.ID = 1;
    Session->User.Login = QStringLiteral("ADMIN");
    for (int id : APermissions) {
        TPermission permission;
        permission.ID = id;
        permission.Enabled = true;
        Session->User.Role.Permissions << permission;
    }
}

} // namespace BenchSupport
