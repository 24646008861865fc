#pragma once

#include "ConnectionLimits.h"
#include "LoginThrottle.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

/// Settings of an application server instance.
struct TAppServerOptions {
    QString DatabaseFile;
    QHostAddress ListenAddress = QHostAddress::LocalHost;
    /// 0 picks a free port (see `TAppServer::Port`).
    quint16 Port = 211;
    /// Call workers started at once, each a thread with its own database connections, and as many
    /// connection threads kept ready. More workers start while calls wait for one, up to 64; connections
    /// hold no worker while they are idle.
    int Workers = 8;
    /// The server's TLS certificate (PEM, the chain after it) and its private key, both or neither. Without
    /// them the server uses `DatabaseFile` + ".crt" / ".key", created on the first start (see `TServerTls`).
    QString TlsCertificateFile;
    QString TlsKeyFile;
    /// Receives the server's log lines (connections, calls, errors); may be called from any thread.
    std::function<void(const QString &)> Log;
    /// The slow-down of repeated failed logins from one address.
    TLoginThrottle::TSettings LoginThrottle;
    /// Connections open at once, in total and per peer address; one over a limit gets a hello-reply with
    /// the refusal and is closed.
    TConnectionLimits::TSettings ConnectionLimits;
    /// A new connection must complete the TLS handshake and send its hello within this time.
    int HelloTimeoutMs = 10000;
    /// A frame whose first bytes arrived must be complete within this time plus one second per 64 KiB
    /// received of it: a peer that trickles is closed, whatever size it announced.
    int FrameTimeoutMs = 30000;
    /// A connection without a call or a started frame for this long is closed; 0: never.
    int IdleTimeoutMs = 600000;
    /// While a call runs the server sends the client a keep-alive this often.
    int KeepAliveIntervalMs = 5000;
    /// Tests only: runs on the thread of each call before the method, with the command text; whatever it
    /// throws ends that call as an exception of the method would.
    std::function<void(const QString &)> BeforeCall;
};

/// The application server: listens on TCP, speaks the wire protocol (docs/protocol.md) over TLS, runs each
/// call of `TKOLMLocalServerMethods` against the SQLite database and answers with the result or the error
/// text.
///
/// Accepting and serving run on threads of their own, so the server can be started in-process by a test
/// that then calls it synchronously. Malformed or oversized frames close only the offending connection.
class TAppServer {
public:
    explicit TAppServer(TAppServerOptions AOptions);
    /// Stops the server if it runs.
    ~TAppServer();
    TAppServer(const TAppServer &) = delete;
    TAppServer &operator=(const TAppServer &) = delete;

    /// Creates the schema on the database file (a new file is created), loads or creates the TLS certificate,
    /// starts the workers and listens. Raises `Exception` when the database cannot be opened, the certificate
    /// or key cannot be used or the port cannot be bound.
    void Start();
    /// Closes the listener and every connection, waits for running calls, stops the workers.
    void Stop();
    bool IsRunning() const;

    /// The port listened on (the chosen one when the options asked for 0).
    quint16 Port() const;
    const TAppServerOptions &Options() const;
    /// SHA-256 fingerprint of the server's certificate ("AB:12:…"), known once started.
    QString CertificateFingerprint() const;
    /// The certificate file the server uses, known once started.
    QString CertificateFile() const;

    struct TImpl;

private:
    std::unique_ptr<TImpl> FImpl;
};
