#include "SqliteDatabase.h"

#include "ServerErrors.h"

#include <QDate>
#include <QHash>
#include <QTime>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The most of a database file that a connection reads through the shared memory map.
constexpr qint64 MmapBytes = 0;

// SQLite's allocation statistics take a process-wide mutex on every allocation; a GROUP BY allocates per
// group and aggregate, so on large comparisons that lock costs a quarter of the query. Nobody reads the
// statistics. The setting only takes before SQLite's first use; later it is refused, harmlessly.
void ConfigureSqliteOnce() {
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    Q_UNUSED(configured);
}

// The WAL size in pages from which a commit asks for a checkpoint (SQLite's own automatic threshold).
constexpr int WalCheckpointPages = 1000;

// Copies the WAL of database files back into them on a thread of its own. SQLite's automatic checkpoint
// runs inside the COMMIT that crosses the threshold, so a large write (a comparison rewrites every row of
// an inventory's copy) would wait for the copy and the file sync of all its pages before answering. Here
// the commit only queues the file; a passive checkpoint on a connection of the checkpointer's own never
// waits for or blocks readers and writers, and syncs the database file as the automatic one does.
class TWalCheckpointer {
public:
    static TWalCheckpointer &Instance() {
        static TWalCheckpointer instance;
        return instance;
    }

    ~TWalCheckpointer() {
        {
            std::lock_guard lock(FMutex);
            FStop = true;
        }
        FWake.notify_all();
        if (FThread.joinable()) {
            FThread.join();
        }
    }

    /// Queues a checkpoint of the file; a file already queued is queued once.
    void Request(const std::string &AFileName) {
        {
            std::lock_guard lock(FMutex);
            if (FStop) {
                return;
            }
            FPending.insert(AFileName);
            if (!FThread.joinable()) {
                FThread = std::thread([this] { Run(); });
            }
        }
        FWake.notify_all();
    }

    /// Drops a queued checkpoint of the file and waits for a running one: the caller is about to close
    /// its connection (closing the last one checkpoints anyway) and may then remove the file.
    void Forget(const std::string &AFileName) {
        std::unique_lock lock(FMutex);
        FPending.erase(AFileName);
        FIdle.wait(lock, [&] { return FRunning != AFileName; });
    }

    /// Waits until no checkpoint is queued or running.
    void WaitIdle() {
        std::unique_lock lock(FMutex);
        FIdle.wait(lock, [&] { return FPending.empty() && FRunning.empty(); });
    }

private:
    TWalCheckpointer() = default;

    void Run() {
        std::unique_lock lock(FMutex);
        for (;;) {
            FWake.wait(lock, [&] { return FStop || !FPending.empty(); });
            if (FStop) {
                return;
            }
            FRunning = *FPending.begin();
            FPending.erase(FPending.begin());
            lock.unlock();
            Checkpoint(FRunning);
            lock.lock();
            FRunning.clear();
            FIdle.notify_all();
        }
    }

    static void Checkpoint(const std::string &AFileName) {
        sqlite3 *db = nullptr;
        // Never creates the file: one removed since the request needs no checkpoint.
        if (sqlite3_open_v2(AFileName.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
            SQLITE_OK) {
            // A checkpoint that cannot finish now (a reader still needs older pages) is asked for again by
            // the next commit.
            // A new connection finds the WAL on its first read; until then it would checkpoint nothing.
            sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        sqlite3_close_v2(db);
    }

    std::mutex FMutex;
    std::condition_variable FWake;
    std::condition_variable FIdle;
    std::set<std::string> FPending;
    // Written only by the checkpointer thread while it holds the mutex.
    std::string FRunning;
    bool FStop = false;
    std::thread FThread;
};

int WalCommitHook(void *, sqlite3 *ADb, const char *ASchema, int APages) {
    if (APages >= WalCheckpointPages) {
        const char *file = sqlite3_db_filename(ADb, ASchema);
        if (file && *file) {
            TWalCheckpointer::Instance().Request(file);
        }
    }
    return SQLITE_OK;
}

using TClock = std::chrono::steady_clock;

std::atomic<int> StatementTimeLimitMs{TSqliteDatabase::DefaultStatementTimeLimitMs};
std::atomic<int> WriteWaitLimitMs{TSqliteDatabase::DefaultWriteWaitLimitMs};
// Set once by InterruptAll: the process is stopping.
std::atomic<bool> StopAll{false};

// When the statement that the calling thread runs took its first step. A statement started inside another
// one (on the same or the thread's other connection) restarts the clock for both.
thread_local TClock::time_point StatementStart;

void StartStatementClock() {
    StatementStart = TClock::now();
}

// Virtual machine instructions between two looks at the clock: a small fraction of a millisecond.
constexpr int ProgressInterval = 10000;

} // namespace

// One database file's write transactions of this process, served in arrival order.
class TSqliteWriterQueue {
public:
    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<const void *> Waiting;
    bool Held = false;

