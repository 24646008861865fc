/*
 * Implements the dataset fields and the name table that looks them up. A TField holds no value
 * itself: Value, SetValue and OldValue forward to the dataset it is attached to, and the typed
 * accessors read through Value, treating Null as the type's zero. ConvertValue turns an incoming
 * Variant into the field's storage kind with range and validity checks, while FormatValue turns a
 * stored value into edit or display text. NewFieldOfType maps a field type to its concrete field
 * class. TFields keeps fields in list order beside an open-addressing hash table of case-folded
 * names, which has to be rebuilt whenever the list or a field's name changes.
 */
#include "Field.h"

#include "ClientDataSet.h"
#include "DatabaseError.h"
#include "FormatFloat.h"
#include "FormatSettings.h"

#include <cmath>
#include <limits>

TField::TField(TFieldType AType) : FDataType(AType) {}

TField::~TField() = default;

QString TField::ClassName() const
{
    // The aggregate kind is checked first, so an aggregate field reports TAggregateField whatever
    // its data type; any type not listed below reports TBlobField.
    if (FFieldKind == fkAggregate) {
        return QStringLiteral("TAggregateField");
    }
    switch (FDataType) {
    case ftString:
    case ftFixedChar: return QStringLiteral("TStringField");
    case ftGuid: return QStringLiteral("TGuidField");
    case ftWideString:
    case ftFixedWideChar: return QStringLiteral("TWideStringField");
    case ftSmallint: return QStringLiteral("TSmallintField");
    case ftShortint: return QStringLiteral("TShortintField");
    case ftByte: return QStringLiteral("TByteField");
    case ftInteger: return QStringLiteral("TIntegerField");
    case ftWord: return QStringLiteral("TWordField");
    case ftLongWord: return QStringLiteral("TLongWordField");
    case ftAutoInc: return QStringLiteral("TAutoIncField");
    case ftLargeint: return QStringLiteral("TLargeintField");
    case ftBoolean: return QStringLiteral("TBooleanField");
    case ftFloat: return QStringLiteral("TFloatField");
    case ftCurrency: return QStringLiteral("TCurrencyField");
    case ftSingle: return QStringLiteral("TSingleField");
    case ftExtended: return QStringLiteral("TExtendedField");
    case ftBCD: return QStringLiteral("TBCDField");
    case ftFMTBcd: return QStringLiteral("TFMTBCDField");
    case ftDate: return QStringLiteral("TDateField");
    case ftTime: return QStringLiteral("TTimeField");
    case ftDateTime: return QStringLiteral("TDateTimeField");
    case ftTimeStamp:
    case ftOraTimeStamp: return QStringLiteral("TSQLTimeStampField");
    case ftTimeStampOffset: return QStringLiteral("TSQLTimeStampOffsetField");
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob: return QStringLiteral("TMemoField");
    case ftWideMemo: return QStringLiteral("TWideMemoField");
    case ftBytes: return QStringLiteral("TBytesField");
    case ftVarBytes: return QStringLiteral("TVarBytesField");
    case ftGraphic: return QStringLiteral("TGraphicField");
    case ftDataSet: return QStringLiteral("TDataSetField");
    default: return QStringLiteral("TBlobField");
    }
}

// Switching datasets detaches from the old one before attaching to the new one; the datasets'
// DetachField and AttachField do the bookkeeping.
void TField::SetDataSet(TClientDataSet *ADataSet)
{
    if (FDataSet == ADataSet) {
        return;
    }
    if (FDataSet) {
        FDataSet->DetachField(this);
    }
    if (ADataSet) {
        ADataSet->AttachField(this);
    }
}

// The hash tables key on names, so both the dataset's field and aggregate tables are rebuilt after
// a rename, or lookups would search the old name's slot.
void TField::SetFieldName(const QString &AName)
{
    FFieldName = AName;
    if (FDataSet) {
        FDataSet->FFields.Rehash();
        FDataSet->FAggFields.Rehash();
    }
}

int TField::Index() const
{
    // Linear search of the owning dataset's list; -1 when the field has no dataset.
    return FDataSet ? FDataSet->FFields.IndexOf(this) : -1;
}

Variant TField::Value() const
{
    if (!FDataSet) {
        return Variant::Null();
    }
    return FDataSet->ReadField(this);
}

void TField::SetValue(const Variant &AValue)
{
    // Unlike the readers, which return Null without a dataset, writing without one throws.
    if (!FDataSet) {
        throw EDatabaseError(QStringLiteral("Field '%1' has no dataset").arg(FFieldName));
    }
    FDataSet->WriteField(this, AValue);
}

Variant TField::OldValue() const
{
    if (!FDataSet) {
        return Variant::Null();
    }
    return FDataSet->ReadOldValue(this);
}

