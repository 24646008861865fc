#include "AppServer.h"

#include "AppServerStorage.h"
#include "MethodDispatcher.h"
#include "RemoteErrors.h"
#include "WireProtocol.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace {

using TJob = std::function<void(TAppServerStorage &)>;

// Worker threads, each owning its database connections for its whole life.
class TWorkerPool {
public:
    TWorkerPool(const QString &AFileName, int ACount, std::function<void(const QString &)> ALog) {
        for (int i = 0; i < std::max(1, ACount); ++i) {
            FThreads.emplace_back([this, AFileName, ALog]() { Run(AFileName, ALog); });
        }
    }
    ~TWorkerPool() {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FStopping = true;
        }
        FCondition.notify_all();
        for (std::thread &thread : FThreads) {
            thread.join();
        }
    }
    void Post(TJob AJob) {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FJobs.push_back(std::move(AJob));
        }
        FCondition.notify_one();
    }

private:
    void Run(const QString &AFileName, const std::function<void(const QString &)> &ALog) {
        std::unique_ptr<TAppServerStorage> storage;
        try {
            storage = std::make_unique<TAppServerStorage>(AFileName);
        } catch (const Exception &error) {
            if (ALog) {
                ALog(QStringLiteral("worker cannot open the database: %1").arg(error.Message()));
            }
        }
        for (;;) {
            TJob job;
            {
                std::unique_lock<std::mutex> lock(FMutex);
                FCondition.wait(lock, [this]() { return FStopping || !FJobs.empty(); });
                if (FJobs.empty()) {
                    return;
                }
                job = std::move(FJobs.front());
                FJobs.pop_front();
            }
            if (storage) {
                job(*storage);
            }
        }
    }

    std::vector<std::thread> FThreads;
    std::deque<TJob> FJobs;
    std::mutex FMutex;
    std::condition_variable FCondition;
    bool FStopping = false;
};

} // namespace

struct TAppServer::TImpl {
    struct TConnection {
        quint64 ID = 0;
        QTcpSocket *Socket = nullptr;
        TWireFrameReader Reader{TWireProtocol::MaxHelloFrameSize};
        bool HelloDone = false;
        bool Busy = false;
        std::deque<TWireRequest> Pending;
        TCallerInfo Caller;
        QString Peer;
    };

    TAppServerOptions Options;
    std::unique_ptr<QThread> IoThread;
    QObject *IoContext = nullptr; // lives in the I/O thread
    QTcpServer *Listener = nullptr;
    std::unique_ptr<TWorkerPool> Workers;
    QHash<quint64, TConnection *> Connections; // touched only on the I/O thread
    quint64 NextConnectionID = 1;
    quint16 Port = 0;
    bool Running = false;

    void Log(const QString &AText) const {
        if (Options.Log) {
            Options.Log(AText);
        }
    }

    void Accept() {
        while (QTcpSocket *socket = Listener->nextPendingConnection()) {
            auto *connection = new TConnection;
            connection->ID = NextConnectionID++;
            connection->Socket = socket;
            connection->Peer =
                QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            Connections.insert(connection->ID, connection);
            const quint64 id = connection->ID;
            QObject::connect(socket, &QTcpSocket::readyRead, IoContext, [this, id]() { Read(id); });
            QObject::connect(socket, &QTcpSocket::disconnected, IoContext,
                             [this, id]() { Drop(id, QString()); });
            Log(QStringLiteral("[%1] connection from %2").arg(id).arg(connection->Peer));
            if (socket->bytesAvailable() > 0) {
                Read(id);
            }
        }
    }

    void Drop(quint64 AID, const QString &AReason) {
        TConnection *connection = Connections.take(AID);
        if (!connection) {
            return;
        }
        Log(AReason.isEmpty() ? QStringLiteral("[%1] closed").arg(AID)
                              : QStringLiteral("[%1] closed: %2").arg(AID).arg(AReason));
        connection->Socket->disconnect(IoContext);
        connection->Socket->abort();
        connection->Socket->deleteLater();
        delete connection;
    }

