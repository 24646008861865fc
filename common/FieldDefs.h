#pragma once

#include "FieldTypes.h"

#include <QString>
#include <vector>

/// The definition of one column from which a dataset creates its storage.
struct TFieldDef {
    QString Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    bool Required = false;
    /// Column of the server's table ("ITEM.CODE"), carried to the field's `Origin`.
    QString Origin;
    bool ReadOnly = false;
    /// Structure of a nested dataset (ftDataSet).
    std::vector<TFieldDef> ChildDefs;
};

/// The ordered field definitions of a dataset.
class TFieldDefs {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    TFieldDef &operator[](int AIndex) { return FItems.at(static_cast<size_t>(AIndex)); }
    const TFieldDef &operator[](int AIndex) const { return FItems.at(static_cast<size_t>(AIndex)); }
    /// Adds a definition and returns it.
    TFieldDef &Add(const QString &AName, TFieldType AType, int ASize = 0, bool ARequired = false);
    /// Position of the definition of that name ignoring case, or -1.
    int IndexOf(const QString &AName) const;
    /// The definition of that name; raises `EDatabaseError` "Field 'X' not found" when there is none.
    TFieldDef &Find(const QString &AName);
    void Clear() { FItems.clear(); }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }
    const std::vector<TFieldDef> &Items() const { return FItems; }
    void SetItems(std::vector<TFieldDef> AItems) { FItems = std::move(AItems); }

private:
    std::vector<TFieldDef> FItems;
};
