#include "AppServer.h"

#include "AppServerLog.h"
#include "AppServerStorage.h"
#include "CallWorkers.h"
#include "FreedMemory.h"
#include "LoginService.h"
#include "LoginThrottle.h"
#include "MethodDispatcher.h"
#include "RemoteErrors.h"
#include "ServerTls.h"
#include "SessionStore.h"
#include "StoreLocation.h"
#include "WireProtocol.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Polling interval of a waiting connection thread: how fast it notices that the server stops.
constexpr int PollMs = 100;
// Longest sleep of a connection thread waiting for its peer: a stop wakes it at once (`TImpl::Stop`), and
// its deadlines shorten the sleep, so an idle connection costs one wake-up a second.
constexpr int IdleWaitMs = 1000;
// How long a connection thread polls for the next request after a reply before it sleeps.
constexpr int NextRequestSpinMicroseconds = 50;
// A reply that cannot be written within this time means the client is gone.
constexpr int WriteTimeoutMs = 60000;
// Calls run on at most this many workers at once (more wait their turn), whatever `Workers` says.
constexpr int MaxCallWorkers = 64;
// Connection threads when the connections are not limited in total.
constexpr int UnlimitedConnectionThreads = 4096;
// A frame or reply from this size on is large: once it is gone, the memory it took is given back to the
// system at once, so that the server's resident size returns near its base after a large request.
constexpr qsizetype LargeFrameSize = 1024 * 1024;

// The error text of a call that ran out of memory.
constexpr const char *OutOfMemoryText =
    "El servidor no tiene memoria suficiente para esta operación; se canceló sin afectar a las demás";

// Hands accepted sockets to the connection threads without creating socket objects on the accepting thread.
class TListener : public QTcpServer {
public:
    explicit TListener(std::function<void(qintptr)> AOnConnection)
        : FOnConnection(std::move(AOnConnection)) {}

protected:
    void incomingConnection(qintptr ADescriptor) override { FOnConnection(ADescriptor); }

private:
    std::function<void(qintptr)> FOnConnection;
};

} // namespace

/// Each connection is served by one thread for its whole life, which reads and writes its socket; calls
/// (and the hello's and login's database work) run on the call workers (`TCallWorkers`), which own the
/// database connections. An idle connection thus costs a sleeping thread and its socket, no database
/// connection, and never keeps a call waiting. Connection threads are kept for later connections (at least
/// `Workers` of them stay ready).
struct TAppServer::TImpl {
    TAppServerOptions Options;
    std::unique_ptr<QThread> AcceptThread;
    QObject *AcceptContext = nullptr;
    TListener *Listener = nullptr;
    quint16 Port = 0;
    bool Running = false;
    // The server's TLS identity, loaded or created by `Start`.
    QSslConfiguration Tls;
    QString TlsFingerprint;
    QString TlsCertificateFile;

    // A connection thread waiting for work; the most recently idle one is woken first, so that a busy
    // server keeps reusing the threads whose database caches are warm.
    struct TIdleSlot {
        std::condition_variable Wake;
        std::optional<std::pair<quint64, qintptr>> Job;
    };

    std::mutex Mutex;
    std::deque<std::pair<quint64, qintptr>> Waiting; // accepted, no thread free yet
    std::vector<TIdleSlot *> IdleStack;
    // Descriptors of the connections whose threads sleep waiting for their peers; a stop shuts them so that
    // the threads wake at once (a connection in a call is left alone: its answer is still sent).
    std::set<qintptr> Sleeping;
    std::vector<std::thread> Threads;
    std::atomic<bool> Stopping{false};
    std::atomic<quint64> NextConnectionID{1};
    std::unique_ptr<TLoginThrottle> Throttle;
    std::unique_ptr<TConnectionLimits> Limits;
    std::unique_ptr<TCallWorkers> CallWorkers;

    int MaxConnectionThreads() const {
        // Connections over the total limit still need a thread for the moment of their refusal.
        return Options.ConnectionLimits.MaxTotal > 0 ? Options.ConnectionLimits.MaxTotal + 64
                                                     : UnlimitedConnectionThreads;
    }

