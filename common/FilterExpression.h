#pragma once

#include "ClientDataSet.h"
#include "FieldTypes.h"
#include "RecordLayout.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

/// A parsed dataset filter in the platform's syntax, evaluated on packed records.
///
/// Grammar: comparisons (=, <>, <, >, <=, >=), LIKE and NOT LIKE with % and _ wildcards, IN (list),
/// IS [NOT] NULL, AND, OR, NOT, parentheses, + - * / (+ also joins texts), the functions UPPER, LOWER, TRIM,
/// TRIMLEFT, TRIMRIGHT, SUBSTRING(text, from[, length]), YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, GETDATE,
/// DATE, TIME; operands are field names (dotted names such as Item.Code are plain names; [bracketed] or
/// "double-quoted" names may hold blanks), numbers, 'quoted texts' with '' for a quote, TRUE, FALSE and NULL.
/// A comparison with a Null operand is false, as in SQL. Texts compared with date fields are read as dates.
class TFilterExpression {
public:
    /// Resolves a field name to its storage slot and type; returns false when there is no such field.
    using TResolver = std::function<bool(const QString &AName, int &ASlot, TFieldType &AType)>;

    ~TFilterExpression();
    /// Parses a filter text. Raises `EFilterError` naming the problem and its position, or `EDatabaseError`
    /// "Field 'X' not found" for an unknown name.
    static std::unique_ptr<TFilterExpression> Parse(const QString &AText, const TResolver &AResolve,
                                                    TFilterOptions AOptions);
    /// True when the record satisfies the filter.
    bool Matches(const TRecordLayout &ALayout, const QByteArray &ARecord) const;

    struct TNode;

private:
    TFilterExpression() = default;
    std::unique_ptr<TNode> FRoot;
    Qt::CaseSensitivity FCaseSensitivity = Qt::CaseSensitive;
};
