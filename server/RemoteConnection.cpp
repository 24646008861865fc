/*
 * Builds a server connection's property list from fixed values, the caller's identity and the
 * configuration file, then opens and closes it around a method proxy made anew at each opening.
 * Open refreshes the session token only when no channel is connected, opens the connection and
 * replaces the proxy. Close frees the proxy before releasing the channel, because a channel can be
 * kept only while nothing else holds it. CallTogether checks every call against the proxy's
 * signatures, builds its own commands on the current channel, sends them as one batch and reads
 * each result from the position after its inputs.
 */
#include "RemoteConnection.h"

#include "RemoteErrors.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <vector>

const QStringList TRemoteConnection::PropertyOrder{
    QStringLiteral("LoginPrompt"),  QStringLiteral("DriverName"),     QStringLiteral("CommunicationProtocol"),
    QStringLiteral("BufferKBSize"), QStringLiteral("ConnectTimeout"), QStringLiteral("CommunicationTimeout"),
    QStringLiteral("StoreID"),      QStringLiteral("Machine"),        QStringLiteral("UserID"),
    QStringLiteral("UserAuthID"),   QStringLiteral("ComputerID"),     QStringLiteral("HostName"),
    QStringLiteral("Port"),
};

TRemoteConnection::TRemoteConnection(const TConfigurationIni &AConfiguration,
                                     const TConnectionIdentity &AIdentity)
    : FSQLConnection(std::make_unique<TSQLConnection>()), FConfiguration(AConfiguration),
      FSessionToken(AIdentity.SessionToken) {
    TSQLConnection &c = *FSQLConnection;
    // The server never gets to ask the user for credentials: the login is the program's own.
    c.SetParam(QStringLiteral("LoginPrompt"), QStringLiteral("False"));
    c.SetParam(QStringLiteral("DriverName"), QStringLiteral("Datasnap"));
    c.SetParam(QStringLiteral("CommunicationProtocol"), QStringLiteral("tcp/ip"));
    c.SetParam(QStringLiteral("BufferKBSize"), QStringLiteral("64"));
    // Milliseconds: 10000 gives 10 s to connect and 1800000 gives 30 minutes per request.
    c.SetParam(QStringLiteral("ConnectTimeout"), QStringLiteral("10000"));
    c.SetParam(QStringLiteral("CommunicationTimeout"), QStringLiteral("1800000"));
    c.SetParam(QStringLiteral("StoreID"), QString::number(AIdentity.StoreID));
    c.SetParam(QStringLiteral("Machine"), AIdentity.Machine);
    c.SetParam(QStringLiteral("UserID"), QString::number(AIdentity.UserID));
    c.SetParam(QStringLiteral("UserAuthID"), QStringLiteral("0"));
    // An empty value makes SetParam drop the name, so "ComputerID" never reaches the list;
    // "HostName" and "Port" are dropped the same way when the configuration has no value.
    c.SetParam(QStringLiteral("ComputerID"), QString());
    ReloadParams();
}

TRemoteConnection::~TRemoteConnection() {
    // The channel is disconnected before the proxy goes, so commands still holding it find it
    // closed.
    FSQLConnection->Close();
    FSQLConnection.reset();
    FServer.reset();
}

void TRemoteConnection::ReloadParams() {
    FSQLConnection->SetParam(
        QStringLiteral("HostName"),
        FConfiguration.Get(QStringLiteral("Connection"), QStringLiteral("HostName")).Value);
    FSQLConnection->SetParam(QStringLiteral("Port"),
                             FConfiguration.Get(QStringLiteral("Connection"), QStringLiteral("Port")).Value);
    // How the server is recognised stays on this side: it is no connection property.
    QString certificate =
        FConfiguration.Get(QStringLiteral("Connection"), QStringLiteral("ServerCertificate")).Value.trimmed();
    if (!certificate.isEmpty()) {
        // A relative path is relative to the configuration file, not to the working directory.
        certificate = QFileInfo(QFileInfo(FConfiguration.FileName()).absoluteDir(), certificate).filePath();
    }
    FSQLConnection->SetServerTrust(TServerTrust(
        certificate,
        FConfiguration.Get(QStringLiteral("Connection"), QStringLiteral("ServerFingerprint")).Value));
}

