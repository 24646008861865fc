/*
 * Opens a TLS connection and decides whether the peer is the configured server. The server can be
 * recognised by a SHA-256 fingerprint, by an exact match with a configured certificate, or by a
 * chain that OpenSSL verifies up to the configured anchors. The system's CAs play no part in that
 * decision. Connect first checks the configuration, then connects and completes the handshake
 * within one deadline, and finally runs Check on the peer's chain. Any failure aborts the socket
 * before raising EConnectionError.
 */
#include "ServerTrust.h"

#include "RemoteErrors.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace {

// A deleter that calls the matching OpenSSL free function, so each handle type below is released
// once when its unique_ptr goes out of scope.
template <typename T, void (*Free)(T *)> struct TOpenSslFree {
    void operator()(T *AObject) const { Free(AObject); }
};
using TX509 = std::unique_ptr<X509, TOpenSslFree<X509, X509_free>>;
using TX509Store = std::unique_ptr<X509_STORE, TOpenSslFree<X509_STORE, X509_STORE_free>>;
using TX509StoreContext = std::unique_ptr<X509_STORE_CTX, TOpenSslFree<X509_STORE_CTX, X509_STORE_CTX_free>>;

// Frees every certificate in the stack and then the stack itself, so certificates pushed onto the
// stack belong to it.
void FreeStack(STACK_OF(X509) * AStack) {
    sk_X509_pop_free(AStack, X509_free);
}
using TX509Stack = std::unique_ptr<STACK_OF(X509), TOpenSslFree<STACK_OF(X509), FreeStack>>;

TX509 ToX509(const QSslCertificate &ACertificate) {
    const QByteArray der = ACertificate.toDer();
    const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
    // d2i_X509 returns null for DER it cannot parse, which gives an empty handle that callers
    // test.
    return TX509(d2i_X509(nullptr, &data, long(der.size())));
}

// True when `AChain` (the server's certificate first, then the intermediates it sent) leads to one of
// `AAnchors`. The anchors may be intermediate CAs; the host name is not checked.
bool ChainLeadsTo(const QList<QSslCertificate> &AChain, const QList<QSslCertificate> &AAnchors) {
    const TX509Store store(X509_STORE_new());
    const TX509Stack untrusted(sk_X509_new_null());
    const TX509StoreContext context(X509_STORE_CTX_new());
    const TX509 leaf = ToX509(AChain.first());
    // A failed allocation or an unparseable server certificate counts as not verified.
    if (!store || !untrusted || !context || !leaf) {
        return false;
    }
    for (const QSslCertificate &anchor : AAnchors) {
        const TX509 certificate = ToX509(anchor);
        if (certificate) {
            // An anchor that does not parse is skipped rather than failing the whole check.
            X509_STORE_add_cert(store.get(), certificate.get());
        }
    }
    for (qsizetype i = 1; i < AChain.size(); ++i) {
        TX509 certificate = ToX509(AChain.at(i));
        // Ownership passes to the stack only when the push succeeds. Otherwise the handle frees
        // the certificate at the end of the iteration.
        if (certificate && sk_X509_push(untrusted.get(), certificate.get()) > 0) {
            certificate.release();
        }
    }
    if (X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()) != 1) {
        // Clears OpenSSL's per-thread error queue, so these errors are not picked up by a later
        // OpenSSL call on this thread.
        ERR_clear_error();
        return false;
    }
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(context.get());
    // PARTIAL_CHAIN lets verification end at any certificate in the store, not only at a
    // self-signed root, which is how an intermediate CA can serve as an anchor. The purpose
    // setting requires a certificate usable by a TLS server.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    const bool verified = X509_verify_cert(context.get()) == 1;
    ERR_clear_error();
    return verified;
}

EConnectionError Mismatch() {
    // Every failed identity check raises this same error.
    return EConnectionError(QStringLiteral("El certificado del servidor no coincide con el configurado"));
}

} // namespace

// Surrounding whitespace is trimmed, so a value made only of spaces counts as not configured.
TServerTrust::TServerTrust(QString ACertificateFile, QString AFingerprint)
    : FCertificateFile(std::move(ACertificateFile).trimmed()),
      FFingerprint(std::move(AFingerprint).trimmed()) {}

bool TServerTrust::IsConfigured() const {
    return !FCertificateFile.isEmpty() || !FFingerprint.isEmpty();
}

QByteArray TServerTrust::ParseFingerprint(const QString &AText) {
    QString hex;
    for (const QChar c : AText) {
        // Colons and whitespace are dropped, so both the colon-separated and the plain hex forms
        // are accepted. What remains must be 64 hex digits, which is the 32 bytes of a SHA-256
        // digest; any other input yields an empty array.
        if (c != u':' && !c.isSpace()) {
            hex += c;
        }
    }
    if (hex.size() != 64) {
        return {};
    }
    for (const QChar c : hex) {
        if (!((c >= u'0' && c <= u'9') || (c.toLower() >= u'a' && c.toLower() <= u'f'))) {
            return {};
        }
    }
    return QByteArray::fromHex(hex.toLatin1());
}

// Runs before connecting and again on every Check, so a bad setting fails before any network
// traffic.
void TServerTrust::CheckConfiguration() const {
    if (!IsConfigured()) {
        throw EConnectionError(QStringLiteral(
            "No se ha configurado cómo reconocer al servidor: indique en la sección [Connection] de "
            "Kolm.Inventory.ini ServerCertificate (el archivo del certificado del servidor o de la autoridad "
            "que lo firmó) o ServerFingerprint (la huella SHA-256 del certificado del servidor)"));
    }
    if (!FFingerprint.isEmpty() && ParseFingerprint(FFingerprint).isEmpty()) {
        throw EConnectionError(
            QStringLiteral("La huella del servidor configurada (%1) no es una huella SHA-256 válida")
                .arg(FFingerprint));
    }
    if (!FCertificateFile.isEmpty()) {
        // Reads the file only to prove it holds a certificate; the returned list is discarded
        // here.
        ReadCertificates();
    }
}