    void Send(TConnection *AConnection, const QByteArray &APayload) {
        AConnection->Socket->write(TWireProtocol::Frame(APayload));
    }

    void Read(quint64 AID) {
        TConnection *connection = Connections.value(AID);
        if (!connection) {
            return;
        }
        try {
            connection->Reader.AppendFrom(*connection->Socket);
            QByteArray payload;
            while (Connections.contains(AID) && connection->Reader.Next(payload)) {
                Handle(connection, payload);
            }
        } catch (const Exception &error) {
            Drop(AID, error.Message());
        }
    }

    void Handle(TConnection *AConnection, const QByteArray &APayload) {
        const TWireMessage message = TWireProtocol::Decode(APayload);
        if (!AConnection->HelloDone) {
            const auto *hello = std::get_if<TWireHello>(&message);
            if (!hello) {
                throw EWireProtocolError(QStringLiteral("The first frame of a connection must be a hello"));
            }
            TWireHelloReply reply;
            reply.Version = TWireProtocol::Version;
            reply.ServerName = QStringLiteral("kolm-appserver %1").arg(QStringLiteral(KOLM_VERSION_STRING));
            try {
                TWireProtocol::CheckVersion(hello->Version);
            } catch (const EWireProtocolError &error) {
                reply.ErrorText = error.Message();
                Send(AConnection, TWireProtocol::Encode(reply));
                AConnection->Socket->flush();
                throw;
            }
            QStringList properties;
            for (const auto &property : hello->Properties) {
                properties << property.first + QLatin1Char('=') + property.second;
                if (property.first == QLatin1String("StoreID")) {
                    AConnection->Caller.StoreID = property.second.toInt();
                } else if (property.first == QLatin1String("Machine")) {
                    AConnection->Caller.Machine = property.second;
                } else if (property.first == QLatin1String("UserID")) {
                    AConnection->Caller.UserID = property.second.toInt();
                }
            }
            Log(QStringLiteral("[%1] hello: %2")
                    .arg(AConnection->ID)
                    .arg(properties.join(QStringLiteral("; "))));
            AConnection->HelloDone = true;
            AConnection->Reader.SetMaxFrameSize(TWireProtocol::DefaultMaxFrameSize);
            Send(AConnection, TWireProtocol::Encode(reply));
            return;
        }
        const auto *request = std::get_if<TWireRequest>(&message);
        if (!request) {
            throw EWireProtocolError(QStringLiteral("Only requests may follow the hello"));
        }
        AConnection->Pending.push_back(*request);
        Pump(AConnection);
    }

    void Pump(TConnection *AConnection) {
        if (AConnection->Busy || AConnection->Pending.empty()) {
            return;
        }
        AConnection->Busy = true;
        TWireRequest request = std::move(AConnection->Pending.front());
        AConnection->Pending.pop_front();
        const quint64 id = AConnection->ID;
        const TCallerInfo caller = AConnection->Caller;
        QObject *context = IoContext;
        Workers->Post([this, id, caller, context, request = std::move(request)](TAppServerStorage &AStorage) {
            QElapsedTimer timer;
            timer.start();
            TWireReply reply = TMethodDispatcher::Execute(request, AStorage, caller);
            const double elapsed = double(timer.nsecsElapsed()) / 1e6;
            const QString method = request.Command.mid(int(qstrlen(TWireProtocol::CommandPrefix)));
            QMetaObject::invokeMethod(context, [this, id, reply = std::move(reply), method, elapsed]() {
                Answer(id, reply, method, elapsed);
            });
        });
    }

