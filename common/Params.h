#pragma once

#include "FieldTypes.h"
#include "Variant.h"

#include <QString>
#include <memory>
#include <vector>

/// Direction of a parameter of a command or server method.
enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

/// A named, typed value passed to a command or a server method.
class TParam {
public:
    TParam() = default;
    TParam(const QString &AName, TFieldType ADataType, TParamType AParamType = ptInput)
        : FName(AName), FDataType(ADataType), FParamType(AParamType)
    {
    }

    const QString &Name() const { return FName; }
    void SetName(const QString &AName) { FName = AName; }
    TFieldType DataType() const { return FDataType; }
    void SetDataType(TFieldType AType) { FDataType = AType; }
    TParamType ParamType() const { return FParamType; }
    void SetParamType(TParamType AType) { FParamType = AType; }

    const Variant &Value() const { return FValue; }
    /// Stores the value; the data type is taken from it when the parameter has none yet.
    void SetValue(const Variant &AValue);
    bool IsNull() const { return FValue.IsEmptyOrNull(); }
    void Clear() { FValue = Variant::Null(); }

    QString AsString() const { return FValue.ToString(); }
    void SetAsString(const QString &AValue) { SetTyped(ftWideString, Variant(AValue)); }
    int AsInteger() const { return IsNull() ? 0 : FValue.ToInt(); }
    void SetAsInteger(int AValue) { SetTyped(ftInteger, Variant(AValue)); }
    qint64 AsLargeInt() const { return IsNull() ? 0 : FValue.ToInt64(); }
    void SetAsLargeInt(qint64 AValue) { SetTyped(ftLargeint, Variant(AValue)); }
    double AsFloat() const { return IsNull() ? 0.0 : FValue.ToDouble(); }
    void SetAsFloat(double AValue) { SetTyped(ftFloat, Variant(AValue)); }
    bool AsBoolean() const { return IsNull() ? false : FValue.ToBool(); }
    void SetAsBoolean(bool AValue) { SetTyped(ftBoolean, Variant(AValue)); }
    TDateTime AsDateTime() const { return IsNull() ? 0.0 : FValue.ToDateTime(); }
    void SetAsDateTime(TDateTime AValue) { SetTyped(ftDateTime, Variant::FromDateTime(AValue)); }
    QByteArray AsBytes() const { return FValue.ToBytes(); }
    void SetAsBytes(const QByteArray &AValue) { SetTyped(ftBlob, Variant(AValue)); }

private:
    void SetTyped(TFieldType AType, const Variant &AValue)
    {
        FDataType = AType;
        FValue = AValue;
    }

    QString FName;
    TFieldType FDataType = ftUnknown;
    TParamType FParamType = ptUnknown;
    Variant FValue = Variant::Null();
};

/// An ordered list of parameters; names are looked up ignoring case.
class TParams {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    TParam &operator[](int AIndex) { return *FItems.at(static_cast<size_t>(AIndex)); }
    const TParam &operator[](int AIndex) const { return *FItems.at(static_cast<size_t>(AIndex)); }
    /// Appends a parameter and returns it.
    TParam &CreateParam(TFieldType ADataType, const QString &AName, TParamType AParamType = ptInput);
    /// Appends a parameter with a value (its type taken from the value) and returns it.
    TParam &AddParameter(const QString &AName, const Variant &AValue);
    /// The parameter of that name, or nullptr.
    TParam *FindParam(const QString &AName);
    const TParam *FindParam(const QString &AName) const;
    /// The parameter of that name; raises `EDatabaseError` "Parameter 'X' not found".
    TParam &ParamByName(const QString &AName);
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TParam>> FItems;
};

/// The field type that best holds a variant's kind (ftUnknown for Empty and Null).
TFieldType FieldTypeOfVariant(const Variant &AValue);
