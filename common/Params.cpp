/*
 * Implements parameter typing and lookup. SetValue takes its type from a value only while the
 * parameter is still untyped. TParams keeps each parameter on the heap, so a returned reference
 * stays valid while more are appended, until Clear.
 */
#include "Params.h"

#include "DatabaseError.h"

TFieldType FieldTypeOfVariant(const Variant &AValue)
{
    switch (AValue.Type()) {
    case VarType::Empty:
    case VarType::Null: return ftUnknown;
    case VarType::Boolean: return ftBoolean;
    case VarType::Integer: {
        const qint64 v = AValue.ToInt64();
        // The integer's size picks the type: 5 gives ftInteger, 3000000000 gives ftLargeint.
        return v >= INT32_MIN && v <= INT32_MAX ? ftInteger : ftLargeint;
    }
    case VarType::Float: return ftFloat;
    case VarType::Currency: return ftCurrency;
    case VarType::DateTime: return ftDateTime;
    case VarType::String: return ftWideString;
    case VarType::Bytes: return ftBlob;
    case VarType::Array: return ftVariant;
    }
    return ftUnknown;
}

void TParam::SetValue(const Variant &AValue)
{
    FValue = AValue;
    // A typed parameter keeps its type when later given a value of another kind.
    if (FDataType == ftUnknown) {
        FDataType = FieldTypeOfVariant(AValue);
    }
}

TParam &TParams::CreateParam(TFieldType ADataType, const QString &AName, TParamType AParamType)
{
    FItems.push_back(std::make_unique<TParam>(AName, ADataType, AParamType));
    return *FItems.back();
}

TParam &TParams::AddParameter(const QString &AName, const Variant &AValue)
{
    TParam &param = CreateParam(ftUnknown, AName);
    param.SetValue(AValue);
    return param;
}

TParam *TParams::FindParam(const QString &AName)
{
    for (auto &param : FItems) {
        // Names compare without case and the first match wins, so "ID" finds a parameter named
        // "id" even when a later one has the same name.
        if (param->Name().compare(AName, Qt::CaseInsensitive) == 0) {
            return param.get();
        }
    }
    return nullptr;
}

const TParam *TParams::FindParam(const QString &AName) const
{
    return const_cast<TParams *>(this)->FindParam(AName);
}

TParam &TParams::ParamByName(const QString &AName)
{
    TParam *param = FindParam(AName);
    if (!param) {
        throw EDatabaseError(QStringLiteral("Parameter '%1' not found").arg(AName));
    }
    return *param;
}