    void Answer(quint64 AID, const TWireReply &AReply, const QString &AMethod, double AElapsedMs) {
        QString line = QStringLiteral("[%1] %2 %3 ms").arg(AID).arg(AMethod).arg(AElapsedMs, 0, 'f', 3);
        if (AReply.IsError) {
            line += QStringLiteral(" error %1: %2").arg(AReply.ErrorClassName, AReply.ErrorText);
        }
        TConnection *connection = Connections.value(AID);
        if (!connection) {
            Log(line + QStringLiteral(" (client gone, answer dropped)"));
            return;
        }
        Log(line);
        QByteArray payload;
        try {
            payload = TWireProtocol::Frame(TWireProtocol::Encode(AReply));
        } catch (const Exception &error) {
            TWireReply failure;
            failure.ID = AReply.ID;
            failure.IsError = true;
            failure.ErrorText = QStringLiteral("La respuesta no se pudo enviar: %1").arg(error.Message());
            failure.ErrorClassName = error.ClassName();
            payload = TWireProtocol::Frame(TWireProtocol::Encode(failure));
        }
        connection->Socket->write(payload);
        connection->Busy = false;
        Pump(connection);
    }
};

TAppServer::TAppServer(TAppServerOptions AOptions) : FImpl(std::make_unique<TImpl>()) {
    FImpl->Options = std::move(AOptions);
}

TAppServer::~TAppServer() {
    Stop();
}

void TAppServer::Start() {
    if (FImpl->Running) {
        return;
    }
    TImpl &impl = *FImpl;
    TAppServerStorage::CreateDatabase(impl.Options.DatabaseFile);
    impl.Workers =
        std::make_unique<TWorkerPool>(impl.Options.DatabaseFile, impl.Options.Workers, impl.Options.Log);
    impl.IoThread = std::make_unique<QThread>();
    impl.IoThread->setObjectName(QStringLiteral("appserver-io"));
    impl.IoContext = new QObject;
    impl.IoContext->moveToThread(impl.IoThread.get());
    impl.IoThread->start();
    QString error;
    QMetaObject::invokeMethod(
        impl.IoContext,
        [&impl, &error]() {
            impl.Listener = new QTcpServer(impl.IoContext);
            if (!impl.Listener->listen(impl.Options.ListenAddress, impl.Options.Port)) {
                error = impl.Listener->errorString();
                return;
            }
            impl.Port = impl.Listener->serverPort();
            QObject::connect(impl.Listener, &QTcpServer::newConnection, impl.IoContext,
                             [&impl]() { impl.Accept(); });
        },
        Qt::BlockingQueuedConnection);
    impl.Running = true;
    if (!error.isEmpty()) {
        Stop();
        throw Exception(QStringLiteral("Cannot listen on %1:%2: %3")
                            .arg(impl.Options.ListenAddress.toString())
                            .arg(impl.Options.Port)
                            .arg(error));
    }
    impl.Log(QStringLiteral("listening on %1:%2, database %3")
                 .arg(impl.Options.ListenAddress.toString())
                 .arg(impl.Port)
                 .arg(impl.Options.DatabaseFile));
}

void TAppServer::Stop() {
    TImpl &impl = *FImpl;
    if (!impl.Running) {
        return;
    }
    QMetaObject::invokeMethod(
        impl.IoContext,
        [&impl]() {
            if (impl.Listener) {
                impl.Listener->close();
            }
            for (const quint64 id : impl.Connections.keys()) {
                impl.Drop(id, QStringLiteral("server stopping"));
            }
        },
        Qt::BlockingQueuedConnection);
    // Running calls finish; their answers find no connection and are dropped.
    impl.Workers.reset();
    impl.IoThread->quit();
    impl.IoThread->wait();
    delete impl.IoContext;
    impl.IoContext = nullptr;
    impl.Listener = nullptr;
    impl.IoThread.reset();
    impl.Running = false;
    impl.Log(QStringLiteral("stopped"));
}

bool TAppServer::IsRunning() const {
    return FImpl->Running;
}

quint16 TAppServer::Port() const {
    return FImpl->Port;
}

const TAppServerOptions &TAppServer::Options() const {
    return FImpl->Options;
}