    // Waits for the owner's turn; false when the deadline passed or the process stops first.
    bool Acquire(const void *AOwner, TClock::time_point ADeadline) {
        std::unique_lock lock(Mutex);
        Waiting.push_back(AOwner);
        const bool turn = Changed.wait_until(lock, ADeadline,
                                             [&] { return StopAll || (!Held && Waiting.front() == AOwner); });
        if (!turn || StopAll) {
            Waiting.erase(std::find(Waiting.begin(), Waiting.end(), AOwner));
            Changed.notify_all();
            return false;
        }
        Waiting.pop_front();
        Held = true;
        return true;
    }

    void Release() {
        {
            std::lock_guard lock(Mutex);
            Held = false;
        }
        Changed.notify_all();
    }

    void Wake() {
        std::lock_guard lock(Mutex);
        Changed.notify_all();
    }
};

namespace {

// The open connections and the writer queues of the process, for InterruptAll. Never destroyed:
// connections may still close while the process exits.
struct TRegistry {
    std::mutex Mutex;
    std::set<sqlite3 *> Connections;
    std::map<std::string, TSqliteWriterQueue *> Queues;
};

TRegistry &Registry() {
    static auto *registry = new TRegistry;
    return *registry;
}

TSqliteWriterQueue *WriterQueueOf(sqlite3 *ADb) {
    const char *file = sqlite3_db_filename(ADb, "main");
    if (!file || !*file) {
        return nullptr; // an in-memory database is private to its connection
    }
    TRegistry &registry = Registry();
    std::lock_guard lock(registry.Mutex);
    auto &queue = registry.Queues[file];
    if (!queue) {
        queue = new TSqliteWriterQueue;
    }
    return queue;
}

// A write that finds the file locked (by another process, or by a write outside a transaction) retries
// until the write-wait limit has passed since its first try.
int BusyHandler(void *, int ACount) {
    thread_local TClock::time_point firstTry;
    const TClock::time_point now = TClock::now();
    if (ACount == 0) {
        firstTry = now;
    }
    if (StopAll || now - firstTry >= std::chrono::milliseconds(WriteWaitLimitMs.load())) {
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(1 << std::min(ACount, 6), 50)));
    return 1;
}

QString InterruptedText() {
    if (StopAll) {
        return QStringLiteral("El servidor se está deteniendo; la operación se canceló");
    }
    return QStringLiteral("La sentencia excedió el tiempo máximo de ejecución (%1 s) y se canceló")
        .arg(StatementTimeLimitMs.load() / 1000.0);
}

// The error of a failed SQLite call on `ADb`: a statement stopped by the time limit or the process stopping
// says so, a value past the connection's size limit gives that limit, a write that waited too long gets the
// business-rule text.
[[noreturn]] void RaiseSqlite(sqlite3 *ADb, int ACode, const QString &AMessage) {
    switch (ACode & 0xff) {
    case SQLITE_INTERRUPT:
        throw ESqliteError(InterruptedText());
    case SQLITE_TOOBIG:
        throw ESqliteError(QStringLiteral("Un texto o dato binario excede el tamaño máximo de %1 bytes")
                               .arg(sqlite3_limit(ADb, SQLITE_LIMIT_LENGTH, -1)));
    case SQLITE_BUSY:
        RaiseBusinessRule(TSqliteDatabase::WriterBusyText());
    default:
        throw ESqliteError(AMessage);
    }
}

} // namespace

void TSqliteDatabase::SetStatementTimeLimit(int AMilliseconds) {
    StatementTimeLimitMs = std::max(0, AMilliseconds);
}

