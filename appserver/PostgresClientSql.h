#pragma once

#include "FieldTypes.h"
#include "QueryResult.h"
#include "SqlDialect.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

class TPostgresDatabase;

/// The client's Transact-SQL statements on a PostgreSQL store: the counterpart of `TSqlDialect`.
///
/// A statement is read into tokens, checked and rewritten (`Translate`), then run read-only on the
/// connection with the schema `kolm_sql` first on its search path. That schema (`SetupStatements`) holds
/// what the translation relies on:
/// - the functions of the client's templates that PostgreSQL lacks or spells otherwise (LEN, NEWID,
///   ROUND of a float to n places, CONCAT_WS's helper, the SQLite-only functions the SQLite store allows);
/// - the LIKE operators (`~~`, `!~~`) on texts, which ignore the case of every letter (accented ones
///   included) as the SQLite store's LIKE does, and refuse patterns longer than
///   `TSqlDialect::MaxLikePatternBytes`. Being operators found before pg_catalog's on the search path,
///   they serve `a LIKE b`, `NOT LIKE` and `ESCAPE` as written, without rewriting expressions whose
///   bounds a token reader cannot always tell;
/// - the `+` operator on two texts, which concatenates them as Transact-SQL does (numbers still add);
/// - a view per table with columns that never leave the server (User.Password, UserSession.TokenHash):
///   the view reads them as NULL, and since unqualified names find the view before the table, every
///   way of naming the column (directly, through `*`, a whole-row reference, a subquery, a function)
///   reads NULL, as on SQLite.
///
/// The guard: exactly one statement that starts with SELECT or WITH; no names of PostgreSQL's catalogs
/// (pg_…, information_schema) or of a schema (public, kolm_sql); function calls only from the same
/// allow-list as on SQLite; CAST only to the Transact-SQL types; no `::` casts, typed literals, `$` or
/// `?`. The statement runs in a READ ONLY transaction (a savepoint when the connection already has a
/// transaction open) under the process-wide statement time limit, and its rows stop being read once
/// they pass `TSqlDialect::MaxResultBytes`.
namespace PostgresClientSql {

/// The name of the schema that holds the translation's functions, operators and views.
inline constexpr const char *SchemaName = "kolm_sql";

/// The statement as PostgreSQL runs it: [bracketed] and "quoted" names in lower case and quoted,
/// ISNULL as COALESCE, GETDATE() as the current date-time text, TOP n as LIMIT n, CAST to Transact-SQL
/// types as the store's types, N'…' as '…', comments dropped and trailing semicolons removed. Texts in
/// single quotes are never changed. Raises `ESqlStatementError` for what the guard refuses.
QString Translate(const QString &ASql);

/// Runs a client's statement read-only and returns its rows with the fields the SQLite store gives for
/// the same statement: names as written in the statement, the schema's type, size and origin for a
/// column straight from a table, the values' type for an expression. `ATypeMap` fixes the field type of
/// named result columns (upper-case field name → field type). Raises `ESqlStatementError`.
TQueryResult OpenQuery(TPostgresDatabase &ADb, const QString &ASql,
                       const QHash<QString, TFieldType> &ATypeMap = {});

/// Runs a client's statement as `OpenQuery` does and returns the data packet its result encodes to.
QByteArray OpenQueryPacket(TPostgresDatabase &ADb, const QString &ASql,
                           const QHash<QString, TFieldType> &ATypeMap = {});

/// The statements that create (or bring up to date) the schema `kolm_sql`: run once the store's tables
/// exist, in a write transaction. Each may run again; none needs more than owning the database (the
/// extension citext, which is trusted, is the only one created).
QStringList SetupStatements();

} // namespace PostgresClientSql
