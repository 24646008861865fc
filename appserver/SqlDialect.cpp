#include "SqlDialect.h"

#include "SqliteDatabase.h"

#include "DataPacket.h"
#include "RecordLayout.h"
#include "Util.h"
#include "WireProtocol.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUtf8StringView>
#include <QVarLengthArray>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <sqlite3.h>

namespace {

// See TSqlDialect::SetMaxResultBytes.
std::atomic<qint64> MaxResultBytesValue{TWireProtocol::DefaultMaxFrameSize};

QString ArgText(sqlite3_value *AValue) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(AValue));
    return text ? QString::fromUtf8(text, sqlite3_value_bytes(AValue)) : QString();
}

void ResultText(sqlite3_context *AContext, const QString &AText) {
    const QByteArray bytes = AText.toUtf8();
    sqlite3_result_text(AContext, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

void GetDateFunction(sqlite3_context *AContext, int, sqlite3_value **) {
    ResultText(AContext, SqliteDateTimeText(DateTimeUtil::Now()));
}

void LenFunction(sqlite3_context *AContext, int, sqlite3_value **AArgs) {
    if (sqlite3_value_type(AArgs[0]) == SQLITE_NULL) {
        sqlite3_result_null(AContext);
        return;
    }
    // SQL Server's LEN ignores trailing blanks.
    QString text = ArgText(AArgs[0]);
    while (text.endsWith(QLatin1Char(' '))) {
        text.chop(1);
    }
    sqlite3_result_int64(AContext, text.size());
}

// The longest text or blob a value may hold on the function's connection (SQLITE_LIMIT_LENGTH).
qint64 ValueLimit(sqlite3_context *AContext) {
    return sqlite3_limit(sqlite3_context_db_handle(AContext), SQLITE_LIMIT_LENGTH, -1);
}

// The non-empty texts of the arguments from `AFirst` on joined by `ASeparator`, as UTF-8 straight from
// SQLite's values into the result (NULL reads as empty). A result longer than the connection's value limit
// is refused before anything is allocated.
void ResultJoined(sqlite3_context *AContext, int AFirst, int ACount, sqlite3_value **AArgs,
                  const char *ASeparator, int ASeparatorBytes) {
    qint64 total = 0;
    int parts = 0;
    for (int i = AFirst; i < ACount; ++i) {
        sqlite3_value_text(AArgs[i]);
        const int bytes = sqlite3_value_bytes(AArgs[i]);
        if (bytes > 0) {
            total += bytes;
            ++parts;
        }
    }
    if (parts > 1) {
        total += qint64(ASeparatorBytes) * (parts - 1);
    }
    if (total > ValueLimit(AContext)) {
        sqlite3_result_error_toobig(AContext);
        return;
    }
    char *joined = static_cast<char *>(sqlite3_malloc64(sqlite3_uint64(total) + 1));
    if (!joined) {
        sqlite3_result_error_nomem(AContext);
        return;
    }
    char *at = joined;
    bool first = true;
    for (int i = AFirst; i < ACount; ++i) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(AArgs[i]));
        const int bytes = sqlite3_value_bytes(AArgs[i]);
        if (bytes <= 0) {
            continue;
        }
        if (!first && ASeparatorBytes > 0) {
            std::memcpy(at, ASeparator, size_t(ASeparatorBytes));
            at += ASeparatorBytes;
        }
        std::memcpy(at, text, size_t(bytes));
        at += bytes;
        first = false;
    }
    sqlite3_result_text64(AContext, joined, sqlite3_uint64(total), sqlite3_free, SQLITE_UTF8);
}

void ConcatFunction(sqlite3_context *AContext, int ACount, sqlite3_value **AArgs) {
    ResultJoined(AContext, 0, ACount, AArgs, nullptr, 0);
}

void ConcatWsFunction(sqlite3_context *AContext, int ACount, sqlite3_value **AArgs) {
    if (ACount < 1 || sqlite3_value_type(AArgs[0]) == SQLITE_NULL) {
        sqlite3_result_null(AContext);
        return;
    }
    // The separator's text, copied before the parts' texts are read.
    const auto *separator = reinterpret_cast<const char *>(sqlite3_value_text(AArgs[0]));
    const QByteArray copy(separator ? separator : "", sqlite3_value_bytes(AArgs[0]));
    ResultJoined(AContext, 1, ACount, AArgs, copy.constData(), int(copy.size()));
}

void NewIdFunction(sqlite3_context *AContext, int, sqlite3_value **) {
    ResultText(AContext, TSqlDialect::NewUUID());
}

// LIKE with % and _ over case-folded text; an optional escape character.
//
// The pattern is first read into steps (a literal character, `_` or `%`), then matched greedily with one
// remembered position: the last `%` and the text position it was tried at. A mismatch after a `%` lets that
// `%` take one character more and resumes from there, so no earlier `%` is ever revisited. Without
// recursion and in at most (text length + 1) × (pattern length) steps, whatever the pattern; a statement
// that has to stop (time limit, server stopping) ends a long match early.
enum class TLikeStep : char { Literal, One, Any };

struct TLikePattern {
    std::vector<TLikeStep> Steps;
    std::vector<QChar> Chars;
};

TLikePattern ParseLike(const QString &APattern, QChar AEscape) {
    TLikePattern pattern;
    pattern.Steps.reserve(size_t(APattern.size()));
    pattern.Chars.reserve(size_t(APattern.size()));
    for (qsizetype i = 0; i < APattern.size(); ++i) {
        const QChar c = APattern.at(i);
        if (c == QLatin1Char('%')) {
            // Consecutive `%` match what one does.
            if (pattern.Steps.empty() || pattern.Steps.back() != TLikeStep::Any) {
                pattern.Steps.push_back(TLikeStep::Any);
                pattern.Chars.push_back(c);
            }
            continue;
        }
        if (c == QLatin1Char('_')) {
            pattern.Steps.push_back(TLikeStep::One);
            pattern.Chars.push_back(c);
            continue;
        }
        QChar literal = c;
        if (!AEscape.isNull() && c == AEscape && i + 1 < APattern.size()) {
            literal = APattern.at(++i);
        }
        pattern.Steps.push_back(TLikeStep::Literal);
        pattern.Chars.push_back(literal);
    }
    return pattern;
}

enum class TLikeResult { NoMatch, Match, Stopped };

TLikeResult LikeMatch(const TLikePattern &APattern, const QString &AText) {
    const size_t steps = APattern.Steps.size();
    const qsizetype length = AText.size();
    size_t p = 0;
    qsizetype t = 0;
    size_t anyStep = steps; // the last `%` passed; none yet
    qsizetype anyText = 0;  // where the text after that `%` was last tried
    quint32 work = 0;
    while (t < length) {
        if ((++work & 0xffff) == 0 && TSqliteDatabase::StatementExpired()) {
            return TLikeResult::Stopped;
        }
        if (p < steps && APattern.Steps[p] == TLikeStep::Any) {
            anyStep = p++;
            anyText = t;
        } else if (p < steps && (APattern.Steps[p] == TLikeStep::One || APattern.Chars[p] == AText.at(t))) {
            ++p;
            ++t;
        } else if (anyStep < steps) {
            p = anyStep + 1;
            t = ++anyText;
        } else {
            return TLikeResult::NoMatch;
        }
    }
    while (p < steps && APattern.Steps[p] == TLikeStep::Any) {
        ++p;
    }
    return p == steps ? TLikeResult::Match : TLikeResult::NoMatch;
}

