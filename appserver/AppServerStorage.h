#pragma once

#include "AppServerSchema.h"
#include "QueryResult.h"
#include "Database.h"

#include <QHash>
#include <QString>
#include <memory>

/// One worker's access to the server's database: a read-write connection for saves and business
/// operations and a read-only connection for the client's statements. Each worker thread owns one.
class TAppServerStorage {
public:
    /// Opens both connections on an existing store (see `CreateDatabase`): an SQLite file name or a
    /// PostgreSQL connection URI (see `StoreLocation`).
    explicit TAppServerStorage(const QString &ALocation);
    ~TAppServerStorage();

    /// Creates what is missing of the schema: on SQLite the file (switched to WAL) too, on PostgreSQL in
    /// the existing database the URI names. Raises `EStoreError`.
    static void CreateDatabase(const QString &ALocation);

    TDatabase &Db() { return *FDb; }
    TDatabase &ReadDb() { return *FReadDb; }

    /// Runs a client's statement read-only (see `TSqlDialect::OpenQuery`).
    TQueryResult OpenQuery(const QString &ASql, const QHash<QString, TFieldType> &ATypeMap = {});
    /// The same statement's rows as a data packet (see `TSqlDialect::OpenQueryPacket`).
    QByteArray OpenQueryPacket(const QString &ASql, const QHash<QString, TFieldType> &ATypeMap = {});

    /// No rows, with one field per column of a schema table. Raises a business-rule error for an unknown
    /// table.
    TQueryResult TableSchema(const QString &ATableName);

    /// The server's own SELECT over a catalogue table with the caller's condition appended; the
    /// condition may end in ORDER BY. Rows marked deleted are left out. `ALimit` > 0 limits the rows.
    TQueryResult SelectWithFilter(const QString &ASelect, const QString &AAlias, const QString &AFilter,
                                  int ALimit = 0);

    /// The single row of a table found by UUID as a result; no rows when it does not exist.
    TQueryResult RowByID(const QString &ATable, qint64 AID);

private:
    // A client's statement run read-only on one of the two connections.
    static TQueryResult OpenQueryOn(TDatabase &ADb, const QString &ASql,
                                    const QHash<QString, TFieldType> &ATypeMap = {});

    std::unique_ptr<TDatabase> FDb;
    std::unique_ptr<TDatabase> FReadDb;
};
