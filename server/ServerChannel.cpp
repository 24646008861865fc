/*
 * Implements a request/reply channel over one TCP socket and the server-method commands that run
 * on it. Requests are encoded, framed and written together. Replies are read back through
 * ReadAnswer and ReadBytes under a per-request deadline and a silence limit, after a short
 * busy-poll whose length comes from how long a similar call took last time. Guarded wraps every
 * exchange: it counts a round trip and closes the socket on any transport or protocol failure.
 * Request IDs keep increasing across calls, and each reply must carry the matching ID.
 * TServerCommand checks its text, collects positional inputs, and exposes the result at the
 * position after the last input.
 */
#include "ServerChannel.h"

#include "RemoteErrors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>
#include <algorithm>
#include <atomic>

const QString TServerCommand::ServerMethodType = QStringLiteral("DataSnap.ServerMethod");

namespace {
// A process-wide counter shared by every channel. Relaxed ordering is enough because it is only
// read as a statistic and orders no other memory.
std::atomic<quint64> RoundTripCount{0};
} // namespace

quint64 TServerChannel::RoundTrips() {
    return RoundTripCount.load(std::memory_order_relaxed);
}

TServerChannel::TServerChannel(std::unique_ptr<QTcpSocket> ASocket, int ATimeoutMs, qint64 AMaxFrameSize)
    : FSocket(std::move(ASocket)), FTimeoutMs(ATimeoutMs), FMaxFrameSize(AMaxFrameSize) {}

TServerChannel::~TServerChannel() {
    // Aborting drops the connection at once, without flushing data that has not been sent yet.
    Disconnect();
}

bool TServerChannel::IsConnected() const {
    // A channel whose socket was released by Disconnect reports false, so every request path can
    // rely on this one test.
    return FSocket && FSocket->state() == QAbstractSocket::ConnectedState;
}

void TServerChannel::Disconnect() {
    if (FSocket) {
        FSocket->abort();
        // Releasing the socket, not just aborting it, is what makes later calls to IsConnected,
        // Resume and the request methods see a closed channel.
        FSocket.reset();
    }
}

void TServerChannel::Park() {
    if (FSocket) {
        // The socket posts itself events (write flushes, TLS records) that a pool thread, having no event
        // loop, never delivers: deliver them now, or they pile up and every later move has to carry them.
        QCoreApplication::sendPostedEvents(nullptr, 0);
        // Moving the socket to no thread is what lets Resume pull it into whichever thread takes
        // it next. Qt requires this call to run on the thread that currently owns the socket.
        FSocket->moveToThread(nullptr);
    }
}

bool TServerChannel::Resume() {
    if (!FSocket) {
        return false;
    }
    // An object that belongs to no thread may be pulled by any thread.
    FSocket->moveToThread(QThread::currentThread());
    // Delivers the events posted to the socket while it was parked, now that it belongs to this
    // thread.
    QCoreApplication::sendPostedEvents(FSocket.get(), 0);
    if (!IsConnected()) {
        return false;
    }
    // Reads what arrived while parked: a closed connection shows up as a state change; any data is a
    // message nobody asked for, after which the stream cannot be trusted.
    FSocket->waitForReadyRead(0);
    // A zero wait only processes what is already pending. If the server closed the connection
    // meanwhile, the state check gives false. If the server pushed an unrequested frame, bytes are
    // available and the result is also false.
    return IsConnected() && FSocket->bytesAvailable() == 0;
}

TWireReply TServerChannel::Execute(const QString &ACommand, const QList<TWireValue> &AParams) {
    // A single request goes through the batch path, so it shares ID numbering, reply timing and
    // failure handling with batches.
    return ExecuteAll({{ACommand, AParams}}).front();
}

