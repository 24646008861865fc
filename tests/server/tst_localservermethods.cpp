/*
 * Drives TKOLMLocalServerMethodsClient over a real TLS loopback connection to a TFakeServer.
 * Before each test init starts a fresh server answering through EchoHandler, writes an INI file
 * pointing at its port and pinning its certificate fingerprint, and opens a TRemoteConnection;
 * cleanup releases the connection before the server. The tests check that every proxy method sends
 * its declared signature and decodes its declared result, that commands are prepared once per
 * proxy, that the server's error text arrives unchanged, that replies of the wrong kind, without a
 * result or for another request are refused, and that a socket dropped mid-call surfaces as a
 * connection error.
 */
#include "FakeServer.h"
#include "LocalServerMethods.h"
#include "RemoteConnection.h"
#include "RemoteErrors.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The server's answer for every method: a packet naming the method, or a text for the one string result.
TWireReply EchoHandler(const TWireRequest &ARequest) {
    // The reply keeps ID 0, so the fake server copies the request's ID into it before sending.
    TWireReply reply;
    // Drops as many leading characters as CommandPrefix has, leaving the bare method name for the
    // signature lookup.
    const QString method = ARequest.Command.mid(QString(TWireProtocol::CommandPrefix).size());
    const TServerMethodSignature *signature = TKOLMLocalServerMethodsClient::FindSignature(method);
    if (!signature) {
        reply.IsError = true;
        reply.ErrorText = "Unknown method " + ARequest.Command;
        return reply;
    }
    // A method with no declared result gets a reply with HasResult false. Non-string results carry
    // "packet:" plus the method name, so the caller can tell which method's reply it decoded.
    if (signature->Result) {
        reply.HasResult = true;
        reply.Result.Kind = *signature->Result;
        reply.Result.Value = *signature->Result == TWireKind::String ? Variant("Rojo, Grande")
                                                                     : Variant(("packet:" + method).toUtf8());
    }
    return reply;
}

// One row of the signature test: the method name, a call through the proxy that yields its result
// as a Variant (an empty one for methods without a result), and the expected parameter values
// after the leading RID.
struct TCall {
    QString Method;
    std::function<Variant(TKOLMLocalServerMethodsClient &)> Invoke;
    VariantList Params; // after RID
};
} // namespace

class TestLocalServerMethods : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    std::unique_ptr<TFakeServer> FServer;
    std::unique_ptr<TRemoteConnection> FConnection;

