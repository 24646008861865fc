#pragma once

#include "ConfigurationIni.h"
#include "LocalServerMethods.h"
#include "Logger.h"
#include "RemoteConnection.h"
#include "Role.h"
#include "Session.h"

#include <QString>

/// Where the global objects find their files. Empty names mean the defaults beside the executable
/// ("Kolm.Inventory.ini" and the folder "Log"); tests and tools pass their own.
struct TGlobalPaths {
    QString ConfigurationFile;
    QString LogFolder;
};

/// The life of the process's global objects, and the session types.
class TGlobal {
public:
    TGlobal() = delete;

    using TPermission = ::TPermission;
    using TRole = ::TRole;
    using TUser = ::TUser;
    using TSession = ::TSession;

    /// Creates the global objects, in this order: the logger, the display decimals (the currency decimals
    /// of the regional settings), `ConfigurationIni`, `Session` with StoreID and Workstation of the section
    /// "Settings", and `RemoteConnection` (not opened). Contacts no server. Runs before any window exists.
    static void Initialization(const TGlobalPaths &APaths = {});
    /// Destroys them, in this order: `ConfigurationIni`, `RemoteConnection`, `Session`, the logger. Runs
    /// after the main window is gone. Safe to call when `Initialization` did not run.
    static void Finalization();
};

/// The process-wide logger.
extern TLoggerFile *Logger;
/// Accessor of the configuration file.
extern TConfigurationIni *ConfigurationIni;
/// The one session of this process.
extern TSession *Session;
/// The shared connection to the application server, opened by each background task around its body.
extern TRemoteConnection *RemoteConnection;

/// The proxy of the shared connection: valid only while that connection is open, that is inside a
/// background task. Outside one there is no proxy to use: raises `EProxyConnectionError` ("Connection
/// cannot be nil.  Make sure the connection has been opened.") instead of handing out a null pointer.
TKOLMLocalServerMethodsClient *ServerMethods();
