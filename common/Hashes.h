#pragma once

#include "Exception.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <memory>

/// A message-digest error ("Hash not initialized").
class EHash : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EHash"); }
};

class THash;
/// A hash class as a value: the function that makes a fresh object of it (`&TSHA1::Create`).
using THashClass = std::unique_ptr<THash> (*)();

/// A message digest over OpenSSL's EVP interface: Init, any number of Updates, Final.
/// Update and Final before Init raise `EHash`; Final ends the computation (Init again for another one).
class THash {
public:
    virtual ~THash();
    THash(const THash &) = delete;
    THash &operator=(const THash &) = delete;

    /// The system's identifier of the algorithm (16 MD5, 2 SHA1, 28 SHA256).
    virtual int GetId() const = 0;
    /// "MD5", "SHA1", "SHA256".
    virtual QString GetAlgorithm() const = 0;
    /// Digest size in bits.
    virtual int GetHashSize() const = 0;
    /// Whether the implementation gives the published digest of "abc".
    bool SelfTest();

    void Init();
    void Update(const void *ABuffer, qsizetype ASize);
    /// Hashes up to ASize bytes read from the stream's current position.
    void UpdateStream(QIODevice *AStream, qint64 ASize);
    void UpdateStr(const QByteArray &ABytes);
    /// Hashes the text as its UTF-16 code units (little-endian), not as ANSI bytes.
    void UpdateStr(const QString &AText);
    /// Writes GetHashSize()/8 bytes to ADigest and wipes the state.
    void Final(void *ADigest);
    /// The digest as bytes (same as Final with a buffer).
    QByteArray Final();
    /// Wipes the state; the object must be initialised again.
    void Burn();
    bool Initialized() const { return FInitialized; }

    /// The digest of ABytes in one call.
    QByteArray Digest(const QByteArray &ABytes);

protected:
    explicit THash(const char *AOpenSslName);

private:
    void CheckInitialized() const;

    const char *FName;
    struct TState;
    std::unique_ptr<TState> FState;
    bool FInitialized = false;
};

/// MD5 (RFC 1321), 128-bit digest.
class TMD5 final : public THash {
public:
    TMD5() : THash("MD5") {}
    static std::unique_ptr<THash> Create() { return std::make_unique<TMD5>(); }
    int GetId() const override { return 16; }
    QString GetAlgorithm() const override { return QStringLiteral("MD5"); }
    int GetHashSize() const override { return 128; }
};

/// SHA-1 (FIPS 180-4), 160-bit digest.
class TSHA1 final : public THash {
public:
    TSHA1() : THash("SHA1") {}
    static std::unique_ptr<THash> Create() { return std::make_unique<TSHA1>(); }
    int GetId() const override { return 2; }
    QString GetAlgorithm() const override { return QStringLiteral("SHA1"); }
    int GetHashSize() const override { return 160; }
};

/// SHA-256 (FIPS 180-4), 256-bit digest.
class TSHA256 final : public THash {
public:
    TSHA256() : THash("SHA256") {}
    static std::unique_ptr<THash> Create() { return std::make_unique<TSHA256>(); }
    int GetId() const override { return 28; }
    QString GetAlgorithm() const override { return QStringLiteral("SHA256"); }
    int GetHashSize() const override { return 256; }
};
