#include "SaveDocument.h"

#include "DataSetHelpers.h"
#include "FreedMemory.h"
#include "PacketConversion.h"
#include "ServerErrors.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>

void TSaveRows::SetPacked(TRecordLayout ALayout, TClientDataSet::TRowList ARows, int AColumnCount) {
    FLayout = std::move(ALayout);
    FPacked = std::make_shared<const TClientDataSet::TRowList>(std::move(ARows));
    FColumnCount = AColumnCount;
}

void TSaveRows::Defer(const QString &AKey, QByteArray AZip, bool AKeepRows) {
    auto deferred = std::make_shared<TDeferred>();
    deferred->Key = AKey;
    deferred->Zip = std::move(AZip);
    deferred->Count = PackedCount();
    if (AKeepRows) {
        deferred->Rows = std::move(FPacked);
    }
    FPacked.reset();
    FDeferred = std::move(deferred);
    if (!AKeepRows) {
        ReturnFreedMemory();
    }
}

void TSaveRows::Release() const {
    if (FDeferred && FDeferred->Rows) {
        FDeferred->Rows.reset();
        ReturnFreedMemory();
    }
}

size_t TSaveRows::PackedCount() const {
    if (FDeferred) {
        return FDeferred->Count;
    }
    return FPacked ? FPacked->size() : 0;
}

const TClientDataSet::TRowList &TSaveRows::Packed() const {
    if (!FDeferred) {
        return *FPacked;
    }
    if (!FDeferred->Rows) {
        // The packet was decoded once already: it inflates within the document's limit and is valid.
        qint64 budget = TSaveDocument::MaxInflate();
        const TSaveTable table = TSaveDocument::DecodeZip(FDeferred->Key, FDeferred->Zip, budget);
        FDeferred->Rows = table.Rows.FPacked;
    }
    return *FDeferred->Rows;
}

VariantList TSaveRows::At(size_t AIndex) const {
    if (AIndex >= PackedCount()) {
        return FValues.at(AIndex - PackedCount());
    }
    const std::vector<Variant> values = FLayout.Unpack(Packed()[AIndex]->Data);
    VariantList row;
    row.reserve(FColumnCount);
    for (int i = 0; i < FColumnCount; ++i) {
        row << (size_t(i) < values.size() ? values[size_t(i)] : Variant::Null());
    }
    return row;
}

Variant TSaveRows::Value(size_t AIndex, int AColumn) const {
    if (AIndex >= PackedCount()) {
        const VariantList &row = FValues.at(AIndex - PackedCount());
        return AColumn >= 0 && AColumn < row.size() ? row.at(AColumn) : Variant::Null();
    }
    if (AColumn < 0 || AColumn >= FColumnCount || AColumn >= FLayout.Count()) {
        return Variant::Null();
    }
    const QByteArray &record = Packed()[AIndex]->Data;
    return record.isEmpty() ? Variant::Null() : FLayout.Read(record, AColumn);
}

int TSaveTable::IndexOf(const QString &AName) const {
    for (size_t i = 0; i < Fields.size(); ++i) {
        if (Fields[i].Name.compare(AName, Qt::CaseInsensitive) == 0) {
            return int(i);
        }
    }
    return -1;
}

const QStringList &TSaveDocument::TableKeys() {
    static const QStringList keys{QStringLiteral("PhysicalInventory"),
                                  QStringLiteral("PhysicalInventoryUpload"),
                                  QStringLiteral("PhysicalInventoryUploadDetail"),
                                  QStringLiteral("InventoryOnHandDetail"),
                                  QStringLiteral("InventoryDocument"),
                                  QStringLiteral("InventoryDocumentDetail"),
                                  QStringLiteral("InventoryDocumentOrder"),
                                  QStringLiteral("InventoryDocumentOrderDetail")};
    return keys;
}

const QStringList &TSaveDocument::AdjustmentKeys() {
    static const QStringList keys{
        QStringLiteral("InventoryDocument"), QStringLiteral("InventoryDocumentDetail"),
        QStringLiteral("InventoryDocumentOrder"), QStringLiteral("InventoryDocumentOrderDetail"),
        QStringLiteral("InventoryOnHandDetail")};
    return keys;
}

