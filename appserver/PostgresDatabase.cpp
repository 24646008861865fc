/*
 * Connects the server to a PostgreSQL store through libpq: a connection (`TPostgresDatabase`),
 * named prepared statements on it, and write transactions guarded by an advisory lock. Statement
 * text is translated by `PostgresSqlText`, prepared under a name from `NextStatementName`, and
 * bound with values turned to text by `PostgresParameterText`. Result fields come back as text and
 * `PostgresValue` turns them into Variants. Before each run the session's statement_timeout is
 * brought in line with the process-wide limit, and every libpq result passes through `Check`,
 * which turns a failure into `EPostgresError`. A process-wide registry of open connections,
 * together with the `StopAll` flag, lets `CancelAll` cancel running statements and refuse new
 * ones.
 */
#include "PostgresDatabase.h"

#include "PostgresSqlText.h"
#include "ServerErrors.h"
#include "SqliteDatabase.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>
#include <libpq-fe.h>
#include <mutex>
#include <set>

namespace {

// Type OIDs of the built-in types the store's columns and expressions produce.
constexpr Oid BoolOid = 16;
constexpr Oid ByteaOid = 17;
constexpr Oid Int8Oid = 20;
constexpr Oid Int2Oid = 21;
constexpr Oid Int4Oid = 23;
constexpr Oid TextOid = 25;
constexpr Oid OidOid = 26;
constexpr Oid Float4Oid = 700;
constexpr Oid Float8Oid = 701;
constexpr Oid NumericOid = 1700;

// SQLSTATE codes the server turns into its own texts.
const char *const QueryCanceled = "57014";
const char *const LockNotAvailable = "55P03";
const char *const IndeterminateDatatype = "42P18";

// Set only by `CancelAll` and never cleared here; connecting, `Exec` and every statement run check
// it first and refuse to start.
std::atomic<bool> StopAll{false};

// The connections of the process, for `CancelAll`.
struct TRegistry {
    std::mutex Mutex;
    std::set<PGconn *> Connections;
};

TRegistry &Registry() {
    // Allocated once and never freed, so the registry stays valid however late a connection is
    // destroyed.
    static TRegistry *registry = new TRegistry;
    return *registry;
}

QString StoppingText() {
    return QStringLiteral("El servidor se está deteniendo; la operación se canceló");
}

// Prefers the result's own message and falls back to the connection's, which covers a null result.
// A cancellation's text depends on `StopAll`: shutdown, or the time limit, e.g. a 30000 ms limit
// reads "(30 s)".
[[noreturn]] void Raise(const PGresult *AResult, PGconn *AConn) {
    QString state;
    QString message;
    if (AResult) {
        state = QString::fromLatin1(PQresultErrorField(AResult, PG_DIAG_SQLSTATE));
        message = QString::fromUtf8(PQresultErrorMessage(AResult)).trimmed();
    }
    if (message.isEmpty()) {
        message = QString::fromUtf8(PQerrorMessage(AConn)).trimmed();
    }
    if (state == QLatin1String(QueryCanceled)) {
        message = StopAll ? StoppingText()
                          : QStringLiteral("La sentencia excedió el tiempo máximo de ejecución (%1 s) y se canceló")
                                .arg(TSqliteDatabase::StatementTimeLimit() / 1000.0);
    }
    throw EPostgresError(message, state);
}

} // namespace

