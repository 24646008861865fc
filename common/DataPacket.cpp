/*
 * Encodes a client dataset as a CBOR data packet and decodes it back. A packet is a map holding
 * the marker key with the format version, then "fields", then "rows". "fields" is an array of
 * field maps with name, type, size and optional flags, origin and nested children. "rows" is an
 * array of records, each holding its change state and its values in field order, plus a second
 * value set for modified records. Encoding writes the head with QCborStreamWriter and the rows
 * through TPacketRowWriter straight into the byte array. Decoding runs TDecoder over a
 * QCborStreamReader, rebuilds definitions and layout, checks nested dataset packets recursively
 * and throws EDataPacketError on any deviation.
 */
#include "DataPacket.h"

#include "DatabaseError.h"

#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Keys of the packet map and of each field map; the decoder compares them exactly, so case
// matters.
const QLatin1StringView KeyVersion("KolmDataPacket");
const QLatin1StringView KeyFields("fields");
const QLatin1StringView KeyRows("rows");
const QLatin1StringView KeyName("name");
const QLatin1StringView KeyType("type");
const QLatin1StringView KeySize("size");
const QLatin1StringView KeyFlags("flags");
const QLatin1StringView KeyOrigin("origin");
const QLatin1StringView KeyChildren("children");

// Bits of a field's "flags" value; the key is written only when at least one bit is set.
constexpr quint64 FlagRequired = 1;
constexpr quint64 FlagReadOnly = 2;
// CBOR tag of a binary floating value [exponent, mantissa] (RFC 8949, 3.4.4).
constexpr quint64 TagBigFloat = 5;

// Definite lengths require the pair count up front: 3 fixed pairs plus one per optional key
// present, so a required dataset field with an origin gets 6.
void WriteDefs(QCborStreamWriter &AWriter, const std::vector<TFieldDef> &ADefs)
{
    AWriter.startArray(static_cast<quint64>(ADefs.size()));
    for (const TFieldDef &def : ADefs) {
        const quint64 flags = (def.Required ? FlagRequired : 0) | (def.ReadOnly ? FlagReadOnly : 0);
        quint64 pairs = 3;
        pairs += flags ? 1 : 0;
        pairs += def.Origin.isEmpty() ? 0 : 1;
        pairs += def.DataType == ftDataSet ? 1 : 0;
        AWriter.startMap(pairs);
        AWriter.append(KeyName);
        AWriter.append(def.Name);
        AWriter.append(KeyType);
        AWriter.append(static_cast<quint64>(def.DataType));
        AWriter.append(KeySize);
        // The size travels as an unsigned integer, so a negative size is written as 0.
        AWriter.append(static_cast<quint64>(std::max(0, def.Size)));
        if (flags) {
            AWriter.append(KeyFlags);
            AWriter.append(flags);
        }
        if (!def.Origin.isEmpty()) {
            AWriter.append(KeyOrigin);
            AWriter.append(def.Origin);
        }
        if (def.DataType == ftDataSet) {
            AWriter.append(KeyChildren);
            // Child definitions nest as another field array, which ReadDefs reads back one level
            // deeper.
            WriteDefs(AWriter, def.ChildDefs);
        }
        AWriter.endMap();
    }
    AWriter.endArray();
}

// The rows of stored records, through the row writer.
void AppendValues(TPacketRowWriter &AWriter, const TRecordLayout &ALayout, const QByteArray &ARecord) {
    // One value per layout slot in slot order, the order ReadRows expects. A null slot becomes
    // CBOR null whatever its kind, Booleans stored as integers go out as true or false, and dates
    // go out as doubles.
    const int count = ALayout.Count();
    for (int i = 0; i < count; ++i) {
        if (ALayout.IsNull(ARecord, i)) {
            AWriter.Null();
            continue;
        }
        switch (ALayout.Slot(i).Kind) {
        case TStorageKind::Integer:
            AWriter.Int(ALayout.ReadInt(ARecord, i));
            break;
        case TStorageKind::Boolean:
            AWriter.Bool(ALayout.ReadInt(ARecord, i) != 0);
            break;
        case TStorageKind::Float:
        case TStorageKind::DateTime:
            AWriter.Double(ALayout.ReadDouble(ARecord, i));
            break;
        case TStorageKind::Extended:
            AWriter.Extended(ALayout.ReadExtended(ARecord, i));
            break;
        case TStorageKind::Text: {
            const auto [data, size] = ALayout.ReadVar(ARecord, i);
            AWriter.Text(data, size);
            break;
        }
        case TStorageKind::Bytes:
        case TStorageKind::DataSet: {
            const auto [data, size] = ALayout.ReadVar(ARecord, i);
            AWriter.Binary(data, size);
            break;
        }
        case TStorageKind::None:
            AWriter.Null();
            break;
        }
    }
}

