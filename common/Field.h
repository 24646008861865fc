#pragma once

#include "FieldTypes.h"
#include "Variant.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class TClientDataSet;
class TField;

/// Handler that produces a field's text: `AText` arrives with the default text and may be replaced.
/// `ADisplayText` is true for display (grids, labels) and false for editing.
using TFieldGetTextEvent = std::function<void(TField *ASender, QString &AText, bool ADisplayText)>;

/// One column of a client dataset: name, type, size, kind, origin and the value of the current record.
///
/// Fields are created by `CreateField`, by `TClientDataSet::CreateDataSet` from the field definitions, or by
/// loading a data packet; the dataset owns them. Reading a value reads the dataset's current record (or the
/// record being edited); writing requires the dataset to be in insert or edit state.
class TField {
public:
    explicit TField(TFieldType AType);
    virtual ~TField();
    TField(const TField &) = delete;
    TField &operator=(const TField &) = delete;

    /// The platform's class name of the field ("TStringField", "TIntegerField" …).
    QString ClassName() const;

    TClientDataSet *DataSet() const { return FDataSet; }
    /// Attaches the field to a dataset (which takes ownership) or detaches it with nullptr.
    void SetDataSet(TClientDataSet *ADataSet);

    const QString &FieldName() const { return FFieldName; }
    void SetFieldName(const QString &AName);
    TFieldType DataType() const { return FDataType; }
    int Size() const { return FSize; }
    void SetSize(int ASize) { FSize = ASize; }
    TFieldKind FieldKind() const { return FFieldKind; }
    void SetFieldKind(TFieldKind AKind) { FFieldKind = AKind; }
    /// The table and column the server reported for the field ("ITEM.CODE"); empty when unknown.
    const QString &Origin() const { return FOrigin; }
    void SetOrigin(const QString &AOrigin) { FOrigin = AOrigin; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    bool Required() const { return FRequired; }
    void SetRequired(bool AValue) { FRequired = AValue; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool AValue) { FVisible = AValue; }
    /// The caption of the field; its name when none was set.
    QString DisplayLabel() const { return FDisplayLabel.isEmpty() ? FFieldName : FDisplayLabel; }
    void SetDisplayLabel(const QString &AValue) { FDisplayLabel = AValue; }
    /// A `FormatFloat` picture for numeric fields or a date-time pattern for date fields.
    const QString &DisplayFormat() const { return FDisplayFormat; }
    void SetDisplayFormat(const QString &AValue) { FDisplayFormat = AValue; }
    /// Position in the dataset's field list, -1 when detached.
    int Index() const;

    /// Produces the field's text instead of the default (see `TFieldGetTextEvent`).
    TFieldGetTextEvent OnGetText;

    /// Lookup fields: the value is `LookupResultField` of the `LookupDataSet` record whose `LookupKeyFields`
    /// equal this dataset's `KeyFields` (";"-separated lists).
    TClientDataSet *LookupDataSet = nullptr;
    QString KeyFields;
    QString LookupKeyFields;
    QString LookupResultField;

    /// Value of the current record; Null when the field is empty or the dataset has no record.
    Variant Value() const;
    /// Stores a value in the record being edited, converted to the field's type.
    /// Raises `EDatabaseError` when the dataset is not editing or the field is read-only, and a conversion
    /// error when the value does not fit the type; the record is unchanged then.
    void SetValue(const Variant &AValue);
    /// The value the record had before the change log recorded its changes (Null for inserted records).
    Variant OldValue() const;
    bool IsNull() const { return Value().IsNull(); }
    void Clear() { SetValue(Variant::Null()); }

    QString AsString() const;
    void SetAsString(const QString &AValue);
    int AsInteger() const;
    void SetAsInteger(int AValue) { SetValue(Variant(AValue)); }
    qint64 AsLargeInt() const;
    void SetAsLargeInt(qint64 AValue) { SetValue(Variant(AValue)); }
    double AsFloat() const;
    void SetAsFloat(double AValue) { SetValue(Variant(AValue)); }
    Decimal AsExtended() const;
    void SetAsExtended(Decimal AValue) { SetValue(Variant(AValue)); }
    double AsCurrency() const { return AsFloat(); }
    void SetAsCurrency(double AValue) { SetValue(Variant(AValue)); }
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime AValue) { SetValue(Variant::FromDateTime(AValue)); }
    bool AsBoolean() const;
    void SetAsBoolean(bool AValue) { SetValue(Variant(AValue)); }
    QByteArray AsBytes() const;
    void SetAsBytes(const QByteArray &AValue) { SetValue(Variant(AValue)); }

    /// The editing text (OnGetText with display off, else the value's text).
    QString Text() const;
    /// The display text: OnGetText with display on, else the value formatted with `DisplayFormat`.
    QString DisplayText() const;
    /// The default text of a value of this field's type (no handler): used by grids for other rows.
    QString FormatValue(const Variant &AValue, bool ADisplayText) const;

