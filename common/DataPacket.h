#pragma once

#include "ClientDataSet.h"
#include "FieldDefs.h"
#include "RecordLayout.h"

#include <QByteArray>
#include <cstring>
#include <memory>
#include <vector>

/// Appends the CBOR of packet rows to a packet, value by value, without records in between: the bytes
/// `TDataSetPacketCodec::Encode` writes for the same values (definite lengths, integers and lengths in their
/// shortest head, doubles always in eight bytes). The packet grows as needed; `Finish` trims it to what was
/// written, and nothing may be appended to it in between.
class TPacketRowWriter {
public:
    explicit TPacketRowWriter(QByteArray &APacket);
    ~TPacketRowWriter() { Finish(); }
    TPacketRowWriter(const TPacketRowWriter &) = delete;
    TPacketRowWriter &operator=(const TPacketRowWriter &) = delete;

    /// Room for at least `ABytes` more bytes (heads take up to 9 bytes, an extended value up to 20).
    void Reserve(qsizetype ABytes) {
        if (FEnd - FPos < ABytes) {
            Grow(ABytes);
        }
    }
    /// Starts an unmodified row of `AValues` values (reserves its heads).
    void BeginRow(int AValues);
    /// Values (each one reserves its own room).
    void Null() {
        Reserve(1);
        *FPos++ = static_cast<char>(0xf6);
    }
    void Bool(bool AValue) {
        Reserve(1);
        *FPos++ = static_cast<char>(AValue ? 0xf5 : 0xf4);
    }
    void Int(qint64 AValue) {
        Reserve(9);
        AValue < 0 ? Head(1, ~static_cast<quint64>(AValue)) : Head(0, static_cast<quint64>(AValue));
    }
    void Double(double AValue) {
        Reserve(9);
        quint64 bits;
        std::memcpy(&bits, &AValue, sizeof bits);
        *FPos++ = static_cast<char>(0xfb);
        BigEndian(bits, 8);
    }
    void Extended(long double AValue);
    void Text(const char *AData, qsizetype ASize) { Bytes(3, AData, ASize); }
    void Binary(const char *AData, qsizetype ASize) { Bytes(2, AData, ASize); }
    /// A CBOR head (major type and argument) in its shortest form, with room reserved by the caller.
    void Head(uint8_t AMajor, quint64 AValue) {
        const auto major = static_cast<uint8_t>(AMajor << 5);
        if (AValue < 24) {
            *FPos++ = static_cast<char>(major | AValue);
        } else if (AValue <= 0xff) {
            *FPos++ = static_cast<char>(major | 24);
            *FPos++ = static_cast<char>(AValue);
        } else if (AValue <= 0xffff) {
            *FPos++ = static_cast<char>(major | 25);
            BigEndian(AValue, 2);
        } else if (AValue <= 0xffffffffULL) {
            *FPos++ = static_cast<char>(major | 26);
            BigEndian(AValue, 4);
        } else {
            *FPos++ = static_cast<char>(major | 27);
            BigEndian(AValue, 8);
        }
    }
    /// Trims the packet to the bytes written; the writer is done.
    void Finish();

private:
    void Grow(qsizetype ABytes);
    void BigEndian(quint64 AValue, int ABytes) {
        for (int shift = (ABytes - 1) * 8; shift >= 0; shift -= 8) {
            *FPos++ = static_cast<char>(AValue >> shift);
        }
    }
    void Bytes(uint8_t AMajor, const char *AData, qsizetype ASize) {
        Reserve(9 + ASize);
        Head(AMajor, static_cast<quint64>(ASize));
        if (ASize > 0) {
            std::memcpy(FPos, AData, static_cast<size_t>(ASize));
            FPos += ASize;
        }
    }

    QByteArray &FPacket;
    char *FPos = nullptr;
    char *FEnd = nullptr;
    bool FDone = false;
};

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
    /// The start of a packet of `ARows` rows: everything before the first row. The rows follow it as
    /// `TPacketRowWriter` writes them (unmodified rows), and complete the packet.
    static QByteArray EncodeHead(const std::vector<TFieldDef> &ADefs, qsizetype ARows);
    /// Decodes a packet; raises `EDataPacketError` describing the first problem found.
    static void Decode(const QByteArray &APacket, TDecoded &AResult, int ADepth = 0);
    /// Loads a packet decoded beforehand (on any thread) into a dataset, as `TClientDataSet::SetData` does
    /// with the packet itself; `ADecoded` is left empty. Raises `EDataPacketError` when the structure does
    /// not suit the dataset; the dataset is then unchanged.
    static void Load(TClientDataSet &ADataSet, TDecoded &&ADecoded);
};
