/*
 * Maps field types to their enumeration names and sorts them by how values are stored and whether
 * dumps show them as bytes. FieldTypeName indexes a name table that runs parallel to the
 * enumeration, so a new member needs its name appended at the same position. StorageKindOf and
 * IsBinaryFieldType are separate switches whose unlisted types fall to None and false.
 */
#include "FieldTypes.h"

#include <array>

namespace {
// Entry i names the member whose numeric value is i; for example, index 3 gives "ftInteger".
const std::array<const char *, FieldTypeCount> TypeNames = {
    "ftUnknown",    "ftString",     "ftSmallint",    "ftInteger",     "ftWord",         "ftBoolean",
    "ftFloat",      "ftCurrency",   "ftBCD",         "ftDate",        "ftTime",         "ftDateTime",
    "ftBytes",      "ftVarBytes",   "ftAutoInc",     "ftBlob",        "ftMemo",         "ftGraphic",
    "ftFmtMemo",    "ftParadoxOle", "ftDBaseOle",    "ftTypedBinary", "ftCursor",       "ftFixedChar",
    "ftWideString", "ftLargeint",   "ftADT",         "ftArray",       "ftReference",    "ftDataSet",
    "ftOraBlob",    "ftOraClob",    "ftVariant",     "ftInterface",   "ftIDispatch",    "ftGuid",
    "ftTimeStamp",  "ftFMTBcd",     "ftFixedWideChar", "ftWideMemo",  "ftOraTimeStamp", "ftOraInterval",
    "ftLongWord",   "ftShortint",   "ftByte",        "ftExtended",    "ftConnection",   "ftParams",
    "ftStream",     "ftTimeStampOffset", "ftObject", "ftSingle"};
} // namespace

QString FieldTypeName(TFieldType AType)
{
    const int index = static_cast<int>(AType);
    // The range check lets a value outside the enumeration, such as one read from a packet, return
    // an empty string instead of reading past the table.
    if (index < 0 || index >= FieldTypeCount) {
        return {};
    }
    return QString::fromLatin1(TypeNames[static_cast<size_t>(index)]);
}

TStorageKind StorageKindOf(TFieldType AType)
{
    switch (AType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte: return TStorageKind::Integer;
    case ftBoolean: return TStorageKind::Boolean;
    case ftFloat:
    case ftCurrency:
    case ftSingle: return TStorageKind::Float;
    case ftBCD:
    case ftFMTBcd:
    case ftExtended: return TStorageKind::Extended;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
    case ftOraTimeStamp:
    case ftTimeStampOffset: return TStorageKind::DateTime;
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftWideMemo:
    case ftFmtMemo:
    case ftGuid:
    case ftOraClob:
    case ftOraInterval: return TStorageKind::Text;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob: return TStorageKind::Bytes;
    case ftDataSet: return TStorageKind::DataSet;
    // ftVariant, ftCursor, ftADT and the other unlisted types land here, and callers take None as
    // a type a client dataset cannot hold.
    default: return TStorageKind::None;
    }
}

bool IsBinaryFieldType(TFieldType AType)
{
    switch (AType) {
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    // ftFmtMemo counts as binary here, although StorageKindOf stores its values as Text.
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftCursor:
    case ftADT:
    case ftArray:
    case ftReference:
    case ftDataSet: return true;
    default: return false;
    }
}