int TSqliteDatabase::StatementTimeLimit() {
    return StatementTimeLimitMs;
}

void TSqliteDatabase::SetWriteWaitLimit(int AMilliseconds) {
    WriteWaitLimitMs = std::max(0, AMilliseconds);
}

int TSqliteDatabase::WriteWaitLimit() {
    return WriteWaitLimitMs;
}

QString TSqliteDatabase::WriterBusyText() {
    return QStringLiteral("El servidor sigue ocupado guardando otra operación después de esperar %1 s; "
                          "espere unos momentos y vuelva a intentarlo")
        .arg(WriteWaitLimitMs.load() / 1000.0);
}

void TSqliteDatabase::InterruptAll() {
    StopAll = true;
    TRegistry &registry = Registry();
    std::lock_guard lock(registry.Mutex);
    for (sqlite3 *db : registry.Connections) {
        sqlite3_interrupt(db);
    }
    for (auto &queue : registry.Queues) {
        queue.second->Wake();
    }
}

bool TSqliteDatabase::StatementExpired() {
    if (StopAll) {
        return true;
    }
    const int limit = StatementTimeLimitMs;
    if (limit <= 0) {
        return false;
    }
    const TClock::time_point now = TClock::now();
    if (StatementStart == TClock::time_point()) {
        StatementStart = now; // stepped without TSqliteStatement: counted from here
    }
    return now - StatementStart > std::chrono::milliseconds(limit);
}

int TSqliteDatabase::OnProgress(void *) {
    return StatementExpired() ? 1 : 0;
}

void TSqliteDatabase::CreatePrivateFile(const QString &AFileName) {
    if (AFileName.isEmpty() || AFileName == QLatin1String(":memory:") ||
        AFileName.startsWith(QLatin1String("file:"))) {
        return;
    }
    // SQLite would create the file with 0644; its -wal and -shm files take the database file's mode, so
    // creating the file 0600 first keeps all three private to the server's account.
    const QByteArray name = AFileName.toUtf8();
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != EEXIST) {
        throw ESqliteError(QStringLiteral("Cannot create database \"%1\": %2")
                               .arg(AFileName, QString::fromLocal8Bit(std::strerror(errno))));
    }
}

void TSqliteDatabase::WaitForCheckpoints() {
    TWalCheckpointer::Instance().WaitIdle();
}