void AppendRow(TPacketRowWriter &AWriter, const TRecordLayout &ALayout, const TClientDataSet::TRow &ARow) {
    const int count = ALayout.Count();
    // A row is an array of the status followed by the values; a modified row carries the current
    // values, then the originals, so 3 fields give 7 items against 4 for other rows.
    const bool modified = ARow.Status == usModified;
    // The longest head is 9 bytes; an extended value takes a tag, an array and two integers. Reserving the
    // whole row at once spares the values most of their checks.
    AWriter.Reserve(18 + (modified ? 2 : 1) * (qsizetype(count) * 24) + ARow.Data.size() +
                    (modified ? ARow.Original.size() : 0));
    const quint64 items = static_cast<quint64>(count);
    // Major type 4 is a CBOR array head and major type 0 an unsigned integer, here the change
    // state.
    AWriter.Head(4, modified ? 1 + 2 * items : 1 + items);
    AWriter.Head(0, static_cast<quint64>(ARow.Status));
    AppendValues(AWriter, ALayout, ARow.Data);
    if (modified) {
        AppendValues(AWriter, ALayout, ARow.Original);
    }
}

// ---- Decoding ------------------------------------------------------------------------------------------------------

class TDecoder {
public:
    // FPacket is a reference, so the packet must outlive the decoder. FDepth counts how many
    // dataset packets enclose this one.
    TDecoder(const QByteArray &APacket, int ADepth) : FPacket(APacket), FReader(APacket), FDepth(ADepth) {}

    void Decode(TDataSetPacketCodec::TDecoded &AResult);

private:
    // Every decoding error ends here, carrying the reader's byte offset in the message.
    [[noreturn]] void Fail(const QString &AWhat) const
    {
        throw EDataPacketError(QStringLiteral("Invalid data packet: %1 (at byte %2)")
                                   .arg(AWhat)
                                   .arg(FReader.currentOffset()));
    }
    void CheckReader() const
    {
        if (FReader.lastError() != QCborError::NoError) {
            Fail(FReader.lastError().toString());
        }
    }
    // Bytes not yet consumed; declared lengths are checked against it.
    qint64 Remaining() const { return FPacket.size() - FReader.currentOffset(); }
    QString ReadText(const QString &AWhat);
    quint64 ReadUnsigned(const QString &AWhat);
    void EnterArray(const QString &AWhat, qint64 &ALength);
    bool AtContainerEnd();
    void LeaveContainer();
    void ReadDefs(std::vector<TFieldDef> &ADefs, int ALevel);
    void ReadRows(TDataSetPacketCodec::TDecoded &AResult);
    void ReadValue(TRecordBuilder &ABuilder, const TRecordLayout &ALayout, int ASlot,
                   const std::vector<TFieldDef> &ADefs);
    void ReadVariable(TRecordBuilder &ABuilder, int ASlot, bool AText);
    /// A number; `AFieldName`, when given, names the field in the error instead of `AWhat` (built only
    /// on failure: this runs for every number of every record).
    double ReadNumber(const QString &AWhat, const QString *AFieldName = nullptr);
    long double ReadExtendedValue();

    const QByteArray &FPacket;
    mutable QCborStreamReader FReader;
    int FDepth;
};

