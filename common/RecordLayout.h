#pragma once

#include "FieldTypes.h"
#include "Variant.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstring>
#include <vector>

/// The packed in-memory form of a dataset record.
///
/// A record is one byte block: a bitmap of Null flags (one bit per slot, set = Null), then one fixed slot per
/// stored field (8 bytes; 16 for extended precision), then a variable area. Numbers and date-times live in
/// their slot; texts (UTF-8), bytes and nested-dataset packets live in the variable area and their slot holds
/// the offset and length. Packing keeps a 45-column record near the size of its data packet row.
static_assert(sizeof(long double) <= 16, "extended slots hold 16 bytes");

class TRecordLayout {
public:
    struct TSlot {
        TStorageKind Kind = TStorageKind::None;
        TFieldType Type = ftUnknown;
        uint32_t Offset = 0;
    };

    void Clear();
    /// Appends a slot for a stored field of the given type.
    void AddSlot(TFieldType AType);
    int Count() const { return static_cast<int>(FSlots.size()); }
    const TSlot &Slot(int AIndex) const { return FSlots[static_cast<size_t>(AIndex)]; }
    uint32_t FixedSize() const { return FFixedSize; }

    /// Packs normalised values (as `TField::ConvertValue` gives them), one per slot.
    QByteArray Pack(const std::vector<Variant> &AValues) const;
    /// Unpacks every slot.
    std::vector<Variant> Unpack(const QByteArray &ARecord) const;
    /// The value of one slot.
    Variant Read(const QByteArray &ARecord, int ASlot) const;

    bool IsNull(const QByteArray &ARecord, int ASlot) const
    {
        return (static_cast<uint8_t>(ARecord.constData()[ASlot >> 3]) >> (ASlot & 7)) & 1;
    }
    qint64 ReadInt(const QByteArray &ARecord, int ASlot) const
    {
        qint64 v;
        std::memcpy(&v, ARecord.constData() + FSlots[static_cast<size_t>(ASlot)].Offset, sizeof v);
        return v;
    }
    double ReadDouble(const QByteArray &ARecord, int ASlot) const
    {
        double v;
        std::memcpy(&v, ARecord.constData() + FSlots[static_cast<size_t>(ASlot)].Offset, sizeof v);
        return v;
    }
    long double ReadExtended(const QByteArray &ARecord, int ASlot) const
    {
        long double v;
        std::memcpy(&v, ARecord.constData() + FSlots[static_cast<size_t>(ASlot)].Offset, sizeof v);
        return v;
    }
    /// The bytes of a variable-length slot (UTF-8 text, binary, nested packet).
    std::pair<const char *, qsizetype> ReadVar(const QByteArray &ARecord, int ASlot) const
    {
        uint32_t pos[2];
        std::memcpy(pos, ARecord.constData() + FSlots[static_cast<size_t>(ASlot)].Offset, sizeof pos);
        return {ARecord.constData() + pos[0], static_cast<qsizetype>(pos[1])};
    }

private:
    std::vector<TSlot> FSlots;
    uint32_t FNullBytes = 0;
    uint32_t FFixedSize = 0;
};

/// Builds one packed record slot by slot (used by the packet decoder to avoid intermediate values).
class TRecordBuilder {
public:
    explicit TRecordBuilder(const TRecordLayout &ALayout) : FLayout(ALayout) {}

    /// Starts a record with every slot Null.
    void Begin();
    void SetInt(int ASlot, qint64 AValue) { SetFixed(ASlot, &AValue, sizeof AValue); }
    void SetDouble(int ASlot, double AValue) { SetFixed(ASlot, &AValue, sizeof AValue); }
    void SetExtended(int ASlot, long double AValue);
    /// Reserves `ALength` bytes of the variable area for the slot and returns where to write them.
    char *ReserveVar(int ASlot, qsizetype ALength);
    /// Shrinks the last reserved variable area to the bytes actually written.
    void ShrinkLastVar(int ASlot, qsizetype AActual);
    QByteArray Finish();

private:
    void SetFixed(int ASlot, const void *AData, size_t ASize);
    const TRecordLayout &FLayout;
    QByteArray FBuffer;
};
