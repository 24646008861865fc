/*
 * Performs symmetric encryption on top of OpenSSL's EVP triple DES. TCipher derives a key by
 * hashing key text, and its stream and string helpers call the virtual Encrypt and Decrypt.
 * TBlockCipher picks one of five modes from CipherMode. TBlockCipher64 keeps the initial vector
 * FIV and the current chaining value FCV, which every mode reads and advances, so consecutive
 * calls continue one stream until Reset copies FIV back into FCV. T3DES holds the key and runs
 * each EVP operation.
 */
#include "Ciphers.h"

#include "AnsiCodePage.h"

#include <climits>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>

// ---- TCipher --------------------------------------------------------------------------------------------

void TCipher::CheckKeySize(int ASizeBits) const {
    // The size is in bits: it must be positive, a multiple of 4 and at most GetMaxKeySize().
    // Within that maximum, 124 passes and 126 fails.
    if (ASizeBits <= 0 || ASizeBits % 4 != 0 || ASizeBits > GetMaxKeySize()) {
        throw ECipher(QStringLiteral("Invalid key size"));
    }
}

void TCipher::InitStr(const QByteArray &AKey, THashClass AHashType) {
    QByteArray digest;
    try {
        const std::unique_ptr<THash> hash = AHashType();
        hash->Init();
        hash->UpdateStr(AKey);
        digest = hash->Final();
        // The key is the digest cut to the smaller of the hash size and the cipher's maximum, both
        // passed as bits. No IV is given, so InitIV derives one from the key.
        Init(digest.constData(), std::min(hash->GetHashSize(), GetMaxKeySize()), nullptr);
    } catch (const std::exception &) {
        // The digest is overwritten with 0xFF on both paths. Any std::exception thrown while
        // hashing or in Init is replaced by this ECipher.
        digest.fill('\xFF');
        throw ECipher(QStringLiteral("Unable to allocate sufficient memory for hash digest"));
    }
    digest.fill('\xFF');
}

void TCipher::InitStr(const QString &AKey, THashClass AHashType) {
    // Feeds the hash each UTF-16 unit as two bytes, low byte first: "A" (0x0041) gives 41 00 and
    // "ñ" (0x00F1) gives F1 00.
    QByteArray units(AKey.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < AKey.size(); ++i) {
        const char16_t u = AKey.at(i).unicode();
        units[2 * i] = static_cast<char>(u & 0xFF);
        units[2 * i + 1] = static_cast<char>(u >> 8);
    }
    InitStr(units, AHashType);
    units.fill('\xFF');
}

qint64 TCipher::TransformStream(QIODevice *AIn, QIODevice *AOut, qint64 ASize, bool AEncrypt) {
    qint64 written = 0;
    // A negative ASize means reading until the input yields nothing. An ASize of 0 writes nothing
    // and returns 0.
    qint64 left = ASize < 0 ? LLONG_MAX : ASize;
    while (left > 0) {
        // 65536 is a multiple of 8, so in CBC only the final chunk can carry a partial block.
        // Every chunk continues the same chaining state.
        QByteArray chunk = AIn->read(std::min<qint64>(left, 65536));
        if (chunk.isEmpty()) {
            break;
        }
        QByteArray out(chunk.size(), '\0');
        if (AEncrypt) {
            Encrypt(chunk.constData(), out.data(), chunk.size());
        } else {
            Decrypt(chunk.constData(), out.data(), chunk.size());
        }
        // A short write throws, and the chunks already written stay in AOut.
        if (AOut->write(out) != out.size()) {
            throw ECipher(QStringLiteral("Cannot write the output stream: %1").arg(AOut->errorString()));
        }
        written += out.size();
        left -= chunk.size();
    }
    return written;
}

qint64 TCipher::EncryptStream(QIODevice *AIn, QIODevice *AOut, qint64 ASize) {
    return TransformStream(AIn, AOut, ASize, true);
}

qint64 TCipher::DecryptStream(QIODevice *AIn, QIODevice *AOut, qint64 ASize) {
    return TransformStream(AIn, AOut, ASize, false);
}

QString TCipher::EncryptString(const QString &AText) {
    // One byte per character, with no padding: a 5-character text gives 5 cipher bytes and 8
    // Base64 characters. FCV is not reset here, so a second call continues from where the first
    // one left off.
    const QByteArray plain = TAnsiCodePage::Encode(AText);
    QByteArray out(plain.size(), '\0');
    Encrypt(plain.constData(), out.data(), plain.size());
    return QString::fromLatin1(out.toBase64());
}

