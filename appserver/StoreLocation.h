#pragma once

#include "Database.h"

#include <QString>
#include <memory>

/// Where the server keeps its data: an SQLite file name, or a PostgreSQL connection URI
/// ("postgresql://USER@HOST:PORT/DBNAME", the password from PGPASSWORD or ~/.pgpass).
namespace StoreLocation {

/// Whether the location is a PostgreSQL connection URI.
bool IsPostgres(const QString &ALocation);

/// The location as logs and messages show it: a PostgreSQL URI without any password.
QString Display(const QString &ALocation);

/// Whether a PostgreSQL URI carries a password (it belongs in PGPASSWORD or ~/.pgpass instead, where other
/// users of the machine cannot read it from the process list).
bool HasPassword(const QString &ALocation);

/// The path, without extension, of the server's own files for the store (certificate, key, log): the
/// SQLite file itself, or for PostgreSQL the database's name in the working directory.
QString FileStem(const QString &ALocation);

/// Opens a connection to the store. A read-only connection runs clients' statements. Raises `EStoreError`.
std::unique_ptr<TDatabase> Open(const QString &ALocation, bool AReadOnly = false);

} // namespace StoreLocation