    void Log(const QString &AText) const {
        if (Options.Log) {
            Options.Log(AText);
        }
    }

    // Accepting thread: give the socket to the most recently idle thread, or queue it and start a thread.
    void Dispatch(qintptr ADescriptor) {
        std::lock_guard<std::mutex> lock(Mutex);
        const std::pair<quint64, qintptr> job{NextConnectionID++, ADescriptor};
        if (!IdleStack.empty()) {
            TIdleSlot *slot = IdleStack.back();
            IdleStack.pop_back();
            slot->Job = job;
            slot->Wake.notify_one();
            return;
        }
        Waiting.push_back(job);
        if (int(Threads.size()) < MaxConnectionThreads()) {
            StartThread();
        }
    }

    // Called with `Mutex` held.
    void StartThread() {
        try {
            Threads.emplace_back([this]() { Work(); });
        } catch (const std::exception &error) {
            // The system gives no more threads: the connection waits for one of the running ones.
            Log(QStringLiteral("cannot start a connection thread (%1 running): %2")
                    .arg(Threads.size())
                    .arg(QString::fromUtf8(error.what())));
        }
    }

    void Work() {
        TIdleSlot slot;
        for (;;) {
            std::pair<quint64, qintptr> next;
            {
                std::unique_lock<std::mutex> lock(Mutex);
                if (Stopping) {
                    return;
                }
                if (!Waiting.empty()) {
                    next = Waiting.front();
                    Waiting.pop_front();
                } else {
                    IdleStack.push_back(&slot);
                    slot.Wake.wait(lock, [&]() { return Stopping || slot.Job.has_value(); });
                    if (!slot.Job) {
                        IdleStack.erase(std::find(IdleStack.begin(), IdleStack.end(), &slot));
                        return;
                    }
                    next = *slot.Job;
                    slot.Job.reset();
                }
            }
            Serve(next.first, next.second);
        }
    }

    void Serve(quint64 AID, qintptr ADescriptor) {
        QSslSocket socket;
        if (!socket.setSocketDescriptor(ADescriptor)) {
            ::close(int(ADescriptor));
            return;
        }
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const QString peer = socket.peerAddress().toString();
        Log(QStringLiteral("[%1] connection from %2:%3").arg(AID).arg(peer).arg(socket.peerPort()));
        // The handshake and the hello share one deadline, whatever the peer does.
        const QDeadlineTimer helloDeadline(Options.HelloTimeoutMs);
        const std::optional<QString> refusal = Limits->Admit(peer);
        if (refusal) {
            Log(QStringLiteral("[%1] refused: %2").arg(AID).arg(*refusal));
        }
        if (!Handshake(AID, socket, helloDeadline)) {
            socket.abort();
            if (!refusal) {
                Limits->Release(peer);
            }
            return;
        }
        TWireFrameReader reader(TWireProtocol::MaxHelloFrameSize);
        bool helloDone = false;
        TCallerInfo caller;
        QString reason;
        // Since the last complete frame (or the hello): a started frame and an idle connection are timed
        // from there.
        QElapsedTimer sinceFrame;
        sinceFrame.start();
        bool sawLargeFrame = false;
        // Until then the thread polls for the peer's next request instead of sleeping: set after each reply.
        std::chrono::steady_clock::time_point spinUntil;
        try {
            while (!Stopping) {
                QByteArray payload;
                if (!reader.Next(payload)) {
                    if (const QString late = Overdue(reader, helloDone, helloDeadline, sinceFrame);
                        !late.isEmpty()) {
                        reason = late;
                        break;
                    }
                    if (socket.bytesAvailable() == 0 && !TWireProtocol::PollForBytes(socket, spinUntil) &&
                        !WaitForPeer(socket, NextWakeMs(reader, helloDone, helloDeadline, sinceFrame))) {
                        if (Stopping) {
                            break;
                        }
                        if (socket.state() != QAbstractSocket::ConnectedState) {
                            break;
                        }
                        continue;
                    }
                    if (reader.Buffered() == 0) {
                        sinceFrame.restart();
                    }
                    reader.AppendFrom(socket);
                    continue;
                }
                const bool large = payload.size() > LargeFrameSize;
                sawLargeFrame = sawLargeFrame || large;
                // The decoded message holds its own copy: a large request's frame goes as soon as it is
                // parsed.
                TWireMessage message = TWireProtocol::Decode(std::move(payload));
                payload = QByteArray();
                if (!helloDone) {
                    if (refusal) {
                        Refuse(socket, message, *refusal);
                        reason = *refusal;
                        break;
                    }
                    Hello(AID, socket, message, caller);
                    helloDone = true;
                } else if (const auto *login = std::get_if<TWireLogin>(&message)) {
                    Login(AID, socket, *login, caller);
                } else if (auto *request = std::get_if<TWireRequest>(&message)) {
                    Call(AID, socket, *request, caller);
                } else {
                    throw EWireProtocolError(QStringLiteral("Only requests may follow the hello"));
                }
                // Until it is logged in a connection sends only small frames: the hello and the login.
                reader.SetMaxFrameSize(caller.Authenticated ? TWireProtocol::DefaultMaxFrameSize
                                                            : TWireProtocol::MaxHelloFrameSize);
                if (large) {
                    ReturnFreedMemory();
                }
                sinceFrame.restart();
                spinUntil =
                    std::chrono::steady_clock::now() + std::chrono::microseconds(NextRequestSpinMicroseconds);
            }
            if (Stopping) {
                reason = QStringLiteral("server stopping");
            }
        } catch (const Exception &error) {
            reason = error.Message();
        } catch (const std::bad_alloc &) {
            reason = QStringLiteral("out of memory");
        } catch (const std::exception &error) {
            reason = QString::fromUtf8(error.what());
        }
        const bool large = sawLargeFrame || reader.Buffered() > LargeFrameSize;
        socket.abort();
        if (!refusal) {
            Limits->Release(peer);
        }
        if (large) {
            // A large frame refused, or cut short part-way, leaves freed memory behind.
            reader = TWireFrameReader();
            ReturnFreedMemory();
        }
        Log(reason.isEmpty()
                ? QStringLiteral("[%1] closed").arg(AID)
                : QStringLiteral("[%1] closed: %2").arg(AID).arg(TAppServerLog::Value(reason, 300)));
    }

