/*
 * Checks a client's read-only SQL statement, written in the SQLite and Transact-SQL spellings the
 * SQLite store accepts, rewrites it for PostgreSQL and runs it, giving the rows as a TQueryResult
 * or as an encoded packet. Tokenize splits the text into tokens. TTranslator refuses anything but
 * one SELECT or WITH query over the store's tables and allowed functions, records each rewrite in
 * the tokens' Out, Prefix and Suffix, and joins them into the text sent. Run executes that text
 * inside a TReadOnlyScope in single-row mode and stops reading once the result passes the size
 * limit. It then names and types the columns from the statement's spellings, the schema origins
 * found through TOidCache and the caller's type map. SetupStatements gives the statements that
 * create the kolm_sql helpers and views the rewritten statements call.
 */
#include "PostgresClientSql.h"

#include "AppServerSchema.h"
#include "PacketConversion.h"
#include "PostgresDatabase.h"
#include "PostgresSqlText.h"
#include "SqliteDatabase.h"

#include <QDateTime>
#include <QSet>
#include <chrono>
#include <libpq-fe.h>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>

namespace PostgresClientSql {

namespace {

// ---- Reading a statement into tokens ---------------------------------------------------------------------

enum class TTokenKind {
    Word,   ///< an unquoted name or keyword
    Name,   ///< a [bracketed] or "quoted" name
    Text,   ///< a text in single quotes
    Number, ///< a numeric literal
    Symbol, ///< one character of punctuation or of an operator
};

// One token with its rewrite. The text sent is each token's Lead, Prefix, Out and Suffix in order,
// so a rewrite clears or replaces Out, or attaches text around it, without adding or moving
// tokens.
struct TToken {
    TTokenKind Kind = TTokenKind::Symbol;
    QString Source;       ///< as written: the word, the name without its quotes, the text with its quotes
    QString Lower;        ///< words and names in lower case
    QString Out;          ///< what PostgreSQL receives for the token
    QString Prefix;       ///< inserted before `Out`
    QString Suffix;       ///< inserted after `Out`
    QString Lead;         ///< the blanks before the token (a comment becomes one blank)
    bool Handled = false; ///< already checked as part of a construct (a CAST's type, a CTE's column list)