private slots:
    // Runs before every test, so each test gets a new server on a new port and a connection whose
    // request list starts empty.
    void init() {
        FServer = std::make_unique<TFakeServer>();
        FServer->SetHandler(EchoHandler);
        const QString name = FDir.filePath("Kolm.Inventory.ini");
        QFile file(name);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // ServerFingerprint lets the client accept the server's self-signed certificate; the port
        // comes from the server, which listens on a port the system picks.
        file.write("[Connection]\nHostName=127.0.0.1\nPort=" + QByteArray::number(FServer->Port()) +
                   "\nServerFingerprint=" + FServer->Fingerprint().toLatin1() + "\n");
        // Closing flushes the file before TConfigurationIni reads it.
        file.close();
        FConnection = std::make_unique<TRemoteConnection>(TConfigurationIni(name), TConnectionIdentity{});
        FConnection->Open();
    }

    void cleanup() {
        // The connection goes first, so it closes while the server thread is still running.
        FConnection.reset();
        FServer.reset();
    }

    // A proxy built without a channel must throw EProxyConnectionError with exactly this text,
    // double space included.
    void nilConnection() {
        try {
            TKOLMLocalServerMethodsClient proxy(nullptr);
            QFAIL("a proxy without a channel was created");
        } catch (const EProxyConnectionError &e) {
            QCOMPARE(e.Message(),
                     QString("Connection cannot be nil.  Make sure the connection has been opened."));
        }
    }

    void everyMethodSendsItsSignature() {
        const Variant nul = Variant::Null();
        const QList<TCall> calls{
            {"GL_OpenQuery",
             [&](auto &p) { return p.GL_OpenQuery(nul, "SELECT 1 AS [X]", false); },
             {"SELECT 1 AS [X]", false}},
            {"GL_OpenQuery2",
             [&](auto &p) {
                 return p.GL_OpenQuery2(nul, "SELECT 2", false,
                                        R"([{"fieldName":"ItemCombinationID","fieldType":3}])");
             },
             {"SELECT 2", false, R"([{"fieldName":"ItemCombinationID","fieldType":3}])"}},
            {"GL_GetTableSchema",
             [&](auto &p) { return p.GL_GetTableSchema(nul, "InventoryDocument"); },
             {"InventoryDocument"}},
            {"POS_GetUsers",
             [&](auto &p) { return p.POS_GetUsers(nul, "Login = 'ana'"); },
             {"Login = 'ana'"}},
            {"POS_GetStores",
             [&](auto &p) { return p.POS_GetStores(nul, "1=1 ORDER BY Store.Number"); },
             {"1=1 ORDER BY Store.Number"}},
            {"POS_GetWarehouses",
             [&](auto &p) { return p.POS_GetWarehouses(nul, "StoreID = 1", false); },
             {"StoreID = 1", false}},
            {"POS_GetItemTypes", [&](auto &p) { return p.POS_GetItemTypes(nul, "1=1"); }, {"1=1"}},
            {"POS_GetItemsForList",
             [&](auto &p) { return p.POS_GetItemsForList(nul, "1=1", 0, 1); },
             {"1=1", 0, 1}},
            {"POS_GetItemCombinationDescription",
             [&](auto &p) { return Variant(p.POS_GetItemCombinationDescription(nul, "UUID-1")); },
             {"UUID-1"}},
            {"POS_GetInventoryOnHandSecure",
             [&](auto &p) { return p.POS_GetInventoryOnHandSecure(nul, 1, 2, 3, -4); },
             {1, 2, 3, -4}},
            {"POS_SavePhysicalInventory",
             [&](auto &p) {
                 p.POS_SavePhysicalInventory(nul, R"({"PhysicalInventory":"50"})");
                 return Variant();
             },
             {R"({"PhysicalInventory":"50"})"}},
            {"POS_DeletePhysicalInventory",
             [&](auto &p) {
                 p.POS_DeletePhysicalInventory(nul, "U1");
                 return Variant();
             },
             {"U1"}},
            {"POS_DeletePhysicalInventoryUpload",
             [&](auto &p) {
                 p.POS_DeletePhysicalInventoryUpload(nul, "U2");
                 return Variant();
             },
             {"U2"}},
            {"POS_DeletePhysicalInventoryUploadDetail",
             [&](auto &p) {
                 p.POS_DeletePhysicalInventoryUploadDetail(nul, R"(["U3","U4"])");
                 return Variant();
             },
             {R"(["U3","U4"])"}},
            {"POS_ExecutePhysicalInventoryCompare",
             [&](auto &p) {
                 p.POS_ExecutePhysicalInventoryCompare(nul, "U5");
                 return Variant();
             },
             {"U5"}},
            {"POS_GetReports",
             [&](auto &p) { return p.POS_GetReports(nul, "ReportTypeID = 84"); },
             {"ReportTypeID = 84"}},
        };
        // The rows must cover every signature, so a method added to the signature list without a
        // row here fails this count.
        QCOMPARE(calls.size(), TKOLMLocalServerMethodsClient::Signatures().size());

        for (int i = 0; i < calls.size(); ++i) {
            const TCall &call = calls.at(i);
            const TServerMethodSignature *signature =
                TKOLMLocalServerMethodsClient::FindSignature(call.Method);
            QVERIFY2(signature, qPrintable(call.Method));
            // All calls share one connection and one server, so the i-th recorded request belongs
            // to the i-th call.
            const Variant result = call.Invoke(*FConnection->Server());

            const TWireRequest request = FServer->Requests().at(i);
            QCOMPARE(request.Command, "TKOLMLocalServerMethods." + call.Method);
            // The request carries the RID as its first parameter, so the counts match the
            // signature exactly, while call.Params is compared from index 1.
            QCOMPARE(request.Params.size(), signature->Params.size());
            QVERIFY2(request.Params.at(0).Value.IsNull(), qPrintable(call.Method + ": RID is not Null"));
            for (int p = 0; p < request.Params.size(); ++p) {
                QCOMPARE(request.Params.at(p).Kind, signature->Params.at(p));
            }
            for (int p = 0; p < call.Params.size(); ++p) {
                QVERIFY2(request.Params.at(p + 1).Value == call.Params.at(p),
                         qPrintable(QString("%1 parameter %2").arg(call.Method).arg(p + 1)));
            }
            // No declared result means an empty Variant; a string result must be EchoHandler's
            // fixed text; any other kind must be the bytes naming this very method.
            if (!signature->Result) {
                QVERIFY(result.IsEmpty());
            } else if (*signature->Result == TWireKind::String) {
                QCOMPARE(result.ToString(), QString("Rojo, Grande"));
            } else {
                QCOMPARE(result.ToBytes(), ("packet:" + call.Method).toUtf8());
            }
        }
    }

    // Two calls of one method prepare one command, yet each request carries its own text, as
    // request 1 holding "SELECT 2" shows; a different method prepares a second command.
    void commandsArePreparedOncePerProxy() {
        TKOLMLocalServerMethodsClient &proxy = *FConnection->Server();
        const std::shared_ptr<TServerChannel> channel = FConnection->SQLConnection()->DBXConnection();
        proxy.GL_OpenQuery(Variant::Null(), "SELECT 1", false);
        proxy.GL_OpenQuery(Variant::Null(), "SELECT 2", false);
        QCOMPARE(channel->PreparedCommands(), 1);
        proxy.POS_GetUsers(Variant::Null(), "1=1");
        QCOMPARE(channel->PreparedCommands(), 2);
        const QList<TWireRequest> requests = FServer->Requests();
        QCOMPARE(requests.at(1).Params.at(1).Value.ToString(), QString("SELECT 2"));

        // The next task opens again: a new proxy prepares its command again.
        FConnection->Close();
        // Reopening gives a new channel whose prepared count starts at 0, so preparation is per
        // proxy, not per process.
        FConnection->Open();
        const std::shared_ptr<TServerChannel> next = FConnection->SQLConnection()->DBXConnection();
        QVERIFY(next != channel);
        QCOMPARE(next->PreparedCommands(), 0);
        FConnection->Server()->GL_OpenQuery(Variant::Null(), "SELECT 3", false);
        QCOMPARE(next->PreparedCommands(), 1);
    }

    void serverErrorTextArrivesUnchanged() {
        // The text mixes JSON, quotes and non-ASCII characters; comparing UTF-8 bytes shows any
        // change of encoding or escaping on the way.
        const QString text = QString::fromUtf8("#EBusinessRuleException{\"Code\":4001,\"Data\":{\"Folio\":"
                                               "\"A-7\"},\"Msg\":\"El inventario ya fue aplicado: "
                                               "«A-7» ¿reintentar?\"}");
        FServer->SetHandler([text](const TWireRequest &) {
            TWireReply reply;
            reply.IsError = true;
            reply.ErrorText = text;
            reply.ErrorClassName = "EBusinessRuleException";
            return reply;
        });
        try {
            FConnection->Server()->POS_SavePhysicalInventory(Variant::Null(), "{}");
            QFAIL("the server's error was swallowed");
        } catch (const ERemoteMethodError &e) {
            QCOMPARE(e.Message().toUtf8(), text.toUtf8());
            QCOMPARE(e.ServerClassName(), QString("EBusinessRuleException"));
        }
        // A method error leaves the connection usable.
        FServer->SetHandler(EchoHandler);
        FConnection->Server()->POS_SavePhysicalInventory(Variant::Null(), "{}");
    }

    void badRepliesAreRefused() {
        // A result of another kind than declared.
        FServer->SetHandler([](const TWireRequest &) {
            TWireReply reply;
            reply.HasResult = true;
            // An Integer result where a String is declared is refused as EWireProtocolError.
            reply.Result = {TWireKind::Integer, Variant(5)};
            return reply;
        });
        QVERIFY_THROWS_EXCEPTION(EWireProtocolError, FConnection->Server()->POS_GetItemCombinationDescription(
                                                         Variant::Null(), "U"));
        // No result where one is declared.
        FServer->SetHandler([](const TWireRequest &) { return TWireReply{}; });
        QVERIFY_THROWS_EXCEPTION(EWireProtocolError,
                                 FConnection->Server()->GL_OpenQuery(Variant::Null(), "S", false));

        // The answer to another request: the stream cannot be trusted, the channel closes.
        FServer->SetHandler([](const TWireRequest &ARequest) {
            TWireReply reply;
            // Answering with an ID 100 past the request's makes the client drop the channel, so
            // Connected turns false and the next call fails with EConnectionError instead of
            // another protocol error.
            reply.ID = ARequest.ID + 100;
            return reply;
        });
        QVERIFY_THROWS_EXCEPTION(EWireProtocolError,
                                 FConnection->Server()->POS_DeletePhysicalInventory(Variant::Null(), "U"));
        QVERIFY(!FConnection->SQLConnection()->Connected());
        QVERIFY_THROWS_EXCEPTION(EConnectionError,
                                 FConnection->Server()->POS_DeletePhysicalInventory(Variant::Null(), "U"));
    }

    void serverVanishingMidCall() {
        FServer->SetHandler([](const TWireRequest &) -> TWireReply {
            // The exception escapes Handle on the server thread and is caught in the fake server's
            // readyRead handler, which aborts the socket, so the client sees the connection vanish
            // while waiting for the reply.
            throw std::runtime_error("drop"); // the fake server aborts the socket
        });
        QVERIFY_THROWS_EXCEPTION(EConnectionError,
                                 FConnection->Server()->GL_OpenQuery(Variant::Null(), "S", false));
        // After Close the connection hands out no proxy at all.
        FConnection->Close();
        QVERIFY(!FConnection->Server());
    }
};

QTEST_GUILESS_MAIN(TestLocalServerMethods)
#include "tst_localservermethods.moc"
