// kolm-admin copy-store: copies a whole store database from one store to another, SQLite or PostgreSQL, so
// that a store can move from the embedded SQLite file to a chain's PostgreSQL database and back.

#include "AdminCommand.h"
#include "AppServerSchema.h"
#include "AppServerStorage.h"
#include "PostgresDatabase.h"
#include "PostgresSchema.h"
#include "SqliteDatabase.h"
#include "StoreLocation.h"

#include <QFileInfo>
#include <QSet>

namespace {

// Rows read from the source per statement: a table is never held in memory, only a slice of it.
constexpr int SliceRows = 2000;

QString Bracketed(const QString &AName) {
    return QLatin1Char('[') + AName + QLatin1Char(']');
}

QString KindName(const QString &ALocation) {
    return StoreLocation::IsPostgres(ALocation) ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite");
}

// Whether both locations name the same store: the same SQLite file (however it is written) or the same
// connection URI.
bool SameStore(const QString &ASource, const QString &ATarget) {
    if (StoreLocation::IsPostgres(ASource) != StoreLocation::IsPostgres(ATarget)) {
        return false;
    }
    if (StoreLocation::IsPostgres(ASource)) {
        return ASource.trimmed() == ATarget.trimmed();
    }
    const QFileInfo source(ASource);
    const QFileInfo target(ATarget);
    if (source.exists() && target.exists()) {
        return source.canonicalFilePath() == target.canonicalFilePath();
    }
    return source.absoluteFilePath() == target.absoluteFilePath();
}

// The tables of the database, their names in lower case.
QSet<QString> ExistingTables(TDatabase &ADb) {
    const QString sql =
        ADb.Kind() == TDatabaseKind::Postgres
            ? QStringLiteral("SELECT tablename FROM pg_catalog.pg_tables WHERE schemaname = current_schema()")
            : QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'");
    QSet<QString> tables;
    TSqlQuery query(ADb, sql);
    while (query.Step()) {
        tables.insert(query.Text(0).toLower());
    }
    return tables;
}

qint64 CountRows(TDatabase &ADb, const TTableDef &ATable) {
    return ADb.Scalar(QStringLiteral("SELECT COUNT(*) FROM ") + Bracketed(ATable.Name)).ToInt64();
}

// The schema's tables of the database that hold rows, as "Name: N".
QStringList TablesWithRows(TDatabase &ADb) {
    const QSet<QString> existing = ExistingTables(ADb);
    QStringList filled;
    for (const TTableDef &table : TAppServerSchema::Tables()) {
        if (!existing.contains(table.Name.toLower())) {
            continue;
        }
        const qint64 rows = CountRows(ADb, table);
        if (rows > 0) {
            filled << QStringLiteral("%1: %2").arg(table.Name).arg(rows);
        }
    }
    return filled;
}

[[noreturn]] void RefuseFilledTarget(const QString &ALocation, const QStringList &AFilled) {
    constexpr int Shown = 5;
    QString tables = AFilled.mid(0, Shown).join(QStringLiteral(", "));
    if (AFilled.size() > Shown) {
        tables += QStringLiteral(" …");
    }
    throw Exception(
        QStringLiteral("The target store %1 is not empty, it holds rows in %2 tables (%3); nothing "
                       "was copied. Copy into a new SQLite file or a new PostgreSQL database.")
            .arg(ALocation)
            .arg(AFilled.size())
            .arg(tables));
}

// Refuses a target that holds rows in any of the schema's tables, before anything is created in it: a
// missing SQLite file is empty.
void RequireEmptyTarget(const QString &ALocation) {
    if (!StoreLocation::IsPostgres(ALocation) && !QFileInfo::exists(ALocation)) {
        return;
    }
    std::unique_ptr<TDatabase> db = StoreLocation::Open(ALocation, true);
    const QStringList filled = TablesWithRows(*db);
    if (!filled.isEmpty()) {
        RefuseFilledTarget(db->Location(), filled);
    }
}

// Every table of the source is read in one snapshot, so that the copy is consistent even while a server
// still reads it; the snapshot ends with the object.
class TReadSnapshot {
public:
    explicit TReadSnapshot(TDatabase &ADb) : FDb(ADb) {
        FDb.Exec(FDb.Kind() == TDatabaseKind::Postgres
                     ? QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")
                     : QStringLiteral("BEGIN"));
    }
    ~TReadSnapshot() {
        try {
            FDb.Exec(QStringLiteral("COMMIT"));
        } catch (const Exception &) {
            // Nothing was written; a failed statement may already have ended the transaction.
        }
    }
    TReadSnapshot(const TReadSnapshot &) = delete;
    TReadSnapshot &operator=(const TReadSnapshot &) = delete;

private:
    TDatabase &FDb;
};

// Copies the rows of one table in ID order, a slice at a time, with the values as stored. Returns the number
// of rows copied.
qint64 CopyTable(TDatabase &ASource, TDatabase &ATarget, const TTableDef &ATable) {
    QStringList columns;
    QStringList parameters;
    for (const TColumnDef &column : ATable.Columns) {
        columns << Bracketed(column.Name);
        parameters << QStringLiteral("?");
    }
    const QString select =
        QStringLiteral("SELECT %1 FROM %2").arg(columns.join(QStringLiteral(", ")), Bracketed(ATable.Name));
    // ID is the first column of every table and its primary key: each slice starts after the last one.
    TSqlQuery first(ASource, select + QStringLiteral(" ORDER BY [ID] LIMIT ?"));
    TSqlQuery next(ASource, select + QStringLiteral(" WHERE [ID] > ? ORDER BY [ID] LIMIT ?"));
    TSqlQuery insert(ATarget, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                  .arg(Bracketed(ATable.Name), columns.join(QStringLiteral(", ")),
                                       parameters.join(QStringLiteral(", "))));
    const int columnCount = int(ATable.Columns.size());
    // PostgreSQL takes parameters as C strings: a text would silently end at its first U+0000.
    const bool refuseNul = ATarget.Kind() == TDatabaseKind::Postgres;
    VariantList values(columnCount);
    qint64 copied = 0;
    qint64 lastId = 0;
    for (bool firstSlice = true;; firstSlice = false) {
        TSqlQuery &slice = firstSlice ? first : next;
        slice.Bind(firstSlice ? VariantList{SliceRows} : VariantList{lastId, SliceRows});
        int rows = 0;
        while (slice.Step()) {
            lastId = slice.Int64(0);
            for (int i = 0; i < columnCount; ++i) {
                values[i] = slice.Value(i);
                if (refuseNul && values.at(i).Type() == VarType::String &&
                    values.at(i).ToString().contains(QChar(0))) {
                    throw EStoreError(
                        QStringLiteral("the %1 of the row with ID %2 holds the character U+0000, "
                                       "which PostgreSQL cannot store in a text")
                            .arg(ATable.Columns.at(i).Name)
                            .arg(lastId));
                }
            }
            insert.Run(values);
            ++rows;
        }
        slice.Reset();
        copied += rows;
        if (rows < SliceRows) {
            return copied;
        }
    }
}

// The copy runs without the statement time limit that guards a server's calls: one table of a large store
// takes longer to count or read than any call may.
class TNoStatementTimeLimit {
public:
    TNoStatementTimeLimit() : FSaved(TSqliteDatabase::StatementTimeLimit()) {
        TSqliteDatabase::SetStatementTimeLimit(0);
    }
    ~TNoStatementTimeLimit() { TSqliteDatabase::SetStatementTimeLimit(FSaved); }
    TNoStatementTimeLimit(const TNoStatementTimeLimit &) = delete;
    TNoStatementTimeLimit &operator=(const TNoStatementTimeLimit &) = delete;

private:
    int FSaved;
};

int CopyStore(const QStringList &AArgs, QTextStream &AOut) {
    if (AArgs.size() != 2) {
        throw EUsageError(QStringLiteral("expected SOURCE TARGET"));
    }
    const QString sourceLocation = AArgs.at(0);
    const QString targetLocation = AArgs.at(1);
    if (sourceLocation.trimmed().isEmpty() || targetLocation.trimmed().isEmpty()) {
        throw EUsageError(QStringLiteral("SOURCE and TARGET must not be empty"));
    }
    for (const QString &location : {sourceLocation, targetLocation}) {
        if (StoreLocation::HasPassword(location)) {
            throw EUsageError(
                QStringLiteral("leave the password out of the URI, where the process list shows it; "
                               "set PGPASSWORD or use ~/.pgpass"));
        }
    }
    if (SameStore(sourceLocation, targetLocation)) {
        throw EUsageError(QStringLiteral("SOURCE and TARGET are the same store"));
    }
    if (!StoreLocation::IsPostgres(sourceLocation) && !QFileInfo(sourceLocation).isFile()) {
        throw Exception(QStringLiteral("The source store \"%1\" does not exist").arg(sourceLocation));
    }
    const TNoStatementTimeLimit noTimeLimit;

    std::unique_ptr<TDatabase> source = StoreLocation::Open(sourceLocation, true);
    const TReadSnapshot snapshot(*source);
    const QSet<QString> sourceTables = ExistingTables(*source);
    QStringList missing;
    for (const TTableDef &table : TAppServerSchema::Tables()) {
        if (!sourceTables.contains(table.Name.toLower())) {
            missing << table.Name;
        }
    }
    if (!missing.isEmpty()) {
        throw Exception(
            QStringLiteral("The source store %1 lacks the tables %2: it is no store, or an earlier "
                           "version made it (start the current kolm-appserver on it once)")
                .arg(source->Location(), missing.join(QStringLiteral(", "))));
    }

    RequireEmptyTarget(targetLocation);
    TAppServerStorage::CreateDatabase(targetLocation);
    std::unique_ptr<TDatabase> target = StoreLocation::Open(targetLocation);
    TSqlTransaction transaction(*target);
    // Checked again under the write transaction: nothing may have been stored since the first look.
    const QStringList filled = TablesWithRows(*target);
    if (!filled.isEmpty()) {
        RefuseFilledTarget(target->Location(), filled);
    }

    AOut << QStringLiteral("Copying %1 store %2 to %3 store %4\n")
                .arg(KindName(sourceLocation), source->Location(), KindName(targetLocation),
                     target->Location());
    AOut.flush();
    qsizetype width = 0;
    for (const TTableDef &table : TAppServerSchema::Tables()) {
        width = std::max(width, table.Name.size());
    }
    QList<qint64> copied;
    for (const TTableDef &table : TAppServerSchema::Tables()) {
        try {
            copied << CopyTable(*source, *target, table);
        } catch (const EStoreError &e) {
            throw EStoreError(QStringLiteral("Copying table %1: %2; nothing was stored in the target")
                                  .arg(table.Name, e.Message()));
        }
        AOut << QStringLiteral("%1 %2\n").arg(table.Name, -int(width)).arg(copied.last(), 12);
        AOut.flush();
    }
    // Every table once more, now that all are copied: the source's snapshot, what was copied and what the
    // target's transaction holds must agree.
    QStringList differences;
    qint64 total = 0;
    for (qsizetype i = 0; i < TAppServerSchema::Tables().size(); ++i) {
        const TTableDef &table = TAppServerSchema::Tables().at(i);
        const qint64 inSource = CountRows(*source, table);
        const qint64 inTarget = CountRows(*target, table);
        if (inSource != copied.at(i) || inTarget != copied.at(i)) {
            differences << QStringLiteral("%1: %2 rows in the source, %3 copied, %4 in the target")
                               .arg(table.Name)
                               .arg(inSource)
                               .arg(copied.at(i))
                               .arg(inTarget);
        }
        total += copied.at(i);
    }
    if (!differences.isEmpty()) {
        throw Exception(QStringLiteral("The row counts differ, nothing was stored in the target: %1")
                            .arg(differences.join(QStringLiteral("; "))));
    }
    if (target->Kind() == TDatabaseKind::Postgres) {
        // New rows get IDs after the copied ones.
        PostgresSchema::ResetIdentities(static_cast<TPostgresDatabase &>(*target));
    }
    transaction.Commit();
    target->UpdateStatistics();
    AOut << QStringLiteral("%1 %2\n").arg(QStringLiteral("Total"), -int(width)).arg(total, 12);
    AOut << QStringLiteral("%1 rows in %2 tables copied; the row count of every table is the same in both "
                           "stores\n")
                .arg(total)
                .arg(TAppServerSchema::Tables().size());
    return 0;
}

const TAdminCommandRegistrar CopyStoreCommand(
    {QStringLiteral("copy-store"), QStringLiteral("SOURCE TARGET"),
     QStringLiteral("Copies a whole store (an SQLite file or a postgresql://USER@HOST:PORT/DBNAME URI, "
                    "password from PGPASSWORD or ~/.pgpass) into a new, empty one."),
     CopyStore});

} // namespace
