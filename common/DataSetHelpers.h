#pragma once

#include "ClientDataSet.h"
#include "Field.h"
#include "FieldTypes.h"
#include "Variant.h"

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

/// Name of the single member of the ZIP archive in which datasets travel to the server.
inline constexpr char DataPacketZipMember[] = "ClientDataSet.dat";

/// A new, empty, inactive client dataset without owner; the caller frees it.
TClientDataSet *NewClientDataSet();

/// Creates a field of the class matching `AFieldType`, named `AFieldName`, of kind `AFieldKind`, and attaches
/// it to the (closed) dataset, which owns it. Text fields take `ASize`, wide texts twice `ASize`.
/// Supported: ftString, ftInteger, ftFloat, ftDate, ftTime, ftDateTime, ftBlob, ftMemo, ftWideString,
/// ftLargeint, ftDataSet, ftWideMemo, ftExtended, ftSingle; any other type raises
/// `Field type "ftBoolean" not supported in CreateField method` and creates nothing.
TField *CreateField(TDataSet *ADataSet, TFieldType AFieldType, const QString &AFieldName, int ASize = 0,
                    TFieldKind AFieldKind = fkData);

/// Closes the dataset, adds a field definition when none of that name exists, and recreates the storage
/// empty (also when the definition existed).
void AddFieldDef(TClientDataSet *ACds, const QString &AFieldName, TFieldType AFieldType, int ASize = 0);

/// The field called `AName` (ignoring case); else, in object view, the nested field of that qualified name;
/// else the aggregate field of that name; else the first field whose origin equals `AName` ignoring case;
/// else nullptr. Never raises.
TField *FindFieldEx(TDataSet *ADataSet, const QString &AName);

/// `FindFieldEx`, raising "Field 'X' not found" (prefixed "<dataset name>: ") when it finds nothing.
TField *FieldByNameEx(TDataSet *ADataSet, const QString &AName);

/// The value of one field, or for a ";"-separated list (blanks around names ignored) a variant array of the
/// values in list order. Unknown names raise as `FieldByNameEx`.
Variant GetFieldValues(TDataSet *ADataSet, const QString &ANames);

/// Sets one field, or for a ";"-separated list field i to element i of the variant array `AValue`. The
/// dataset must be in insert or edit state. Every value is checked before any is stored, so a bad one
/// leaves the record unchanged.
void SetFieldValues(TDataSet *ADataSet, const QString &ANames, const Variant &AValue);

/// Fills the record being inserted or edited with defaults: RecordStatusID 1, UUID a new UUID, texts "",
/// numbers and Booleans 0, dates and times now, everything else Null.
void SetDefaultValues(TDataSet *ADataSet);

/// Sets the filter to `TUtil::FormatSQL(AFilter, AValues)`; filtering is on exactly when that text is not
/// blank. Example: ApplyFilter(cds, "UnitID={0} AND IsVisible=1", {3}).
void ApplyFilter(TDataSet *ADataSet, const QString &AFilter, const VariantList &AValues);

/// Copies the same-named fields of the source's current record into the destination's record being
/// edited; nested dataset fields get a copy of all the source's nested records. Returns the number of
/// source fields that found a destination field.
int CopyFieldValues(TClientDataSet *ADest, TDataSet *ASource);

/// `CopyFieldValues` between two datasets whose fields stay as they are, with the pairs of same-named
/// fields found once: for copying many records (nested dataset fields are copied as `CopyFieldValues`
/// does).
class TFieldValueCopier {
public:
    TFieldValueCopier(TClientDataSet *ADest, TDataSet *ASource);
    /// Copies the source's current record into the destination's record being edited.
    void Copy() const;

private:
    TClientDataSet *FDest;
    TDataSet *FSource;
    std::vector<std::pair<TField *, TField *>> FPairs;
    bool FNested = false;
};

/// The dataset's data packet in a ZIP archive with the single Deflate member "ClientDataSet.dat",
/// time-stamped now.
QByteArray ZipDataPacket(TClientDataSet *ACds);
/// A data packet (as `TClientDataSet::Data` gives it) in the ZIP archive that `ZipDataPacket` makes, deflated
/// at zlib's level `ALevel` (1 fastest, 9 smallest).
QByteArray ZipPacketBytes(const QByteArray &APacket, int ALevel = 6);

/// The data packet held in a ZIP archive made by `ZipDataPacket`. Raises `EDataPacketError` when the bytes
/// are not a ZIP archive, the member is missing, or its data is damaged, and `EDataPacketTooLarge` before
/// inflating anything when the member is larger than `AMaxSize` bytes (no more is ever inflated than the
/// member's size says: longer data counts as damaged).
QByteArray UnzipDataPacket(const QByteArray &AZip, qint64 AMaxSize = (qint64(1) << 31) - 1);

/// A ZIP member larger than its reader allows.
class EDataPacketTooLarge : public EDataPacketError {
public:
    using EDataPacketError::EDataPacketError;
    QString ClassName() const override { return QStringLiteral("EDataPacketTooLarge"); }
};

/// Loads a dataset from a ZIP archive made by `ZipDataPacket`; the dataset is unchanged on error.
void LoadZippedDataPacket(TClientDataSet *ACds, const QByteArray &AZip);

/// The field's value as an extended-precision number (0 for Null).
Decimal AsDecimal(TField *AField);

/// Rounds halves away from zero with a small bias: sign × trunc(|value| × 10^decimals + 0.50000001) /
/// 10^decimals, the power computed in single precision. RoundDecimals(2, 2.675) is 2.68.
Decimal RoundDecimals(int ADecimals, Decimal AValue);

/// Two upper-case hexadecimal digits per byte, no separators: {0, 171, 255} gives "00ABFF".
QString BytesToHexStr(const QByteArray &ABytes);

/// The bytes of a hexadecimal text (either case), the inverse of `BytesToHexStr`. Raises `EConvertError`
/// for a text of odd length or with a character that is not a hexadecimal digit, naming its position.
QByteArray HexStrToBytes(QStringView AHex);
inline QByteArray HexStrToBytes(const QString &AHex) {
    return HexStrToBytes(QStringView(AHex));
}