QString TCipher::DecryptString(const QString &ABase64) {
    const QByteArray in = QByteArray::fromBase64(ABase64.toLatin1());
    QByteArray out(in.size(), '\0');
    // The output has the same length as the decoded input, and the bytes are read back through the
    // same code page.
    Decrypt(in.constData(), out.data(), in.size());
    return TAnsiCodePage::Decode(out);
}

// ---- TBlockCipher ---------------------------------------------------------------------------------------

void TBlockCipher::Encrypt(const void *AIn, void *AOut, qsizetype ASize) {
    // Each mode reads and advances FCV, so the mode must match on both sides and the chaining
    // state must start from the same value.
    switch (CipherMode) {
    case cmCBC:
        EncryptCBC(AIn, AOut, ASize);
        break;
    case cmCFB8bit:
        EncryptCFB8bit(AIn, AOut, ASize);
        break;
    case cmCFBblock:
        EncryptCFBblock(AIn, AOut, ASize);
        break;
    case cmOFB:
        EncryptOFB(AIn, AOut, ASize);
        break;
    case cmCTR:
        EncryptCTR(AIn, AOut, ASize);
        break;
    }
}

void TBlockCipher::Decrypt(const void *AIn, void *AOut, qsizetype ASize) {
    switch (CipherMode) {
    case cmCBC:
        DecryptCBC(AIn, AOut, ASize);
        break;
    case cmCFB8bit:
        DecryptCFB8bit(AIn, AOut, ASize);
        break;
    case cmCFBblock:
        DecryptCFBblock(AIn, AOut, ASize);
        break;
    case cmOFB:
        DecryptOFB(AIn, AOut, ASize);
        break;
    case cmCTR:
        DecryptCTR(AIn, AOut, ASize);
        break;
    }
}

// ---- TBlockCipher64 -------------------------------------------------------------------------------------

void TBlockCipher64::CheckInitialized() const {
    if (!FInitialized) {
        throw EBlockCipher(QStringLiteral("Cipher not initialized"));
    }
}

// Without a vector, the IV is the encryption of eight zero bytes under the current key, so a given
// key always produces the same IV.
void TBlockCipher64::InitIV(const void *AInitVector) {
    if (AInitVector != nullptr) {
        std::memcpy(FIV.data(), AInitVector, FIV.size());
    } else {
        const std::array<unsigned char, 8> zero{};
        EncryptECB(zero.data(), FIV.data());
    }
    Reset();
}

void TBlockCipher64::SetIV(const void *AValue) {
    CheckInitialized();
    std::memcpy(FIV.data(), AValue, FIV.size());
    Reset();
}

void TBlockCipher64::GetIV(void *AValue) const {
    CheckInitialized();
    // Gives the current chaining value FCV, not the initial vector, so after an operation it shows
    // where the stream now stands.
    std::memcpy(AValue, FCV.data(), FCV.size());
}

void TBlockCipher64::Reset() {
    CheckInitialized();
    FCV = FIV;
}

void TBlockCipher64::Burn() {
    OPENSSL_cleanse(FIV.data(), FIV.size());
    OPENSSL_cleanse(FCV.data(), FCV.size());
    FInitialized = false;
}

void TBlockCipher64::EncryptECB(const void *AIn, void *AOut) {
    CheckInitialized();
    Transform(TEvpMode::ECB, true, nullptr, AIn, AOut, 8, nullptr);
}

void TBlockCipher64::DecryptECB(const void *AIn, void *AOut) {
    CheckInitialized();
    Transform(TEvpMode::ECB, false, nullptr, AIn, AOut, 8, nullptr);
}

namespace {
// XORs the encrypted chaining value into a last partial block (CBC of a length that is not whole blocks).
void XorTail(const unsigned char *AKeyStream, const void *AIn, void *AOut, qsizetype ASize) {
    const auto *in = static_cast<const unsigned char *>(AIn);
    auto *out = static_cast<unsigned char *>(AOut);
    for (qsizetype i = 0; i < ASize; ++i) {
        out[i] = in[i] ^ AKeyStream[i];
    }
}
} // namespace

