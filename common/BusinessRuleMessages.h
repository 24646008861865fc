#pragma once

#include <QHash>
#include <QList>
#include <QString>

/// The catalogue of numbered business-rule messages: Spanish templates with placeholders for
/// `TUtil::FormatSQL`. Filled once, before first use, and read-only afterwards (safe from any thread).
class TBusinessRuleMessages {
public:
    TBusinessRuleMessages();

    /// The template of a code; raises `EListError` "Item not found" for a code the catalogue lacks.
    const QString &Items(int ACode) const;
    bool ContainsKey(int ACode) const { return FItems.contains(ACode); }
    int Count() const { return static_cast<int>(FItems.size()); }
    /// The codes in ascending order.
    QList<int> Keys() const;

private:
    void Add(int ACode, const QString &AText);
    QHash<int, QString> FItems;
};

/// The process-wide catalogue.
const TBusinessRuleMessages &BusinessRuleMessages();
