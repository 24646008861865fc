#pragma once

#include "ServerTls.h"
#include "WireProtocol.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <functional>
#include <future>

/// A minimal application server for tests: speaks the wire protocol over TLS (with a self-signed
/// certificate of its own) on a loopback port in a thread of its own, records hellos and requests, and
/// answers through a handler the test sets. It knows nothing of the real methods.
class TFakeServer : public QThread {
public:
    using THandler = std::function<TWireReply(const TWireRequest &)>;
    enum class TTransport { Tls, PlainText };

    /// `PlainText` makes a server of the time before TLS, which clients must refuse.
    explicit TFakeServer(TTransport ATransport = TTransport::Tls)
        : FTls(TServerTls::Generate(QStringLiteral("fake"))), FTransport(ATransport) {
        StartAndWait();
    }
    ~TFakeServer() override {
        quit();
        wait();
    }

    quint16 Port() const { return FPort; }
    /// The server's certificate and key; clients trust it by its fingerprint.
    const TServerTls &Tls() const { return FTls; }
    QString Fingerprint() const { return FTls.Fingerprint(); }

    /// Answers every request (called on the server thread). The default answers without a result.
    void SetHandler(THandler AHandler) {
        QMutexLocker lock(&FMutex);
        FHandler = std::move(AHandler);
    }
    /// The answer to every hello; by default it accepts.
    void SetHelloReply(const TWireHelloReply &AReply) {
        QMutexLocker lock(&FMutex);
        FHelloReply = AReply;
    }
    /// When set, hellos and requests get no answer at all.
    void SetSilent(bool ASilent) {
        QMutexLocker lock(&FMutex);
        FSilent = ASilent;
    }

    /// When set, the server closes each connection right after answering a request (as a server does
    /// with a connection that stayed idle too long).
    void SetCloseAfterReply(bool AClose) {
        QMutexLocker lock(&FMutex);
        FCloseAfterReply = AClose;
    }

    QList<TWirePropertyList> Hellos() const {
        QMutexLocker lock(&FMutex);
        return FHellos;
    }
    QList<TWireRequest> Requests() const {
        QMutexLocker lock(&FMutex);
        return FRequests;
    }
    int Connections() const {
        QMutexLocker lock(&FMutex);
        return FConnections;
    }
    /// Connections open on the server's side now.
    int OpenConnections() const {
        QMutexLocker lock(&FMutex);
        return FConcurrent;
    }
    int MaxConcurrent() const {
        QMutexLocker lock(&FMutex);
        return FMaxConcurrent;
    }

protected:
    void run() override {
        TListener server(FTransport == TTransport::Tls ? FTls.ServerConfiguration() : QSslConfiguration());
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server]() {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                Accept(socket);
            }
        });
        FPortPromise.set_value(server.serverPort());
        exec();
    }

private:
    // Accepted sockets are TLS server sockets, handed out before their handshake ends (`readyRead` only
    // comes with decrypted data); a null configuration keeps them plain.
    class TListener : public QTcpServer {
    public:
        explicit TListener(QSslConfiguration ATls) : FTls(std::move(ATls)) {}

    protected:
        void incomingConnection(qintptr ADescriptor) override {
            if (FTls.isNull()) {
                QTcpServer::incomingConnection(ADescriptor);
                return;
            }
            auto *socket = new QSslSocket(this);
            if (!socket->setSocketDescriptor(ADescriptor)) {
                delete socket;
                return;
            }
            socket->setSslConfiguration(FTls);
            socket->startServerEncryption();
            addPendingConnection(socket);
        }

    private:
        QSslConfiguration FTls;
    };

    void StartAndWait() {
        auto future = FPortPromise.get_future();
        start();
        FPort = future.get();
    }

    void Accept(QTcpSocket *ASocket) {
        {
            QMutexLocker lock(&FMutex);
            ++FConnections;
            ++FConcurrent;
            FMaxConcurrent = qMax(FMaxConcurrent, FConcurrent);
        }
        auto reader = std::make_shared<TWireFrameReader>(TWireProtocol::MaxHelloFrameSize);
        auto greeted = std::make_shared<bool>(false);
        QObject::connect(ASocket, &QTcpSocket::disconnected, ASocket, [this, ASocket]() {
            {
                QMutexLocker lock(&FMutex);
                --FConcurrent;
            }
            ASocket->deleteLater();
        });
        QObject::connect(ASocket, &QTcpSocket::readyRead, ASocket, [this, ASocket, reader, greeted]() {
            try {
                reader->AppendFrom(*ASocket);
                QByteArray payload;
                while (reader->Next(payload)) {
                    Handle(ASocket, TWireProtocol::Decode(payload), *greeted);
                    reader->SetMaxFrameSize(TWireProtocol::DefaultMaxFrameSize);
                }
            } catch (const std::exception &) {
                ASocket->abort();
            }
        });
    }

    void Handle(QTcpSocket *ASocket, const TWireMessage &AMessage, bool &AGreeted) {
        QMutexLocker lock(&FMutex);
        if (const auto *hello = std::get_if<TWireHello>(&AMessage); hello && !AGreeted) {
            FHellos.append(hello->Properties);
            AGreeted = true;
            if (!FSilent) {
                ASocket->write(TWireProtocol::Frame(TWireProtocol::Encode(FHelloReply)));
            }
            return;
        }
        const auto *request = std::get_if<TWireRequest>(&AMessage);
        if (!request || !AGreeted) {
            ASocket->abort();
            return;
        }
        FRequests.append(*request);
        if (FSilent) {
            return;
        }
        THandler handler = FHandler;
        const bool closeAfterReply = FCloseAfterReply;
        lock.unlock();
        TWireReply reply;
        if (handler) {
            reply = handler(*request);
        }
        if (reply.ID == 0) {
            reply.ID = request->ID;
        }
        ASocket->write(TWireProtocol::Frame(TWireProtocol::Encode(reply)));
        if (closeAfterReply) {
            ASocket->disconnectFromHost();
        }
    }

    const TServerTls FTls;
    const TTransport FTransport;
    mutable QMutex FMutex;
    std::promise<quint16> FPortPromise;
    quint16 FPort = 0;
    THandler FHandler;
    TWireHelloReply FHelloReply{TWireProtocol::Version, QStringLiteral("fake"), {}};
    bool FSilent = false;
    bool FCloseAfterReply = false;
    QList<TWirePropertyList> FHellos;
    QList<TWireRequest> FRequests;
    int FConnections = 0;
    int FConcurrent = 0;
    int FMaxConcurrent = 0;
};