    /// Converts a value to this field's type, raising a clear error when it does not fit.
    Variant ConvertValue(const Variant &AValue) const;

    /// Storage slot in the record layout (-1 for lookup and aggregate fields).
    int StorageIndex() const { return FStorageIndex; }

protected:
    TFieldType FDataType;

private:
    friend class TClientDataSet;
    friend class TFields;

    TClientDataSet *FDataSet = nullptr;
    QString FFieldName;
    int FSize = 0;
    TFieldKind FFieldKind = fkData;
    QString FOrigin;
    QString FDisplayLabel;
    QString FDisplayFormat;
    bool FReadOnly = false;
    bool FRequired = false;
    bool FVisible = true;
    int FStorageIndex = -1;
};

/// Text fields (ftString, ftFixedChar, ftGuid).
class TStringField : public TField {
public:
    explicit TStringField(TFieldType AType = ftString) : TField(AType) {}
};
/// Unicode text fields (ftWideString, ftFixedWideChar).
class TWideStringField : public TStringField {
public:
    explicit TWideStringField(TFieldType AType = ftWideString) : TStringField(AType) {}
};
/// 32-bit and smaller integer fields.
class TIntegerField : public TField {
public:
    explicit TIntegerField(TFieldType AType = ftInteger) : TField(AType) {}
};
/// 64-bit integer fields.
class TLargeintField : public TField {
public:
    TLargeintField() : TField(ftLargeint) {}
};
/// Double-precision fields (ftFloat, ftCurrency).
class TFloatField : public TField {
public:
    explicit TFloatField(TFieldType AType = ftFloat) : TField(AType) {}
};
/// Single-precision fields.
class TSingleField : public TField {
public:
    TSingleField() : TField(ftSingle) {}
};
/// Extended-precision fields (ftExtended, ftBCD, ftFMTBcd).
class TExtendedField : public TField {
public:
    explicit TExtendedField(TFieldType AType = ftExtended) : TField(AType) {}
};
class TBooleanField : public TField {
public:
    TBooleanField() : TField(ftBoolean) {}
};
/// Date, time and date-time fields.
class TDateTimeField : public TField {
public:
    explicit TDateTimeField(TFieldType AType = ftDateTime) : TField(AType) {}
};
class TDateField : public TDateTimeField {
public:
    TDateField() : TDateTimeField(ftDate) {}
};
class TTimeField : public TDateTimeField {
public:
    TTimeField() : TDateTimeField(ftTime) {}
};
/// Binary fields (ftBlob, ftBytes, ftGraphic …).
class TBlobField : public TField {
public:
    explicit TBlobField(TFieldType AType = ftBlob) : TField(AType) {}
};
/// Memo fields hold long texts.
class TMemoField : public TBlobField {
public:
    explicit TMemoField(TFieldType AType = ftMemo) : TBlobField(AType) {}
};
class TWideMemoField : public TMemoField {
public:
    TWideMemoField() : TMemoField(ftWideMemo) {}
};

/// A field whose value is a whole dataset: `NestedDataSet` shows the rows of the master's current record.
/// Changes posted in the nested dataset put the master record in edit state; the master's `Post` stores them.
class TDataSetField : public TField {
public:
    TDataSetField();
    ~TDataSetField() override;
    /// The nested dataset; created with the field, structured by the field definition's child definitions.
    TClientDataSet *NestedDataSet() const { return FNested.get(); }

private:
    friend class TClientDataSet;
    std::unique_ptr<TClientDataSet> FNested;
};

/// A summary over the dataset's visible records: "SUM(Quantity)", "COUNT(ID)", "MIN(x)", "MAX(x)", "AVG(x)".
class TAggregateField : public TField {
public:
    TAggregateField();
    QString Expression;
    bool Active = true;
};

/// Creates a field object of the class that matches the type; nullptr for types no field class holds.
std::unique_ptr<TField> NewFieldOfType(TFieldType AType);

/// The ordered list of a dataset's fields with a case-insensitive hashed lookup by name.
class TFields {
public:
    int Count() const { return static_cast<int>(FList.size()); }
    TField *operator[](int AIndex) const { return FList.at(static_cast<size_t>(AIndex)); }
    TField *Field(int AIndex) const { return FList.at(static_cast<size_t>(AIndex)); }
    /// The field of that name ignoring case, or nullptr.
    TField *FindField(const QString &AName) const;
    int IndexOf(const TField *AField) const;
    auto begin() const { return FList.begin(); }
    auto end() const { return FList.end(); }

private:
    friend class TClientDataSet;
    friend class TField;
    void Add(TField *AField);
    void Remove(TField *AField);
    void Clear() { FList.clear(); Rehash(); }
    void Rehash();

    std::vector<TField *> FList;
    // Open-addressing table of list positions + 1 (0 = free), hashed on the case-folded name, so that a
    // lookup neither scans the list nor allocates.
    std::vector<int> FTable;
};
