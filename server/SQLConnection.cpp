#include "SQLConnection.h"

#include "RemoteErrors.h"

#include <QDeadlineTimer>
#include <QSslSocket>
#include <utility>

TSQLConnection::TSQLConnection() = default;

TSQLConnection::~TSQLConnection() {
    Close();
}

void TSQLConnection::SetParam(const QString &AName, const QString &AValue) {
    for (qsizetype i = 0; i < FParams.size(); ++i) {
        if (FParams.at(i).first.compare(AName, Qt::CaseInsensitive) == 0) {
            if (AValue.isEmpty()) {
                FParams.removeAt(i);
            } else {
                FParams[i].second = AValue;
            }
            return;
        }
    }
    if (!AValue.isEmpty()) {
        FParams.append({AName, AValue});
    }
}

QString TSQLConnection::Param(const QString &AName) const {
    for (const auto &param : FParams) {
        if (param.first.compare(AName, Qt::CaseInsensitive) == 0) {
            return param.second;
        }
    }
    return {};
}

int TSQLConnection::TimeoutParam(const QString &AName, int ADefault) const {
    bool ok = false;
    const int value = Param(AName).trimmed().toInt(&ok);
    return ok && value > 0 ? value : ADefault;
}

void TSQLConnection::Open() {
    if (Connected()) {
        return;
    }
    if (FChannel) {
        // A connection lost while in use; a kept one is looked at below.
        FChannel->Disconnect();
        FChannel.reset();
    }
    const QString host = Param(QStringLiteral("HostName")).isEmpty() ? QString::fromLatin1(DefaultHostName)
                                                                     : Param(QStringLiteral("HostName"));
    quint16 port = DefaultPort;
    if (const QString portText = Param(QStringLiteral("Port")); !portText.isEmpty()) {
        bool ok = false;
        const uint value = portText.trimmed().toUInt(&ok);
        if (!ok || value == 0 || value > 65535) {
            throw EConnectionError(
                QStringLiteral("Invalid port \"%1\" for the application server").arg(portText));
        }
        port = static_cast<quint16>(value);
    }
    const int connectTimeout = TimeoutParam(QStringLiteral("ConnectTimeout"), DefaultConnectTimeoutMs);
    const int requestTimeout =
        TimeoutParam(QStringLiteral("CommunicationTimeout"), DefaultCommunicationTimeoutMs);
    const QDeadlineTimer deadline(connectTimeout);
    // The server and how it is recognised: a kept connection is taken up only for the same ones.
    const QString endpoint = QStringLiteral("%1:%2|%3|%4")
                                 .arg(host)
                                 .arg(port)
                                 .arg(FServerTrust.CertificateFile(), FServerTrust.FingerprintText());
    if (ResumeKept(endpoint, requestTimeout)) {
        return;
    }
    ++FConnectionsMade;

    // TLS handshake and the server's certificate checked before anything of ours is sent.
    std::unique_ptr<QTcpSocket> socket = FServerTrust.Connect(host, port, connectTimeout);
    // Requests are small and answered one at a time: do not let them wait for more data to send.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    TWireHello hello;
    hello.Version = TWireProtocol::Version;
    hello.Properties = FParams;
    hello.Session = FSessionToken;
    TWireHelloReply reply;
    try {
        const int remaining = static_cast<int>(qMax<qint64>(1, deadline.remainingTime()));
        TWireProtocol::WriteFrame(*socket, TWireProtocol::Encode(hello), remaining,
                                  TWireProtocol::MaxHelloFrameSize);
        const int left = static_cast<int>(qMax<qint64>(1, deadline.remainingTime()));
        const TWireMessage message =
            TWireProtocol::Decode(TWireProtocol::ReadFrame(*socket, left, TWireProtocol::MaxHelloFrameSize));
        const auto *answer = std::get_if<TWireHelloReply>(&message);
        if (!answer) {
            throw EWireProtocolError(QStringLiteral("The application server did not answer the hello"));
        }
        reply = *answer;
    } catch (const EConnectionTimeout &) {
        socket->abort();
        throw EConnectionError(QStringLiteral("The application server at %1:%2 did not answer within %3 ms")
                                   .arg(host)
                                   .arg(port)
                                   .arg(connectTimeout));
    } catch (const Exception &) {
        socket->abort();
        throw;
    }
    if (!reply.ErrorText.isEmpty()) {
        socket->abort();
        throw EConnectionError(reply.ErrorText);
    }
    if (reply.Version != TWireProtocol::Version) {
        socket->abort();
        TWireProtocol::CheckVersion(reply.Version);
    }
    FServerName = reply.ServerName;
    FAuthenticated = reply.Authenticated;
    FChannel = std::make_shared<TServerChannel>(std::move(socket), requestTimeout, FMaxFrameSize);
    FEndpoint = endpoint;
}

