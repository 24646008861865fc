/*
 * Opens the same store location twice, once read-write and once read-only, and sends each query to
 * SQLite or PostgreSQL code depending on what kind of connection it is. On SQLite, both handles
 * get the dialect's registrations, and the read handle is also limited because it runs client
 * statements. CreateDatabase first adds missing columns to tables that already exist and then runs
 * the create statements, all in one SQLite transaction; on PostgreSQL the whole job goes to
 * PostgresSchema. The query helpers build SQL text around a client's condition or a table name and
 * run it through OpenQueryOn.
 */
#include "AppServerStorage.h"

#include "PostgresClientSql.h"
#include "PostgresDatabase.h"
#include "PostgresSchema.h"
#include "ServerErrors.h"
#include "SqlDialect.h"
#include "SqliteDatabase.h"
#include "StoreLocation.h"

#include <QFileInfo>

namespace {

// Gives the SQLite view of a connection, or nullptr for any other kind; callers take the
// PostgreSQL path on nullptr.
TSqliteDatabase *AsSqlite(TDatabase &ADb) {
    return ADb.Kind() == TDatabaseKind::Sqlite ? static_cast<TSqliteDatabase *>(&ADb) : nullptr;
}

} // namespace

TAppServerStorage::TAppServerStorage(const QString &ALocation)
    : FDb(StoreLocation::Open(ALocation)), FReadDb(StoreLocation::Open(ALocation, true)) {
    // The read connection is dereferenced as SQLite without its own check, since both connections
    // come from the same location.
    if (TSqliteDatabase *db = AsSqlite(*FDb)) {
        TSqlDialect::Register(db->Handle());
        TSqliteDatabase *read = AsSqlite(*FReadDb);
        TSqlDialect::Register(read->Handle());
        TSqlDialect::LimitClientConnection(read->Handle());
    }
}

TAppServerStorage::~TAppServerStorage() = default;

void TAppServerStorage::CreateDatabase(const QString &ALocation) {
    // On PostgreSQL the schema work is left entirely to PostgresSchema, and none of the SQLite
    // steps below run.
    if (StoreLocation::IsPostgres(ALocation)) {
        TPostgresDatabase db(ALocation);
        PostgresSchema::Create(db);
        return;
    }
    TSqliteDatabase db(ALocation, TSqliteDatabase::TOpenMode::ReadWrite);
    TSqliteTransaction transaction(db);
    for (const TTableDef &table : TAppServerSchema::Tables()) {
        QStringList existing;
        TSqliteStatement columns(db, QStringLiteral("SELECT name FROM pragma_table_info(?)"));
        columns.Bind({table.Name});
        while (columns.Step()) {
            existing << columns.Text(0);
        }
        for (const QString &statement : TAppServerSchema::AddMissingColumns(table.Name, existing)) {
            db.Exec(statement);
        }
    }
    for (const QString &statement : TAppServerSchema::CreateStatements()) {
        db.Exec(statement);
    }
    // Nothing is committed unless every statement above ran.
    transaction.Commit();
}

TQueryResult TAppServerStorage::OpenQuery(const QString &ASql, const QHash<QString, TFieldType> &ATypeMap) {
    return OpenQueryOn(*FReadDb, ASql, ATypeMap);
}

QByteArray TAppServerStorage::OpenQueryPacket(const QString &ASql,
                                              const QHash<QString, TFieldType> &ATypeMap) {
    if (TSqliteDatabase *db = AsSqlite(*FReadDb)) {
        return TSqlDialect::OpenQueryPacket(*db, ASql, ATypeMap);
    }
    // Any connection that is not SQLite is treated as a PostgreSQL one here.
    return PostgresClientSql::OpenQueryPacket(static_cast<TPostgresDatabase &>(*FReadDb), ASql, ATypeMap);
}

TQueryResult TAppServerStorage::OpenQueryOn(TDatabase &ADb, const QString &ASql,
                                            const QHash<QString, TFieldType> &ATypeMap) {
    if (TSqliteDatabase *db = AsSqlite(ADb)) {
        return TSqlDialect::OpenQuery(*db, ASql, ATypeMap);
    }
    return PostgresClientSql::OpenQuery(static_cast<TPostgresDatabase &>(ADb), ASql, ATypeMap);
}

TQueryResult TAppServerStorage::TableSchema(const QString &ATableName) {
    // Surrounding blanks are ignored for the lookup, but the error message quotes the name exactly
    // as given.
    const TTableDef *table = TAppServerSchema::FindTable(ATableName.trimmed());
    if (!table) {
        RaiseBusinessRule(QStringLiteral("La tabla \"%1\" no existe").arg(ATableName));
    }
    TQueryResult result;
    for (const TColumnDef &column : table->Columns) {
        TFieldDef field;
        field.Name = column.Name;
        field.DataType = TSqlDialect::FieldTypeOf(column.Type);
        field.Size = column.Size;
        // For example, column Name of table Item gives the origin "Item.Name".
        field.Origin = table->Name + QLatin1Char('.') + column.Name;
        result.Fields.push_back(field);
    }
    return result;
}

TQueryResult TAppServerStorage::SelectWithFilter(const QString &ASelect, const QString &AAlias,
                                                 const QString &AFilter, int ALimit) {
    // The caller's condition refers to the table by its name and may end in ORDER BY, so it is applied to
    // the server's own SELECT wrapped under that name.
    QString sql = QStringLiteral("SELECT * FROM (%1) AS [%2]").arg(ASelect, AAlias);
    // A blank filter adds no WHERE. For example, filter "Active=1 ORDER BY Name" with ALimit 50
    // gives "... AS [Item] WHERE Active=1 ORDER BY Name LIMIT 50", and an ALimit of 0 or less adds
    // no LIMIT.
    const QString filter = AFilter.trimmed();
    if (!filter.isEmpty()) {
        sql += QStringLiteral(" WHERE ") + filter;
    }
    if (ALimit > 0) {
        sql += QStringLiteral(" LIMIT %1").arg(ALimit);
    }
    return OpenQuery(sql);
}

// Unlike OpenQuery, this reads through the read-write connection. The table name goes in brackets
// and the ID as a plain number.
TQueryResult TAppServerStorage::RowByID(const QString &ATable, qint64 AID) {
    // The row was written on the read-write connection, perhaps inside its open transaction.
    return OpenQueryOn(*FDb, QStringLiteral("SELECT * FROM [%1] WHERE ID=%2").arg(ATable).arg(AID));
}
