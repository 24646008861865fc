#include "CallWorkers.h"

#include "AppServerStorage.h"
#include "Exception.h"
#include "SqlDialect.h"

#include <algorithm>
#include <atomic>
#include <exception>

struct TCallWorkers::TTask {
    TJob Job;
    std::exception_ptr Error;
    // Set under the mutex, and read without it while the caller spins: the job's results and `Error` are
    // written before it.
    std::atomic<bool> Done{false};
    bool Dropped = false;
    std::condition_variable Finished;
};

namespace {
constexpr int SpinMicroseconds = 1000;
} // namespace

struct TCallWorkers::TIdle {
    std::condition_variable Wake;
    std::shared_ptr<TTask> Task;
};

TCallWorkers::TCallWorkers(QString ADatabaseFile, int AMinWorkers, int AMaxWorkers,
                           std::function<void(const QString &)> ALog)
    : FDatabaseFile(std::move(ADatabaseFile)), FMaxWorkers(std::max(1, std::max(AMinWorkers, AMaxWorkers))),
      FLog(std::move(ALog)) {
    std::lock_guard<std::mutex> lock(FMutex);
    for (int i = 0; i < std::max(1, AMinWorkers); ++i) {
        StartWorker();
    }
}

TCallWorkers::~TCallWorkers() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FStopping = true;
        for (const auto &task : FQueue) {
            task->Dropped = true;
            task->Finished.notify_all();
        }
        FQueue.clear();
        for (TIdle *idle : FIdleStack) {
            idle->Wake.notify_one();
        }
    }
    for (std::thread &thread : FThreads) {
        thread.join();
    }
}

int TCallWorkers::Workers() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FAlive;
}

// Called with `FMutex` held.
void TCallWorkers::StartWorker() {
    try {
        FThreads.emplace_back([this]() { Work(); });
        ++FAlive;
    } catch (const std::exception &error) {
        // The system gives no more threads: the job waits for a running worker.
        if (FLog) {
            FLog(QStringLiteral("cannot start a call worker (%1 running): %2")
                     .arg(FAlive)
                     .arg(QString::fromUtf8(error.what())));
        }
    }
}

void TCallWorkers::Run(const TJob &AJob, int AIntervalMs, const std::function<void()> &AWaiting) {
    auto task = std::make_shared<TTask>();
    task->Job = AJob;
    std::unique_lock<std::mutex> lock(FMutex);
    if (FStopping) {
        throw Exception(QStringLiteral("El servidor se está deteniendo; la operación se canceló"));
    }
    if (FAlive == 0) {
        throw Exception(QStringLiteral("El servidor no puede abrir su base de datos: %1").arg(FOpenError));
    }
    if (!FIdleStack.empty()) {
        TIdle *idle = FIdleStack.back();
        FIdleStack.pop_back();
        idle->Task = task;
        idle->Wake.notify_one();
    } else {
        FQueue.push_back(task);
        if (FAlive < FMaxWorkers) {
            StartWorker();
        }
    }
    // Most calls take a fraction of a millisecond: stay runnable for that long instead of going to sleep, so
    // that the answer is picked up without waiting to be scheduled again. The spin leaves the mutex alone:
    // the worker takes it when it wakes and when it ends the job, and must not find it held.
    lock.unlock();
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(SpinMicroseconds);
    while (!task->Done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < spinUntil) {
        std::this_thread::yield();
    }
    lock.lock();
    while (!task->Done && !task->Dropped) {
        if (AIntervalMs > 0 && AWaiting) {
            if (!task->Finished.wait_for(lock, std::chrono::milliseconds(AIntervalMs),
                                         [&]() { return task->Done || task->Dropped; })) {
                lock.unlock();
                AWaiting();
                lock.lock();
            }
        } else {
            task->Finished.wait(lock, [&]() { return task->Done || task->Dropped; });
        }
    }
    if (!task->Done) {
        throw Exception(
            FStopping ? QStringLiteral("El servidor se está deteniendo; la operación se canceló")
                      : QStringLiteral("El servidor no puede abrir su base de datos: %1").arg(FOpenError));
    }
    if (task->Error) {
        std::rethrow_exception(task->Error);
    }
}

void TCallWorkers::Work() {
    std::unique_ptr<TAppServerStorage> storage;
    try {
        storage = std::make_unique<TAppServerStorage>(FDatabaseFile);
    } catch (const std::exception &error) {
        const QString text = QString::fromUtf8(error.what());
        if (FLog) {
            FLog(QStringLiteral("call worker cannot open the database: %1").arg(text));
        }
        std::lock_guard<std::mutex> lock(FMutex);
        FOpenError = text;
        --FAlive;
        // Jobs that no worker can take any more fail instead of waiting for ever.
        if (FAlive == 0) {
            for (const auto &task : FQueue) {
                task->Dropped = true;
                task->Finished.notify_all();
            }
            FQueue.clear();
        }
        return;
    }
    // The clients' statements this worker compiled, kept for their next run; gone before the storage.
    TSqlDialect::TStatementCache statements;
    TIdle idle;
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
        std::shared_ptr<TTask> task;
        if (!FQueue.empty() && !FStopping) {
            task = FQueue.front();
            FQueue.pop_front();
        } else {
            FIdleStack.push_back(&idle);
            idle.Wake.wait(lock, [&]() { return FStopping || idle.Task != nullptr; });
            if (!idle.Task) {
                FIdleStack.erase(std::find(FIdleStack.begin(), FIdleStack.end(), &idle));
                --FAlive;
                return;
            }
            task = std::move(idle.Task);
        }
        lock.unlock();
        try {
            task->Job(*storage);
        } catch (...) {
            task->Error = std::current_exception();
        }
        lock.lock();
        task->Done.store(true, std::memory_order_release);
        task->Finished.notify_all();
        if (FStopping && FQueue.empty()) {
            --FAlive;
            return;
        }
    }
}