// Turns one field of a text-format result into a Variant by its column type OID; any type not
// listed comes back as text.
Variant PostgresValue(const char *AText, int ALength, unsigned int ATypeOid) {
    switch (ATypeOid) {
    case Int2Oid:
    case Int4Oid:
    case Int8Oid:
    case OidOid:
        return Variant(QByteArray::fromRawData(AText, ALength).toLongLong());
    case Float4Oid:
    case Float8Oid:
    case NumericOid: {
        const QByteArray text = QByteArray::fromRawData(AText, ALength);
        // A numeric with no '.', exponent or 'N' (NaN) is tried as an integer: "12" gives 12,
        // while "12.50" gives the double 12.5, and a whole number too large for 64 bits fails the
        // parse and also becomes a double.
        if (ATypeOid == NumericOid && !text.contains('.') && !text.contains('e') && !text.contains('N')) {
            bool ok = false;
            const qint64 whole = text.toLongLong(&ok);
            if (ok) {
                return Variant(whole);
            }
        }
        if (text == "Infinity") {
            return Variant(std::numeric_limits<double>::infinity());
        }
        if (text == "-Infinity") {
            return Variant(-std::numeric_limits<double>::infinity());
        }
        if (text == "NaN") {
            return Variant(std::numeric_limits<double>::quiet_NaN());
        }
        return Variant(text.toDouble());
    }
    case BoolOid:
        // Booleans read as 1 or 0, as integer columns do.
        return Variant(qint64(ALength > 0 && AText[0] == 't' ? 1 : 0));
    case ByteaOid: {
        size_t size = 0;
        // Bytea arrives escaped in text form and must be unescaped; the buffer libpq allocates is
        // copied and then freed.
        unsigned char *bytes = PQunescapeBytea(reinterpret_cast<const unsigned char *>(AText), &size);
        QByteArray value(reinterpret_cast<const char *>(bytes), qsizetype(size));
        PQfreemem(bytes);
        return Variant(value);
    }
    default:
        return Variant(QString::fromUtf8(AText, ALength));
    }
}

// Gives the text a value is sent as. Empty and Null set `AIsNull` and return no text, because
// libpq sends a null pointer as SQL NULL.
QByteArray PostgresParameterText(const Variant &AValue, bool &AIsNull) {
    AIsNull = false;
    switch (AValue.Type()) {
    case VarType::Empty:
    case VarType::Null:
        AIsNull = true;
        return {};
    case VarType::Boolean:
    case VarType::Integer:
        return QByteArray::number(AValue.ToInt64());
    case VarType::Float:
    case VarType::Currency: {
        // NaN and the infinities need PostgreSQL's own spellings; other doubles use the shortest
        // text that reads back as the same double.
        const double value = AValue.ToDouble();
        if (std::isnan(value)) {
            return QByteArrayLiteral("NaN");
        }
        if (std::isinf(value)) {
            return value > 0 ? QByteArrayLiteral("Infinity") : QByteArrayLiteral("-Infinity");
        }
        return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    }
    case VarType::DateTime:
        // Date-times are stored as the same text the SQLite store writes.
        return SqliteDateTimeText(AValue.ToDateTime()).toUtf8();
    case VarType::String: {
        const QString text = AValue.ToString();
        // Parameters travel as C strings: the text would end at the character without a word.
        if (text.contains(QChar(0))) {
            throw EPostgresError(QStringLiteral("A text holding the character U+0000 cannot be stored"));
        }
        return text.toUtf8();
    }
    case VarType::Bytes:
        // Bytea hex input form: the bytes 0x01 0xAB go as "\x01ab".
        return QByteArrayLiteral("\\x") + AValue.ToBytes().toHex();
    case VarType::Array:
        break;
    }
    // Reached by Array values, the one listed case that does not return.
    throw EPostgresError(QStringLiteral("An array cannot be stored in a column"));
}