QList<TWireReply>
TServerChannel::ExecuteAll(const QList<TRequest> &ARequests,
                           const std::function<void(qsizetype, const TWireReply &)> &AOnReply) {
    if (!IsConnected()) {
        throw EConnectionError(QStringLiteral("The connection to the application server is closed"));
    }
    // Encoding checks the kinds; a caller's mistake must not cost the connection, nor send a part of the
    // requests.
    QList<QByteArray> payloads;
    QList<TLikeKey> likes;
    payloads.reserve(ARequests.size());
    likes.reserve(ARequests.size());
    for (qsizetype i = 0; i < ARequests.size(); ++i) {
        TWireRequest request;
        // For example, FLastID 7 with three requests gives IDs 8, 9 and 10. The quint32 sum wraps
        // around past its maximum.
        request.ID = FLastID + 1 + quint32(i);
        request.Command = ARequests[i].Command;
        request.Params = ARequests[i].Params;
        payloads << TWireProtocol::Encode(request);
        // The like key uses the encoded size, so calls of one command whose payloads share a
        // power-of-two magnitude share one reply-time history.
        likes << LikeKey(request.Command, payloads.back().size());
    }
    const quint32 firstID = FLastID + 1;
    // The counter moves only after every request has encoded, so a throw from Encode uses up no
    // IDs.
    FLastID += quint32(ARequests.size());
    // Names the call in a time-out message: either the command itself or a count such as "3
    // requests".
    const QString what = ARequests.size() == 1 ? ARequests.front().Command
                                               : QStringLiteral("%1 requests").arg(ARequests.size());
    try {
        return Guarded(what, [&] {
            QDeadlineTimer deadline = NewDeadline();
            TWireProtocol::WriteFrames(*FSocket, payloads, FTimeoutMs, FMaxFrameSize);
            // Timing starts after the write returns, so both the spin window and the recorded
            // reply time measure waiting for the server, not sending.
            auto since = std::chrono::steady_clock::now();
            QList<TWireReply> replies;
            replies.reserve(ARequests.size());
            for (qsizetype i = 0; i < ARequests.size(); ++i) {
                if (i > 0) {
                    deadline = NewDeadline();
                }
                // The spin window is measured from `since`, which is either the end of the write
                // or the previous reply. Its length depends on how long the last call with the
                // same like key took.
                TWireMessage message = ReadAnswer(deadline, since + ReplySpin(likes[i]));
                const auto now = std::chrono::steady_clock::now();
                // Stores the gap between this reply and the previous event for the next call with
                // the same like key. A newer measurement overwrites the older one.
                FLastReplyMicros[likes[i]] =
                    std::chrono::duration_cast<std::chrono::microseconds>(now - since).count();
                since = now;
                auto *reply = std::get_if<TWireReply>(&message);
                if (!reply) {
                    throw EWireProtocolError(
                        QStringLiteral("The server sent another message where a reply was expected"));
                }
                const quint32 id = firstID + quint32(i);
                // Replies must arrive strictly in request order. A reply that skips or repeats an
                // ID means the stream is out of step, and the resulting protocol error closes the
                // channel.
                if (reply->ID != id) {
                    throw EWireProtocolError(
                        QStringLiteral("The server answered request %1 instead of request %2")
                            .arg(reply->ID)
                            .arg(id));
                }
                if (AOnReply) {
                    AOnReply(i, *reply);
                }
                replies << std::move(*reply);
            }
            return replies;
        });
    } catch (const EWireProtocolError &) {
        Disconnect();
        throw;
    }
}

TWireLoginReply TServerChannel::Login(const TWireLogin &ALogin) {
    if (!IsConnected()) {
        throw EConnectionError(QStringLiteral("The connection to the application server is closed"));
    }
    // Exchange handles the write, the wait and the transport failures; only the message type is
    // checked here.
    const TWireMessage message = Exchange(TWireProtocol::Encode(ALogin), QStringLiteral("the login"));
    const auto *reply = std::get_if<TWireLoginReply>(&message);
    if (!reply) {
        // An unexpected message type leaves the stream in an unknown state, so the channel is
        // closed before raising.
        Disconnect();
        throw EWireProtocolError(
            QStringLiteral("The server sent another message where a login reply was expected"));
    }
    return *reply;
}

