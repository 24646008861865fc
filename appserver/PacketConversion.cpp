#include "PacketConversion.h"

#include "DataPacket.h"

namespace TPacketConversion {

QByteArray Encode(const TQueryResult &AResult) {
    TRecordLayout layout;
    for (const TFieldDef &field : AResult.Fields) {
        layout.AddSlot(field.DataType);
    }
    TClientDataSet::TRowList rows;
    std::vector<Variant> values;
    for (const VariantList &row : AResult.Rows) {
        values.assign(row.begin(), row.end());
        auto packed = std::make_unique<TClientDataSet::TRow>();
        packed->Data = layout.Pack(values);
        rows.push_back(std::move(packed));
    }
    return TDataSetPacketCodec::Encode(AResult.Fields, layout, rows, {});
}

TSaveTable Decode(const QString &AKey, const QByteArray &APacket) {
    TDataSetPacketCodec::TDecoded decoded;
    TDataSetPacketCodec::Decode(APacket, decoded);
    TSaveTable table;
    table.Key = AKey;
    table.Fields = decoded.Defs;
    const int slotCount = decoded.Layout.Count();
    table.Rows.reserve(decoded.Rows.size());
    for (const auto &row : decoded.Rows) {
        const std::vector<Variant> values = decoded.Layout.Unpack(row->Data);
        VariantList list;
        list.reserve(int(table.Fields.size()));
        for (size_t i = 0; i < table.Fields.size(); ++i) {
            list << (int(i) < slotCount ? values[i] : Variant::Null());
        }
        table.Rows.push_back(std::move(list));
    }
    return table;
}

} // namespace TPacketConversion
