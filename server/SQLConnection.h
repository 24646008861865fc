#pragma once

#include "ServerChannel.h"
#include "ServerTrust.h"
#include "WireProtocol.h"

#include <QElapsedTimer>
#include <QString>
#include <memory>

/// The connection object of server access: an ordered name=value property list, and, while connected, the
/// socket to the application server with its command channel.
///
/// Setting a property to an empty value removes it from the list; setting an existing one keeps its place.
/// The whole list travels to the server in the hello of every connection.
class TSQLConnection {
public:
    /// The server the connection goes to when "HostName" or "Port" is left out.
    static constexpr const char *DefaultHostName = "localhost";
    static constexpr quint16 DefaultPort = 211;
    /// Used when "ConnectTimeout" or "CommunicationTimeout" is missing, not a number or not positive.
    static constexpr int DefaultConnectTimeoutMs = 10000;
    static constexpr int DefaultCommunicationTimeoutMs = 1800000;

    TSQLConnection();
    ~TSQLConnection();
    TSQLConnection(const TSQLConnection &) = delete;
    TSQLConnection &operator=(const TSQLConnection &) = delete;

    /// Sets property `AName`; an empty `AValue` removes it. Names compare case-insensitively.
    void SetParam(const QString &AName, const QString &AValue);
    /// The property's value, empty when it is not in the list.
    QString Param(const QString &AName) const;
    /// The properties in order.
    const TWirePropertyList &Params() const { return FParams; }

    /// Connects to "HostName":"Port" over TLS within "ConnectTimeout" milliseconds, checks the server's
    /// certificate against `ServerTrust`, sends the hello with the property list and waits (within the same
    /// time-out) for the server to accept it. Does nothing when already connected. Raises `EConnectionError`
    /// when the server cannot be reached, does not answer in time, does not speak TLS, is not the trusted
    /// one or refuses the connection (the server's text), `EWireProtocolError` when it answers in another
    /// protocol.
    void Open();
    /// Closes the connection, a kept one too; closing a closed connection does nothing.
    void Close();
    /// Ends this use of the connection. With `KeepChannel` on, a healthy connection is kept (logged in,
    /// its TLS session established) for the next `Open`, which takes it up again when it is still
    /// connected, not older than `MaxKeptMs` and opened with the same server and session token;
    /// otherwise the same as `Close`.
    void Release();
    /// Whether `Release` keeps the connection for the next `Open` (off by default).
    void SetKeepChannel(bool AKeep);
    bool KeepChannel() const { return FKeepChannel; }
    /// A kept connection unused for longer than this is closed instead of taken up again.
    static constexpr int MaxKeptMs = 120000;
    /// Number of `Open` calls that made a new connection (diagnostics, tests and benchmarks).
    int ConnectionsMade() const { return FConnectionsMade; }
    /// True while the socket is connected.
    bool Connected() const;

    /// The command channel of the open connection; null when the connection is closed.
    std::shared_ptr<TServerChannel> DBXConnection() const;

    /// The server's name and version from its hello reply (empty when closed).
    const QString &ServerName() const { return FServerName; }

    /// The session token that `Open` presents in the hello (empty: none). Changing it affects the next
    /// `Open`, not an open connection.
    void SetSessionToken(const QString &AToken) { FSessionToken = AToken; }
    const QString &SessionToken() const { return FSessionToken; }
    /// True while the connection acts as a logged-in user: the hello's token was valid or a login on
    /// this connection succeeded.
    bool Authenticated() const { return Connected() && FAuthenticated; }

    /// Logs in on the open connection and returns the server's verdict. On "ok" the connection is
    /// authenticated and `SessionToken` becomes the new session's token; any other outcome leaves the
    /// connection unauthenticated and `SessionToken` empty. Raises `EConnectionError` when the connection is closed or lost.
    TWireLoginReply Login(const QString &ALogin, const QString &APassword);

    /// How the server is recognised (its certificate, a CA or a fingerprint); never sent to the server.
    void SetServerTrust(const TServerTrust &ATrust) { FServerTrust = ATrust; }
    const TServerTrust &ServerTrust() const { return FServerTrust; }

    /// The frame size limit for requests and replies.
    void SetMaxFrameSize(qint64 ASize) { FMaxFrameSize = ASize; }

private:
    int TimeoutParam(const QString &AName, int ADefault) const;

    bool ResumeKept(const QString &AEndpoint, int ARequestTimeout);

    TWirePropertyList FParams;
    std::shared_ptr<TServerChannel> FChannel;
    /// The connection kept by `Release`, with what it was opened for.
    struct TKept {
        std::shared_ptr<TServerChannel> Channel;
        QString Endpoint;
        QString SessionToken;
        QString ServerName;
        bool Authenticated = false;
        QElapsedTimer Since;
    };
    TKept FKept;
    QString FEndpoint;
    bool FKeepChannel = false;
    int FConnectionsMade = 0;
    TServerTrust FServerTrust;
    QString FServerName;
    QString FSessionToken;
    bool FAuthenticated = false;
    qint64 FMaxFrameSize = TWireProtocol::DefaultMaxFrameSize;
};
