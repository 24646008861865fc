/*
 * Qt Test cases that pin down the behaviour of the crypto service layer, the hash classes and the
 * triple-DES cipher. Each data-driven slot has a matching _data slot that declares columns and
 * rows, and QFETCH reads one row at a time. The tests cover round trips through the service's text
 * encryption, fixed ciphertexts and digests, edge cases of hexadecimal conversion, and the
 * cipher's key sizes, chaining modes, strings and streams. Hash and cipher objects must be
 * initialised before use: calls made before Init throw, and Final or Burn leave the object
 * uninitialised again.
 */
#include "Ciphers.h"
#include "CryptoServices.h"
#include "Hashes.h"

#include <QBuffer>
#include <QTest>

class TestCrypto : public QObject {
    Q_OBJECT

private slots:
    void roundTrips_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("word") << QStringLiteral("abcd");
        QTest::newRow("accented") << u"Contraseña ÁÉÍÓÚ ¿¡"_qs;
        QTest::newRow("long") << QString(300, u'x');
    }

    void roundTrips() {
        QFETCH(QString, text);
        const QString encrypted = TCryptoServices::Encrypt(text);
        // The output is hex, so each byte costs two characters: a 4-byte prefix plus one byte per
        // character. For "abcd" that gives 2 * (4 + 4) = 16 characters.
        QCOMPARE(encrypted.size(), 2 * (4 + text.size()));
        // The ciphertext is written in upper-case hex, but Decrypt also accepts the lower-case
        // form tested next.
        QCOMPARE(encrypted, encrypted.toUpper());
        QCOMPARE(TCryptoServices::Decrypt(encrypted), text);
        QCOMPARE(TCryptoServices::Decrypt(encrypted.toLower()), text);
        // The random prefix makes every encryption different.
        QVERIFY(TCryptoServices::Encrypt(text) != encrypted || TCryptoServices::Encrypt(text) != encrypted);
    }

    void knownValuesOfTheSystemDecrypt_data() {
        // Written by an independent triple-DES implementation (the OpenSSL command line) with the master
        // key's SHA-1 as key and the encrypted zero block as initialisation vector.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("text");
        QTest::newRow("abcd") << "306B68993F698705"
                              << "abcd";
        // The 28 hex characters are 14 bytes: 4 prefix bytes plus 10 for the 10-character word. So
        // "ñ" is stored as one byte.
        QTest::newRow("ANSI ñ") << "CF29F3D2834374764B4CA5E48BCD" << u"Contraseña"_qs;
    }

    void knownValuesOfTheSystemDecrypt() {
        QFETCH(QString, stored);
        QFETCH(QString, text);
        QCOMPARE(TCryptoServices::Decrypt(stored), text);
    }

    void zeroBytesAndOddInput() {
        // The explicit length keeps the embedded zero byte, which a plain C-string constructor
        // would cut off.
        const QByteArray withZero("ab\0cd", 5);
        const QString encrypted = TCryptoServices::TripleDES_Encrypt(withZero);
        // The text-level decrypt returns only the bytes before the zero, while RawDecrypt on the
        // same bytes returns all five.
        QCOMPARE(TCryptoServices::TripleDES_Decrypt(encrypted), QByteArray("ab"));
        QCOMPARE(TCryptoServices::RawDecrypt(TCryptoServices::HexToBytes(encrypted)), withZero);
        QCOMPARE(TCryptoServices::Decrypt(QString()), QString());
        // Four hex characters decode to only 2 bytes, fewer than the 4-byte prefix, so the result
        // is empty.
        QCOMPARE(TCryptoServices::Decrypt(QStringLiteral("12AB")), QString()); // shorter than the prefix
        QCOMPARE(TCryptoServices::RawEncrypt(QByteArray()).size(), 4);
        // Garbage decrypts to something rather than failing.
        TCryptoServices::Decrypt(QStringLiteral("not hexadecimal at all"));
        QCOMPARE(TCryptoServices::GetKey().size(), 16);
    }

    void digests_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("md5");
        QTest::addColumn<QString>("sha1");
        QTest::addColumn<QString>("sha256");
        QTest::newRow("abc") << "abc"
                             << "900150983CD24FB0D6963F7D28E17F72"
                             << "A9993E364706816ABA3E25717850C26C9CD0D89D"
                             << "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
        QTest::newRow("empty") << ""
                               << "D41D8CD98F00B204E9800998ECF8427E"
                               << "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"
                               << "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
        // At 56 bytes, adding padding (one marker byte plus an 8-byte length) gives 65, which is
        // more than one 64-byte block, so a second block is needed.
        QTest::newRow("two blocks") << "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"
                                    << "8215EF0796A20BCAAAE116D3876C664A"
                                    << "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"
                                    << "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1";
        // "ñ" is hashed as the single ANSI byte F1, not as UTF-8.
        QTest::newRow("ansi") << u"ñ"_qs << "EDB907361219FB8D50279EABAB0B83B1"
                              << "07B7255EACBC81C051445EBE4F8C74FC8892DD3E"
                              << "D4F09E5C5AF99A24C7E304CA7997D26CB00901697DE08A49BE0D46AB5839B614";
    }

    void digests() {
        QFETCH(QString, text);
        QFETCH(QString, md5);
        QFETCH(QString, sha1);
        QFETCH(QString, sha256);
        QCOMPARE(TCryptoServices::Hash_MD5(text), md5);
        QCOMPARE(TCryptoServices::Hash_SHA1(text), sha1);
        QCOMPARE(TCryptoServices::Hash_SHA256(text), sha256);
        // Hash with no algorithm named gives the SHA-256 result.
        QCOMPARE(TCryptoServices::Hash(text), sha256);
    }

    void hashClasses() {
        TMD5 md5;
        TSHA1 sha1;
        TSHA256 sha256;
        QCOMPARE((QList<int>{md5.GetId(), sha1.GetId(), sha256.GetId()}), (QList<int>{16, 2, 28}));
        QCOMPARE((QStringList{md5.GetAlgorithm(), sha1.GetAlgorithm(), sha256.GetAlgorithm()}),
                 (QStringList{"MD5", "SHA1", "SHA256"}));
        // The size is in bits: 256 bits for SHA-256.
        QCOMPARE(sha256.GetHashSize(), 256);
        QVERIFY(md5.SelfTest() && sha1.SelfTest() && sha256.SelfTest());

        // A fresh object is not initialised, so Update and Final must throw EHash until Init is
        // called.
        QVERIFY(!md5.Initialized());
        QVERIFY_THROWS_EXCEPTION(EHash, md5.Update("a", 1));
        QVERIFY_THROWS_EXCEPTION(EHash, md5.Final());
        // Pieces, a stream and the one-call digest agree.
        md5.Init();
        md5.Update("ab", 2);
        QBuffer stream;
        stream.setData("cdef");
        stream.open(QIODevice::ReadOnly);
        // With a count of 1, only "c" is read from "cdef", so the pieces make "abc".
        md5.UpdateStream(&stream, 1);
        QCOMPARE(md5.Final(), TMD5().Digest("abc"));
        // Final puts the object back to uninitialised, so the next digest needs Init again.
        QVERIFY(!md5.Initialized());
        // Text is hashed as UTF-16 code units.
        md5.Init();
        // Unlike Hash_MD5, which hashes "ñ" as one ANSI byte, UpdateStr feeds in the UTF-16 code
        // units, so the digest differs from the "ansi" row.
        md5.UpdateStr(u"ñ"_qs);
        QCOMPARE(TCryptoServices::BytesToHex(md5.Final()),
                 QStringLiteral("1B4E4A9B094EC790025FF818DDFA46F6"));
    }

    void hexadecimal_data() {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("upper") << "01FE" << QByteArray("\x01\xFE");
        QTest::newRow("lower") << "01fe" << QByteArray("\x01\xFE");
        // The output is half the hex length, rounded down, so the final lone "C" is ignored.
        QTest::newRow("odd length ignores last") << "ABC" << QByteArray("\xAB");
        // Output is sized from the input, and an invalid pair stops conversion with the remaining
        // bytes left at zero. Here the first pair fails, so both bytes are zero.
        QTest::newRow("invalid pair stops, rest zero") << "0g12" << QByteArray(2, '\0');
        // "41" becomes 'A', then "zz" stops conversion, so "42" is never read and the last two of
        // the three bytes stay zero.
        QTest::newRow("invalid later") << "41zz42" << QByteArray("A\0\0", 3);
        QTest::newRow("empty") << "" << QByteArray();
    }

    void hexadecimal() {
        QFETCH(QString, hex);
        QFETCH(QByteArray, bytes);
        QCOMPARE(TCryptoServices::HexToBytes(hex), bytes);
    }

    void bytesToHex() {
        QCOMPARE(TCryptoServices::BytesToHex(QByteArray("\x01\xFE")), QStringLiteral("01FE"));
        QCOMPARE(TCryptoServices::BytesToHex(QByteArray()), QString());
    }

    void tripleDes() {
        T3DES cipher;
        QCOMPARE(cipher.GetId(), 24);
        QCOMPARE(cipher.GetAlgorithm(), QStringLiteral("3DES"));
        // A 64-bit block is 8 bytes, which matches the size of the buffer below.
        QCOMPARE(cipher.GetBlockSize(), 64);
        QVERIFY(cipher.SelfTest());
        char block[8] = {};
        // EncryptECB before Init throws EBlockCipher.
        QVERIFY_THROWS_EXCEPTION(EBlockCipher, cipher.EncryptECB(block, block));
        const QByteArray key(24, 'k');
        // Each of these bit counts must be rejected with the same ECipher message. Reaching QFAIL
        // means a size was accepted.
        for (int bits : {0, 6, 200}) {
            try {
                cipher.Init(key.constData(), bits, nullptr);
                QFAIL("key size accepted");
            } catch (const ECipher &e) {
                QCOMPARE(e.Message(), QStringLiteral("Invalid key size"));
            }
        }
        // A 128-bit key is two-key triple DES: the same as a 192-bit key whose third part repeats the first.
        const QByteArray k128 = QByteArray::fromHex("0123456789ABCDEF23456789ABCDEF01");
        // 16 bytes plus the first 8 again makes the 24-byte key that 192 bits needs.
        const QByteArray k192 = k128 + k128.left(8);
        T3DES a;
        T3DES b;
        a.Init(k128.constData(), 128, nullptr);
        b.Init(k192.constData(), 192, nullptr);
        char outA[8] = {};
        char outB[8] = {};
        a.EncryptECB("12345678", outA);
        b.EncryptECB("12345678", outB);
        QCOMPARE(QByteArray(outA, 8), QByteArray(outB, 8));
    }

    void modesRoundTrip_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("size");
        // Five modes times two sizes gives ten rows. 21 is not a multiple of the 8-byte block, so
        // it exercises a partial final block.
        for (int mode : {cmCBC, cmCFB8bit, cmCFBblock, cmOFB, cmCTR}) {
            for (int size : {16, 21}) {
                QTest::addRow("mode %d, %d bytes", mode, size) << mode << size;
            }
        }
    }

    void modesRoundTrip() {
        QFETCH(int, mode);
        QFETCH(int, size);
        // The source text is 30 bytes, so left gives exactly 16 or 21 bytes.
        const QByteArray plain = QByteArray("The quick brown fox jumps over").left(size);
        T3DES cipher;
        // Keys the cipher from the passphrase through the given hash factory.
        cipher.InitStr(QByteArray("secret"), &TSHA256::Create);
        cipher.CipherMode = TCipherMode(mode);
        QByteArray encrypted(size, '\0');
        // Two calls continue the chain as one would.
        cipher.Encrypt(plain.constData(), encrypted.data(), 8);
        cipher.Encrypt(plain.constData() + 8, encrypted.data() + 8, size - 8);
        QVERIFY(encrypted != plain);
        // Reset returns the chaining state to its start, so decryption begins from the same state
        // encryption did.
        cipher.Reset();
        QByteArray decrypted(size, '\0');
        cipher.Decrypt(encrypted.constData(), decrypted.data(), size);
        QCOMPARE(decrypted, plain);
    }

    void stringsAndStreams() {
        T3DES cipher;
        // CFB8bit works byte by byte, so the ciphertext length follows the input with no block
        // padding.
        cipher.InitStr(QStringLiteral("clave"), &TMD5::Create);
        cipher.CipherMode = cmCFB8bit;
        const QString encrypted = cipher.EncryptString(u"año"_qs);
        cipher.Reset();
        QCOMPARE(cipher.DecryptString(encrypted), u"año"_qs);

        QBuffer in;
        in.setData("stream data of some length");
        in.open(QIODevice::ReadOnly);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        cipher.Reset();
        // A count of -1 processes the whole stream. The return value is the byte count, and
        // "stream data of some length" is 26 bytes.
        QCOMPARE(cipher.EncryptStream(&in, &out, -1), qint64(26));
        out.close();
        // Reopening the buffer read-only starts reading from position 0, so decryption sees the
        // whole ciphertext.
        out.open(QIODevice::ReadOnly);
        QBuffer back;
        back.open(QIODevice::WriteOnly);
        cipher.Reset();
        cipher.DecryptStream(&out, &back, -1);
        QCOMPARE(back.data(), QByteArray("stream data of some length"));
        // Burn clears the keyed state, which leaves the cipher uninitialised as the next check
        // requires.
        cipher.Burn();
        QVERIFY(!cipher.Initialized());
    }
};

// Provides main with a non-GUI application object. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCrypto)
#include "tst_crypto.moc"