QString TDecoder::ReadText(const QString &AWhat)
{
    if (!FReader.isString()) {
        Fail(QStringLiteral("%1 must be a text").arg(AWhat));
    }
    QString text;
    // Strings may arrive in chunks, which are joined until readString reports the end; that last
    // call also moves the reader past the string.
    auto chunk = FReader.readString();
    while (chunk.status == QCborStreamReader::Ok) {
        text += chunk.data;
        chunk = FReader.readString();
    }
    if (chunk.status == QCborStreamReader::Error) {
        CheckReader();
        Fail(QStringLiteral("%1 is not readable").arg(AWhat));
    }
    return text;
}

quint64 TDecoder::ReadUnsigned(const QString &AWhat)
{
    if (!FReader.isUnsignedInteger()) {
        Fail(QStringLiteral("%1 must be a non-negative integer").arg(AWhat));
    }
    const quint64 value = FReader.toUnsignedInteger();
    FReader.next();
    CheckReader();
    return value;
}

void TDecoder::EnterArray(const QString &AWhat, qint64 &ALength)
{
    if (!FReader.isArray()) {
        Fail(QStringLiteral("%1 must be an array").arg(AWhat));
    }
    // -1 marks an indefinite-length array, whose end AtContainerEnd detects.
    ALength = -1;
    if (FReader.isLengthKnown()) {
        const quint64 length = FReader.length();
        // Every element takes at least one byte: a longer count is a lie that must not drive allocations.
        if (length > static_cast<quint64>(Remaining())) {
            Fail(QStringLiteral("%1 declares %2 elements, more than the packet holds").arg(AWhat).arg(length));
        }
        ALength = static_cast<qint64>(length);
    }
    if (!FReader.enterContainer()) {
        CheckReader();
        Fail(QStringLiteral("%1 cannot be opened").arg(AWhat));
    }
}

// An Invalid type while elements still seem to follow means the data stopped before the container
// closed.
bool TDecoder::AtContainerEnd()
{
    CheckReader();
    if (!FReader.hasNext()) {
        return true;
    }
    if (FReader.type() == QCborStreamReader::Invalid) {
        Fail(QStringLiteral("the packet ends inside a container"));
    }
    return false;
}

// Called once the expected elements are read: leftover elements are refused, not skipped.
void TDecoder::LeaveContainer()
{
    if (FReader.hasNext()) {
        Fail(QStringLiteral("a container holds more elements than expected"));
    }
    if (!FReader.leaveContainer()) {
        CheckReader();
        Fail(QStringLiteral("a container is not closed"));
    }
    CheckReader();
}

