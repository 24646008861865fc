/*
 * Parses report expressions into TReportExprNode trees, binds their names to data sources,
 * variables, functions and aggregates, and evaluates them against a TReportEvalContext. TParser is
 * a recursive-descent parser whose tokenizer keeps one token of look-ahead in FToken. Parse builds
 * the tree, and Bind must run before Evaluate, because evaluation reads the indexes, variables and
 * function pointers that binding stores in the nodes. TReportTextTemplate splits text into literal
 * pieces and bracketed expressions and passes binding on to each. Helper walks report which
 * sources and aggregates an expression uses and whether it names TotalPages.
 */
#include "ReportExpression.h"

#include "Exception.h"
#include "ReportScriptLibrary.h"

#include <cmath>

namespace {

using TNode = TReportExprNode;
using TNodePtr = std::unique_ptr<TReportExprNode>;

// One token of look-ahead. Text is the source text, or the unquoted value for quoted tokens. Value
// is set only for numbers and quoted tokens. Position is the 0-based offset where the token
// starts, used in error messages.
struct TToken {
    enum class Kind { End, Number, String, Ident, QuotedName, Op };
    Kind TokenKind = Kind::End;
    QString Text;
    Variant Value;
    int Position = 0;
};

class TParser {
public:
    // Reading the first token here keeps FToken always the next unconsumed token.
    explicit TParser(const QString &AText) : FText(AText) { Advance(); }

    // Parses the whole text as one expression; leftover tokens, such as the second "<" in "a < b <
    // c", fail here as unexpected.
    TNodePtr ParseAll()
    {
        TNodePtr node = ParseOr();
        if (FToken.TokenKind != TToken::Kind::End) {
            Fail(QStringLiteral("unexpected \"%1\"").arg(FToken.Text));
        }
        return node;
    }

private:
    // The position is shown 1-based and points at the start of the current token.
    [[noreturn]] void Fail(const QString &AWhat) const
    {
        throw Exception(
            QStringLiteral("Expression error at position %1 in [%2]: %3").arg(FToken.Position + 1).arg(FText, AWhat));
    }

    bool IsOp(const char *AOp) const
    {
        return FToken.TokenKind == TToken::Kind::Op && FToken.Text == QLatin1String(AOp);
    }
    bool IsWord(const char *AWord) const
    {
        // Keywords are identifier tokens compared without regard to case, so AND, And and and are
        // the same operator.
        return FToken.TokenKind == TToken::Kind::Ident && FToken.Text.compare(QLatin1String(AWord), Qt::CaseInsensitive) == 0;
    }
    void Expect(const char *AOp)
    {
        if (!IsOp(AOp)) {
            Fail(FToken.TokenKind == TToken::Kind::End ? QStringLiteral("\"%1\" expected at the end").arg(QLatin1String(AOp))
                                                        : QStringLiteral("\"%1\" expected").arg(QLatin1String(AOp)));
        }
        Advance();
    }