TServerChannel::TLikeKey TServerChannel::LikeKey(const QString &ACommand, qint64 APayloadSize) {
    // Counts right shifts until the value reaches one, which gives floor(log2) of the size. For
    // example, 1000 bytes gives 9, as does any size from 512 to 1023. Sizes 0 and 1 both give 0.
    int magnitude = 0;
    while (APayloadSize > 1) {
        APayloadSize >>= 1;
        ++magnitude;
    }
    return {ACommand, magnitude};
}

std::chrono::microseconds TServerChannel::ReplySpin(const TLikeKey &AKey) const {
    const auto last = FLastReplyMicros.constFind(AKey);
    // With no history, or when the last reply took longer than the maximum, the spin falls back to
    // the minimum, since a slow call is not expected to answer during a poll.
    if (last == FLastReplyMicros.cend() || *last > MaxReplySpinMicroseconds) {
        return std::chrono::microseconds(ReplySpinMicroseconds);
    }
    // For example, a last reply of 800 µs gives 1600 µs, 100 µs gives 300 µs, and 2000 µs gives
    // 3000 µs rather than 4000.
    return std::chrono::microseconds(
        std::clamp<qint64>(2 * *last, ReplySpinMicroseconds, MaxReplySpinMicroseconds));
}

template <typename TFunction>
auto TServerChannel::Guarded(const QString &AWhat, TFunction AExchange) -> decltype(AExchange()) {
    // The count is taken before the exchange runs, so a failed attempt still counts as a round
    // trip.
    RoundTripCount.fetch_add(1, std::memory_order_relaxed);
    try {
        return AExchange();
    } catch (const EConnectionTimeout &) {
        Disconnect();
        // Replaces the low-level time-out text with one that names the call. The channel is closed
        // first, so a reply that arrives late cannot be read during the next exchange.
        throw EConnectionTimeout(QStringLiteral("The application server did not answer %1 within %2 ms")
                                     .arg(AWhat)
                                     .arg(FTimeoutMs));
    } catch (const EConnectionError &) {
        // Other transport and protocol failures also close the channel but keep their original
        // exception. Server-side errors arrive as ordinary replies and pass through unchanged.
        Disconnect();
        throw;
    } catch (const EWireProtocolError &) {
        Disconnect();
        throw;
    }
}

TWireMessage TServerChannel::Exchange(const QByteArray &APayload, const QString &AWhat) {
    return Guarded(AWhat, [&] {
        const QDeadlineTimer deadline = NewDeadline();
        TWireProtocol::WriteFrame(*FSocket, APayload, FTimeoutMs, FMaxFrameSize);
        // Single exchanges such as the login always spin for the minimum, because they keep no
        // like-key history.
        return ReadAnswer(deadline, std::chrono::steady_clock::now() +
                                        std::chrono::microseconds(ReplySpinMicroseconds));
    });
}

QDeadlineTimer TServerChannel::NewDeadline() const {
    // A negative time-out becomes a deadline that never expires. Zero gives a deadline that has
    // already expired.
    return FTimeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(FTimeoutMs);
}

TWireMessage TServerChannel::ReadAnswer(const QDeadlineTimer &ADeadline,
                                        const std::chrono::steady_clock::time_point &ASpinUntil) {
    // The silence clock starts once per answer and is shared by the header read, the body read and
    // every keep-alive frame. Any arriving byte restarts it, while the call's deadline keeps
    // running.
    QElapsedTimer lastSign;
    lastSign.start();
    for (;;) {
        const QByteArray header = ReadBytes(TWireProtocol::HeaderSize, ADeadline, lastSign, ASpinUntil);
        const quint32 length = qFromBigEndian<quint32>(header.constData());
        // The length is checked before the body is read, so a corrupt length cannot make the
        // channel wait for an oversized frame.
        if (length > FMaxFrameSize) {
            throw EWireProtocolError(QStringLiteral("Frame of %1 bytes exceeds the limit of %2 bytes")
                                         .arg(length)
                                         .arg(FMaxFrameSize));
        }
        TWireMessage message = TWireProtocol::Decode(ReadBytes(length, ADeadline, lastSign, ASpinUntil));
        // Keep-alive frames are skipped, and the next frame is read with the same deadline and
        // spin limit.
        if (!std::holds_alternative<TWireKeepAlive>(message)) {
            return message;
        }
    }
}

