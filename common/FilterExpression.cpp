/*
 * Compiles a filter text into a tree of TNode and tests stored records against it. TLexer turns
 * the text into tokens that always end in an End token. TParser descends by precedence (OR, AND,
 * NOT, comparison, + and -, * and /, unary sign, primary), resolving each field name through the
 * caller's resolver into a slot and type, and it checks text constants against numeric and date
 * fields while parsing. Parse keeps the root and the case sensitivity. Matches runs TEvaluator,
 * which reads field values from the record through the layout and uses three-valued logic, so only
 * a Boolean true accepts the record.
 */
#include "FilterExpression.h"

#include "DatabaseError.h"

#include <QDate>
#include <QDateTime>
#include <cmath>
#include <vector>

namespace {
// Token kinds; Keyword covers the reserved words, whose Text is stored in upper case.
enum class TTok { End, Name, Number, Text, LParen, RParen, Comma, Op, Keyword };

struct TToken {
    TTok Kind = TTok::End;
    QString Text;
    // Pos is 1-based, so error messages count characters from one.
    int Pos = 0;
};

bool IsNameStart(QChar AChar)
{
    return AChar.isLetter() || AChar == u'_';
}

bool IsNamePart(QChar AChar)
{
    // Dots and dollars may continue a name, so a qualified name such as ITEM.CODE lexes as one
    // Name token.
    return AChar.isLetterOrNumber() || AChar == u'_' || AChar == u'.' || AChar == u'$';
}

class TLexer {
public:
    explicit TLexer(const QString &AText) : FText(AText) {}