bool TSaveDocument::HexToBytes(QStringView AHex, QByteArray &ABytes) {
    // Decoded straight from the text: a document's values are tens of megabytes, and a Latin-1 copy of
    // each would be held beside the text and the bytes.
    try {
        ABytes = HexStrToBytes(AHex);
        return true;
    } catch (const EConvertError &) {
        return false;
    }
}

namespace {
std::atomic<qint64> MaxInflateBytes{TSaveDocument::DefaultMaxInflate};
} // namespace

void TSaveDocument::SetMaxInflate(qint64 ABytes) {
    MaxInflateBytes = std::max<qint64>(0, ABytes);
}

qint64 TSaveDocument::MaxInflate() {
    return MaxInflateBytes;
}

TSaveTable TSaveDocument::DecodeValue(const QString &AKey, QStringView AHex, qint64 &ABudget) {
    return DecodeZip(AKey, ZipOfValue(AKey, AHex), ABudget);
}

QByteArray TSaveDocument::ZipOfValue(const QString &AKey, QStringView AHex) {
    QByteArray zip;
    if (!HexToBytes(AHex, zip) || zip.isEmpty()) {
        RaiseBusinessRule(QStringLiteral("El valor de \"%1\" no es texto hexadecimal válido").arg(AKey));
    }
    return zip;
}

TSaveTable TSaveDocument::DecodeZip(const QString &AKey, QByteArray AZip, qint64 &ABudget) {
    QByteArray packet;
    try {
        packet = UnzipDataPacket(AZip, ABudget);
        ABudget -= packet.size();
        AZip = QByteArray();
    } catch (const EDataPacketTooLarge &) {
        RaiseBusinessRule(QStringLiteral("El documento a guardar excede el tamaño máximo de %1 MiB una vez "
                                         "descomprimido (valor de \"%2\")")
                              .arg(double(MaxInflate()) / (1024 * 1024), 0, 'g', 4)
                              .arg(AKey));
    } catch (const Exception &error) {
        RaiseBusinessRule(
            QStringLiteral("El valor de \"%1\" no es un ZIP válido: %2").arg(AKey, error.Message()));
    }
    try {
        return TPacketConversion::Decode(AKey, packet);
    } catch (const Exception &error) {
        RaiseBusinessRule(
            QStringLiteral("El paquete de datos de \"%1\" no es válido: %2").arg(AKey, error.Message()));
    }
}

namespace {

// A pair of a save document: its key and where its value lies in the document's text.
struct TDocumentPair {
    QString Key;
    qsizetype Start = 0;
    qsizetype Length = 0;
};

bool IsJsonSpace(QChar AChar) {
    return AChar == u' ' || AChar == u'\t' || AChar == u'\n' || AChar == u'\r';
}

// The pairs of a document written as the client writes it: one object whose values are plain texts
// without escapes, each key once. The values are not copied. False for any other text, valid JSON or not,
// which then goes through the general parser.
bool ScanPlainDocument(const QString &AJson, std::vector<TDocumentPair> &APairs) {
    const QChar *text = AJson.constData();
    const qsizetype size = AJson.size();
    qsizetype pos = 0;
    const auto skipSpace = [&]() {
        while (pos < size && IsJsonSpace(text[pos])) {
            ++pos;
        }
    };
    // A text without escapes or control characters from the opening quote at `pos`.
    const auto plainText = [&](qsizetype &AStart, qsizetype &ALength) {
        if (pos >= size || text[pos] != u'"') {
            return false;
        }
        AStart = ++pos;
        while (pos < size && text[pos] != u'"') {
            if (text[pos] == u'\\' || text[pos].unicode() < 0x20) {
                return false;
            }
            ++pos;
        }
        if (pos >= size) {
            return false;
        }
        ALength = pos - AStart;
        ++pos;
        return true;
    };
    skipSpace();
    if (pos >= size || text[pos] != u'{') {
        return false;
    }
    ++pos;
    skipSpace();
    if (pos < size && text[pos] == u'}') {
        ++pos;
    } else {
        for (;;) {
            skipSpace();
            TDocumentPair pair;
            qsizetype keyStart = 0;
            qsizetype keyLength = 0;
            if (!plainText(keyStart, keyLength)) {
                return false;
            }
            pair.Key = AJson.mid(keyStart, keyLength);
            skipSpace();
            if (pos >= size || text[pos] != u':') {
                return false;
            }
            ++pos;
            skipSpace();
            if (!plainText(pair.Start, pair.Length)) {
                return false;
            }
            for (const TDocumentPair &other : APairs) {
                if (other.Key == pair.Key) {
                    return false;
                }
            }
            APairs.push_back(std::move(pair));
            skipSpace();
            if (pos < size && text[pos] == u',') {
                ++pos;
                continue;
            }
            if (pos < size && text[pos] == u'}') {
                ++pos;
                break;
            }
            return false;
        }
    }
    skipSpace();
    return pos == size;
}

} // namespace