void TBlockCipher64::EncryptCBC(const void *AIn, void *AOut, qsizetype ASize) {
    CheckInitialized();
    // Rounds down to full blocks: an ASize of 20 gives whole 16 and a 4-byte tail. EVP leaves the
    // last ciphertext block in FCV. The tail is XORed with the encryption of that block, and FCV
    // does not advance for the tail.
    const qsizetype whole = ASize / 8 * 8;
    if (whole > 0) {
        Transform(TEvpMode::CBC, true, FCV.data(), AIn, AOut, whole, FCV.data());
    }
    if (whole < ASize) {
        std::array<unsigned char, 8> ks{};
        EncryptECB(FCV.data(), ks.data());
        XorTail(ks.data(), static_cast<const char *>(AIn) + whole, static_cast<char *>(AOut) + whole,
                ASize - whole);
    }
}

void TBlockCipher64::DecryptCBC(const void *AIn, void *AOut, qsizetype ASize) {
    CheckInitialized();
    // The tail uses the same keystream as in encryption, the encryption of the last whole
    // ciphertext block, so the XOR undoes itself.
    const qsizetype whole = ASize / 8 * 8;
    if (whole > 0) {
        Transform(TEvpMode::CBC, false, FCV.data(), AIn, AOut, whole, FCV.data());
    }
    if (whole < ASize) {
        std::array<unsigned char, 8> ks{};
        EncryptECB(FCV.data(), ks.data());
        XorTail(ks.data(), static_cast<const char *>(AIn) + whole, static_cast<char *>(AOut) + whole,
                ASize - whole);
    }
}

void TBlockCipher64::EncryptCFB8bit(const void *AIn, void *AOut, qsizetype ASize) {
    CheckInitialized();
    // CFB8 works byte by byte, so any length is accepted without special handling of a tail.
    Transform(TEvpMode::CFB8, true, FCV.data(), AIn, AOut, ASize, FCV.data());
}

void TBlockCipher64::DecryptCFB8bit(const void *AIn, void *AOut, qsizetype ASize) {
    CheckInitialized();
    Transform(TEvpMode::CFB8, false, FCV.data(), AIn, AOut, ASize, FCV.data());
}

void TBlockCipher64::EncryptCFBblock(const void *AIn, void *AOut, qsizetype ASize) {
    CheckInitialized();
    Transform(TEvpMode::CFB64, true, FCV.data(), AIn, AOut, ASize, FCV.data());
}

void TBlockCipher64::DecryptCFBblock(const void *AIn, void *AOut, qsizetype ASize) {
    CheckInitialized();
    Transform(TEvpMode::CFB64, false, FCV.data(), AIn, AOut, ASize, FCV.data());
}

void TBlockCipher64::EncryptOFB(const void *AIn, void *AOut, qsizetype ASize) {
    CheckInitialized();
    Transform(TEvpMode::OFB, true, FCV.data(), AIn, AOut, ASize, FCV.data());
}

void TBlockCipher64::DecryptOFB(const void *AIn, void *AOut, qsizetype ASize) {
    CheckInitialized();
    Transform(TEvpMode::OFB, false, FCV.data(), AIn, AOut, ASize, FCV.data());
}

void TBlockCipher64::EncryptCTR(const void *AIn, void *AOut, qsizetype ASize) {
    CheckInitialized();
    const auto *in = static_cast<const unsigned char *>(AIn);
    auto *out = static_cast<unsigned char *>(AOut);
    std::array<unsigned char, 8> ks{};
    // FCV serves as the counter. Each step encrypts it into a keystream block, XORs up to 8 bytes
    // with it, then increments FCV as a big-endian number. A byte that wraps to 0 carries into the
    // byte before it, so ...00FF becomes ...0100. The counter also advances after a partial last
    // block.
    for (qsizetype done = 0; done < ASize; done += 8) {
        EncryptECB(FCV.data(), ks.data());
        XorTail(ks.data(), in + done, out + done, std::min<qsizetype>(8, ASize - done));
        for (int i = 7; i >= 0; --i) {
            if (++FCV[i] != 0) {
                break;
            }
        }
    }
    OPENSSL_cleanse(ks.data(), ks.size());
}

void TBlockCipher64::DecryptCTR(const void *AIn, void *AOut, qsizetype ASize) {
    // The XOR with the same keystream undoes itself, so decryption runs exactly the same steps as
    // encryption.
    EncryptCTR(AIn, AOut, ASize);
}