/// A statement prepared on the server under a name of its own. Running it fetches its whole result, so
/// that other statements can run on the connection while its rows are read (the services read one
/// statement's rows while they write with another).
class TPostgresStatement final : public TSqlStatement {
public:
    TPostgresStatement(TPostgresDatabase &ADb, const QString &ASql, bool AStreamed = false)
        : FDb(ADb), FStreamed(AStreamed) {
        int count = 0;
        // `count` receives the number of parameters in the translated text, which sizes the value,
        // null and type slots below.
        QString text = PostgresSqlText::Translate(ASql, &count);
        // The ID of a stored row comes back with the INSERT itself (`LastInsertRowId`).
        static const QRegularExpression insert(QStringLiteral("^\\s*INSERT\\s"),
                                               QRegularExpression::CaseInsensitiveOption);
        // Any INSERT without its own RETURNING gets RETURNING "id", so its table must have an "id"
        // column or the prepare fails.
        if (insert.match(text).hasMatch() && !text.contains(QLatin1String("RETURNING"), Qt::CaseInsensitive)) {
            text += QStringLiteral(" RETURNING \"id\"");
            FReturnsId = true;
        }
        FSql = text.toUtf8();
        FName = ADb.NextStatementName();
        FValues.resize(size_t(count));
        // Until bound, each parameter is NULL with type 0, which leaves its type to the server.
        FNulls.assign(size_t(count), true);
        FTypes.assign(size_t(count), 0);
        ADb.SyncTimeLimit();
        // Parameters take their types from where they stand. Where that says nothing (a parameter in the
        // select list of INSERT … SELECT), the statement is prepared at its first run with the types of
        // the values bound, and again whenever those types change.
        // A failed prepare would end an open transaction: the try runs under a savepoint there.
        const bool inTransaction = ADb.InTransaction();
        if (inTransaction) {
            // Inside a transaction, a failed PQprepare would abort the whole transaction; the
            // savepoint lets the failure be undone.
            PQclear(ADb.Check(PQexec(ADb.Handle(), "SAVEPOINT kolm_prepare")));
        }
        PGresult *prepared = PQprepare(ADb.Handle(), FName.constData(), FSql.constData(), count, nullptr);
        // Only SQLSTATE 42P18 (a parameter whose type the server cannot infer) is handled here;
        // every other failure is raised by `Check` below.
        const bool untyped = PQresultStatus(prepared) != PGRES_COMMAND_OK &&
                             QByteArray(PQresultErrorField(prepared, PG_DIAG_SQLSTATE)) == IndeterminateDatatype;
        if (inTransaction) {
            PQclear(PQexec(ADb.Handle(), untyped ? "ROLLBACK TO SAVEPOINT kolm_prepare; RELEASE kolm_prepare"
                                                 : "RELEASE SAVEPOINT kolm_prepare"));
        }
        // Preparing waits for `Execute`, where the bound values' types are known.
        if (untyped) {
            PQclear(prepared);
            FTypedByValues = true;
            return;
        }
        PQclear(ADb.Check(prepared));
        FPrepared = true;
    }
    // DEALLOCATE is skipped on a broken connection and in a failed transaction, where the server
    // would refuse it.
    ~TPostgresStatement() override {
        PQclear(FResult);
        if (FPrepared && FDb.Handle() && PQstatus(FDb.Handle()) == CONNECTION_OK &&
            PQtransactionStatus(FDb.Handle()) != PQTRANS_INERROR) {
            const QByteArray sql = "DEALLOCATE " + FName;
            PQclear(PQexec(FDb.Handle(), sql.constData()));
        }
    }

    // Positions are 1-based: position 1 fills slot 0. The value's type is also kept, for
    // statements prepared by their values' types.
    void BindValue(int APosition, const Variant &AValue) override {
        if (APosition < 1 || size_t(APosition) > FValues.size()) {
            throw EPostgresError(QStringLiteral("Parameter %1 out of range").arg(APosition));
        }
        bool isNull = false;
        FValues[size_t(APosition - 1)] = PostgresParameterText(AValue, isNull);
        FNulls[size_t(APosition - 1)] = isNull;
        FTypes[size_t(APosition - 1)] = TypeOfValue(AValue);
    }

    // The first call runs the statement. When a streamed statement has used up its current batch
    // and the cursor is still open, the next batch is fetched. At the end `FRow` is set to
    // `FRows`, so `OnRow` is false from then on.
    bool Step() override {
        if (!FResult) {
            Execute();
        }
        if (FRow + 1 >= FRows && FCursorOpen) {
            FetchBatch();
        }
        if (FRow + 1 < FRows) {
            ++FRow;
            return true;
        }
        FRow = FRows;
        return false;
    }