QList<TSaveTable> TSaveDocument::Parse(QString AJson) {
    // The usual document is read in place; its tables come in the order of their keys, as from a JSON
    // object.
    std::vector<TDocumentPair> pairs;
    if (ScanPlainDocument(AJson, pairs)) {
        if (pairs.empty()) {
            RaiseBusinessRule(QStringLiteral("El documento a guardar no contiene tablas"));
        }
        std::sort(pairs.begin(), pairs.end(),
                  [](const TDocumentPair &A, const TDocumentPair &B) { return A.Key < B.Key; });
        // Every value becomes its ZIP's bytes first (a quarter of the text's size, which is UTF-16 hex),
        // and the text goes before any table is inflated: the text and the decoded tables are never held
        // together.
        std::vector<QByteArray> zips;
        zips.reserve(pairs.size());
        for (const TDocumentPair &pair : pairs) {
            if (!TableKeys().contains(pair.Key)) {
                RaiseBusinessRule(
                    QStringLiteral("La tabla \"%1\" no se puede guardar con este método").arg(pair.Key));
            }
            zips.push_back(ZipOfValue(pair.Key, QStringView(AJson).mid(pair.Start, pair.Length)));
        }
        AJson = QString();
        // A large table is decoded here to be checked and counted, kept as its ZIP, and decoded again when
        // it is stored. The tables are checked in the reverse of their storing order: the last large table
        // checked is the first one stored, and keeps its rows for it while only small tables follow.
        std::vector<size_t> order(pairs.size());
        for (size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        std::stable_sort(order.begin(), order.end(), [&](size_t A, size_t B) {
            return TableKeys().indexOf(pairs[A].Key) > TableKeys().indexOf(pairs[B].Key);
        });
        std::vector<TSaveTable> decoded(pairs.size());
        const TSaveTable *kept = nullptr;
        qint64 budget = MaxInflate();
        for (const size_t i : order) {
            QByteArray zip = std::move(zips[i]);
            if (kept && zip.size() > KeptRowsZipLimit) {
                kept->Rows.Release();
                kept = nullptr;
            }
            TSaveTable table = DecodeZip(pairs[i].Key, zip, budget);
            if (table.Rows.size() > DeferredRows) {
                if (kept) {
                    kept->Rows.Release();
                }
                table.Rows.Defer(table.Key, std::move(zip), true);
                kept = &decoded[i];
            }
            decoded[i] = std::move(table);
        }
        QList<TSaveTable> tables;
        for (TSaveTable &table : decoded) {
            tables << std::move(table);
        }
        return tables;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(AJson.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        RaiseBusinessRule(QStringLiteral("El documento a guardar no es un objeto JSON válido"));
    }
    const QJsonObject object = document.object();
    if (object.isEmpty()) {
        RaiseBusinessRule(QStringLiteral("El documento a guardar no contiene tablas"));
    }
    QList<TSaveTable> tables;
    qint64 budget = MaxInflate();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!TableKeys().contains(it.key())) {
            RaiseBusinessRule(
                QStringLiteral("La tabla \"%1\" no se puede guardar con este método").arg(it.key()));
        }
        if (!it.value().isString()) {
            RaiseBusinessRule(QStringLiteral("El valor de \"%1\" debe ser texto hexadecimal").arg(it.key()));
        }
        tables << DecodeValue(it.key(), it.value().toString(), budget);
    }
    return tables;
}