void TDecoder::ReadDefs(std::vector<TFieldDef> &ADefs, int ALevel)
{
    // ALevel starts at the packet's own depth, so nested field lists and nested packets share the
    // single MaxDepth limit.
    if (ALevel > TDataSetPacketCodec::MaxDepth) {
        Fail(QStringLiteral("nested datasets are deeper than %1 levels").arg(TDataSetPacketCodec::MaxDepth));
    }
    qint64 length = -1;
    EnterArray(QStringLiteral("the field list"), length);
    // Names are compared after case folding, so "ID" and "id" count as the same field.
    QSet<QString> names;
    while (!AtContainerEnd()) {
        if (!FReader.isMap()) {
            Fail(QStringLiteral("a field description must be a map"));
        }
        if (!FReader.enterContainer()) {
            CheckReader();
            Fail(QStringLiteral("a field description cannot be opened"));
        }
        TFieldDef def;
        bool hasName = false;
        bool hasType = false;
        while (!AtContainerEnd()) {
            // Attributes may come in any order; a repeated attribute overwrites the earlier one.
            const QString key = ReadText(QStringLiteral("a field attribute name"));
            if (key == KeyName) {
                def.Name = ReadText(QStringLiteral("the field name"));
                hasName = true;
            } else if (key == KeyType) {
                const quint64 type = ReadUnsigned(QStringLiteral("the field type"));
                if (type >= static_cast<quint64>(FieldTypeCount) ||
                    StorageKindOf(static_cast<TFieldType>(type)) == TStorageKind::None) {
                    Fail(QStringLiteral("field '%1' has the unsupported type %2").arg(def.Name).arg(type));
                }
                def.DataType = static_cast<TFieldType>(type);
                hasType = true;
            } else if (key == KeySize) {
                const quint64 size = ReadUnsigned(QStringLiteral("the field size"));
                if (size > static_cast<quint64>(std::numeric_limits<int>::max())) {
                    Fail(QStringLiteral("field '%1' has an impossible size").arg(def.Name));
                }
                def.Size = static_cast<int>(size);
            } else if (key == KeyFlags) {
                const quint64 flags = ReadUnsigned(QStringLiteral("the field flags"));
                def.Required = (flags & FlagRequired) != 0;
                def.ReadOnly = (flags & FlagReadOnly) != 0;
            } else if (key == KeyOrigin) {
                def.Origin = ReadText(QStringLiteral("the field origin"));
            } else if (key == KeyChildren) {
                ReadDefs(def.ChildDefs, ALevel + 1);
            } else if (!FReader.next(8)) {
                CheckReader();
                Fail(QStringLiteral("an unknown field attribute cannot be skipped"));
            }
        }
        LeaveContainer();
        if (!hasName || def.Name.isEmpty()) {
            Fail(QStringLiteral("a field has no name"));
        }
        if (!hasType) {
            Fail(QStringLiteral("field '%1' has no type").arg(def.Name));
        }
        if (def.DataType != ftDataSet && !def.ChildDefs.empty()) {
            Fail(QStringLiteral("field '%1' has child fields but is not a dataset field").arg(def.Name));
        }
        const QString folded = def.Name.toCaseFolded();
        if (names.contains(folded)) {
            Fail(QStringLiteral("the field '%1' appears twice").arg(def.Name));
        }
        names.insert(folded);
        ADefs.push_back(std::move(def));
    }
    LeaveContainer();
}

// Accepts any CBOR number, integers included, and converts it to double; unsigned integers beyond
// 2^53 lose precision.
double TDecoder::ReadNumber(const QString &AWhat, const QString *AFieldName)
{
    double value = 0;
    switch (FReader.type()) {
    case QCborStreamReader::Double: value = FReader.toDouble(); break;
    case QCborStreamReader::Float: value = static_cast<double>(FReader.toFloat()); break;
    case QCborStreamReader::Float16: value = static_cast<double>(static_cast<float>(FReader.toFloat16())); break;
    case QCborStreamReader::UnsignedInteger: value = static_cast<double>(FReader.toUnsignedInteger()); break;
    case QCborStreamReader::NegativeInteger: value = static_cast<double>(FReader.toInteger()); break;
    default:
        Fail(QStringLiteral("%1 must be a number")
                 .arg(AFieldName != nullptr ? QStringLiteral("field '%1'").arg(*AFieldName) : AWhat));
    }
    FReader.next();
    CheckReader();
    return value;
}

long double TDecoder::ReadExtendedValue()
{
    if (!FReader.isTag()) {
        // Untagged extended values are plain numbers, as the writer emits whenever a double holds
        // the value exactly.
        return ReadNumber(QStringLiteral("an extended value"));
    }
    if (FReader.toTag() != QCborTag(TagBigFloat)) {
        Fail(QStringLiteral("an extended value carries an unknown tag"));
    }
    FReader.next();
    CheckReader();
    qint64 length = -1;
    // The tagged form must be the two-element array [exponent, mantissa].
    EnterArray(QStringLiteral("an extended value"), length);
    if (AtContainerEnd() || !FReader.isInteger()) {
        Fail(QStringLiteral("an extended value needs an integer exponent"));
    }
    // The exponent is limited to ±20000 before it is narrowed to int, so ldexp receives a bounded
    // value.
    if (FReader.isUnsignedInteger() ? FReader.toUnsignedInteger() > 20000
                                    : static_cast<qint64>(FReader.toInteger()) < -20000) {
        Fail(QStringLiteral("an extended exponent is out of range"));
    }
    const int exponent = FReader.isUnsignedInteger() ? static_cast<int>(FReader.toUnsignedInteger())
                                                     : static_cast<int>(static_cast<qint64>(FReader.toInteger()));
    FReader.next();
    CheckReader();
    if (AtContainerEnd() || !FReader.isInteger()) {
        Fail(QStringLiteral("an extended value needs an integer mantissa"));
    }
    const bool negative = FReader.isNegativeInteger();
    // Yields the magnitude of a negative mantissa; the writer stores -m with the head value m - 1.
    const quint64 mantissa = negative ? static_cast<quint64>(FReader.toNegativeInteger())
                                      : FReader.toUnsignedInteger();
    FReader.next();
    CheckReader();
    LeaveContainer();
    // Value = mantissa × 2^exponent: mantissa 3 and exponent -1 give 1.5.
    const long double magnitude = std::ldexp(static_cast<long double>(mantissa), exponent);
    return negative ? -magnitude : magnitude;
}

