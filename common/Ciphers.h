#pragma once

#include "Exception.h"
#include "Hashes.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <array>

/// A cipher error ("Invalid key size", "Unable to allocate sufficient memory for hash digest").
class ECipher : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("ECipher"); }
};

/// A block-cipher error ("Cipher not initialized").
class EBlockCipher : public ECipher {
public:
    using ECipher::ECipher;
    QString ClassName() const override { return QStringLiteral("EBlockCipher"); }
};

/// Chaining modes of the block ciphers; `Encrypt`/`Decrypt` use the one in `CipherMode`.
enum TCipherMode { cmCBC, cmCFB8bit, cmCFBblock, cmOFB, cmCTR };

/// A symmetric cipher keyed with `Init` (raw key) or `InitStr` (digest of a key).
class TCipher {
public:
    virtual ~TCipher() = default;
    TCipher(const TCipher &) = delete;
    TCipher &operator=(const TCipher &) = delete;

    virtual int GetId() const = 0;
    virtual QString GetAlgorithm() const = 0;
    /// Largest key in bits.
    virtual int GetMaxKeySize() const = 0;
    /// Whether the implementation gives the published result of a known-answer test.
    virtual bool SelfTest() = 0;

    /// Keys the cipher with ASizeBits of AKey; AInitVector (a block) or none for the encryption of a zero
    /// block. Throws `ECipher` "Invalid key size" for 0 bits, a size not a multiple of 4 or above
    /// GetMaxKeySize.
    virtual void Init(const void *AKey, int ASizeBits, const void *AInitVector) = 0;
    /// Keys the cipher with the digest of AKey by a fresh object of AHashType, sized to the smaller of the
    /// digest and the largest key, no initialisation vector. Any failure raises `ECipher`
    /// "Unable to allocate sufficient memory for hash digest".
    void InitStr(const QByteArray &AKey, THashClass AHashType);
    /// The same with the key text hashed as UTF-16 code units.
    void InitStr(const QString &AKey, THashClass AHashType);
    /// Wipes the key material; the cipher must be keyed again.
    virtual void Burn() = 0;
    /// Returns the chaining value to the initialisation vector.
    virtual void Reset() = 0;
    virtual void Encrypt(const void *AIn, void *AOut, qsizetype ASize) = 0;
    virtual void Decrypt(const void *AIn, void *AOut, qsizetype ASize) = 0;
    /// Encrypts ASize bytes (all when negative) from AIn to AOut; returns the bytes written.
    qint64 EncryptStream(QIODevice *AIn, QIODevice *AOut, qint64 ASize);
    qint64 DecryptStream(QIODevice *AIn, QIODevice *AOut, qint64 ASize);
    /// The ANSI bytes of the text encrypted and written in Base64.
    QString EncryptString(const QString &AText);
    /// The reverse of `EncryptString`.
    QString DecryptString(const QString &ABase64);
    bool Initialized() const { return FInitialized; }

protected:
    TCipher() = default;
    /// Throws "Invalid key size" when ASizeBits cannot key this cipher.
    void CheckKeySize(int ASizeBits) const;
    bool FInitialized = false;

private:
    qint64 TransformStream(QIODevice *AIn, QIODevice *AOut, qint64 ASize, bool AEncrypt);
};

/// A block cipher with the usual modes of operation.
class TBlockCipher : public TCipher {
public:
    /// Block size in bits.
    virtual int GetBlockSize() const = 0;
    virtual void SetIV(const void *AValue) = 0;
    virtual void GetIV(void *AValue) const = 0;
    TCipherMode CipherMode = cmCBC;

    void Encrypt(const void *AIn, void *AOut, qsizetype ASize) override;
    void Decrypt(const void *AIn, void *AOut, qsizetype ASize) override;

