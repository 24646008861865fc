/*
 * Puts the program's globals (RemoteConnection, ConfigurationIni, Session) behind free functions,
 * so the inventory windows reach the connection, session and main window through this one
 * namespace. Server and NewConnection raise an Exception instead of dereferencing a missing
 * object. OpenedOrNothing turns any failure into an empty pointer so callers fall back to the
 * shared connection.
 */
#include "InventoryContext.h"

#include "ClientDataSet.h"
#include "CryptoServices.h"
#include "DataSetHelpers.h"
#include "ErrorDisplay.h"
#include "FormPhysical.h"
#include "Global.h"
#include "RemoteConnection.h"

#include <QApplication>

namespace InventoryContext {

TRemoteConnection &Connection() {
    return *RemoteConnection;
}

TKOLMLocalServerMethodsClient &Server() {
    TKOLMLocalServerMethodsClient *server = RemoteConnection->Server();
    // A null proxy raises here, so callers never dereference it.
    if (server == nullptr) {
        throw Exception(QStringLiteral("The server connection is not open"));
    }
    return *server;
}

std::unique_ptr<TRemoteConnection> NewConnection() {
    if (ConfigurationIni == nullptr || Session == nullptr) {
        throw Exception(QStringLiteral("The program's configuration is not loaded"));
    }
    return std::make_unique<TRemoteConnection>(*ConfigurationIni, Session->ConnectionIdentity());
}

std::unique_ptr<TRemoteConnection> OpenedOrNothing(const TConnectionFactory &AFactory) {
    try {
        // The catch below swallows failures from both the factory (such as NewConnection's
        // configuration error) and Open. A connection made but not opened is destroyed on the way
        // out.
        std::unique_ptr<TRemoteConnection> connection = AFactory();
        connection->Open();
        return connection;
    } catch (...) {
        return {};
    }
}

int UserID() {
    return Session->User.ID;
}

QString UserLogin() {
    return Session->User.Login;
}

int StoreID() {
    return Session->StoreID();
}

void AskForPermission(int APermission) {
    Session->User.Role.AskForPermission(APermission);
}

bool HasPermission(int APermission) {
    return Session->User.Role.HasPermission(APermission);
}

QWidget *MainWindow() {
    // This returns the first top-level widget that is a TFormPhysical.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<TFormPhysical *>(widget) != nullptr) {
            return widget;
        }
    }
    return nullptr;
}

void RefreshMainWindowList() {
    if (auto *mainWindow = qobject_cast<TFormPhysical *>(MainWindow())) {
        mainWindow->Action_SearchExecute();
    }
}

void Guarded(QObject *ASender, const std::function<void()> &AHandler) {
    try {
        AHandler();
    } catch (const std::exception &e) {
        // Only std::exception is caught; anything else still unwinds.
        ApplicationEventsMainException(ASender, e);
    }
}

void LoadPacket(TClientDataSet *ADataSet, const Variant &APacket) {
    // A Null or Empty packet closes the dataset instead of reaching SetData.
    if (APacket.IsEmptyOrNull()) {
        ADataSet->Close();
        return;
    }
    ADataSet->SetData(APacket.ToBytes());
}

QString PacketText(TClientDataSet *ADataSet) {
    return TCryptoServices::BytesToHex(ZipDataPacket(ADataSet));
}

} // namespace InventoryContext
