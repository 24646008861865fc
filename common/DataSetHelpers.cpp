/*
 * Helpers for client datasets: creating fields and definitions, finding fields by name, alias-like
 * lookups and origin, reading and writing several field values at once, default values, filters,
 * copying records between datasets, carrying data packets in a ZIP archive through libzip,
 * rounding, and hexadecimal text. `FindFieldEx` is the lookup that `FieldByNameEx`, the
 * multi-value accessors and both record copiers build on. `ZipPacketBytes` and `UnzipDataPacket`
 * are an inverse pair around the single member `DataPacketZipMember`, and `ZipDataPacket` and
 * `LoadZippedDataPacket` wrap them around the dataset's `Data` and `SetData`.
 */
#include "DataSetHelpers.h"

#include "DatabaseError.h"
#include "Util.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <zip.h>

namespace {
// Splits on every ';' and trims each part, keeping empty parts: "A; ;B" gives "A", "" and "B", and
// a trailing separator adds an empty name.
QStringList SplitFieldNames(const QString &ANames)
{
    QStringList names;
    for (const QString &part : ANames.split(u';')) {
        names.append(part.trimmed());
    }
    return names;
}

// Owns a libzip error record for the duration of a call.
struct TZipError {
    // Initialised in the constructor and finalised in the destructor, so every throw path that
    // leaves a call releases what libzip stored in it.
    zip_error_t Error;
    TZipError() { zip_error_init(&Error); }
    ~TZipError() { zip_error_fini(&Error); }
    QString Text() { return QString::fromUtf8(zip_error_strerror(&Error)); }
};
} // namespace

TClientDataSet *NewClientDataSet()
{
    return new TClientDataSet(nullptr);
}

TField *CreateField(TDataSet *ADataSet, TFieldType AFieldType, const QString &AFieldName, int ASize,
                    TFieldKind AFieldKind)
{
    // Only text types take a size: ASize 20 gives 20 for ftString and 40 for ftWideString; every
    // other supported type keeps 0 whatever ASize is.
    int size = 0;
    switch (AFieldType) {
    case ftString: size = ASize; break;
    case ftWideString: size = ASize * 2; break;
    case ftInteger:
    case ftFloat:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftBlob:
    case ftMemo:
    case ftLargeint:
    case ftDataSet:
    case ftWideMemo:
    case ftExtended:
    case ftSingle: break;
    default:
        throw Exception(QStringLiteral("Field type \"%1\" not supported in CreateField method")
                            .arg(FieldTypeName(AFieldType)));
    }
    // The field stays in the unique_ptr until SetDataSet has returned, so an exception from any
    // setter frees it instead of leaking it.
    std::unique_ptr<TField> field = NewFieldOfType(AFieldType);
    field->SetFieldName(AFieldName);
    field->SetSize(size);
    field->SetFieldKind(AFieldKind);
    TField *raw = field.get();
    raw->SetDataSet(ADataSet);
    // The dataset owns the field from here on.
    field.release();
    return raw;
}

void AddFieldDef(TClientDataSet *ACds, const QString &AFieldName, TFieldType AFieldType, int ASize)
{
    // Definitions are changed only while the dataset is closed; CreateDataSet runs even when the
    // name already existed.
    ACds->Close();
    if (ACds->FieldDefs().IndexOf(AFieldName) < 0) {
        ACds->FieldDefs().Add(AFieldName, AFieldType, ASize, false);
    }
    ACds->CreateDataSet();
}

TField *FindFieldEx(TDataSet *ADataSet, const QString &AName)
{
    // A null dataset finds nothing rather than raising.
    if (!ADataSet) {
        return nullptr;
    }
    if (TField *field = ADataSet->FindField(AName)) {
        return field;
    }
    if (ADataSet->ObjectView()) {
        if (TField *field = ADataSet->FindFieldListField(AName)) {
            return field;
        }
    }
    if (TField *field = ADataSet->AggFields().FindField(AName)) {
        return field;
    }
    // Searched last, so a field's own name always wins over another field's origin; fields without
    // an origin never match.
    for (TField *field : ADataSet->Fields()) {
        if (!field->Origin().isEmpty() && field->Origin().compare(AName, Qt::CaseInsensitive) == 0) {
            return field;
        }
    }
    return nullptr;
}

