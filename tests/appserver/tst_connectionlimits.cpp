// The server's connections stay bounded whatever peers do: stalled, trickling and idle peers are closed by
// their deadlines while other clients are served, connections over a limit are refused with a clear text,
// expanding requests and ZIP bombs are refused before they are expanded, a call that runs out of memory
// ends alone, and keep-alives carry a long call past the client's patience for silence.

#include "AppServerFixture.h"
#include "BusinessRule.h"
#include "DataSetHelpers.h"
#include "LocalServerMethods.h"
#include "RemoteErrors.h"
#include "SQLConnection.h"
#include "SaveDocument.h"
#include "ServerChannel.h"
#include "ServerTrust.h"
#include "WireProtocol.h"

#include <QCborStreamWriter>
#include <QSslSocket>
#include <QtTest>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

// A second server, with the options under test, on the fixture's database; its log is kept in memory.
class TLimitedServer {
public:
    explicit TLimitedServer(const std::function<void(TAppServerOptions &)> &AConfigure) {
        TAppServerOptions options;
        options.DatabaseFile = FFixture.Database();
        options.Port = 0;
        options.Workers = 2;
        options.Log = [this](const QString &ALine) {
            std::lock_guard<std::mutex> lock(FMutex);
            FLog << ALine;
        };
        AConfigure(options);
        FServer = std::make_unique<TAppServer>(options);
        FServer->Start();
    }

    TAppServerFixture &Fixture() { return FFixture; }
    quint16 Port() const { return FServer->Port(); }

    // A logged-in connection of the program (user 0: without a session).
    std::unique_ptr<TSQLConnection> Connect(int AUserID = 1) const {
        auto connection = std::make_unique<TSQLConnection>();
        if (AUserID > 0) {
            connection->SetSessionToken(FFixture.SessionToken(1, AUserID));
        }
        connection->SetParam("StoreID", "1");
        connection->SetParam("Machine", "PRUEBAS01");
        connection->SetParam("UserID", QString::number(AUserID));
        connection->SetParam("HostName", "127.0.0.1");
        connection->SetParam("Port", QString::number(FServer->Port()));
        connection->SetServerTrust(TServerTrust({}, FServer->CertificateFingerprint()));
        connection->Open();
        return connection;
    }

    // A TLS socket to the server, nothing sent yet.
    std::unique_ptr<QSslSocket> Raw() const {
        return TServerTrust({}, FServer->CertificateFingerprint())
            .Connect(QStringLiteral("127.0.0.1"), FServer->Port(), 5000);
    }

    // A TLS socket that said hello (with a session unless `ALoggedIn` is false) and read the reply.
    std::unique_ptr<QSslSocket> Greeted(bool ALoggedIn = true) const {
        auto socket = Raw();
        TWireHello hello;
        hello.Version = TWireProtocol::Version;
        hello.Properties = {{"StoreID", "1"}, {"Machine", "PRUEBAS01"}};
        if (ALoggedIn) {
            hello.Session = FFixture.SessionToken();
        }
        TWireProtocol::WriteFrame(*socket, TWireProtocol::Encode(hello), 5000);
        const TWireMessage reply = TWireProtocol::Decode(TWireProtocol::ReadFrame(*socket, 5000));
        const auto *helloReply = std::get_if<TWireHelloReply>(&reply);
        if (!helloReply || helloReply->Authenticated != ALoggedIn) {
            throw Exception("unexpected hello reply");
        }
        return socket;
    }

    // Whether a log line contains the text.
    bool Logged(const QString &AText) const {
        std::lock_guard<std::mutex> lock(FMutex);
        return std::any_of(FLog.begin(), FLog.end(),
                           [&](const QString &ALine) { return ALine.contains(AText); });
    }
    QString Log() const {
        std::lock_guard<std::mutex> lock(FMutex);
        return FLog.join('\n');
    }

private:
    TAppServerFixture FFixture;
    mutable std::mutex FMutex;
    QStringList FLog;
    std::unique_ptr<TAppServer> FServer;
};

// The number of items, read through a connection: the sign that a client is served.
int CountItems(TSQLConnection &AConnection) {
    TKOLMLocalServerMethodsClient methods(AConnection.DBXConnection());
    return TAppServerFixture::Load(
               methods.GL_OpenQuery(Variant::Null(), "SELECT COUNT(*) AS N FROM Item", false))
        ->FieldByName("N")
        ->AsInteger();
}