QString TField::AsString() const
{
    const Variant v = Value();
    if (v.IsNull()) {
        return {};
    }
    // A Bytes value is decoded as UTF-8 whatever the field's type; everything else uses the edit
    // text, and OnGetText is not applied.
    if (v.Type() == VarType::Bytes) {
        return QString::fromUtf8(v.ToBytes());
    }
    return FormatValue(v, false);
}

void TField::SetAsString(const QString &AValue)
{
    // An empty text clears non-text fields, as the platform's text assignment does.
    const TStorageKind kind = StorageKindOf(FDataType);
    // Text and Bytes fields keep the empty string as a value; a numeric field given empty text is
    // set to Null instead of failing to parse it.
    if (AValue.isEmpty() && kind != TStorageKind::Text && kind != TStorageKind::Bytes) {
        SetValue(Variant::Null());
        return;
    }
    SetValue(Variant(AValue));
}

int TField::AsInteger() const
{
    const Variant v = Value();
    // Each typed reader returns the type's zero for Null, so a missing value reads as 0, 0.0,
    // false or an empty array.
    return v.IsNull() ? 0 : v.ToInt();
}

qint64 TField::AsLargeInt() const
{
    const Variant v = Value();
    return v.IsNull() ? 0 : v.ToInt64();
}

double TField::AsFloat() const
{
    const Variant v = Value();
    return v.IsNull() ? 0.0 : v.ToDouble();
}

Decimal TField::AsExtended() const
{
    const Variant v = Value();
    return v.IsNull() ? 0 : v.ToDecimal();
}

TDateTime TField::AsDateTime() const
{
    const Variant v = Value();
    return v.IsNull() ? 0.0 : v.ToDateTime();
}

bool TField::AsBoolean() const
{
    const Variant v = Value();
    return v.IsNull() ? false : v.ToBool();
}

QByteArray TField::AsBytes() const
{
    const Variant v = Value();
    return v.IsNull() ? QByteArray() : v.ToBytes();
}

QString TField::Text() const
{
    // Edit text (ADisplayText false) ignores DisplayFormat; OnGetText may still rewrite it, and
    // the const_cast lets that handler receive a non-const field.
    QString text = FormatValue(Value(), false);
    if (OnGetText) {
        OnGetText(const_cast<TField *>(this), text, false);
    }
    return text;
}

QString TField::DisplayText() const
{
    // Display text applies DisplayFormat and then OnGetText, in that order, so the handler sees
    // the formatted text.
    QString text = FormatValue(Value(), true);
    if (OnGetText) {
        OnGetText(const_cast<TField *>(this), text, true);
    }
    return text;
}

QString TField::FormatValue(const Variant &AValue, bool ADisplayText) const
{
    // Empty and Null values always give an empty string, before any format is looked at.
    if (AValue.IsEmptyOrNull()) {
        return {};
    }
    switch (StorageKindOf(FDataType)) {
    case TStorageKind::Integer:
        // Integers with a DisplayFormat are formatted through FormatFloat via Decimal, so a
        // picture with decimals works on them too.
        if (ADisplayText && !FDisplayFormat.isEmpty()) {
            return FormatFloat(FDisplayFormat, AValue.ToDecimal());
        }
        return QString::number(AValue.ToInt64());
    case TStorageKind::Float:
    case TStorageKind::Extended:
        if (ADisplayText && !FDisplayFormat.isEmpty()) {
            return FormatFloat(FDisplayFormat, AValue.ToDecimal());
        }
        // Goes through Decimal and back to a Variant so floats and extended values print the same
        // way.
        return Variant(AValue.ToDecimal()).ToString();
    case TStorageKind::Boolean: return AValue.ToBool() ? QStringLiteral("True") : QStringLiteral("False");
    case TStorageKind::DateTime: {
        const TDateTime value = AValue.ToDateTime();
        if (ADisplayText && !FDisplayFormat.isEmpty()) {
            return DateTimeUtil::FormatDateTime(FDisplayFormat, value);
        }
        const FormatSettings fs = FormatSettings::Current();
        // Without a display format, pure dates use the short date format and pure times the long
        // time format; other date-time types use the Variant's own text.
        if (FDataType == ftDate) {
            return DateTimeUtil::FormatDateTime(fs.ShortDateFormat, value);
        }
        if (FDataType == ftTime) {
            return DateTimeUtil::FormatDateTime(fs.LongTimeFormat, value);
        }
        return Variant::FromDateTime(value).ToString();
    }
    case TStorageKind::Text: return AValue.ToString();
    case TStorageKind::Bytes:
        // Binary content shows as "(BLOB)" in grids but as decoded UTF-8 in edit text.
        return ADisplayText ? QStringLiteral("(BLOB)") : QString::fromUtf8(AValue.ToBytes());
    case TStorageKind::DataSet: return QStringLiteral("(DATASET)");
    case TStorageKind::None: break;
    }
    return AValue.ToString();
}