TField *FieldByNameEx(TDataSet *ADataSet, const QString &AName)
{
    TField *field = FindFieldEx(ADataSet, AName);
    if (!field) {
        // With a null or unnamed dataset the message carries no prefix.
        const QString name = ADataSet ? ADataSet->Name() : QString();
        const QString message = QStringLiteral("Field '%1' not found").arg(AName);
        throw EDatabaseError(name.isEmpty() ? message : name + QStringLiteral(": ") + message);
    }
    return field;
}

Variant GetFieldValues(TDataSet *ADataSet, const QString &ANames)
{
    // Without ';' the result is the bare value, not a one-element array; "A;" takes the list path
    // with names "A" and "".
    if (!ANames.contains(u';')) {
        return FieldByNameEx(ADataSet, ANames)->Value();
    }
    VariantList values;
    for (const QString &name : SplitFieldNames(ANames)) {
        values.append(FieldByNameEx(ADataSet, name)->Value());
    }
    return Variant(values);
}

void SetFieldValues(TDataSet *ADataSet, const QString &ANames, const Variant &AValue)
{
    if (!ANames.contains(u';')) {
        FieldByNameEx(ADataSet, ANames)->SetValue(AValue);
        return;
    }
    // Every name is resolved first, so an unknown name raises before any value is looked at or
    // stored.
    const QStringList names = SplitFieldNames(ANames);
    std::vector<TField *> fields;
    for (const QString &name : names) {
        fields.push_back(FieldByNameEx(ADataSet, name));
    }
    const VariantList &values = AValue.ToArray();
    // Extra values are ignored: names "A;B" with three values use the first two, with one value
    // this raises.
    if (values.size() < names.size()) {
        throw EDatabaseError(QStringLiteral("%1 field names but only %2 values").arg(names.size()).arg(values.size()));
    }
    // Only the first field is used to provoke the state error; nothing is stored on this path
    // because the call raises.
    if (ADataSet->State() != dsEdit && ADataSet->State() != dsInsert) {
        fields.front()->SetValue(values.front()); // raises the dataset's own state error
    }
    // Any exception from SetValue on a read-only field or from ConvertValue arrives here, before
    // the second loop stores anything, so the record keeps its earlier values.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i]->ReadOnly()) {
            fields[i]->SetValue(values[static_cast<qsizetype>(i)]); // raises the read-only error
        }
        fields[i]->ConvertValue(values[static_cast<qsizetype>(i)]);
    }
    // Stored in list order only after every value has passed the checks above.
    for (size_t i = 0; i < fields.size(); ++i) {
        fields[i]->SetValue(values[static_cast<qsizetype>(i)]);
    }
}

void SetDefaultValues(TDataSet *ADataSet)
{
    // The name checks come before the type switch, so an integer RecordStatusID gets 1, not 0, and
    // a UUID field gets a new UUID instead of an empty text.
    for (TField *field : ADataSet->Fields()) {
        Variant value;
        if (field->FieldName().compare(QLatin1StringView("RecordStatusID"), Qt::CaseInsensitive) == 0) {
            value = Variant(1);
        } else if (field->FieldName().compare(QLatin1StringView("UUID"), Qt::CaseInsensitive) == 0) {
            value = Variant(TUtil::NewUUID());
        } else {
            switch (field->DataType()) {
            case ftString:
            case ftFixedChar:
            case ftWideString:
            case ftFixedWideChar: value = Variant(QString()); break;
            case ftSmallint:
            case ftInteger:
            case ftWord:
            case ftBoolean:
            case ftFloat:
            case ftCurrency:
            case ftBCD:
            case ftAutoInc:
            case ftLargeint:
            case ftFMTBcd:
            case ftLongWord:
            case ftShortint:
            case ftByte:
            case ftExtended:
            case ftSingle: value = Variant(0); break;
            case ftDate:
            case ftTime:
            case ftDateTime:
            case ftTimeStamp: value = Variant::FromDateTime(DateTimeUtil::Now()); break;
            default: value = Variant::Null(); break;
            }
        }
        ADataSet->FieldByName(field->FieldName())->SetValue(value);
    }
}

void ApplyFilter(TDataSet *ADataSet, const QString &AFilter, const VariantList &AValues)
{
    // Filtering goes off first: a template that cannot be formatted leaves the dataset unfiltered rather
    // than still showing the rows of the previous filter.
    ADataSet->SetFiltered(false);
    // If formatting raises, the dataset is left with filtering off.
    const QString text = TUtil::FormatSQL(AFilter, AValues);
    ADataSet->SetFilter(text);
    // A blank result, such as an empty template, leaves filtering off while the filter text is
    // still set.
    ADataSet->SetFiltered(!text.trimmed().isEmpty());
}

