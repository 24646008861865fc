#include "SaveDocument.h"

#include "DataSetHelpers.h"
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

VariantList TSaveRows::At(size_t AIndex) const {
    if (AIndex >= PackedCount()) {
        return FValues.at(AIndex - PackedCount());
    }
    const std::vector<Variant> values = FLayout.Unpack((*FPacked)[AIndex]->Data);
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
    const QByteArray &record = (*FPacked)[AIndex]->Data;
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

bool TSaveDocument::HexToBytes(const QString &AHex, QByteArray &ABytes) {
    if (AHex.size() % 2 != 0) {
        return false;
    }
    for (const QChar c : AHex) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f'))) {
            return false;
        }
    }
    ABytes = QByteArray::fromHex(AHex.toLatin1());
    return true;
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

TSaveTable TSaveDocument::DecodeValue(const QString &AKey, const QString &AHex, qint64 &ABudget) {
    QByteArray zip;
    if (!HexToBytes(AHex, zip) || zip.isEmpty()) {
        RaiseBusinessRule(QStringLiteral("El valor de \"%1\" no es texto hexadecimal válido").arg(AKey));
    }
    QByteArray packet;
    try {
        packet = UnzipDataPacket(zip, ABudget);
        ABudget -= packet.size();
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

QList<TSaveTable> TSaveDocument::Parse(const QString &AJson) {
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