TSqliteDatabase::TSqliteDatabase(const QString &AFileName, TOpenMode AMode) : FFileName(AFileName) {
    ConfigureSqliteOnce();
    if (AMode == TOpenMode::ReadWrite) {
        CreatePrivateFile(AFileName);
    }
    const int flags =
        (AMode == TOpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_NOMUTEX;
    const QByteArray name = AFileName.toUtf8();
    if (sqlite3_open_v2(name.constData(), &FDb, flags, nullptr) != SQLITE_OK) {
        const QString error = FDb ? QString::fromUtf8(sqlite3_errmsg(FDb)) : QStringLiteral("out of memory");
        sqlite3_close(FDb);
        FDb = nullptr;
        throw ESqliteError(QStringLiteral("Cannot open database \"%1\": %2").arg(AFileName, error));
    }
    sqlite3_extended_result_codes(FDb, 1);
    sqlite3_busy_handler(FDb, BusyHandler, nullptr);
    sqlite3_progress_handler(FDb, ProgressInterval, OnProgress, nullptr);
    {
        TRegistry &registry = Registry();
        std::lock_guard lock(registry.Mutex);
        registry.Connections.insert(FDb);
    }
    // The first pages of the file (where the small catalogue tables lie) are read through a shared memory
    // map instead of a read call each: every worker thread has a connection of its own, and a cold
    // per-connection cache would otherwise cost a system call per page. The map is bounded, as the page
    // cache is: every mapped page that a statement touches counts in the process's resident memory, and a
    // large store's file is gigabytes.
    Exec(QStringLiteral("PRAGMA mmap_size=%1; PRAGMA cache_size=-16384;").arg(MmapBytes));
    if (AMode == TOpenMode::ReadWrite) {
        Exec(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=OFF;"));
        // Replaces SQLite's automatic checkpoint (see TWalCheckpointer). The checkpointer is created first,
        // so that it outlives even a connection destroyed at exit.
        TWalCheckpointer::Instance();
        sqlite3_wal_hook(FDb, WalCommitHook, nullptr);
        FCheckpointed = true;
    }
}

TSqliteDatabase::~TSqliteDatabase() {
    ClearCache();
    if (FCheckpointed) {
        const char *file = sqlite3_db_filename(FDb, "main");
        if (file && *file) {
            TWalCheckpointer::Instance().Forget(file);
        }
    }
    {
        TRegistry &registry = Registry();
        std::lock_guard lock(registry.Mutex);
        registry.Connections.erase(FDb);
    }
    sqlite3_close_v2(FDb);
}

QString TSqliteDatabase::LastError() const {
    return QString::fromUtf8(sqlite3_errmsg(FDb));
}

void TSqliteDatabase::Exec(const QString &ASql) {
    char *error = nullptr;
    const QByteArray sql = ASql.toUtf8();
    StartStatementClock();
    const int rc = sqlite3_exec(FDb, sql.constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString text = QString::fromUtf8(error ? error : sqlite3_errmsg(FDb));
        sqlite3_free(error);
        RaiseSqlite(FDb, rc, text);
    }
}

qint64 TSqliteDatabase::LastInsertRowId() {
    return sqlite3_last_insert_rowid(FDb);
}

std::unique_ptr<TSqlStatement> TSqliteDatabase::Prepare(const QString &ASql) {
    return std::make_unique<TSqliteStatement>(*this, ASql);
}

std::unique_ptr<TWriteTransaction> TSqliteDatabase::BeginWrite() {
    return std::make_unique<TSqliteTransaction>(*this);
}

TSqliteStatement::TSqliteStatement(TSqliteDatabase &ADb, const QString &ASql) : FDb(ADb) {
    const QByteArray sql = ASql.toUtf8();
    if (sqlite3_prepare_v2(ADb.Handle(), sql.constData(), int(sql.size()), &FStmt, nullptr) != SQLITE_OK) {
        throw ESqliteError(ADb.LastError());
    }
    if (!FStmt) {
        throw ESqliteError(QStringLiteral("Empty SQL statement"));
    }
}

TSqliteStatement::TSqliteStatement(TSqliteDatabase &ADb, sqlite3_stmt *AStmt) : FDb(ADb), FStmt(AStmt) {}

TSqliteStatement::~TSqliteStatement() {
    sqlite3_finalize(FStmt);
}

void TSqliteStatement::Reset() {
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
}

void TSqliteStatement::BindValue(int APosition, const Variant &AValue) {
    int rc = SQLITE_OK;
    switch (AValue.Type()) {
    case VarType::Empty:
    case VarType::Null:
        rc = sqlite3_bind_null(FStmt, APosition);
        break;
    case VarType::Boolean:
    case VarType::Integer:
        rc = sqlite3_bind_int64(FStmt, APosition, AValue.ToInt64());
        break;
    case VarType::Float:
    case VarType::Currency:
        rc = sqlite3_bind_double(FStmt, APosition, AValue.ToDouble());
        break;
    case VarType::DateTime: {
        const QByteArray text = SqliteDateTimeText(AValue.ToDateTime()).toUtf8();
        rc = sqlite3_bind_text(FStmt, APosition, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        break;
    }
    case VarType::String: {
        const QByteArray text = AValue.ToString().toUtf8();
        rc = sqlite3_bind_text(FStmt, APosition, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        break;
    }
    case VarType::Bytes: {
        const QByteArray bytes = AValue.ToBytes();
        rc = sqlite3_bind_blob(FStmt, APosition, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    case VarType::Array:
        throw ESqliteError(QStringLiteral("An array cannot be stored in a column"));
    }
    if (rc != SQLITE_OK) {
        throw ESqliteError(FDb.LastError());
    }
}

bool TSqliteStatement::Step() {
    if (!sqlite3_stmt_busy(FStmt)) {
        StartStatementClock();
    }
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    const QString error = FDb.LastError();
    sqlite3_reset(FStmt);
    RaiseSqlite(FDb.Handle(), rc, error);
}

int TSqliteStatement::Run(const VariantList &AValues) {
    Bind(AValues);
    while (Step()) {
    }
    const int changes = sqlite3_changes(FDb.Handle());
    sqlite3_reset(FStmt);
    return changes;
}

int TSqliteStatement::ColumnCount() const {
    return sqlite3_column_count(FStmt);
}

QString TSqliteStatement::ColumnName(int AIndex) const {
    return QString::fromUtf8(sqlite3_column_name(FStmt, AIndex));
}

bool TSqliteStatement::IsNull(int AIndex) const {
    return sqlite3_column_type(FStmt, AIndex) == SQLITE_NULL;
}

qint64 TSqliteStatement::Int64(int AIndex) const {
    return sqlite3_column_int64(FStmt, AIndex);
}

double TSqliteStatement::Double(int AIndex) const {
    return sqlite3_column_double(FStmt, AIndex);
}

QString TSqliteStatement::Text(int AIndex) const {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(FStmt, AIndex));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(FStmt, AIndex)) : QString();
}

Variant TSqliteStatement::Value(int AIndex) const {
    switch (sqlite3_column_type(FStmt, AIndex)) {
    case SQLITE_INTEGER:
        return Variant(qint64(sqlite3_column_int64(FStmt, AIndex)));
    case SQLITE_FLOAT:
        return Variant(sqlite3_column_double(FStmt, AIndex));
    case SQLITE_TEXT:
        return Variant(Text(AIndex));
    case SQLITE_BLOB: {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(FStmt, AIndex));
        return Variant(QByteArray(data, sqlite3_column_bytes(FStmt, AIndex)));
    }
    default:
        return Variant::Null();
    }
}

TSqliteTransaction::TSqliteTransaction(TSqliteDatabase &ADb) : FDb(ADb) {
    TSqliteWriterQueue *queue = WriterQueueOf(ADb.Handle());
    if (queue) {
        if (!queue->Acquire(this, TClock::now() + std::chrono::milliseconds(WriteWaitLimitMs.load()))) {
            if (StopAll) {
                throw ESqliteError(InterruptedText());
            }
            RaiseBusinessRule(TSqliteDatabase::WriterBusyText());
        }
        FQueue = queue;
    }
    try {
        FDb.Exec(QStringLiteral("BEGIN IMMEDIATE"));
    } catch (...) {
        ReleaseTurn();
        throw;
    }
}

TSqliteTransaction::~TSqliteTransaction() {
    if (!FDone) {
        try {
            FDb.Exec(QStringLiteral("ROLLBACK"));
        } catch (const Exception &) {
            // A failed statement may already have ended the transaction; nothing is left to undo.
        }
    }
    ReleaseTurn();
}

void TSqliteTransaction::Commit() {
    FDb.Exec(QStringLiteral("COMMIT"));
    FDone = true;
    ReleaseTurn();
}

int TSqliteTransaction::Waiting(const QString &AFileName) {
    TSqliteWriterQueue *queue = nullptr;
    {
        TRegistry &registry = Registry();
        std::lock_guard lock(registry.Mutex);
        const auto found = registry.Queues.find(AFileName.toStdString());
        if (found == registry.Queues.end()) {
            return 0;
        }
        queue = found->second;
    }
    std::lock_guard lock(queue->Mutex);
    return int(queue->Waiting.size());
}

void TSqliteTransaction::ReleaseTurn() {
    if (FQueue) {
        FQueue->Release();
        FQueue = nullptr;
    }
}

namespace {

constexpr qint64 MSecsPerDay = 86400000;

// The calendar date and time of day of a day number, as the client's date-time values read them (no time
// zone involved). False for a day number without a calendar date (outside the years 1 to 9999, NaN).
bool SplitDayNumber(TDateTime AValue, QDate &ADate, int &AMSecs) {
    constexpr double FirstDay = -693593.0; // 0001-01-01
    constexpr double LastDay = 2958466.0;  // 9999-12-31 plus one day
    if (!(AValue >= FirstDay && AValue < LastDay)) {
        return false;
    }
    const double days = std::trunc(AValue);
    qint64 ms = std::llround(std::fabs(AValue - days) * MSecsPerDay);
    qint64 dayCount = qint64(days);
    if (ms >= MSecsPerDay) {
        ms -= MSecsPerDay;
        dayCount += AValue >= 0 ? 1 : -1;
    }
    static const QDate base(1899, 12, 30);
    ADate = base.addDays(dayCount);
    AMSecs = int(ms);
    return ADate.isValid();
}

// Writes `AValue` as `ADigits` decimal digits at `AOut` and returns the position after them.
char16_t *PutDigits(char16_t *AOut, int AValue, int ADigits) {
    for (int i = ADigits - 1; i >= 0; --i) {
        AOut[i] = char16_t(u'0' + AValue % 10);
        AValue /= 10;
    }
    return AOut + ADigits;
}

// The value of `ACount` decimal digits at `AText`, or -1 when one of them is not a digit.
int ReadDigits(const QChar *AText, int ACount) {
    int value = 0;
    for (int i = 0; i < ACount; ++i) {
        const char16_t c = AText[i].unicode();
        if (c < u'0' || c > u'9') {
            return -1;
        }
        value = value * 10 + (c - u'0');
    }
    return value;
}

// "yyyy-MM-dd HH:mm:ss" with an optional ".zzz" (or "T" between date and time), "yyyy-MM-dd HH:mm": the
// shapes this server writes, read without Qt's format parser, which costs a time-zone lookup per value.
// False for anything else (the caller then tries the general patterns).
bool ParseStoredDateTime(const QString &AText, TDateTime &AValue) {
    const qsizetype size = AText.size();
    if (size != 16 && size != 19 && size != 23) {
        return false;
    }
    const QChar *text = AText.constData();
    if (text[4] != u'-' || text[7] != u'-' || (text[10] != u' ' && text[10] != u'T') || text[13] != u':' ||
        (size == 16 && text[10] != u' ')) {
        return false;
    }
    const int year = ReadDigits(text, 4);
    const int month = ReadDigits(text + 5, 2);
    const int day = ReadDigits(text + 8, 2);
    const int hour = ReadDigits(text + 11, 2);
    const int minute = ReadDigits(text + 14, 2);
    int second = 0;
    int msec = 0;
    if (size >= 19) {
        if (text[16] != u':') {
            return false;
        }
        second = ReadDigits(text + 17, 2);
    }
    if (size == 23) {
        if (text[19] != u'.') {
            return false;
        }
        msec = ReadDigits(text + 20, 3);
    }
    if (year < 1 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || msec < 0 ||
        !QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second, msec)) {
        return false;
    }
    AValue = DateTimeUtil::EncodeDateTime(year, month, day, hour, minute, second, msec);
    return true;
}

} // namespace

QString SqliteDateTimeText(TDateTime AValue) {
    QDate date;
    int ms = 0;
    if (!SplitDayNumber(AValue, date, ms) || date.year() < 1) {
        return {};
    }
    const int msec = ms % 1000;
    const int seconds = ms / 1000;
    QString text(msec ? 23 : 19, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    out = PutDigits(out, date.year(), 4);
    *out++ = u'-';
    out = PutDigits(out, date.month(), 2);
    *out++ = u'-';
    out = PutDigits(out, date.day(), 2);
    *out++ = u' ';
    out = PutDigits(out, seconds / 3600, 2);
    *out++ = u':';
    out = PutDigits(out, seconds / 60 % 60, 2);
    *out++ = u':';
    out = PutDigits(out, seconds % 60, 2);
    if (msec) {
        *out++ = u'.';
        PutDigits(out, msec, 3);
    }
    return text;
}

QString SqliteDateText(TDateTime AValue) {
    QDate date;
    int ms = 0;
    if (!SplitDayNumber(AValue, date, ms) || date.year() < 1) {
        return {};
    }
    QString text(10, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    out = PutDigits(out, date.year(), 4);
    *out++ = u'-';
    out = PutDigits(out, date.month(), 2);
    *out++ = u'-';
    PutDigits(out, date.day(), 2);
    return text;
}

bool SqliteParseDateTime(const QString &AText, TDateTime &AValue) {
    const QString text = AText.trimmed();
    if (ParseStoredDateTime(text, AValue)) {
        return true;
    }
    if (text.size() == 10) {
        const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        if (date.isValid()) {
            AValue = DateTimeUtil::FromQDate(date);
            return true;
        }
        return false;
    }
    for (const char *pattern : {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss.zzz",
                                "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm"}) {
        const QDateTime value = QDateTime::fromString(text, QString::fromLatin1(pattern));
        if (value.isValid()) {
            AValue = DateTimeUtil::FromQDateTime(value);
            return true;
        }
    }
    return false;
}
