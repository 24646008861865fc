#pragma once

#include <QString>
#include <QStringList>

class TPostgresDatabase;

/// The server's schema (`TAppServerSchema`) on PostgreSQL.
///
/// Names are lower case; texts that SQLite compares ignoring case (its NOCASE columns) are `citext`, so
/// that `[User].Login='ADMIN'` and LIKE ignore case here too; dates and date-times are stored as the same
/// "yyyy-mm-dd hh:nn:ss" texts as on SQLite, which the client's literals compare with; IDs are identity
/// columns that also accept given IDs (copies, seeds).
namespace PostgresSchema {

/// Every CREATE statement of the schema (extensions, tables, indexes), each safe to run again.
QStringList CreateStatements();

/// Creates what is missing of the schema, in one write transaction: tables, columns added by later
/// versions, indexes, and the functions the client's statements need. Raises `EStoreError`.
void Create(TPostgresDatabase &ADb);

/// Moves the ID sequence of every table past its largest ID, after rows were stored with given IDs.
void ResetIdentities(TPostgresDatabase &ADb);

} // namespace PostgresSchema
