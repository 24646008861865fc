#pragma once

#include "Database.h"

#include <QString>
#include <memory>

/// Where the server keeps its data: an SQLite file name, or a PostgreSQL connection URI
/// ("postgresql://USER@HOST:PORT/DBNAME", the password from PGPASSWORD or ~/.pgpass).
namespace StoreLocation {

/// Whether the location is a PostgreSQL connection URI.
bool IsPostgres(const QString &ALocation);

/// Opens a connection to the store. A read-only connection runs clients' statements. Raises `EStoreError`.
std::unique_ptr<TDatabase> Open(const QString &ALocation, bool AReadOnly = false);

} // namespace StoreLocation
