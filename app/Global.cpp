/*
 * Creates and destroys the process-wide objects and hands out the server proxy. Initialization
 * builds them in dependency order: the logger, then the configuration, then the session filled
 * from the configuration, and last the connection, which is built from that session's identity.
 * Finalization deletes each object and resets its pointer to null, so a second call, or a call
 * without Initialization, only deletes null pointers. ServerMethods reaches the server only
 * through the shared connection.
 */
#include "Global.h"

#include "FormatSettings.h"
#include "RemoteErrors.h"
#include "Util.h"

#include <cstdlib>

TLoggerFile *Logger = nullptr;
TConfigurationIni *ConfigurationIni = nullptr;
TSession *Session = nullptr;
TRemoteConnection *RemoteConnection = nullptr;

void TGlobal::Initialization(const TGlobalPaths &APaths) {
    Logger = APaths.LogFolder.isEmpty() ? new TLoggerFile() : new TLoggerFile(APaths.LogFolder);
    // The absolute value keeps the display decimals non-negative even when the regional currency
    // decimals are negative.
    TUtil::DisplayDecimals = std::abs(FormatSettings::Current().CurrencyDecimals);

    ConfigurationIni = APaths.ConfigurationFile.isEmpty() ? new TConfigurationIni()
                                                          : new TConfigurationIni(APaths.ConfigurationFile);
    Session = new TSession();
    Session->SetStoreID(
        ConfigurationIni->Get(QStringLiteral("Settings"), QStringLiteral("StoreID")).AsInteger());
    Session->SetMachine(
        ConfigurationIni->Get(QStringLiteral("Settings"), QStringLiteral("Workstation")).Value);
    // Takes StoreID, Machine and the user ID (still 0) now; nobody has logged in yet.
    RemoteConnection = new TRemoteConnection(*ConfigurationIni, Session->ConnectionIdentity());
    // Every background task opens and closes the shared connection: keep it logged in between tasks.
    RemoteConnection->SetKeepChannel(true);
}

void TGlobal::Finalization() {
    delete ConfigurationIni;
    ConfigurationIni = nullptr;
    delete RemoteConnection;
    RemoteConnection = nullptr;
    delete Session;
    Session = nullptr;
    delete Logger;
    Logger = nullptr;
}

TKOLMLocalServerMethodsClient *ServerMethods() {
    // A missing connection and a connection without a proxy both end in the same exception.
    TKOLMLocalServerMethodsClient *server = RemoteConnection ? RemoteConnection->Server() : nullptr;
    if (!server) {
        throw EProxyConnectionError(TKOLMLocalServerMethodsClient::NilConnectionMessage);
    }
    return server;
}
