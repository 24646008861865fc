#include "Application.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtDebug>
#include <atomic>
#include <stdexcept>

namespace {
std::atomic<bool> TerminatedFlag{false};
QMutex HandlerMutex;
TApplication::THandler &Handler()
{
    static TApplication::THandler handler;
    return handler;
}
} // namespace

TApplication::TApplication(int &AArgc, char **AArgv) : QApplication(AArgc, AArgv) {}

bool TApplication::notify(QObject *AReceiver, QEvent *AEvent)
{
    try {
        return QApplication::notify(AReceiver, AEvent);
    } catch (const std::exception &e) {
        HandleException(e);
    } catch (...) {
        HandleException(std::runtime_error("Unknown exception"));
    }
    return false;
}

void TApplication::Terminate()
{
    TerminatedFlag = true;
    QCoreApplication::exit(0);
}

bool TApplication::Terminated()
{
    return TerminatedFlag;
}

void TApplication::ResetTerminated()
{
    TerminatedFlag = false;
}

TApplication::THandler TApplication::SetExceptionHandler(THandler AHandler)
{
    QMutexLocker lock(&HandlerMutex);
    return std::exchange(Handler(), std::move(AHandler));
}

void TApplication::HandleException(const std::exception &AException) noexcept
{
    THandler handler;
    {
        QMutexLocker lock(&HandlerMutex);
        handler = Handler();
    }
    try {
        if (handler) {
            handler(AException);
        } else {
            qWarning().noquote() << "Unhandled exception:" << QString::fromUtf8(AException.what());
        }
    } catch (...) {
        // The error display must never raise; a failing handler is silenced here.
        qWarning() << "The exception handler raised";
    }
}