    // Skips whitespace and reads the next token into FToken; at the end of the text it leaves an
    // End token whose Position is the text length.
    void Advance()
    {
        while (FPos < FText.size() && FText.at(FPos).isSpace()) {
            ++FPos;
        }
        FToken = TToken();
        FToken.Position = static_cast<int>(FPos);
        if (FPos >= FText.size()) {
            return;
        }
        const QChar c = FText.at(FPos);
        if (c.isDigit()) {
            const qsizetype start = FPos;
            bool isFloat = false;
            while (FPos < FText.size() && FText.at(FPos).isDigit()) {
                ++FPos;
            }
            // A dot is taken as a decimal point only when a digit follows, so "12.5" is one number
            // while in "12." the dot becomes a separate operator.
            if (FPos + 1 < FText.size() && FText.at(FPos) == u'.' && FText.at(FPos + 1).isDigit()) {
                isFloat = true;
                ++FPos;
                while (FPos < FText.size() && FText.at(FPos).isDigit()) {
                    ++FPos;
                }
            }
            FToken.TokenKind = TToken::Kind::Number;
            FToken.Text = FText.mid(start, FPos - start);
            if (isFloat) {
                FToken.Value = Variant(static_cast<long double>(FToken.Text.toDouble()));
            } else {
                bool ok = false;
                const qint64 v = FToken.Text.toLongLong(&ok);
                FToken.Value = ok ? Variant(v) : Variant(static_cast<long double>(FToken.Text.toDouble()));
            }
            return;
        }
        if (c.isLetter() || c == u'_') {
            const qsizetype start = FPos;
            while (FPos < FText.size() && (FText.at(FPos).isLetterOrNumber() || FText.at(FPos) == u'_')) {
                ++FPos;
            }
            FToken.TokenKind = TToken::Kind::Ident;
            FToken.Text = FText.mid(start, FPos - start);
            return;
        }
        if (c == u'\'' || c == u'"') {
            // 'text' is a string literal; "name" is a field name after a data source and its dot.
            // A doubled quote stands for one quote.
            QString value;
            ++FPos;
            while (true) {
                if (FPos >= FText.size()) {
                    Fail(QStringLiteral("unterminated %1").arg(c == u'\'' ? QStringLiteral("text") : QStringLiteral("name")));
                }
                // A doubled quote inside adds one quote and continues, so 'It''s' gives It's;
                // reaching the end first fails as unterminated.
                if (FText.at(FPos) == c) {
                    if (FPos + 1 < FText.size() && FText.at(FPos + 1) == c) {
                        value += c;
                        FPos += 2;
                        continue;
                    }
                    ++FPos;
                    break;
                }
                value += FText.at(FPos++);
            }
            FToken.TokenKind = c == u'\'' ? TToken::Kind::String : TToken::Kind::QuotedName;
            FToken.Text = value;
            FToken.Value = Variant(value);
            return;
        }
        // Two-character operators are tried first so "<=" is not read as "<" followed by "=".
        static const QStringList twoChar = {QStringLiteral("<>"), QStringLiteral("<="), QStringLiteral(">=")};
        const QString two = FText.mid(FPos, 2);
        if (twoChar.contains(two)) {
            FToken.TokenKind = TToken::Kind::Op;
            FToken.Text = two;
            FPos += 2;
            return;
        }
        // The dot here separates a data source from its field; any character not listed, such as
        // "!", fails below with its position.
        if (QStringLiteral("+-*/=<>(),.").contains(c)) {
            FToken.TokenKind = TToken::Kind::Op;
            FToken.Text = c;
            ++FPos;
            return;
        }
        Fail(QStringLiteral("unexpected character \"%1\"").arg(c));
    }

    TNodePtr MakeBinary(const QString &AOp, TNodePtr ALeft, TNodePtr ARight, int APos)
    {
        auto node = std::make_unique<TNode>();
        node->NodeKind = TNode::Kind::Binary;
        node->Name = AOp;
        node->Position = APos;
        node->Args.push_back(std::move(ALeft));
        node->Args.push_back(std::move(ARight));
        return node;
    }

    // Precedence, loosest first: or, and, not, one comparison, + and -, then *, /, div and mod,
    // then unary sign, then primaries. The loops make these binary operators left-associative: "a
    // - b - c" is (a - b) - c.
    TNodePtr ParseOr()
    {
        TNodePtr left = ParseAnd();
        while (IsWord("or")) {
            const int pos = FToken.Position;
            Advance();
            left = MakeBinary(QStringLiteral("or"), std::move(left), ParseAnd(), pos);
        }
        return left;
    }

    TNodePtr ParseAnd()
    {
        TNodePtr left = ParseNot();
        while (IsWord("and")) {
            const int pos = FToken.Position;
            Advance();
            left = MakeBinary(QStringLiteral("and"), std::move(left), ParseNot(), pos);
        }
        return left;
    }

