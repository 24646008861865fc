#pragma once

// The store a benchmark runs on: an SQLite file in the run's temporary folder (the default), or a PostgreSQL
// database given as "postgresql://USER@HOST:PORT/DBNAME" (the password from PGPASSWORD or ~/.pgpass, as for
// kolm-appserver --db).
//
// A PostgreSQL database that does not exist yet is created by the benchmark (CREATE DATABASE on the cluster's
// "postgres" database, as the same role, which needs CREATEDB) and dropped again when the benchmark ends; a
// database that exists is used as it is and kept.

#include "Database.h"
#include "Exception.h"
#include "StoreLocation.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdio>
#include <memory>

namespace BenchSupport {

class TBenchStore {
public:
    /// Takes the store `ALocation`, or the SQLite file `ADefaultFile` when it is empty. Returns false (with
    /// `Error()`) when a PostgreSQL database cannot be reached or created.
    bool Prepare(const QString &ALocation, const QString &ADefaultFile) {
        FLocation = ALocation.isEmpty() ? ADefaultFile : ALocation;
        if (!IsPostgres()) {
            return true;
        }
        QUrl url(FLocation);
        FName = url.path().mid(1);
        if (FName.isEmpty() || FName.contains(QLatin1Char('"'))) {
            FError = QStringLiteral("the PostgreSQL URI names no database: %1").arg(Display());
            return false;
        }
        url.setPath(QStringLiteral("/postgres"));
        try {
            FAdmin = StoreLocation::Open(url.toString());
            if (FAdmin->Scalar(QStringLiteral("SELECT COUNT(*) FROM pg_database WHERE datname=?"), {FName})
                    .ToInt64() == 0) {
                FAdmin->Exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(FName));
                FCreated = true;
                std::printf("created database %s for the run (dropped at the end)\n", qPrintable(FName));
            }
        } catch (const Exception &error) {
            FError = error.Message();
            return false;
        }
        return true;
    }

    ~TBenchStore() {
        if (FCreated) {
            try {
                FAdmin->Exec(QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(FName));
            } catch (const Exception &error) {
                std::printf("database %s not dropped: %s\n", qPrintable(FName), qPrintable(error.Message()));
            }
        }
    }

    const QString &Location() const { return FLocation; }
    bool IsPostgres() const { return StoreLocation::IsPostgres(FLocation); }
    /// "sqlite" or "postgres", as figure names and the header line show it.
    QString Kind() const { return IsPostgres() ? QStringLiteral("postgres") : QStringLiteral("sqlite"); }
    QString Display() const { return StoreLocation::Display(FLocation); }
    const QString &Error() const { return FError; }

    /// A connection to the store (read-only for clients' statements). Raises `EStoreError`.
    std::unique_ptr<TDatabase> Open(bool AReadOnly = false) const {
        return StoreLocation::Open(FLocation, AReadOnly);
    }

    /// On PostgreSQL, gathers the planner's statistics of the store's tables that hold rows (ANALYZE), as
    /// the autovacuum daemon does some time after a bulk load: measured before that, a freshly seeded store
    /// is planned without statistics (a barcode lookup then hashes whole tables instead of using the
    /// indexes). Empty tables are left alone: statistics saying "empty" would make the server's prepared
    /// lookups scan a table that the run fills row by row. Nothing on SQLite.
    void Analyze() const {
        if (!IsPostgres()) {
            return;
        }
        const std::unique_ptr<TDatabase> db = Open();
        QStringList tables;
        {
            TSqlQuery names(*db, QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname='public'"));
            while (names.Step()) {
                tables << QStringLiteral("\"%1\"").arg(
                    names.Text(0).replace(QLatin1Char('"'), QStringLiteral("\"\"")));
            }
        }
        QStringList filled;
        for (const QString &table : tables) {
            if (!db->Scalar(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(table)).IsNull()) {
                filled << table;
            }
        }
        if (!filled.isEmpty()) {
            db->Exec(QStringLiteral("ANALYZE ") + filled.join(QStringLiteral(", ")));
        }
    }

    /// Prints the header line "store KIND LOCATION" that scripts comparing runs on both stores key on.
    void PrintHeader() const {
        std::printf("store %s %s\n", qPrintable(Kind()), qPrintable(Display()));
        std::fflush(stdout);
    }

    /// Takes "--db VALUE" out of `AArguments` (benchmarks with positional arguments); empty when absent.
    static QString TakeOption(QStringList &AArguments) {
        const qsizetype at = AArguments.indexOf(QStringLiteral("--db"));
        if (at < 0 || at + 1 >= AArguments.size()) {
            return {};
        }
        const QString value = AArguments[at + 1];
        AArguments.remove(at, 2);
        return value;
    }

private:
    QString FLocation;
    QString FName;
    QString FError;
    std::unique_ptr<TDatabase> FAdmin;
    bool FCreated = false;
};

} // namespace BenchSupport