void LikeFunction(sqlite3_context *AContext, int ACount, sqlite3_value **AArgs) {
    // like(pattern, text[, escape]) — the argument order SQLite uses for "text LIKE pattern".
    if (sqlite3_value_type(AArgs[0]) == SQLITE_NULL || sqlite3_value_type(AArgs[1]) == SQLITE_NULL) {
        sqlite3_result_null(AContext);
        return;
    }
    QChar escape;
    if (ACount == 3) {
        const QString escapeText = ArgText(AArgs[2]);
        if (escapeText.size() != 1) {
            sqlite3_result_error(AContext, "ESCAPE expression must be a single character", -1);
            return;
        }
        escape = escapeText.at(0).toCaseFolded();
    }
    const int maxPattern =
        sqlite3_limit(sqlite3_context_db_handle(AContext), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
    if (sqlite3_value_bytes(AArgs[0]) > maxPattern) {
        const QByteArray message =
            QStringLiteral("El patrón de LIKE excede el tamaño máximo de %1 bytes").arg(maxPattern).toUtf8();
        sqlite3_result_error(AContext, message.constData(), int(message.size()));
        return;
    }
    const TLikePattern pattern = ParseLike(ArgText(AArgs[0]).toCaseFolded(), escape);
    const QString text = ArgText(AArgs[1]).toCaseFolded();
    switch (LikeMatch(pattern, text)) {
    case TLikeResult::Match:
        sqlite3_result_int(AContext, 1);
        break;
    case TLikeResult::NoMatch:
        sqlite3_result_int(AContext, 0);
        break;
    case TLikeResult::Stopped:
        sqlite3_result_error_code(AContext, SQLITE_INTERRUPT);
        break;
    }
}

// Columns that a client's statement reads as NULL however it names them (directly, through `*`, an
// alias, a subquery, a view or a CTE: SQLite reports every read of the underlying column).
bool HiddenColumn(const char *ATable, const char *AColumn) {
    return ATable && AColumn &&
           ((sqlite3_stricmp(ATable, "User") == 0 && sqlite3_stricmp(AColumn, "Password") == 0) ||
            (sqlite3_stricmp(ATable, "UserSession") == 0 && sqlite3_stricmp(AColumn, "TokenHash") == 0));
}

// The functions a client's statement may call: deterministic scalar and aggregate functions over its own
// values, the dialect's additions, and the date functions. Anything else (reading or changing connection
// state, loading code, registering tokenizers, building huge values) is refused when the statement is
// compiled.
bool AllowedFunction(const char *AName) {
    // SQLite's core and aggregate functions, the date functions (dates are stored as text), the
    // Transact-SQL additions of TSqlDialect::Register.
    static const char *const allowed[] = {
        "abs",      "avg",     "coalesce", "count",     "group_concat", "ifnull",    "iif",
        "instr",    "length",  "like",     "lower",     "ltrim",        "max",       "min",
        "nullif",   "replace", "round",    "rtrim",     "substr",       "substring", "sum",
        "total",    "trim",    "typeof",   "upper",     "date",         "datetime",  "julianday",
        "strftime", "time",    "concat",   "concat_ws", "getdate",      "len",       "newid"};
    if (!AName) {
        return false;
    }
    for (const char *name : allowed) {
        if (sqlite3_stricmp(AName, name) == 0) {
            return true;
        }
    }
    return false;
}

// Only reading is authorised while a client's statement is compiled; hidden columns read as NULL. A
// refused function's name is kept in the QByteArray that `AData` points to, for the error text.
int ReadOnlyAuthorizer(void *AData, int AAction, const char *AArg1, const char *AArg2, const char *,
                       const char *) {
    switch (AAction) {
    case SQLITE_READ:
        return HiddenColumn(AArg1, AArg2) ? SQLITE_IGNORE : SQLITE_OK;
    case SQLITE_FUNCTION:
        if (AllowedFunction(AArg2)) {
            return SQLITE_OK;
        }
        if (AData && AArg2) {
            *static_cast<QByteArray *>(AData) = QByteArray(AArg2);
        }
        return SQLITE_DENY;
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    default:
        return SQLITE_DENY;
    }
}

bool OnlyBlanksAndComments(const char *ATail) {
    const char *p = ATail;
    while (p && *p) {
        if (*p == ';' || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
            ++p;
        } else if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n') {
                ++p;
            }
        } else if (p[0] == '/' && p[1] == '*') {
            const char *end = strstr(p + 2, "*/");
            if (!end) {
                return true;
            }
            p = end + 2;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

void TSqlDialect::Register(sqlite3 *ADb) {
    const int flags = SQLITE_UTF8;
    const int deterministic = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function_v2(ADb, "GETDATE", 0, flags, nullptr, GetDateFunction, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(ADb, "LEN", 1, deterministic, nullptr, LenFunction, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(ADb, "CONCAT", -1, deterministic, nullptr, ConcatFunction, nullptr, nullptr,
                               nullptr);
    sqlite3_create_function_v2(ADb, "CONCAT_WS", -1, deterministic, nullptr, ConcatWsFunction, nullptr,
                               nullptr, nullptr);
    sqlite3_create_function_v2(ADb, "NEWID", 0, flags, nullptr, NewIdFunction, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(ADb, "like", 2, deterministic, nullptr, LikeFunction, nullptr, nullptr,
                               nullptr);
    sqlite3_create_function_v2(ADb, "like", 3, deterministic, nullptr, LikeFunction, nullptr, nullptr,
                               nullptr);
    sqlite3_limit(ADb, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, MaxLikePatternBytes);
}

void TSqlDialect::LimitClientConnection(sqlite3 *ADb) {
    sqlite3_limit(ADb, SQLITE_LIMIT_SQL_LENGTH, MaxStatementBytes);
    sqlite3_limit(ADb, SQLITE_LIMIT_LENGTH, MaxValueBytes);
}

void TSqlDialect::SetMaxResultBytes(qint64 ABytes) {
    MaxResultBytesValue = ABytes;
}

qint64 TSqlDialect::MaxResultBytes() {
    return MaxResultBytesValue;
}

QString TSqlDialect::NewUUID() {
    // The client's identities: version 4, from the system's random source taken a block at a time (asking
    // the kernel for every UUID would dominate the copy of a large store's stock).
    return TUtil::NewUUID();
}

TFieldType TSqlDialect::FieldTypeOf(TColumnType AType) {
    switch (AType) {
    case TColumnType::Integer:
        return ftInteger;
    case TColumnType::LargeInt:
        return ftLargeint;
    case TColumnType::String:
        return ftWideString;
    case TColumnType::Memo:
        return ftWideMemo;
    case TColumnType::Float:
        return ftFloat;
    case TColumnType::DateTime:
        return ftDateTime;
    case TColumnType::Date:
        return ftDate;
    case TColumnType::Blob:
        return ftBlob;
    }
    return ftWideMemo;
}

Variant TSqlDialect::ConvertValue(const Variant &AValue, TFieldType AType) {
    if (AValue.IsEmptyOrNull()) {
        return Variant::Null();
    }
    switch (AType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftShortint:
    case ftByte:
    case ftLargeint:
    case ftAutoInc:
    case ftLongWord:
        if (AValue.Type() == VarType::Integer) {
            return AValue;
        }
        if (AValue.Type() == VarType::Float) {
            return Variant(qint64(AValue.ToDecimal()));
        }
        {
            bool ok = false;
            const qint64 value = AValue.ToString().trimmed().toLongLong(&ok);
            return ok ? Variant(value) : Variant::Null();
        }
    case ftBoolean:
        if (AValue.Type() == VarType::String) {
            return Variant(AValue.ToString() != QLatin1String("0") && !AValue.ToString().isEmpty());
        }
        return Variant(AValue.ToInt64() != 0);
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftExtended:
    case ftSingle:
        if (AValue.Type() == VarType::String) {
            bool ok = false;
            const double value = AValue.ToString().trimmed().toDouble(&ok);
            return ok ? Variant(value) : Variant::Null();
        }
        return Variant(AValue.ToDouble());
    case ftDate:
    case ftDateTime:
    case ftTime:
    case ftTimeStamp:
        if (AValue.Type() == VarType::String) {
            TDateTime value = 0;
            return SqliteParseDateTime(AValue.ToString(), value) ? Variant::FromDateTime(value)
                                                                 : Variant::Null();
        }
        return Variant::FromDateTime(AValue.ToDateTime());
    case ftBlob:
    case ftBytes:
    case ftVarBytes:
    case ftGraphic:
    case ftTypedBinary:
        return AValue.Type() == VarType::Bytes ? AValue : Variant(AValue.ToString().toUtf8());
    default:
        if (AValue.Type() == VarType::Bytes) {
            return Variant(QString::fromUtf8(AValue.ToBytes()));
        }
        if (AValue.Type() == VarType::Float) {
            return Variant(QString::number(AValue.ToDouble(), 'g', 15));
        }
        return Variant(AValue.ToString());
    }
}

QHash<QString, TFieldType> TSqlDialect::ParseTypeMap(const QString &AJson) {
    QHash<QString, TFieldType> map;
    if (AJson.trimmed().isEmpty()) {
        return map;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(AJson.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        throw ESqlStatementError(
            QStringLiteral("El mapa de tipos no es un arreglo JSON válido: %1").arg(AJson));
    }
    for (const QJsonValue &entry : document.array()) {
        const QJsonObject object = entry.toObject();
        const QString name = object.value(QStringLiteral("fieldName")).toString();
        const QJsonValue type = object.value(QStringLiteral("fieldType"));
        if (name.isEmpty() || !type.isDouble()) {
            throw ESqlStatementError(QStringLiteral(
                "Cada elemento del mapa de tipos requiere \"fieldName\" y \"fieldType\" numérico"));
        }
        const int number = type.toInt(-1);
        const TFieldType fieldType = static_cast<TFieldType>(number);
        if (number < 0 || number >= FieldTypeCount || StorageKindOf(fieldType) == TStorageKind::None ||
            fieldType == ftDataSet) {
            throw ESqlStatementError(
                QStringLiteral("Tipo de campo %1 no soportado para \"%2\"").arg(number).arg(name));
        }
        map.insert(name.toUpper(), fieldType);
    }
    return map;
}

QString TSqlDialect::Rewrite(const QString &ASql) {
    static const QLatin1String IsNull("ISNULL");
    // Most statements have nothing to rewrite: they are passed on as they are, without a copy.
    if (!ASql.contains(IsNull, Qt::CaseInsensitive)) {
        return ASql;
    }
    QString result;
    result.reserve(ASql.size());
    QChar quote;
    for (qsizetype i = 0; i < ASql.size(); ++i) {
        const QChar c = ASql.at(i);
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            }
            result += c;
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('[')) {
            quote = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            result += c;
            continue;
        }
        // SQLite reads ISNULL as the postfix operator; the function of the same name is IFNULL.
        const bool wordStart =
            i == 0 || !(ASql.at(i - 1).isLetterOrNumber() || ASql.at(i - 1) == QLatin1Char('_'));
        if (wordStart && QStringView(ASql).mid(i, 6).compare(IsNull, Qt::CaseInsensitive) == 0) {
            qsizetype next = i + 6;
            while (next < ASql.size() && ASql.at(next).isSpace()) {
                ++next;
            }
            if (next < ASql.size() && ASql.at(next) == QLatin1Char('(')) {
                result += QStringLiteral("IFNULL");
                i += 5;
                continue;
            }
        }
        result += c;
    }
    return result;
}

namespace {

bool IsWordByte(char AByte) {
    const auto byte = static_cast<unsigned char>(AByte);
    return byte >= 0x80 || std::isalnum(byte) || byte == '_';
}

// The end of the quoted part that starts at `APos` (the position after its closing character, a doubled
// closing character being part of it), or -1 when it does not end.
qsizetype QuotedEnd(const QByteArray &ASql, qsizetype APos, char AClose) {
    for (qsizetype i = APos + 1; i < ASql.size(); ++i) {
        if (ASql.at(i) == AClose) {
            if (AClose != ']' && i + 1 < ASql.size() && ASql.at(i + 1) == AClose) {
                ++i;
                continue;
            }
            return i + 1;
        }
    }
    return -1;
}

} // namespace

QByteArray TSqlDialect::LiteralsAsParameters(const QByteArray &ASql, std::vector<QByteArray> &AValues) {
    AValues.clear();
    QByteArray shape;
    shape.reserve(ASql.size());
    // Per parenthesis depth: whether a SELECT there has not reached its FROM yet (its literals may make a
    // column of a nested statement, which may name a column of the outer one).
    std::vector<bool> selectList{true};
    int openSelectLists = 1;
    bool pastFrom = false;       // the outer statement's first FROM was read
    bool pastOrder = false;      // the outer statement's ORDER BY was read
    QByteArrayView previousWord; // a view into `ASql`
    const qsizetype size = ASql.size();
    qsizetype i = 0;
    const auto fail = [&AValues] {
        AValues.clear();
        return QByteArray();
    };
    while (i < size) {
        const char c = ASql.at(i);
        if (c == '\'' && !(i > 0 && IsWordByte(ASql.at(i - 1)))) {
            const qsizetype end = QuotedEnd(ASql, i, '\'');
            if (end < 0) {
                return fail();
            }
            if (pastFrom && !pastOrder && openSelectLists == 0) {
                if (int(AValues.size()) == MaxBoundLiterals) {
                    return fail();
                }
                AValues.push_back(ASql.mid(i + 1, end - i - 2).replace("''", "'"));
                shape += '?';
                // "?" followed by digits would be a numbered parameter.
                if (end < size && IsWordByte(ASql.at(end))) {
                    shape += ' ';
                }
            } else {
                shape.append(QByteArrayView(ASql).sliced(i, end - i));
            }
            previousWord = {};
            i = end;
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const qsizetype end = QuotedEnd(ASql, i, c == '[' ? ']' : c);
            if (end < 0) {
                return fail();
            }
            shape.append(QByteArrayView(ASql).sliced(i, end - i));
            previousWord = {};
            i = end;
        } else if (c == '-' && i + 1 < size && ASql.at(i + 1) == '-') {
            qsizetype end = ASql.indexOf('\n', i);
            end = end < 0 ? size : end;
            shape.append(QByteArrayView(ASql).sliced(i, end - i));
            i = end;
        } else if (c == '/' && i + 1 < size && ASql.at(i + 1) == '*') {
            const qsizetype close = ASql.indexOf("*/", i + 2);
            const qsizetype end = close < 0 ? size : close + 2;
            shape.append(QByteArrayView(ASql).sliced(i, end - i));
            i = end;
        } else if (c == '?' || c == ':' || c == '@' || c == '$' || c == '#') {
            // Parameters of the text's own (or no SQLite at all): left as they are.
            return fail();
        } else if (c == '(') {
            selectList.push_back(false);
            shape += c;
            previousWord = {};
            ++i;
        } else if (c == ')') {
            if (selectList.size() < 2) {
                return fail();
            }
            openSelectLists -= selectList.back() ? 1 : 0;
            selectList.pop_back();
            shape += c;
            previousWord = {};
            ++i;
        } else if (IsWordByte(c)) {
            qsizetype end = i;
            while (end < size && IsWordByte(ASql.at(end))) {
                ++end;
            }
            const QByteArrayView word = QByteArrayView(ASql).sliced(i, end - i);
            const bool outer = selectList.size() == 1;
            if (word.compare("SELECT", Qt::CaseInsensitive) == 0 && !selectList.back()) {
                selectList.back() = true;
                ++openSelectLists;
            } else if (word.compare("FROM", Qt::CaseInsensitive) == 0 && selectList.back() &&
                       previousWord.compare("DISTINCT", Qt::CaseInsensitive) != 0) {
                // "IS [NOT] DISTINCT FROM" compares; any other FROM ends its select list.
                selectList.back() = false;
                --openSelectLists;
                pastFrom = pastFrom || outer;
            } else if (outer && word.compare("ORDER", Qt::CaseInsensitive) == 0) {
                pastOrder = true;
            }
            previousWord = word;
            shape.append(word);
            i = end;
        } else {
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                previousWord = {};
            }
            shape += c;
            ++i;
        }
    }
    if (selectList.size() != 1 || AValues.empty()) {
        return fail();
    }
    return shape;
}

// The read-only guard of a connection that a statement cache serves: installed once and checking only while
// a client's statement is compiled (`Active`), since setting an authorizer makes SQLite compile every
// prepared statement of the connection again, the kept ones included.
struct TSqlDialect::TStatementCache::TGuard {
    sqlite3 *Db = nullptr;
    bool Active = false;
    QByteArray Refused; ///< the name of a refused function, for the error text
};

namespace {

int GuardAuthorizer(void *AData, int AAction, const char *AArg1, const char *AArg2, const char *ADatabase,
                    const char *ATrigger) {
    auto *guard = static_cast<TSqlDialect::TStatementCache::TGuard *>(AData);
    return guard->Active ? ReadOnlyAuthorizer(&guard->Refused, AAction, AArg1, AArg2, ADatabase, ATrigger)
                         : SQLITE_OK;
}

// Keeps the read-only guard on for as long as a client's statement lives: SQLite compiles a statement again
// inside a step when the schema changed since it was prepared (another connection created a table or a
// view), and that compilation must be checked as the first one was. With a statement cache the cache's guard
// of the connection is switched on and off; without one the authorizer is set and removed.
struct TAuthorizerScope {
    TAuthorizerScope(sqlite3 *ADb, TSqlDialect::TStatementCache *ACache) : Db(ADb) {
        if (ACache) {
            Guard = &ACache->GuardOf(ADb);
            Guard->Refused.clear();
            Guard->Active = true;
        } else {
            sqlite3_set_authorizer(Db, ReadOnlyAuthorizer, &OwnRefused);
        }
    }
    ~TAuthorizerScope() {
        if (Guard) {
            Guard->Active = false;
        } else {
            sqlite3_set_authorizer(Db, nullptr, nullptr);
        }
    }
    TAuthorizerScope(const TAuthorizerScope &) = delete;
    TAuthorizerScope &operator=(const TAuthorizerScope &) = delete;
    /// The name of a refused function, for the error text.
    QByteArray &Refused() { return Guard ? Guard->Refused : OwnRefused; }
    sqlite3 *Db;
    TSqlDialect::TStatementCache::TGuard *Guard = nullptr;
    QByteArray OwnRefused;
};

thread_local TSqlDialect::TStatementCache *CurrentStatementCache = nullptr;

// A kept statement's columns as they were described without a type map, for its next runs: valid while
// SQLite has not compiled the statement again (`Reprepares`).
struct TColumnsDescription {
    int Reprepares = 0;
    std::vector<TFieldDef> Fields;
    std::vector<bool> Known;
};

} // namespace

struct TSqlDialect::TStatementCache::TEntry {
    sqlite3 *Db = nullptr;
    QByteArray Text;
    std::unique_ptr<TSqliteStatement> Statement;
    std::shared_ptr<const TColumnsDescription> Columns; // may be empty
    qint64 Memory = 0;
};

TSqlDialect::TStatementCache::TStatementCache() : FPrevious(CurrentStatementCache) {
    CurrentStatementCache = this;
}

TSqlDialect::TStatementCache::~TStatementCache() {
    FEntries.clear();
    for (const std::unique_ptr<TGuard> &guard : FGuards) {
        sqlite3_set_authorizer(guard->Db, nullptr, nullptr);
    }
    CurrentStatementCache = FPrevious;
}

TSqlDialect::TStatementCache *TSqlDialect::TStatementCache::Current() {
    return CurrentStatementCache;
}

TSqlDialect::TStatementCache::TGuard &TSqlDialect::TStatementCache::GuardOf(sqlite3 *ADb) {
    for (const std::unique_ptr<TGuard> &guard : FGuards) {
        if (guard->Db == ADb) {
            return *guard;
        }
    }
    auto guard = std::make_unique<TGuard>();
    guard->Db = ADb;
    sqlite3_set_authorizer(ADb, GuardAuthorizer, guard.get());
    FGuards.push_back(std::move(guard));
    return *FGuards.back();
}

int TSqlDialect::TStatementCache::Count() const {
    return int(FEntries.size());
}

std::unique_ptr<TSqlDialect::TStatementCache::TEntry>
TSqlDialect::TStatementCache::Take(sqlite3 *ADb, const QByteArray &AText) {
    for (auto it = FEntries.end(); it != FEntries.begin();) {
        --it;
        if ((*it)->Db == ADb && (*it)->Text == AText) {
            std::unique_ptr<TEntry> entry = std::move(*it);
            FEntries.erase(it);
            FMemory -= entry->Memory;
            ++FHits;
            return entry;
        }
    }
    return nullptr;
}

void TSqlDialect::TStatementCache::Put(std::unique_ptr<TEntry> AEntry) {
    sqlite3_stmt *raw = AEntry->Statement->Handle();
    // A statement left in the middle of its rows would keep its read transaction (and hold back the WAL's
    // checkpoints) for as long as it is kept.
    sqlite3_reset(raw);
    sqlite3_clear_bindings(raw);
    if (AEntry->Text.size() > MaxTextBytes) {
        return;
    }
    AEntry->Memory = qint64(sqlite3_stmt_status(raw, SQLITE_STMTSTATUS_MEMUSED, 0)) + AEntry->Text.size();
    FMemory += AEntry->Memory;
    FEntries.push_back(std::move(AEntry));
    while (!FEntries.empty() && (FEntries.size() > size_t(MaxStatements) || FMemory > MaxMemoryBytes)) {
        FMemory -= FEntries.front()->Memory;
        FEntries.erase(FEntries.begin());
    }
}

namespace {

// Gives a client's statement to the thread's cache after its run, or finalizes it.
struct TStatementRelease {
    TSqlDialect::TStatementCache *Cache = nullptr; // nullptr: not to be kept
    sqlite3 *Db = nullptr;
    QByteArray Text;
    std::shared_ptr<const TColumnsDescription> Columns;
    void operator()(TSqliteStatement *AStatement) const {
        std::unique_ptr<TSqliteStatement> statement(AStatement);
        if (!Cache || Cache != CurrentStatementCache) {
            return;
        }
        try {
            auto entry = std::make_unique<TSqlDialect::TStatementCache::TEntry>();
            entry->Db = Db;
            entry->Text = Text;
            entry->Statement = std::move(statement);
            entry->Columns = Columns;
            Cache->Put(std::move(entry));
        } catch (...) {
            // Not kept: finalized.
        }
    }
};

// A client's statement compiled read-only, with the field definitions its declared or mapped column types
// give; `Known` is false for the columns whose type the values decide.
struct TPreparedQuery {
    std::unique_ptr<TAuthorizerScope> Authorizer; // destroyed after the statement
    std::unique_ptr<TSqliteStatement, TStatementRelease> Statement;
    sqlite3_stmt *Raw = nullptr;
    int Count = 0;
    std::vector<TFieldDef> Fields;
    std::vector<bool> Known;
    /// How often SQLite had compiled the statement again (after a schema change) when it was described.
    int Reprepares = 0;
};

// The field definitions of a compiled statement's columns.
void DescribeColumns(TPreparedQuery &AQuery, const QHash<QString, TFieldType> &ATypeMap);

// Describes the columns of a statement that is to be kept: a kept one without a type map takes the
// description of its last run (`AKept`) when SQLite has not compiled it again since; a new description is
// kept with the statement.
void DescribeKeptColumns(TPreparedQuery &AQuery, std::shared_ptr<const TColumnsDescription> AKept,
                         const QHash<QString, TFieldType> &ATypeMap) {
    if (!ATypeMap.isEmpty()) {
        DescribeColumns(AQuery, ATypeMap);
        return;
    }
    if (AKept && sqlite3_stmt_status(AQuery.Raw, SQLITE_STMTSTATUS_REPREPARE, 0) == AKept->Reprepares) {
        AQuery.Reprepares = AKept->Reprepares;
        AQuery.Count = int(AKept->Fields.size());
        AQuery.Fields = AKept->Fields;
        AQuery.Known = AKept->Known;
        AQuery.Statement.get_deleter().Columns = std::move(AKept);
        return;
    }
    DescribeColumns(AQuery, ATypeMap);
    auto described = std::make_shared<TColumnsDescription>();
    described->Reprepares = AQuery.Reprepares;
    described->Fields = AQuery.Fields;
    described->Known = AQuery.Known;
    AQuery.Statement.get_deleter().Columns = std::move(described);
}

// The query of a statement that goes back to `ACache` under `AText` after its run: a kept one, or one just
// compiled and checked.
TPreparedQuery KeptQuery(std::unique_ptr<TAuthorizerScope> AAuthorizer,
                         std::unique_ptr<TSqliteStatement> AStatement, TSqlDialect::TStatementCache &ACache, const QByteArray &AText,
                         std::shared_ptr<const TColumnsDescription> AColumns,
                         const QHash<QString, TFieldType> &ATypeMap) {
    TPreparedQuery query;
    query.Authorizer = std::move(AAuthorizer);
    query.Raw = AStatement->Handle();
    sqlite3 *db = sqlite3_db_handle(query.Raw);
    query.Statement = std::unique_ptr<TSqliteStatement, TStatementRelease>(
        AStatement.release(), TStatementRelease{&ACache, db, AText, nullptr});
    DescribeKeptColumns(query, std::move(AColumns), ATypeMap);
    return query;
}

// Binds a statement's literals, in order; false when SQLite refuses one.
bool BindLiterals(sqlite3_stmt *AStatement, const std::vector<QByteArray> &AValues) {
    for (size_t i = 0; i < AValues.size(); ++i) {
        if (sqlite3_bind_text(AStatement, int(i + 1), AValues[i].constData(), int(AValues[i].size()),
                              SQLITE_TRANSIENT) != SQLITE_OK) {
            return false;
        }
    }
    return true;
}

// A client's statement with its literals as parameters (`TSqlDialect::LiteralsAsParameters`): the kept
// statement of its shape with the literals bound, or the shape compiled and kept after its run, so that
// statements that differ only in their literals (a barcode, a code) are compiled once. Nothing when the text
// has no such literals, or SQLite does not accept the shape as one read-only statement taking exactly those
// parameters: the text is then compiled as it is, which gives the same result or refusal as ever.
std::optional<TPreparedQuery> PrepareShape(TSqliteDatabase &ADb, const QByteArray &ASql,
                                           TSqlDialect::TStatementCache &ACache,
                                           std::unique_ptr<TAuthorizerScope> &AAuthorizer,
                                           const QHash<QString, TFieldType> &ATypeMap) {
    std::vector<QByteArray> literals;
    const QByteArray shape = TSqlDialect::LiteralsAsParameters(ASql, literals);
    if (shape.isEmpty()) {
        return std::nullopt;
    }
    sqlite3 *db = ADb.Handle();
    std::unique_ptr<TSqliteStatement> statement;
    std::shared_ptr<const TColumnsDescription> columns;
    if (std::unique_ptr<TSqlDialect::TStatementCache::TEntry> kept = ACache.Take(db, shape)) {
        // Checked when it was compiled; compiled again (under the guard) if the schema changed.
        statement = std::move(kept->Statement);
        columns = std::move(kept->Columns);
    } else {
        sqlite3_stmt *raw = nullptr;
        const char *tail = nullptr;
        const int rc = sqlite3_prepare_v2(db, shape.constData(), int(shape.size()), &raw, &tail);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(raw);
            AAuthorizer->Refused().clear();
            return std::nullopt;
        }
        statement = std::make_unique<TSqliteStatement>(ADb, raw);
        if (!OnlyBlanksAndComments(tail) || !sqlite3_stmt_readonly(raw) || sqlite3_column_count(raw) == 0 ||
            sqlite3_bind_parameter_count(raw) != int(literals.size())) {
            return std::nullopt;
        }
    }
    if (!BindLiterals(statement->Handle(), literals)) {
        return std::nullopt;
    }
    return KeptQuery(std::move(AAuthorizer), std::move(statement), ACache, shape, std::move(columns), ATypeMap);
}

TPreparedQuery PrepareQuery(TSqliteDatabase &ADb, const QString &ASql,
                            const QHash<QString, TFieldType> &ATypeMap) {
    const auto tooLong = [] {
        return ESqlStatementError(
            QStringLiteral("Sentencia rechazada: la sentencia SQL excede el tamaño máximo de %1 bytes")
                .arg(TSqlDialect::MaxStatementBytes));
    };
    // A UTF-16 text never has more units than its UTF-8 form has bytes.
    if (ASql.size() > TSqlDialect::MaxStatementBytes) {
        throw tooLong();
    }
    const QByteArray sql = TSqlDialect::Rewrite(ASql).toUtf8();
    if (sql.size() > TSqlDialect::MaxStatementBytes) {
        throw tooLong();
    }
    if (OnlyBlanksAndComments(sql.constData())) {
        throw ESqlStatementError(QStringLiteral("La sentencia SQL está vacía"));
    }
    sqlite3 *db = ADb.Handle();
    TSqlDialect::TStatementCache *cache = TSqlDialect::TStatementCache::Current();
    auto authorizer = std::make_unique<TAuthorizerScope>(db, cache);
    if (cache && sql.size() > TSqlDialect::TStatementCache::MaxTextBytes) {
        cache = nullptr;
    }
    if (cache) {
        if (std::optional<TPreparedQuery> bound = PrepareShape(ADb, sql, *cache, authorizer, ATypeMap)) {
            return std::move(*bound);
        }
        if (std::unique_ptr<TSqlDialect::TStatementCache::TEntry> kept = cache->Take(db, sql)) {
            // Checked when it was compiled; compiled again (under the guard above) if the schema changed.
            return KeptQuery(std::move(authorizer), std::move(kept->Statement), *cache, sql,
                             std::move(kept->Columns), ATypeMap);
        }
    }
    sqlite3_stmt *raw = nullptr;
    const char *tail = nullptr;
    const QByteArray &refusedFunction = authorizer->Refused();
    const int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &raw, &tail);
    if (rc != SQLITE_OK) {
        const QString message = ADb.LastError();
        sqlite3_finalize(raw);
        if (!refusedFunction.isEmpty()) {
            throw ESqlStatementError(QStringLiteral("Sentencia rechazada: la función %1 no está permitida")
                                         .arg(QString::fromUtf8(refusedFunction)));
        }
        if ((rc & 0xff) == SQLITE_AUTH) {
            throw ESqlStatementError(
                QStringLiteral("Sentencia rechazada: solo se permite una sentencia SELECT de solo lectura"));
        }
        throw ESqlStatementError(QStringLiteral("Error en la sentencia SQL: %1").arg(message));
    }
    TPreparedQuery query;
    query.Authorizer = std::move(authorizer);
    query.Statement = std::unique_ptr<TSqliteStatement, TStatementRelease>(new TSqliteStatement(ADb, raw),
                                                                           TStatementRelease{});
    query.Raw = raw;
    if (!OnlyBlanksAndComments(tail)) {
        throw ESqlStatementError(
            QStringLiteral("Sentencia rechazada: solo se permite una sentencia por consulta"));
    }
    if (!sqlite3_stmt_readonly(raw) || sqlite3_column_count(raw) == 0) {
        throw ESqlStatementError(
            QStringLiteral("Sentencia rechazada: solo se permite una sentencia SELECT de solo lectura"));
    }
    if (cache) {
        query.Statement.get_deleter() = TStatementRelease{cache, db, sql, nullptr};
        DescribeKeptColumns(query, nullptr, ATypeMap);
    } else {
        DescribeColumns(query, ATypeMap);
    }
    return query;
}

void DescribeColumns(TPreparedQuery &AQuery, const QHash<QString, TFieldType> &ATypeMap) {
    TPreparedQuery &query = AQuery;
    sqlite3_stmt *raw = query.Raw;
    query.Reprepares = sqlite3_stmt_status(raw, SQLITE_STMTSTATUS_REPREPARE, 0);
    query.Count = sqlite3_column_count(raw);
    query.Known.assign(size_t(query.Count), false);
    query.Fields.resize(size_t(query.Count));
    for (int i = 0; i < query.Count; ++i) {
        TFieldDef &field = query.Fields[size_t(i)];
        field.Name = QString::fromUtf8(sqlite3_column_name(raw, i));
        const char *table = sqlite3_column_table_name(raw, i);
        const char *origin = sqlite3_column_origin_name(raw, i);
        if (table && origin) {
            // "Table.Column", converted once.
            const size_t tableSize = std::strlen(table);
            const size_t originSize = std::strlen(origin);
            QVarLengthArray<char, 128> joined(qsizetype(tableSize + 1 + originSize));
            std::memcpy(joined.data(), table, tableSize);
            joined[qsizetype(tableSize)] = '.';
            std::memcpy(joined.data() + tableSize + 1, origin, originSize);
            field.Origin = QString::fromUtf8(joined.constData(), joined.size());
        }
        if (!ATypeMap.isEmpty() && TSqlDialect::ApplyMappedType(field, ATypeMap)) {
            query.Known[size_t(i)] = true;
        } else if (const char *declared = sqlite3_column_decltype(raw, i)) {
            int size = 0;
            field.DataType = TSqlDialect::FieldTypeOf(
                TAppServerSchema::TypeFromDeclared(QString::fromUtf8(declared), size));
            field.Size = size;
            query.Known[size_t(i)] = true;
        }
    }
}

// The statement's first step. A schema changed by another connection since the statement was compiled (or
// kept) is only seen there, and SQLite then compiles the statement again: its columns are described anew
// before any row is read, since their number, names and types may have changed.
bool FirstStep(TPreparedQuery &AQuery, const QHash<QString, TFieldType> &ATypeMap) {
    const bool row = AQuery.Statement->Step();
    if (sqlite3_stmt_status(AQuery.Raw, SQLITE_STMTSTATUS_REPREPARE, 0) != AQuery.Reprepares) {
        DescribeColumns(AQuery, ATypeMap);
    }
    return row;
}

bool IsSizedText(TFieldType AType) {
    return AType == ftWideString || AType == ftString;
}

// Rows stop being read once they take more than a reply may carry: the rows read so far are dropped.
void CheckResultSize(qint64 ABytes) {
    if (ABytes > MaxResultBytesValue) {
        throw ESqlStatementError(QStringLiteral("El resultado de la consulta excede el tamaño máximo de una "
                                                "respuesta (%1 bytes); acote la consulta con una condición")
                                     .arg(MaxResultBytesValue.load()));
    }
}

// ---- Rows straight into a data packet ------------------------------------------------------------------
//
// The rows are first copied out of SQLite in their storage classes (a type byte, then 8 bytes of number or
// a length and the UTF-8 or binary bytes), because a column without a declared type takes its type from
// all its values. Then each row is written from its cells into the packet, with no record in between. The
// bytes are exactly those of `OpenQuery`'s result packed by `TRecordLayout::Pack` and encoded: the common
// cases are copied directly, every other combination of storage class and field type goes through
// `ConvertValue` and is written as the stored value would be.

class TRawRows {
public:
    void AppendNull() { *Reserve(1) = char(SQLITE_NULL); }
    void AppendInt(qint64 AValue) { AppendFixed(SQLITE_INTEGER, &AValue); }
    void AppendDouble(double AValue) { AppendFixed(SQLITE_FLOAT, &AValue); }
    void AppendBytes(int AType, const char *AData, qsizetype ASize) {
        const uint32_t size = uint32_t(ASize);
        char *at = Reserve(1 + sizeof size + size_t(ASize));
        *at = char(AType);
        std::memcpy(at + 1, &size, sizeof size);
        if (ASize > 0) {
            std::memcpy(at + 1 + sizeof size, AData, size_t(ASize));
        }
    }

    // One cell read back.
    struct TCell {
        int Type = SQLITE_NULL;
        qint64 Int = 0;
        double Float = 0;
        const char *Data = nullptr;
        qsizetype Size = 0;
    };
    const char *Next(const char *APos, TCell &ACell) const {
        ACell.Type = static_cast<unsigned char>(*APos++);
        switch (ACell.Type) {
        case SQLITE_INTEGER:
            std::memcpy(&ACell.Int, APos, sizeof ACell.Int);
            return APos + sizeof ACell.Int;
        case SQLITE_FLOAT:
            std::memcpy(&ACell.Float, APos, sizeof ACell.Float);
            return APos + sizeof ACell.Float;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            uint32_t size = 0;
            std::memcpy(&size, APos, sizeof size);
            ACell.Data = APos + sizeof size;
            ACell.Size = qsizetype(size);
            return ACell.Data + size;
        }
        default:
            return APos;
        }
    }
    const char *Begin() const { return FBytes.get(); }
    size_t Size() const { return FSize; }
    /// Frees the cells once they are read.
    void Clear() {
        FBytes.reset();
        FSize = 0;
        FCapacity = 0;
    }

private:
    void AppendFixed(int AType, const void *AValue) {
        char *at = Reserve(9);
        *at = char(AType);
        std::memcpy(at + 1, AValue, 8);
    }
    // Room for `ASize` more bytes, returned as where to write them (no zero filling: every byte is written).
    // The buffer doubles through realloc, which moves large blocks by remapping their pages rather than
    // copying them, and never beyond what the result limit and one more row need: the rows stop there.
    char *Reserve(size_t ASize) {
        if (FSize + ASize > FCapacity) {
            const size_t cap = size_t(TSqlDialect::MaxResultBytes()) + (1 << 16);
            size_t doubled = std::max<size_t>(FCapacity * 2, 1 << 16);
            if (doubled >= cap - (1 << 16)) {
                doubled = cap;
            }
            const size_t capacity = std::max(FSize + ASize, doubled);
            char *bytes = static_cast<char *>(std::realloc(FBytes.get(), capacity));
            if (!bytes) {
                throw std::bad_alloc();
            }
            FBytes.release();
            FBytes.reset(bytes);
            FCapacity = capacity;
        }
        char *at = FBytes.get() + FSize;
        FSize += ASize;
        return at;
    }
    struct TFree {
        void operator()(char *AData) const { std::free(AData); }
    };
    std::unique_ptr<char, TFree> FBytes;
    size_t FSize = 0;
    size_t FCapacity = 0;
};

// Whether a text is plain ASCII, eight bytes at a time.
bool IsAscii(const char *AData, qsizetype ASize) {
    quint64 bits = 0;
    qsizetype i = 0;
    for (; i + 8 <= ASize; i += 8) {
        quint64 word;
        std::memcpy(&word, AData + i, sizeof word);
        bits |= word;
    }
    for (; i < ASize; ++i) {
        bits |= static_cast<unsigned char>(AData[i]);
    }
    return (bits & 0x8080808080808080ULL) == 0;
}

// The length of a valid UTF-8 text in UTF-16 code units (what QString::size gives).
qsizetype Utf16Length(const char *AData, qsizetype ASize) {
    qsizetype length = 0;
    for (qsizetype i = 0; i < ASize; ++i) {
        const auto byte = static_cast<unsigned char>(AData[i]);
        if ((byte & 0xC0) != 0x80) {
            length += byte >= 0xF0 ? 2 : 1;
        }
    }
    return length;
}

// What the column statistics of `InferType` need, gathered while the rows are read.
struct TColumnStats {
    bool AnyText = false;
    bool AnyFloat = false;
    bool AnyInt = false;
    bool AnyBytes = false;
    bool Large = false;
    /// The longest text, in UTF-16 code units.
    qsizetype LongestText = 0;
};

TFieldType InferredType(const TColumnStats &AStats, int &ASize) {
    ASize = 0;
    if (AStats.AnyBytes) {
        return ftBlob;
    }
    if (AStats.AnyText || (!AStats.AnyFloat && !AStats.AnyInt)) {
        ASize = int(std::max<qsizetype>(AStats.LongestText, 1));
        return ftWideString;
    }
    if (AStats.AnyFloat) {
        return ftFloat;
    }
    return AStats.Large ? ftLargeint : ftInteger;
}

Variant CellVariant(const TRawRows::TCell &ACell) {
    switch (ACell.Type) {
    case SQLITE_INTEGER:
        return Variant(ACell.Int);
    case SQLITE_FLOAT:
        return Variant(ACell.Float);
    case SQLITE_TEXT:
        return Variant(QString::fromUtf8(ACell.Data, ACell.Size));
    case SQLITE_BLOB:
        return Variant(QByteArray(ACell.Data, ACell.Size));
    default:
        return Variant::Null();
    }
}

// A converted value into the packet, as `TRecordLayout::Pack` stores it and the packet encoder writes the
// stored value.
void WriteVariant(TPacketRowWriter &AWriter, TStorageKind AKind, const Variant &AValue) {
    if (AValue.IsEmptyOrNull()) {
        AWriter.Null();
        return;
    }
    switch (AKind) {
    case TStorageKind::Integer:
        AWriter.Int(AValue.ToInt64());
        break;
    case TStorageKind::Boolean:
        AWriter.Bool(AValue.ToBool());
        break;
    case TStorageKind::Float:
    case TStorageKind::DateTime:
        AWriter.Double(static_cast<double>(AValue.ToDecimal()));
        break;
    case TStorageKind::Extended:
        AWriter.Extended(AValue.ToDecimal());
        break;
    case TStorageKind::Text: {
        const QByteArray utf8 = AValue.ToString().toUtf8();
        AWriter.Text(utf8.constData(), utf8.size());
        break;
    }
    case TStorageKind::Bytes:
    case TStorageKind::DataSet: {
        const QByteArray bytes = AValue.ToBytes();
        AWriter.Binary(bytes.constData(), bytes.size());
        break;
    }
    case TStorageKind::None:
        AWriter.Null();
        break;
    }
}

std::vector<int> FieldSizes(const std::vector<TFieldDef> &AFields) {
    std::vector<int> sizes;
    sizes.reserve(AFields.size());
    for (const TFieldDef &field : AFields) {
        sizes.push_back(field.Size);
    }
    return sizes;
}

} // namespace

