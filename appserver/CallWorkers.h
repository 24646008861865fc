#pragma once

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TAppServerStorage;

/// The threads that run calls, each with its own database connections (`TAppServerStorage`). Connection
/// threads only read and write their sockets and hand every complete request over here, so a connection
/// that is idle, or whose client is slow, holds no database connection and never keeps a call waiting.
///
/// `AMinWorkers` threads start at once; when every worker is busy and a job waits, another starts, up to
/// `AMaxWorkers`; beyond that jobs wait their turn in arrival order. The most recently idle worker takes
/// the next job, so that a client's calls keep meeting the same warm database cache. A worker whose database
/// cannot be opened logs it, ends and is not counted.
class TCallWorkers {
public:
    using TJob = std::function<void(TAppServerStorage &)>;

    TCallWorkers(QString ADatabaseFile, int AMinWorkers, int AMaxWorkers,
                 std::function<void(const QString &)> ALog);
    /// Waits for running jobs; queued ones are dropped (their `Run` calls fail).
    ~TCallWorkers();
    TCallWorkers(const TCallWorkers &) = delete;
    TCallWorkers &operator=(const TCallWorkers &) = delete;

    /// Runs `AJob` on a worker and waits for it; `AWaiting` is called every `AIntervalMs` while it has not
    /// ended (the caller sends keep-alives from there). Exceptions of the job reach the caller. Raises
    /// `Exception` when no worker can run it (the database cannot be opened, the server stops).
    void Run(const TJob &AJob, int AIntervalMs = 0, const std::function<void()> &AWaiting = {});

    /// Workers started and alive (diagnostics and tests).
    int Workers() const;

private:
    struct TTask;
    struct TIdle;
    void StartWorker();
    void Work();

    const QString FDatabaseFile;
    const int FMaxWorkers;
    const std::function<void(const QString &)> FLog;
    mutable std::mutex FMutex;
    std::deque<std::shared_ptr<TTask>> FQueue;
    // Idle workers, the most recently idle last: it takes the next job, so that one busy client keeps
    // meeting the same warm database cache.
    std::vector<TIdle *> FIdleStack;
    std::vector<std::thread> FThreads;
    int FAlive = 0;
    bool FStopping = false;
    QString FOpenError;
};