// The payload of a GL_GetTableSchema request whose one parameter is a value built by `AWriteValue`.
QByteArray RequestPayload(const std::function<void(QCborStreamWriter &)> &AWriteValue) {
    QByteArray out;
    QCborStreamWriter writer(&out);
    writer.startMap(4);
    writer.append(QLatin1String("msg"));
    writer.append(QLatin1String("request"));
    writer.append(QLatin1String("id"));
    writer.append(quint64(1));
    writer.append(QLatin1String("command"));
    writer.append(QLatin1String("TKOLMLocalServerMethods.GL_GetTableSchema"));
    writer.append(QLatin1String("params"));
    writer.startArray(2);
    writer.startArray(2);
    writer.append(qint64(0));
    AWriteValue(writer);
    writer.endArray();
    writer.startArray(2);
    writer.append(qint64(1));
    writer.append(QLatin1String("Item"));
    writer.endArray();
    writer.endArray();
    writer.endMap();
    return out;
}

} // namespace

class TstConnectionLimits : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { TSaveDocument::SetMaxInflate(TSaveDocument::DefaultMaxInflate); }

    // Each kind of stalled peer is closed by its own deadline, and a normal client is served meanwhile.
    void stalledPeersAreClosedWhileOthersAreServed_data() {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("reason");
        QTest::newRow("plain TCP, no handshake") << "tcp"
                                                 << "no TLS handshake within 1500 ms";
        QTest::newRow("handshake, no hello") << "tls"
                                             << "no hello within 1500 ms";
        QTest::newRow("hello frame trickles") << "hello-trickle"
                                              << "bytes not complete within 30";
        QTest::newRow("request frame trickles") << "request-trickle"
                                                << "bytes not complete within 30";
        QTest::newRow("a 200 MiB frame announced, a few bytes sent") << "large-trickle"
                                                                     << "bytes not complete within 30";
        QTest::newRow("idle after the hello") << "idle"
                                              << "idle for 600 ms";
    }

    void stalledPeersAreClosedWhileOthersAreServed() {
        QFETCH(QString, peer);
        QFETCH(QString, reason);
        TLimitedServer server([](TAppServerOptions &AOptions) {
            AOptions.HelloTimeoutMs = 1500;
            AOptions.FrameTimeoutMs = 300;
            AOptions.IdleTimeoutMs = 600;
        });
        std::unique_ptr<QTcpSocket> stalled;
        if (peer == "tcp") {
            stalled = std::make_unique<QTcpSocket>();
            stalled->connectToHost(QHostAddress::LocalHost, server.Port());
            QVERIFY(stalled->waitForConnected(5000));
        } else if (peer == "tls") {
            stalled = server.Raw();
        } else if (peer == "hello-trickle") {
            stalled = server.Raw();
            TWireHello hello;
            hello.Version = TWireProtocol::Version;
            stalled->write(TWireProtocol::Frame(TWireProtocol::Encode(hello)).left(12));
        } else if (peer == "request-trickle") {
            stalled = server.Greeted();
            TWireRequest request;
            request.ID = 1;
            request.Command = "TKOLMLocalServerMethods.GL_GetTableSchema";
            request.Params = {{TWireKind::OleVariant, Variant::Null()}, {TWireKind::String, Variant("Item")}};
            stalled->write(TWireProtocol::Frame(TWireProtocol::Encode(request)).left(20));
        } else if (peer == "large-trickle") {
            stalled = server.Greeted();
            stalled->write(QByteArray::fromHex("0c800000") + QByteArray(100, 'x'));
        } else {
            stalled = server.Greeted();
        }
        QVERIFY(stalled->waitForBytesWritten(1000) || stalled->bytesToWrite() == 0);

        // Served while the stalled peer holds its connection.
        auto client = server.Connect();
        QCOMPARE(CountItems(*client), 7);

        QTRY_VERIFY2_WITH_TIMEOUT(server.Logged(reason), qPrintable(server.Log()), 10000);
        QVERIFY(stalled->state() == QAbstractSocket::UnconnectedState || stalled->waitForDisconnected(5000));
        QCOMPARE(CountItems(*server.Connect()), 7);
    }

    // Connections that sit idle after their hello hold no database connection and no call worker: with
    // more of them open than calls may run at once (and than there were connection threads once), a normal
    // client is still served and a new connection still opens.
    void manyIdleConnectionsDoNotStarveCalls() {
        TLimitedServer server([](TAppServerOptions &AOptions) {
            AOptions.Workers = 1;
            AOptions.ConnectionLimits.MaxPerAddress = 0;
        });
        auto busy = server.Connect();
        std::vector<std::unique_ptr<QSslSocket>> idle;
        for (int i = 0; i < 300; ++i) {
            idle.push_back(server.Greeted(i % 2 == 0));
        }
        QCOMPARE(CountItems(*busy), 7);
        QCOMPARE(CountItems(*server.Connect()), 7);
        for (const auto &socket : idle) {
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
        }
    }

    // Connections over a limit get the refusal in the reply to their hello; a place that frees up is
    // taken again.
    void connectionsOverALimitAreRefusedClearly_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("perAddress");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("per address") << 0 << 2
                                     << "El equipo 127.0.0.1 ya tiene el máximo de 2 conexiones abiertas";
        QTest::newRow("in total") << 2 << 0 << "El servidor tiene el máximo de 2 conexiones abiertas";
    }

    void connectionsOverALimitAreRefusedClearly() {
        QFETCH(int, total);
        QFETCH(int, perAddress);
        QFETCH(QString, refusal);
        TLimitedServer server([&](TAppServerOptions &AOptions) {
            AOptions.ConnectionLimits.MaxTotal = total;
            AOptions.ConnectionLimits.MaxPerAddress = perAddress;
        });
        auto first = server.Connect();
        auto second = server.Connect();
        try {
            server.Connect();
            QFAIL("a connection over the limit was accepted");
        } catch (const EConnectionError &error) {
            QVERIFY2(error.Message().startsWith(refusal), qPrintable(error.Message()));
        }
        QCOMPARE(CountItems(*second), 7);

        first->Close();
        std::unique_ptr<TSQLConnection> third;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                try {
                    third = server.Connect();
                } catch (const EConnectionError &) {
                }
                return third != nullptr;
            }(),
            10000);
        QCOMPARE(CountItems(*third), 7);
    }

    // A request that would expand in memory is refused before it is decoded into values; the server goes on.
    void expandingRequestsAreRefused_data() {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a large frame before the login") << false << "nulls"
                                                        << "exceeds the limit of 65536 bytes";
        QTest::newRow("two million nulls") << true << "nulls"
                                           << "more than 1000000 values";
        QTest::newRow("arrays nested 100 deep") << true << "deep"
                                                << "nested deeper than 32 levels";
        QTest::newRow("an array announcing 4 billion items") << true << "announced"
                                                             << "a container announces 4000000000 items";
    }

    void expandingRequestsAreRefused() {
        QFETCH(bool, loggedIn);
        QFETCH(QString, shape);
        QFETCH(QString, reason);
        TLimitedServer server([](TAppServerOptions &) {});
        auto socket = server.Greeted(loggedIn);
        QByteArray payload;
        if (shape == "nulls") {
            payload = RequestPayload([](QCborStreamWriter &AWriter) {
                AWriter.startArray(2000000);
                for (int i = 0; i < 2000000; ++i) {
                    AWriter.appendNull();
                }
                AWriter.endArray();
            });
        } else if (shape == "deep") {
            payload = RequestPayload([](QCborStreamWriter &AWriter) {
                for (int i = 0; i < 100; ++i) {
                    AWriter.startArray(1);
                }
                AWriter.appendNull();
                for (int i = 0; i < 100; ++i) {
                    AWriter.endArray();
                }
            });
        } else {
            payload = RequestPayload([](QCborStreamWriter &AWriter) {
                // The header alone: 0x9A + 4-byte length, then a single null.
                AWriter.startArray(1);
                AWriter.appendNull();
                AWriter.endArray();
            });
            // Replace the 1-item array header (0x81) of the value with one announcing 4,000,000,000.
            const qsizetype at = payload.indexOf(QByteArray::fromHex("8200"
                                                                     "81f6"));
            QVERIFY(at >= 0);
            payload.replace(at + 2, 1, QByteArray::fromHex("9aee6b2800"));
        }
        socket->write(TWireProtocol::Frame(payload));
        QVERIFY(socket->waitForDisconnected(20000) || socket->state() == QAbstractSocket::UnconnectedState);
        QTRY_VERIFY2_WITH_TIMEOUT(server.Logged(reason), qPrintable(server.Log()), 10000);
        QCOMPARE(CountItems(*server.Connect()), 7);
    }

    // ZIP members are inflated within the limit of the whole save: one member past it and several that
    // pass it together are refused with a clear text and nothing is stored.
    void zipBombsAreRefused_data() {
        QTest::addColumn<double>("limitPerPacket");
        QTest::addColumn<bool>("twoMembers");
        QTest::addColumn<bool>("refused");
        QTest::newRow("one member past the limit") << 0.5 << false << true;
        QTest::newRow("two members together past the limit") << 1.5 << true << true;
        QTest::newRow("within the limit") << 1.5 << false << false;
    }

    void zipBombsAreRefused() {
        QFETCH(double, limitPerPacket);
        QFETCH(bool, twoMembers);
        QFETCH(bool, refused);
        TLimitedServer server([](TAppServerOptions &) {});
        const QList<TAppServerFixture::TColumn> columns{{"UUID", ftWideString, 36},
                                                        {"Description", ftWideString, 100},
                                                        {"StoreID", ftInteger},
                                                        {"WarehouseID", ftInteger},
                                                        {"PhysicalInventoryType", ftInteger},
                                                        {"DocumentDate", ftDateTime},
                                                        {"DocumentStatusID", ftInteger},
                                                        {"RecordStatusID", ftInteger}};
        constexpr int rows = 3000;
        QList<VariantList> packetRows;
        for (int i = 0; i < rows; ++i) {
            packetRows.append({QString("BOMB-%1").arg(i), QString(100, 'A'), 1, 1, 1,
                               Variant::FromDateTime(DateTimeUtil::Now()), 3, 1});
        }
        const QString hex = TAppServerFixture::PacketHex(columns, packetRows);
        const qint64 packetSize = UnzipDataPacket(QByteArray::fromHex(hex.toLatin1())).size();
        QVERIFY(hex.size() / 2 * 10 < packetSize); // what travels is small; what it inflates to is not
        TSaveDocument::SetMaxInflate(qint64(packetSize * limitPerPacket));
        QList<std::pair<QString, QString>> members{{"PhysicalInventory", hex}};
        if (twoMembers) {
            members.append({"PhysicalInventoryUpload", hex});
        }
        auto connection = server.Connect();
        TKOLMLocalServerMethodsClient methods(connection->DBXConnection());
        QString error;
        try {
            methods.POS_SavePhysicalInventory(Variant::Null(), TAppServerFixture::Document(members));
        } catch (const ERemoteMethodError &failure) {
            error = failure.Message();
        }
        const int stored = server.Fixture()
                               .Scalar("SELECT COUNT(*) FROM PhysicalInventory WHERE UUID LIKE 'BOMB-%'")
                               .ToInt();
        if (refused) {
            QVERIFY2(error.startsWith(EBusinessRuleException::Marker()) &&
                         error.contains("excede el tamaño máximo de") &&
                         error.contains("una vez descomprimido"),
                     qPrintable(error));
            QCOMPARE(stored, 0);
        } else {
            QCOMPARE(error, QString());
            QCOMPARE(stored, rows);
        }
        QCOMPARE(CountItems(*connection), 7);
    }

    // A call that runs out of memory (or fails with any other exception of the runtime) is answered with
    // an error; its connection and the others go on.
    void exceptionsInOneCallEndOnlyThatCall_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("out of memory") << "bad_alloc"
                                       << "El servidor no tiene memoria suficiente para esta operación";
        QTest::newRow("another runtime exception") << "length_error"
                                                   << "vector too long";
    }

    void exceptionsInOneCallEndOnlyThatCall() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        TLimitedServer server([&](TAppServerOptions &AOptions) {
            AOptions.BeforeCall = [kind](const QString &ACommand) {
                if (!ACommand.endsWith(".POS_GetStores")) {
                    return;
                }
                if (kind == "bad_alloc") {
                    throw std::bad_alloc();
                }
                throw std::length_error("vector too long");
            };
        });
        auto connection = server.Connect();
        auto other = server.Connect();
        TKOLMLocalServerMethodsClient methods(connection->DBXConnection());
        try {
            methods.POS_GetStores(Variant::Null(), "");
            QFAIL("the failed call returned a result");
        } catch (const ERemoteMethodError &error) {
            QVERIFY2(error.Message().startsWith(text), qPrintable(error.Message()));
        }
        QVERIFY(connection->Connected());
        QCOMPARE(CountItems(*connection), 7);
        QCOMPARE(CountItems(*other), 7);
    }

    // The client gives up on a server that sends nothing for longer than its patience; keep-alives sent
    // during a long call keep it waiting for the answer.
    void keepAlivesCarryALongCall_data() {
        QTest::addColumn<int>("keepAliveMs");
        QTest::addColumn<bool>("answered");
        QTest::newRow("keep-alives more often than the client's patience") << 100 << true;
        QTest::newRow("silence longer than the client's patience") << 60000 << false;
    }

    void keepAlivesCarryALongCall() {
        QFETCH(int, keepAliveMs);
        QFETCH(bool, answered);
        std::atomic<bool> slow{false};
        TLimitedServer server([&](TAppServerOptions &AOptions) {
            AOptions.KeepAliveIntervalMs = keepAliveMs;
            AOptions.BeforeCall = [&slow](const QString &) {
                if (slow) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                }
            };
        });
        auto connection = server.Connect();
        connection->DBXConnection()->SetSilenceTimeoutMs(500);
        slow = true;
        QString error;
        int count = 0;
        try {
            count = CountItems(*connection);
        } catch (const EConnectionError &failure) {
            error = failure.Message();
        }
        slow = false;
        if (answered) {
            QCOMPARE(error, QString());
            QCOMPARE(count, 7);
            QVERIFY(connection->Connected());
        } else {
            QVERIFY2(error.startsWith(TServerChannel::NoResponseText), qPrintable(error));
            QVERIFY(!connection->Connected());
        }
    }
};

QTEST_GUILESS_MAIN(TstConnectionLimits)
#include "tst_connectionlimits.moc"
