/*
 * Computes a record's byte layout slot by slot and converts between Variant vectors and packed
 * records. Pack drives a TRecordBuilder: Begin marks every slot Null, each setter writes the
 * slot's bytes and clears its Null bit, and variable data is appended after the fixed part. Finish
 * then copies out the record. Read and Unpack go the other way using the same offsets, so a record
 * must be read with the layout that packed it.
 */
#include "RecordLayout.h"

#include <limits>

void TRecordLayout::Clear()
{
    FSlots.clear();
    FNullBytes = 0;
    FFixedSize = 0;
}

void TRecordLayout::AddSlot(TFieldType AType)
{
    TSlot slot;
    slot.Kind = StorageKindOf(AType);
    slot.Type = AType;
    FSlots.push_back(slot);
    // Offsets depend on the size of the Null bitmap, so they are recomputed for every slot added.
    FNullBytes = static_cast<uint32_t>((FSlots.size() + 7) / 8);
    uint32_t offset = FNullBytes;
    for (TSlot &s : FSlots) {
        if (s.Kind == TStorageKind::Extended) {
            s.Offset = offset;
            offset += 16;
        } else {
            s.Offset = offset;
            offset += 8;
        }
    }
    FFixedSize = offset;
}

QByteArray TRecordLayout::Pack(const std::vector<Variant> &AValues) const
{
    TRecordBuilder builder(*this);
    builder.Begin();
    for (int i = 0; i < Count(); ++i) {
        // AValues needs at least Count() entries. A Null or empty value is skipped, leaving the
        // Null bit that Begin set.
        const Variant &value = AValues[static_cast<size_t>(i)];
        if (value.IsEmptyOrNull()) {
            continue;
        }
        switch (FSlots[static_cast<size_t>(i)].Kind) {
        case TStorageKind::Integer: builder.SetInt(i, value.ToInt64()); break;
        // Booleans are stored as the integers 0 or 1, and date-times as doubles.
        case TStorageKind::Boolean: builder.SetInt(i, value.ToBool() ? 1 : 0); break;
        case TStorageKind::Float:
        case TStorageKind::DateTime: builder.SetDouble(i, static_cast<double>(value.ToDecimal())); break;
        case TStorageKind::Extended: builder.SetExtended(i, value.ToDecimal()); break;
        case TStorageKind::Text: {
            // The reserved length is the UTF-8 byte count, not the character count.
            const QByteArray utf8 = value.ToString().toUtf8();
            std::memcpy(builder.ReserveVar(i, utf8.size()), utf8.constData(), static_cast<size_t>(utf8.size()));
            break;
        }
        case TStorageKind::Bytes:
        case TStorageKind::DataSet: {
            const QByteArray bytes = value.ToBytes();
            std::memcpy(builder.ReserveVar(i, bytes.size()), bytes.constData(), static_cast<size_t>(bytes.size()));
            break;
        }
        case TStorageKind::None: break;
        }
    }
    return builder.Finish();
}

Variant TRecordLayout::Read(const QByteArray &ARecord, int ASlot) const
{
    // Null is checked first, and a Null slot's bytes are never read.
    if (IsNull(ARecord, ASlot)) {
        return Variant::Null();
    }
    switch (FSlots[static_cast<size_t>(ASlot)].Kind) {
    case TStorageKind::Integer: return Variant(ReadInt(ARecord, ASlot));
    case TStorageKind::Boolean: return Variant(ReadInt(ARecord, ASlot) != 0);
    case TStorageKind::Float: return Variant(ReadDouble(ARecord, ASlot));
    case TStorageKind::DateTime: return Variant::FromDateTime(ReadDouble(ARecord, ASlot));
    case TStorageKind::Extended: return Variant(ReadExtended(ARecord, ASlot));
    case TStorageKind::Text: {
        const auto [data, size] = ReadVar(ARecord, ASlot);
        return Variant(QString::fromUtf8(data, size));
    }
    case TStorageKind::Bytes:
    case TStorageKind::DataSet: {
        const auto [data, size] = ReadVar(ARecord, ASlot);
        return Variant(QByteArray(data, size));
    }
    case TStorageKind::None: break;
    }
    return Variant::Null();
}

std::vector<Variant> TRecordLayout::Unpack(const QByteArray &ARecord) const
{
    std::vector<Variant> values;
    values.reserve(FSlots.size());
    for (int i = 0; i < Count(); ++i) {
        // An empty record has no bitmap to read and unpacks to all Null.
        values.push_back(ARecord.isEmpty() ? Variant::Null() : Read(ARecord, i));
    }
    return values;
}

void TRecordBuilder::Begin()
{
    FBuffer.resize(FLayout.FixedSize());
    std::memset(FBuffer.data(), 0, FBuffer.size());
    const int count = FLayout.Count();
    for (int i = 0; i < count; ++i) {
        // Slot i is bit i & 7 of byte i >> 3; for example, slot 10 is bit 2 of byte 1.
        FBuffer.data()[i >> 3] = static_cast<char>(static_cast<uint8_t>(FBuffer.data()[i >> 3]) | (1u << (i & 7)));
    }
}

void TRecordBuilder::SetFixed(int ASlot, const void *AData, size_t ASize)
{
    char *base = FBuffer.data();
    std::memcpy(base + FLayout.Slot(ASlot).Offset, AData, ASize);
    // Clearing the bit marks the slot as holding a value.
    base[ASlot >> 3] = static_cast<char>(static_cast<uint8_t>(base[ASlot >> 3]) & ~(1u << (ASlot & 7)));
}

void TRecordBuilder::SetExtended(int ASlot, long double AValue)
{
    // Only the significant bytes of the x87 format are defined; the padding is zeroed so equal values
    // pack to equal bytes.
    unsigned char bytes[16] = {};
    // Where long double has a 64-bit mantissa, 10 bytes are copied; elsewhere the whole long
    // double is copied.
    constexpr size_t significant = std::numeric_limits<long double>::digits == 64 ? 10 : sizeof(long double);
    std::memcpy(bytes, &AValue, significant);
    SetFixed(ASlot, bytes, 16);
}

char *TRecordBuilder::ReserveVar(int ASlot, qsizetype ALength)
{
    // The stored offset counts from the record's start, not from an address, so it stays right in
    // the copy Finish makes. The length is stored as 32 bits.
    const uint32_t pos[2] = {static_cast<uint32_t>(FBuffer.size()), static_cast<uint32_t>(ALength)};
    SetFixed(ASlot, pos, sizeof pos);
    // Growing the buffer may move it, so the returned pointer is only good until the buffer is
    // next resized.
    FBuffer.resize(FBuffer.size() + ALength);
    return FBuffer.data() + pos[0];
}

void TRecordBuilder::ShrinkLastVar(int ASlot, qsizetype AActual)
{
    uint32_t pos[2];
    // Cutting the buffer at offset plus actual length is only right for the most recently reserved
    // area, since anything after it is dropped.
    std::memcpy(pos, FBuffer.constData() + FLayout.Slot(ASlot).Offset, sizeof pos);
    pos[1] = static_cast<uint32_t>(AActual);
    std::memcpy(FBuffer.data() + FLayout.Slot(ASlot).Offset, pos, sizeof pos);
    FBuffer.resize(pos[0] + AActual);
}

QByteArray TRecordBuilder::Finish()
{
    // The scratch buffer keeps its capacity for the next record; the record gets an exact-size copy.
    return QByteArray(FBuffer.constData(), FBuffer.size());
}
