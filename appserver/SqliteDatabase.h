#pragma once

#include "Database.h"

#include <QString>
#include <QStringList>

struct sqlite3;
struct sqlite3_stmt;

/// An SQLite call failed (open, prepare, step, a constraint).
class ESqliteError : public EStoreError {
public:
    using EStoreError::EStoreError;
    QString ClassName() const override { return QStringLiteral("ESqliteError"); }
};

class TSqliteStatement;

/// One SQLite connection, owned by one thread at a time.
///
/// Opened in WAL mode, so that several worker threads, each with its own connection, can read while one of
/// them writes. Commits are durable once acknowledged (`synchronous=FULL`: the WAL is synced by every
/// commit). Write transactions of the process take their turn in arrival order (`TSqliteTransaction`).
///
/// Every statement runs under the process-wide statement time limit (`SetStatementTimeLimit`), counted
/// from its first step; `InterruptAll` stops every running statement when the process stops. Both end the
/// statement with an `ESqliteError` whose text says which of them fired.
class TSqliteDatabase final : public TDatabase {
public:
    enum class TOpenMode { ReadWrite, ReadOnly };

    /// Opens (and with `ReadWrite` creates, readable by the owner only) the database file. Raises
    /// `ESqliteError`.
    TSqliteDatabase(const QString &AFileName, TOpenMode AMode = TOpenMode::ReadWrite);
    ~TSqliteDatabase();
    TSqliteDatabase(const TSqliteDatabase &) = delete;
    TSqliteDatabase &operator=(const TSqliteDatabase &) = delete;

    sqlite3 *Handle() const { return FDb; }
    const QString &FileName() const { return FFileName; }

    TDatabaseKind Kind() const override { return TDatabaseKind::Sqlite; }
    QString Location() const override { return FFileName; }

    using TDatabase::Exec;
    /// Runs one or more statements without results. Raises `ESqliteError`.
    void Exec(const QString &ASql) override;
    qint64 LastInsertRowId() override;
    std::unique_ptr<TSqlStatement> Prepare(const QString &ASql) override;
    std::unique_ptr<TWriteTransaction> BeginWrite() override;

    /// The text of the connection's last error.
    QString LastError() const;

    /// Waits until the WAL checkpoints that commits of read-write connections queued have run. They run on
    /// a thread of their own, so that a commit never waits for one.
    static void WaitForCheckpoints();

    /// The longest a statement may run, from its first step, before it is interrupted; 0: no limit.
    /// Process-wide, `DefaultStatementTimeLimitMs` until set.
    static void SetStatementTimeLimit(int AMilliseconds);
    static int StatementTimeLimit();
    static constexpr int DefaultStatementTimeLimitMs = 60000;
    /// The longest a write waits for its turn behind other writers before it fails with a business-rule
    /// error (`WriterBusyText`). Process-wide, `DefaultWriteWaitLimitMs` until set.
    static void SetWriteWaitLimit(int AMilliseconds);
    static int WriteWaitLimit();
    static constexpr int DefaultWriteWaitLimitMs = 120000;
    /// The text of a write that waited longer than the write-wait limit.
    static QString WriterBusyText();

    /// Interrupts the statements running on every connection of the process, and every statement and
    /// write wait that starts afterwards: the process is stopping. Safe to call from any thread.
    static void InterruptAll();
    /// Whether the statement running on the calling thread has to stop (the time limit passed or
    /// `InterruptAll` was called). Functions registered on a connection that loop over their input ask it
    /// now and then.
    static bool StatementExpired();

private:
    static int OnProgress(void *AData);
    // Creates a missing database file with mode 0600.
    static void CreatePrivateFile(const QString &AFileName);

    sqlite3 *FDb = nullptr;
    // Commits of this connection queue WAL checkpoints instead of running them.
    bool FCheckpointed = false;
    QString FFileName;
};

/// A prepared statement: bind `Variant` values, step through rows, read `Variant` values.
class TSqliteStatement final : public TSqlStatement {
public:
    TSqliteStatement(TSqliteDatabase &ADb, const QString &ASql);
    /// Takes over an already prepared statement.
    TSqliteStatement(TSqliteDatabase &ADb, sqlite3_stmt *AStmt);
    ~TSqliteStatement();
    TSqliteStatement(const TSqliteStatement &) = delete;
    TSqliteStatement &operator=(const TSqliteStatement &) = delete;

    sqlite3_stmt *Handle() const { return FStmt; }

    void BindValue(int APosition, const Variant &AValue) override;
    bool Step() override;
    int Run(const VariantList &AValues = {}) override;
    void Reset() override;

    int ColumnCount() const override;
    QString ColumnName(int AIndex) const override;
    Variant Value(int AIndex) const override;
    bool IsNull(int AIndex) const override;
    qint64 Int64(int AIndex) const override;
    double Double(int AIndex) const override;
    QString Text(int AIndex) const override;

private:
    TSqliteDatabase &FDb;
    sqlite3_stmt *FStmt = nullptr;
};

/// A write transaction (BEGIN IMMEDIATE … COMMIT); rolled back when it goes out of scope uncommitted.
///
/// The write transactions of the process on one database file take their turn in arrival order: one that
/// finds another running waits behind it, up to `TSqliteDatabase::WriteWaitLimit`, and then fails with a
/// business-rule error (`TSqliteDatabase::WriterBusyText`) without having changed anything.
class TSqliteTransaction final : public TWriteTransaction {
public:
    explicit TSqliteTransaction(TSqliteDatabase &ADb);
    ~TSqliteTransaction() override;
    TSqliteTransaction(const TSqliteTransaction &) = delete;
    TSqliteTransaction &operator=(const TSqliteTransaction &) = delete;
    void Commit() override;

    /// The number of write transactions of the process waiting for their turn on the database file (its
    /// name as the connection opened it).
    static int Waiting(const QString &AFileName);

private:
    void ReleaseTurn();

    TSqliteDatabase &FDb;
    // The queue of the database file whose turn this transaction holds; null once released.
    class TSqliteWriterQueue *FQueue = nullptr;
    bool FDone = false;
};

/// The canonical text of a date-time as the server stores it: "yyyy-mm-dd hh:nn:ss", with ".zzz" only
/// when the milliseconds are not 0, so that string comparisons with the client's "yyyy-mm-dd" and
/// "yyyy-mm-dd hh:nn:ss" literals order correctly.
QString SqliteDateTimeText(TDateTime AValue);
/// The stored text of a date: "yyyy-mm-dd".
QString SqliteDateText(TDateTime AValue);
/// Reads a stored date or date-time text back; false when the text is not one.
bool SqliteParseDateTime(const QString &AText, TDateTime &AValue);