    // not covers a whole comparison, so "not a = b" is not (a = b), and it can repeat, as in "not
    // not x".
    TNodePtr ParseNot()
    {
        if (IsWord("not")) {
            auto node = std::make_unique<TNode>();
            node->NodeKind = TNode::Kind::Unary;
            node->Name = QStringLiteral("not");
            node->Position = FToken.Position;
            Advance();
            node->Args.push_back(ParseNot());
            return node;
        }
        return ParseComparison();
    }

    // At most one comparison is read; a chained comparison is left for ParseAll to reject.
    TNodePtr ParseComparison()
    {
        TNodePtr left = ParseAdditive();
        for (const char *op : {"=", "<>", "<", ">", "<=", ">="}) {
            if (IsOp(op)) {
                const int pos = FToken.Position;
                Advance();
                return MakeBinary(QLatin1String(op), std::move(left), ParseAdditive(), pos);
            }
        }
        return left;
    }

    TNodePtr ParseAdditive()
    {
        TNodePtr left = ParseMultiplicative();
        while (IsOp("+") || IsOp("-")) {
            const QString op = FToken.Text;
            const int pos = FToken.Position;
            Advance();
            left = MakeBinary(op, std::move(left), ParseMultiplicative(), pos);
        }
        return left;
    }

    TNodePtr ParseMultiplicative()
    {
        TNodePtr left = ParseUnary();
        // div and mod are words and are lower-cased so the node name matches what Arithmetic
        // tests.
        while (IsOp("*") || IsOp("/") || IsWord("div") || IsWord("mod")) {
            const QString op = FToken.Text.toLower();
            const int pos = FToken.Position;
            Advance();
            left = MakeBinary(op, std::move(left), ParseUnary(), pos);
        }
        return left;
    }

    // A leading sign binds tighter than *, so "-2 * 3" is (-2) * 3.
    TNodePtr ParseUnary()
    {
        if (IsOp("-") || IsOp("+")) {
            auto node = std::make_unique<TNode>();
            node->NodeKind = TNode::Kind::Unary;
            node->Name = FToken.Text;
            node->Position = FToken.Position;
            Advance();
            node->Args.push_back(ParseUnary());
            return node;
        }
        return ParsePrimary();
    }

