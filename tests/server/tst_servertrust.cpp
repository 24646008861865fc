// Whether the client trusts the server it reached: pinned certificate, fingerprint or CA; plain-text servers.
#include "FakeServer.h"
#include "RemoteConnection.h"
#include "RemoteErrors.h"
#include "SQLConnection.h"
#include "ServerTls.h"
#include "ServerTrust.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks when the client accepts the server it reached, judged against a pinned certificate file,
// a fingerprint or a CA. checkCertificateChain_data generates the certificates, writes them into
// the scratch folder and keeps two of them in FSelf and FIssued. checkCertificateChain then calls
// TServerTrust::Check on those chains directly, with no network. The other two tests open real
// connections to a TFakeServer and count the hellos it received, so a refused server must have
// seen none. Each refusal must arrive as an EConnectionError whose message contains the expected
// text.
class TestServerTrust : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;

    // Puts files into the temporary folder that lives as long as the test object and returns their
    // full paths. Truncate means a name that was written before is replaced rather than appended
    // to.
    QString WriteFile(const QString &AName, const QByteArray &AContent) {
        const QString name = FDir.filePath(AName);
        QFile file(name);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(AContent);
        return name;
    }

    // A connection to the fake server that trusts what `ATrust` names.
    static std::unique_ptr<TSQLConnection> ConnectionTo(const TFakeServer &AServer,
                                                        const TServerTrust &ATrust) {
        // Connects by loopback address and the fake server's own port, so several servers in one
        // run do not collide.
        auto connection = std::make_unique<TSQLConnection>();
        connection->SetParam("HostName", "127.0.0.1");
        connection->SetParam("Port", QString::number(AServer.Port()));
        connection->SetParam("ConnectTimeout", "5000");
        // Trust is set here, before any Open, so the check already applies to the first
        // connection.
        connection->SetServerTrust(ATrust);
        return connection;
    }

