#pragma once

#include "Exception.h"
#include "Variant.h"

#include <QHash>
#include <QString>
#include <memory>

/// A call to the server's database failed (connect, prepare, run, a constraint).
class EStoreError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EStoreError"); }
};

/// The kinds of database the server stores its data in.
enum class TDatabaseKind { Sqlite, Postgres };

/// A prepared statement of one connection: bind `Variant` values, step through rows, read `Variant`
/// values. Parameters are written `?` in the statement text, whatever the database.
class TSqlStatement {
public:
    virtual ~TSqlStatement() = default;

    /// Resets the statement and binds the values to the parameters 1..n.
    virtual TSqlStatement &Bind(const VariantList &AValues);
    /// Binds one value to the 1-based parameter position.
    virtual void BindValue(int APosition, const Variant &AValue) = 0;
    /// Advances to the next row; false at the end. Raises `EStoreError`.
    virtual bool Step() = 0;
    /// Runs the statement to its end and returns the number of changed rows.
    virtual int Run(const VariantList &AValues = {}) = 0;
    /// Ends the current run: the statement can be bound and run again.
    virtual void Reset() = 0;

    virtual int ColumnCount() const = 0;
    virtual QString ColumnName(int AIndex) const = 0;
    /// The value of a column of the current row: Null, an integer, a float, a text or bytes.
    virtual Variant Value(int AIndex) const = 0;
    virtual bool IsNull(int AIndex) const = 0;
    virtual qint64 Int64(int AIndex) const = 0;
    virtual double Double(int AIndex) const = 0;
    virtual QString Text(int AIndex) const = 0;
};

/// A write transaction of one connection, as its database runs them (see `TSqlTransaction`).
class TWriteTransaction {
public:
    virtual ~TWriteTransaction() = default;
    virtual void Commit() = 0;
};

/// One connection to the server's database, owned by one thread at a time.
class TDatabase {
public:
    TDatabase();
    virtual ~TDatabase();
    TDatabase(const TDatabase &) = delete;
    TDatabase &operator=(const TDatabase &) = delete;

    virtual TDatabaseKind Kind() const = 0;
    /// The database as the server was told it: a file name, or a connection URI without its password.
    virtual QString Location() const = 0;

    /// Runs one or more statements without parameters or results. Raises `EStoreError`.
    virtual void Exec(const QString &ASql) = 0;
    /// Runs one statement with positional values and returns the number of changed rows. The statement is
    /// prepared once per connection (see `Cached`).
    int Exec(const QString &ASql, const VariantList &AValues);
    /// The first column of the first row, or Null. The statement is prepared once per connection.
    Variant Scalar(const QString &ASql, const VariantList &AValues = {});
    /// The ID the last INSERT of this connection gave its row.
    virtual qint64 LastInsertRowId() = 0;

    /// A new prepared statement. Raises `EStoreError`.
    virtual std::unique_ptr<TSqlStatement> Prepare(const QString &ASql) = 0;
    /// A new prepared statement for a read of many rows, which a store may hand over in batches instead
    /// of all at once.
    virtual std::unique_ptr<TSqlStatement> PrepareStreamed(const QString &ASql) { return Prepare(ASql); }
    /// A prepared statement from the connection's cache (kept for the connection's life, so only for
    /// parameterised texts: values go in as parameters, never into the text).
    TSqlStatement &Cached(const QString &ASql);

    /// Brings the planner's statistics up to date after a bulk load (outside a transaction); nothing where
    /// the store keeps none that could mislead it.
    virtual void UpdateStatistics() {}

    /// Starts a write transaction (see `TSqlTransaction`).
    virtual std::unique_ptr<TWriteTransaction> BeginWrite() = 0;

protected:
    /// Finalizes the cached statements; a backend calls it before it closes its connection.
    void ClearCache() { FCache.clear(); }

private:
    QHash<QString, std::shared_ptr<TSqlStatement>> FCache;
};

/// A statement prepared on a connection for the life of this object.
class TSqlQuery final : public TSqlStatement {
public:
    enum class TRows { Few, Many };
    /// `TRows::Many` for a read of many rows (see `TDatabase::PrepareStreamed`).
    TSqlQuery(TDatabase &ADb, const QString &ASql, TRows ARows = TRows::Few)
        : FStatement(ARows == TRows::Many ? ADb.PrepareStreamed(ASql) : ADb.Prepare(ASql)) {}

    TSqlQuery &Bind(const VariantList &AValues) override {
        FStatement->Bind(AValues);
        return *this;
    }
    void BindValue(int APosition, const Variant &AValue) override { FStatement->BindValue(APosition, AValue); }
    bool Step() override { return FStatement->Step(); }
    int Run(const VariantList &AValues = {}) override { return FStatement->Run(AValues); }
    void Reset() override { FStatement->Reset(); }
    int ColumnCount() const override { return FStatement->ColumnCount(); }
    QString ColumnName(int AIndex) const override { return FStatement->ColumnName(AIndex); }
    Variant Value(int AIndex) const override { return FStatement->Value(AIndex); }
    bool IsNull(int AIndex) const override { return FStatement->IsNull(AIndex); }
    qint64 Int64(int AIndex) const override { return FStatement->Int64(AIndex); }
    double Double(int AIndex) const override { return FStatement->Double(AIndex); }
    QString Text(int AIndex) const override { return FStatement->Text(AIndex); }

private:
    std::unique_ptr<TSqlStatement> FStatement;
};

/// A write transaction; rolled back when it goes out of scope uncommitted.
///
/// The write transactions on one database take their turn in arrival order, across every server process
/// that shares the database: one that finds another running waits behind it, up to the write-wait limit,
/// and then fails with a business-rule error without having changed anything.
class TSqlTransaction {
public:
    explicit TSqlTransaction(TDatabase &ADb) : FTransaction(ADb.BeginWrite()) {}
    TSqlTransaction(const TSqlTransaction &) = delete;
    TSqlTransaction &operator=(const TSqlTransaction &) = delete;
    void Commit() { FTransaction->Commit(); }

private:
    std::unique_ptr<TWriteTransaction> FTransaction;
};
