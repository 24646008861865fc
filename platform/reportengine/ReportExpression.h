#pragma once

#include "Variant.h"

#include <QString>
#include <memory>
#include <vector>

class TReportScriptLibrary;
struct TReportFunction;

/// The report's own values that expressions read by name.
enum class TReportVariable { Page, TotalPages, Line, Date, Time, Now };

/// The aggregate functions of report expressions.
enum class TReportAggregateKind { Sum, Count, Avg, Min, Max };

/// A node of a parsed report expression.
struct TReportExprNode {
    enum class Kind { Literal, Field, Name, Unary, Binary, Call, Aggregate };

    Kind NodeKind = Kind::Literal;
    Variant Value;         // Literal
    QString Name;          // Field: data source; Name: identifier; Call: function; Binary/Unary: operator
    QString FieldName;     // Field
    int Position = 0;      // character position in the expression text, for messages
    std::vector<std::unique_ptr<TReportExprNode>> Args;

    // Filled when bound.
    int SourceIndex = -1;
    int FieldIndex = -1;
    bool IsVariable = false;
    TReportVariable Variable = TReportVariable::Page;
    const TReportFunction *Function = nullptr;
    TReportAggregateKind Aggregate = TReportAggregateKind::Sum;
    int AggregateId = -1;
};

/// What binding needs from the report: data sources, the function library and aggregate slots.
class TReportBinder {
public:
    virtual ~TReportBinder() = default;
    /// Resolves a field reference or raises `Exception` with a message naming what is unknown.
    virtual void ResolveField(const QString &ASource, const QString &AField, int &ASourceIndex,
                              int &AFieldIndex) = 0;
    /// Gives an aggregate node its slot; its argument is bound already.
    virtual int RegisterAggregate(const TReportExprNode &ANode) = 0;
    virtual const TReportScriptLibrary &Library() const = 0;
};

/// What evaluation needs from the report while it is being prepared.
class TReportEvalContext {
public:
    virtual ~TReportEvalContext() = default;
    virtual Variant FieldValue(int ASourceIndex, int AFieldIndex) const = 0;
    virtual Variant VariableValue(TReportVariable AVariable) const = 0;
    virtual Variant AggregateValue(int AAggregateId) const = 0;
};

/// A parsed expression of the report language (see docs/report-format.md):
/// literals ('text', 12, 1.5, True, False), fields (Source.Field or Source."Field.With.Dots"), variables
/// (Page, TotalPages, Line, Date, Time, Now), operators (+ - * / div mod = <> < > <= >= and or not),
/// function calls of the script library and the aggregates SUM, COUNT, AVG, MIN and MAX.
class TReportExpression {
public:
    TReportExpression() = default;
    TReportExpression(TReportExpression &&) noexcept = default;
    TReportExpression &operator=(TReportExpression &&) noexcept = default;

    /// Parses `AText`; raises `Exception` with the position of a syntax error.
    static TReportExpression Parse(const QString &AText);

    /// Resolves fields, variables, functions and aggregates; raises `Exception` for anything unknown.
    void Bind(TReportBinder &ABinder);
    /// Evaluates the bound expression.
    Variant Evaluate(const TReportEvalContext &AContext) const;

    bool IsEmpty() const { return !FRoot; }
    const QString &Text() const { return FText; }
    /// True when the value depends on the number of pages (the report is then laid out twice).
    bool UsesTotalPages() const;
    /// Indexes of the data sources that the expression reads (bound expressions only).
    std::vector<int> SourcesUsed() const;
    /// The aggregate nodes of the expression (for the report to accumulate their arguments).
    std::vector<const TReportExprNode *> Aggregates() const;

    /// Evaluates one node; used for aggregate arguments.
    static Variant EvaluateNode(const TReportExprNode &ANode, const TReportEvalContext &AContext);

private:
    QString FText;
    std::unique_ptr<TReportExprNode> FRoot;
};

/// A text with expressions in square brackets: "Página [Page] de [TotalPages]".
class TReportTextTemplate {
public:
    struct TSegment {
        QString Literal;
        TReportExpression Expression; // empty for a literal segment
    };

    /// Splits `AText` into literal parts and bracketed expressions; raises `Exception` for an unclosed
    /// bracket or an expression that does not parse.
    static TReportTextTemplate Parse(const QString &AText);

    void Bind(TReportBinder &ABinder);
    std::vector<TSegment> &Segments() { return FSegments; }
    const std::vector<TSegment> &Segments() const { return FSegments; }
    bool UsesTotalPages() const;

private:
    std::vector<TSegment> FSegments;
};
