#pragma once

#include "ConfigurationIni.h"
#include "LocalServerMethods.h"
#include "SQLConnection.h"

#include <QRecursiveMutex>
#include <QString>
#include <functional>
#include <memory>

/// The values of the session that travel with a connection, for the server.
struct TConnectionIdentity {
    int StoreID = 0;
    QString Machine;
    int UserID = 0;
    /// Gives the session token to present; asked at every `Open` (from whatever thread opens), so a
    /// connection made before the login carries the token of the latest login. Empty: no token.
    std::function<QString()> SessionToken = {};
};

/// A server method to call with `TRemoteConnection::CallTogether`: its name without the class prefix
/// ("GL_OpenQuery") and its parameters, `RID` first, as its signature declares them.
struct TServerCall {
    QString Method;
    QList<Variant> Params;
};

/// A connection to the application server and, while it is open, its server-method proxy.
///
/// The constructor sets the connection's property list from fixed values, the caller's identity (taken
/// once: later changes of the session do not reach an existing connection, except its token, which is
/// read at every `Open`) and the configuration file.
/// `Open` connects and creates a fresh proxy, `Close` disconnects and frees it. `Lock`/`Unlock` are a
/// re-entrant monitor that serialises the users of a shared connection.
class TRemoteConnection {
public:
    /// Property names in the order they are set.
    static const QStringList PropertyOrder;

    /// Builds the property list; does not connect.
    TRemoteConnection(const TConfigurationIni &AConfiguration, const TConnectionIdentity &AIdentity);
    ~TRemoteConnection();
    TRemoteConnection(const TRemoteConnection &) = delete;
    TRemoteConnection &operator=(const TRemoteConnection &) = delete;

    /// Sets "HostName" and "Port" from the configuration file (section "Connection"); empty values are left
    /// out. "ServerCertificate" (a path, relative to the configuration file's folder) and "ServerFingerprint"
    /// of the same section become the connection's `TServerTrust`, not properties sent to the server.
    void ReloadParams();

    /// Connects (within "ConnectTimeout") and creates the proxy on the connection's channel. A failure
    /// raises the connection's exception and leaves the connection closed without a proxy. On an open
    /// connection the proxy is replaced by a fresh one.
    void Open();
    /// Frees the proxy and disconnects (or, with `SetKeepChannel`, keeps the logged-in connection for the
    /// next `Open`); on a closed connection only clears what is there.
    void Close();
    /// Keeps the connection between a `Close` and the next `Open`, so that a background task does not pay
    /// for a new TLS handshake and hello: the open/close per task then maps onto one kept channel.
    void SetKeepChannel(bool AKeep);

    /// Enters this connection's monitor, waiting without a time-out; re-entrant for the holding thread.
    void Lock();
    /// Leaves the monitor.
    void Unlock();

    /// Calls the server methods `ACalls` on the open connection, their requests sent back to back
    /// (`TServerCommand::ExecuteTogether`), and returns their results in order (Empty for a method without
    /// one): for calls that do not depend on each other's results, which then cost one round trip together.
    /// The server runs them in order, each whatever the ones before it gave. Raises `Exception` for a
    /// method the proxy does not know or a wrong number of parameters, before anything is sent;
    /// `EConnectionError` when the connection is not open; and, once every reply has arrived, the first
    /// server-side error as `ERemoteMethodError`. `ASucceeded`, when given, is set to how many calls from the
    /// first on were answered without an error, also when a later one fails or the connection is lost
    /// before its reply: a caller whose first call stores something knows it was stored.
    QList<Variant> CallTogether(const QList<TServerCall> &ACalls, int *ASucceeded = nullptr);

    /// The proxy while the connection is open, otherwise null.
    TKOLMLocalServerMethodsClient *Server() const { return FServer.get(); }
    /// The connection object with its property list.
    TSQLConnection *SQLConnection() const { return FSQLConnection.get(); }
    /// True between `Open` and `Close`.
    bool Active() const { return FActive; }

private:
    std::unique_ptr<TKOLMLocalServerMethodsClient> FServer;
    std::unique_ptr<TSQLConnection> FSQLConnection;
    bool FActive = false;
    TConfigurationIni FConfiguration;
    std::function<QString()> FSessionToken;
    QRecursiveMutex FMonitor;
};

/// Holds a connection's monitor for a scope.
class TRemoteConnectionLocker {
public:
    explicit TRemoteConnectionLocker(TRemoteConnection &AConnection) : FConnection(AConnection) {
        FConnection.Lock();
    }
    ~TRemoteConnectionLocker() { FConnection.Unlock(); }
    TRemoteConnectionLocker(const TRemoteConnectionLocker &) = delete;
    TRemoteConnectionLocker &operator=(const TRemoteConnectionLocker &) = delete;

private:
    TRemoteConnection &FConnection;
};