QList<QSslCertificate> TServerTrust::ReadCertificates() const {
    QFile file(FCertificateFile);
    if (!file.open(QIODevice::ReadOnly)) {
        throw EConnectionError(QStringLiteral("No se puede leer el certificado del servidor configurado "
                                              "\"%1\": %2")
                                   .arg(FCertificateFile, file.errorString()));
    }
    const QByteArray data = file.readAll();
    // PEM is tried first, and DER only when no PEM certificate is found.
    QList<QSslCertificate> certificates = QSslCertificate::fromData(data, QSsl::Pem);
    if (certificates.isEmpty()) {
        certificates = QSslCertificate::fromData(data, QSsl::Der);
    }
    if (certificates.isEmpty()) {
        throw EConnectionError(
            QStringLiteral("El archivo \"%1\" no contiene ningún certificado").arg(FCertificateFile));
    }
    return certificates;
}

void TServerTrust::Check(const QList<QSslCertificate> &APeerChain) const {
    CheckConfiguration();
    if (APeerChain.isEmpty() || APeerChain.first().isNull()) {
        throw Mismatch();
    }
    const QSslCertificate &server = APeerChain.first();
    // The fingerprint and the file are independent checks, so when both are configured the server
    // must pass both.
    if (!FFingerprint.isEmpty() &&
        server.digest(QCryptographicHash::Sha256) != ParseFingerprint(FFingerprint)) {
        throw Mismatch();
    }
    if (!FCertificateFile.isEmpty()) {
        const QList<QSslCertificate> anchors = ReadCertificates();
        const QByteArray der = server.toDer();
        // A byte-for-byte match with a configured certificate accepts the server without chain
        // verification, so a self-signed server certificate can be pinned by file.
        const bool pinned = std::any_of(anchors.begin(), anchors.end(), [&](const QSslCertificate &AAnchor) {
            return AAnchor.toDer() == der;
        });
        if (!pinned && !ChainLeadsTo(APeerChain, anchors)) {
            throw Mismatch();
        }
    }
}

std::unique_ptr<QSslSocket> TServerTrust::Connect(const QString &AHost, quint16 APort, int ATimeoutMs) const {
    CheckConfiguration();
    if (!QSslSocket::supportsSsl()) {
        throw EConnectionError(
            QStringLiteral("TLS is not available: Qt's OpenSSL backend cannot be loaded (%1)")
                .arg(QSslSocket::sslLibraryVersionString()));
    }
    // One deadline spans both the TCP connect and the TLS handshake. For example, 5000 ms with a
    // connect that takes 1200 ms leaves 3800 ms for the handshake, and at least 1 ms is always
    // passed on.
    const QDeadlineTimer deadline(ATimeoutMs);
    auto socket = std::make_unique<QSslSocket>();
    QSslConfiguration configuration = socket->sslConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // The certificate is judged by `Check` against what the store configured, not by the system's CAs.
    configuration.setPeerVerifyMode(QSslSocket::QueryPeer);
    socket->setSslConfiguration(configuration);
    socket->connectToHostEncrypted(AHost, APort);
    if (!socket->waitForConnected(ATimeoutMs)) {
        // A connect time-out is reported with the configured limit, and any other failure with the
        // socket's own text.
        const QString reason = socket->error() == QAbstractSocket::SocketTimeoutError
                                   ? QStringLiteral("no answer within %1 ms").arg(ATimeoutMs)
                                   : socket->errorString();
        socket->abort();
        throw EConnectionError(QStringLiteral("Unable to connect to the application server at %1:%2: %3")
                                   .arg(AHost)
                                   .arg(APort)
                                   .arg(reason));
    }
    if (!socket->waitForEncrypted(int(qMax<qint64>(1, deadline.remainingTime())))) {
        const QAbstractSocket::SocketError error = socket->error();
        const QString text = socket->errorString();
        socket->abort();
        // A handshake time-out is reported separately before the error text is inspected for signs
        // of a plain server.
        if (error == QAbstractSocket::SocketTimeoutError) {
            throw EConnectionError(
                QStringLiteral("The application server at %1:%2 did not answer within %3 ms")
                    .arg(AHost)
                    .arg(APort)
                    .arg(ATimeoutMs));
        }
        // A server without TLS either drops the unexpected handshake or answers with bytes that are no TLS
        // record.
        const bool plain = error == QAbstractSocket::RemoteHostClosedError ||
                           text.contains(QLatin1String("wrong version number"), Qt::CaseInsensitive) ||
                           text.contains(QLatin1String("packet length too long"), Qt::CaseInsensitive) ||
                           text.contains(QLatin1String("unexpected eof"), Qt::CaseInsensitive);
        if (plain) {
            throw EConnectionError(
                QStringLiteral("El servidor %1:%2 no usa una conexión cifrada").arg(AHost).arg(APort));
        }
        throw EConnectionError(
            QStringLiteral("No se pudo establecer una conexión cifrada con el servidor %1:%2: %3")
                .arg(AHost)
                .arg(APort)
                .arg(text));
    }
    try {
        // Any failure in Check aborts the socket before rethrowing, so the caller never receives a
        // connected socket to a server that failed the check.
        Check(socket->peerCertificateChain());
    } catch (...) {
        socket->abort();
        throw;
    }
    return socket;
}