    TNodePtr ParsePrimary()
    {
        auto node = std::make_unique<TNode>();
        // The position is taken before the token is consumed so errors and the node point at the
        // value's start.
        node->Position = FToken.Position;
        switch (FToken.TokenKind) {
        case TToken::Kind::Number:
        case TToken::Kind::String:
            node->NodeKind = TNode::Kind::Literal;
            node->Value = FToken.Value;
            Advance();
            return node;
        // Among operators only "(" may start a value; the inner expression is returned itself,
        // without a wrapping node.
        case TToken::Kind::Op:
            if (IsOp("(")) {
                Advance();
                TNodePtr inner = ParseOr();
                Expect(")");
                return inner;
            }
            Fail(QStringLiteral("unexpected \"%1\"").arg(FToken.Text));
        case TToken::Kind::End: Fail(QStringLiteral("value expected at the end"));
        case TToken::Kind::QuotedName: Fail(QStringLiteral("a quoted name must follow a data source and a dot"));
        case TToken::Kind::Ident: break;
        }
        const QString ident = FToken.Text;
        Advance();
        // true and false in any case become Boolean literals before any other reading of the
        // identifier.
        if (ident.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
            ident.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
            node->NodeKind = TNode::Kind::Literal;
            node->Value = Variant(ident.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0);
            return node;
        }
        // Source.Field or Source."Field name": the quoted form allows field names that are not
        // identifiers. Neither name is checked here; Bind resolves both.
        if (IsOp(".")) {
            Advance();
            if (FToken.TokenKind != TToken::Kind::Ident && FToken.TokenKind != TToken::Kind::QuotedName) {
                Fail(QStringLiteral("field name expected after \"%1.\"").arg(ident));
            }
            node->NodeKind = TNode::Kind::Field;
            node->Name = ident;
            node->FieldName = FToken.Text;
            Advance();
            return node;
        }
        // Arguments are full expressions separated by commas; "f()" gives a call with none.
        if (IsOp("(")) {
            Advance();
            node->NodeKind = TNode::Kind::Call;
            node->Name = ident;
            if (!IsOp(")")) {
                node->Args.push_back(ParseOr());
                while (IsOp(",")) {
                    Advance();
                    node->Args.push_back(ParseOr());
                }
            }
            Expect(")");
            static const QStringList aggregates = {QStringLiteral("SUM"), QStringLiteral("COUNT"),
                                                   QStringLiteral("AVG"), QStringLiteral("MIN"),
                                                   QStringLiteral("MAX")};
            // The index in this list is cast to TReportAggregateKind, so the list must follow that
            // enum's order. COUNT takes no argument and the others exactly one, and this error
            // carries no position.
            const qsizetype agg = aggregates.indexOf(ident.toUpper());
            if (agg >= 0) {
                node->NodeKind = TNode::Kind::Aggregate;
                node->Aggregate = static_cast<TReportAggregateKind>(agg);
                const size_t expected = node->Aggregate == TReportAggregateKind::Count ? 0 : 1;
                if (node->Args.size() != expected) {
                    throw Exception(QStringLiteral("Expression error in [%1]: %2 takes %3 argument(s)")
                                        .arg(FText, ident.toUpper())
                                        .arg(expected));
                }
            }
            return node;
        }
        // Any other bare identifier becomes a Name, which Bind turns into a variable or a
        // parameterless function call.
        node->NodeKind = TNode::Kind::Name;
        node->Name = ident;
        return node;
    }

