#pragma once

#include "WireProtocol.h"

#include <QHash>
#include <QPair>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class QDeadlineTimer;
class QElapsedTimer;
class QTcpSocket;

/// The command channel of an open connection: sends requests and reads their replies on the connection's
/// socket, one at a time. Created by `TSQLConnection::Open`, shared with the commands made from it; when
/// the connection closes the channel stays valid but refuses further requests.
class TServerChannel {
public:
    /// Takes ownership of a connected socket. `ATimeoutMs` bounds every request (negative: no limit).
    TServerChannel(std::unique_ptr<QTcpSocket> ASocket, int ATimeoutMs, qint64 AMaxFrameSize);
    ~TServerChannel();
    TServerChannel(const TServerChannel &) = delete;
    TServerChannel &operator=(const TServerChannel &) = delete;

    /// True while the socket is connected.
    bool IsConnected() const;
    /// Closes the socket; later requests fail with `EConnectionError`.
    void Disconnect();

    /// Lets go of the socket between users on different threads: it belongs to no thread until `Resume`.
    void Park();
    /// Takes the parked socket to the calling thread. False when the channel can no longer be used: the
    /// server closed the connection meanwhile or sent something nobody asked for.
    bool Resume();

    /// The time-out of one request in milliseconds, taken from "CommunicationTimeout" when the connection
    /// opened.
    int TimeoutMs() const { return FTimeoutMs; }
    /// Changes the time-out of later requests (negative: no limit).
    void SetTimeoutMs(int ATimeoutMs) { FTimeoutMs = ATimeoutMs; }

    /// While a call runs the server sends a keep-alive every few seconds (`TAppServerOptions`); nothing at
    /// all for this long means the server is gone or stuck, and the call fails at once with
    /// `NoResponseText` instead of waiting for the whole time-out.
    static constexpr int DefaultSilenceTimeoutMs = 30000;
    /// The text of that failure (the program shows it to the user).
    static constexpr const char *NoResponseText = "El servidor no responde";
    /// How long after sending a request the channel polls for its reply before it sleeps, at the least: a
    /// small call's whole round trip.
    static constexpr int ReplySpinMicroseconds = 300;
    /// How long at the most. A call whose like (the same command with a request of about the same size)
    /// last took at most this long is polled for twice that long, up to this bound: a scanned line's save,
    /// which waits for the disk, is then read as it arrives too, while a call that took longer the last
    /// time (a count file's save, the comparison) is polled for `ReplySpinMicroseconds` only, and a poll
    /// never keeps a processor busy for more than this per call.
    static constexpr int MaxReplySpinMicroseconds = 3000;
    int SilenceTimeoutMs() const { return FSilenceTimeoutMs; }
    /// Changes the silence after which a call fails (negative: only the time-out applies).
    void SetSilenceTimeoutMs(int ASilenceMs) { FSilenceTimeoutMs = ASilenceMs; }

    /// Sends one request and returns the server's reply. Raises `EConnectionError` when the channel is
    /// closed, the connection is lost or the reply does not come within the time-out, and
    /// `EWireProtocolError` when the reply is malformed or answers another request; after either the
    /// channel is closed, because the stream can no longer be trusted. A value that does not fit its
    /// declared kind raises `EWireProtocolError` before anything is sent and leaves the channel open.
    TWireReply Execute(const QString &ACommand, const QList<TWireValue> &AParams);

    /// One request of `ExecuteAll`: a command text and its parameters, as `Execute` takes them.
    struct TRequest {
        QString Command;
        QList<TWireValue> Params;
    };
    /// Sends `ARequests` back to back and returns their replies in the same order. The server answers the
    /// requests of a connection one after the other in the order they arrive, so requests that do not
    /// depend on each other's answers cost one round trip together instead of one each. Each reply must
    /// come within the time-out, counted for the first from the sending and for each later one from the
    /// reply before it (as if it had been sent then). A server-side error is a reply like any other
    /// (`IsError`); the failures of the transport and the protocol are those of `Execute`, and close the
    /// channel. A value that does not fit its kind raises before any of the requests is sent. `AOnReply`,
    /// when given, sees each reply as it arrives, before the next one is read: a failure after some replies
    /// raises, and the caller still knows which requests were answered.
    QList<TWireReply> ExecuteAll(const QList<TRequest> &ARequests,
                                 const std::function<void(qsizetype, const TWireReply &)> &AOnReply = {});

    /// Sends a login and returns the server's verdict, with the same time-out and failure handling as
    /// `Execute`.
    TWireLoginReply Login(const TWireLogin &ALogin);

    /// Round trips made by every channel of the process so far: each `Execute`, `ExecuteAll` and `Login`
    /// counts one (diagnostics, tests and benchmarks).
    static quint64 RoundTrips();