void TDecoder::ReadVariable(TRecordBuilder &ABuilder, int ASlot, bool AText)
{
    if (AText ? !FReader.isString() : !FReader.isByteArray()) {
        Fail(AText ? QStringLiteral("a text value must be a text string")
                   : QStringLiteral("a binary value must be a byte string"));
    }
    // A string of known length goes straight into the record's variable area. The length is
    // checked against the remaining bytes first, so a forged length cannot force a large
    // allocation.
    if (FReader.isLengthKnown()) {
        const quint64 length = FReader.length();
        if (length > static_cast<quint64>(Remaining())) {
            Fail(QStringLiteral("a string is longer than the packet"));
        }
        char *target = ABuilder.ReserveVar(ASlot, static_cast<qsizetype>(length));
        qsizetype done = 0;
        for (;;) {
            auto chunk = FReader.readStringChunk(target + done, static_cast<qsizetype>(length) - done);
            if (chunk.status == QCborStreamReader::EndOfString) {
                break;
            }
            if (chunk.status != QCborStreamReader::Ok) {
                CheckReader();
                Fail(QStringLiteral("a string is not readable"));
            }
            done += chunk.data;
        }
        // done counts the bytes copied; a smaller total means the string ended early.
        if (done != static_cast<qsizetype>(length)) {
            Fail(QStringLiteral("a string is shorter than declared"));
        }
        return;
    }
    // Strings in chunks of unknown total length.
    QByteArray data;
    // Indefinite strings are gathered in memory first, since their size is known only at the end;
    // text is stored as UTF-8.
    if (AText) {
        data = ReadText(QStringLiteral("a text value")).toUtf8();
    } else {
        auto chunk = FReader.readByteArray();
        while (chunk.status == QCborStreamReader::Ok) {
            data += chunk.data;
            chunk = FReader.readByteArray();
        }
        if (chunk.status == QCborStreamReader::Error) {
            CheckReader();
            Fail(QStringLiteral("a binary value is not readable"));
        }
    }
    std::memcpy(ABuilder.ReserveVar(ASlot, data.size()), data.constData(), static_cast<size_t>(data.size()));
}

