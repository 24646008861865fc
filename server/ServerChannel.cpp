#include "ServerChannel.h"

#include "RemoteErrors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>

const QString TServerCommand::ServerMethodType = QStringLiteral("DataSnap.ServerMethod");

TServerChannel::TServerChannel(std::unique_ptr<QTcpSocket> ASocket, int ATimeoutMs, qint64 AMaxFrameSize)
    : FSocket(std::move(ASocket)), FTimeoutMs(ATimeoutMs), FMaxFrameSize(AMaxFrameSize) {}

TServerChannel::~TServerChannel() {
    Disconnect();
}

bool TServerChannel::IsConnected() const {
    return FSocket && FSocket->state() == QAbstractSocket::ConnectedState;
}

void TServerChannel::Disconnect() {
    if (FSocket) {
        FSocket->abort();
        FSocket.reset();
    }
}

void TServerChannel::Park() {
    if (FSocket) {
        // The socket posts itself events (write flushes, TLS records) that a pool thread, having no event
        // loop, never delivers: deliver them now, or they pile up and every later move has to carry them.
        QCoreApplication::sendPostedEvents(nullptr, 0);
        FSocket->moveToThread(nullptr);
    }
}

bool TServerChannel::Resume() {
    if (!FSocket) {
        return false;
    }
    // An object that belongs to no thread may be pulled by any thread.
    FSocket->moveToThread(QThread::currentThread());
    QCoreApplication::sendPostedEvents(FSocket.get(), 0);
    if (!IsConnected()) {
        return false;
    }
    // Reads what arrived while parked: a closed connection shows up as a state change; any data is a
    // message nobody asked for, after which the stream cannot be trusted.
    FSocket->waitForReadyRead(0);
    return IsConnected() && FSocket->bytesAvailable() == 0;
}

TWireReply TServerChannel::Execute(const QString &ACommand, const QList<TWireValue> &AParams) {
    if (!IsConnected()) {
        throw EConnectionError(QStringLiteral("The connection to the application server is closed"));
    }
    TWireRequest request;
    request.ID = ++FLastID;
    request.Command = ACommand;
    request.Params = AParams;
    // Encoding checks the kinds; a caller's mistake must not cost the connection.
    const QByteArray payload = TWireProtocol::Encode(request);
    try {
        const TWireMessage message = Exchange(payload, ACommand);
        const auto *reply = std::get_if<TWireReply>(&message);
        if (!reply) {
            throw EWireProtocolError(
                QStringLiteral("The server sent another message where a reply was expected"));
        }
        if (reply->ID != request.ID) {
            throw EWireProtocolError(QStringLiteral("The server answered request %1 instead of request %2")
                                         .arg(reply->ID)
                                         .arg(request.ID));
        }
        return *reply;
    } catch (const EWireProtocolError &) {
        Disconnect();
        throw;
    }
}

TWireLoginReply TServerChannel::Login(const TWireLogin &ALogin) {
    if (!IsConnected()) {
        throw EConnectionError(QStringLiteral("The connection to the application server is closed"));
    }
    const TWireMessage message = Exchange(TWireProtocol::Encode(ALogin), QStringLiteral("the login"));
    const auto *reply = std::get_if<TWireLoginReply>(&message);
    if (!reply) {
        Disconnect();
        throw EWireProtocolError(
            QStringLiteral("The server sent another message where a login reply was expected"));
    }
    return *reply;
}

TWireMessage TServerChannel::Exchange(const QByteArray &APayload, const QString &AWhat) {
    try {
        const QDeadlineTimer deadline =
            FTimeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(FTimeoutMs);
        TWireProtocol::WriteFrame(*FSocket, APayload, FTimeoutMs, FMaxFrameSize);
        return ReadAnswer(deadline);
    } catch (const EConnectionTimeout &) {
        Disconnect();
        throw EConnectionTimeout(QStringLiteral("The application server did not answer %1 within %2 ms")
                                     .arg(AWhat)
                                     .arg(FTimeoutMs));
    } catch (const EConnectionError &) {
        Disconnect();
        throw;
    } catch (const EWireProtocolError &) {
        Disconnect();
        throw;
    }
}

TWireMessage TServerChannel::ReadAnswer(const QDeadlineTimer &ADeadline) {
    QElapsedTimer lastSign;
    lastSign.start();
    const auto spinUntil =
        std::chrono::steady_clock::now() + std::chrono::microseconds(ReplySpinMicroseconds);
    for (;;) {
        const QByteArray header = ReadBytes(TWireProtocol::HeaderSize, ADeadline, lastSign, spinUntil);
        const quint32 length = qFromBigEndian<quint32>(header.constData());
        if (length > FMaxFrameSize) {
            throw EWireProtocolError(QStringLiteral("Frame of %1 bytes exceeds the limit of %2 bytes")
                                         .arg(length)
                                         .arg(FMaxFrameSize));
        }
        TWireMessage message = TWireProtocol::Decode(ReadBytes(length, ADeadline, lastSign, spinUntil));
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
            result.append(FSocket->read(ACount - result.size()));
            ALastSign.restart();
            continue;
        }
        if (FSocket->state() != QAbstractSocket::ConnectedState) {
            throw EConnectionError(
                QStringLiteral("The connection was closed: %1").arg(FSocket->errorString()));
        }
        // Most replies come within a fraction of a millisecond: read them as they arrive.
        if (TWireProtocol::PollForBytes(*FSocket, ASpinUntil)) {
            continue;
        }
        qint64 wait = ADeadline.remainingTime();
        if (FSilenceTimeoutMs >= 0) {
            const qint64 silenceLeft = qMax<qint64>(0, FSilenceTimeoutMs - ALastSign.elapsed());
            wait = wait < 0 ? silenceLeft : qMin(wait, silenceLeft);
        }
        if (wait != 0 && FSocket->waitForReadyRead(wait < 0 ? -1 : int(qMin<qint64>(wait, INT_MAX)))) {
            continue;
        }
        if (FSocket->bytesAvailable() > 0) {
            continue;
        }
        if (ADeadline.hasExpired()) {
            throw EConnectionTimeout(QStringLiteral("No answer within %1 ms").arg(FTimeoutMs));
        }
        if (FSilenceTimeoutMs >= 0 && ALastSign.elapsed() >= FSilenceTimeoutMs) {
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
    FPrepared = false;
}

void TServerCommand::Prepare() {
    if (FCommandType != ServerMethodType) {
        throw Exception(QStringLiteral("Unsupported command type \"%1\"").arg(FCommandType));
    }
    const qsizetype dot = FText.lastIndexOf(u'.');
    if (dot <= 0 || dot == FText.size() - 1) {
        throw Exception(QStringLiteral("The command text \"%1\" names no server method").arg(FText));
    }
    FPrepared = true;
    if (FChannel) {
        FChannel->CountPrepared();
    }
}

void TServerCommand::SetParameter(int AIndex, TWireKind AKind, const Variant &AValue) {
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
    FHasResult = false;
    FResult = {};
    const TWireReply reply = FChannel->Execute(FText, FInputs);
    if (reply.IsError) {
        throw ERemoteMethodError(reply.ErrorText, reply.ErrorClassName);
    }
    FHasResult = reply.HasResult;
    FResult = reply.Result;
}

Variant TServerCommand::Parameter(int AIndex, TWireKind AKind) const {
    if (AIndex >= 0 && AIndex < FInputs.size()) {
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
