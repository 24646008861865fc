#include "Application.h"
#include "BackgroundProcess.h"
#include "ClientDataSet.h"
#include "GridView.h"
#include "DialogService.h"
#include "FormLogin.h"
#include "FormPhysical.h"
#include "FrameServer.h"
#include "LoginLoop.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace {
// Counts the after-login messages posted to the application.
class TAfterLoginSpy : public QObject {
public:
    int Count = 0;
    TAfterLoginSpy() { qApp->installEventFilter(this); }
    ~TAfterLoginSpy() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        if (AWatched == qApp && AEvent->type() == QEvent::Type(WM_AFTER_LOGIN)) {
            ++Count;
        }
        return false;
    }
};

void Fill(TFormLogin &AForm, const QString &ALogin, const QString &APassword)
{
    if (AForm.LoginEdit()->isEnabled()) {
        AForm.LoginEdit()->clear();
        QTest::keyClicks(AForm.LoginEdit(), ALogin);
    }
    AForm.PasswordEdit()->setText(APassword);
}
} // namespace

// The login against the demo store of an in-process server: the checks and their texts, the session it
// opens, the after-login step, and the re-login after 300 s of inactivity.
class TestFormLogin : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void layout();
    void successOpensSessionAndUnlocksMainWindow();
    void loginByEnterAlone();
    void refusals_data();
    void refusals();
    void unreachableServerIsAnError();
    void reloginAfterInactivity();
    void closingTheLoginWindowReopensIt();
    void refusedSessionLeadsToTheLogin();

private:
    std::unique_ptr<TFrameServer> FServer;
    TDateTime FNow = 0;
};

void TestFormLogin::init()
{
    FServer = std::make_unique<TFrameServer>();
    FServer->Start(true);
    FServer->InitGlobals(1);
    FNow = DateTimeUtil::EncodeDateTime(2026, 3, 2, 9, 0, 0);
    TSession::SetClock([this] { return FNow; });
    TApplication::ResetTerminated();
}

void TestFormLogin::cleanup()
{
    TSession::SetClock(nullptr);
    FServer.reset();
}

void TestFormLogin::layout()
{
    TFormLogin form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Acceso"));
    QCOMPARE(form.findChild<QPushButton *>(QStringLiteral("cxButton_Loggin"))->text(), QStringLiteral("&Ingresar"));
    QCOMPARE(form.findChild<QPushButton *>(QStringLiteral("cxButton_Exit"))->text(), QStringLiteral("&Salir"));
    QCOMPARE(form.findChild<QLabel *>(QStringLiteral("cxLabel2"))->text(), QStringLiteral("Contraseña:"));
    QCOMPARE(form.PasswordEdit()->echoMode(), QLineEdit::Password);
    form.PasswordEdit()->setText(QStringLiteral("ab"));
    QCOMPARE(form.PasswordEdit()->displayText(), QStringLiteral("**"));
    QVERIFY(form.LoginEdit()->isEnabled());
    QTest::keyClicks(form.LoginEdit(), QStringLiteral("admin"));
    QCOMPARE(form.LoginEdit()->text(), QStringLiteral("ADMIN"));
    QVERIFY(form.CurrentSessionUUID().isEmpty());
}

void TestFormLogin::successOpensSessionAndUnlocksMainWindow()
{
    TScriptedDialogService dialogs;
    TAfterLoginSpy spy;
    TFormPhysical main;
    QVERIFY(main.ActionsSuspended());
    QVERIFY(!main.ActionNew()->isEnabled());
    TFormLogin form(&main);
    // Typed in lower case, the password with blanks around it: both still match.
    Fill(form, QStringLiteral("admin"), QStringLiteral("  Admin2024 "));
    form.cxButton_LogginClick();
    QCOMPARE(dialogs.Messages().size(), 0);
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QVERIFY(!Session->UUID().isEmpty());
    QCOMPARE(Session->UUID().size(), 36);
    QCOMPARE(Session->User.Login, QStringLiteral("ADMIN"));
    QCOMPARE(Session->User.Name, QStringLiteral("Administrador General"));
    QCOMPARE(Session->User.ID, 1);
    QCOMPARE(Session->User.Role.ID, 1);
    QVERIFY(Session->User.Role.HasPermission(1001034));

    // The posted message unlocks the main window, shows the user and runs the search.
    QTRY_COMPARE(spy.Count, 1);
    QTRY_VERIFY(!main.ActionsSuspended());
    QCOMPARE(main.PanelUser()->text(), QStringLiteral("Usuario: ADMIN - Administrador General"));
    QVERIFY(main.ActionNew()->isEnabled() && main.ActionSearch()->isEnabled());
    QVERIFY(main.List()->Active());
    QVERIFY(main.List()->RecordCount() >= 1);
    QVERIFY(main.ActionEdit()->isEnabled());
}