    int Run(const VariantList &AValues) override {
        Bind(AValues);
        Execute();
        // PQcmdTuples gives the affected row count as text, and it is empty for commands without
        // one, which reads as 0.
        const int changed = QByteArray(PQcmdTuples(FResult)).toInt();
        Reset();
        return changed;
    }

    void Reset() override {
        PQclear(FResult);
        FResult = nullptr;
        FRows = 0;
        FRow = -1;
        CloseCursor();
    }

    // Without a result yet, asks the server to describe the prepared statement; a null description
    // counts as no columns.
    int ColumnCount() const override {
        if (FResult) {
            return PQnfields(FResult);
        }
        PGresult *description = PQdescribePrepared(FDb.Handle(), FName.constData());
        const int count = description ? PQnfields(description) : 0;
        PQclear(description);
        return count;
    }
    QString ColumnName(int AIndex) const override {
        return FResult ? QString::fromUtf8(PQfname(FResult, AIndex)) : QString();
    }
    Variant Value(int AIndex) const override {
        if (IsNull(AIndex)) {
            return Variant::Null();
        }
        return PostgresValue(PQgetvalue(FResult, FRow, AIndex), PQgetlength(FResult, FRow, AIndex),
                             PQftype(FResult, AIndex));
    }
    bool IsNull(int AIndex) const override {
        // Off a row (before the first `Step` or after the last) every column reads as NULL, so
        // `Int64` and `Double` give 0 and `Text` gives an empty string.
        return !OnRow() || PQgetisnull(FResult, FRow, AIndex);
    }
    qint64 Int64(int AIndex) const override {
        const Variant value = Value(AIndex);
        return value.IsNull() ? 0 : value.ToInt64();
    }
    double Double(int AIndex) const override {
        const Variant value = Value(AIndex);
        return value.IsNull() ? 0.0 : value.ToDouble();
    }
    QString Text(int AIndex) const override {
        if (IsNull(AIndex)) {
            return {};
        }
        const unsigned int type = PQftype(FResult, AIndex);
        // Bytea and boolean go through `PostgresValue` so bytes are unescaped and booleans read as
        // numbers; other types keep the server's text as sent.
        if (type == ByteaOid || type == BoolOid) {
            return Value(AIndex).ToString();
        }
        return QString::fromUtf8(PQgetvalue(FResult, FRow, AIndex), PQgetlength(FResult, FRow, AIndex));
    }

private:
    bool OnRow() const { return FResult && FRow >= 0 && FRow < FRows; }

