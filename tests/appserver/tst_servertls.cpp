// The application server's TLS: its certificate and key files, a store's own certificate, plain-text peers.
#include "AppServerFixture.h"
#include "RemoteErrors.h"
#include "ServerTls.h"
#include "ServerTrust.h"
#include "WireProtocol.h"

#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

int Mode(const QString &AFileName) {
    struct stat info = {};
    if (::stat(QFile::encodeName(AFileName).constData(), &info) != 0) {
        return -1;
    }
    return int(info.st_mode & 07777);
}

void WriteFile(const QString &AName, const QByteArray &AContent) {
    QFile file(AName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(AContent);
}

// Opens a connection trusting `ATrust` and runs one statement through it.
std::unique_ptr<TSQLConnection> OpenTo(const TAppServer &AServer, const TServerTrust &ATrust) {
    auto connection = std::make_unique<TSQLConnection>();
    connection->SetParam("HostName", "127.0.0.1");
    connection->SetParam("Port", QString::number(AServer.Port()));
    connection->SetServerTrust(ATrust);
    connection->Open();
    return connection;
}

} // namespace

class TestServerTls : public QObject {
    Q_OBJECT

private slots:
    // The first start creates the key (owner only), the certificate and the database (owner only, with its
    // WAL files); a restart uses the same certificate.
    void firstStartCreatesPrivateFilesAndKeepsThem() {
        QTemporaryDir dir;
        const QString db = dir.filePath("tienda.db");
        TAppServerOptions options;
        options.DatabaseFile = db;
        options.Port = 0;
        options.Workers = 1;
        QString fingerprint;
        {
            TAppServer server(options);
            server.Start();
            fingerprint = server.CertificateFingerprint();
            QCOMPARE(server.CertificateFile(), db + ".crt");
            QCOMPARE(Mode(db + ".key"), 0600);
            QCOMPARE(Mode(db), 0600);
            for (const char *suffix : {"-wal", "-shm"}) {
                if (QFile::exists(db + suffix)) {
                    QCOMPARE(Mode(db + suffix), 0600);
                }
            }
            const TServerTls stored = TServerTls::Load(db + ".crt", db + ".key");
            QCOMPARE(stored.Fingerprint(), fingerprint);
            const auto names = stored.Certificate().subjectAlternativeNames();
            QVERIFY(names.values(QSsl::DnsEntry).contains("localhost"));
            QVERIFY(names.values(QSsl::IpAddressEntry).contains("127.0.0.1"));
            QVERIFY(stored.Certificate().expiryDate() > QDateTime::currentDateTimeUtc().addYears(10));
            // The connection's own use: a client that pins the certificate file.
            auto connection = OpenTo(server, TServerTrust(db + ".crt", {}));
            QVERIFY(connection->Connected());
        }
        TAppServer again(options);
        again.Start();
        QCOMPARE(again.CertificateFingerprint(), fingerprint);
    }

    // A store's own certificate, signed by its CA: clients that trust the CA connect, although the
    // certificate names another host than the address they connect to.
    void storeCertificateSignedByItsCa() {
        QTemporaryDir dir;
        const TServerTls ca = TServerTls::Generate("Tiendas CA", {}, nullptr, true);
        const TServerTls own =
            TServerTls::Generate("inventario.tienda.example", {"inventario.tienda.example"}, &ca);
        own.Save(dir.filePath("own.crt"), dir.filePath("own.key"));
        WriteFile(dir.filePath("ca.crt"), ca.CertificatePem());
        TAppServerOptions options;
        options.DatabaseFile = dir.filePath("tienda.db");
        options.Port = 0;
        options.Workers = 1;
        options.TlsCertificateFile = dir.filePath("own.crt");
        options.TlsKeyFile = dir.filePath("own.key");
        TAppServer server(options);
        server.Start();
        QCOMPARE(server.CertificateFingerprint(), own.Fingerprint());
        QVERIFY(!QFile::exists(options.DatabaseFile + ".key"));
        QVERIFY(OpenTo(server, TServerTrust(dir.filePath("ca.crt"), {}))->Connected());
        QVERIFY_THROWS_EXCEPTION(EConnectionError,
                                 OpenTo(server, TServerTrust({}, TServerTls::Generate("x").Fingerprint())));
    }