// Login, Enter, password, Enter, Enter: each Enter moves on, the last one presses "&Ingresar".
void TestFormLogin::loginByEnterAlone()
{
    TScriptedDialogService dialogs;
    TAfterLoginSpy spy;
    TFormPhysical main;
    TFormLogin form(&main);
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), form.LoginEdit());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("admin"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), form.PasswordEdit());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Admin2024"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    auto *button = qobject_cast<QPushButton *>(QApplication::focusWidget());
    QVERIFY(button != nullptr);
    QCOMPARE(button->text(), QStringLiteral("&Ingresar"));
    QCOMPARE(form.result(), 0);
    QTest::keyClick(button, Qt::Key_Return);
    QCOMPARE(dialogs.Messages().size(), 0);
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QCOMPARE(Session->User.Login, QStringLiteral("ADMIN"));
    QTRY_COMPARE(spy.Count, 1);
}

void TestFormLogin::refusals_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty login") << QString() << QStringLiteral("x")
                                 << QStringLiteral("'Usuario' es un valor requerido");
    QTest::newRow("blank password") << QStringLiteral("admin") << QStringLiteral("   ")
                                    << QStringLiteral("'Contraseña' es un valor requerido");
    QTest::newRow("unknown user") << QStringLiteral("nadie") << QStringLiteral("x")
                                  << QStringLiteral("El usuario no existe");
    QTest::newRow("wrong password") << QStringLiteral("admin") << QStringLiteral("admin2024")
                                    << QStringLiteral("Contraseña incorrecta");
    QTest::newRow("inactive user") << QStringLiteral("inactivo") << QStringLiteral("Baja2024")
                                   << QStringLiteral("Usuario inactivo");
    QTest::newRow("no role in this store") << QStringLiteral("norte") << QStringLiteral("Norte2024")
                                           << QStringLiteral("1001031 - No tiene permiso para esta operación");
}

void TestFormLogin::refusals()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, text);
    TScriptedDialogService dialogs;
    TAfterLoginSpy spy;
    TFormPhysical main; // installs the error display
    TFormLogin form(&main);
    Fill(form, login, password);
    TApplication::Guard([&] { form.cxButton_LogginClick(); })();
    QCOMPARE(dialogs.Messages().size(), 1);
    QCOMPARE(dialogs.LastMessage().Text, text);
    QCOMPARE(dialogs.LastMessage().Flags, 48);
    QVERIFY(Session->UUID().isEmpty());
    QVERIFY(form.findChild<QPushButton *>(QStringLiteral("cxButton_Loggin"))->isEnabled());
    QCoreApplication::processEvents();
    QCOMPARE(spy.Count, 0);
}

void TestFormLogin::unreachableServerIsAnError()
{
    FServer->Stop();
    FServer->Start(true);
    FServer->InitGlobals(1, TFrameServer::ClosedPort());
    TScriptedDialogService dialogs;
    TFormLogin form;
    Fill(form, QStringLiteral("admin"), QStringLiteral("Admin2024"));
    form.cxButton_LogginClick();
    QCOMPARE(dialogs.Messages().size(), 1);
    QCOMPARE(dialogs.LastMessage().Flags, 16);
    QVERIFY(!dialogs.LastMessage().Text.isEmpty());
    QVERIFY(Session->UUID().isEmpty());
}

void TestFormLogin::reloginAfterInactivity()
{
    TScriptedDialogService dialogs;
    TFormPhysical main;
    main.resize(800, 600);
    {
        TFormLogin form(&main);
        Fill(form, QStringLiteral("admin"), QStringLiteral("Admin2024"));
        form.cxButton_LogginClick();
    }
    QTRY_VERIFY(!main.ActionsSuspended());
    const QString uuid = Session->UUID();
    const QString token = Session->SessionToken();
    QCOMPARE(token.size(), 64);
    Session->UpdateActivity();

    // 299 whole seconds of idleness: a key press asks nothing.
    FNow += 299.0 / 86400.0;
    QTest::keyClick(&main, Qt::Key_A);
    QTest::qWait(150);
    QVERIFY(!Session->InLogin());
    QCOMPARE(Session->UUID(), uuid);

    // 300 seconds: the login opens for the same user; a wrong password first, then the right one.
    FNow += 300.0 / 86400.0;
    QStringList seen;
    int step = 0;
    QTimer driver;
    connect(&driver, &QTimer::timeout, this, [&] {
        auto *form = qobject_cast<TFormLogin *>(QApplication::activeModalWidget());
        if (!form) {
            return;
        }
        seen << QStringLiteral("%1|%2|%3").arg(form->LoginEdit()->text()).arg(form->LoginEdit()->isEnabled())
                    .arg(Session->UUID().isEmpty());
        form->PasswordEdit()->setText(step++ == 0 ? QStringLiteral("mal") : QStringLiteral("Admin2024"));
        form->cxButton_LogginClick();
    });
    driver.start(20);
    QTest::mouseClick(main.Grid()->viewport(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 10000);
    QTRY_VERIFY(!Session->InLogin());
    driver.stop();
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.first(), QStringLiteral("ADMIN|0|1"));
    QCOMPARE(dialogs.LastMessage().Text, QStringLiteral("Contraseña incorrecta"));
    QCOMPARE(Session->UUID(), uuid);
    QCOMPARE(Session->User.Login, QStringLiteral("ADMIN"));
    QCOMPARE(Session->LastActivity(), FNow);
    // The re-login renewed the server session; the wrong password in between did not.
    QCOMPARE(Session->SessionToken().size(), 64);
    QVERIFY(Session->SessionToken() != token);
}