TQueryResult TSqlDialect::OpenQuery(TSqliteDatabase &ADb, const QString &ASql,
                                    const QHash<QString, TFieldType> &ATypeMap) {
    TPreparedQuery query = PrepareQuery(ADb, ASql, ATypeMap);
    TSqliteStatement &statement = *query.Statement;
    int count = 0;
    TQueryResult result;
    qint64 bytes = 0;
    try {
        bool more = FirstStep(query, ATypeMap);
        count = query.Count;
        result.Fields = std::move(query.Fields);
        for (; more; more = statement.Step()) {
            VariantList row;
            row.reserve(count);
            bytes += qint64(sizeof(VariantList)) + qint64(count) * qint64(sizeof(Variant));
            for (int i = 0; i < count; ++i) {
                const int type = sqlite3_column_type(query.Raw, i);
                row << statement.Value(i);
                if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
                    bytes += qint64(sqlite3_column_bytes(query.Raw, i)) * 2;
                }
            }
            result.Rows.push_back(std::move(row));
            CheckResultSize(bytes);
        }
    } catch (const ESqliteError &error) {
        throw ESqlStatementError(
            QStringLiteral("Error al ejecutar la sentencia SQL: %1").arg(error.Message()));
    }
    for (int i = 0; i < count; ++i) {
        TFieldDef &field = result.Fields[size_t(i)];
        if (!query.Known[size_t(i)]) {
            field.DataType = TSqlDialect::InferType(result.Rows, i, field.Size);
        }
        for (VariantList &row : result.Rows) {
            row[i] = ConvertValue(row.at(i), field.DataType);
        }
        if (field.DataType == ftWideString || field.DataType == ftString) {
            // A declared size never hides a longer stored text.
            for (const VariantList &row : result.Rows) {
                field.Size = std::max(field.Size, int(row.at(i).ToString().size()));
            }
        }
    }
    return result;
}