    /// One block.
    virtual void EncryptECB(const void *AIn, void *AOut) = 0;
    virtual void DecryptECB(const void *AIn, void *AOut) = 0;
    /// Whole blocks chained; a last partial block is XORed with the encrypted chaining value.
    virtual void EncryptCBC(const void *AIn, void *AOut, qsizetype ASize) = 0;
    virtual void DecryptCBC(const void *AIn, void *AOut, qsizetype ASize) = 0;
    /// 8-bit cipher feedback: one block operation per byte, output as long as the input.
    virtual void EncryptCFB8bit(const void *AIn, void *AOut, qsizetype ASize) = 0;
    virtual void DecryptCFB8bit(const void *AIn, void *AOut, qsizetype ASize) = 0;
    virtual void EncryptCFBblock(const void *AIn, void *AOut, qsizetype ASize) = 0;
    virtual void DecryptCFBblock(const void *AIn, void *AOut, qsizetype ASize) = 0;
    virtual void EncryptOFB(const void *AIn, void *AOut, qsizetype ASize) = 0;
    virtual void DecryptOFB(const void *AIn, void *AOut, qsizetype ASize) = 0;
    /// Counter mode; the counter is the chaining value, incremented as a big-endian number per block.
    virtual void EncryptCTR(const void *AIn, void *AOut, qsizetype ASize) = 0;
    virtual void DecryptCTR(const void *AIn, void *AOut, qsizetype ASize) = 0;
};

/// A block cipher of 64-bit blocks: holds the initialisation vector and the running chaining value and
/// runs the modes through OpenSSL's EVP implementation of the cipher.
class TBlockCipher64 : public TBlockCipher {
public:
    int GetBlockSize() const override { return 64; }
    void SetIV(const void *AValue) override;
    void GetIV(void *AValue) const override;
    void Reset() override;
    void Burn() override;

    void EncryptECB(const void *AIn, void *AOut) override;
    void DecryptECB(const void *AIn, void *AOut) override;
    void EncryptCBC(const void *AIn, void *AOut, qsizetype ASize) override;
    void DecryptCBC(const void *AIn, void *AOut, qsizetype ASize) override;
    void EncryptCFB8bit(const void *AIn, void *AOut, qsizetype ASize) override;
    void DecryptCFB8bit(const void *AIn, void *AOut, qsizetype ASize) override;
    void EncryptCFBblock(const void *AIn, void *AOut, qsizetype ASize) override;
    void DecryptCFBblock(const void *AIn, void *AOut, qsizetype ASize) override;
    void EncryptOFB(const void *AIn, void *AOut, qsizetype ASize) override;
    void DecryptOFB(const void *AIn, void *AOut, qsizetype ASize) override;
    void EncryptCTR(const void *AIn, void *AOut, qsizetype ASize) override;
    void DecryptCTR(const void *AIn, void *AOut, qsizetype ASize) override;

protected:
    /// The EVP modes a 64-bit cipher provides.
    enum class TEvpMode { ECB, CBC, CFB8, CFB64, OFB };

    /// Runs ASize bytes through the EVP cipher of the mode with the key and AIV; stores the updated
    /// chaining value in ANextIV when given.
    virtual void Transform(TEvpMode AMode, bool AEncrypt, const unsigned char *AIV, const void *AIn,
                           void *AOut, qsizetype ASize, unsigned char *ANextIV) const = 0;
    /// Sets the initialisation vector (AInitVector, or the encryption of a zero block) and resets.
    void InitIV(const void *AInitVector);
    void CheckInitialized() const;

    std::array<unsigned char, 8> FIV{};
    std::array<unsigned char, 8> FCV{};
};

/// The DES family: the round function and key schedule come from OpenSSL.
class TCustomDES : public TBlockCipher64 {};

/// Triple DES (TDEA, EDE) with keys of up to 192 bits: K1, K2 and K3 from bytes 0-7, 8-15 and 16-23 of the
/// zero-padded key; a key of 128 bits or less uses K1 as K3. DES parity bits are ignored.
class T3DES final : public TCustomDES {
public:
    T3DES() = default;
    ~T3DES() override;
    int GetId() const override { return 24; }
    QString GetAlgorithm() const override { return QStringLiteral("3DES"); }
    int GetMaxKeySize() const override { return 192; }
    bool SelfTest() override;
    void Init(const void *AKey, int ASizeBits, const void *AInitVector) override;
    void Burn() override;

protected:
    void Transform(TEvpMode AMode, bool AEncrypt, const unsigned char *AIV, const void *AIn, void *AOut,
                   qsizetype ASize, unsigned char *ANextIV) const override;

private:
    std::array<unsigned char, 24> FKey{};
};
