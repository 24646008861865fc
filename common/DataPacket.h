#pragma once

#include "ClientDataSet.h"
#include "FieldDefs.h"
#include "RecordLayout.h"

#include <QByteArray>
#include <memory>
#include <vector>

/// Encoder and decoder of data packets: the CBOR form of a dataset's structure, records and change log.
/// The format is described in docs/data-packet.md.
class TDataSetPacketCodec {
public:
    /// Current format version written in every packet.
    static constexpr int Version = 1;
    /// Nesting limit of nested datasets inside a packet.
    static constexpr int MaxDepth = 16;

    struct TDecoded {
        std::vector<TFieldDef> Defs;
        TRecordLayout Layout;
        TClientDataSet::TRowList Rows;
        TClientDataSet::TRowList Deleted;
    };

    /// The packet of the dataset's stored records (a pending edit is not included).
    static QByteArray Encode(const TClientDataSet &ADataSet);
    /// Encodes a structure and records (used for nested datasets and by tools).
    static QByteArray Encode(const std::vector<TFieldDef> &ADefs, const TRecordLayout &ALayout,
                             const TClientDataSet::TRowList &ARows,
                             const TClientDataSet::TRowList &ADeleted);
    /// Decodes a packet; raises `EDataPacketError` describing the first problem found.
    static void Decode(const QByteArray &APacket, TDecoded &AResult, int ADepth = 0);
    /// Loads a packet decoded beforehand (on any thread) into a dataset, as `TClientDataSet::SetData` does
    /// with the packet itself; `ADecoded` is left empty. Raises `EDataPacketError` when the structure does
    /// not suit the dataset; the dataset is then unchanged.
    static void Load(TClientDataSet &ADataSet, TDecoded &&ADecoded);
};