void TDecoder::ReadValue(TRecordBuilder &ABuilder, const TRecordLayout &ALayout, int ASlot,
                         const std::vector<TFieldDef> &ADefs)
{
    // A null value sets nothing for the slot and only advances the reader.
    if (FReader.isNull()) {
        FReader.next();
        CheckReader();
        return;
    }
    // Definitions and layout slots share indexes, one slot per field in order.
    const QString &name = ADefs[static_cast<size_t>(ASlot)].Name;
    switch (ALayout.Slot(ASlot).Kind) {
    case TStorageKind::Integer: {
        if (!FReader.isInteger()) {
            Fail(QStringLiteral("field '%1' needs an integer").arg(name));
        }
        // CBOR unsigned integers reach 2^64 - 1; values above qint64's maximum are refused rather
        // than wrapped.
        if (FReader.isUnsignedInteger() &&
            FReader.toUnsignedInteger() > static_cast<quint64>(std::numeric_limits<qint64>::max())) {
            Fail(QStringLiteral("the integer of field '%1' is out of range").arg(name));
        }
        const qint64 value = FReader.isUnsignedInteger() ? static_cast<qint64>(FReader.toUnsignedInteger())
                                                          : static_cast<qint64>(FReader.toInteger());
        ABuilder.SetInt(ASlot, value);
        FReader.next();
        break;
    }
    case TStorageKind::Boolean:
        if (!FReader.isBool()) {
            Fail(QStringLiteral("field '%1' needs a Boolean").arg(name));
        }
        ABuilder.SetInt(ASlot, FReader.toBool() ? 1 : 0);
        FReader.next();
        break;
    case TStorageKind::Float: ABuilder.SetDouble(ASlot, ReadNumber(QString(), &name)); break;
    case TStorageKind::DateTime: {
        const double value = ReadNumber(QString(), &name);
        if (!IsValidDateTimeValue(value)) {
            Fail(QStringLiteral("field '%1' holds a date outside the years 1 to 9999").arg(name));
        }
        ABuilder.SetDouble(ASlot, value);
        break;
    }
    case TStorageKind::Extended: ABuilder.SetExtended(ASlot, ReadExtendedValue()); break;
    case TStorageKind::Text: ReadVariable(ABuilder, ASlot, true); break;
    case TStorageKind::Bytes: ReadVariable(ABuilder, ASlot, false); break;
    case TStorageKind::DataSet: {
        const qsizetype start = FReader.currentOffset();
        Q_UNUSED(start);
        // The nested packet is stored as bytes here; ReadRows decodes it for checking once the
        // record is complete.
        ReadVariable(ABuilder, ASlot, false);
        break;
    }
    case TStorageKind::None: Fail(QStringLiteral("field '%1' cannot hold values").arg(name));
    }
    CheckReader();
}

void TDecoder::ReadRows(TDataSetPacketCodec::TDecoded &AResult)
{
    qint64 length = -1;
    EnterArray(QStringLiteral("the record list"), length);
    const TRecordLayout &layout = AResult.Layout;
    const int count = layout.Count();
    // Slots holding nested packets, collected once so that each record checks only those.
    std::vector<int> nestedSlots;
    for (int i = 0; i < count; ++i) {
        if (layout.Slot(i).Kind == TStorageKind::DataSet) {
            nestedSlots.push_back(i);
        }
    }
    // One builder serves every record, and Begin starts each new one.
    TRecordBuilder builder(layout);
    while (!AtContainerEnd()) {
        qint64 rowLength = -1;
        EnterArray(QStringLiteral("a record"), rowLength);
        if (AtContainerEnd()) {
            Fail(QStringLiteral("a record has no change state"));
        }
        const quint64 status = ReadUnsigned(QStringLiteral("the change state of a record"));
        // usDeleted is the highest accepted change state.
        if (status > usDeleted) {
            Fail(QStringLiteral("a record has the unknown change state %1").arg(status));
        }
        auto row = std::make_unique<TClientDataSet::TRow>();
        row->Status = static_cast<TUpdateStatus>(status);
        // A modified record holds two full value sets, current then original, matching AppendRow.
        const int passes = row->Status == usModified ? 2 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            builder.Begin();
            for (int i = 0; i < count; ++i) {
                if (AtContainerEnd()) {
                    Fail(QStringLiteral("a record has fewer values than fields"));
                }
                ReadValue(builder, layout, i, AResult.Defs);
            }
            QByteArray record = builder.Finish();
            // Nested packets are checked now so that a bad one cannot surface later, half-way through a
            // scroll.
            for (int slot : nestedSlots) {
                if (!layout.IsNull(record, slot)) {
                    const auto [data, size] = layout.ReadVar(record, slot);
                    TDataSetPacketCodec::TDecoded nested;
                    // The decoded result is discarded; only the exception from a bad nested packet
                    // matters. FDepth + 1 keeps the recursion bounded by MaxDepth.
                    TDataSetPacketCodec::Decode(QByteArray::fromRawData(data, size), nested, FDepth + 1);
                }
            }
            (pass == 0 ? row->Data : row->Original) = std::move(record);
        }
        LeaveContainer();
        // Deleted rows go to their own list; Encode writes them after the live rows.
        if (row->Status == usDeleted) {
            AResult.Deleted.push_back(std::move(row));
        } else {
            AResult.Rows.push_back(std::move(row));
        }
    }
    LeaveContainer();
}

