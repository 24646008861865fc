#pragma once

#include "AppServerSchema.h"
#include "Exception.h"
#include "FieldTypes.h"
#include "QueryResult.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>
#include <vector>

class TSqliteDatabase;
struct sqlite3;

/// A statement sent by a client that the server refuses to run (not a single read-only statement,
/// a syntax error, an unknown table or column, a function outside the allowed ones, a size limit passed)
/// or that failed while running (the time limit passed). The text says why.
class ESqlStatementError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("ESqlStatementError"); }
};

/// The Transact-SQL flavour of the client's statements on SQLite.
///
/// SQLite already accepts [bracketed] names, COALESCE, NOT IN, UPPER and 'yyyy-mm-dd' string dates (the
/// server stores date-times as text that orders like them). `Register` adds what the client's templates
/// may use and SQLite lacks: GETDATE, LEN, CONCAT, CONCAT_WS (which skips
/// empty parts too), NEWID, and a LIKE that ignores the case of
/// every letter (accented ones included), as a case-insensitive SQL Server collation does.
class TSqlDialect {
public:
    /// The light rewrite of a client's statement: the function ISNULL(a, b) becomes IFNULL(a, b), since
    /// SQLite reads ISNULL as a postfix operator. Quoted texts and [bracketed] names are left alone.
    static QString Rewrite(const QString &ASql);

    /// Adds the functions above to a connection and limits the length of LIKE patterns to
    /// `MaxLikePatternBytes` (a longer one fails the statement with a clear text).
    static void Register(sqlite3 *ADb);
    /// Limits a connection that runs clients' statements: statement texts to `MaxStatementBytes`, every
    /// text or blob value (and every row SQLite builds) to `MaxValueBytes`.
    static void LimitClientConnection(sqlite3 *ADb);
    /// The longest text or blob value a client's statement may produce, in bytes.
    static constexpr int MaxValueBytes = 64 * 1024 * 1024;

    /// The longest statement text a client may send, in UTF-8 bytes.
    static constexpr int MaxStatementBytes = 1024 * 1024;
    /// The longest LIKE pattern, in UTF-8 bytes.
    static constexpr int MaxLikePatternBytes = 10000;
    /// Rows of a client's statement stop being read once they take more than this (the reply limit by
    /// default); the statement then fails with a clear text. Process-wide.
    static void SetMaxResultBytes(qint64 ABytes);
    static qint64 MaxResultBytes();

    /// Runs a client's statement read-only: it must be exactly one statement that reads and changes
    /// nothing (no PRAGMA, ATTACH, transaction control or write). `ATypeMap` fixes the field type of
    /// named result columns (field name → platform field type). Raises `ESqlStatementError`.
    static TQueryResult OpenQuery(TSqliteDatabase &ADb, const QString &ASql,
                                  const QHash<QString, TFieldType> &ATypeMap = {});

    /// Runs a client's statement as `OpenQuery` does and returns its rows as a data packet: the same
    /// packet that `OpenQuery`'s result encodes to, built without intermediate values.
    static QByteArray OpenQueryPacket(TSqliteDatabase &ADb, const QString &ASql,
                                      const QHash<QString, TFieldType> &ATypeMap = {});

    /// Parses the JSON type map of GL_OpenQuery2: an array of {"fieldName": …, "fieldType": n}.
    /// An empty text gives an empty map. Raises `ESqlStatementError` on a malformed map or a type the
    /// server cannot produce.
    static QHash<QString, TFieldType> ParseTypeMap(const QString &AJson);

    /// The packet field type of a schema column type.
    static TFieldType FieldTypeOf(TColumnType AType);
    /// The type of a result column without a declared type, decided by its values: bytes, else text (also
    /// when every value is Null, then of size 1), else float, else integer (large when a value needs it).
    /// `ASize` receives a text's size.
    /// Gives the field the type `ATypeMap` sets for its name (texts of size 255); false when the map has
    /// none for it.
    static bool ApplyMappedType(TFieldDef &AField, const QHash<QString, TFieldType> &ATypeMap);
    static TFieldType InferType(const std::vector<VariantList> &ARows, int AColumn, int &ASize);
    /// A stored value converted to the field type (dates parsed from their text, numbers from text …).
    static Variant ConvertValue(const Variant &AValue, TFieldType AType);
    /// A new UUID as the system writes them: 36 upper-case characters without braces.
    static QString NewUUID();

    /// The shape of a client's statement that a kept statement serves whatever its texts: each string
    /// literal that cannot name or make a result column becomes a parameter `?`, its value (quotes taken off)
    /// appended to `AValues` in order. Those are the literals after the first FROM of the outer statement
    /// and before its ORDER BY, outside the select list of any nested SELECT; a literal glued to a word
    /// (X'00') stays, and so do numbers (in ORDER BY and GROUP BY they name columns). Returns an empty text
    /// when there is nothing to turn into a parameter or the text is not one to touch: it has parameters of
    /// its own, unbalanced parentheses or an unterminated quote, or more than `MaxBoundLiterals` literals.
    /// The caller runs the original text when SQLite does not accept the shape as one read-only statement.
    static QByteArray LiteralsAsParameters(const QByteArray &ASql, std::vector<QByteArray> &AValues);
    static constexpr int MaxBoundLiterals = 256;

    /// Keeps the clients' statements that `OpenQuery` and `OpenQueryPacket` compile on the calling thread,
    /// for their next run with the same text (or the same shape, `LiteralsAsParameters`, with the literals
    /// bound) on the same connection, while it lives: the most recently used
    /// `MaxStatements` of at most `MaxTextBytes` each and `MaxMemoryBytes` in all. A kept statement is reset
    /// after every run, so it holds no read transaction, and runs under the same read-only guard as a new
    /// one. Create it on the thread that runs the statements, after the connections it serves and destroy
    /// it before them (a call worker holds one for its life); one per thread at a time.
    class TStatementCache {
    public:
        static constexpr int MaxStatements = 32;
        static constexpr qsizetype MaxTextBytes = 16 * 1024;
        static constexpr qint64 MaxMemoryBytes = 4 * 1024 * 1024;

        TStatementCache();
        ~TStatementCache();
        TStatementCache(const TStatementCache &) = delete;
        TStatementCache &operator=(const TStatementCache &) = delete;

        /// The cache of the calling thread, or nullptr.
        static TStatementCache *Current();
        /// Statements kept (diagnostics and tests).
        int Count() const;
        /// Runs that found their statement kept (diagnostics and tests).
        qint64 Hits() const { return FHits; }

        struct TEntry;
        /// The kept statement of that text on that connection, taken out of the cache; nullptr when none is.
        std::unique_ptr<TEntry> Take(sqlite3 *ADb, const QByteArray &AText);
        /// Keeps a statement after its run (resets it first), dropping the least recently used beyond the
        /// bounds.
        void Put(std::unique_ptr<TEntry> AEntry);

        struct TGuard;
        /// The read-only guard of a connection this cache serves, installed on it once for as long as the
        /// cache lives: setting and removing an authorizer around every statement would make SQLite compile
        /// the kept statements again at their every run.
        TGuard &GuardOf(sqlite3 *ADb);

    private:
        std::vector<std::unique_ptr<TEntry>> FEntries; // most recently used last
        std::vector<std::unique_ptr<TGuard>> FGuards;
        qint64 FMemory = 0;
        qint64 FHits = 0;
        TStatementCache *FPrevious = nullptr;
    };
};
