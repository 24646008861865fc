// The session's activity rule and login start (the session record itself is in Session.cpp).
#include "Application.h"
#include "FormLogin.h"
#include "Global.h"
#include "LoginLoop.h"
#include "Session.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <cmath>
#include <memory>

namespace {
// Guards the replaceable clock so that SetClock and Now can run on different threads.
QMutex ClockMutex;
std::function<TDateTime()> &Clock()
{
    static std::function<TDateTime()> clock;
    return clock;
}

// QPointer turns null when the owner window is destroyed, so the login form is then created
// without a parent.
QPointer<QWidget> &LoginOwner()
{
    static QPointer<QWidget> owner;
    return owner;
}

constexpr qint64 InactivitySeconds = 300;
} // namespace

TDateTime TSession::Now()
{
    // The function is copied under the lock and called outside it, so a concurrent SetClock cannot
    // destroy it during the call.
    std::function<TDateTime()> clock;
    {
        QMutexLocker lock(&ClockMutex);
        clock = Clock();
    }
    return clock ? clock() : DateTimeUtil::Now();
}

void TSession::SetClock(std::function<TDateTime()> AClock)
{
    QMutexLocker lock(&ClockMutex);
    Clock() = std::move(AClock);
}

void TSession::CheckActivity()
{
    if (FUUID.isEmpty()) {
        return;
    }
    // Whole seconds, truncated: 299.9 s of idleness is not enough. Milliseconds are rounded first so that
    // the floating day fraction does not turn an exact 300 s into 299.
    const qint64 ms = std::llround(std::fabs(Now() - FLastActivity) * 86400000.0);
    if (ms / 1000 >= InactivitySeconds) {
        DoLogin(0);
    }
    // Activity is recorded even after a login starts, so the next check counts from now.
    UpdateActivity();
}

void TSession::Validate()
{
    if (FUUID.isEmpty()) {
        DoLogin(100);
    }
}

void TSession::DoLogin(int ADelayMs)
{
    if (FInLogin) {
        return;
    }
    QObject *app = QCoreApplication::instance();
    // The delay is slept on a pool thread so the interface stays responsive; the loop itself is
    // then queued to the application object's thread.
    QThreadPool::globalInstance()->start([app, ADelayMs] {
        if (ADelayMs > 0) {
            QThread::msleep(static_cast<unsigned long>(ADelayMs));
        }
        QMetaObject::invokeMethod(app, [] { TApplication::Guard([] { RunLoginLoop(); })(); },
                                  Qt::QueuedConnection);
    });
}

void SetLoginOwner(QWidget *AOwner)
{
    LoginOwner() = AOwner;
}

void RunLoginLoop()
{
    Session->SetInLogin(true);
    std::unique_ptr<TFormLogin> form;
    try {
        form = std::make_unique<TFormLogin>(LoginOwner().data());
        // The login sets UUID on success, which ends the loop; before each showing, pending events
        // are processed and the loop stops if the program is terminating.
        while (Session->UUID().isEmpty()) {
            QCoreApplication::processEvents();
            if (TApplication::Terminated()) {
                break;
            }
            form->exec();
        }
        Session->UpdateActivity();
    } catch (...) {
        Session->SetInLogin(false);
        Session->SetRefusalPending(false);
        throw;
    }
    Session->SetInLogin(false);
    Session->SetRefusalPending(false);
}
