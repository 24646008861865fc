/*
 * Converts between a statement's result and the client dataset's data packet through the packed
 * rows that TDataSetPacketCodec reads and writes. Encode lays out one slot per field and packs
 * each row into it; Decode hands the decoded layout and rows to a save table without unpacking
 * them.
 */
#include "PacketConversion.h"

#include "DataPacket.h"

namespace TPacketConversion {

QByteArray Encode(const TQueryResult &AResult) {
    TRecordLayout layout;
    for (const TFieldDef &field : AResult.Fields) {
        layout.AddSlot(field.DataType);
    }
    TClientDataSet::TRowList rows;
    // Reused across rows: each row's values are copied in field order, one per slot added above.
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
    table.Rows.SetPacked(std::move(decoded.Layout), std::move(decoded.Rows), int(table.Fields.size()));
    return table;
}

} // namespace TPacketConversion
