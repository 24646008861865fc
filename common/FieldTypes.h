#pragma once

#include <QString>

/// The data types of dataset fields, in the platform's order: the numeric values travel in data packets and
/// in the wire's JSON type maps (ftInteger is 3), so members are only ever appended.
enum TFieldType {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftCursor,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftADT,
    ftArray,
    ftReference,
    ftDataSet,
    ftOraBlob,
    ftOraClob,
    ftVariant,
    ftInterface,
    ftIDispatch,
    ftGuid,
    ftTimeStamp,
    ftFMTBcd,
    ftFixedWideChar,
    ftWideMemo,
    ftOraTimeStamp,
    ftOraInterval,
    ftLongWord,
    ftShortint,
    ftByte,
    ftExtended,
    ftConnection,
    ftParams,
    ftStream,
    ftTimeStampOffset,
    ftObject,
    ftSingle
};

/// The number of members of `TFieldType`.
inline constexpr int FieldTypeCount = ftSingle + 1;

/// How a field gets its value.
enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

/// The state of a dataset: closed, browsing, or editing the current or a new record.
enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

/// The change state of a record in the change log.
enum TUpdateStatus { usUnmodified, usModified, usInserted, usDeleted };

/// The platform's enumeration name of a field type ("ftBoolean"); "" for a value outside the enumeration.
QString FieldTypeName(TFieldType AType);

/// How a field's value is held in memory and in packets.
enum class TStorageKind { None, Integer, Boolean, Float, Extended, DateTime, Text, Bytes, DataSet };

/// The storage kind of a field type; `None` for types that cannot hold values in a client dataset.
TStorageKind StorageKindOf(TFieldType AType);

/// True for the types whose values are shown as bytes in dumps (blobs, binary, nested datasets …).
bool IsBinaryFieldType(TFieldType AType);

/// The range of date-time values (day numbers) that fields hold: 0001-01-01 to 9999-12-31 23:59:59.999.
inline constexpr double MinDateTimeValue = -693593.0;
inline constexpr double MaxDateTimeValue = 2958466.0;

/// True for a finite day number inside the range of date-time fields.
inline bool IsValidDateTimeValue(double AValue)
{
    return AValue >= MinDateTimeValue && AValue < MaxDateTimeValue;
}
