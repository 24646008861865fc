/*
 * Provides the server's TLS identity, a certificate chain and private key, loaded from PEM files
 * or generated. ForDatabase picks the source: explicit files, files named after the database, or a
 * new self-signed certificate saved beside the database for later starts. Load and Generate both
 * end in FromPem, which checks the PEM texts with OpenSSL and builds the Qt objects that
 * ServerConfiguration hands to the sockets. The PEM texts are kept too, for Save and for issuing.
 */
#include "ServerTls.h"

#include "Exception.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSslSocket>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

namespace {

// Adapts an OpenSSL free function into a unique_ptr deleter, so the handle aliases below release
// their object on every exit, including the exceptions thrown during generation.
template <typename T, void (*Free)(T *)> struct TOpenSslFree {
    void operator()(T *AObject) const { Free(AObject); }
};
using TBio = std::unique_ptr<BIO, TOpenSslFree<BIO, BIO_free_all>>;
using TX509 = std::unique_ptr<X509, TOpenSslFree<X509, X509_free>>;
using TPKey = std::unique_ptr<EVP_PKEY, TOpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
using TBigNum = std::unique_ptr<BIGNUM, TOpenSslFree<BIGNUM, BN_free>>;
using TExtension = std::unique_ptr<X509_EXTENSION, TOpenSslFree<X509_EXTENSION, X509_EXTENSION_free>>;

// The text of OpenSSL's oldest queued error; the queue is emptied.
QString OpenSslError() {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    ERR_clear_error();
    return QString::fromLatin1(text);
}

// Encrypted keys are not supported: never let OpenSSL prompt for a pass phrase on the terminal.
int NoPassPhrase(char *, int, int, void *) {
    return -1;
}

// A read-only BIO over the array's bytes without copying them, so AData must outlive the returned
// BIO.
TBio MemoryBio(const QByteArray &AData) {
    return TBio(BIO_new_mem_buf(AData.constData(), int(AData.size())));
}

// Copies the bytes written so far into a memory BIO; the copy stays valid after the BIO is freed.
QByteArray BioText(BIO *ABio) {
    char *data = nullptr;
    const long size = BIO_get_mem_data(ABio, &data);
    return QByteArray(data, int(size));
}

// Null when the text holds no PEM certificate; only the first certificate is read here.
TX509 ReadCertificate(const QByteArray &APem) {
    TBio bio = MemoryBio(APem);
    return TX509(PEM_read_bio_X509(bio.get(), nullptr, NoPassPhrase, nullptr));
}

TPKey ReadKey(const QByteArray &APem) {
    TBio bio = MemoryBio(APem);
    return TPKey(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassPhrase, nullptr));
}

// Reads the whole file; one that cannot be opened raises an error naming what it is (certificate
// or key) and its path.
QByteArray ReadFile(const QString &AFileName, const QString &AWhat) {
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Exception(
            QStringLiteral("Cannot read the TLS %1 \"%2\": %3").arg(AWhat, AFileName, file.errorString()));
    }
    return file.readAll();
}

