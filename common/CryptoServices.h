#pragma once

#include <QByteArray>
#include <QString>

/// The system's reversible encryption of short texts (users' passwords are stored this way), hexadecimal
/// text of byte blocks, and message digests. Every program of the system shares the master key, so
/// values written by one are read by all.
///
/// Encryption: 4 random bytes + the value, triple DES (EDE) in CFB-8 mode without padding, keyed with the
/// SHA-1 digest of the master key (K1, K2 from the digest, K3 its last 4 bytes and 4 zeros), the
/// initialisation vector the encryption of a zero block. Texts are bytes in the ANSI code page.
/// None of the functions fails on bad input: invalid hexadecimal or a foreign key decrypt to meaningless
/// text (cut at the first zero byte).
class TCryptoServices {
public:
    TCryptoServices() = delete;

    /// The hexadecimal text of the encrypted ANSI bytes of Value: 2 x (4 + length) digits.
    static QString Encrypt(const QString &Value);
    /// The text that `Encrypt` gave Value for (lower-case digits accepted); "" for "".
    static QString Decrypt(const QString &Value);
    /// The hexadecimal text of the encrypted bytes.
    static QString TripleDES_Encrypt(const QByteArray &Value);
    /// The decrypted bytes without the random prefix, cut before the first zero byte.
    static QByteArray TripleDES_Decrypt(const QString &Value);
    /// Random prefix + AValue encrypted, as bytes.
    static QByteArray RawEncrypt(const QByteArray &AValue);
    /// AValue decrypted without the random prefix; zero bytes are kept.
    static QByteArray RawDecrypt(const QByteArray &AValue);
    /// Same as `Hash_SHA256`.
    static QString Hash(const QString &Value);
    /// The digests of the ANSI bytes of Value, in upper-case hexadecimal (64, 40 and 32 digits).
    static QString Hash_SHA256(const QString &Value);
    static QString Hash_SHA1(const QString &Value);
    static QString Hash_MD5(const QString &Value);
    /// Two upper-case hexadecimal digits per byte, no separators: {1, 254} gives "01FE".
    static QString BytesToHex(const QByteArray &bytes);
    /// Length(AHex) div 2 bytes, all zero at first; pairs converted from the start (either case) until the
    /// first pair with a character that is not hexadecimal; a last single character is ignored.
    static QByteArray HexToBytes(const QString &AHex);
    /// The 16 bytes of the master key.
    static QByteArray GetKey();
};