namespace {
// Gives the allowed bounds of the fixed-size integer types; it returns false for others, such as
// ftLargeint, which then get no range check.
bool IntegerRange(TFieldType AType, qint64 &AMin, qint64 &AMax)
{
    switch (AType) {
    case ftSmallint: AMin = -32768; AMax = 32767; return true;
    case ftShortint: AMin = -128; AMax = 127; return true;
    case ftByte: AMin = 0; AMax = 255; return true;
    case ftWord: AMin = 0; AMax = 65535; return true;
    case ftLongWord: AMin = 0; AMax = 4294967295LL; return true;
    case ftInteger:
    case ftAutoInc:
        AMin = std::numeric_limits<qint32>::min();
        AMax = std::numeric_limits<qint32>::max();
        return true;
    default: return false;
    }
}
} // namespace

Variant TField::ConvertValue(const Variant &AValue) const
{
    if (AValue.IsEmptyOrNull()) {
        return Variant::Null();
    }
    const TStorageKind kind = StorageKindOf(FDataType);
    try {
        switch (kind) {
        case TStorageKind::Integer: {
            qint64 value = 0;
            // Strings are trimmed and must parse completely as a whole number, so " 42 " is
            // accepted and "4.2" throws EConvertError.
            if (AValue.Type() == VarType::String) {
                bool ok = false;
                value = AValue.ToString().trimmed().toLongLong(&ok);
                if (!ok) {
                    throw EConvertError(QStringLiteral("'%1' is not a valid integer value for field '%2'")
                                            .arg(AValue.ToString(), FFieldName));
                }
            } else if (AValue.Type() == VarType::Array || AValue.Type() == VarType::Bytes) {
                throw EConvertError(QStringLiteral("Field '%1': a value of type %2 is not an integer")
                                        .arg(FFieldName, AValue.TypeName()));
            } else {
                value = AValue.ToInt64();
            }
            qint64 low = 0;
            qint64 high = 0;
            // With ftByte, 300 fails because the range is 0 to 255, and the message names 300, the
            // field and both bounds.
            if (IntegerRange(FDataType, low, high) && (value < low || value > high)) {
                throw EDatabaseError(
                    QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is %3 to %4")
                        .arg(value)
                        .arg(FFieldName)
                        .arg(low)
                        .arg(high));
            }
            return Variant(value);
        }
        case TStorageKind::Boolean: return Variant(AValue.ToBool());
        case TStorageKind::Float: {
            const Decimal value = AValue.ToDecimal();
            // ftSingle values are rounded through float before being stored as double, so they
            // keep only single precision.
            if (FDataType == ftSingle) {
                return Variant(static_cast<double>(static_cast<float>(value)));
            }
            return Variant(static_cast<double>(value));
        }
        case TStorageKind::Extended: return Variant(AValue.ToDecimal());
        case TStorageKind::DateTime: {
            TDateTime value = AValue.ToDateTime();
            // Invalid date-time values are refused before any truncation, and the message prints
            // the number with 17 significant digits.
            if (!IsValidDateTimeValue(value)) {
                throw EConvertError(QStringLiteral("%1 is not a valid date and time for field '%2'")
                                        .arg(QString::number(value, 'g', 17), FFieldName));
            }
            if (FDataType == ftDate) {
                // A date keeps the whole days: 45000.75 becomes 45000.
                value = std::trunc(value);
            } else if (FDataType == ftTime) {
                // A time keeps only the fraction, made positive: -1.25 becomes 0.25.
                value = std::fabs(value - std::trunc(value));
            }
            return Variant::FromDateTime(value);
        }
        case TStorageKind::Text: return Variant(AValue.ToString());
        case TStorageKind::Bytes:
        case TStorageKind::DataSet: return Variant(AValue.ToBytes());
        case TStorageKind::None: break;
        }
    } catch (const EVariantTypeCastError &) {
        const QString what = AValue.Type() == VarType::String ? QStringLiteral("'%1'").arg(AValue.ToString())
                                                               : QStringLiteral("A value of type %1")
                                                                     .arg(AValue.TypeName());
        throw EConvertError(QStringLiteral("%1 is not a valid %2 value for field '%3'")
                                .arg(what, FieldTypeName(FDataType).mid(2), FFieldName));
    }
    // Reached only for the None storage kind, which has no conversion.
    throw EDatabaseError(QStringLiteral("Field '%1' is of an unsupported type (%2)")
                             .arg(FFieldName, FieldTypeName(FDataType)));
}