// ---- T3DES ----------------------------------------------------------------------------------------------

T3DES::~T3DES() {
    OPENSSL_cleanse(FKey.data(), FKey.size());
}

void T3DES::Init(const void *AKey, int ASizeBits, const void *AInitVector) {
    CheckKeySize(ASizeBits);
    // Burn runs before the copy, so the key bytes beyond the supplied length start cleared.
    Burn();
    // Rounds up to whole bytes: 132 bits give 17 bytes, and the low four bits of the last byte are
    // then cleared.
    const auto bytes = static_cast<size_t>((ASizeBits + 7) / 8);
    std::memcpy(FKey.data(), AKey, bytes);
    if (ASizeBits % 8 != 0) {
        FKey[bytes - 1] &= 0xF0; // only the high half of a last half byte belongs to the key
    }
    // 128 bits or fewer fill at most bytes 0-15, so K1 is copied into bytes 16-23 to serve as K3.
    if (ASizeBits <= 128) {
        std::memcpy(FKey.data() + 16, FKey.data(), 8); // two-key triple DES: K3 = K1
    }
    // Set before InitIV because deriving a missing IV runs EncryptECB, which checks this flag.
    FInitialized = true;
    InitIV(AInitVector);
}

void T3DES::Burn() {
    OPENSSL_cleanse(FKey.data(), FKey.size());
    TBlockCipher64::Burn();
}

void T3DES::Transform(TEvpMode AMode, bool AEncrypt, const unsigned char *AIV, const void *AIn, void *AOut,
                      qsizetype ASize, unsigned char *ANextIV) const {
    const EVP_CIPHER *cipher = nullptr;
    switch (AMode) {
    case TEvpMode::ECB:
        cipher = EVP_des_ede3_ecb();
        break;
    case TEvpMode::CBC:
        cipher = EVP_des_ede3_cbc();
        break;
    case TEvpMode::CFB8:
        cipher = EVP_des_ede3_cfb8();
        break;
    case TEvpMode::CFB64:
        cipher = EVP_des_ede3_cfb64();
        break;
    case TEvpMode::OFB:
        cipher = EVP_des_ede3_ofb();
        break;
    }
    // A new context for every call, with padding turned off, so the output length always equals
    // the input length.
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    bool ok = ctx != nullptr && cipher != nullptr &&
              EVP_CipherInit_ex2(ctx, cipher, FKey.data(), AIV, AEncrypt ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    const auto *in = static_cast<const unsigned char *>(AIn);
    auto *out = static_cast<unsigned char *>(AOut);
    for (qsizetype done = 0; ok && done < ASize;) {
        // EVP counts in int; whole blocks per chunk keep ECB and CBC valid.
        const int chunk = static_cast<int>(std::min<qsizetype>(ASize - done, 1 << 30));
        int written = 0;
        ok = EVP_CipherUpdate(ctx, out + done, &written, in + done, chunk) == 1 && written == chunk;
        done += chunk;
    }
    if (ok && ANextIV != nullptr) {
        // ECB passes nullptr for ANextIV, so no chaining value is read back for it.
        ok = EVP_CIPHER_CTX_get_updated_iv(ctx, ANextIV, 8) == 1;
    }
    EVP_CIPHER_CTX_free(ctx);
    // Any failed step, a context that cannot be created, or a short output throws, and the context
    // is freed before the throw.
    if (!ok) {
        throw EBlockCipher(QStringLiteral("Triple DES operation failed"));
    }
}

bool T3DES::SelfTest() {
    // NIST SP 800-67 example: three distinct keys, ECB, "The qufck brown fox jump".
    const QByteArray key = QByteArray::fromHex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
    const QByteArray plain("The qufck brown fox jump");
    const QByteArray expected = QByteArray::fromHex("A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900");
    T3DES cipher;
    cipher.Init(key.constData(), 192, nullptr);
    QByteArray out(plain.size(), '\0');
    QByteArray back(plain.size(), '\0');
    // Each 8-byte block is encrypted and decrypted on its own. The test returns true only when
    // both the ciphertext and the round trip match; a failure inside Init throws instead of
    // returning false.
    for (qsizetype i = 0; i < plain.size(); i += 8) {
        cipher.EncryptECB(plain.constData() + i, out.data() + i);
        cipher.DecryptECB(out.constData() + i, back.data() + i);
    }
    return out == expected && back == plain;
}