    QString FText;
    qsizetype FPos = 0;
    TToken FToken;
};

// Binds children first, so an aggregate's argument is fully resolved before RegisterAggregate sees
// the node. Fields get their source and field indexes from the binder, and each failure throws
// with the whole expression text.
void BindNode(TNode &ANode, TReportBinder &ABinder, const QString &AText)
{
    for (auto &arg : ANode.Args) {
        BindNode(*arg, ABinder, AText);
    }
    switch (ANode.NodeKind) {
    case TNode::Kind::Field:
        ABinder.ResolveField(ANode.Name, ANode.FieldName, ANode.SourceIndex, ANode.FieldIndex);
        break;
    case TNode::Kind::Name: {
        // Variable names match without regard to case; a match keeps the node a Name and stores
        // the variable.
        static const QList<std::pair<QString, TReportVariable>> variables = {
            {QStringLiteral("Page"), TReportVariable::Page},   {QStringLiteral("TotalPages"), TReportVariable::TotalPages},
            {QStringLiteral("Line"), TReportVariable::Line},   {QStringLiteral("Date"), TReportVariable::Date},
            {QStringLiteral("Time"), TReportVariable::Time},   {QStringLiteral("Now"), TReportVariable::Now}};
        for (const auto &[name, variable] : variables) {
            if (name.compare(ANode.Name, Qt::CaseInsensitive) == 0) {
                ANode.IsVariable = true;
                ANode.Variable = variable;
                return;
            }
        }
        // A function without parameters may be called without parentheses ("[IsCopy]").
        const TReportFunction *fn = ABinder.Library().Find(ANode.Name);
        // A function found by name but taking parameters is not called here; the name then fails
        // as an unknown variable.
        if (fn && fn->ParamCount == 0) {
            ANode.NodeKind = TNode::Kind::Call;
            ANode.Function = fn;
            return;
        }
        throw Exception(QStringLiteral("Unknown variable \"%1\" in [%2]").arg(ANode.Name, AText));
    }
    case TNode::Kind::Call: {
        const TReportFunction *fn = ABinder.Library().Find(ANode.Name);
        if (!fn) {
            throw Exception(QStringLiteral("Unknown function \"%1\" in [%2]").arg(ANode.Name, AText));
        }
        // The argument count must equal ParamCount exactly; there are no optional parameters.
        if (static_cast<int>(ANode.Args.size()) != fn->ParamCount) {
            throw Exception(QStringLiteral("Function \"%1\" takes %2 argument(s), not %3, in [%4]")
                                .arg(fn->Name)
                                .arg(fn->ParamCount)
                                .arg(ANode.Args.size())
                                .arg(AText));
        }
        ANode.Function = fn;
        break;
    }
    // The binder returns an id that evaluation later passes to AggregateValue.
    case TNode::Kind::Aggregate: ANode.AggregateId = ABinder.RegisterAggregate(ANode); break;
    default: break;
    }
}

bool IsText(const Variant &AValue)
{
    return AValue.Type() == VarType::String;
}

// Booleans count as integral, so true + 1 is computed with qint64 arithmetic.
bool IsIntegral(const Variant &AValue)
{
    return AValue.Type() == VarType::Integer || AValue.Type() == VarType::Boolean;
}

Variant Arithmetic(const QString &AOp, const Variant &ALeft, const Variant &ARight)
{
    // Text wins over the null rule: if either side is a string, + joins both sides' ToString texts
    // even when the other side is Null. Otherwise any Null operand makes the result Null.
    if (AOp == u'+' && (IsText(ALeft) || IsText(ARight))) {
        return Variant(ALeft.ToString() + ARight.ToString());
    }
    if (ALeft.IsNull() || ARight.IsNull()) {
        return Variant::Null();
    }
    // div and mod convert both sides to qint64 and use C++ truncation: 7 div 2 is 3, -7 div 2 is
    // -3, -7 mod 2 is -1.
    if (AOp == QLatin1String("div") || AOp == QLatin1String("mod")) {
        const qint64 b = ARight.ToInt64();
        if (b == 0) {
            throw Exception(QStringLiteral("Division by zero"));
        }
        const qint64 a = ALeft.ToInt64();
        return Variant(AOp == QLatin1String("div") ? a / b : a % b);
    }
    // Integral operands use qint64 for +, - and *; / always goes to Decimal, so 7 / 2 is not
    // truncated to 3.
    if (IsIntegral(ALeft) && IsIntegral(ARight) && AOp != u'/') {
        const qint64 a = ALeft.ToInt64();
        const qint64 b = ARight.ToInt64();
        if (AOp == u'+') {
            return Variant(a + b);
        }
        if (AOp == u'-') {
            return Variant(a - b);
        }
        return Variant(a * b);
    }
    // Everything else, including mixed integer and decimal operands, is computed in Decimal.
    const Decimal a = ALeft.ToDecimal();
    const Decimal b = ARight.ToDecimal();
    if (AOp == u'+') {
        return Variant(a + b);
    }
    if (AOp == u'-') {
        return Variant(a - b);
    }
    if (AOp == u'*') {
        return Variant(a * b);
    }
    if (b == 0) {
        throw Exception(QStringLiteral("Division by zero"));
    }
    return Variant(a / b);
}

// Collects aggregate nodes in pre-order without looking inside an aggregate's arguments.
void CollectAggregates(const TNode &ANode, std::vector<const TNode *> &AResult)
{
    if (ANode.NodeKind == TNode::Kind::Aggregate) {
        AResult.push_back(&ANode);
        return; // aggregates do not nest
    }
    for (const auto &arg : ANode.Args) {
        CollectAggregates(*arg, AResult);
    }
}

// Lists each bound source index once, in order of first appearance; negative indexes are skipped.
void CollectSources(const TNode &ANode, std::vector<int> &AResult)
{
    if (ANode.NodeKind == TNode::Kind::Field && ANode.SourceIndex >= 0 &&
        std::find(AResult.begin(), AResult.end(), ANode.SourceIndex) == AResult.end()) {
        AResult.push_back(ANode.SourceIndex);
    }
    for (const auto &arg : ANode.Args) {
        CollectSources(*arg, AResult);
    }
}

// Works from names, so it gives the same answer before and after Bind.
bool NodeUsesTotalPages(const TNode &ANode)
{
    if (ANode.NodeKind == TNode::Kind::Name && ANode.Name.compare(QLatin1String("TotalPages"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    for (const auto &arg : ANode.Args) {
        if (NodeUsesTotalPages(*arg)) {
            return true;
        }
    }
    return false;
}

} // namespace

// A blank or whitespace-only text leaves FRoot null, so Evaluate returns a default Variant and the
// walks find nothing. FText keeps the untrimmed text for error messages.
TReportExpression TReportExpression::Parse(const QString &AText)
{
    TReportExpression expr;
    expr.FText = AText;
    if (!AText.trimmed().isEmpty()) {
        expr.FRoot = TParser(AText).ParseAll();
    }
    return expr;
}

void TReportExpression::Bind(TReportBinder &ABinder)
{
    if (FRoot) {
        BindNode(*FRoot, ABinder, FText);
    }
}

Variant TReportExpression::Evaluate(const TReportEvalContext &AContext) const
{
    return FRoot ? EvaluateNode(*FRoot, AContext) : Variant();
}

bool TReportExpression::UsesTotalPages() const
{
    return FRoot && NodeUsesTotalPages(*FRoot);
}

std::vector<int> TReportExpression::SourcesUsed() const
{
    std::vector<int> result;
    if (FRoot) {
        CollectSources(*FRoot, result);
    }
    return result;
}

std::vector<const TReportExprNode *> TReportExpression::Aggregates() const
{
    std::vector<const TReportExprNode *> result;
    if (FRoot) {
        CollectAggregates(*FRoot, result);
    }
    return result;
}

// Field, Name and Aggregate nodes read from AContext using what Bind stored; a Name that Bind
// turned into a Call is evaluated as a call.
Variant TReportExpression::EvaluateNode(const TReportExprNode &ANode, const TReportEvalContext &AContext)
{
    switch (ANode.NodeKind) {
    case TNode::Kind::Literal: return ANode.Value;
    case TNode::Kind::Field: return AContext.FieldValue(ANode.SourceIndex, ANode.FieldIndex);
    case TNode::Kind::Name: return AContext.VariableValue(ANode.Variable);
    case TNode::Kind::Aggregate: return AContext.AggregateValue(ANode.AggregateId);
    // Arguments are evaluated left to right before the handler receives the function's name and
    // the values.
    case TNode::Kind::Call: {
        VariantList args;
        args.reserve(static_cast<qsizetype>(ANode.Args.size()));
        for (const auto &arg : ANode.Args) {
            args.append(EvaluateNode(*arg, AContext));
        }
        return ANode.Function->Handler(ANode.Function->Name, args);
    }
    case TNode::Kind::Unary: {
        const Variant v = EvaluateNode(*ANode.Args.front(), AContext);
        if (ANode.Name == QLatin1String("not")) {
            return Variant(!v.ToBool());
        }
        // Unary plus returns the value unchanged; minus keeps Null as Null and otherwise negates
        // as qint64 or Decimal.
        if (ANode.Name == u'+' || v.IsNull()) {
            return v;
        }
        return IsIntegral(v) ? Variant(-v.ToInt64()) : Variant(-v.ToDecimal());
    }
    case TNode::Kind::Binary: {
        const QString &op = ANode.Name;
        // and and or use C++ short-circuiting, so the right side is skipped when the left decides:
        // in "false and X", X is never evaluated.
        if (op == QLatin1String("and")) {
            return Variant(EvaluateNode(*ANode.Args[0], AContext).ToBool() &&
                           EvaluateNode(*ANode.Args[1], AContext).ToBool());
        }
        if (op == QLatin1String("or")) {
            return Variant(EvaluateNode(*ANode.Args[0], AContext).ToBool() ||
                           EvaluateNode(*ANode.Args[1], AContext).ToBool());
        }
        const Variant a = EvaluateNode(*ANode.Args[0], AContext);
        const Variant b = EvaluateNode(*ANode.Args[1], AContext);
        if (op == u'=') {
            return Variant(a == b);
        }
        if (op == QLatin1String("<>")) {
            return Variant(a != b);
        }
        // Ordering relies only on the sign of Compare: negative, zero or positive.
        if (op == u'<' || op == u'>' || op == QLatin1String("<=") || op == QLatin1String(">=")) {
            const int c = a.Compare(b);
            if (op == u'<') {
                return Variant(c < 0);
            }
            if (op == u'>') {
                return Variant(c > 0);
            }
            return Variant(op == QLatin1String("<=") ? c <= 0 : c >= 0);
        }
        // Remaining operators are arithmetic.
        return Arithmetic(op, a, b);
    }
    }
    // Reached only for a node kind not handled above.
    return {};
}

// Splits text into literal pieces and bracketed expressions in order: "Page [Page] of
// [TotalPages]" gives "Page ", [Page], " of ", [TotalPages]. Neighbouring literal characters
// gather into one segment, and a "]" outside brackets is plain text.
TReportTextTemplate TReportTextTemplate::Parse(const QString &AText)
{
    TReportTextTemplate result;
    QString literal;
    qsizetype i = 0;
    while (i < AText.size()) {
        const QChar c = AText.at(i);
        if (c != u'[') {
            literal += c;
            ++i;
            continue;
        }
        // Find the closing bracket, skipping brackets inside quoted texts and names.
        qsizetype j = i + 1;
        // Inside quotes a "]" does not close the expression, so in "[Orders."Sum ]"]" the
        // expression ends at the last bracket.
        QChar quote;
        while (j < AText.size()) {
            const QChar d = AText.at(j);
            if (!quote.isNull()) {
                if (d == quote) {
                    quote = QChar();
                }
            } else if (d == u'\'' || d == u'"') {
                quote = d;
            } else if (d == u']') {
                break;
            }
            ++j;
        }
        // Running out of text without a closing bracket is an error giving the 1-based position of
        // the "[".
        if (j >= AText.size()) {
            throw Exception(QStringLiteral("Unclosed \"[\" at position %1 in \"%2\"").arg(i + 1).arg(AText));
        }
        if (!literal.isEmpty()) {
            result.FSegments.push_back({literal, {}});
            literal.clear();
        }
        TSegment segment;
        // The expression text excludes the brackets; its parse errors propagate unchanged.
        segment.Expression = TReportExpression::Parse(AText.mid(i + 1, j - i - 1));
        // An empty expression such as "[]" is rejected rather than printing nothing.
        if (segment.Expression.IsEmpty()) {
            throw Exception(QStringLiteral("Empty expression \"[]\" at position %1 in \"%2\"").arg(i + 1).arg(AText));
        }
        result.FSegments.push_back(std::move(segment));
        // Scanning resumes just after the closing bracket.
        i = j + 1;
    }
    if (!literal.isEmpty()) {
        result.FSegments.push_back({literal, {}});
    }
    return result;
}

// Binds segments in text order; the first expression that fails stops the rest.
void TReportTextTemplate::Bind(TReportBinder &ABinder)
{
    for (auto &segment : FSegments) {
        segment.Expression.Bind(ABinder);
    }
}

bool TReportTextTemplate::UsesTotalPages() const
{
    for (const auto &segment : FSegments) {
        if (segment.Expression.UsesTotalPages()) {
            return true;
        }
    }
    return false;
}