private slots:
    // The decision on a server's certificate chain, without a network: what is configured against what the
    // server presents.
    void checkCertificateChain_data() {
        // The "missing file" row names missing.crt, which is never written, so the file read
        // fails.
        QTest::addColumn<QString>("certificateFile"); // a file name in the scratch folder, or empty
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<QString>("server");  // "self": self-signed, "issued": signed by the CA
        QTest::addColumn<QString>("refusal"); // empty: trusted

        // ca and otherCa are made alike, but only ca signs issued. The "another CA" row therefore
        // needs the signature itself to be checked, not just the presence of a CA certificate.
        const TServerTls ca = TServerTls::Generate("Kolm CA", {}, nullptr, true);
        const TServerTls otherCa = TServerTls::Generate("Other CA", {}, nullptr, true);
        const TServerTls self = TServerTls::Generate("self");
        const TServerTls issued = TServerTls::Generate("issued", {"inventario.tienda"}, &ca);
        const TServerTls stranger = TServerTls::Generate("stranger");
        WriteFile("ca.crt", ca.CertificatePem());
        WriteFile("other-ca.crt", otherCa.CertificatePem());
        WriteFile("self.crt", self.CertificatePem());
        WriteFile("stranger.crt", stranger.CertificatePem());
        // The same self certificate in DER form, so the pinned-file reader is tested on both
        // encodings.
        WriteFile("self.der", self.Certificate().toDer());
        // Readable but not a certificate, to separate "cannot read" from "no certificate inside".
        WriteFile("garbage.crt", "not a certificate");
        // QtTest runs this data function before the test function, and the rows carry only file
        // names. These fields keep the chains whose certificates were written to the files, so
        // checkCertificateChain checks the same certificates.
        FSelf = self;
        FIssued = issued;

        const QString selfPrint = self.Fingerprint();
        // Removes the colons and lower-cases the fingerprint, for example "AB:CD:EF" becomes
        // "abcdef". Both spellings must match the same certificate.
        const QString bare = QString(selfPrint).remove(':').toLower();
        const QString mismatch = "El certificado del servidor no coincide con el configurado";
        QTest::newRow("pinned certificate") << "self.crt"
                                            << ""
                                            << "self"
                                            << "";
        QTest::newRow("pinned certificate, DER file") << "self.der"
                                                      << ""
                                                      << "self"
                                                      << "";
        QTest::newRow("fingerprint with colons") << "" << selfPrint << "self"
                                                 << "";
        QTest::newRow("fingerprint, lower case, no colons") << "" << bare << "self"
                                                            << "";
        QTest::newRow("fingerprint and certificate") << "self.crt" << selfPrint << "self"
                                                     << "";
        QTest::newRow("CA that signed it") << "ca.crt"
                                           << ""
                                           << "issued"
                                           << "";
        // A well-formed fingerprint of a different certificate, so this fails on the comparison,
        // not on the format.
        QTest::newRow("wrong fingerprint") << "" << issued.Fingerprint() << "self" << mismatch;
        QTest::newRow("another server's certificate") << "stranger.crt"
                                                      << ""
                                                      << "self" << mismatch;
        QTest::newRow("another CA") << "other-ca.crt"
                                    << ""
                                    << "issued" << mismatch;
        // The CA does sign issued, so the refusal shows that a configured fingerprint must also
        // match when a CA is given.
        QTest::newRow("CA, fingerprint of another") << "ca.crt" << selfPrint << "issued" << mismatch;
        QTest::newRow("a CA does not vouch for a self-signed server") << "ca.crt"
                                                                      << ""
                                                                      << "self" << mismatch;
        // With neither file nor fingerprint the server is refused, and the message names the
        // ServerFingerprint setting.
        QTest::newRow("nothing configured") << ""
                                            << ""
                                            << "self"
                                            << "ServerFingerprint";
        // Only part of a valid fingerprint, so the refusal comes from the format check before any
        // comparison.
        QTest::newRow("fingerprint too short") << "" << selfPrint.left(40) << "self"
                                               << "no es una huella SHA-256";
        // Sixty-four characters, the length of a bare SHA-256 hex fingerprint, but not hexadecimal
        // digits.
        QTest::newRow("fingerprint not hexadecimal") << "" << QString(64, 'G') << "self"
                                                     << "no es una huella";
        QTest::newRow("missing file") << "missing.crt"
                                      << ""
                                      << "self"
                                      << "No se puede leer el certificado";
        QTest::newRow("file without certificate") << "garbage.crt"
                                                  << ""
                                                  << "self"
                                                  << "no contiene ningún certificado";
    }

    void checkCertificateChain() {
        QFETCH(QString, certificateFile);
        QFETCH(QString, fingerprint);
        QFETCH(QString, server);
        QFETCH(QString, refusal);
        // An empty file name becomes a null string instead of FDir.filePath(""), which would name
        // the folder itself rather than no file.
        const TServerTrust trust(certificateFile.isEmpty() ? QString() : FDir.filePath(certificateFile),
                                 fingerprint);
        const QList<QSslCertificate> chain = (server == "self" ? FSelf : FIssued).Chain();
        // Success passes only for rows with no refusal. Any EConnectionError must carry the row's
        // text. Other exception types escape and fail the test.
        try {
            trust.Check(chain);
            QVERIFY2(refusal.isEmpty(), "trusted a server it should refuse");
        } catch (const EConnectionError &error) {
            QVERIFY2(!refusal.isEmpty(), qPrintable(error.Message()));
            QVERIFY2(error.Message().contains(refusal), qPrintable(error.Message()));
        }
    }

    // End to end: the trusted server gets the hello; an untrusted or plain-text one gets nothing of ours.
    void connectionRefusesUntrustedAndPlainTextServers_data() {
        QTest::addColumn<bool>("plainText");
        QTest::addColumn<bool>("rightFingerprint");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("trusted") << false << true << "";
        QTest::newRow("certificate mismatch") << false << false << "no coincide con el configurado";
        QTest::newRow("plain-text server") << true << true << "no usa una conexión cifrada";
    }

    void connectionRefusesUntrustedAndPlainTextServers() {
        QFETCH(bool, plainText);
        QFETCH(bool, rightFingerprint);
        QFETCH(QString, refusal);
        TFakeServer server(plainText ? TFakeServer::TTransport::PlainText : TFakeServer::TTransport::Tls);
        // The wrong fingerprint comes from a freshly generated certificate, so it is well-formed
        // but cannot match the server.
        const QString fingerprint =
            rightFingerprint ? server.Fingerprint() : TServerTls::Generate("impostor").Fingerprint();
        // The default-constructed first argument names no certificate file, so only the
        // fingerprint decides trust.
        auto connection = ConnectionTo(server, TServerTrust({}, fingerprint));
        connection->SetParam("Machine", "CAJA 1");
        try {
            connection->Open();
            QVERIFY2(refusal.isEmpty(), "connected to a server it should refuse");
            QVERIFY(connection->Connected());
            QCOMPARE(connection->ServerName(), QString("fake"));
            // Exactly one hello reached the server, so the trust check did not stop a trusted
            // connection.
            QCOMPARE(server.Hellos().size(), 1);
        } catch (const EConnectionError &error) {
            QVERIFY2(!refusal.isEmpty(), qPrintable(error.Message()));
            QVERIFY2(error.Message().contains(refusal), qPrintable(error.Message()));
            QVERIFY(!connection->Connected());
            // The refusal happens before the hello is written, so neither the untrusted nor the
            // plain-text server receives the Machine property or anything else.
            QVERIFY(server.Hellos().isEmpty());
        }
    }

    // The configuration file names the trust; a relative certificate path is the file's neighbour, and
    // neither key travels to the server as a property.
    void remoteConnectionTakesTrustFromTheConfigurationFile() {
        TFakeServer server;
        WriteFile("server.crt", server.Tls().CertificatePem());
        // The ini uses CRLF line ends and a bare file name for ServerCertificate.
        const QString ini = WriteFile(
            "Kolm.Inventory.ini",
            "[Connection]\r\nHostName=127.0.0.1\r\nPort=" + QByteArray::number(server.Port()) +
                "\r\nServerCertificate=server.crt\r\nServerFingerprint=" + server.Fingerprint().toLatin1() +
                "\r\n");
        TConnectionIdentity identity;
        identity.StoreID = 1;
        identity.Machine = "CAJA";
        TRemoteConnection connection{TConfigurationIni(ini), identity};
        // The relative name resolves against the ini file's folder, which is FDir, not against the
        // working directory.
        QCOMPARE(connection.SQLConnection()->ServerTrust().CertificateFile(), FDir.filePath("server.crt"));
        connection.Open();
        QVERIFY(connection.Active());
        connection.Close();
        QCOMPARE(server.Hellos().size(), 1);
        // Every hello property is scanned, so neither ServerCertificate nor ServerFingerprint may
        // appear under any Server prefix.
        for (const auto &property : server.Hellos().first()) {
            QVERIFY2(!property.first.startsWith("Server"), qPrintable(property.first));
        }
    }

private:
    // Written by checkCertificateChain_data and read per row by checkCertificateChain.
    TServerTls FSelf;
    TServerTls FIssued;
};

QTEST_GUILESS_MAIN(TestServerTrust)
#include "tst_servertrust.moc"