TDataSetField::TDataSetField() : TField(ftDataSet), FNested(std::make_unique<TClientDataSet>()) {}

TDataSetField::~TDataSetField() = default;

TAggregateField::TAggregateField() : TField(ftUnknown)
{
    SetFieldKind(fkAggregate);
}

// Several field types share one class that keeps the type passed in; ftOraInterval is stored as a
// memo, and any unlisted type returns nullptr.
std::unique_ptr<TField> NewFieldOfType(TFieldType AType)
{
    switch (AType) {
    case ftString:
    case ftFixedChar:
    case ftGuid: return std::make_unique<TStringField>(AType);
    case ftWideString:
    case ftFixedWideChar: return std::make_unique<TWideStringField>(AType);
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLongWord:
    case ftShortint:
    case ftByte: return std::make_unique<TIntegerField>(AType);
    case ftLargeint: return std::make_unique<TLargeintField>();
    case ftBoolean: return std::make_unique<TBooleanField>();
    case ftFloat:
    case ftCurrency: return std::make_unique<TFloatField>(AType);
    case ftSingle: return std::make_unique<TSingleField>();
    case ftExtended:
    case ftBCD:
    case ftFMTBcd: return std::make_unique<TExtendedField>(AType);
    case ftDate: return std::make_unique<TDateField>();
    case ftTime: return std::make_unique<TTimeField>();
    case ftDateTime:
    case ftTimeStamp:
    case ftOraTimeStamp:
    case ftTimeStampOffset: return std::make_unique<TDateTimeField>(AType);
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob:
    case ftOraInterval: return std::make_unique<TMemoField>(AType);
    case ftWideMemo: return std::make_unique<TWideMemoField>();
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob: return std::make_unique<TBlobField>(AType);
    case ftDataSet: return std::make_unique<TDataSetField>();
    default: return nullptr;
    }
}

namespace {
// ASCII letters are lowered directly and other characters case-folded, so names that differ only
// in case hash alike, which the case-insensitive comparison in FindField needs. Each unit is mixed
// in by xor and then multiply.
size_t FoldedHash(QStringView AName)
{
    size_t hash = 1469598103934665603ULL;
    for (QChar c : AName) {
        char16_t u = c.unicode();
        if (u < 128) {
            if (u >= u'A' && u <= u'Z') {
                u = static_cast<char16_t>(u + 32);
            }
        } else {
            u = QChar(u).toCaseFolded().unicode();
        }
        hash = (hash ^ u) * 1099511628211ULL;
    }
    return hash;
}
} // namespace

TField *TFields::FindField(const QString &AName) const
{
    // An empty table means no field was ever added, and there is no slot to probe.
    if (FTable.empty()) {
        return nullptr;
    }
    const size_t mask = FTable.size() - 1;
    // Linear probing from the hash slot; Rehash keeps at least half the slots empty, so a missing
    // name always meets a 0 entry and the loop ends.
    for (size_t slot = FoldedHash(AName) & mask;; slot = (slot + 1) & mask) {
        const int entry = FTable[slot];
        if (entry == 0) {
            return nullptr;
        }
        // Table entries are list indexes plus one, so that 0 can mark an empty slot.
        TField *field = FList[static_cast<size_t>(entry - 1)];
        // Names are nearly always asked for as written: the exact comparison is the cheap one. Names of
        // different lengths never match, whatever their case.
        const QString &name = field->FieldName();
        if (name.size() == AName.size() && (name == AName || name.compare(AName, Qt::CaseInsensitive) == 0)) {
            return field;
        }
    }
}

int TFields::IndexOf(const TField *AField) const
{
    for (size_t i = 0; i < FList.size(); ++i) {
        if (FList[i] == AField) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TFields::Add(TField *AField)
{
    FList.push_back(AField);
    Rehash();
}

void TFields::Remove(TField *AField)
{
    // Removing shifts the list indexes of later fields, which the table stores, so the table is
    // rebuilt.
    const int index = IndexOf(AField);
    if (index >= 0) {
        FList.erase(FList.begin() + index);
        Rehash();
    }
}

void TFields::Rehash()
{
    // Capacity is a power of two of at least 8 and at least twice the field count, which lets the
    // mask replace a modulo: 3 fields get 8 slots and 5 fields get 16.
    size_t capacity = 8;
    while (capacity < FList.size() * 2) {
        capacity *= 2;
    }
    FTable.assign(capacity, 0);
    const size_t mask = capacity - 1;
    // Inserting in list order makes the first field of a name the one a lookup meets first.
    for (size_t i = 0; i < FList.size(); ++i) {
        size_t slot = FoldedHash(FList[i]->FieldName()) & mask;
        while (FTable[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        FTable[slot] = static_cast<int>(i) + 1;
    }
}