    void Execute() {
        // Clears any previous result and closes any open cursor, so a statement can be run again.
        Reset();
        if (StopAll) {
            throw EPostgresError(StoppingText(), QString::fromLatin1(QueryCanceled));
        }
        FDb.SyncTimeLimit();
        // A statement prepared by its values' types is prepared again when the bound types change:
        // bound first with an integer (int8) and later with a string (text), it is deallocated and
        // prepared with the new types.
        if (FTypedByValues && (!FPrepared || FTypes != FPreparedTypes)) {
            if (FPrepared) {
                const QByteArray sql = "DEALLOCATE " + FName;
                PQclear(FDb.Check(PQexec(FDb.Handle(), sql.constData())));
                FPrepared = false;
            }
            PQclear(FDb.Check(PQprepare(FDb.Handle(), FName.constData(), FSql.constData(), int(FTypes.size()),
                                        FTypes.data())));
            FPrepared = true;
            FPreparedTypes = FTypes;
        }
        std::vector<const char *> values(FValues.size());
        for (size_t i = 0; i < FValues.size(); ++i) {
            values[i] = FNulls[i] ? nullptr : FValues[i].constData();
        }
        // Cursors only live inside a transaction, so outside one a streamed statement fetches its
        // whole result as any other does.
        if (FStreamed && FDb.InTransaction()) {
            // A cursor hands the rows over in batches: the whole result is never held at once, and other
            // statements still run between the batches.
            FCursor = "kolm_c" + FName.mid(6);
            const QByteArray declare = "DECLARE " + FCursor + " NO SCROLL CURSOR FOR " + FSql;
            // DECLARE runs the translated text directly, not the prepared statement, passing the
            // bound types only when they decide the parameters' types.
            PQclear(FDb.Check(PQexecParams(FDb.Handle(), declare.constData(), int(values.size()),
                                           FTypedByValues ? FTypes.data() : nullptr, values.data(), nullptr,
                                           nullptr, 0)));
            FCursorOpen = true;
            FetchBatch();
            return;
        }
        FResult = FDb.Check(PQexecPrepared(FDb.Handle(), FName.constData(), int(values.size()),
                                           values.data(), nullptr, nullptr, 0));
        FRows = PQntuples(FResult);
        FRow = -1;
        // The id of the last returned row becomes `LastInsertRowId`. The rows are then hidden, so
        // `Step` finds none, as for an INSERT without RETURNING.
        if (FReturnsId) {
            if (FRows > 0) {
                FDb.FLastInsertId = QByteArray(PQgetvalue(FResult, FRows - 1, 0)).toLongLong();
            }
            FRows = 0;
        }
    }

    // A batch shorter than `CursorBatchRows` is the last one: 25000 rows arrive as 10000, 10000
    // and 5000, and the third closes the cursor. With exactly 20000, a third fetch returns no rows
    // and closes it.
    void FetchBatch() {
        PQclear(FResult);
        FResult = nullptr;
        const QByteArray fetch = "FETCH " + QByteArray::number(CursorBatchRows) + " FROM " + FCursor;
        FResult = FDb.Check(PQexec(FDb.Handle(), fetch.constData()));
        FRows = PQntuples(FResult);
        FRow = -1;
        if (FRows < CursorBatchRows) {
            CloseCursor();
        }
    }

    void CloseCursor() {
        if (!FCursorOpen) {
            return;
        }
        FCursorOpen = false;
        // CLOSE is sent only while the transaction is open and healthy; once it has ended or
        // failed the cursor is gone or the command would be refused.
        if (PQtransactionStatus(FDb.Handle()) == PQTRANS_INTRANS) {
            const QByteArray close = "CLOSE " + FCursor;
            PQclear(PQexec(FDb.Handle(), close.constData()));
        }
    }

    static constexpr int CursorBatchRows = 10000;

    // The type a bound value gives a parameter whose place says nothing of its type.
    static Oid TypeOfValue(const Variant &AValue) {
        switch (AValue.Type()) {
        case VarType::Boolean:
        case VarType::Integer:
            return Int8Oid;
        case VarType::Float:
        case VarType::Currency:
            return Float8Oid;
        case VarType::Bytes:
            return ByteaOid;
        case VarType::String:
        case VarType::DateTime:
            return TextOid;
        default:
            return 0;
        }
    }

    TPostgresDatabase &FDb;
    const bool FStreamed;
    QByteArray FCursor;
    bool FCursorOpen = false;
    QByteArray FName;
    QByteArray FSql;
    bool FPrepared = false;
    bool FTypedByValues = false;
    std::vector<Oid> FTypes;
    // The types of the last prepare made from bound values, compared with `FTypes` at each run.
    std::vector<Oid> FPreparedTypes;
    std::vector<QByteArray> FValues;
    std::vector<bool> FNulls;
    PGresult *FResult = nullptr;
    bool FReturnsId = false;
    // Row count of the current result or cursor batch; `FRow` is -1 before its first row.
    int FRows = 0;
    int FRow = -1;
};

