#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <memory>

class QSslSocket;

/// How the client recognises its application server. Every connection is TLS; the server's certificate is
/// trusted when it matches what the configuration names:
///
/// - a certificate file (`[Connection] ServerCertificate`, `kolm-admin --server-cert`): PEM holding the
///   server's certificate itself, or a CA (root or intermediate) that signed it. The host name is not
///   compared: the store named the certificate, so it stands for the server wherever it runs;
/// - a fingerprint (`[Connection] ServerFingerprint`, `kolm-admin --fingerprint`): SHA-256 of the server
///   certificate's DER form, hexadecimal, with or without colons, in any case.
///
/// When both are configured the certificate must satisfy both. With neither, no connection is made.
class TServerTrust {
public:
    TServerTrust() = default;
    /// `ACertificateFile` and `AFingerprint` may each be empty; nothing is read before a connection.
    TServerTrust(QString ACertificateFile, QString AFingerprint);

    const QString &CertificateFile() const { return FCertificateFile; }
    const QString &FingerprintText() const { return FFingerprint; }
    /// True when a certificate file or a fingerprint is set.
    bool IsConfigured() const;

    /// The 32 bytes of a SHA-256 fingerprint written as hexadecimal (colons, blanks allowed, any case);
    /// empty when the text is not one.
    static QByteArray ParseFingerprint(const QString &AText);

    /// Raises `EConnectionError` with a Spanish text when the server whose certificate chain (its own first)
    /// is `APeerChain` is not the configured one, when nothing is configured, or when the configured file or
    /// fingerprint cannot be used.
    void Check(const QList<QSslCertificate> &APeerChain) const;

    /// Connects to `AHost`:`APort`, completes the TLS handshake (TLS 1.2 or later) and checks the server's
    /// certificate, all within `ATimeoutMs`. Returns the encrypted socket. Raises `EConnectionError`: the
    /// server cannot be reached or does not answer in time, does not speak TLS ("El servidor no usa una
    /// conexión cifrada"), or is not trusted (see `Check`).
    std::unique_ptr<QSslSocket> Connect(const QString &AHost, quint16 APort, int ATimeoutMs) const;

private:
    // Checks what is configured before anything goes on the network.
    void CheckConfiguration() const;
    QList<QSslCertificate> ReadCertificates() const;

    QString FCertificateFile;
    QString FFingerprint;
};