    // True only for a one-character symbol. Tokenize makes every punctuation character its own
    // token, so `<=` arrives as `<` then `=`.
    bool IsSymbol(char AChar) const {
        return Kind == TTokenKind::Symbol && Source.size() == 1 && Source[0] == QLatin1Char(AChar);
    }
    // Compares the lower-case form, so SELECT, Select and select all match; a quoted Name never
    // matches a keyword.
    bool IsWord(const char *AWord) const { return Kind == TTokenKind::Word && Lower == QLatin1String(AWord); }
    bool IsIdentifier() const { return Kind == TTokenKind::Word || Kind == TTokenKind::Name; }
};

// Every refusal of the guard ends here, with the prefix the client reads before the reason.
[[noreturn]] void Refuse(const QString &AReason) {
    throw ESqlStatementError(QStringLiteral("Sentencia rechazada: ") + AReason);
}

[[noreturn]] void RefuseReadOnly() {
    Refuse(QStringLiteral("solo se permite una sentencia SELECT de solo lectura"));
}

[[noreturn]] void RefuseFunction(const QString &AName) {
    Refuse(QStringLiteral("la función %1 no está permitida").arg(AName));
}

// Kept apart from Refuse: it marks a malformed statement rather than a forbidden one, with its own
// prefix.
[[noreturn]] void SyntaxError(const QString &AReason) {
    throw ESqlStatementError(QStringLiteral("Error en la sentencia SQL: ") + AReason);
}

// Comments are dropped (PostgreSQL nests block comments, SQLite does not: what is checked is then exactly
// what runs). Characters that would let PostgreSQL read the text otherwise than it is checked here, or that
// have no meaning in the client's statements, are refused: `$` (dollar quotes, positional parameters), `?`,
// backquotes, backslashes and `::` casts.
std::vector<TToken> Tokenize(const QString &ASql) {
    std::vector<TToken> tokens;
    const qsizetype n = ASql.size();
    QString lead;
    qsizetype i = 0;
    // Finds the closing quote from AFrom on and skips a doubled quote as an escaped one: for
    // `'it''s'` the inner pair is stepped over and the last quote is returned. Reaching the end
    // without one is a syntax error worded by AWhat.
    const auto closing = [&](qsizetype AFrom, QChar AClose, const char *AWhat) {
        qsizetype j = AFrom;
        while (j < n) {
            if (ASql[j] == AClose) {
                if (j + 1 < n && ASql[j + 1] == AClose) {
                    j += 2;
                    continue;
                }
                return j;
            }
            ++j;
        }
        SyntaxError(QString::fromLatin1(AWhat));
    };
    // Blanks are gathered in `lead` and handed to the next token, so the text sent keeps the
    // statement's spacing.
    while (i < n) {
        const QChar c = ASql[i];
        if (c.isSpace()) {
            lead += c;
            ++i;
            continue;
        }
        // A line comment runs up to its newline, which is then read as a blank. The comment itself
        // becomes one blank, so `a--x` followed by a newline and `b` still leaves a and b apart.
        if (c == QLatin1Char('-') && i + 1 < n && ASql[i + 1] == QLatin1Char('-')) {
            const qsizetype end = ASql.indexOf(QLatin1Char('\n'), i);
            i = end < 0 ? n : end;
            lead += QLatin1Char(' ');
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && ASql[i + 1] == QLatin1Char('*')) {
            const qsizetype end = ASql.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? n : end + 2;
            lead += QLatin1Char(' ');
            continue;
        }
        TToken token;
        token.Lead = lead;
        lead.clear();
        // A text keeps its quotes and doubled quotes exactly as written, in both Source and Out.
        // Because TReadOnlyScope sets standard_conforming_strings, a backslash inside it stays a
        // plain character.
        if (c == QLatin1Char('\'')) {
            const qsizetype end = closing(i + 1, c, "un texto entre comillas no se cierra");
            token.Kind = TTokenKind::Text;
            token.Source = ASql.mid(i, end + 1 - i);
            token.Out = token.Source;
            i = end + 1;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : QLatin1Char('"');
            const qsizetype end = closing(i + 1, close, "un nombre entre comillas o corchetes no se cierra");
            QString name = ASql.mid(i + 1, end - i - 1);
            name.replace(QString(2, close), QString(close));
            token.Kind = TTokenKind::Name;
            token.Source = name;
            token.Lower = name.toLower();
            token.Out = PostgresSqlText::QuotedName(name);
            i = end + 1;
        } else if (c.isLetter() || c == QLatin1Char('_')) {
            qsizetype end = i + 1;
            while (end < n && (ASql[end].isLetterOrNumber() || ASql[end] == QLatin1Char('_'))) {
                ++end;
            }
            token.Kind = TTokenKind::Word;
            token.Source = ASql.mid(i, end - i);
            token.Lower = token.Source.toLower();
            token.Out = token.Source;
            i = end;
        } else if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && ASql[i + 1].isDigit())) {
            qsizetype end = i;
            while (end < n && (ASql[end].isDigit() || ASql[end] == QLatin1Char('.'))) {
                ++end;
            }
            if (end < n && (ASql[end] == QLatin1Char('e') || ASql[end] == QLatin1Char('E'))) {
                qsizetype exponent = end + 1;
                if (exponent < n &&
                    (ASql[exponent] == QLatin1Char('+') || ASql[exponent] == QLatin1Char('-'))) {
                    ++exponent;
                }
                if (exponent < n && ASql[exponent].isDigit()) {
                    end = exponent;
                    while (end < n && ASql[end].isDigit()) {
                        ++end;
                    }
                }
            }
            token.Kind = TTokenKind::Number;
            token.Source = ASql.mid(i, end - i);
            token.Out = token.Source;
            i = end;
        } else if (c == QLatin1Char('$') || c == QLatin1Char('?') || c == QLatin1Char('`') ||
                   c == QLatin1Char('\\') ||
                   (c == QLatin1Char(':') && i + 1 < n && ASql[i + 1] == QLatin1Char(':'))) {
            // A single `:` stays a symbol; only `::` is refused, with a hint to use CAST instead.
            Refuse(c == QLatin1Char(':')
                       ? QStringLiteral("las conversiones con :: no están permitidas; use CAST")
                       : QStringLiteral("el carácter %1 no está permitido").arg(c));
        } else {
            // Anything else, operators and punctuation included, is one character per token.
            token.Kind = TTokenKind::Symbol;
            token.Source = QString(c);
            token.Out = token.Source;
            ++i;
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// ---- What the guard allows -------------------------------------------------------------------------------

// The functions a client's statement may call: the same names as on the SQLite store (its core and
// aggregate functions, its date functions and the Transact-SQL additions), plus ISNULL, which the SQLite
// store reads as IFNULL.
bool AllowedFunction(const QString &ALower) {
    // Names are compared in lower case. Function refuses a call of any other name, whether or not
    // PostgreSQL knows it.
    static const QSet<QString> allowed{
        QStringLiteral("abs"),       QStringLiteral("avg"),          QStringLiteral("coalesce"),
        QStringLiteral("count"),     QStringLiteral("group_concat"), QStringLiteral("ifnull"),
        QStringLiteral("iif"),       QStringLiteral("instr"),        QStringLiteral("length"),
        QStringLiteral("like"),      QStringLiteral("lower"),        QStringLiteral("ltrim"),
        QStringLiteral("max"),       QStringLiteral("min"),          QStringLiteral("nullif"),
        QStringLiteral("replace"),   QStringLiteral("round"),        QStringLiteral("rtrim"),
        QStringLiteral("substr"),    QStringLiteral("substring"),    QStringLiteral("sum"),
        QStringLiteral("total"),     QStringLiteral("trim"),         QStringLiteral("typeof"),
        QStringLiteral("upper"),     QStringLiteral("date"),         QStringLiteral("datetime"),
        QStringLiteral("julianday"), QStringLiteral("strftime"),     QStringLiteral("time"),
        QStringLiteral("concat"),    QStringLiteral("concat_ws"),    QStringLiteral("getdate"),
        QStringLiteral("len"),       QStringLiteral("newid"),        QStringLiteral("isnull")};
    return allowed.contains(ALower);
}

// Reserved words that may stand right before an opening parenthesis without calling a function.
bool KeywordBeforeParenthesis(const QString &ALower) {
    // Without this list, `IN (…)`, `EXISTS (…)` or `VALUES (…)` would be taken for calls, and
    // Function would refuse them as unknown functions.
    static const QSet<QString> keywords{
        QStringLiteral("select"),    QStringLiteral("where"),     QStringLiteral("and"),
        QStringLiteral("or"),        QStringLiteral("not"),       QStringLiteral("in"),
        QStringLiteral("exists"),    QStringLiteral("on"),        QStringLiteral("using"),
        QStringLiteral("having"),    QStringLiteral("from"),      QStringLiteral("join"),
        QStringLiteral("values"),    QStringLiteral("over"),      QStringLiteral("filter"),
        QStringLiteral("case"),      QStringLiteral("when"),      QStringLiteral("then"),
        QStringLiteral("else"),      QStringLiteral("between"),   QStringLiteral("escape"),
        QStringLiteral("all"),       QStringLiteral("distinct"),  QStringLiteral("union"),
        QStringLiteral("intersect"), QStringLiteral("except"),    QStringLiteral("by"),
        QStringLiteral("as"),        QStringLiteral("lateral"),   QStringLiteral("limit"),
        QStringLiteral("offset"),    QStringLiteral("is"),        QStringLiteral("group"),
        QStringLiteral("with"),      QStringLiteral("recursive"), QStringLiteral("into"),
        QStringLiteral("like")};
    return keywords.contains(ALower);
}

// Words after which a text in quotes is a value, not the text of a typed literal (DATE '…', E'…').
bool KeywordBeforeText(const QString &ALower) {
    // After any other name, a text is taken for a typed literal and refused. `WHERE x = 'a'`
    // passes because a symbol stands before the text, and `THEN 'a'` passes because THEN is
    // listed.
    static const QSet<QString> keywords{
        QStringLiteral("select"),  QStringLiteral("when"),   QStringLiteral("then"),
        QStringLiteral("else"),    QStringLiteral("like"),   QStringLiteral("escape"),
        QStringLiteral("and"),     QStringLiteral("or"),     QStringLiteral("not"),
        QStringLiteral("between"), QStringLiteral("case"),   QStringLiteral("distinct"),
        QStringLiteral("all"),     QStringLiteral("by"),     QStringLiteral("in"),
        QStringLiteral("is"),      QStringLiteral("where"),  QStringLiteral("having"),
        QStringLiteral("on"),      QStringLiteral("as"),     QStringLiteral("from"),
        QStringLiteral("limit"),   QStringLiteral("offset"), QStringLiteral("end"),
        QStringLiteral("return")};
    return keywords.contains(ALower);
}

// Names of PostgreSQL's catalogs and of the database's schemas: a client's statement reads the store's tables
// by their unqualified names only.
bool ForbiddenObject(const QString &ALower) {
    // Matched on the lower-case form, so a quoted spelling such as "PG_Class" is caught too.
    // Naming public or SchemaName is refused, so a statement cannot qualify a table with a schema
    // this way.
    return ALower.startsWith(QLatin1String("pg_")) || ALower == QLatin1String("information_schema") ||
           ALower == QLatin1String("public") || ALower == QLatin1String(SchemaName);
}

// SQL value functions written without parentheses that tell about the session.
bool SessionValueWord(const QString &ALower) {
    // These read as values without parentheses, so the call check never sees them; they are
    // refused as functions are. CURRENT_TIMESTAMP and its kin are rewritten instead, in Run.
    return ALower == QLatin1String("current_user") || ALower == QLatin1String("session_user") ||
           ALower == QLatin1String("current_role") || ALower == QLatin1String("current_catalog") ||
           ALower == QLatin1String("current_schema") || ALower == QLatin1String("system_user") ||
           ALower == QLatin1String("localtime") || ALower == QLatin1String("localtimestamp");
}

// The store's type for a Transact-SQL type in CAST(… AS type); empty for a type that is not allowed. Texts
// are not cut to their declared size and dates stay texts, as on the SQLite store.
QString CastType(const QString &ALower, const QString &ANext) {
    // For example CAST(x AS nvarchar(50)) gets text and CAST(x AS tinyint) gets bigint. ANext
    // matters only for the two-word DOUBLE PRECISION.
    static const QSet<QString> texts{QStringLiteral("varchar"),
                                     QStringLiteral("nvarchar"),
                                     QStringLiteral("char"),
                                     QStringLiteral("nchar"),
                                     QStringLiteral("text"),
                                     QStringLiteral("ntext"),
                                     QStringLiteral("character"),
                                     QStringLiteral("datetime"),
                                     QStringLiteral("date"),
                                     QStringLiteral("time"),
                                     QStringLiteral("smalldatetime"),
                                     QStringLiteral("datetime2"),
                                     QStringLiteral("uniqueidentifier")};
    static const QSet<QString> integers{QStringLiteral("int"),     QStringLiteral("integer"),
                                        QStringLiteral("bigint"),  QStringLiteral("smallint"),
                                        QStringLiteral("tinyint"), QStringLiteral("bit")};
    if (texts.contains(ALower)) {
        return QStringLiteral("text");
    }
    if (integers.contains(ALower)) {
        return QStringLiteral("bigint");
    }
    if (ALower == QLatin1String("float") || ALower == QLatin1String("real") ||
        (ALower == QLatin1String("double") && ANext == QLatin1String("precision"))) {
        return QStringLiteral("double precision");
    }
    if (ALower == QLatin1String("decimal") || ALower == QLatin1String("numeric") ||
        ALower == QLatin1String("money")) {
        return QStringLiteral("numeric");
    }
    if (ALower == QLatin1String("varbinary") || ALower == QLatin1String("binary") ||
        ALower == QLatin1String("blob")) {
        return QStringLiteral("bytea");
    }
    // An empty answer makes Cast refuse the statement.
    return {};
}

// ---- Checking and rewriting the tokens -------------------------------------------------------------------

struct TTranslation {
    // The text to send: the tokens' Lead, Prefix, Out and Suffix joined in order.
    QString Sql;
    /// Every name of the statement as first written, by its lower-case form: result columns are named so.
    /// A name given after AS comes before the others (`MAX(X) AS [Max]` is "Max").
    QHash<QString, QString> Spellings;
};

// Checks the tokens and records each rewrite in them. Run calls the steps in a fixed order: the
// statement's end, the parentheses, the CTE lists, then one pass over the tokens. The order
// matters because Cast, Top, Function and Commas all jump through FMatch.
class TTranslator {
public:
    explicit TTranslator(std::vector<TToken> ATokens) : T(std::move(ATokens)) {}

    TTranslation Run();

private:
    int Count() const { return int(T.size()); }
    // Bounds-checked, so callers may look at i - 1 or i + 2 near either end without testing the
    // index first.
    bool Is(int AIndex, char ASymbol) const {
        return AIndex >= 0 && AIndex < Count() && T[size_t(AIndex)].IsSymbol(ASymbol);
    }
    bool IsWord(int AIndex, const char *AWord) const {
        return AIndex >= 0 && AIndex < Count() && T[size_t(AIndex)].IsWord(AWord);
    }
    // Not bounds-checked: callers pass only indices they know exist.
    TToken &At(int AIndex) { return T[size_t(AIndex)]; }

    void MatchParentheses();
    void MarkCteColumnLists();
    // The top-level commas of the parenthesis at `AOpen`.
    std::vector<int> Commas(int AOpen) const;
    void Cast(int AIndex);
    void Top(int AIndex);
    void Function(int AIndex);
    // Empties tokens AFrom through ATo and marks them Handled, so the main pass skips them. The
    // first token keeps its Lead, so the removed span still leaves the blank that stood before it.
    void ClearRange(int AFrom, int ATo) {
        for (int i = AFrom; i <= ATo; ++i) {
            At(i).Out.clear();
            At(i).Handled = true;
            if (i > AFrom) {
                At(i).Lead.clear();
            }
        }
    }

    // The tokens, rewritten in place; Run cuts them off at the first semicolon.
    std::vector<TToken> T;
    std::vector<int> FMatch; // the matching parenthesis of each parenthesis; -1 for other tokens
};

// A stack pairs each ')' with the latest open '('. In `f(a(b))` token 1 pairs with 6 and 3 with 5.
// Every later step that jumps over a parenthesis reads FMatch, so an unbalanced statement has to
// be refused here, before those steps run.
void TTranslator::MatchParentheses() {
    FMatch.assign(T.size(), -1);
    std::vector<int> open;
    for (int i = 0; i < Count(); ++i) {
        if (Is(i, '(')) {
            open.push_back(i);
        } else if (Is(i, ')')) {
            if (open.empty()) {
                SyntaxError(QStringLiteral("hay un paréntesis de cierre sin abrir"));
            }
            FMatch[size_t(i)] = open.back();
            FMatch[size_t(open.back())] = i;
            open.pop_back();
        }
    }
    if (!open.empty()) {
        SyntaxError(QStringLiteral("hay un paréntesis sin cerrar"));
    }
}

// WITH [RECURSIVE] name [(columns)] AS [[NOT] MATERIALIZED] (query) [, name …]: the column lists are names,
// not calls.
void TTranslator::MarkCteColumnLists() {
    // Each WITH starts a walk over its comma-separated CTEs. A CTE name followed by '(' is marked
    // Handled, so Run does not take `name(columns)` for a call. The walk stops at the first shape
    // that does not fit and leaves the rest to the ordinary checks.
    for (int i = 0; i < Count(); ++i) {
        if (!IsWord(i, "with")) {
            continue;
        }
        int at = i + 1;
        if (IsWord(at, "recursive")) {
            ++at;
        }
        while (at < Count() && At(at).IsIdentifier()) {
            int next = at + 1;
            if (Is(next, '(')) {
                At(at).Handled = true;
                // Jumps over the column list through FMatch to reach AS.
                next = FMatch[size_t(next)] + 1;
            }
            if (!IsWord(next, "as")) {
                break;
            }
            ++next;
            if (IsWord(next, "not")) {
                ++next;
            }
            if (IsWord(next, "materialized")) {
                ++next;
            }
            if (!Is(next, '(')) {
                break;
            }
            // Jumps over the CTE's query; a comma right after it means another CTE follows.
            next = FMatch[size_t(next)] + 1;
            if (!Is(next, ',')) {
                break;
            }
            at = next + 1;
        }
    }
}

// Nested parentheses are skipped whole, so in `f(a, g(b, c), d)` only the two commas around g(…)
// count, giving three arguments.
std::vector<int> TTranslator::Commas(int AOpen) const {
    std::vector<int> commas;
    const int close = FMatch[size_t(AOpen)];
    for (int i = AOpen + 1; i < close; ++i) {
        if (Is(i, '(')) {
            i = FMatch[size_t(i)];
        } else if (Is(i, ',')) {
            commas.push_back(i);
        }
    }
    return commas;
}

// CAST(expression AS type): the type becomes the store's; the size in parentheses goes.
void TTranslator::Cast(int AIndex) {
    // AIndex is the word CAST, already known to be followed by '('. The last AS at the top level
    // of the parentheses separates the expression from the type, so an AS inside a nested CAST in
    // the expression is stepped over.
    const int open = AIndex + 1;
    const int close = FMatch[size_t(open)];
    int as = -1;
    for (int i = open + 1; i < close; ++i) {
        if (Is(i, '(')) {
            i = FMatch[size_t(i)];
        } else if (IsWord(i, "as")) {
            as = i;
        }
    }
    // The type must be a bare word: CAST(x AS "int") or a CAST with no type after AS is a syntax
    // error.
    if (as < 0 || as + 1 >= close || At(as + 1).Kind != TTokenKind::Word) {
        SyntaxError(QStringLiteral("CAST requiere \"expresión AS tipo\""));
    }
    // The word after the type, read only to recognise DOUBLE PRECISION.
    const QString next = as + 2 < close && At(as + 2).Kind == TTokenKind::Word ? At(as + 2).Lower : QString();
    const QString type = CastType(At(as + 1).Lower, next);
    if (type.isEmpty()) {
        Refuse(QStringLiteral("el tipo %1 no está permitido en CAST").arg(At(as + 1).Source));
    }
    // Everything from the type up to the closing parenthesis is emptied, sizes included, so `AS
    // varchar(20)` leaves `AS text`.
    ClearRange(as + 1, close - 1);
    At(as + 1).Out = type;
    At(AIndex).Handled = true;
}

// SELECT [DISTINCT] TOP n …: LIMIT n at the end of that query (before the parenthesis that closes it).
void TTranslator::Top(int AIndex) {
    // AIndex is a TOP that follows SELECT, DISTINCT or ALL. The count is a number literal, or a
    // number in parentheses, and `at` ends on the count's last token.
    int at = AIndex + 1;
    QString count;
    if (at < Count() && At(at).Kind == TTokenKind::Number) {
        count = At(at).Source;
    } else if (Is(at, '(') && at + 2 < Count() && At(at + 1).Kind == TTokenKind::Number && Is(at + 2, ')')) {
        count = At(at + 1).Source;
        at += 2;
    }
    // toLongLong succeeds only on a whole number: TOP 2.5, TOP (x) or a missing count is a syntax
    // error.
    bool whole = false;
    count.toLongLong(&whole);
    if (!whole) {
        SyntaxError(QStringLiteral("TOP requiere un número entero de filas"));
    }
    if (IsWord(at + 1, "percent") || (IsWord(at + 1, "with") && IsWord(at + 2, "ties"))) {
        Refuse(QStringLiteral("TOP solo admite un número de filas"));
    }
    // TOP and its count are dropped from the text sent.
    ClearRange(AIndex, at);
    // The query ends at the first ')' at its own level after the count, or else at the statement's
    // end. In `(SELECT TOP 3 a FROM t) UNION …` the text LIMIT 3 goes in just before that ')'.
    int end = Count() - 1;
    for (int i = at + 1; i < Count(); ++i) {
        if (Is(i, '(')) {
            i = FMatch[size_t(i)];
        } else if (Is(i, ')')) {
            end = i - 1;
            break;
        }
    }
    // Added as a Suffix, so it is still sent even if that token's Out was cleared; `+=` keeps a
    // suffix another rewrite put there.
    At(end).Suffix += QStringLiteral(" LIMIT ") + count;
}

// A call of an allowed function, with the Transact-SQL and SQLite spellings PostgreSQL lacks rewritten.
void TTranslator::Function(int AIndex) {
    // AIndex is a name followed by '('. `arguments` counts the top-level comma-separated parts, 0
    // for `f()`. Only names that AllowedFunction accepts get through; the spellings PostgreSQL
    // lacks are then rewritten, and other calls keep their text. Under Run the search path lists
    // SchemaName before pg_catalog, so a function of that name in the helper schema is found
    // first.
    TToken &name = At(AIndex);
    const int open = AIndex + 1;
    const int close = FMatch[size_t(open)];
    const bool empty = close == open + 1;
    const std::vector<int> commas = empty ? std::vector<int>() : Commas(open);
    const int arguments = empty ? 0 : int(commas.size()) + 1;
    const QString &f = name.Lower;
    if (!AllowedFunction(f)) {
        RefuseFunction(name.Source);
    }
    // ISNULL(a, b) and IFNULL(a, b) both become COALESCE(a, b).
    if (f == QLatin1String("isnull") || f == QLatin1String("ifnull")) {
        name.Out = QStringLiteral("COALESCE");
    } else if (f == QLatin1String("getdate")) {
        if (arguments != 0) {
            SyntaxError(QStringLiteral("GETDATE no lleva argumentos"));
        }
        // The server's clock and the stored form of a date-time, as on the SQLite store.
        name.Out = QStringLiteral("CAST('%1' AS text)").arg(SqliteDateTimeText(DateTimeUtil::Now()));
        // The parentheses are emptied too, so GETDATE() becomes a single literal text with the
        // time taken once, when the statement is translated.
        ClearRange(open, close);
    } else if (f == QLatin1String("iif")) {
        if (arguments != 3) {
            SyntaxError(QStringLiteral("IIF requiere tres argumentos"));
        }
        // IIF(c, a, b) becomes (CASE WHEN c THEN a ELSE b END): the name disappears, and the
        // parenthesis and the two commas carry the keywords.
        name.Out.clear();
        At(open).Out = QStringLiteral("(CASE WHEN ");
        At(commas[0]).Out = QStringLiteral(" THEN ");
        At(commas[1]).Out = QStringLiteral(" ELSE ");
        At(close).Out = QStringLiteral(" END)");
    } else if (f == QLatin1String("group_concat")) {
        if (arguments < 1 || arguments > 2) {
            SyntaxError(QStringLiteral("GROUP_CONCAT requiere uno o dos argumentos"));
        }
        // GROUP_CONCAT(x) becomes string_agg(CAST(x AS text), ',') and GROUP_CONCAT(x, s) becomes
        // string_agg(CAST(x AS text), s). A leading DISTINCT stays outside the CAST.
        name.Out = QStringLiteral("string_agg");
        int first = open + 1;
        if (IsWord(first, "distinct")) {
            ++first;
        }
        const int last = arguments == 2 ? commas[0] - 1 : close - 1;
        At(first).Prefix = QStringLiteral("CAST(") + At(first).Prefix;
        At(last).Suffix += QStringLiteral(" AS text)");
        if (arguments == 1) {
            At(close).Prefix = QStringLiteral(", ','");
        }
    } else if (f == QLatin1String("concat_ws")) {
        // Empty parts are skipped as NULL ones are (a text or not, each part is compared as its text).
        for (size_t c = 0; c < commas.size(); ++c) {
            // Wraps every part after the separator, so CONCAT_WS('-', a, b) sends CONCAT_WS('-',
            // SchemaName.nonempty(a), SchemaName.nonempty(b)). Empty parts become NULL, which
            // PostgreSQL's concat_ws leaves out.
            const int first = commas[c] + 1;
            const int last = c + 1 < commas.size() ? commas[c + 1] - 1 : close - 1;
            At(first).Prefix =
                QStringLiteral("%1.nonempty(").arg(QLatin1String(SchemaName)) + At(first).Prefix;
            At(last).Suffix += QLatin1Char(')');
        }
    } else if (f == QLatin1String("date") || f == QLatin1String("datetime") || f == QLatin1String("time") ||
               f == QLatin1String("julianday") || f == QLatin1String("strftime")) {
        // Qualified: unqualified, DATE(text) and TIME(…) read as conversions to PostgreSQL's types.
        name.Out = QStringLiteral("%1.%2").arg(QLatin1String(SchemaName), PostgresSqlText::QuotedName(f));
    } else if ((f == QLatin1String("max") || f == QLatin1String("min")) && arguments > 1) {
        // SQLite's max and min of several values (aggregates with one).
        name.Out = f == QLatin1String("max") ? QStringLiteral("GREATEST") : QStringLiteral("LEAST");
    }
}

// After the set-up steps, a single pass over the tokens first records each name in Spellings.
// Unless the token is Handled, it is then checked against forbidden objects, typed literals, U&
// names, session words and FOR locks, and rewritten for USER, the current-time words, TOP, CAST
// and calls. A token no step touches is sent as written.
TTranslation TTranslator::Run() {
    // Exactly one statement: trailing semicolons go, anything after the first one is refused.
    for (int i = 0; i < Count(); ++i) {
        // `SELECT 1;;` keeps only `SELECT 1`, while `SELECT 1; DELETE …` is refused because
        // something other than a semicolon follows.
        if (Is(i, ';')) {
            for (int j = i + 1; j < Count(); ++j) {
                if (!Is(j, ';')) {
                    Refuse(QStringLiteral("solo se permite una sentencia por consulta"));
                }
            }
            T.resize(size_t(i));
            break;
        }
    }
    // Also reached when the statement holds nothing but semicolons or comments.
    if (T.empty()) {
        throw ESqlStatementError(QStringLiteral("La sentencia SQL está vacía"));
    }
    // The first token decides the kind: SELECT, WITH or a query in parentheses. Anything that
    // would still write is stopped by TReadOnlyScope's READ ONLY setting, and RaiseStatementError
    // reports that as this same refusal.
    if (!(IsWord(0, "select") || IsWord(0, "with") || Is(0, '('))) {
        RefuseReadOnly();
    }
    // Must come before the pass, since the helpers jump over parentheses through FMatch.
    MatchParentheses();
    MarkCteColumnLists();

    TTranslation translation;
    QSet<QString> aliases;
    for (int i = 0; i < Count(); ++i) {
        TToken &token = At(i);
        // The first spelling of each name wins, except that a name after AS replaces it and can
        // then no longer be replaced. In `SELECT max(x) AS [Max] FROM t`, max is recorded first as
        // "max" and then as "Max" after AS, so the column comes back named Max.
        if (token.IsIdentifier() && (!translation.Spellings.contains(token.Lower) || IsWord(i - 1, "as")) &&
            !aliases.contains(token.Lower)) {
            translation.Spellings.insert(token.Lower, token.Source);
            if (IsWord(i - 1, "as")) {
                aliases.insert(token.Lower);
            }
        }
        // Handled tokens (CAST types, CTE names, cleared ranges) and tokens that are not names are
        // recorded above but not checked.
        if (token.Handled || !token.IsIdentifier()) {
            continue;
        }
        const bool call = Is(i + 1, '(');
        // Quoted names are checked as well, so neither pg_class nor "PG_CLASS" gets through, even
        // when not called.
        if (ForbiddenObject(token.Lower)) {
            if (call) {
                RefuseFunction(token.Source);
            }
            Refuse(QStringLiteral("el objeto %1 no es una tabla del almacén").arg(token.Source));
        }
        // A name just before a text makes a typed literal, unless the word is a keyword that takes
        // a value: `DATE '…'` is refused and `WHEN 'a'` passes. A quoted name before a text is
        // always refused.
        if (i + 1 < Count() && At(i + 1).Kind == TTokenKind::Text &&
            (token.Kind == TTokenKind::Name || !KeywordBeforeText(token.Lower))) {
            // N'…' with no blank between N and the quote: the N is dropped and the text stays as
            // it is.
            if (token.Kind == TTokenKind::Word && token.Lower == QLatin1String("n") &&
                At(i + 1).Lead.isEmpty()) {
                token.Out.clear(); // N'…': every text is Unicode here
                continue;
            }
            // A type's name before a text (DATE '…', E'…', "regclass" '…') reads the text as that type.
            Refuse(
                QStringLiteral("el literal con tipo %1 '…' no está permitido; use CAST").arg(token.Source));
        }
        if (token.Kind == TTokenKind::Word && token.Lower == QLatin1String("u") && Is(i + 1, '&') &&
            At(i + 1).Lead.isEmpty()) {
            // U&"…" spells a name with escapes, which would hide it from the checks.
            Refuse(QStringLiteral("los nombres y textos U&… no están permitidos"));
        }
        if (token.Kind == TTokenKind::Word) {
            // `FROM User` is sent as a quoted name, so PostgreSQL reads the table rather than the
            // current user. A [User] or "User" is already a quoted Name.
            if (token.Lower == QLatin1String("user")) {
                // The table [User]: unquoted, PostgreSQL reads the word as CURRENT_USER.
                token.Out = PostgresSqlText::QuotedName(token.Source);
                continue;
            }
            if (SessionValueWord(token.Lower)) {
                RefuseFunction(token.Source);
            }
            // FOR followed by any word (UPDATE, SHARE, NO KEY …) is refused. A FOR followed by a
            // symbol, or by nothing, is left alone.
            if (token.Lower == QLatin1String("for") && i + 1 < Count() &&
                At(i + 1).Kind == TTokenKind::Word) {
                // FOR UPDATE / FOR SHARE lock rows.
                RefuseReadOnly();
            }
            // Each becomes a fixed text of the server's UTC clock, taken at translation time.
            // CURRENT_DATE gives yyyy-MM-dd, CURRENT_TIME gives HH:mm:ss and CURRENT_TIMESTAMP
            // gives both, joined by a blank.
            if (token.Lower == QLatin1String("current_timestamp") ||
                token.Lower == QLatin1String("current_date") ||
                token.Lower == QLatin1String("current_time")) {
                // As SQLite gives them: texts of the universal time.
                const QDateTime now = QDateTime::currentDateTimeUtc();
                const QString format =
                    token.Lower == QLatin1String("current_date")   ? QStringLiteral("yyyy-MM-dd")
                    : token.Lower == QLatin1String("current_time") ? QStringLiteral("HH:mm:ss")
                                                                   : QStringLiteral("yyyy-MM-dd HH:mm:ss");
                token.Out = QStringLiteral("CAST('%1' AS text)").arg(now.toString(format));
                continue;
            }
            // TOP is read as a row count only right after SELECT, DISTINCT or ALL; anywhere else
            // it is an ordinary name, such as a column called Top.
            if (token.Lower == QLatin1String("top") && i > 0 &&
                (IsWord(i - 1, "select") || IsWord(i - 1, "distinct") || IsWord(i - 1, "all"))) {
                Top(i);
                continue;
            }
            if (call && token.Lower == QLatin1String("cast")) {
                Cast(i);
                continue;
            }
            // Keywords such as IN or EXISTS in front of '(' are not calls and need no function
            // check.
            if (call && KeywordBeforeParenthesis(token.Lower)) {
                continue;
            }
        }
        // Any other name followed by '(' is a call, quoted names included, so quoting a function's
        // name does not get it past AllowedFunction.
        if (call) {
            Function(i);
        }
    }

    QString &sql = translation.Sql;
    // The first token's Lead is dropped, so the text sent starts with the statement's first token.
    for (int i = 0; i < Count(); ++i) {
        const TToken &token = At(i);
        if (i > 0) {
            sql += token.Lead;
        }
        sql += token.Prefix + token.Out + token.Suffix;
    }
    return translation;
}

// ---- Running a statement ---------------------------------------------------------------------------------

QString ResultSizeText() {
    // Names the limit in bytes, so that the client knows to narrow the query with a condition.
    return QStringLiteral("El resultado de la consulta excede el tamaño máximo de una respuesta (%1 bytes); "
                          "acote la consulta con una condición")
        .arg(TSqlDialect::MaxResultBytes());
}

// Checked on the client's text and again on the translated one, since the rewrites (CAST,
// COALESCE, LIMIT, qualified names) can make it longer.
[[noreturn]] void TooLong() {
    Refuse(QStringLiteral("la sentencia SQL excede el tamaño máximo de %1 bytes")
               .arg(TSqlDialect::MaxStatementBytes));
}

// A failed statement's error as the client reads it, in the SQLite store's words where they meet.
[[noreturn]] void RaiseStatementError(const QString &AState, const QString &AMessage, qint64 AElapsedMs) {
    // SQLSTATE 25006 is PostgreSQL's error for a write in a read-only transaction. A write that
    // got past the checks is therefore reported with the same refusal as a statement that is not a
    // SELECT.
    if (AState == QLatin1String("25006")) {
        RefuseReadOnly();
    }
    // 57014 is a cancelled statement, whether by statement_timeout or by a cancel from elsewhere.
    // The time limit is in milliseconds and nine tenths of it draws the line: with a limit of
    // 30000 ms, a cancel at 27000 ms or later reads as a timeout and an earlier one as the server
    // stopping. Run's own cancel for an oversized result never reaches here, because Run raises
    // the size error first.
    if (AState == QLatin1String("57014")) {
        const int limit = TSqliteDatabase::StatementTimeLimit();
        // Cancelled before its time ran out: the server is stopping.
        const QString text =
            limit > 0 && AElapsedMs >= limit * 9 / 10
                ? QStringLiteral("La sentencia excedió el tiempo máximo de ejecución (%1 s) y se canceló")
                      .arg(limit / 1000.0)
                : QStringLiteral("El servidor se está deteniendo; la operación se canceló");
        throw ESqlStatementError(QStringLiteral("Error al ejecutar la sentencia SQL: ") + text);
    }
    // Class 42 (syntax, unknown names and functions) is found before the statement runs.
    if (AState.startsWith(QLatin1String("42"))) {
        SyntaxError(AMessage);
    }
    throw ESqlStatementError(QStringLiteral("Error al ejecutar la sentencia SQL: ") + AMessage);
}

// The result's primary message when there is one; otherwise the connection's last error with its
// trailing newline trimmed, as after a failed send that gives no result.
QString ErrorMessage(const PGresult *AResult, PGconn *AConn) {
    QString message =
        AResult ? QString::fromUtf8(PQresultErrorField(AResult, PG_DIAG_MESSAGE_PRIMARY)) : QString();
    if (message.isEmpty()) {
        message = QString::fromUtf8(PQerrorMessage(AConn)).trimmed();
    }
    return message;
}

// The connection's statements run inside this: a READ ONLY transaction, or a savepoint made read-only when
// the connection is inside a transaction of its own (a row just written, read back before the commit). Both
// end rolled back, so the settings made for the client's statement go with them.
class TReadOnlyScope {
public:
    // The transaction status picks the form. When the connection is idle a new READ ONLY
    // transaction starts; otherwise a savepoint opens inside the caller's transaction, and SET
    // LOCAL transaction_read_only makes the rest read-only until the rollback. The search path
    // puts SchemaName first, so its functions and operators such as LIKE's take over from
    // pg_catalog's, and a view there named like a table is read instead of that table.
    explicit TReadOnlyScope(TPostgresDatabase &ADb) : FDb(ADb), FConn(ADb.Handle()) {
        FNested = PQtransactionStatus(FConn) != PQTRANS_IDLE;
        // One round trip: the transaction (or savepoint) and its settings.
        const QByteArray begin = QStringLiteral("%1; SET LOCAL transaction_read_only = on; "
                                                "SET LOCAL statement_timeout = %2; "
                                                "SET LOCAL search_path = %3, pg_catalog, public; "
                                                "SET LOCAL standard_conforming_strings = on")
                                     .arg(FNested ? QStringLiteral("SAVEPOINT kolm_client_sql")
                                                  : QStringLiteral("BEGIN READ ONLY"))
                                     .arg(TSqliteDatabase::StatementTimeLimit())
                                     .arg(QLatin1String(SchemaName))
                                     .toUtf8();
        // If the opening fails, End rolls back whatever did start before the error is passed on in
        // the client's words. A constructor that throws never reaches the destructor, so End has
        // to be called here.
        try {
            PQclear(FDb.Check(PQexec(FConn, begin.constData())));
        } catch (const EStoreError &error) {
            End();
            throw ESqlStatementError(QStringLiteral("Error al ejecutar la sentencia SQL: ") +
                                     error.Message());
        }
    }
    ~TReadOnlyScope() { End(); }
    TReadOnlyScope(const TReadOnlyScope &) = delete;
    TReadOnlyScope &operator=(const TReadOnlyScope &) = delete;

private:
    // Rolls back what was begun, if it was: a savepoint only when the connection's own transaction is
    // still open around it.
    void End() {
        // A savepoint is rolled back and released only while the outer transaction is still open.
        // A failed statement leaves that transaction aborted but not idle, and ROLLBACK TO
        // SAVEPOINT makes it usable again for the caller.
        if (FNested) {
            if (PQtransactionStatus(FConn) != PQTRANS_IDLE) {
                PQclear(PQexec(FConn,
                               "ROLLBACK TO SAVEPOINT kolm_client_sql; RELEASE SAVEPOINT kolm_client_sql"));
            }
        } else if (PQtransactionStatus(FConn) != PQTRANS_IDLE) {
            // The scope's own transaction is always rolled back, since nothing in it is meant to
            // be kept.
            PQclear(PQexec(FConn, "ROLLBACK"));
        }
    }

    TPostgresDatabase &FDb;
    PGconn *FConn;
    bool FNested = false;
};

// Columns that never leave the server: a client's statement reads them as NULL.
struct THiddenColumn {
    const char *Table;
    const char *Column;
};
// Names as the schema spells them: Hidden compares them with the schema's definitions, and
// SetupStatements lowers them for PostgreSQL.
constexpr THiddenColumn HiddenColumns[] = {{"User", "Password"}, {"UserSession", "TokenHash"}};

// An exact, case-sensitive comparison with the schema's own names, which Origins takes from
// TAppServerSchema.
bool Hidden(const TTableDef *ATable, const TColumnDef *AColumn) {
    for (const THiddenColumn &hidden : HiddenColumns) {
        if (ATable->Name == QLatin1String(hidden.Table) && AColumn->Name == QLatin1String(hidden.Column)) {
            return true;
        }
    }
    return false;
}

// A result column's table and column in the schema, found from the table's OID and column number.
struct TOrigin {
    const TTableDef *Table = nullptr;
    const TColumnDef *Column = nullptr;
};

// The schema's tables and columns by OID, per connection: a connection's OIDs stay valid for its life (the
// store's tables are never dropped while the server runs; the views in `kolm_sql` are made again only by
// the set-up, before any connection reads).
struct TOidCache {
    // Guards Connections, which every caller of Origins shares.
    std::mutex Mutex;
    struct TConnection {
        // The backend process the entries were read from. A different PID on the same PGconn
        // pointer means a new session, and its old entries are dropped.
        int BackendPid = 0;
        // nullptr for an OID that belongs to no schema table (a view or a catalog), so that it is
        // not looked up again.
        std::unordered_map<Oid, const TTableDef *> Tables;
        // Keyed by table OID and attribute number, as PQftable and PQftablecol report them.
        std::map<std::pair<Oid, int>, const TColumnDef *> Columns;
    };
    std::unordered_map<const PGconn *, TConnection> Connections;
};

// Created once, on first use, and never deleted.
TOidCache &OidCache() {
    static TOidCache *cache = new TOidCache;
    return *cache;
}

// Finds each result column's schema table and column, left empty for an expression or a column of
// an unknown relation. The cache is first read under the lock. The missing table OIDs are then
// looked up in one catalog query without the lock, and the answers are stored and read back under
// the lock again.
std::vector<TOrigin> Origins(PGconn *AConn, const PGresult *AResult, int ACount) {
    std::vector<TOrigin> origins(static_cast<size_t>(ACount));
    std::vector<Oid> tables(static_cast<size_t>(ACount));
    bool any = false;
    for (int i = 0; i < ACount; ++i) {
        tables[size_t(i)] = PQftable(AResult, i);
        // When no column comes from a table (`SELECT 1`), no lock is taken and no query runs.
        any = any || (tables[size_t(i)] != InvalidOid && PQftablecol(AResult, i) > 0);
    }
    if (!any) {
        return origins;
    }
    TOidCache &cache = OidCache();
    const int pid = PQbackendPID(AConn);
    QStringList missing;
    {
        std::lock_guard lock(cache.Mutex);
        TOidCache::TConnection &connection = cache.Connections[AConn];
        // The same pointer may serve a new backend after a reconnect, where the old OIDs would no
        // longer mean the same tables.
        if (connection.BackendPid != pid) {
            connection = {};
            connection.BackendPid = pid;
        }
        for (Oid table : tables) {
            // Each unknown OID is asked for only once, even when several columns come from its
            // table.
            if (table != InvalidOid && !connection.Tables.count(table) &&
                !missing.contains(QString::number(table))) {
                missing << QString::number(table);
            }
        }
    }
    if (!missing.isEmpty()) {
        // The OIDs travel as one array parameter, such as {16384,16390}, so the text of the
        // catalog query never changes. The query runs on the same connection, inside the
        // statement's read-only scope.
        const QByteArray oids = "{" + missing.join(QLatin1Char(',')).toLatin1() + "}";
        const char *values[] = {oids.constData()};
        PGresult *result =
            PQexecParams(AConn,
                         "SELECT c.oid, c.relname, a.attnum, a.attname FROM pg_catalog.pg_class c"
                         " JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid"
                         " WHERE c.oid = ANY ($1::oid[]) AND a.attnum > 0 AND NOT a.attisdropped",
                         1, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(result) != PGRES_TUPLES_OK) {
            const QString message = ErrorMessage(result, AConn);
            PQclear(result);
            throw ESqlStatementError(QStringLiteral("Error al ejecutar la sentencia SQL: ") + message);
        }
        std::lock_guard lock(cache.Mutex);
        TOidCache::TConnection &connection = cache.Connections[AConn];
        for (const QString &table : missing) {
            // Every asked OID is first stored as nullptr, so one that matches no schema table is
            // remembered as such.
            connection.Tables[table.toUInt()] = nullptr;
        }
        for (int r = 0; r < PQntuples(result); ++r) {
            const Oid table = QByteArray(PQgetvalue(result, r, 0)).toUInt();
            // Only tables the schema knows by their relname get a definition. Their columns are
            // matched by name and stored under their attribute number.
            const TTableDef *def = TAppServerSchema::FindTable(QString::fromUtf8(PQgetvalue(result, r, 1)));
            connection.Tables[table] = def;
            if (def) {
                connection.Columns[{table, QByteArray(PQgetvalue(result, r, 2)).toInt()}] =
                    def->FindColumn(QString::fromUtf8(PQgetvalue(result, r, 3)));
            }
        }
        PQclear(result);
    }
    std::lock_guard lock(cache.Mutex);
    const TOidCache::TConnection &connection = cache.Connections[AConn];
    for (int i = 0; i < ACount; ++i) {
        // A column counts as known only when both its table and its column number were found; any
        // other keeps an empty origin.
        const auto table = connection.Tables.find(tables[size_t(i)]);
        if (table == connection.Tables.end() || !table->second) {
            continue;
        }
        const auto column = connection.Columns.find({tables[size_t(i)], PQftablecol(AResult, i)});
        if (column != connection.Columns.end() && column->second) {
            origins[size_t(i)] = {table->second, column->second};
        }
    }
    return origins;
}

// Only for these text types does Run widen Size to the longest value read.
bool IsSizedText(TFieldType AType) {
    return AType == ftWideString || AType == ftString;
}

// How Run weighs a result against the limit: Values as the rows in memory, for OpenQuery; Packet
// as an estimate of the encoded packet, for OpenQueryPacket.
enum class TSizeCount { Values, Packet };

// Translates the statement, runs it read-only and builds the result. Columns are named and typed
// only after every row has been read, because the row description arrives with the first row and
// untyped columns take their type from the values.
TQueryResult Run(TPostgresDatabase &ADb, const QString &ASql, const QHash<QString, TFieldType> &ATypeMap,
                 TSizeCount ACount) {
    // A UTF-16 text never has more units than its UTF-8 form has bytes.
    if (ASql.size() > TSqlDialect::MaxStatementBytes) {
        TooLong();
    }
    const TTranslation translation = TTranslator(Tokenize(ASql)).Run();
    const QByteArray sql = translation.Sql.toUtf8();
    // Rewrites can lengthen the text, so the limit is checked again on the UTF-8 bytes that are
    // actually sent.
    if (sql.size() > TSqlDialect::MaxStatementBytes) {
        TooLong();
    }

    PGconn *conn = ADb.Handle();
    // Made before the query, so every exit below, whether by throw or by return, rolls back the
    // statement's transaction.
    TReadOnlyScope scope(ADb);
    const auto started = std::chrono::steady_clock::now();
    // One row at a time, so that a result past the size limit stops being read when it passes it.
    if (!PQsendQueryParams(conn, sql.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
        throw ESqlStatementError(QStringLiteral("Error al ejecutar la sentencia SQL: ") +
                                 ErrorMessage(nullptr, conn));
    }
    // Must follow the send at once, before the first PQgetResult; each row then comes as its own
    // PGRES_SINGLE_TUPLE result.
    PQsetSingleRowMode(conn);

    TQueryResult result;
    // Stays -1 until the first result carrying a row description arrives.
    int count = -1;
    std::vector<Oid> types;
    std::vector<TOrigin> origins;
    PGresult *description = nullptr;
    QString errorState;
    QString errorMessage;
    bool tooLarge = false;
    qint64 bytes = 0;
    // Results are taken until PQgetResult returns null, even after an error or the size stop, so
    // that the connection is free for its next statement.
    while (PGresult *part = PQgetResult(conn)) {
        const ExecStatusType status = PQresultStatus(part);
        if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
            // The first tuple result is kept whole as the description (names, types, table OIDs)
            // and freed only at the end; its own row is read from it through `rows`.
            if (count < 0) {
                count = PQnfields(part);
                types.resize(size_t(count));
                for (int i = 0; i < count; ++i) {
                    types[size_t(i)] = PQftype(part, i);
                }
                description = part;
                part = nullptr;
            }
            const PGresult *rows = part ? part : description;
            // After the size stop or an error, the remaining results are only drained.
            if (status == PGRES_SINGLE_TUPLE && !tooLarge && errorState.isEmpty()) {
                VariantList row;
                row.reserve(count);
                // Values counts each row's list and variants, plus two bytes per text character or
                // blob byte. Packet counts one byte for a NULL, 5 plus the length for a text or
                // blob, and 9 for any other value. A row of 'abc' and 7 thus counts 5 + 3 + 9 = 17
                // bytes under Packet.
                bytes += ACount == TSizeCount::Values
                             ? qint64(sizeof(VariantList)) + qint64(count) * qint64(sizeof(Variant))
                             : 0;
                for (int i = 0; i < count; ++i) {
                    if (PQgetisnull(rows, 0, i)) {
                        row << Variant::Null();
                        bytes += ACount == TSizeCount::Packet ? 1 : 0;
                        continue;
                    }
                    // PQgetlength gives the size of the value's text form; for a blob, the decoded
                    // size counts instead.
                    const int length = PQgetlength(rows, 0, i);
                    Variant value = PostgresValue(PQgetvalue(rows, 0, i), length, types[size_t(i)]);
                    const bool variable = value.Type() == VarType::String || value.Type() == VarType::Bytes;
                    const qint64 valueBytes =
                        value.Type() == VarType::Bytes ? value.ToBytes().size() : length;
                    bytes += ACount == TSizeCount::Values ? (variable ? valueBytes * 2 : 0)
                                                          : (variable ? 5 + valueBytes : 9);
                    row << std::move(value);
                }
                result.Rows.push_back(std::move(row));
                // The rows read so far are dropped and the server is asked to cancel. Rows already
                // on their way still arrive, and the loop drains them.
                if (bytes > TSqlDialect::MaxResultBytes()) {
                    tooLarge = true;
                    result.Rows.clear();
                    if (PGcancel *cancel = PQgetCancel(conn)) {
                        char error[256];
                        PQcancel(cancel, error, sizeof error);
                        PQfreeCancel(cancel);
                    }
                }
            }
        } else if (status != PGRES_COMMAND_OK && errorState.isEmpty()) {
            errorState = QString::fromLatin1(PQresultErrorField(part, PG_DIAG_SQLSTATE));
            if (errorState.isEmpty()) {
                errorState = QStringLiteral("XX000"); // no code from the server: the connection failed
            }
            errorMessage = ErrorMessage(part, conn);
        }
        PQclear(part);
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    // Checked before any error, because the cancel sent above ends the statement with a
    // cancellation error that must not replace the size message.
    if (tooLarge) {
        PQclear(description);
        throw ESqlStatementError(ResultSizeText());
    }
    // count < 0 means that no row description came at all.
    if (!errorState.isEmpty() || count < 0) {
        PQclear(description);
        if (count < 0 && errorState.isEmpty()) {
            // A statement without rows to give (a write refused before it got here, a utility statement).
            RefuseReadOnly();
        }
        RaiseStatementError(errorState, errorMessage, elapsed);
    }
    // A result without columns is refused as well.
    if (count == 0) {
        PQclear(description);
        RefuseReadOnly();
    }
    // The description is freed before an error from Origins is passed on.
    try {
        origins = Origins(conn, description, count);
    } catch (...) {
        PQclear(description);
        throw;
    }

    // Marks which columns already have a type, from the caller's map or from the column's schema
    // definition.
    std::vector<bool> known(size_t(count), false);
    result.Fields.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        TFieldDef &field = result.Fields[size_t(i)];
        const QString name = QString::fromUtf8(PQfname(description, i));
        const TOrigin &origin = origins[size_t(i)];
        // Uses the name as the statement spelled it, so `select Total from t` gives Total rather
        // than PostgreSQL's lower-cased total. Failing that, it uses the schema column's name, and
        // then the server's.
        field.Name = translation.Spellings.value(name.toLower(), origin.Column ? origin.Column->Name : name);
        // A hidden column is a NULL of the view, not the table's column: on SQLite reading it gives an
        // expression's NULL, without origin or declared type.
        const bool fromTable = origin.Column && !Hidden(origin.Table, origin.Column);
        if (fromTable) {
            field.Origin = origin.Table->Name + QLatin1Char('.') + origin.Column->Name;
        }
        // The caller's map comes first; the schema's type is the fallback, and only for table
        // columns.
        if (TSqlDialect::ApplyMappedType(field, ATypeMap)) {
            known[size_t(i)] = true;
        } else if (fromTable) {
            field.DataType = TSqlDialect::FieldTypeOf(origin.Column->Type);
            field.Size = origin.Column->Size;
            known[size_t(i)] = true;
        }
    }
    // Freed here, since nothing below reads the description.
    PQclear(description);

    for (int i = 0; i < count; ++i) {
        TFieldDef &field = result.Fields[size_t(i)];
        if (!known[size_t(i)]) {
            // Columns still without a type (expressions, hidden columns) take one inferred from
            // their values.
            field.DataType = TSqlDialect::InferType(result.Rows, i, field.Size);
        }
        for (VariantList &row : result.Rows) {
            // Every value is converted to its column's final type, so a column reads the same way
            // in every row.
            row[i] = TSqlDialect::ConvertValue(row.at(i), field.DataType);
        }
        if (IsSizedText(field.DataType)) {
            // A declared size never hides a longer stored text.
            for (const VariantList &row : result.Rows) {
                // For example, a column declared with size 10 whose longest text has 14 characters
                // reports a size of 14.
                field.Size = std::max(field.Size, int(row.at(i).ToString().size()));
            }
        }
    }
    return result;
}

// ---- The schema kolm_sql ---------------------------------------------------------------------------------

} // namespace

// Only the check and the rewrite, without running: the same refusals and errors as OpenQuery gives
// for the statement's text.
QString Translate(const QString &ASql) {
    if (ASql.size() > TSqlDialect::MaxStatementBytes) {
        TooLong();
    }
    return TTranslator(Tokenize(ASql)).Run().Sql;
}

// The rows as a TQueryResult, weighed against the limit as values in memory.
TQueryResult OpenQuery(TPostgresDatabase &ADb, const QString &ASql,
                       const QHash<QString, TFieldType> &ATypeMap) {
    return Run(ADb, ASql, ATypeMap, TSizeCount::Values);
}

// The same result encoded as a packet, weighed against the limit by the packet's estimated bytes.
QByteArray OpenQueryPacket(TPostgresDatabase &ADb, const QString &ASql,
                           const QHash<QString, TFieldType> &ATypeMap) {
    return TPacketConversion::Encode(Run(ADb, ASql, ATypeMap, TSizeCount::Packet));
}

// The statements build, in order: the citext extension; the kolm_sql schema; a case-folding
// function; LIKE functions and operators over text and citext that fold case and refuse a pattern
// past MaxLikePatternBytes; text + text; SQLite's len, newid, nonempty, round, instr, like and
// typeof; the date functions built on moment; and the total aggregate. After them comes one view
// per table with hidden columns. Each statement can run again on every set-up, through CREATE OR
// REPLACE, IF NOT EXISTS, and operators made only when to_regoperator finds none.
QStringList SetupStatements() {
    // These texts go through the server's statement translation (PostgresSqlText): they hold no `?`, no
    // brackets and no upper-case letters inside double quotes.
    QStringList statements{
        QStringLiteral("CREATE EXTENSION IF NOT EXISTS citext"),
        QStringLiteral("CREATE SCHEMA IF NOT EXISTS kolm_sql"),
        // Case folding for LIKE: the ICU root locale's when the server has it, so that every letter folds
        // whatever the database's own locale is.
        QStringLiteral(
            "DO $$ BEGIN "
            "IF EXISTS (SELECT 1 FROM pg_catalog.pg_collation WHERE collname = 'und-x-icu') THEN "
            "EXECUTE 'CREATE OR REPLACE FUNCTION kolm_sql.fold(text) RETURNS text LANGUAGE sql "
            "IMMUTABLE STRICT PARALLEL SAFE AS ''SELECT pg_catalog.lower($1 COLLATE \"und-x-icu\")'''; "
            "ELSE "
            "EXECUTE 'CREATE OR REPLACE FUNCTION kolm_sql.fold(text) RETURNS text LANGUAGE sql "
            "IMMUTABLE STRICT PARALLEL SAFE AS ''SELECT pg_catalog.lower($1)'''; "
            "END IF; END $$"),
        // Raises the error of a pattern past the limit. Its argument is the pattern's length, so that the
        // planner, which computes immutable calls of constants in advance, only ever computes it for a
        // constant pattern that is too long.
        QStringLiteral("CREATE OR REPLACE FUNCTION kolm_sql.pattern_too_long(integer) RETURNS boolean "
                       "LANGUAGE plpgsql IMMUTABLE AS $$ BEGIN "
                       "RAISE EXCEPTION 'El patrón de LIKE excede el tamaño máximo de %1 bytes'; END $$")
            .arg(TSqlDialect::MaxLikePatternBytes),
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION kolm_sql.textlike(text, text) RETURNS boolean LANGUAGE sql "
            "IMMUTABLE STRICT PARALLEL SAFE AS $$ SELECT CASE WHEN pg_catalog.octet_length($2) > %1 "
            "THEN kolm_sql.pattern_too_long(pg_catalog.octet_length($2)) "
            "ELSE pg_catalog.textlike(kolm_sql.fold($1), kolm_sql.fold($2)) END $$")
            .arg(TSqlDialect::MaxLikePatternBytes),
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION kolm_sql.textnotlike(text, text) RETURNS boolean LANGUAGE sql "
            "IMMUTABLE STRICT PARALLEL SAFE AS $$ SELECT NOT kolm_sql.textlike($1, $2) $$"),
        QStringLiteral("CREATE OR REPLACE FUNCTION kolm_sql.citextlike(citext, citext) RETURNS boolean "
                       "LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS "
                       "$$ SELECT kolm_sql.textlike(CAST($1 AS text), CAST($2 AS text)) $$"),
        QStringLiteral("CREATE OR REPLACE FUNCTION kolm_sql.citextnotlike(citext, citext) RETURNS boolean "
                       "LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS "
                       "$$ SELECT NOT kolm_sql.textlike(CAST($1 AS text), CAST($2 AS text)) $$"),
        QStringLiteral("CREATE OR REPLACE FUNCTION kolm_sql.citexttextlike(citext, text) RETURNS boolean "
                       "LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS "
                       "$$ SELECT kolm_sql.textlike(CAST($1 AS text), $2) $$"),
        QStringLiteral("CREATE OR REPLACE FUNCTION kolm_sql.citexttextnotlike(citext, text) RETURNS boolean "
                       "LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS "
                       "$$ SELECT NOT kolm_sql.textlike(CAST($1 AS text), $2) $$"),
        QStringLiteral("CREATE OR REPLACE FUNCTION kolm_sql.textcat(text, text) RETURNS text LANGUAGE sql "
                       "IMMUTABLE STRICT PARALLEL SAFE AS $$ SELECT $1 OPERATOR(pg_catalog.||) $2 $$"),
        // Operators have no CREATE OR REPLACE: each is made once and then calls the function above.
        QStringLiteral(
            "DO $$ BEGIN "
            "IF pg_catalog.to_regoperator('kolm_sql.~~(text,text)') IS NULL THEN "
            "CREATE OPERATOR kolm_sql.~~ (FUNCTION = kolm_sql.textlike, LEFTARG = text, "
            "RIGHTARG = text); END IF; "
            "IF pg_catalog.to_regoperator('kolm_sql.!~~(text,text)') IS NULL THEN "
            "CREATE OPERATOR kolm_sql.!~~ (FUNCTION = kolm_sql.textnotlike, LEFTARG = text, "
            "RIGHTARG = text); END IF; "
            "IF pg_catalog.to_regoperator('kolm_sql.~~(citext,citext)') IS NULL THEN "
            "CREATE OPERATOR kolm_sql.~~ (FUNCTION = kolm_sql.citextlike, LEFTARG = citext, "
            "RIGHTARG = citext); END IF; "
            "IF pg_catalog.to_regoperator('kolm_sql.!~~(citext,citext)') IS NULL THEN "
            "CREATE OPERATOR kolm_sql.!~~ (FUNCTION = kolm_sql.citextnotlike, LEFTARG = citext, "
            "RIGHTARG = citext); END IF; "
            "IF pg_catalog.to_regoperator('kolm_sql.~~(citext,text)') IS NULL THEN "
            "CREATE OPERATOR kolm_sql.~~ (FUNCTION = kolm_sql.citexttextlike, LEFTARG = citext, "
            "RIGHTARG = text); END IF; "
            "IF pg_catalog.to_regoperator('kolm_sql.!~~(citext,text)') IS NULL THEN "
            "CREATE OPERATOR kolm_sql.!~~ (FUNCTION = kolm_sql.citexttextnotlike, LEFTARG = citext, "
            "RIGHTARG = text); END IF; "
            "IF pg_catalog.to_regoperator('kolm_sql.+(text,text)') IS NULL THEN "
            "CREATE OPERATOR kolm_sql.+ (FUNCTION = kolm_sql.textcat, LEFTARG = text, "
            "RIGHTARG = text); END IF; "
            "END $$"),
        // LEN ignores trailing blanks; numbers count the digits of their text.
        QStringLiteral("CREATE OR REPLACE FUNCTION kolm_sql.len(text) RETURNS bigint LANGUAGE sql IMMUTABLE "
                       "STRICT PARALLEL SAFE AS $$ SELECT pg_catalog.length(pg_catalog.rtrim($1, ' ')) $$"),
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION kolm_sql.len(bigint) RETURNS bigint LANGUAGE sql IMMUTABLE "
            "STRICT PARALLEL SAFE AS $$ SELECT pg_catalog.length(CAST($1 AS text)) $$"),
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION kolm_sql.len(double precision) RETURNS bigint LANGUAGE sql "
            "IMMUTABLE STRICT PARALLEL SAFE AS $$ SELECT pg_catalog.length(CAST($1 AS text)) $$"),
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION kolm_sql.newid() RETURNS text LANGUAGE sql VOLATILE "
            "PARALLEL SAFE AS $$ SELECT pg_catalog.upper(CAST(pg_catalog.gen_random_uuid() AS text)) $$"),
        // A text and anything else (an untyped literal or NULL is a text).
        QStringLiteral("CREATE OR REPLACE FUNCTION kolm_sql.nonempty(text) RETURNS text LANGUAGE sql "
                       "IMMUTABLE PARALLEL SAFE AS $$ SELECT NULLIF($1, '') $$"),
        QStringLiteral("CREATE OR REPLACE FUNCTION kolm_sql.nonempty(anynonarray) RETURNS text LANGUAGE sql "
                       "IMMUTABLE PARALLEL SAFE AS $$ SELECT NULLIF(CAST($1 AS text), '') $$"),
        QStringLiteral("CREATE OR REPLACE FUNCTION kolm_sql.round(double precision, integer) RETURNS double "
                       "precision LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS "
                       "$$ SELECT CAST(pg_catalog.round(CAST($1 AS numeric), $2) AS double precision) $$"),
        QStringLiteral("CREATE OR REPLACE FUNCTION kolm_sql.instr(text, text) RETURNS bigint LANGUAGE sql "
                       "IMMUTABLE STRICT PARALLEL SAFE AS $$ SELECT pg_catalog.strpos($1, $2) $$"),
        QStringLiteral("CREATE OR REPLACE FUNCTION kolm_sql.like(text, text) RETURNS boolean LANGUAGE sql "
                       "IMMUTABLE STRICT PARALLEL SAFE AS $$ SELECT kolm_sql.textlike($2, $1) $$"),
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION kolm_sql.like(text, text, text) RETURNS boolean LANGUAGE sql "
            "IMMUTABLE STRICT PARALLEL SAFE AS "
            "$$ SELECT kolm_sql.textlike($2, pg_catalog.like_escape($1, $3)) $$"),
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION kolm_sql.typeof(text) RETURNS text LANGUAGE sql "
            "IMMUTABLE PARALLEL SAFE AS $$ SELECT CASE WHEN $1 IS NULL THEN 'null' ELSE 'text' END $$"),
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION kolm_sql.typeof(anynonarray) RETURNS text LANGUAGE sql "
            "IMMUTABLE PARALLEL SAFE AS $$ SELECT CASE WHEN $1 IS NULL THEN 'null' "
            "WHEN pg_catalog.pg_typeof($1) IN (CAST('bigint' AS regtype), CAST('integer' AS regtype), "
            "CAST('smallint' AS regtype), CAST('boolean' AS regtype)) THEN 'integer' "
            "WHEN pg_catalog.pg_typeof($1) IN (CAST('double precision' AS regtype), "
            "CAST('real' AS regtype), CAST('numeric' AS regtype)) THEN 'real' "
            "WHEN pg_catalog.pg_typeof($1) = CAST('bytea' AS regtype) THEN 'blob' "
            "ELSE 'text' END $$"),
        // SQLite's date functions over the stored date texts: a moment ("now", a date, a date-time, a time
        // of day or a Julian day number) and its modifiers (start of …, weekday N, ± N units, months and
        // years as SQLite adds them) give a timestamp, or NULL where SQLite gives NULL.
        QStringLiteral(
            R"SQL(CREATE OR REPLACE FUNCTION kolm_sql.moment(text, _text) RETURNS timestamp LANGUAGE plpgsql STABLE AS $$
DECLARE t timestamp; m text; months integer;
BEGIN
  IF $1 IS NULL THEN RETURN NULL; END IF;
  m := pg_catalog.btrim($1);
  IF pg_catalog.lower(m) = 'now' THEN t := pg_catalog.timezone('UTC', pg_catalog.now());
  ELSIF m ~ '^\d{4}-\d{2}-\d{2}([ T]\d{2}:\d{2}(:\d{2}(\.\d+)?)?)?$' THEN
    BEGIN t := CAST(pg_catalog.replace(m, 'T', ' ') AS timestamp); EXCEPTION WHEN others THEN RETURN NULL; END;
  ELSIF m ~ '^\d{2}:\d{2}(:\d{2}(\.\d+)?)?$' THEN
    BEGIN t := CAST('2000-01-01 ' || m AS timestamp); EXCEPTION WHEN others THEN RETURN NULL; END;
  ELSIF m ~ '^[-+]?\d+(\.\d+)?$' THEN
    t := pg_catalog.timezone('UTC', pg_catalog.to_timestamp((CAST(m AS double precision) - 2440587.5) * 86400));
  ELSE RETURN NULL;
  END IF;
  FOREACH m IN ARRAY COALESCE($2, '{}') LOOP
    m := pg_catalog.lower(pg_catalog.btrim(m));
    IF m = 'start of month' THEN t := pg_catalog.date_trunc('month', t);
    ELSIF m = 'start of year' THEN t := pg_catalog.date_trunc('year', t);
    ELSIF m = 'start of day' THEN t := pg_catalog.date_trunc('day', t);
    ELSIF m IN ('utc', 'localtime', 'auto') THEN NULL;
    ELSIF m ~ '^weekday [0-6]$' THEN
      t := t + pg_catalog.make_interval(days => (CAST(pg_catalog.substr(m, 9) AS integer)
           - CAST(pg_catalog.date_part('dow', t) AS integer) + 7) % 7);
    ELSIF m ~ '^[-+]?\d+ *(month|year)s?$' THEN
      months := CAST(pg_catalog.substring(m, '^[-+]?\d+') AS integer);
      IF m ~ 'year' THEN months := months * 12; END IF;
      t := pg_catalog.date_trunc('month', t) + pg_catalog.make_interval(months => months)
           + (t - pg_catalog.date_trunc('month', t));
    ELSIF m ~ '^[-+]?\d+(\.\d+)? *(day|hour|minute|second)s?$' THEN
      t := t + CAST(m AS interval);
    ELSE RETURN NULL;
    END IF;
  END LOOP;
  RETURN t;
END $$)SQL"),
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION kolm_sql.date(text, VARIADIC _text DEFAULT '{}') RETURNS text "
            "LANGUAGE sql STABLE AS $$ SELECT pg_catalog.to_char(kolm_sql.moment($1, $2), 'YYYY-MM-DD') $$"),
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION kolm_sql.datetime(text, VARIADIC _text DEFAULT '{}') RETURNS "
            "text LANGUAGE sql STABLE AS "
            "$$ SELECT pg_catalog.to_char(kolm_sql.moment($1, $2), 'YYYY-MM-DD HH24:MI:SS') $$"),
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION kolm_sql.time(text, VARIADIC _text DEFAULT '{}') RETURNS text "
            "LANGUAGE sql STABLE AS $$ SELECT pg_catalog.to_char(kolm_sql.moment($1, $2), 'HH24:MI:SS') $$"),
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION kolm_sql.julianday(text, VARIADIC _text DEFAULT '{}') RETURNS "
            "double precision LANGUAGE sql STABLE AS $$ SELECT "
            "pg_catalog.date_part('epoch', kolm_sql.moment($1, $2)) / 86400.0 + 2440587.5 $$"),
        QStringLiteral(
            R"SQL(CREATE OR REPLACE FUNCTION kolm_sql.strftime(text, text, VARIADIC _text DEFAULT '{}') RETURNS text LANGUAGE plpgsql STABLE AS $$
DECLARE t timestamp; i integer := 1; c text; r text := ''; p text;
BEGIN
  t := kolm_sql.moment($2, $3);
  IF t IS NULL OR $1 IS NULL THEN RETURN NULL; END IF;
  WHILE i <= pg_catalog.length($1) LOOP
    c := pg_catalog.substr($1, i, 1);
    IF c = '%' AND i < pg_catalog.length($1) THEN
      i := i + 1;
      c := pg_catalog.substr($1, i, 1);
      p := CASE c
        WHEN 'd' THEN pg_catalog.to_char(t, 'DD')
        WHEN 'f' THEN pg_catalog.to_char(t, 'SS.MS')
        WHEN 'H' THEN pg_catalog.to_char(t, 'HH24')
        WHEN 'j' THEN pg_catalog.to_char(t, 'DDD')
        WHEN 'J' THEN CAST(pg_catalog.date_part('epoch', t) / 86400.0 + 2440587.5 AS text)
        WHEN 'm' THEN pg_catalog.to_char(t, 'MM')
        WHEN 'M' THEN pg_catalog.to_char(t, 'MI')
        WHEN 's' THEN CAST(CAST(pg_catalog.floor(pg_catalog.date_part('epoch', t)) AS bigint) AS text)
        WHEN 'S' THEN pg_catalog.to_char(t, 'SS')
        WHEN 'w' THEN CAST(CAST(pg_catalog.date_part('dow', t) AS integer) AS text)
        WHEN 'W' THEN pg_catalog.lpad(CAST((CAST(pg_catalog.date_part('doy', t) AS integer) + 6
                      - (CAST(pg_catalog.date_part('dow', t) AS integer) + 6) % 7) / 7 AS text), 2, '0')
        WHEN 'Y' THEN pg_catalog.to_char(t, 'YYYY')
        WHEN '%' THEN '%'
        END;
      IF p IS NULL THEN RETURN NULL; END IF;
      r := r || p;
    ELSE
      r := r || c;
    END IF;
    i := i + 1;
  END LOOP;
  RETURN r;
END $$)SQL"),
        QStringLiteral("CREATE OR REPLACE AGGREGATE kolm_sql.total(double precision) "
                       "(SFUNC = pg_catalog.float8pl, STYPE = double precision, INITCOND = '0')"),
    };
    // A view per table with hidden columns, of the table's columns as they are (columns added later come
    // with the next set-up), the hidden ones as NULL of their type.
    for (const THiddenColumn &hidden : HiddenColumns) {
        const QString table = QString::fromLatin1(hidden.Table).toLower();
        const QString column = QString::fromLatin1(hidden.Column).toLower();
        // For User and Password, the view lists every column of the table by number, with Password
        // replaced by a CAST(NULL AS its type) of the same name; a missing table makes no view.
        // When CREATE OR REPLACE VIEW is refused because the columns changed, the view is dropped
        // and created again.
        statements
            << QStringLiteral(
                   "DO $$ DECLARE columns text; BEGIN "
                   "SELECT pg_catalog.string_agg(CASE WHEN a.attname = '%2' "
                   "THEN pg_catalog.format('CAST(NULL AS %s) AS %I', "
                   "pg_catalog.format_type(a.atttypid, a.atttypmod), a.attname) "
                   "ELSE pg_catalog.format('t.%I', a.attname) END, ', ' ORDER BY a.attnum) INTO columns "
                   "FROM pg_catalog.pg_attribute a WHERE a.attrelid = "
                   "pg_catalog.to_regclass(pg_catalog.format('public.%I', '%1')) "
                   "AND a.attnum > 0 AND NOT a.attisdropped; "
                   "IF columns IS NULL THEN RETURN; END IF; "
                   "BEGIN EXECUTE pg_catalog.format('CREATE OR REPLACE VIEW kolm_sql.%I AS SELECT %s "
                   "FROM public.%I t', '%1', columns, '%1'); "
                   "EXCEPTION WHEN others THEN "
                   "EXECUTE pg_catalog.format('DROP VIEW IF EXISTS kolm_sql.%I', '%1'); "
                   "EXECUTE pg_catalog.format('CREATE VIEW kolm_sql.%I AS SELECT %s FROM public.%I t', "
                   "'%1', columns, '%1'); END; END $$")
                   .arg(table, column);
    }
    // The view statements come last, after the schema they are created in.
    return statements;
}

} // namespace PostgresClientSql
