/*
 * Wraps OpenSSL's EVP digest interface. Each THash owns a TState holding the fetched algorithm and
 * a digest context, both created on first need in Init and freed with the object. Init resets the
 * context and starts a digest, the Update variants feed it, and Final copies the digest out and
 * resets again. Every computation therefore runs Init, Updates, Final in that order, and
 * FInitialized, cleared by Burn, enforces this. Digest runs the whole sequence for one buffer, and
 * SelfTest compares it with the published digests of "abc".
 */
#include "Hashes.h"

#include <QtEndian>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>

struct THash::TState {
    EVP_MD *Md = nullptr;
    EVP_MD_CTX *Ctx = nullptr;
    ~TState() {
        EVP_MD_CTX_free(Ctx);
        EVP_MD_free(Md);
    }
};

THash::THash(const char *AOpenSslName) : FName(AOpenSslName), FState(std::make_unique<TState>()) {}

THash::~THash() = default;

void THash::Init() {
    // Calling Init in the middle of a computation drops the data hashed so far.
    Burn();
    if (FState->Md == nullptr) {
        // The algorithm is fetched once per object and reused by later computations.
        FState->Md = EVP_MD_fetch(nullptr, FName, nullptr);
    }
    if (FState->Ctx == nullptr) {
        FState->Ctx = EVP_MD_CTX_new();
    }
    if (FState->Md == nullptr || FState->Ctx == nullptr ||
        EVP_DigestInit_ex2(FState->Ctx, FState->Md, nullptr) != 1) {
        throw EHash(QStringLiteral("Hash algorithm %1 not available").arg(QString::fromLatin1(FName)));
    }
    FInitialized = true;
}

void THash::CheckInitialized() const {
    if (!FInitialized) {
        throw EHash(QStringLiteral("Hash not initialized"));
    }
}

void THash::Update(const void *ABuffer, qsizetype ASize) {
    CheckInitialized();
    // A zero or negative size hashes nothing and leaves the computation open.
    if (ASize > 0 && EVP_DigestUpdate(FState->Ctx, ABuffer, static_cast<size_t>(ASize)) != 1) {
        throw EHash(QStringLiteral("Hash update failed"));
    }
}

void THash::UpdateStream(QIODevice *AStream, qint64 ASize) {
    CheckInitialized();
    QByteArray chunk;
    while (ASize > 0) {
        // Reads go in chunks of at most 64 KiB. An empty read, at the end of the stream or on a
        // read error, stops the loop quietly, so fewer than ASize bytes may end up hashed.
        chunk = AStream->read(std::min<qint64>(ASize, 65536));
        if (chunk.isEmpty()) {
            break;
        }
        Update(chunk.constData(), chunk.size());
        ASize -= chunk.size();
    }
}

void THash::UpdateStr(const QByteArray &ABytes) {
    Update(ABytes.constData(), ABytes.size());
}

void THash::UpdateStr(const QString &AText) {
    // "Ab" is hashed as the four bytes 41 00 62 00.
    QByteArray units(AText.size() * 2, Qt::Uninitialized);
    qToLittleEndian<quint16>(AText.utf16(), AText.size(), units.data());
    Update(units.constData(), units.size());
}

void THash::Final(void *ADigest) {
    CheckInitialized();
    unsigned int size = 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    if (EVP_DigestFinal_ex(FState->Ctx, digest, &size) != 1) {
        throw EHash(QStringLiteral("Hash final failed"));
    }
    // ADigest must hold at least GetHashSize()/8 bytes; the local copy is wiped afterwards.
    std::memcpy(ADigest, digest, size);
    OPENSSL_cleanse(digest, sizeof digest);
    Burn();
}

QByteArray THash::Final() {
    // For SHA-256 this is 256 / 8 = 32 bytes.
    QByteArray digest(GetHashSize() / 8, '\0');
    Final(digest.data());
    return digest;
}

void THash::Burn() {
    if (FState->Ctx != nullptr) {
        EVP_MD_CTX_reset(FState->Ctx);
    }
    FInitialized = false;
}

QByteArray THash::Digest(const QByteArray &ABytes) {
    Init();
    UpdateStr(ABytes);
    return Final();
}

bool THash::SelfTest() {
    static const struct {
        int Id;
        const char *Hex;
    } vectors[] = {
        {16, "900150983cd24fb0d6963f7d28e17f72"},
        {2, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {28, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto &v : vectors) {
        // The vector is chosen by GetId; an algorithm with no vector here fails the test.
        if (v.Id == GetId()) {
            return Digest(QByteArrayLiteral("abc")) == QByteArray::fromHex(v.Hex);
        }
    }
    return false;
}