QByteArray TSqlDialect::OpenQueryPacket(TSqliteDatabase &ADb, const QString &ASql,
                                        const QHash<QString, TFieldType> &ATypeMap) {
    TPreparedQuery query = PrepareQuery(ADb, ASql, ATypeMap);
    sqlite3_stmt *raw = query.Raw;
    int count = 0;
    std::vector<TColumnStats> stats;
    TRawRows cells;
    qsizetype rowCount = 0;
    try {
        bool more = FirstStep(query, ATypeMap);
        count = query.Count;
        stats.resize(static_cast<size_t>(count));
        for (; more; more = query.Statement->Step()) {
            ++rowCount;
            for (int i = 0; i < count; ++i) {
                TColumnStats &column = stats[size_t(i)];
                switch (sqlite3_column_type(raw, i)) {
                case SQLITE_INTEGER: {
                    const qint64 value = sqlite3_column_int64(raw, i);
                    cells.AppendInt(value);
                    column.AnyInt = true;
                    column.Large = column.Large || value > std::numeric_limits<int>::max() ||
                                   value < std::numeric_limits<int>::min();
                    break;
                }
                case SQLITE_FLOAT:
                    cells.AppendDouble(sqlite3_column_double(raw, i));
                    column.AnyFloat = true;
                    break;
                case SQLITE_TEXT: {
                    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(raw, i));
                    const qsizetype size = sqlite3_column_bytes(raw, i);
                    if (IsAscii(text, size)) {
                        cells.AppendBytes(SQLITE_TEXT, text, size);
                        column.LongestText = std::max(column.LongestText, size);
                    } else if (QUtf8StringView(text, size).isValidUtf8()) {
                        cells.AppendBytes(SQLITE_TEXT, text, size);
                        column.LongestText = std::max(column.LongestText, Utf16Length(text, size));
                    } else {
                        // Stored as the text that reading it as a QString leaves.
                        const QString decoded = QString::fromUtf8(text, size);
                        const QByteArray utf8 = decoded.toUtf8();
                        cells.AppendBytes(SQLITE_TEXT, utf8.constData(), utf8.size());
                        column.LongestText = std::max(column.LongestText, decoded.size());
                    }
                    column.AnyText = true;
                    break;
                }
                case SQLITE_BLOB:
                    cells.AppendBytes(SQLITE_BLOB, static_cast<const char *>(sqlite3_column_blob(raw, i)),
                                      sqlite3_column_bytes(raw, i));
                    column.AnyBytes = true;
                    break;
                default:
                    cells.AppendNull();
                    break;
                }
            }
            CheckResultSize(qint64(cells.Size()));
        }
    } catch (const ESqliteError &error) {
        throw ESqlStatementError(
            QStringLiteral("Error al ejecutar la sentencia SQL: %1").arg(error.Message()));
    }
    query.Statement.reset();

    std::vector<TFieldDef> &fields = query.Fields;
    TRecordLayout layout;
    for (int i = 0; i < count; ++i) {
        TFieldDef &field = fields[size_t(i)];
        if (!query.Known[size_t(i)]) {
            field.DataType = InferredType(stats[size_t(i)], field.Size);
        }
        layout.AddSlot(field.DataType);
        // A declared size never hides a longer stored text: the texts copied as they are below are
        // measured already; values converted into text may still raise it.
        if (layout.Slot(i).Kind == TStorageKind::Text && IsSizedText(field.DataType)) {
            field.Size = std::max(field.Size, int(stats[size_t(i)].LongestText));
        }
    }

    // The rows go straight from the cells into the packet, after a head with the field sizes known so far.
    const std::vector<int> sizesBefore = FieldSizes(fields);
    QByteArray packet = TDataSetPacketCodec::EncodeHead(fields, rowCount);
    const qsizetype headSize = packet.size();
    packet.reserve(headSize + qsizetype(cells.Size()) + rowCount * 2 + 256);
    {
        TPacketRowWriter writer(packet);
        TRawRows::TCell cell;
        const char *pos = cells.Begin();
        for (qsizetype r = 0; r < rowCount; ++r) {
            writer.BeginRow(count);
            for (int i = 0; i < count; ++i) {
                pos = cells.Next(pos, cell);
                if (cell.Type == SQLITE_NULL) {
                    writer.Null();
                    continue;
                }
                TFieldDef &field = fields[size_t(i)];
                const TStorageKind kind = layout.Slot(i).Kind;
                if (kind == TStorageKind::Integer && cell.Type == SQLITE_INTEGER) {
                    writer.Int(cell.Int);
                } else if (kind == TStorageKind::Float &&
                           (cell.Type == SQLITE_FLOAT || cell.Type == SQLITE_INTEGER)) {
                    writer.Double(cell.Type == SQLITE_FLOAT ? cell.Float : static_cast<double>(cell.Int));
                } else if (kind == TStorageKind::Text && cell.Type == SQLITE_TEXT) {
                    writer.Text(cell.Data, cell.Size);
                } else if (kind == TStorageKind::Bytes && cell.Type == SQLITE_BLOB) {
                    writer.Binary(cell.Data, cell.Size);
                } else {
                    const Variant value = ConvertValue(CellVariant(cell), field.DataType);
                    WriteVariant(writer, kind, value);
                    if (IsSizedText(field.DataType)) {
                        field.Size = std::max(field.Size, int(value.ToString().size()));
                    }
                }
            }
        }
        writer.Finish();
    }
    cells.Clear();
    if (FieldSizes(fields) != sizesBefore) {
        // A converted value was longer than the texts: the head is written again with the final sizes.
        const QByteArray head = TDataSetPacketCodec::EncodeHead(fields, rowCount);
        if (head.size() == headSize) {
            std::memcpy(packet.data(), head.constData(), size_t(headSize));
        } else {
            packet.replace(0, headSize, head);
        }
    }
    return packet;
}