// A call refused because the session expired on the server shows the refusal and asks for the password of
// the same user; after that the same call works again.
void TestFormLogin::refusedSessionLeadsToTheLogin()
{
    TScriptedDialogService dialogs;
    TFormPhysical main; // installs the error display
    {
        TFormLogin form(&main);
        Fill(form, QStringLiteral("contador"), QStringLiteral("Conteo2024"));
        form.cxButton_LogginClick();
    }
    QVERIFY(!Session->UUID().isEmpty());
    // The after-login search runs first.
    QTRY_VERIFY(!main.ActionsSuspended());
    QTRY_VERIFY(main.List()->Active());
    const QString uuid = Session->UUID();
    // The session expires on the server: the client's next connection presents a token no longer valid.
    FServer->SignIn(3);
    FServer->Exec(QStringLiteral("UPDATE UserSession SET Expires='2020-01-01 00:00:00'"));

    QStringList seen;
    QTimer driver;
    connect(&driver, &QTimer::timeout, this, [&] {
        auto *form = qobject_cast<TFormLogin *>(QApplication::activeModalWidget());
        if (!form) {
            return;
        }
        seen << QStringLiteral("%1|%2").arg(form->LoginEdit()->text()).arg(form->LoginEdit()->isEnabled());
        form->PasswordEdit()->setText(QStringLiteral("Conteo2024"));
        form->cxButton_LogginClick();
    });
    int stores = 0;
    const auto call = TApplication::Guard([&] {
        TBackgroundProcess::Launch(QStringLiteral("Consultando"), [&] {
            TClientDataSet rows;
            rows.SetData(ServerMethods()->POS_GetStores(Variant::Null(), QStringLiteral("1=1")).ToBytes());
            stores = rows.RecordCount();
        });
    });
    driver.start(20);
    call();
    QCOMPARE(dialogs.Messages().size(), 1);
    QCOMPARE(dialogs.LastMessage().Text, QStringLiteral("La sesión no es válida o ha expirado; vuelva a iniciar sesión"));
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, 10000);
    QTRY_VERIFY(!Session->InLogin());
    QCOMPARE(seen.first(), QStringLiteral("CONTADOR|0"));
    QCOMPARE(Session->UUID(), uuid);

    // The same call works again: no further refusal, no second login (the driver would answer one).
    call();
    QTRY_VERIFY(!Session->InLogin());
    driver.stop();
    QVERIFY2(dialogs.Messages().size() == 1, qPrintable(dialogs.LastMessage().Text));
    QCOMPARE(seen.size(), 1);
    QVERIFY(stores > 0);
}

void TestFormLogin::closingTheLoginWindowReopensIt()
{
    TScriptedDialogService dialogs;
    TFormPhysical main;
    int shown = 0;
    QTimer driver;
    connect(&driver, &QTimer::timeout, this, [&] {
        auto *form = qobject_cast<TFormLogin *>(QApplication::activeModalWidget());
        if (!form) {
            return;
        }
        if (++shown == 1) {
            form->reject(); // the close box
        } else {
            Fill(*form, QStringLiteral("contador"), QStringLiteral("Conteo2024"));
            form->cxButton_LogginClick();
        }
    });
    driver.start(20);
    Session->Validate();
    QTRY_COMPARE_WITH_TIMEOUT(shown, 2, 10000);
    QTRY_VERIFY(!Session->InLogin());
    QCOMPARE(shown, 2);
    QCOMPARE(Session->User.Login, QStringLiteral("CONTADOR"));
    // The counter's role may not delete.
    QVERIFY(!Session->User.Role.HasPermission(1001034));
}

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    TestFormLogin test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_formlogin.moc"
