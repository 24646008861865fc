#pragma once

#include "WireProtocol.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <functional>
#include <future>

/// A minimal application server for tests: speaks the wire protocol on a loopback port in a thread of
/// its own, records hellos and requests, and answers through a handler the test sets. It knows nothing of
/// the real methods.
class TFakeServer : public QThread {
public:
    using THandler = std::function<TWireReply(const TWireRequest &)>;

    TFakeServer() { StartAndWait(); }
    ~TFakeServer() override {
        quit();
        wait();
    }

    quint16 Port() const { return FPort; }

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
    int MaxConcurrent() const {
        QMutexLocker lock(&FMutex);
        return FMaxConcurrent;
    }

protected:
    void run() override {
        QTcpServer server;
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
        lock.unlock();
        TWireReply reply;
        if (handler) {
            reply = handler(*request);
        }
        if (reply.ID == 0) {
            reply.ID = request->ID;
        }
        ASocket->write(TWireProtocol::Frame(TWireProtocol::Encode(reply)));
    }

    mutable QMutex FMutex;
    std::promise<quint16> FPortPromise;
    quint16 FPort = 0;
    THandler FHandler;
    TWireHelloReply FHelloReply{TWireProtocol::Version, QStringLiteral("fake"), {}};
    bool FSilent = false;
    QList<TWirePropertyList> FHellos;
    QList<TWireRequest> FRequests;
    int FConnections = 0;
    int FConcurrent = 0;
    int FMaxConcurrent = 0;
};