void TDecoder::Decode(TDataSetPacketCodec::TDecoded &AResult)
{
    if (FDepth > TDataSetPacketCodec::MaxDepth) {
        Fail(QStringLiteral("nested datasets are deeper than %1 levels").arg(TDataSetPacketCodec::MaxDepth));
    }
    if (FPacket.isEmpty()) {
        Fail(QStringLiteral("the packet is empty"));
    }
    CheckReader();
    if (!FReader.isMap()) {
        Fail(QStringLiteral("the packet does not start with a map"));
    }
    if (!FReader.enterContainer()) {
        CheckReader();
        Fail(QStringLiteral("the packet cannot be opened"));
    }
    // The marker must be the first key, with the version as its value.
    if (AtContainerEnd() || ReadText(QStringLiteral("the format marker")) != KeyVersion) {
        Fail(QStringLiteral("the format marker \"KolmDataPacket\" is missing"));
    }
    const quint64 version = ReadUnsigned(QStringLiteral("the format version"));
    if (version < 1 || version > static_cast<quint64>(TDataSetPacketCodec::Version)) {
        Fail(QStringLiteral("format version %1 is not supported").arg(version));
    }
    bool hasFields = false;
    bool hasRows = false;
    while (!AtContainerEnd()) {
        const QString key = ReadText(QStringLiteral("a packet section name"));
        // Rows are accepted only after fields, since their layout comes from the field list, and
        // each section only once; a packet without rows still decodes.
        if (key == KeyFields && !hasFields) {
            ReadDefs(AResult.Defs, FDepth);
            for (const TFieldDef &def : AResult.Defs) {
                // One layout slot per field in field order, so a value's position in a record
                // matches its field index.
                AResult.Layout.AddSlot(def.DataType);
            }
            hasFields = true;
        } else if (key == KeyRows && hasFields && !hasRows) {
            ReadRows(AResult);
            hasRows = true;
        } else if (key == KeyRows || key == KeyFields) {
            Fail(QStringLiteral("the section \"%1\" is repeated or out of order").arg(key));
        } else if (!FReader.next(8)) {
            CheckReader();
            Fail(QStringLiteral("an unknown section cannot be skipped"));
        }
    }
    LeaveContainer();
    if (!hasFields) {
        Fail(QStringLiteral("the field list is missing"));
    }
    if (AResult.Defs.empty()) {
        Fail(QStringLiteral("the packet has no fields"));
    }
    // Bytes after the top map are refused, so a packet decodes only as a whole.
    if (FReader.currentOffset() != FPacket.size()) {
        Fail(QStringLiteral("bytes follow the end of the packet"));
    }
}
} // namespace

// The writer appends after the packet's current content; FPos and FEnd start equal, so the first
// Reserve grows the array.
TPacketRowWriter::TPacketRowWriter(QByteArray &APacket) : FPacket(APacket) {
    FPos = FPacket.data() + FPacket.size();
    FEnd = FPos;
}

void TPacketRowWriter::Grow(qsizetype ABytes) {
    // The packet is kept at its capacity while rows are written (QByteArray::resize leaves the new bytes
    // uninitialised) and doubles, so that large packets grow by remapping rather than copying.
    const qsizetype used = FPos - FPacket.constData();
    // Example: with 1000 bytes used, size 1000, capacity 1500 and 50 bytes requested, the new size
    // is max(1050, 1500, 2000, 4096) = 4096.
    FPacket.resize(std::max({used + ABytes, FPacket.capacity(), FPacket.size() * 2, qsizetype(4096)}));
    // Both pointers are recomputed because resize may move the data.
    FPos = FPacket.data() + used;
    FEnd = FPacket.data() + FPacket.size();
}