    // Certificate files that cannot serve stop the start with a clear text.
    void unusableCertificateRefusedAtStart_data() {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("message");
        QTest::newRow("key of another certificate") << "a.crt"
                                                    << "b.key"
                                                    << "does not match the certificate";
        QTest::newRow("missing certificate") << "none.crt"
                                             << "a.key"
                                             << "Cannot read the TLS certificate";
        QTest::newRow("key file is a certificate") << "a.crt"
                                                   << "a.crt"
                                                   << "holds no PEM private key";
        QTest::newRow("certificate without key") << "a.crt"
                                                 << ""
                                                 << "give both";
        QTest::newRow("default key lost") << ""
                                          << ""
                                          << "is missing";
    }

    void unusableCertificateRefusedAtStart() {
        QFETCH(QString, certificate);
        QFETCH(QString, key);
        QFETCH(QString, message);
        QTemporaryDir dir;
        TServerTls::Generate("a").Save(dir.filePath("a.crt"), dir.filePath("a.key"));
        TServerTls::Generate("b").Save(dir.filePath("b.crt"), dir.filePath("b.key"));
        TAppServerOptions options;
        options.DatabaseFile = dir.filePath("tienda.db");
        options.Port = 0;
        options.TlsCertificateFile = certificate.isEmpty() ? QString() : dir.filePath(certificate);
        options.TlsKeyFile = key.isEmpty() ? QString() : dir.filePath(key);
        if (certificate.isEmpty()) {
            // A certificate beside the database whose key is gone.
            QVERIFY(QFile::copy(dir.filePath("a.crt"), options.DatabaseFile + ".crt"));
        }
        TAppServer server(options);
        try {
            server.Start();
            QFAIL("the server started");
        } catch (const Exception &error) {
            QVERIFY2(error.Message().contains(message), qPrintable(error.Message()));
        }
        QVERIFY(!server.IsRunning());
    }

    // A client of the time before TLS sends its hello in clear: it is closed without an answer, and the
    // connections around it are served.
    void plainTextClientIsClosedAndOthersAreServed() {
        TAppServerFixture fixture;
        auto before = fixture.Connect();
        TKOLMLocalServerMethodsClient methods(before->DBXConnection());

        QTcpSocket plain;
        plain.connectToHost(QHostAddress::LocalHost, fixture.Server().Port());
        QVERIFY(plain.waitForConnected(5000));
        TWireHello hello;
        hello.Version = TWireProtocol::Version;
        hello.Properties = {{"StoreID", "1"}, {"UserID", "1"}};
        plain.write(TWireProtocol::Frame(TWireProtocol::Encode(hello)));
        QVERIFY(plain.waitForDisconnected(10000));
        // Whatever came back is a TLS alert at most, never a frame of the protocol.
        const QByteArray answer = plain.readAll();
        QVERIFY(answer.isEmpty() || answer.at(0) == char(0x15));

        const auto count = [](TKOLMLocalServerMethodsClient &AMethods) {
            return TAppServerFixture::Load(
                       AMethods.GL_OpenQuery(Variant::Null(), "SELECT COUNT(*) AS N FROM Item", false))
                ->FieldByName("N")
                ->AsInteger();
        };
        QCOMPARE(count(methods), 7);
        auto after = fixture.Connect();
        TKOLMLocalServerMethodsClient later(after->DBXConnection());
        QCOMPARE(count(later), 7);
    }
};

QTEST_GUILESS_MAIN(TestServerTls)
#include "tst_servertls.moc"