namespace {

/// BEGIN, the advisory write lock (waiting at most the write-wait limit) … COMMIT or ROLLBACK.
class TPostgresTransaction final : public TWriteTransaction {
public:
    explicit TPostgresTransaction(TPostgresDatabase &ADb) : FDb(ADb) {
        // Each statement reads what the writers before it committed, whatever the database's default
        // isolation level: the advisory lock orders the writers, and they must see each other's work.
        FDb.Exec(QStringLiteral("BEGIN ISOLATION LEVEL READ COMMITTED"));
        try {
            // `lock_timeout` takes milliseconds, so the wait for the advisory lock stops after the
            // write-wait limit.
            const int wait = TSqliteDatabase::WriteWaitLimit();
            FDb.Exec(QStringLiteral("SET LOCAL lock_timeout = %1").arg(wait));
            FDb.Exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(TPostgresDatabase::WriteLockKey));
            // SET LOCAL lasts to the end of the transaction, so the limit is lifted again once the
            // lock is held, before the transaction's own statements run.
            FDb.Exec(QStringLiteral("SET LOCAL lock_timeout = 0"));
        } catch (const EPostgresError &error) {
            Rollback();
            // A lock wait that timed out is reported as the business rule "writer busy" rather
            // than as a database error.
            if (error.SqlState() == QLatin1String(LockNotAvailable)) {
                RaiseBusinessRule(TSqliteDatabase::WriterBusyText());
            }
            throw;
        }
    }
    ~TPostgresTransaction() override {
        if (!FDone) {
            Rollback();
        }
    }
    void Commit() override {
        FDb.Exec(QStringLiteral("COMMIT"));
        FDone = true;
    }

private:
    // Never throws, since it runs from the destructor and from a catch block. ROLLBACK is sent
    // only when the connection is in a transaction, and its result is ignored.
    void Rollback() noexcept {
        FDone = true;
        if (PQtransactionStatus(FDb.Handle()) != PQTRANS_IDLE) {
            PQclear(PQexec(FDb.Handle(), "ROLLBACK"));
        }
    }

    TPostgresDatabase &FDb;
    bool FDone = false;
};

} // namespace

TPostgresDatabase::TPostgresDatabase(const QString &AUri, bool AReadOnly)
    : FLocation(SafeLocation(AUri)), FReadOnly(AReadOnly) {
    if (StopAll) {
        throw EPostgresError(StoppingText(), QString::fromLatin1(QueryCanceled));
    }
    const QByteArray uri = AUri.toUtf8();
    // A failed connection is finished and the handle cleared before raising, so the destructor
    // sees no connection to close or unregister.
    FConn = PQconnectdb(uri.constData());
    if (PQstatus(FConn) != CONNECTION_OK) {
        const QString message = QString::fromUtf8(PQerrorMessage(FConn)).trimmed();
        PQfinish(FConn);
        FConn = nullptr;
        throw EPostgresError(QStringLiteral("Cannot connect to %1: %2").arg(FLocation, message));
    }
    {
        TRegistry &registry = Registry();
        std::lock_guard lock(registry.Mutex);
        // Registered only once connected, so `CancelAll` only reaches live connections.
        registry.Connections.insert(FConn);
    }
    // Notices (such as "relation already exists, skipping") are not for the server's log.
    PQsetNoticeProcessor(FConn, [](void *, const char *) {}, nullptr);
    // The server's own statements use the store's tables first, then the functions made for the client's
    // statements (NEWID …); the read connection sets its own path for those statements.
    Exec(QStringLiteral("SET client_encoding = 'UTF8'; SET search_path = public, kolm_sql;"
                        " SET default_transaction_read_only = %1;")
             .arg(AReadOnly ? QStringLiteral("on") : QStringLiteral("off")));
    // Every run of a prepared statement is planned for its values: a generic plan made while a table was
    // small (a save that fills it) would go on scanning it row by row once it is large.
    Exec(QStringLiteral("SET plan_cache_mode = force_custom_plan"));
    SyncTimeLimit();
}