int CopyFieldValues(TClientDataSet *ADest, TDataSet *ASource)
{
    int count = 0;
    // The count includes nested pairs, but not source fields that found no destination field.
    for (TField *source : ASource->Fields()) {
        TField *dest = FindFieldEx(ADest, source->FieldName());
        if (!dest) {
            continue;
        }
        // Only when both sides are nested dataset fields; if just one side is, the pair goes
        // through plain SetValue below.
        if (dest->DataType() == ftDataSet && source->DataType() == ftDataSet) {
            TClientDataSet *destNested = static_cast<TDataSetField *>(dest)->NestedDataSet();
            TClientDataSet *sourceNested = static_cast<TDataSetField *>(source)->NestedDataSet();
            // An inactive destination is created first so that it can be emptied and appended to.
            if (!destNested->Active()) {
                destNested->CreateDataSet();
            }
            destNested->First();
            // Deleting from the first record until none remain replaces the destination's nested
            // records rather than merging into them.
            while (!destNested->IsEmpty()) {
                destNested->Delete();
            }
            // An inactive source leaves the destination nested dataset empty. An active one is
            // walked from First, so its cursor ends at Eof.
            if (sourceNested->Active()) {
                sourceNested->First();
                while (!sourceNested->Eof()) {
                    destNested->Append();
                    // A failed copy or post cancels the appended record, so the destination is not
                    // left in insert state, and the exception propagates.
                    try {
                        CopyFieldValues(destNested, sourceNested);
                        destNested->Post();
                    } catch (...) {
                        destNested->Cancel();
                        throw;
                    }
                    sourceNested->Next();
                }
            }
        } else {
            dest->SetValue(source->Value());
        }
        ++count;
    }
    return count;
}

TFieldValueCopier::TFieldValueCopier(TClientDataSet *ADest, TDataSet *ASource) : FDest(ADest), FSource(ASource)
{
    for (TField *source : ASource->Fields()) {
        TField *dest = FindFieldEx(ADest, source->FieldName());
        if (!dest) {
            continue;
        }
        // One nested pair is enough to make Copy use `CopyFieldValues` for the whole record.
        FNested = FNested || (dest->DataType() == ftDataSet && source->DataType() == ftDataSet);
        FPairs.emplace_back(dest, source);
    }
}

void TFieldValueCopier::Copy() const
{
    // The nested path looks every name up again; the stored pairs are used only when no field is
    // nested.
    if (FNested) {
        CopyFieldValues(FDest, FSource);
        return;
    }
    for (const auto &[dest, source] : FPairs) {
        dest->SetValue(source->Value());
    }
}

QByteArray ZipDataPacket(TClientDataSet *ACds)
{
    return ZipPacketBytes(ACds->Data());
}