TFieldType TSqlDialect::InferType(const std::vector<VariantList> &ARows, int AColumn, int &ASize) {
    bool anyText = false;
    bool anyFloat = false;
    bool anyInt = false;
    bool anyBytes = false;
    bool large = false;
    int size = 1;
    for (const VariantList &row : ARows) {
        const Variant &value = row.at(AColumn);
        switch (value.Type()) {
        case VarType::String:
            anyText = true;
            size = std::max(size, int(value.ToString().size()));
            break;
        case VarType::Float:
            anyFloat = true;
            break;
        case VarType::Integer: {
            anyInt = true;
            const qint64 v = value.ToInt64();
            large = large || v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min();
            break;
        }
        case VarType::Bytes:
            anyBytes = true;
            break;
        default:
            break;
        }
    }
    ASize = 0;
    if (anyBytes) {
        return ftBlob;
    }
    if (anyText || (!anyFloat && !anyInt)) {
        ASize = size;
        return ftWideString;
    }
    if (anyFloat) {
        return ftFloat;
    }
    return large ? ftLargeint : ftInteger;
}

bool TSqlDialect::ApplyMappedType(TFieldDef &AField, const QHash<QString, TFieldType> &ATypeMap) {
    const auto mapped = ATypeMap.constFind(AField.Name.toUpper());
    if (mapped == ATypeMap.constEnd()) {
        return false;
    }
    AField.DataType = *mapped;
    AField.Size = (*mapped == ftString || *mapped == ftWideString || *mapped == ftFixedChar ||
                   *mapped == ftFixedWideChar)
                      ? 255
                      : 0;
    return true;
}