QByteArray TServerChannel::ReadBytes(qint64 ACount, const QDeadlineTimer &ADeadline, QElapsedTimer &ALastSign,
                                     const std::chrono::steady_clock::time_point &ASpinUntil) {
    // Grows with what arrives: a length announced but not sent costs nothing.
    QByteArray result;
    while (result.size() < ACount) {
        if (FSocket->bytesAvailable() > 0) {
            // Reads at most what is still missing, so bytes belonging to the next frame stay in
            // the socket buffer.
            result.append(FSocket->read(ACount - result.size()));
            ALastSign.restart();
            continue;
        }
        // Tested only after buffered bytes have been drained, so data that arrived before a close
        // is still read.
        if (FSocket->state() != QAbstractSocket::ConnectedState) {
            throw EConnectionError(
                QStringLiteral("The connection was closed: %1").arg(FSocket->errorString()));
        }
        // Most replies come within a fraction of a millisecond: read them as they arrive.
        if (TWireProtocol::PollForBytes(*FSocket, ASpinUntil)) {
            continue;
        }
        // For example, 60000 ms left on the deadline, a 30000 ms silence limit and a last byte
        // 12000 ms ago give a wait of 18000 ms. An unlimited deadline (-1) waits only for the
        // silence that is left.
        qint64 wait = ADeadline.remainingTime();
        if (FSilenceTimeoutMs >= 0) {
            const qint64 silenceLeft = qMax<qint64>(0, FSilenceTimeoutMs - ALastSign.elapsed());
            wait = wait < 0 ? silenceLeft : qMin(wait, silenceLeft);
        }
        // A zero wait skips the blocking call and goes straight to the checks below.
        // waitForReadyRead takes an int, so longer waits are capped at INT_MAX.
        if (wait != 0 && FSocket->waitForReadyRead(wait < 0 ? -1 : int(qMin<qint64>(wait, INT_MAX)))) {
            continue;
        }
        // The buffer is tested once more before any failure is raised.
        if (FSocket->bytesAvailable() > 0) {
            continue;
        }
        // The deadline is tested before the silence limit, so when both have run out the error is
        // a time-out.
        if (ADeadline.hasExpired()) {
            throw EConnectionTimeout(QStringLiteral("No answer within %1 ms").arg(FTimeoutMs));
        }
        if (FSilenceTimeoutMs >= 0 && ALastSign.elapsed() >= FSilenceTimeoutMs) {
            // The limit is shown in seconds, so 30000 ms appears as 30.
            throw EConnectionError(QStringLiteral("%1 (nada recibido en %2 s)")
                                       .arg(QString::fromUtf8(NoResponseText))
                                       .arg(FSilenceTimeoutMs / 1000.0));
        }
        if (FSocket->state() != QAbstractSocket::ConnectedState) {
            throw EConnectionError(
                QStringLiteral("The connection was closed: %1").arg(FSocket->errorString()));
        }
    }
    return result;
}

TServerCommand::TServerCommand(std::shared_ptr<TServerChannel> AChannel) : FChannel(std::move(AChannel)) {}

void TServerCommand::SetText(const QString &AText) {
    FText = AText;
    // A new text has to be checked again, so the next execution runs Prepare anew.
    FPrepared = false;
}

void TServerCommand::Prepare() {
    if (FCommandType != ServerMethodType) {
        throw Exception(QStringLiteral("Unsupported command type \"%1\"").arg(FCommandType));
    }
    const qsizetype dot = FText.lastIndexOf(u'.');
    // The text needs a non-empty part on both sides of its last dot. "A.B" passes, while ".B",
    // "A." and "AB" fail.
    if (dot <= 0 || dot == FText.size() - 1) {
        throw Exception(QStringLiteral("The command text \"%1\" names no server method").arg(FText));
    }
    FPrepared = true;
    if (FChannel) {
        // Counted on every successful Prepare, including repeats after SetText.
        FChannel->CountPrepared();
    }
}

