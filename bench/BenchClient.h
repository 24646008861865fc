#pragma once

// A client session of a benchmark, pointed at a running application server.

#include "DataSetHelpers.h"
#include "DemoSeed.h"
#include "DialogService.h"
#include "FormPhysicalEdit.h"
#include "Global.h"
#include "LookupComboBox.h"

#include <QFile>
#include <QLineEdit>
#include <QList>
#include <QString>
#include <QTextStream>

namespace BenchSupport {

/// Writes the program's configuration file into `AFolder` for the server on `APort` whose certificate has
/// the SHA-256 fingerprint `AFingerprint` (store 1, workstation BENCH), starts the program's global objects
/// and logs in user 1 "ADMIN" with `APermissions`.
inline void StartClient(const QString &AFolder, quint16 APort, const QList<int> &APermissions,
                        const QString &AFingerprint) {
    const QString ini = AFolder + QStringLiteral("/Kolm.Inventory.ini");
    {
        QFile file(ini);
        file.open(QIODevice::WriteOnly);
        QTextStream(&file) << "[Connection]\r\nHostName=127.0.0.1\r\nPort=" << APort
                           << "\r\nServerFingerprint=" << AFingerprint << "\r\n[Settings]\r\nStoreID=1\r\nWorkstation=BENCH\r\n";
    }
    TGlobal::Initialization({ini, AFolder + QStringLiteral("/Log")});
    // The server's login step, as the login window does it, with the demo password of user 1.
    RemoteConnection->Open();
    const TWireLoginReply login =
        RemoteConnection->SQLConnection()->Login(QStringLiteral("ADMIN"), TDemoSeed::DemoUsers().first().Password);
    RemoteConnection->Close();
    Session->SetSessionToken(login.Session);
    Session->User.ID = 1;
    Session->User.Login = QStringLiteral("ADMIN");
    for (int id : APermissions) {
        TPermission permission;
        permission.ID = id;
        permission.Enabled = true;
        Session->User.Role.Permissions << permission;
    }
}

/// Fills the general data of a new physical inventory of type `AType` in `AForm` (loaded), saves it with
/// "&Siguiente" (the confirmation answered through `ADialogs`) and adds the upload `AUpload`, selected.
inline void StartInventoryWithUpload(TFormPhysicalEdit &AForm, TScriptedDialogService &ADialogs, int AType,
                                     const QString &AUpload) {
    AForm.LoadData();
    AForm.findChild<QLineEdit *>(QStringLiteral("edtDescription"))->setText(QStringLiteral("BENCH"));
    AForm.findChild<TLookupComboBox *>(QStringLiteral("lcbType"))->SetEditValue(AType);
    ADialogs.AddAnswer(MsgBox::IDYES);
    AForm.Wizard()->ClickButton(TWizardControl::TButtonKind::Next);
    AForm.Action_AddExecute();
    FieldByNameEx(AForm.PIU(), QStringLiteral("Description"))->SetAsString(AUpload);
    AForm.PIU()->Post();
}

} // namespace BenchSupport