bool TSQLConnection::ResumeKept(const QString &AEndpoint, int ARequestTimeout) {
    TKept kept = std::exchange(FKept, TKept());
    if (!kept.Channel) {
        return false;
    }
    // A new login (another token), another server or a long pause: start afresh. The pause bound keeps
    // clear of the server's idle time-out, so a kept connection is not closed under a request.
    const bool usable = kept.Endpoint == AEndpoint && kept.SessionToken == FSessionToken &&
                        kept.Since.elapsed() <= MaxKeptMs && kept.Channel->Resume();
    if (!usable) {
        kept.Channel->Resume();
        kept.Channel->Disconnect();
        return false;
    }
    kept.Channel->SetTimeoutMs(ARequestTimeout);
    FChannel = std::move(kept.Channel);
    FEndpoint = AEndpoint;
    FServerName = kept.ServerName;
    FAuthenticated = kept.Authenticated;
    return true;
}

void TSQLConnection::Release() {
    if (!FKeepChannel || !Connected() || FChannel.use_count() > 1) {
        // Commands still holding the channel would share it with the next user: close instead.
        Close();
        return;
    }
    FKept.Channel = std::move(FChannel);
    FKept.Endpoint = FEndpoint;
    FKept.SessionToken = FSessionToken;
    FKept.ServerName = FServerName;
    FKept.Authenticated = FAuthenticated;
    FKept.Since.start();
    FKept.Channel->Park();
    FServerName.clear();
    FAuthenticated = false;
}

void TSQLConnection::SetKeepChannel(bool AKeep) {
    FKeepChannel = AKeep;
    if (!AKeep && FKept.Channel) {
        FKept.Channel->Resume();
        FKept.Channel->Disconnect();
        FKept = TKept();
    }
}

void TSQLConnection::Close() {
    if (FKept.Channel) {
        // Pulled to this thread first: a socket is closed by the thread it belongs to.
        FKept.Channel->Resume();
        FKept.Channel->Disconnect();
        FKept = TKept();
    }
    if (FChannel) {
        // Commands may still hold the channel: they find it closed.
        FChannel->Disconnect();
        FChannel.reset();
    }
    FServerName.clear();
    FAuthenticated = false;
}

TWireLoginReply TSQLConnection::Login(const QString &ALogin, const QString &APassword) {
    if (!Connected()) {
        throw EConnectionError(QStringLiteral("The connection to the application server is closed"));
    }
    const TWireLoginReply reply = FChannel->Login({ALogin, APassword});
    FAuthenticated = reply.Outcome == QLatin1String(TWireProtocol::LoginOk);
    // A failed login leaves the connection logged out on the server: it no longer goes with any token, so a
    // kept channel is not taken up again for the old one.
    FSessionToken = FAuthenticated ? reply.Session : QString();
    return reply;
}

bool TSQLConnection::Connected() const {
    return FChannel && FChannel->IsConnected();
}

std::shared_ptr<TServerChannel> TSQLConnection::DBXConnection() const {
    return Connected() ? FChannel : nullptr;
}
