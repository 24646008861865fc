/*
 * Routes exceptions that escape event delivery to one process-wide handler and keeps a
 * process-wide terminating flag. notify catches around the base delivery. HandleException reads
 * the handler under a mutex and falls back to the Qt log when none is set. Construction also
 * installs Qt's Spanish translations and warns when they are absent.
 */
#include "Application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QTranslator>
#include <QtDebug>
#include <memory>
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

TApplication::TApplication(int &AArgc, char **AArgv) : QApplication(AArgc, AArgv)
{
    if (!InstallQtTranslations()) {
        qWarning() << "Qt's Spanish translations were not found in"
                   << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    }
}

bool TApplication::InstallQtTranslations(const QString &ALanguage)
{
    // The translator is parented to the application, so it is deleted with it. If loading fails,
    // the unique_ptr deletes it, and release() hands it over only once it is installed.
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    // "qt_es" pulls in the module files ("qtbase_es" and the others) it names.
    if (!translator->load(QLocale(ALanguage), QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return false;
    }
    QCoreApplication::installTranslator(translator.release());
    return true;
}

bool TApplication::notify(QObject *AReceiver, QEvent *AEvent)
{
    try {
        return QApplication::notify(AReceiver, AEvent);
    } catch (const std::exception &e) {
        HandleException(e);
    } catch (...) {
        HandleException(std::runtime_error("Unknown exception"));
    }
    // Reached only after an exception, in which case the event is reported as not handled.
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
    // The handler is copied under the lock and called outside it, so a handler that itself calls
    // SetExceptionHandler does not block on the non-recursive mutex.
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