    // Sleeps until the peer sends something or `AWaitMs` passes; false when nothing arrived. Returns false
    // at once when the server stops.
    bool WaitForPeer(QSslSocket &ASocket, int AWaitMs) {
        const qintptr descriptor = ASocket.socketDescriptor();
        {
            std::lock_guard<std::mutex> lock(Mutex);
            if (Stopping) {
                return false;
            }
            Sleeping.insert(descriptor);
        }
        const bool arrived = ASocket.waitForReadyRead(AWaitMs);
        std::lock_guard<std::mutex> lock(Mutex);
        Sleeping.erase(descriptor);
        return arrived;
    }

    // The time a started frame may take so far: the base time plus one second per 64 KiB received. A peer
    // must keep sending at 64 KiB/s on average, however large the frame it announced: one that trickles is
    // closed soon, holding no more than the little it sent.
    qint64 FrameAllowanceMs(const TWireFrameReader &AReader) const {
        return qint64(Options.FrameTimeoutMs) + AReader.Buffered() * 1000 / (64 * 1024);
    }

    // How long the connection may sleep before one of its deadlines must be checked.
    int NextWakeMs(const TWireFrameReader &AReader, bool AHelloDone, const QDeadlineTimer &AHelloDeadline,
                   const QElapsedTimer &ASinceFrame) const {
        qint64 wait = IdleWaitMs;
        if (!AHelloDone) {
            wait = std::min(wait, AHelloDeadline.remainingTime());
        }
        if (AReader.Buffered() > 0) {
            wait = std::min(wait, FrameAllowanceMs(AReader) - ASinceFrame.elapsed());
        } else if (AHelloDone && Options.IdleTimeoutMs > 0) {
            wait = std::min(wait, qint64(Options.IdleTimeoutMs) - ASinceFrame.elapsed());
        }
        return int(std::clamp<qint64>(wait + 1, 1, IdleWaitMs));
    }

