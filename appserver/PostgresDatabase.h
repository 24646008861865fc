#pragma once

#include "Database.h"

#include <QByteArray>
#include <QString>
#include <vector>

struct pg_conn;
struct pg_result;
using PGconn = pg_conn;
using PGresult = pg_result;

/// A PostgreSQL call failed. `SqlState` is the five-character SQLSTATE code when the server sent one.
class EPostgresError : public EStoreError {
public:
    EPostgresError(const QString &AMessage, const QString &ASqlState = {})
        : EStoreError(AMessage), FSqlState(ASqlState) {}
    QString ClassName() const override { return QStringLiteral("EPostgresError"); }
    const QString &SqlState() const { return FSqlState; }

private:
    QString FSqlState;
};

/// One connection to a PostgreSQL store, owned by one thread at a time.
///
/// Statements are written as for SQLite: `?` parameters and [bracketed] names, which `PostgresSqlText`
/// turns into PostgreSQL's `$n` and quoted lower-case names (the store's tables and columns are created in
/// lower case). Every statement runs under the process-wide statement time limit as a `statement_timeout`.
///
/// Write transactions take a transaction-level advisory lock first (`WriteLockKey`), so that the write
/// transactions of every server process sharing the database run one at a time, in the order they asked,
/// as SQLite's single writer does; reads never wait for it. A write that waits longer than the write-wait
/// limit fails with the same business-rule error as on SQLite.
class TPostgresDatabase final : public TDatabase {
public:
    /// Connects with a libpq connection URI. A read-only connection refuses every write at the server.
    /// Raises `EPostgresError`.
    explicit TPostgresDatabase(const QString &AUri, bool AReadOnly = false);
    ~TPostgresDatabase() override;

    TDatabaseKind Kind() const override { return TDatabaseKind::Postgres; }
    QString Location() const override { return FLocation; }
    PGconn *Handle() const { return FConn; }
    bool ReadOnly() const { return FReadOnly; }

    using TDatabase::Exec;
    /// Runs one or more statements without parameters (the simple protocol).
    void Exec(const QString &ASql) override;
    qint64 LastInsertRowId() override;
    std::unique_ptr<TSqlStatement> Prepare(const QString &ASql) override;
    /// Inside a transaction the rows come through a cursor, in batches.
    std::unique_ptr<TSqlStatement> PrepareStreamed(const QString &ASql) override;
    std::unique_ptr<TWriteTransaction> BeginWrite() override;
    /// ANALYZE: until autovacuum gets to a freshly loaded table, the planner would take it for empty.
    void UpdateStatistics() override;

    /// Whether a transaction is open on the connection.
    bool InTransaction() const;
    /// Raises the error of a failed result (and frees it); returns a successful one.
    PGresult *Check(PGresult *AResult) const;
    /// A fresh name for a prepared statement of this connection.
    QByteArray NextStatementName();

    /// The location without its password, for logs and messages.
    static QString SafeLocation(const QString &AUri);
    /// Cancels the statements running on every PostgreSQL connection of the process and makes every later
    /// statement fail: the process is stopping. Safe to call from any thread.
    static void CancelAll();
    /// The advisory lock key every write transaction holds.
    static constexpr qint64 WriteLockKey = 0x4B4F4C4D0001; // "KOLM", 1

private:
    PGconn *FConn = nullptr;
    QString FLocation;
    bool FReadOnly = false;
    int FNextStatement = 0;
    qint64 FLastInsertId = 0;
    int FTimeLimitSet = -1;

    friend class TPostgresStatement;
    // Keeps the session's statement_timeout equal to the process-wide statement time limit.
    void SyncTimeLimit();
};

/// Reads a PostgreSQL value in text format into a `Variant` as the SQLite store gives it: integers,
/// floats, texts, bytes; booleans as 0 or 1.
Variant PostgresValue(const char *AText, int ALength, unsigned int ATypeOid);
/// A value as the text parameter PostgreSQL receives; `AIsNull` tells Null.
QByteArray PostgresParameterText(const Variant &AValue, bool &AIsNull);