void TRemoteConnection::Open() {
    if (!FSQLConnection->Connected()) {
        // An already connected channel keeps the token it was opened with; only a new or lost
        // connection presents the latest one.
        FSQLConnection->SetSessionToken(FSessionToken ? FSessionToken() : QString());
    }
    FSQLConnection->Open();
    // A new proxy per opening: its prepared commands belong to this connection only.
    FServer.reset();
    try {
        FServer = std::make_unique<TKOLMLocalServerMethodsClient>(FSQLConnection->DBXConnection());
    } catch (...) {
        FSQLConnection->Close();
        throw;
    }
    // Set only once a proxy exists, so Active() implies Server() is not null.
    FActive = true;
}

void TRemoteConnection::Close() {
    // The proxy goes first: its commands hold the channel, which can be kept only when nobody else does.
    FServer.reset();
    FSQLConnection->Release();
    FActive = false;
}

QList<Variant> TRemoteConnection::CallTogether(const QList<TServerCall> &ACalls, int *ASucceeded) {
    if (ASucceeded) {
        *ASucceeded = 0;
    }
    QList<const TServerMethodSignature *> signatures;
    for (const TServerCall &call : ACalls) {
        const TServerMethodSignature *signature = TKOLMLocalServerMethodsClient::FindSignature(call.Method);
        // Every call is checked before any command is built, so an unknown name or wrong parameter
        // count sends nothing.
        if (!signature || signature->Params.size() != call.Params.size()) {
            throw Exception(QStringLiteral("\"%1\" with %2 parameters is no server method")
                                .arg(call.Method)
                                .arg(call.Params.size()));
        }
        signatures << signature;
    }
    // A channel left connected after Close still counts as closed here, because only FActive
    // decides.
    const std::shared_ptr<TServerChannel> channel = FActive ? FSQLConnection->DBXConnection() : nullptr;
    if (!channel) {
        throw EConnectionError(QStringLiteral("The connection to the application server is closed"));
    }
    // Commands of their own, freed before the connection is released: the proxy's stay as they are.
    std::vector<std::unique_ptr<TServerCommand>> commands;
    QList<TServerCommand *> batch;
    for (qsizetype i = 0; i < ACalls.size(); ++i) {
        auto command = std::make_unique<TServerCommand>(channel);
        command->SetCommandType(TServerCommand::ServerMethodType);
        command->SetText(QLatin1String(TWireProtocol::CommandPrefix) + ACalls[i].Method);
        for (qsizetype p = 0; p < ACalls[i].Params.size(); ++p) {
            // The parameter kind comes from the signature's position p, where RID is always
            // position 0.
            command->SetParameter(int(p), signatures[i]->Params[p], ACalls[i].Params[p]);
        }
        batch << command.get();
        commands.push_back(std::move(command));
    }
    TServerCommand::ExecuteTogether(batch, ASucceeded);
    QList<Variant> results;
    for (qsizetype i = 0; i < ACalls.size(); ++i) {
        // The result sits right after the inputs: GL_OpenQuery has three inputs (RID, ASql,
        // ARemoteData), so its result is read at position 3.
        results << (signatures[i]->Result
                        ? batch[i]->Parameter(batch[i]->InputCount(), *signatures[i]->Result)
                        : Variant());
    }
    return results;
}

void TRemoteConnection::SetKeepChannel(bool AKeep) {
    FSQLConnection->SetKeepChannel(AKeep);
}

void TRemoteConnection::Lock() {
    FMonitor.lock();
}

void TRemoteConnection::Unlock() {
    FMonitor.unlock();
}