// Starts a row with no original set: the unmodified state, then AValues values. 10 bytes cover the
// longest array head (9) plus the state (1).
void TPacketRowWriter::BeginRow(int AValues) {
    Reserve(10);
    Head(4, 1 + static_cast<quint64>(AValues));
    Head(0, static_cast<quint64>(usUnmodified));
}

void TPacketRowWriter::Extended(long double AValue) {
    const double asDouble = static_cast<double>(AValue);
    // Values a double holds exactly, and infinities or NaN, travel as plain doubles.
    if (static_cast<long double>(asDouble) == AValue || !std::isfinite(asDouble)) {
        Double(asDouble);
        return;
    }
    // Extended precision that a double cannot hold travels as mantissa × 2^exponent under the bigfloat
    // tag, the 64-bit mantissa written as a CBOR integer of either sign.
    Reserve(20);
    int exponent = 0;
    const long double fraction = std::frexp(std::fabs(AValue), &exponent);
    // frexp yields a fraction in [0.5, 1), so scaling by 2^64 gives a 64-bit mantissa with its top
    // bit set, and the value is mantissa × 2^(exponent - 64).
    const quint64 mantissa = static_cast<quint64>(std::ldexp(fraction, 64));
    Head(6, TagBigFloat);
    Head(4, 2);
    Int(exponent - 64);
    if (AValue < 0) {
        // CBOR major type 1 encodes -1 - n, so writing mantissa - 1 stores -mantissa.
        Head(1, mantissa - 1);
    } else {
        Head(0, mantissa);
    }
}

void TPacketRowWriter::Finish() {
    if (!FDone) {
        FDone = true;
        // Trims the array from its grown capacity back to the bytes written; FDone makes later
        // calls do nothing.
        FPacket.resize(FPos - FPacket.constData());
    }
}

// Only the head is produced. The map declares 3 pairs and the rows array ARows elements, so the
// caller must then append exactly ARows rows to complete the packet.
QByteArray TDataSetPacketCodec::EncodeHead(const std::vector<TFieldDef> &ADefs, qsizetype ARows) {
    QByteArray packet;
    QCborStreamWriter writer(&packet);
    writer.startMap(3);
    writer.append(KeyVersion);
    writer.append(static_cast<quint64>(Version));
    writer.append(KeyFields);
    WriteDefs(writer, ADefs);
    writer.append(KeyRows);
    writer.startArray(static_cast<quint64>(ARows));
    // Definite lengths: the rows complete the array and the map, no end marker follows.
    return packet;
}

QByteArray TDataSetPacketCodec::Encode(const TClientDataSet &ADataSet)
{
    return Encode(ADataSet.FFieldDefs.Items(), ADataSet.FLayout, ADataSet.FRows, ADataSet.FDeleted);
}

QByteArray TDataSetPacketCodec::Encode(const std::vector<TFieldDef> &ADefs, const TRecordLayout &ALayout,
                                       const TClientDataSet::TRowList &ARows,
                                       const TClientDataSet::TRowList &ADeleted) {
    // The row count includes the deleted rows, which follow the live ones.
    QByteArray packet = EncodeHead(ADefs, qsizetype(ARows.size() + ADeleted.size()));
    // Reserving about the size of the stored records avoids most growth; Grow still doubles the
    // array if this falls short.
    qsizetype estimate = packet.size() + 256;
    for (const auto &row : ARows) {
        estimate += row->Data.size() + row->Original.size();
    }
    packet.reserve(estimate);
    TPacketRowWriter writer(packet);
    for (const auto &row : ARows) {
        AppendRow(writer, ALayout, *row);
    }
    for (const auto &row : ADeleted) {
        AppendRow(writer, ALayout, *row);
    }
    // Without Finish the packet would keep the unwritten bytes past the last row.
    writer.Finish();
    return packet;
}

void TDataSetPacketCodec::Decode(const QByteArray &APacket, TDecoded &AResult, int ADepth)
{
    // ADepth rises by one for each nested dataset packet, and TDecoder refuses depths beyond
    // MaxDepth.
    TDecoder decoder(APacket, ADepth);
    decoder.Decode(AResult);
}