    /// Number of commands prepared on this channel (diagnostics and tests).
    int PreparedCommands() const { return FPreparedCommands; }
    void CountPrepared() { ++FPreparedCommands; }

private:
    /// What calls are alike for the poll after their request: the command and the magnitude of the
    /// request's size.
    using TLikeKey = QPair<QString, int>;
    static TLikeKey LikeKey(const QString &ACommand, qint64 APayloadSize);
    /// How long to poll for the reply of a call like `AKey` (see `MaxReplySpinMicroseconds`).
    std::chrono::microseconds ReplySpin(const TLikeKey &AKey) const;

    /// Runs `AExchange` (writes and reads on the socket); a time-out is raised naming `AWhat`, and a
    /// transport or protocol failure closes the channel.
    template <typename TFunction>
    auto Guarded(const QString &AWhat, TFunction AExchange) -> decltype(AExchange());
    /// Writes one message and reads the answer, closing the channel on a transport or protocol failure.
    TWireMessage Exchange(const QByteArray &APayload, const QString &AWhat);
    /// A deadline of the time-out from now.
    QDeadlineTimer NewDeadline() const;
    /// Reads the next message that is not a keep-alive, within the call's deadline and the silence limit,
    /// polling until `ASpinUntil` before it sleeps.
    TWireMessage ReadAnswer(const QDeadlineTimer &ADeadline,
                            const std::chrono::steady_clock::time_point &ASpinUntil);
    /// Reads exactly `ACount` bytes; any byte that arrives counts as a sign of life. Until `ASpinUntil` it
    /// polls the socket instead of sleeping (`TWireProtocol::PollForBytes`).
    QByteArray ReadBytes(qint64 ACount, const QDeadlineTimer &ADeadline, QElapsedTimer &ALastSign,
                         const std::chrono::steady_clock::time_point &ASpinUntil);

    std::unique_ptr<QTcpSocket> FSocket;
    int FTimeoutMs;
    int FSilenceTimeoutMs = DefaultSilenceTimeoutMs;
    qint64 FMaxFrameSize;
    quint32 FLastID = 0;
    int FPreparedCommands = 0;
    /// Microseconds from the request to the reply of the last call of each kind.
    QHash<TLikeKey, qint64> FLastReplyMicros;
};

/// One server-method command on a channel: command type and text, prepared once, then executed with new
/// parameter values as often as needed. Inputs are set by position from 0; after execution the result
/// (when the method has one) is the parameter that follows the last input.
class TServerCommand {
public:
    /// The command type of server-method calls.
    static const QString ServerMethodType;

    explicit TServerCommand(std::shared_ptr<TServerChannel> AChannel);

    void SetCommandType(const QString &AType) { FCommandType = AType; }
    const QString &CommandType() const { return FCommandType; }
    /// The command text, "TKOLMLocalServerMethods." followed by the method name.
    void SetText(const QString &AText);
    const QString &Text() const { return FText; }

    /// Checks the command type and text and marks the command prepared. Raises `Exception` when the type is
    /// not a server method or the text names no method.
    void Prepare();
    bool Prepared() const { return FPrepared; }

    /// Sets input `AIndex` (0-based). Inputs are set in order: an index beyond the next free position
    /// raises `Exception`.
    void SetParameter(int AIndex, TWireKind AKind, const Variant &AValue);
    /// Number of inputs set.
    int InputCount() const { return static_cast<int>(FInputs.size()); }

    /// Sends the command with its inputs and waits for the reply. A server-side exception is raised as
    /// `ERemoteMethodError` with the server's text unchanged; transport failures as the channel raises them.
    void ExecuteUpdate();
    /// Executes `ACommands`, all made on one channel, as `ExecuteUpdate` executes each, but sends them back
    /// to back (`TServerChannel::ExecuteAll`): for calls whose inputs do not depend on each other's results.
    /// The server runs them in order, each whatever the one before it gave; once every reply has arrived,
    /// the first server-side exception among them is raised, and the commands that succeeded hold their
    /// results. `ASucceeded`, when given, is set to how many commands from the first on were answered
    /// without an error, also when a later one fails or the connection is lost before its reply.
    /// Raises `Exception` when the commands are not all on one channel.
    static void ExecuteTogether(const QList<TServerCommand *> &ACommands, int *ASucceeded = nullptr);

    /// Reads parameter `AIndex` after execution: an input, or at position `InputCount()` the result, which
    /// must have the kind `AKind`. Raises `EWireProtocolError` when the server sent no result or one of
    /// another kind, `Exception` for an index out of range.
    Variant Parameter(int AIndex, TWireKind AKind) const;

private:
    std::shared_ptr<TServerChannel> FChannel;
    QString FCommandType;
    QString FText;
    bool FPrepared = false;
    QList<TWireValue> FInputs;
    bool FHasResult = false;
    TWireValue FResult;
};