QByteArray ZipPacketBytes(const QByteArray &APacket, int ALevel)
{
    const QByteArray &packet = APacket;
    TZipError error;
    // An empty, growable in-memory buffer that the archive is written into.
    zip_source_t *archiveSource = zip_source_buffer_create(nullptr, 0, 0, &error.Error);
    if (!archiveSource) {
        throw EDataPacketError(QStringLiteral("Cannot create the ZIP archive: %1").arg(error.Text()));
    }
    // Level 6 (zlib's default) unless asked otherwise: libzip's own default is the slowest, best compression.
    // The archive's bytes are read back from its source after zip_close, so the source must outlive it.
    zip_source_keep(archiveSource);
    // Drops the reference taken by zip_source_keep on every exit, including after zip_close has
    // released the archive's own reference.
    struct TSourceGuard {
        zip_source_t *S;
        ~TSourceGuard() { zip_source_free(S); }
    } sourceGuard{archiveSource};

    zip_t *archive = zip_open_from_source(archiveSource, ZIP_TRUNCATE, &error.Error);
    if (!archive) {
        throw EDataPacketError(QStringLiteral("Cannot create the ZIP archive: %1").arg(error.Text()));
    }
    // The buffer is not freed by libzip (freep 0) and is read when zip_close writes the archive,
    // so APacket must outlive that call.
    zip_source_t *member = zip_source_buffer(archive, packet.constData(), static_cast<zip_uint64_t>(packet.size()), 0);
    const zip_int64_t index = member ? zip_file_add(archive, DataPacketZipMember, member, ZIP_FL_ENC_UTF_8) : -1;
    // A source that zip_file_add did not take still belongs to the caller and is freed here;
    // zip_discard drops the archive without writing it.
    if (index < 0) {
        const QString text = QString::fromUtf8(zip_strerror(archive));
        if (member) {
            zip_source_free(member);
        }
        zip_discard(archive);
        throw EDataPacketError(QStringLiteral("Cannot add the data packet to the ZIP archive: %1").arg(text));
    }
    // ALevel goes to libzip as the Deflate level; the member's time is the current time.
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, ALevel) != 0 ||
        zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), std::time(nullptr), 0) != 0) {
        const QString text = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        throw EDataPacketError(QStringLiteral("Cannot prepare the ZIP member: %1").arg(text));
    }
    // zip_close writes the compressed archive into archiveSource. If it fails the archive is still
    // open, so it is discarded.
    if (zip_close(archive) != 0) {
        const QString text = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        throw EDataPacketError(QStringLiteral("Cannot write the ZIP archive: %1").arg(text));
    }

    QByteArray result;
    // The written archive is read back from the kept source: seek to the end for its size, then
    // back to the start. A size of 0 returns an empty array.
    if (zip_source_open(archiveSource) != 0) {
        throw EDataPacketError(QStringLiteral("Cannot read the ZIP archive back"));
    }
    zip_source_seek(archiveSource, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(archiveSource);
    zip_source_seek(archiveSource, 0, SEEK_SET);
    if (size > 0) {
        result.resize(static_cast<qsizetype>(size));
        // A short read raises rather than returning a truncated archive.
        if (zip_source_read(archiveSource, result.data(), static_cast<zip_uint64_t>(size)) != size) {
            zip_source_close(archiveSource);
            throw EDataPacketError(QStringLiteral("Cannot read the ZIP archive back"));
        }
    }
    zip_source_close(archiveSource);
    return result;
}

QByteArray UnzipDataPacket(const QByteArray &AZip, qint64 AMaxSize)
{
    // An empty input is refused before libzip sees it.
    if (AZip.isEmpty()) {
        throw EDataPacketError(QStringLiteral("The ZIP archive is empty"));
    }
    TZipError error;
    zip_source_t *source = zip_source_buffer_create(AZip.constData(), static_cast<zip_uint64_t>(AZip.size()), 0,
                                                    &error.Error);
    if (!source) {
        throw EDataPacketError(QStringLiteral("Cannot read the ZIP archive: %1").arg(error.Text()));
    }
    // Consistency checks are asked for at open. When the open fails the source was not taken over
    // and is freed here; after a successful open, discarding the archive releases it.
    zip_t *archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error.Error);
    if (!archive) {
        zip_source_free(source);
        throw EDataPacketError(QStringLiteral("Not a valid ZIP archive: %1").arg(error.Text()));
    }
    struct TArchiveGuard {
        zip_t *A;
        ~TArchiveGuard() { zip_discard(A); }
    } archiveGuard{archive};

    const zip_int64_t index = zip_name_locate(archive, DataPacketZipMember, 0);
    if (index < 0) {
        throw EDataPacketError(QStringLiteral("The ZIP archive has no member \"%1\"")
                                   .arg(QLatin1StringView(DataPacketZipMember)));
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The declared size must be known, because it decides the allocation below.
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
        throw EDataPacketError(QStringLiteral("The ZIP member \"%1\" cannot be read")
                                   .arg(QLatin1StringView(DataPacketZipMember)));
    }
    // A declared size beyond what a packet can be is refused before any allocation.
    constexpr zip_uint64_t maxSize = zip_uint64_t(1) << 31;
    // Two limits apply: a hard cap of 2^31 bytes and AMaxSize, where a negative AMaxSize counts as
    // 0 so only an empty member passes. With the default 2^31 − 1, a member of exactly that size
    // is accepted.
    if (stat.size >= maxSize || stat.size > zip_uint64_t(std::max<qint64>(0, AMaxSize))) {
        throw EDataPacketTooLarge(QStringLiteral("The ZIP member \"%1\" is too large (%2 bytes)")
                                      .arg(QLatin1StringView(DataPacketZipMember))
                                      .arg(stat.size));
    }
    zip_file_t *file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (!file) {
        throw EDataPacketError(QStringLiteral("The ZIP member \"%1\" cannot be opened: %2")
                                   .arg(QLatin1StringView(DataPacketZipMember), QString::fromUtf8(zip_strerror(archive))));
    }
    // Exactly the declared size is allocated and filled in a loop, because zip_fread may return
    // less than asked; 0 or a negative count before the buffer is full marks the member as
    // damaged.
    QByteArray packet(static_cast<qsizetype>(stat.size), Qt::Uninitialized);
    qsizetype done = 0;
    bool failed = false;
    while (done < packet.size()) {
        const zip_int64_t n = zip_fread(file, packet.data() + done, static_cast<zip_uint64_t>(packet.size() - done));
        if (n <= 0) {
            failed = true;
            break;
        }
        done += n;
    }
    // Reading past the end makes libzip check the CRC of the member.
    char extra = 0;
    // Only 0, a clean end, is accepted. A positive count means the data is longer than declared,
    // and −1 means an error.
    const zip_int64_t tail = failed ? -1 : zip_fread(file, &extra, 1);
    // The error text is copied before zip_fclose frees the file handle.
    const QString fileError = QString::fromUtf8(zip_file_strerror(file));
    zip_fclose(file);
    if (failed || tail != 0) {
        throw EDataPacketError(QStringLiteral("The ZIP member \"%1\" is damaged: %2")
                                   .arg(QLatin1StringView(DataPacketZipMember), fileError));
    }
    return packet;
}

