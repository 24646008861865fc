#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QStringList>

/// The server's TLS identity: its certificate (with the chain that follows it in the file) and private key.
///
/// `kolm-appserver` speaks TLS on every connection. A store may install its own certificate and key; without
/// them the server creates, on its first start, an EC P-256 key `FILE.key` (mode 0600) and a self-signed
/// certificate `FILE.crt` beside the database `FILE`, and uses them from then on. Clients trust the server
/// by that certificate, by its SHA-256 fingerprint or by a CA that signed it (see `TServerTrust`).
class TServerTls {
public:
    /// Years a generated certificate is valid.
    static constexpr int ValidityYears = 20;

    /// The identity of a server on `ADatabaseFile`: `ACertificateFile` and `AKeyFile` when given (both or
    /// neither), otherwise `ADatabaseFile` + ".crt" / ".key", created when both are missing. Raises
    /// `Exception` with a clear text when a file cannot be read or written, is not PEM, or the key does not
    /// match the certificate, and when only one of the default files exists.
    static TServerTls ForDatabase(const QString &ADatabaseFile, const QString &ACertificateFile = {},
                                  const QString &AKeyFile = {});

    /// Reads a PEM certificate file (the server's certificate first, then any intermediate ones) and its PEM
    /// private key (not encrypted). Raises `Exception` as `ForDatabase` does.
    static TServerTls Load(const QString &ACertificateFile, const QString &AKeyFile);

    /// A new EC P-256 key and a certificate for it, valid `ValidityYears` from an hour ago, whose subject
    /// alternative names are `AHostNames` (addresses as IP entries, names that are no plain DNS names left
    /// out). Self-signed when `AIssuer` is null, otherwise signed by the issuer's key;
    /// `ACertificateAuthority` makes a CA certificate (one that may sign others) instead of a server
    /// certificate.
    static TServerTls Generate(const QString &ACommonName, const QStringList &AHostNames = {},
                               const TServerTls *AIssuer = nullptr, bool ACertificateAuthority = false);

    /// Writes the key to `AKeyFile`, created with mode 0600 and never present with wider rights, and the
    /// certificate chain to `ACertificateFile`. Neither file may exist. Raises `Exception`.
    void Save(const QString &ACertificateFile, const QString &AKeyFile) const;

    /// The server's certificate, the first of the chain.
    QSslCertificate Certificate() const;
    const QList<QSslCertificate> &Chain() const { return FChain; }
    const QSslKey &Key() const { return FKey; }
    /// The certificate chain and the key as PEM text.
    const QByteArray &CertificatePem() const { return FCertificatePem; }
    const QByteArray &KeyPem() const { return FKeyPem; }

    /// SHA-256 of the certificate's DER form, upper-case hexadecimal bytes separated by colons.
    QString Fingerprint() const;
    static QString Fingerprint(const QSslCertificate &ACertificate);

    /// The configuration of a server-side socket: this identity, TLS 1.2 or later, no client certificate.
    QSslConfiguration ServerConfiguration() const;

private:
    static TServerTls FromPem(const QByteArray &ACertificatePem, const QByteArray &AKeyPem,
                              const QString &ACertificateName, const QString &AKeyName);

    QList<QSslCertificate> FChain;
    QSslKey FKey;
    QByteArray FCertificatePem;
    QByteArray FKeyPem;
};