TPostgresDatabase::~TPostgresDatabase() {
    ClearCache();
    if (FConn) {
        {
            // Leaves the registry under its mutex before PQfinish, so `CancelAll` can never reach
            // a freed handle.
            TRegistry &registry = Registry();
            std::lock_guard lock(registry.Mutex);
            registry.Connections.erase(FConn);
        }
        PGconn *conn = FConn;
        FConn = nullptr;
        PQfinish(conn);
    }
}

QString TPostgresDatabase::SafeLocation(const QString &AUri) {
    QUrl url(AUri);
    if (!url.isValid()) {
        return QStringLiteral("postgresql://");
    }
    url.setPassword(QString());
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("password"));
    url.setQuery(query);
    return url.toString();
}

// Sends SET only when the process-wide limit differs from the one last set on this connection; the
// limit is in milliseconds.
void TPostgresDatabase::SyncTimeLimit() {
    const int limit = TSqliteDatabase::StatementTimeLimit();
    if (limit == FTimeLimitSet) {
        return;
    }
    const QByteArray sql = "SET statement_timeout = " + QByteArray::number(limit);
    PQclear(Check(PQexec(FConn, sql.constData())));
    FTimeLimitSet = limit;
}

// A null result counts as a fatal error. A failed result is freed before the error goes on, so
// callers free only results that succeeded.
PGresult *TPostgresDatabase::Check(PGresult *AResult) const {
    const ExecStatusType status = AResult ? PQresultStatus(AResult) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) {
        return AResult;
    }
    try {
        Raise(AResult, FConn);
    } catch (...) {
        PQclear(AResult);
        throw;
    }
}

QByteArray TPostgresDatabase::NextStatementName() {
    // Names are unique per connection, and prepared statement names are per session on the server.
    return "kolm_s" + QByteArray::number(++FNextStatement);
}

bool TPostgresDatabase::InTransaction() const {
    return PQtransactionStatus(FConn) != PQTRANS_IDLE;
}

// PQexec runs every statement of a semicolon-separated text, as the constructor's settings use.
void TPostgresDatabase::Exec(const QString &ASql) {
    if (StopAll) {
        throw EPostgresError(StoppingText(), QString::fromLatin1(QueryCanceled));
    }
    SyncTimeLimit();
    const QByteArray sql = PostgresSqlText::Translate(ASql).toUtf8();
    PQclear(Check(PQexec(FConn, sql.constData())));
}

qint64 TPostgresDatabase::LastInsertRowId() {
    // Updated only by INSERTs run through a prepared statement; an INSERT sent through `Exec`
    // leaves it as it was.
    return FLastInsertId;
}

std::unique_ptr<TSqlStatement> TPostgresDatabase::Prepare(const QString &ASql) {
    return std::make_unique<TPostgresStatement>(*this, ASql);
}

std::unique_ptr<TSqlStatement> TPostgresDatabase::PrepareStreamed(const QString &ASql) {
    return std::make_unique<TPostgresStatement>(*this, ASql, true);
}

void TPostgresDatabase::UpdateStatistics() {
    Exec(QStringLiteral("ANALYZE"));
}

std::unique_ptr<TWriteTransaction> TPostgresDatabase::BeginWrite() {
    return std::make_unique<TPostgresTransaction>(*this);
}

void TPostgresDatabase::CancelAll() {
    // Set before cancelling, so the cancelled statements report shutdown rather than the time
    // limit, and no new statement starts.
    StopAll = true;
    TRegistry &registry = Registry();
    std::lock_guard lock(registry.Mutex);
    for (PGconn *conn : registry.Connections) {
        if (PGcancel *cancel = PQgetCancel(conn)) {
            char error[256];
            // Cancel requests are sent under the registry mutex; a failed request's text in
            // `error` is ignored.
            PQcancel(cancel, error, sizeof error);
            PQfreeCancel(cancel);
        }
    }
}