    // Scans the text once and skips white space. Each branch leaves i on the first character after
    // its token, and the list always ends with an End token placed just past the text.
    std::vector<TToken> Run()
    {
        std::vector<TToken> tokens;
        const int n = static_cast<int>(FText.size());
        int i = 0;
        while (i < n) {
            const QChar c = FText[i];
            if (c.isSpace()) {
                ++i;
                continue;
            }
            TToken tok;
            tok.Pos = i + 1;
            if (c == u'\'') {
                QString value;
                ++i;
                bool closed = false;
                while (i < n) {
                    if (FText[i] == u'\'') {
                        // A doubled quote inside a text stands for one quote: 'it''s' yields it's.
                        if (i + 1 < n && FText[i + 1] == u'\'') {
                            value += u'\'';
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    value += FText[i++];
                }
                if (!closed) {
                    Fail(QStringLiteral("unterminated text starting at position %1").arg(tok.Pos));
                }
                tok.Kind = TTok::Text;
                tok.Text = value;
            } else if (c == u'[' || c == u'"') {
                const QChar close = c == u'[' ? u']' : u'"';
                const int end = FText.indexOf(close, i + 1);
                if (end < 0) {
                    Fail(QStringLiteral("unterminated field name starting at position %1").arg(tok.Pos));
                }
                tok.Kind = TTok::Name;
                tok.Text = FText.mid(i + 1, end - i - 1);
                i = end + 1;
            } else if (c.isDigit() || (c == u'.' && i + 1 < n && FText[i + 1].isDigit())) {
                const int start = i;
                while (i < n && FText[i].isDigit()) {
                    ++i;
                }
                if (i < n && FText[i] == u'.') {
                    ++i;
                    while (i < n && FText[i].isDigit()) {
                        ++i;
                    }
                }
                // The exponent is taken only when digits follow the optional sign, so in 2e the e
                // is left over and starts a name.
                if (i < n && (FText[i] == u'e' || FText[i] == u'E')) {
                    int j = i + 1;
                    if (j < n && (FText[j] == u'+' || FText[j] == u'-')) {
                        ++j;
                    }
                    if (j < n && FText[j].isDigit()) {
                        i = j;
                        while (i < n && FText[i].isDigit()) {
                            ++i;
                        }
                    }
                }
                tok.Kind = TTok::Number;
                tok.Text = FText.mid(start, i - start);
            } else if (IsNameStart(c)) {
                const int start = i;
                while (i < n && IsNamePart(FText[i])) {
                    ++i;
                }
                tok.Text = FText.mid(start, i - start);
                const QString upper = tok.Text.toUpper();
                static const char *const keywords[] = {"AND", "OR", "NOT", "LIKE", "IS", "NULL", "IN", "TRUE",
                                                       "FALSE"};
                tok.Kind = TTok::Name;
                // A match stores the upper-case spelling, so the parser compares keywords in one
                // case whatever the user typed.
                for (const char *kw : keywords) {
                    if (upper == QLatin1StringView(kw)) {
                        tok.Kind = TTok::Keyword;
                        tok.Text = upper;
                    }
                }
            } else if (c == u'(') {
                tok.Kind = TTok::LParen;
                ++i;
            } else if (c == u')') {
                tok.Kind = TTok::RParen;
                ++i;
            } else if (c == u',') {
                tok.Kind = TTok::Comma;
                ++i;
            } else {
                // Two-character operators are tried first so that <= is not read as < followed by
                // =. != is stored as <>, so the parser sees a single spelling.
                static const char *const ops[] = {"<>", "<=", ">=", "!=", "=", "<", ">", "+", "-", "*", "/"};
                bool found = false;
                for (const char *op : ops) {
                    const QLatin1StringView opText(op);
                    if (QStringView(FText).mid(i).startsWith(opText)) {
                        tok.Kind = TTok::Op;
                        tok.Text = opText == QLatin1StringView("!=") ? QStringLiteral("<>") : QString(opText);
                        i += static_cast<int>(opText.size());
                        found = true;
                        break;
                    }
                }
                if (!found) {
                    Fail(QStringLiteral("unexpected character '%1' at position %2").arg(c).arg(tok.Pos));
                }
            }
            tokens.push_back(tok);
        }
        TToken end;
        end.Pos = n + 1;
        tokens.push_back(end);
        return tokens;
    }

private:
    [[noreturn]] void Fail(const QString &AWhat) const
    {
        throw EFilterError(QStringLiteral("Invalid filter expression \"%1\": %2").arg(FText, AWhat));
    }
    // Holds a reference, so the text must outlive the lexer.
    const QString &FText;
};

enum class TOp {
    Const, Field, And, Or, Not, Neg, Eq, Ne, Lt, Gt, Le, Ge, Like, NotLike, IsNull, IsNotNull, In, NotIn, Add,
    Sub, Mul, Div, Func
};

// Wildcard pattern of LIKE, analysed once for the common shapes.
struct TLikePattern {
    // AnalyseLike picks the shape; LikeMatch answers the first four shapes with one string call
    // and sends General to WildcardMatch.
    enum Shape { Exact, Prefix, Suffix, Contains, General } Kind = General;
    QString Text;
};

// Any underscore forces General. Otherwise the count and position of the percent signs choose the
// shape, and Text keeps the pattern without its outer percents: 'ab%' is Prefix ab, '%ab' is
// Suffix ab, '%ab%' is Contains ab, and 'a%b' stays General. A lone '%' becomes Prefix with empty
// Text, which matches every text.
TLikePattern AnalyseLike(const QString &APattern)
{
    TLikePattern p;
    p.Text = APattern;
    if (APattern.contains(u'_')) {
        return p;
    }
    const int percents = static_cast<int>(APattern.count(u'%'));
    if (percents == 0) {
        p.Kind = TLikePattern::Exact;
    } else if (percents == 1 && APattern.endsWith(u'%')) {
        p.Kind = TLikePattern::Prefix;
        p.Text = APattern.chopped(1);
    } else if (percents == 1 && APattern.startsWith(u'%')) {
        p.Kind = TLikePattern::Suffix;
        p.Text = APattern.mid(1);
    } else if (percents == 2 && APattern.size() >= 2 && APattern.startsWith(u'%') && APattern.endsWith(u'%')) {
        p.Kind = TLikePattern::Contains;
        p.Text = APattern.mid(1, APattern.size() - 2);
    }
    return p;
}

bool CharEq(QChar A, QChar B, Qt::CaseSensitivity ACs)
{
    return ACs == Qt::CaseSensitive ? A == B : A.toCaseFolded() == B.toCaseFolded();
}

// Iterative wildcard match with single-star backtracking: linear in practice, never exponential.
bool WildcardMatch(QStringView AText, QStringView APattern, Qt::CaseSensitivity ACs)
{
    // starP remembers the last % seen and starT the text position it was tried from. On a mismatch
    // the % absorbs one more character and matching resumes just after it. For 'abxc' against
    // 'a%c': a matches, % is recorded, b and x fail against c and are absorbed, then c matches.
    qsizetype t = 0;
    qsizetype p = 0;
    qsizetype starP = -1;
    qsizetype starT = 0;
    while (t < AText.size()) {
        if (p < APattern.size() && APattern[p] == u'%') {
            starP = p++;
            starT = t;
        } else if (p < APattern.size() && (APattern[p] == u'_' || CharEq(APattern[p], AText[t], ACs))) {
            ++p;
            ++t;
        } else if (starP >= 0) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // Trailing percents match the empty rest, so 'ab' matches 'ab%%'.
    while (p < APattern.size() && APattern[p] == u'%') {
        ++p;
    }
    return p == APattern.size();
}

bool LikeMatch(const QString &AText, const TLikePattern &APattern, Qt::CaseSensitivity ACs)
{
    switch (APattern.Kind) {
    case TLikePattern::Exact: return AText.compare(APattern.Text, ACs) == 0;
    case TLikePattern::Prefix: return AText.startsWith(APattern.Text, ACs);
    case TLikePattern::Suffix: return AText.endsWith(APattern.Text, ACs);
    case TLikePattern::Contains: return AText.contains(APattern.Text, ACs);
    case TLikePattern::General: break;
    }
    return WildcardMatch(AText, APattern.Text, ACs);
}
} // namespace

// One node of the compiled tree. Const uses Value; Field uses the Slot and Type from the resolver,
// plus Name for messages; Func uses the upper-cased Name. Other operators keep their operands in
// Args in order, with the IN list after the left side. HasPattern is set when a LIKE pattern is a
// text constant, so it is analysed only once.
struct TFilterExpression::TNode {
    TOp Op = TOp::Const;
    Variant Value;
    int Slot = -1;
    TFieldType Type = ftUnknown;
    QString Name;
    std::vector<std::unique_ptr<TNode>> Args;
    bool HasPattern = false;
    TLikePattern Pattern;
};

using TNode = TFilterExpression::TNode;

namespace {
bool IsDateType(TFieldType AType)
{
    // Covers every date, time and timestamp type that StorageKindOf maps to DateTime.
    return StorageKindOf(AType) == TStorageKind::DateTime;
}

class TParser {
public:
    TParser(const QString &AText, const TFilterExpression::TResolver &AResolve, TFilterOptions AOptions)
        : FText(AText), FResolve(AResolve), FOptions(AOptions)
    {
        // Lexing runs in the constructor, so a lexical error is raised before any parsing.
        FTokens = TLexer(AText).Run();
    }

    std::unique_ptr<TNode> Parse()
    {
        // Any token other than End left after the top rule is an error, as in a = 1 b.
        auto root = ParseOr();
        if (Peek().Kind != TTok::End) {
            Fail(QStringLiteral("unexpected '%1' at position %2").arg(TokenText(Peek())).arg(Peek().Pos));
        }
        return root;
    }

private:
    [[noreturn]] void Fail(const QString &AWhat) const
    {
        throw EFilterError(QStringLiteral("Invalid filter expression \"%1\": %2").arg(FText, AWhat));
    }
    static QString TokenText(const TToken &AToken)
    {
        switch (AToken.Kind) {
        case TTok::End: return QStringLiteral("end of text");
        case TTok::LParen: return QStringLiteral("(");
        case TTok::RParen: return QStringLiteral(")");
        case TTok::Comma: return QStringLiteral(",");
        case TTok::Text: return u'\'' + AToken.Text + u'\'';
        default: return AToken.Text;
        }
    }
    const TToken &Peek() const { return FTokens[FPos]; }
    // At the End token Take stays put, so repeated calls never move past the last token.
    TToken Take() { return FTokens[FPos < FTokens.size() - 1 ? FPos++ : FPos]; }
    bool IsKeyword(const char *AWord) const
    {
        return Peek().Kind == TTok::Keyword && Peek().Text == QLatin1StringView(AWord);
    }
    bool IsOp(const char *AOp) const { return Peek().Kind == TTok::Op && Peek().Text == QLatin1StringView(AOp); }
    void Expect(TTok AKind, const char *AWhat)
    {
        if (Peek().Kind != AKind) {
            Fail(QStringLiteral("expected %1 at position %2, found '%3'")
                     .arg(QLatin1StringView(AWhat))
                     .arg(Peek().Pos)
                     .arg(TokenText(Peek())));
        }
        Take();
    }
    // Only non-null operands are appended, so Args holds zero, one or two children.
    static std::unique_ptr<TNode> Make(TOp AOp, std::unique_ptr<TNode> A = nullptr, std::unique_ptr<TNode> B = nullptr)
    {
        auto node = std::make_unique<TNode>();
        node->Op = AOp;
        if (A) {
            node->Args.push_back(std::move(A));
        }
        if (B) {
            node->Args.push_back(std::move(B));
        }
        return node;
    }

    // Each loop folds to the left, so a OR b OR c becomes (a OR b) OR c. AND binds tighter because
    // its rule is called from this one.
    std::unique_ptr<TNode> ParseOr()
    {
        auto left = ParseAnd();
        while (IsKeyword("OR")) {
            Take();
            left = Make(TOp::Or, std::move(left), ParseAnd());
        }
        return left;
    }
    std::unique_ptr<TNode> ParseAnd()
    {
        auto left = ParseNot();
        while (IsKeyword("AND")) {
            Take();
            left = Make(TOp::And, std::move(left), ParseNot());
        }
        return left;
    }
    std::unique_ptr<TNode> ParseNot()
    {
        if (IsKeyword("NOT")) {
            Take();
            // The depth counter caps chains of NOT, unary signs and parentheses at 200 levels, so
            // very deep input fails with a filter error rather than recursing further.
            if (++FDepth > 200) {
                Fail(QStringLiteral("the expression is nested too deeply"));
            }
            auto inner = ParseNot();
            --FDepth;
            return Make(TOp::Not, std::move(inner));
        }
        return ParseComparison();
    }
    std::unique_ptr<TNode> ParseComparison()
    {
        auto left = ParseAdditive();
        // At most one comparison operator is taken. In a = b = c the second = is left over, and
        // Parse reports it as unexpected.
        if (Peek().Kind == TTok::Op) {
            static const struct {
                const char *Text;
                TOp Op;
            } ops[] = {{"=", TOp::Eq}, {"<>", TOp::Ne}, {"<", TOp::Lt}, {">", TOp::Gt}, {"<=", TOp::Le},
                       {">=", TOp::Ge}};
            for (const auto &op : ops) {
                if (IsOp(op.Text)) {
                    Take();
                    auto right = ParseAdditive();
                    // A text constant compared with a numeric or date field is converted here, so
                    // a mismatch fails once at parse time instead of on every record.
                    CheckComparable(*left, *right);
                    return Make(op.Op, std::move(left), std::move(right));
                }
            }
        }
        // Here NOT is only the infix form of NOT LIKE and NOT IN; a leading NOT was already
        // consumed by ParseNot.
        bool negate = false;
        if (IsKeyword("NOT")) {
            negate = true;
            Take();
            if (!IsKeyword("LIKE") && !IsKeyword("IN")) {
                Fail(QStringLiteral("expected LIKE or IN after NOT at position %1").arg(Peek().Pos));
            }
        }
        if (IsKeyword("LIKE")) {
            Take();
            auto right = ParseAdditive();
            auto node = Make(negate ? TOp::NotLike : TOp::Like, std::move(left), std::move(right));
            // A constant text pattern is analysed once here; any other pattern is analysed for
            // each record in the evaluator.
            if (node->Args[1]->Op == TOp::Const && node->Args[1]->Value.Type() == VarType::String) {
                node->HasPattern = true;
                node->Pattern = AnalyseLike(node->Args[1]->Value.ToString());
            }
            return node;
        }
        if (IsKeyword("IN")) {
            Take();
            Expect(TTok::LParen, "'('");
            // The left operand is Args[0] and each list item follows it, so x IN (1, 2) has three
            // children.
            auto node = Make(negate ? TOp::NotIn : TOp::In, std::move(left));
            node->Args.push_back(ParseAdditive());
            while (Peek().Kind == TTok::Comma) {
                Take();
                node->Args.push_back(ParseAdditive());
            }
            Expect(TTok::RParen, "')'");
            return node;
        }
        if (IsKeyword("IS")) {
            Take();
            bool isNot = false;
            if (IsKeyword("NOT")) {
                Take();
                isNot = true;
            }
            if (!IsKeyword("NULL")) {
                Fail(QStringLiteral("expected NULL at position %1").arg(Peek().Pos));
            }
            Take();
            return Make(isNot ? TOp::IsNotNull : TOp::IsNull, std::move(left));
        }
        return left;
    }
    void CheckComparable(const TNode &A, const TNode &B) const
    {
        // Applies only when one side is a field and the other is a text constant, in either order.
        // Qty = 'abc' fails because abc is not a decimal, while a text field compared with 'abc'
        // is not converted.
        const TNode *field = A.Op == TOp::Field ? &A : (B.Op == TOp::Field ? &B : nullptr);
        const TNode *value = A.Op == TOp::Const ? &A : (B.Op == TOp::Const ? &B : nullptr);
        if (!field || !value || value->Value.Type() != VarType::String) {
            return;
        }
        const TStorageKind kind = StorageKindOf(field->Type);
        try {
            if (kind == TStorageKind::Integer || kind == TStorageKind::Float || kind == TStorageKind::Extended) {
                value->Value.ToDecimal();
            } else if (kind == TStorageKind::DateTime) {
                value->Value.ToDateTime();
            }
        } catch (const Exception &) {
            Fail(QStringLiteral("type mismatch: field '%1' compared with '%2'")
                     .arg(field->Name, value->Value.ToString()));
        }
    }
    std::unique_ptr<TNode> ParseAdditive()
    {
        auto left = ParseMultiplicative();
        while (IsOp("+") || IsOp("-")) {
            const TOp op = Take().Text == u"+" ? TOp::Add : TOp::Sub;
            left = Make(op, std::move(left), ParseMultiplicative());
        }
        return left;
    }
    std::unique_ptr<TNode> ParseMultiplicative()
    {
        auto left = ParseUnary();
        while (IsOp("*") || IsOp("/")) {
            const TOp op = Take().Text == u"*" ? TOp::Mul : TOp::Div;
            left = Make(op, std::move(left), ParseUnary());
        }
        return left;
    }
    std::unique_ptr<TNode> ParseUnary()
    {
        if (IsOp("-") || IsOp("+")) {
            // Unary plus returns its operand unchanged; only minus adds a Neg node.
            const bool negative = Take().Text == u"-";
            if (++FDepth > 200) {
                Fail(QStringLiteral("the expression is nested too deeply"));
            }
            auto inner = ParseUnary();
            --FDepth;
            return negative ? Make(TOp::Neg, std::move(inner)) : std::move(inner);
        }
        return ParsePrimary();
    }
    std::unique_ptr<TNode> ParsePrimary()
    {
        const TToken tok = Peek();
        switch (tok.Kind) {
        case TTok::Number: {
            Take();
            auto node = Make(TOp::Const);
            bool ok = false;
            // Whole numbers that fit in 64 bits stay integers, so integer arithmetic stays exact.
            // Others, such as 1.5, 1e3 or integers too large for 64 bits, become doubles.
            const qint64 asInt = tok.Text.toLongLong(&ok);
            if (ok) {
                node->Value = Variant(asInt);
            } else {
                const double asDouble = tok.Text.toDouble(&ok);
                if (!ok) {
                    Fail(QStringLiteral("invalid number '%1' at position %2").arg(tok.Text).arg(tok.Pos));
                }
                node->Value = Variant(asDouble);
            }
            return node;
        }
        case TTok::Text: {
            Take();
            auto node = Make(TOp::Const);
            node->Value = Variant(tok.Text);
            return node;
        }
        case TTok::LParen: {
            Take();
            if (++FDepth > 200) {
                Fail(QStringLiteral("the expression is nested too deeply"));
            }
            auto inner = ParseOr();
            --FDepth;
            Expect(TTok::RParen, "')'");
            return inner;
        }
        case TTok::Keyword:
            if (tok.Text == u"NULL" || tok.Text == u"TRUE" || tok.Text == u"FALSE") {
                Take();
                auto node = Make(TOp::Const);
                // TRUE and FALSE become Boolean constants, and NULL becomes the Null variant.
                node->Value = tok.Text == u"NULL" ? Variant::Null() : Variant(tok.Text == u"TRUE");
                return node;
            }
            break;
        case TTok::Name: {
            Take();
            // A name followed directly by ( and containing no dot is a function call; a dotted
            // name stays a field name.
            if (Peek().Kind == TTok::LParen && FTokens[FPos - 1].Text == tok.Text &&
                !tok.Text.contains(u'.')) {
                return ParseFunction(tok);
            }
            auto node = Make(TOp::Field);
            node->Name = tok.Text;
            // The resolver fills Slot and Type. An unknown name raises EDatabaseError, not
            // EFilterError.
            if (!FResolve(tok.Text, node->Slot, node->Type)) {
                throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(tok.Text));
            }
            return node;
        }
        default: break;
        }
        // Reached for keywords other than NULL, TRUE and FALSE, and for ), commas, operators and
        // End.
        Fail(QStringLiteral("unexpected '%1' at position %2").arg(TokenText(tok)).arg(tok.Pos));
    }
    std::unique_ptr<TNode> ParseFunction(const TToken &AName)
    {
        static const struct {
            const char *Name;
            int MinArgs;
            int MaxArgs;
        } functions[] = {{"UPPER", 1, 1},     {"LOWER", 1, 1}, {"TRIM", 1, 1},   {"TRIMLEFT", 1, 1},
                         {"TRIMRIGHT", 1, 1}, {"SUBSTRING", 2, 3}, {"YEAR", 1, 1}, {"MONTH", 1, 1},
                         {"DAY", 1, 1},       {"HOUR", 1, 1},  {"MINUTE", 1, 1}, {"SECOND", 1, 1},
                         {"GETDATE", 0, 0},   {"DATE", 1, 1},  {"TIME", 1, 1}};
        // Function names match in any case and are stored upper-cased for the evaluator.
        const QString upper = AName.Text.toUpper();
        for (const auto &f : functions) {
            if (upper != QLatin1StringView(f.Name)) {
                continue;
            }
            Expect(TTok::LParen, "'('");
            auto node = Make(TOp::Func);
            node->Name = upper;
            if (Peek().Kind != TTok::RParen) {
                // Arguments are full expressions, so comparisons and logic may appear inside them.
                node->Args.push_back(ParseOr());
                while (Peek().Kind == TTok::Comma) {
                    Take();
                    node->Args.push_back(ParseOr());
                }
            }
            Expect(TTok::RParen, "')'");
            const int count = static_cast<int>(node->Args.size());
            // The count is checked after the closing parenthesis, so SUBSTRING(s) fails here and
            // reports one argument given.
            if (count < f.MinArgs || count > f.MaxArgs) {
                Fail(QStringLiteral("%1 takes %2 argument(s), %3 given").arg(upper).arg(f.MinArgs).arg(count));
            }
            return node;
        }
        Fail(QStringLiteral("unknown function '%1' at position %2").arg(AName.Text).arg(AName.Pos));
    }

    // These are references to the caller's text and resolver, which must outlive the parser.
    const QString &FText;
    const TFilterExpression::TResolver &FResolve;
    TFilterOptions FOptions;
    std::vector<TToken> FTokens;
    size_t FPos = 0;
    int FDepth = 0;
};

class TEvaluator {
public:
    // Keeps references to the layout and record, so an evaluator lives only for a single Matches
    // call.
    TEvaluator(const TRecordLayout &ALayout, const QByteArray &ARecord, Qt::CaseSensitivity ACs)
        : FLayout(ALayout), FRecord(ARecord), FCs(ACs)
    {
    }

    Variant Eval(const TNode &ANode) const;

private:
    // Only a Boolean counts as true or false; Null or any other type is unknown to AND, OR and
    // Matches.
    static bool IsTrue(const Variant &AValue) { return AValue.Type() == VarType::Boolean && AValue.ToBool(); }
    static bool IsFalse(const Variant &AValue) { return AValue.Type() == VarType::Boolean && !AValue.ToBool(); }
    int Compare(const TNode &ALeftNode, const Variant &ALeft, const TNode &ARightNode, const Variant &ARight) const;
    Variant Function(const TNode &ANode) const;

    const TRecordLayout &FLayout;
    const QByteArray &FRecord;
    Qt::CaseSensitivity FCs;
};

// Two texts compare with the filter's case sensitivity. If either side is Boolean, both are
// compared as bools. A text against a date field is converted to a day number. Everything else
// goes to Variant::Compare. Each case gives a negative, zero or positive result.
int TEvaluator::Compare(const TNode &ALeftNode, const Variant &ALeft, const TNode &ARightNode,
                        const Variant &ARight) const
{
    if (ALeft.Type() == VarType::String && ARight.Type() == VarType::String) {
        const int c = ALeft.ToString().compare(ARight.ToString(), FCs);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (ALeft.Type() == VarType::Boolean || ARight.Type() == VarType::Boolean) {
        const int a = ALeft.ToBool() ? 1 : 0;
        const int b = ARight.ToBool() ? 1 : 0;
        return a - b;
    }
    // Texts meet date fields as dates.
    if ((ALeftNode.Op == TOp::Field && IsDateType(ALeftNode.Type) && ARight.Type() == VarType::String) ||
        (ARightNode.Op == TOp::Field && IsDateType(ARightNode.Type) && ALeft.Type() == VarType::String)) {
        const double a = ALeft.ToDateTime();
        const double b = ARight.ToDateTime();
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    return ALeft.Compare(ARight);
}

Variant TEvaluator::Eval(const TNode &ANode) const
{
    switch (ANode.Op) {
    case TOp::Const: return ANode.Value;
    case TOp::Field: return FLayout.Read(FRecord, ANode.Slot);
    // Three-valued AND: false beats Null, so false AND Null is false while true AND Null is Null.
    // Args[1] is skipped when Args[0] is false.
    case TOp::And: {
        const Variant a = Eval(*ANode.Args[0]);
        if (IsFalse(a)) {
            return Variant(false);
        }
        const Variant b = Eval(*ANode.Args[1]);
        if (IsFalse(b)) {
            return Variant(false);
        }
        return IsTrue(a) && IsTrue(b) ? Variant(true) : Variant::Null();
    }
    // Likewise, true OR Null is true and false OR Null is Null; Args[1] is skipped when Args[0] is
    // true.
    case TOp::Or: {
        const Variant a = Eval(*ANode.Args[0]);
        if (IsTrue(a)) {
            return Variant(true);
        }
        const Variant b = Eval(*ANode.Args[1]);
        if (IsTrue(b)) {
            return Variant(true);
        }
        return IsFalse(a) && IsFalse(b) ? Variant(false) : Variant::Null();
    }
    case TOp::Not: {
        const Variant a = Eval(*ANode.Args[0]);
        // NOT Null stays Null, so NOT (x = 1) also rejects records where x is empty.
        if (a.IsNull()) {
            return a;
        }
        return Variant(!a.ToBool());
    }
    case TOp::Neg: {
        const Variant a = Eval(*ANode.Args[0]);
        if (a.IsNull()) {
            return a;
        }
        // Integers stay integers; any other value is negated as a Decimal.
        if (a.Type() == VarType::Integer) {
            return Variant(-a.ToInt64());
        }
        return Variant(-a.ToDecimal());
    }
    case TOp::Eq:
    case TOp::Ne:
    case TOp::Lt:
    case TOp::Gt:
    case TOp::Le:
    case TOp::Ge: {
        const Variant a = Eval(*ANode.Args[0]);
        const Variant b = Eval(*ANode.Args[1]);
        // A comparison with an empty or Null value yields Null, so x = NULL never accepts a
        // record; IS NULL is the test for that.
        if (a.IsEmptyOrNull() || b.IsEmptyOrNull()) {
            return Variant::Null();
        }
        const int c = Compare(*ANode.Args[0], a, *ANode.Args[1], b);
        switch (ANode.Op) {
        case TOp::Eq: return Variant(c == 0);
        case TOp::Ne: return Variant(c != 0);
        case TOp::Lt: return Variant(c < 0);
        case TOp::Gt: return Variant(c > 0);
        case TOp::Le: return Variant(c <= 0);
        default: return Variant(c >= 0);
        }
    }
    case TOp::Like:
    case TOp::NotLike: {
        const Variant a = Eval(*ANode.Args[0]);
        if (a.IsNull()) {
            return a;
        }
        bool match = false;
        if (ANode.HasPattern) {
            match = LikeMatch(a.ToString(), ANode.Pattern, FCs);
        } else {
            const Variant b = Eval(*ANode.Args[1]);
            if (b.IsNull()) {
                return b;
            }
            match = LikeMatch(a.ToString(), AnalyseLike(b.ToString()), FCs);
        }
        return Variant(ANode.Op == TOp::Like ? match : !match);
    }
    // IS NULL treats empty values like Null, in line with the comparisons above.
    case TOp::IsNull: return Variant(Eval(*ANode.Args[0]).IsEmptyOrNull());
    case TOp::IsNotNull: return Variant(!Eval(*ANode.Args[0]).IsEmptyOrNull());
    case TOp::In:
    case TOp::NotIn: {
        const Variant a = Eval(*ANode.Args[0]);
        if (a.IsNull()) {
            return a;
        }
        bool found = false;
        // Stops at the first equal item. Null items never match, and a Null left side makes both
        // IN and NOT IN return Null.
        for (size_t i = 1; i < ANode.Args.size() && !found; ++i) {
            const Variant b = Eval(*ANode.Args[i]);
            found = !b.IsNull() && Compare(*ANode.Args[0], a, *ANode.Args[i], b) == 0;
        }
        return Variant(ANode.Op == TOp::In ? found : !found);
    }
    case TOp::Add:
    case TOp::Sub:
    case TOp::Mul:
    case TOp::Div: {
        const Variant a = Eval(*ANode.Args[0]);
        const Variant b = Eval(*ANode.Args[1]);
        if (a.IsNull() || b.IsNull()) {
            return Variant::Null();
        }
        // + with a text on either side concatenates, so 'A' + 'B' gives AB.
        if (ANode.Op == TOp::Add && (a.Type() == VarType::String || b.Type() == VarType::String)) {
            return Variant(a.ToString() + b.ToString());
        }
        // Integer +, - and * use overflow-checked builtins. On overflow, and for every division,
        // the arithmetic moves to Decimal.
        if (a.Type() == VarType::Integer && b.Type() == VarType::Integer && ANode.Op != TOp::Div) {
            const qint64 x = a.ToInt64();
            const qint64 y = b.ToInt64();
            qint64 r = 0;
            const bool overflow = ANode.Op == TOp::Add   ? __builtin_add_overflow(x, y, &r)
                                  : ANode.Op == TOp::Sub ? __builtin_sub_overflow(x, y, &r)
                                                         : __builtin_mul_overflow(x, y, &r);
            if (!overflow) {
                return Variant(r);
            }
        }
        const Decimal x = a.ToDecimal();
        const Decimal y = b.ToDecimal();
        switch (ANode.Op) {
        case TOp::Add: return Variant(x + y);
        case TOp::Sub: return Variant(x - y);
        case TOp::Mul: return Variant(x * y);
        default:
            // Division by zero yields Null instead of raising, so it behaves like any other
            // unknown value.
            if (y == 0) {
                return Variant::Null();
            }
            return Variant(x / y);
        }
    }
    case TOp::Func: return Function(ANode);
    }
    return Variant::Null();
}

Variant TEvaluator::Function(const TNode &ANode) const
{
    const QString &name = ANode.Name;
    // GETDATE takes no argument, so it is handled before Args[0] is read.
    if (name == u"GETDATE") {
        return Variant::FromDateTime(DateTimeUtil::Now());
    }
    const Variant a = Eval(*ANode.Args[0]);
    // A Null first argument makes every other function return Null.
    if (a.IsNull()) {
        return a;
    }
    if (name == u"UPPER") {
        return Variant(a.ToString().toUpper());
    }
    if (name == u"LOWER") {
        return Variant(a.ToString().toLower());
    }
    if (name == u"TRIM") {
        return Variant(a.ToString().trimmed());
    }
    if (name == u"TRIMLEFT") {
        const QString s = a.ToString();
        qsizetype i = 0;
        while (i < s.size() && s[i].isSpace()) {
            ++i;
        }
        return Variant(s.mid(i));
    }
    if (name == u"TRIMRIGHT") {
        QString s = a.ToString();
        while (!s.isEmpty() && s.back().isSpace()) {
            s.chop(1);
        }
        return Variant(s);
    }
    if (name == u"SUBSTRING") {
        const QString s = a.ToString();
        // SUBSTRING is 1-based: a start below 1 counts as 1, a negative length gives an empty
        // text, and with no length the rest of the text is taken. SUBSTRING('abcdef', 2, 3) gives
        // bcd.
        const qint64 from = std::max<qint64>(1, Eval(*ANode.Args[1]).ToInt64());
        qint64 length = s.size();
        if (ANode.Args.size() > 2) {
            length = std::max<qint64>(0, Eval(*ANode.Args[2]).ToInt64());
        }
        return Variant(s.mid(from - 1, length));
    }
    // The remaining functions all read their argument as a date-time day number.
    const TDateTime value = a.ToDateTime();
    const QDateTime dt = DateTimeUtil::ToQDateTime(value);
    if (name == u"YEAR") {
        return Variant(dt.date().year());
    }
    if (name == u"MONTH") {
        return Variant(dt.date().month());
    }
    if (name == u"DAY") {
        return Variant(dt.date().day());
    }
    if (name == u"HOUR") {
        return Variant(dt.time().hour());
    }
    if (name == u"MINUTE") {
        return Variant(dt.time().minute());
    }
    if (name == u"SECOND") {
        return Variant(dt.time().second());
    }
    if (name == u"DATE") {
        // DATE keeps the whole days: 45000.75 becomes 45000.
        return Variant::FromDateTime(std::trunc(value));
    }
    // TIME keeps the fraction of a day as a positive value, so negative day numbers also give a
    // time of day: 45000.75 gives 0.75.
    return Variant::FromDateTime(std::fabs(value - std::trunc(value)));
}
} // namespace

TFilterExpression::~TFilterExpression() = default;

std::unique_ptr<TFilterExpression> TFilterExpression::Parse(const QString &AText, const TResolver &AResolve,
                                                            TFilterOptions AOptions)
{
    std::unique_ptr<TFilterExpression> expr(new TFilterExpression());
    expr->FRoot = TParser(AText, AResolve, AOptions).Parse();
    // Case sensitivity is fixed at parse time from foCaseInsensitive and applies to text
    // comparisons and LIKE.
    expr->FCaseSensitivity = AOptions.testFlag(foCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    return expr;
}

bool TFilterExpression::Matches(const TRecordLayout &ALayout, const QByteArray &ARecord) const
{
    // An expression without a root accepts every record.
    if (!FRoot) {
        return true;
    }
    try {
        const Variant result = TEvaluator(ALayout, ARecord, FCaseSensitivity).Eval(*FRoot);
        // Only a Boolean true accepts the record. Null from an unknown comparison, or a
        // non-Boolean result such as a bare numeric field, rejects it.
        return result.Type() == VarType::Boolean && result.ToBool();
    } catch (const EVariantTypeCastError &e) {
        throw EFilterError(QStringLiteral("Filter expression cannot be evaluated: %1").arg(e.Message()));
    }
}