    // Why the connection must be closed now although no frame is complete: the hello did not come in time,
    // a started frame trickles, or the connection stayed idle. Empty while none of these holds.
    QString Overdue(const TWireFrameReader &AReader, bool AHelloDone, const QDeadlineTimer &AHelloDeadline,
                    const QElapsedTimer &ASinceFrame) const {
        if (!AHelloDone && AHelloDeadline.hasExpired()) {
            return QStringLiteral("no hello within %1 ms").arg(Options.HelloTimeoutMs);
        }
        if (AReader.Buffered() > 0) {
            const qint64 announced = std::max<qint64>(0, AReader.PendingFrameSize());
            const qint64 allowed = FrameAllowanceMs(AReader);
            if (ASinceFrame.elapsed() > allowed) {
                return QStringLiteral("frame of %1 bytes not complete within %2 ms (%3 bytes received)")
                    .arg(announced)
                    .arg(allowed)
                    .arg(AReader.Buffered());
            }
            return {};
        }
        if (AHelloDone && Options.IdleTimeoutMs > 0 && ASinceFrame.elapsed() > Options.IdleTimeoutMs) {
            return QStringLiteral("idle for %1 ms").arg(Options.IdleTimeoutMs);
        }
        return {};
    }

    // A connection over a limit is told why in the reply to its hello (whatever the hello says) and closed.
    void Refuse(QTcpSocket &ASocket, const TWireMessage &AMessage, const QString &AText) {
        if (!std::holds_alternative<TWireHello>(AMessage)) {
            return;
        }
        TWireHelloReply reply;
        reply.Version = TWireProtocol::Version;
        reply.ServerName = QStringLiteral("kolm-appserver %1").arg(QStringLiteral(KOLM_VERSION_STRING));
        reply.ErrorText = AText;
        TWireProtocol::WriteFrame(ASocket, TWireProtocol::Encode(reply), WriteTimeoutMs);
    }

    // Every connection is TLS: a peer that does not complete the handshake in time (a plain-text client,
    // a port scanner) is logged and closed before anything of it is read.
    bool Handshake(quint64 AID, QSslSocket &ASocket, const QDeadlineTimer &ADeadline) {
        ASocket.setSslConfiguration(Tls);
        ASocket.startServerEncryption();
        while (!ASocket.isEncrypted() && !Stopping && !ADeadline.hasExpired()) {
            // Only a time-out of the poll lets the handshake go on; a failed one or a closed socket ends it.
            if (!ASocket.waitForEncrypted(PollMs) &&
                (ASocket.error() != QAbstractSocket::SocketTimeoutError ||
                 ASocket.state() != QAbstractSocket::ConnectedState)) {
                break;
            }
        }
        if (ASocket.isEncrypted()) {
            return true;
        }
        const QString reason =
            Stopping ? QStringLiteral("server stopping")
            : ADeadline.hasExpired()
                ? QStringLiteral("no TLS handshake within %1 ms").arg(Options.HelloTimeoutMs)
                : QStringLiteral("TLS handshake failed (%1)").arg(ASocket.errorString());
        Log(QStringLiteral("[%1] closed: %2").arg(AID).arg(reason));
        return false;
    }

