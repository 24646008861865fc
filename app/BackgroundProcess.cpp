#include "BackgroundProcess.h"

#include "ErrorDisplay.h"
#include "Exception.h"
#include "Global.h"
#include "RemoteConnection.h"

#include <QCoreApplication>
#include <QFuture>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>

namespace {
IBackgroundTaskDisplay *Display = nullptr;

// Shared between the waiting user-interface thread and the task; lives until both have let go.
struct TClosure {
    std::function<void()> Proc;
    bool Failed = false;
    QString ErrorMessage;
    // Released once by the task when the body has ended, so that the waiting loop wakes at once instead of
    // finishing its 5 ms nap.
    QSemaphore Finished;
};

void RunBody(TClosure &AClosure)
{
    try {
        TRemoteConnection *connection = RemoteConnection;
        if (!connection) {
            throw Exception(QStringLiteral("The remote connection does not exist"));
        }
        connection->Lock();
        try {
            connection->Open();
            try {
                AClosure.Proc();
            } catch (...) {
                try {
                    connection->Close();
                } catch (...) {
                    // The body's error is the one to report.
                }
                throw;
            }
            connection->Close();
        } catch (...) {
            connection->Unlock();
            throw;
        }
        connection->Unlock();
    } catch (const std::exception &e) {
        AClosure.Failed = true;
        AClosure.ErrorMessage = ExceptionMessage(e);
    } catch (...) {
        AClosure.Failed = true;
        AClosure.ErrorMessage = QStringLiteral("Unknown exception");
    }
}
} // namespace

IBackgroundTaskDisplay *TBackgroundProcess::SetDisplay(IBackgroundTaskDisplay *ADisplay)
{
    return std::exchange(Display, ADisplay);
}

void TBackgroundProcess::Launch(const QString &AMessage, const std::function<void()> &AProc)
{
    if (Display) {
        Display->SetTaskMessage(AMessage);
        Display->SetTaskActive(true);
    }
    auto closure = std::make_shared<TClosure>();
    closure->Proc = AProc;
    QFuture<void> task = QtConcurrent::run(QThreadPool::globalInstance(), [closure] {
        RunBody(*closure);
        closure->Finished.release();
    });
    // Waits at most 5 ms between rounds of message processing; the task's end cuts the wait short.
    while (!task.isFinished()) {
        if (closure->Finished.tryAcquire(1, 5)) {
            task.waitForFinished();
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    if (Display) {
        Display->SetTaskMessage(QString());
        Display->SetTaskActive(false);
    }
    // A failure whose text happens to be empty is still a failure.
    if (closure->Failed) {
        throw Exception(closure->ErrorMessage);
    }
}