void LoadZippedDataPacket(TClientDataSet *ACds, const QByteArray &AZip)
{
    // Unzipping completes, or raises, before SetData is called, so archive errors never touch the
    // dataset; the default size limit applies.
    ACds->SetData(UnzipDataPacket(AZip));
}

Decimal AsDecimal(TField *AField)
{
    return AField->AsExtended();
}

Decimal RoundDecimals(int ADecimals, Decimal AValue)
{
    // The sign is taken before rounding the magnitude, so halves round away from zero: −2.5 with 0
    // decimals gives −3.
    const Decimal sign = AValue >= 0 ? 1 : -1;
    const Decimal magnitude = std::fabs(AValue);
    if (ADecimals != 0) {
        // With 2 decimals and 2.675: scale 100, 267.5 + 0.50000001 truncates to 268, and 268 / 100
        // gives 2.68.
        const float scale = std::pow(10.0f, static_cast<float>(ADecimals));
        const qint64 scaled = static_cast<qint64>(std::trunc(magnitude * scale + 0.50000001L));
        return sign * static_cast<Decimal>(scaled) / scale;
    }
    return sign * static_cast<Decimal>(static_cast<qint64>(std::trunc(magnitude + 0.50000001L)));
}

QString BytesToHexStr(const QByteArray &ABytes)
{
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    // Exactly two characters per byte are reserved; an empty array gives an empty string.
    QString text(ABytes.size() * 2, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (const char c : ABytes) {
        // The unsigned cast keeps bytes of 0x80 and above as table indices: 171 gives 'A' then
        // 'B'.
        const auto b = static_cast<unsigned char>(c);
        *out++ = digits[b >> 4];
        *out++ = digits[b & 0x0f];
    }
    return text;
}

QByteArray HexStrToBytes(QStringView AHex)
{
    // Length is checked before any conversion; an empty text gives an empty array.
    if (AHex.size() % 2 != 0) {
        throw EConvertError(QStringLiteral("Hexadecimal text of odd length (%1 characters)").arg(AHex.size()));
    }
    const auto digit = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') {
            return c - u'0';
        }
        if (c >= u'A' && c <= u'F') {
            return c - u'A' + 10;
        }
        if (c >= u'a' && c <= u'f') {
            return c - u'a' + 10;
        }
        return -1;
    };
    QByteArray bytes(AHex.size() / 2, Qt::Uninitialized);
    const char16_t *in = AHex.utf16();
    char *out = bytes.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int high = digit(in[2 * i]);
        const int low = digit(in[2 * i + 1]);
        if (high < 0 || low < 0) {
            // The position is 1-based and names the first bad character of the pair: "0G" reports
            // 'G' at position 2.
            const qsizetype pos = high < 0 ? 2 * i : 2 * i + 1;
            throw EConvertError(QStringLiteral("'%1' at position %2 is not a hexadecimal digit").arg(AHex[pos]).arg(pos + 1));
        }
        out[i] = static_cast<char>((high << 4) | low);
    }
    return bytes;
}