// Creates `AFileName` with `AMode` (it must not exist) and writes `AData`; on failure nothing is left.
void WriteNewFile(const QString &AFileName, const QByteArray &AData, mode_t AMode) {
    const QByteArray path = QFile::encodeName(AFileName);
    // Created with its final mode, so a key is never readable by others, not even for a moment.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, AMode);
    if (fd < 0) {
        throw Exception(QStringLiteral("Cannot create \"%1\": %2")
                            .arg(AFileName, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // Loops because write may store fewer bytes than asked; EINTR retries, and any other failure
    // keeps errno for the message.
    qsizetype written = 0;
    int error = 0;
    while (written < AData.size()) {
        const ssize_t n = ::write(fd, AData.constData() + written, size_t(AData.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = errno;
            break;
        }
        written += n;
    }
    // fsync puts the contents on disk before the caller relies on them; a failure there counts as
    // a write error.
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    ::close(fd);
    // Any error removes the partly written file, so a later O_EXCL creation of the same name can
    // succeed.
    if (error != 0) {
        ::unlink(path.constData());
        throw Exception(QStringLiteral("Cannot write \"%1\": %2")
                            .arg(AFileName, QString::fromLocal8Bit(std::strerror(error))));
    }
}

// The host name as a DNS subject alternative name, or empty when it is not a plain DNS name.
QString DnsName(const QString &AName) {
    // One to 253 letters, digits, dots and hyphens, beginning and ending with a letter or digit:
    // my-host.local passes, my_host and -host do not.
    static const QRegularExpression dns(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$"));
    return dns.match(AName).hasMatch() ? AName : QString();
}

} // namespace

// Certificate and key given together are loaded as they are; otherwise <database>.crt and
// <database>.key are loaded when both exist, created when neither does, and an error is raised
// when only one exists.
TServerTls TServerTls::ForDatabase(const QString &ADatabaseFile, const QString &ACertificateFile,
                                   const QString &AKeyFile) {
    if (ACertificateFile.isEmpty() != AKeyFile.isEmpty()) {
        throw Exception(
            QStringLiteral("A TLS certificate needs its key and a key its certificate: give both"));
    }
    if (!ACertificateFile.isEmpty()) {
        return Load(ACertificateFile, AKeyFile);
    }
    const QString certificate = ADatabaseFile + QStringLiteral(".crt");
    const QString key = ADatabaseFile + QStringLiteral(".key");
    const bool hasCertificate = QFileInfo::exists(certificate);
    const bool hasKey = QFileInfo::exists(key);
    if (hasCertificate && hasKey) {
        return Load(certificate, key);
    }
    // Only one of the pair present: generating would fail creating it with O_EXCL, so the message
    // tells which file to restore or remove.
    if (hasCertificate != hasKey) {
        const QString present = hasCertificate ? certificate : key;
        throw Exception(QStringLiteral("\"%1\" exists but \"%2\" is missing: restore it, or remove \"%1\" so "
                                       "that a new certificate and key are created")
                            .arg(present, hasCertificate ? key : certificate));
    }
    // Self-signed, naming the loopback addresses and this machine's host name; a host name that is
    // not a plain DNS name is dropped by Generate.
    TServerTls tls =
        Generate(QStringLiteral("kolm-appserver"), {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                                                    QStringLiteral("::1"), QHostInfo::localHostName()});
    tls.Save(certificate, key);
    return tls;
}

TServerTls TServerTls::Load(const QString &ACertificateFile, const QString &AKeyFile) {
    const QByteArray certificate = ReadFile(ACertificateFile, QStringLiteral("certificate"));
    const QByteArray key = ReadFile(AKeyFile, QStringLiteral("key"));
    return FromPem(certificate, key, ACertificateFile, AKeyFile);
}

// OpenSSL validates first: a PEM certificate, an unencrypted PEM key, and X509_check_private_key
// proving they form a pair; each failure clears OpenSSL's error queue so it does not leak into
// later error texts.
TServerTls TServerTls::FromPem(const QByteArray &ACertificatePem, const QByteArray &AKeyPem,
                               const QString &ACertificateName, const QString &AKeyName) {
    const TX509 certificate = ReadCertificate(ACertificatePem);
    if (!certificate) {
        ERR_clear_error();
        throw Exception(QStringLiteral("\"%1\" holds no PEM certificate").arg(ACertificateName));
    }
    const TPKey key = ReadKey(AKeyPem);
    if (!key) {
        ERR_clear_error();
        throw Exception(
            QStringLiteral(
                "\"%1\" holds no PEM private key (keys protected by a pass phrase are not supported)")
                .arg(AKeyName));
    }
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        ERR_clear_error();
        throw Exception(QStringLiteral("The private key \"%1\" does not match the certificate \"%2\"")
                            .arg(AKeyName, ACertificateName));
    }
    TServerTls tls;
    // Every certificate in the PEM text, in order; Certificate and Fingerprint use the first.
    tls.FChain = QSslCertificate::fromData(ACertificatePem, QSsl::Pem);
    // The OpenSSL key type picks Qt's key algorithm; a type Qt has no algorithm for becomes
    // Opaque.
    const int type = EVP_PKEY_get_base_id(key.get());
    const QSsl::KeyAlgorithm algorithm = type == EVP_PKEY_EC    ? QSsl::Ec
                                         : type == EVP_PKEY_RSA ? QSsl::Rsa
                                         : type == EVP_PKEY_DSA ? QSsl::Dsa
                                         : type == EVP_PKEY_DH  ? QSsl::Dh
                                                                : QSsl::Opaque;
    if (algorithm != QSsl::Opaque) {
        tls.FKey = QSslKey(AKeyPem, algorithm, QSsl::Pem, QSsl::PrivateKey);
    }
    if (tls.FKey.isNull()) {
        // Other key kinds (Ed25519 …) are handed over as OpenSSL's own object, which the key then owns.
        TPKey copy = ReadKey(AKeyPem);
        tls.FKey = QSslKey(reinterpret_cast<Qt::HANDLE>(copy.release()), QSsl::PrivateKey);
    }
    if (tls.FChain.isEmpty() || tls.FKey.isNull()) {
        throw Exception(QStringLiteral("The TLS certificate \"%1\" or its key \"%2\" cannot be used")
                            .arg(ACertificateName, AKeyName));
    }
    // The texts are kept byte for byte, for Save and for use as an issuer in Generate.
    tls.FCertificatePem = ACertificatePem;
    tls.FKeyPem = AKeyPem;
    return tls;
}

// Creates a fresh P-256 key and a version 3 certificate for it: self-signed without AIssuer,
// otherwise named and signed by the issuer. An authority gets certificate and CRL signing; a
// server certificate gets serverAuth and subject alternative names.
TServerTls TServerTls::Generate(const QString &ACommonName, const QStringList &AHostNames,
                                const TServerTls *AIssuer, bool ACertificateAuthority) {
    // Builds, not throws, the exception, so each step writes throw fail(...); the text ends with
    // OpenSSL's oldest queued error.
    const auto fail = [](const char *AStep) {
        return Exception(QStringLiteral("Cannot create a TLS certificate (%1): %2")
                             .arg(QLatin1String(AStep), OpenSslError()));
    };
    const TPKey key(EVP_EC_gen("P-256"));
    if (!key) {
        throw fail("key");
    }
    // The issuer is read back from its PEM texts; a null result for either is reported as an
    // issuer failure.
    TX509 issuerCertificate;
    TPKey issuerKey;
    if (AIssuer) {
        issuerCertificate = ReadCertificate(AIssuer->FCertificatePem);
        issuerKey = ReadKey(AIssuer->FKeyPem);
        if (!issuerCertificate || !issuerKey) {
            throw fail("issuer");
        }
    }
    const TX509 certificate(X509_new());
    unsigned char serial[16];
    if (!certificate || RAND_bytes(serial, sizeof(serial)) != 1) {
        throw fail("serial");
    }
    serial[0] &= 0x7f; // a positive serial number
    const TBigNum serialNumber(BN_bin2bn(serial, sizeof(serial), nullptr));
    X509_set_version(certificate.get(), X509_VERSION_3);
    // Valid from one hour before now until ValidityYears times 365 days from now; for example 10
    // years gives 3650 days, leap days not counted.
    if (!serialNumber || !BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(certificate.get())) ||
        !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) ||
        !X509_time_adj_ex(X509_getm_notAfter(certificate.get()), ValidityYears * 365, 0, nullptr) ||
        !X509_set_pubkey(certificate.get(), key.get())) {
        throw fail("fields");
    }
    X509_NAME *subject = X509_get_subject_name(certificate.get());
    const QByteArray commonName = ACommonName.toUtf8();
    // The subject holds a fixed organisation and the given common name; a self-signed certificate
    // uses it as issuer name too.
    if (!X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char *>("Kolm Inventory"), -1, -1, 0) ||
        !X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char *>(commonName.constData()), -1, -1,
                                    0) ||
        !X509_set_issuer_name(certificate.get(),
                              AIssuer ? X509_get_subject_name(issuerCertificate.get()) : subject)) {
        throw fail("names");
    }

    QStringList alternativeNames;
    for (const QString &host : AHostNames) {
        QString name;
        if (const QHostAddress address(host); !address.isNull()) {
            name = QStringLiteral("IP:") + address.toString();
        } else if (!DnsName(host).isEmpty()) {
            name = QStringLiteral("DNS:") + host;
        }
        if (!name.isEmpty() && !alternativeNames.contains(name, Qt::CaseInsensitive)) {
            alternativeNames << name;
        }
    }
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context's issuer certificate supplies the authority key identifier: the issuer's when
    // there is one, the new certificate itself when self-signed.
    X509V3_set_ctx(&context, AIssuer ? issuerCertificate.get() : certificate.get(), certificate.get(),
                   nullptr, nullptr, 0);
    const auto addExtension = [&](int ANid, const QByteArray &AValue) {
        const TExtension extension(X509V3_EXT_conf_nid(nullptr, &context, ANid, AValue.constData()));
        if (!extension || !X509_add_ext(certificate.get(), extension.get(), -1)) {
            throw fail("extensions");
        }
    };
    addExtension(NID_subject_key_identifier, "hash");
    addExtension(NID_authority_key_identifier, "keyid:always");
    if (ACertificateAuthority) {
        addExtension(NID_basic_constraints, "critical,CA:TRUE");
        addExtension(NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(NID_basic_constraints, "critical,CA:FALSE");
        addExtension(NID_key_usage, "critical,digitalSignature");
        addExtension(NID_ext_key_usage, "serverAuth");
        // A certificate without host names gets no subject alternative name extension at all.
        if (!alternativeNames.isEmpty()) {
            addExtension(NID_subject_alt_name, alternativeNames.join(QLatin1Char(',')).toLatin1());
        }
    }
    // Signed with SHA-256 by the issuer's key, or by its own key when self-signed.
    if (X509_sign(certificate.get(), AIssuer ? issuerKey.get() : key.get(), EVP_sha256()) <= 0) {
        throw fail("signature");
    }

    // The certificate and unencrypted key are written to PEM in memory and passed through FromPem,
    // so a generated identity is checked and built exactly as a loaded one.
    const TBio certificateBio(BIO_new(BIO_s_mem()));
    const TBio keyBio(BIO_new(BIO_s_mem()));
    if (!certificateBio || !keyBio || !PEM_write_bio_X509(certificateBio.get(), certificate.get()) ||
        !PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
        throw fail("PEM");
    }
    return FromPem(BioText(certificateBio.get()), BioText(keyBio.get()), QStringLiteral("(generated)"),
                   QStringLiteral("(generated)"));
}

// The key is written first with mode 0600, then the certificate with 0644; neither may exist yet.
// If the certificate fails, the key is removed, so no half pair remains for ForDatabase to reject.
void TServerTls::Save(const QString &ACertificateFile, const QString &AKeyFile) const {
    WriteNewFile(AKeyFile, FKeyPem, 0600);
    try {
        WriteNewFile(ACertificateFile, FCertificatePem, 0644);
    } catch (...) {
        QFile::remove(AKeyFile);
        throw;
    }
}

QSslCertificate TServerTls::Certificate() const {
    return FChain.isEmpty() ? QSslCertificate() : FChain.first();
}

QString TServerTls::Fingerprint() const {
    return Fingerprint(Certificate());
}

// SHA-256 of the certificate as upper-case hexadecimal bytes joined by colons, as in AB:01:…; 32
// bytes give 95 characters.
QString TServerTls::Fingerprint(const QSslCertificate &ACertificate) {
    return QString::fromLatin1(ACertificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

// Starts from Qt's default configuration and adds the whole chain and key, accepting TLS 1.2 or
// later.
QSslConfiguration TServerTls::ServerConfiguration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(FChain);
    configuration.setPrivateKey(FKey);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // VerifyNone: the server neither requests nor checks client certificates.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}