void TServerCommand::SetParameter(int AIndex, TWireKind AKind, const Variant &AValue) {
    // Inputs grow one position at a time. With two inputs, index 2 appends, 0 or 1 replaces, and 3
    // raises.
    if (AIndex < 0 || AIndex > FInputs.size()) {
        throw Exception(QStringLiteral("Parameter index %1 out of range").arg(AIndex));
    }
    if (AIndex == FInputs.size()) {
        FInputs.append({AKind, AValue});
    } else {
        FInputs[AIndex] = {AKind, AValue};
    }
}

void TServerCommand::ExecuteUpdate() {
    if (!FPrepared) {
        Prepare();
    }
    if (!FChannel) {
        throw EConnectionError(QStringLiteral("The connection to the application server is closed"));
    }
    // The old result is cleared before sending, so after any failure Parameter reports no result
    // rather than a stale one.
    FHasResult = false;
    FResult = {};
    const TWireReply reply = FChannel->Execute(FText, FInputs);
    if (reply.IsError) {
        throw ERemoteMethodError(reply.ErrorText, reply.ErrorClassName);
    }
    FHasResult = reply.HasResult;
    FResult = reply.Result;
}

void TServerCommand::ExecuteTogether(const QList<TServerCommand *> &ACommands, int *ASucceeded) {
    if (ASucceeded) {
        *ASucceeded = 0;
    }
    if (ACommands.isEmpty()) {
        return;
    }
    // The first command's channel is the reference. A mismatch raises before anything is sent, but
    // the commands checked before it are already prepared and cleared.
    const std::shared_ptr<TServerChannel> channel = ACommands.front()->FChannel;
    QList<TServerChannel::TRequest> requests;
    requests.reserve(ACommands.size());
    for (TServerCommand *command : ACommands) {
        if (command->FChannel != channel) {
            throw Exception(QStringLiteral("Commands executed together must share one channel"));
        }
        if (!command->FPrepared) {
            command->Prepare();
        }
        command->FHasResult = false;
        command->FResult = {};
        requests.append({command->FText, command->FInputs});
    }
    // Tested after the loop, so a null channel is only reported when every command shares it.
    if (!channel) {
        throw EConnectionError(QStringLiteral("The connection to the application server is closed"));
    }
    bool failed = false;
    TWireReply firstError;
    // Server-side errors are recorded rather than thrown inside the callback. This way every reply
    // is still read and the stream stays in step, and only the first error is kept.
    channel->ExecuteAll(requests, [&](qsizetype AIndex, const TWireReply &AReply) {
        if (AReply.IsError) {
            if (!failed) {
                failed = true;
                firstError = AReply;
            }
            return;
        }
        ACommands[AIndex]->FHasResult = AReply.HasResult;
        ACommands[AIndex]->FResult = AReply.Result;
        // Counting stops at the first error. Replies ok, error, ok give 1, though the third
        // command still holds its result.
        if (ASucceeded && !failed) {
            ++*ASucceeded;
        }
    });
    if (failed) {
        throw ERemoteMethodError(firstError.ErrorText, firstError.ErrorClassName);
    }
}

Variant TServerCommand::Parameter(int AIndex, TWireKind AKind) const {
    if (AIndex >= 0 && AIndex < FInputs.size()) {
        // An input is returned as it was set, whatever AKind asks for; only the result's kind is
        // checked.
        return FInputs.at(AIndex).Value;
    }
    if (AIndex != FInputs.size()) {
        throw Exception(QStringLiteral("Parameter index %1 out of range").arg(AIndex));
    }
    if (!FHasResult) {
        throw EWireProtocolError(QStringLiteral("The server returned no result for %1").arg(FText));
    }
    if (FResult.Kind != AKind) {
        throw EWireProtocolError(
            QStringLiteral("The server returned a %1 result for %2, expected %3")
                .arg(TWireProtocol::KindName(FResult.Kind), FText, TWireProtocol::KindName(AKind)));
    }
    return FResult.Value;
}