    void Hello(quint64 AID, QTcpSocket &ASocket, const TWireMessage &AMessage, TCallerInfo &ACaller) {
        const auto *hello = std::get_if<TWireHello>(&AMessage);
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
            TWireProtocol::WriteFrame(ASocket, TWireProtocol::Encode(reply), WriteTimeoutMs);
            throw;
        }
        QStringList properties;
        int claimedUserID = 0;
        for (const auto &property : hello->Properties) {
            // Whatever the peer sent, each name and value is escaped and capped (TAppServerLog::Value).
            properties << TAppServerLog::Value(property.first, 40) + QLatin1Char('=') +
                              TAppServerLog::Value(property.second);
            if (property.first == QLatin1String("StoreID")) {
                ACaller.StoreID = property.second.toInt();
            } else if (property.first == QLatin1String("Machine")) {
                ACaller.Machine = property.second;
            } else if (property.first == QLatin1String("UserID")) {
                claimedUserID = property.second.toInt();
            }
        }
        Log(QStringLiteral("[%1] hello: %2").arg(AID).arg(properties.join(QStringLiteral("; "))));
        try {
            CallWorkers->Run([&](TAppServerStorage &AStorage) {
                AcceptSession(AID, *hello, claimedUserID, ACaller, AStorage);
            });
        } catch (const Exception &error) {
            reply.ErrorText = error.Message();
            TWireProtocol::WriteFrame(ASocket, TWireProtocol::Encode(reply), WriteTimeoutMs);
            throw;
        }
        reply.Authenticated = ACaller.Authenticated;
        TWireProtocol::WriteFrame(ASocket, TWireProtocol::Encode(reply), WriteTimeoutMs);
    }

    // The hello's session token: a valid one makes the connection act as the session's user; an invalid
    // or expired one leaves it unauthenticated (it may still log in). A hello that names another user
    // than its valid session is refused.
    void AcceptSession(quint64 AID, const TWireHello &AHello, int AClaimedUserID, TCallerInfo &ACaller,
                       TAppServerStorage &AStorage) {
        if (AHello.Session.isEmpty()) {
            return;
        }
        const std::optional<TSessionInfo> session = TSessionStore(AStorage.Db()).Find(AHello.Session);
        if (!session) {
            Log(QStringLiteral("[%1] session refused: unknown or expired").arg(AID));
            return;
        }
        if (AClaimedUserID != 0 && AClaimedUserID != session->UserID) {
            Log(QStringLiteral(
                    "[%1] session refused: the hello names user %2, the session belongs to user %3")
                    .arg(AID)
                    .arg(AClaimedUserID)
                    .arg(session->UserID));
            throw EWireProtocolError(
                QStringLiteral("La conexión indica el usuario %1, que no es el de la sesión")
                    .arg(AClaimedUserID));
        }
        ACaller.UserID = session->UserID;
        ACaller.Authenticated = true;
        ACaller.SessionExpires = session->Expires;
        Log(QStringLiteral("[%1] session of user %2").arg(AID).arg(session->UserID));
    }

    // A login on the connection: waits first when this peer failed before (on this connection's thread
    // only), checks the user, logs the attempt (never the password or the token) and on success opens a
    // session and authenticates the connection. A failed login leaves the connection unauthenticated.
    void Login(quint64 AID, QTcpSocket &ASocket, const TWireLogin &ALogin, TCallerInfo &ACaller) {
        const QString peer = ASocket.peerAddress().toString();
        const int delay = Throttle->DelayFor(peer);
        for (int waited = 0; waited < delay && !Stopping; waited += PollMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(PollMs, delay - waited)));
        }
        TLoginResult result;
        TSessionStore::TCreated created;
        CallWorkers->Run([&](TAppServerStorage &AStorage) {
            result = TLoginService(AStorage.Db()).Check(ALogin.Login, ALogin.Password);
            if (result.Outcome == TLoginOutcome::Ok) {
                created =
                    TSessionStore(AStorage.Db()).Create(result.UserID, ACaller.StoreID, ACaller.Machine);
            }
        });
        TWireLoginReply reply;
        reply.Outcome = TLoginService::OutcomeName(result.Outcome);
        if (result.Outcome == TLoginOutcome::Ok) {
            Throttle->Succeeded(peer);
            reply.UserID = result.UserID;
            reply.Session = created.Token;
            reply.Expires = TSessionStore::IsoText(created.Expires);
            ACaller.UserID = result.UserID;
            ACaller.Authenticated = true;
            ACaller.SessionExpires = created.Expires;
        } else {
            Throttle->Failed(peer);
            ACaller.UserID = 0;
            ACaller.Authenticated = false;
        }
        Log(QStringLiteral("[%1] login %2 from %3: %4%5")
                .arg(AID)
                .arg(TLoginService::LogName(ALogin.Login), peer, reply.Outcome,
                     delay > 0 ? QStringLiteral(" (delayed %1 ms)").arg(delay) : QString()));
        TWireProtocol::WriteFrame(ASocket, TWireProtocol::Encode(reply), WriteTimeoutMs);
    }

    // The call may take its large parameters out of `ARequest` (see `TMethodDispatcher::Execute`).
    void Call(quint64 AID, QTcpSocket &ASocket, TWireRequest &ARequest, const TCallerInfo &ACaller) {
        QElapsedTimer timer;
        timer.start();
        // The call runs on a worker while this thread sends the client a keep-alive every few seconds, so
        // that the client can tell a long call from a server that is gone.
        std::pair<TWireReply, QByteArray> answer;
        std::optional<QString> lostWhileWaiting;
        const auto keepAlive = [&]() {
            if (lostWhileWaiting) {
                return;
            }
            try {
                TWireProtocol::WriteFrame(ASocket, TWireProtocol::Encode(TWireKeepAlive{}), WriteTimeoutMs);
            } catch (const Exception &error) {
                // The call goes on to its end; the connection is closed after it.
                lostWhileWaiting = error.Message();
            }
        };
        try {
            CallWorkers->Run([&](TAppServerStorage &AStorage) { answer = Run(ARequest, AStorage, ACaller); },
                             std::max(1, Options.KeepAliveIntervalMs), keepAlive);
        } catch (const Exception &error) {
            // No worker could take the call (the server stops, the database cannot be opened).
            answer.first = TWireReply{};
            answer.first.ID = ARequest.ID;
            answer.first.IsError = true;
            answer.first.ErrorText = error.Message();
            answer.first.ErrorClassName = error.ClassName();
            answer.second = TWireProtocol::Encode(answer.first);
        }
        const auto &[reply, payload] = answer;
        // The line is only formatted for a log that takes it.
        if (Options.Log) {
            const double elapsed = double(timer.nsecsElapsed()) / 1e6;
            QString line = QStringLiteral("[%1] %2 %3 ms")
                               .arg(AID)
                               .arg(TAppServerLog::Value(
                                   ARequest.Command.mid(int(qstrlen(TWireProtocol::CommandPrefix))), 80))
                               .arg(elapsed, 0, 'f', 3);
            if (reply.IsError) {
                line += QStringLiteral(" error %1: %2")
                            .arg(reply.ErrorClassName, TAppServerLog::Value(reply.ErrorText, 1000));
            }
            Log(line);
        }
        if (lostWhileWaiting) {
            throw EConnectionError(*lostWhileWaiting);
        }
        TWireProtocol::WriteFrame(ASocket, payload, WriteTimeoutMs);
        if (payload.size() > LargeFrameSize) {
            answer = {};
            ReturnFreedMemory();
        }
    }

    // Runs one call and encodes its reply. Whatever fails in it, running out of memory included, ends
    // this call with an error reply; the connection and the other clients go on.
    std::pair<TWireReply, QByteArray> Run(TWireRequest &ARequest, TAppServerStorage &AStorage,
                                          const TCallerInfo &ACaller) {
        TWireReply failure;
        failure.ID = ARequest.ID;
        failure.IsError = true;
        try {
            if (Options.BeforeCall) {
                Options.BeforeCall(ARequest.Command);
            }
            TWireReply reply = TMethodDispatcher::Execute(ARequest, AStorage, ACaller);
            QByteArray payload = TWireProtocol::Encode(reply);
            // The result is in the payload now: a large packet is not held twice while it is sent.
            reply.Result = {};
            if (payload.size() <= TWireProtocol::DefaultMaxFrameSize) {
                return {std::move(reply), std::move(payload)};
            }
            failure.ErrorText = QStringLiteral("La respuesta excede el tamaño máximo de %1 bytes")
                                    .arg(TWireProtocol::DefaultMaxFrameSize);
            failure.ErrorClassName = QStringLiteral("EWireProtocolError");
        } catch (const std::bad_alloc &) {
            failure.ErrorText = QString::fromUtf8(OutOfMemoryText);
            failure.ErrorClassName = QStringLiteral("EOutOfMemory");
        } catch (const Exception &error) {
            failure.ErrorText = error.Message();
            failure.ErrorClassName = error.ClassName();
        } catch (const std::exception &error) {
            failure.ErrorText = QString::fromUtf8(error.what());
            failure.ErrorClassName = QStringLiteral("Exception");
        }
        return {failure, TWireProtocol::Encode(failure)};
    }
};

