/*
 * Encrypts short values with triple DES in CFB-8 mode under the shared master key, converts byte
 * blocks to and from hexadecimal text, and produces hexadecimal message digests. Encrypt and
 * Decrypt wrap TripleDES_Encrypt and TripleDES_Decrypt with the ANSI code page. Those two wrap
 * RawEncrypt and RawDecrypt with hexadecimal text. RawEncrypt and RawDecrypt add or strip a 4-byte
 * random prefix and call Transform. Transform builds a fresh cipher for every call, so each value
 * starts from the same initialisation vector, and the random prefix makes equal values encrypt
 * differently.
 */
#include "CryptoServices.h"

#include "AnsiCodePage.h"
#include "Ciphers.h"
#include "Hashes.h"

#include <QRandomGenerator>
#include <array>

namespace {
// Count of random bytes placed before every value; RawDecrypt drops exactly this many from the
// front.
constexpr int PrefixSize = 4;

// Keys a fresh cipher as every program of the system does: SHA-1 of the master key, CFB-8.
std::unique_ptr<T3DES> NewCipher() {
    auto cipher = std::make_unique<T3DES>();
    cipher->InitStr(TCryptoServices::GetKey(), &TSHA1::Create);
    cipher->CipherMode = cmCFB8bit;
    return cipher;
}

// CFB-8 needs no padding, so the output has exactly the input's length, and a new cipher per call
// means no call depends on an earlier one.
QByteArray Transform(const QByteArray &AInput, bool AEncrypt) {
    const auto cipher = NewCipher();
    QByteArray out(AInput.size(), '\0');
    if (AEncrypt) {
        cipher->EncryptCFB8bit(AInput.constData(), out.data(), AInput.size());
    } else {
        cipher->DecryptCFB8bit(AInput.constData(), out.data(), AInput.size());
    }
    cipher->Burn();
    return out;
}

// Returns 0 to 15 for a hexadecimal digit of either case and -1 for anything else, every character
// above 127 included: 'b' gives 11, 'g' gives -1.
int HexValue(QChar AChar) {
    // Table lookup: data packets of several megabytes are read back this way.
    static constexpr auto table = [] {
        std::array<signed char, 128> t{};
        for (int c = 0; c < 128; ++c) {
            t[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                   : -1);
        }
        return t;
    }();
    const char16_t c = AChar.unicode();
    return c < 128 ? table[c] : -1;
}

QString DigestHex(THash &&AHash, const QString &AValue) {
    return TCryptoServices::BytesToHex(AHash.Digest(TAnsiCodePage::Encode(AValue)));
}
} // namespace

QByteArray TCryptoServices::GetKey() {
    static const unsigned char key[16] = {0x82, 0x6F, 0x9B, 0x6E, 0xF0, 0x8F, 0xC6, 0x68,
                                          0xFB, 0xC9, 0xB6, 0x16, 0x2D, 0xDA, 0x30, 0xFE};
    return QByteArray(reinterpret_cast<const char *>(key), sizeof key);
}

QByteArray TCryptoServices::RawEncrypt(const QByteArray &AValue) {
    // Bytes 0-254, never 255. The generator is seeded by the system, so two values encrypted in the same
    // millisecond still get different prefixes.
    QByteArray plain(PrefixSize, '\0');
    for (int i = 0; i < PrefixSize; ++i) {
        plain[i] = static_cast<char>(QRandomGenerator::global()->bounded(255));
    }
    plain += AValue;
    return Transform(plain, true);
}

QByteArray TCryptoServices::RawDecrypt(const QByteArray &AValue) {
    const QByteArray plain = Transform(AValue, false);
    // A ciphertext of 4 bytes or fewer, such as the encryption of an empty value, decrypts to an
    // empty array.
    return plain.size() <= PrefixSize ? QByteArray() : plain.mid(PrefixSize);
}

QString TCryptoServices::TripleDES_Encrypt(const QByteArray &Value) {
    return BytesToHex(RawEncrypt(Value));
}

QByteArray TCryptoServices::TripleDES_Decrypt(const QString &Value) {
    QByteArray plain = RawDecrypt(HexToBytes(Value));
    // Everything from the first zero byte on is dropped: the decrypted bytes "ab\0x" come back as
    // "ab".
    const qsizetype zero = plain.indexOf('\0');
    if (zero >= 0) {
        plain.truncate(zero);
    }
    return plain;
}

QString TCryptoServices::Encrypt(const QString &Value) {
    return TripleDES_Encrypt(TAnsiCodePage::Encode(Value));
}

QString TCryptoServices::Decrypt(const QString &Value) {
    return TAnsiCodePage::Decode(TripleDES_Decrypt(Value));
}

QString TCryptoServices::Hash(const QString &Value) {
    return Hash_SHA256(Value);
}

QString TCryptoServices::Hash_SHA256(const QString &Value) {
    return DigestHex(TSHA256(), Value);
}

QString TCryptoServices::Hash_SHA1(const QString &Value) {
    return DigestHex(TSHA1(), Value);
}

QString TCryptoServices::Hash_MD5(const QString &Value) {
    return DigestHex(TMD5(), Value);
}

QString TCryptoServices::BytesToHex(const QByteArray &bytes) {
    // One pass straight into the text: data packets of several megabytes travel this way.
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    // Two digits per byte fill every position, so the uninitialised buffer is fully written:
    // {0xAB} becomes "AB".
    QString result(bytes.size() * 2, Qt::Uninitialized);
    auto *out = reinterpret_cast<char16_t *>(result.data());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = digits[b >> 4];
        *out++ = digits[b & 0x0F];
    }
    return result;
}

QByteArray TCryptoServices::HexToBytes(const QString &AHex) {
    QByteArray result(AHex.size() / 2, '\0');
    const QChar *in = AHex.constData();
    char *out = result.data();
    // A pair that is not hexadecimal ends the conversion and leaves the rest zero: "1G23" gives 2
    // bytes, both zero, because the first pair already fails.
    for (qsizetype i = 0; i < result.size(); ++i) {
        const int high = HexValue(in[2 * i]);
        const int low = HexValue(in[2 * i + 1]);
        if (high < 0 || low < 0) {
            break;
        }
        out[i] = static_cast<char>(high * 16 + low);
    }
    return result;
}