TAppServer::TAppServer(TAppServerOptions AOptions) : FImpl(std::make_unique<TImpl>()) {
    FImpl->Options = std::move(AOptions);
    FImpl->Throttle = std::make_unique<TLoginThrottle>(FImpl->Options.LoginThrottle);
    FImpl->Limits = std::make_unique<TConnectionLimits>(FImpl->Options.ConnectionLimits);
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
    if (!QSslSocket::supportsSsl()) {
        throw Exception(QStringLiteral("TLS is not available: Qt's OpenSSL backend cannot be loaded (%1)")
                            .arg(QSslSocket::sslLibraryVersionString()));
    }
    const QString fileStem = StoreLocation::FileStem(impl.Options.DatabaseFile);
    const TServerTls tls =
        TServerTls::ForDatabase(fileStem, impl.Options.TlsCertificateFile, impl.Options.TlsKeyFile);
    impl.Tls = tls.ServerConfiguration();
    impl.TlsFingerprint = tls.Fingerprint();
    impl.TlsCertificateFile = impl.Options.TlsCertificateFile.isEmpty() ? fileStem + QStringLiteral(".crt")
                                                                        : impl.Options.TlsCertificateFile;
    impl.Stopping = false;
    impl.CallWorkers =
        std::make_unique<TCallWorkers>(impl.Options.DatabaseFile, std::max(1, impl.Options.Workers),
                                       std::max(MaxCallWorkers, impl.Options.Workers), impl.Options.Log);
    {
        std::lock_guard<std::mutex> lock(impl.Mutex);
        for (int i = 0; i < std::max(1, impl.Options.Workers); ++i) {
            impl.StartThread();
        }
    }
    impl.AcceptThread = std::make_unique<QThread>();
    impl.AcceptThread->setObjectName(QStringLiteral("appserver-accept"));
    impl.AcceptContext = new QObject;
    impl.AcceptContext->moveToThread(impl.AcceptThread.get());
    impl.AcceptThread->start();
    QString error;
    QMetaObject::invokeMethod(
        impl.AcceptContext,
        [&impl, &error]() {
            impl.Listener = new TListener([&impl](qintptr ADescriptor) { impl.Dispatch(ADescriptor); });
            impl.Listener->setParent(impl.AcceptContext);
            if (!impl.Listener->listen(impl.Options.ListenAddress, impl.Options.Port)) {
                error = impl.Listener->errorString();
                return;
            }
            impl.Port = impl.Listener->serverPort();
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
                 .arg(StoreLocation::Display(impl.Options.DatabaseFile)));
    impl.Log(QStringLiteral("TLS certificate %1, SHA-256 fingerprint %2")
                 .arg(impl.TlsCertificateFile, impl.TlsFingerprint));
}

void TAppServer::Stop() {
    TImpl &impl = *FImpl;
    if (!impl.Running) {
        return;
    }
    QMetaObject::invokeMethod(
        impl.AcceptContext,
        [&impl]() {
            if (impl.Listener) {
                impl.Listener->close();
            }
        },
        Qt::BlockingQueuedConnection);
    impl.AcceptThread->quit();
    impl.AcceptThread->wait();
    delete impl.AcceptContext;
    impl.AcceptContext = nullptr;
    impl.Listener = nullptr;
    impl.AcceptThread.reset();
    // Running calls finish and answer; sleeping connections are woken and closed at once.
    {
        std::lock_guard<std::mutex> lock(impl.Mutex);
        impl.Stopping = true;
        for (const qintptr descriptor : impl.Sleeping) {
            ::shutdown(int(descriptor), SHUT_RDWR);
        }
        for (TImpl::TIdleSlot *slot : impl.IdleStack) {
            slot->Wake.notify_one();
        }
    }
    for (std::thread &thread : impl.Threads) {
        thread.join();
    }
    impl.Threads.clear();
    impl.CallWorkers.reset();
    for (const auto &waiting : impl.Waiting) {
        ::close(int(waiting.second));
    }
    impl.Waiting.clear();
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

QString TAppServer::CertificateFingerprint() const {
    return FImpl->TlsFingerprint;
}

QString TAppServer::CertificateFile() const {
    return FImpl->TlsCertificateFile;
}
