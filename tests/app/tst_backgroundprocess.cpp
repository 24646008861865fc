#include "Application.h"
#include "BackgroundProcess.h"
#include "BusinessRule.h"
#include "ClientDataSet.h"
#include "DialogService.h"
#include "ErrorDisplay.h"
#include "FrameServer.h"
#include "UiExceptions.h"

#include <QTimer>
#include <QtTest>

namespace {
// Records what a task shows in the main window.
class TDisplay : public IBackgroundTaskDisplay {
public:
    QStringList Messages;
    QList<bool> Active;
    void SetTaskMessage(const QString &AMessage) override { Messages << AMessage; }
    void SetTaskActive(bool AActive) override { Active << AActive; }
};

QString RaisedText(const std::function<void()> &ABody, bool *AGeneral = nullptr)
{
    try {
        TBackgroundProcess::Launch(QStringLiteral("Consultando"), ABody);
    } catch (const EWarningException &e) {
        if (AGeneral) {
            *AGeneral = false;
        }
        return e.Message();
    } catch (const Exception &e) {
        if (AGeneral) {
            *AGeneral = typeid(e) == typeid(Exception);
        }
        return e.Message();
    }
    return QStringLiteral("<nothing raised>");
}
} // namespace

// Background tasks against an in-process server: the connection opened and closed around each body, the
// window kept alive while waiting, and only the error text crossing back.
class TestBackgroundProcess : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void runsOnPoolThreadWithConnectionOpen();
    void tasksShareOneKeptConnection();
    void warningArrivesAsGeneralErrorText();
    void businessRuleIsShownAsWarning();
    void unreachableServerFailsAndReleasesTheConnection();
    void emptyMessageStillRunsTheIndicator();

private:
    std::unique_ptr<TFrameServer> FServer;
    TDisplay FDisplay;
};

void TestBackgroundProcess::init()
{
    FServer = std::make_unique<TFrameServer>();
    FServer->Start(false);
    FServer->InitGlobals();
    FDisplay = TDisplay();
    TBackgroundProcess::SetDisplay(&FDisplay);
}

void TestBackgroundProcess::cleanup()
{
    TBackgroundProcess::SetDisplay(nullptr);
    FServer.reset();
}

void TestBackgroundProcess::runsOnPoolThreadWithConnectionOpen()
{
    QThread *bodyThread = nullptr;
    bool openInside = false;
    QByteArray packet;
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
    timer.start(1);
    TBackgroundProcess::Launch(QStringLiteral("Consultando"), [&] {
        bodyThread = QThread::currentThread();
        openInside = RemoteConnection->Active() && ServerMethods() != nullptr;
        packet = ServerMethods()->GL_OpenQuery(Variant::Null(), QStringLiteral("SELECT 1 AS Uno"), false).ToBytes();
        QThread::msleep(60);
    });
    QVERIFY(bodyThread && bodyThread != QThread::currentThread());
    QVERIFY(openInside);
    QVERIFY(!RemoteConnection->Active());
    // The user-interface thread kept handling events while it waited.
    QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
    TClientDataSet result;
    result.SetData(packet);
    QCOMPARE(result.FieldByName(QStringLiteral("Uno"))->AsInteger(), 1);
    QCOMPARE(FDisplay.Messages, (QStringList{QStringLiteral("Consultando"), QString()}));
    QCOMPARE(FDisplay.Active, (QList<bool>{true, false}));
}

void TestBackgroundProcess::tasksShareOneKeptConnection()
{
    RemoteConnection->SQLConnection()->Close(); // no connection kept from an earlier test
    const int before = FServer->Count(QStringLiteral("hello:"));
    const int made = RemoteConnection->SQLConnection()->ConnectionsMade();
    TKOLMLocalServerMethodsClient *first = nullptr;
    TBackgroundProcess::Launch(QString(), [&] { first = ServerMethods(); });
    QTRY_COMPARE(FServer->Count(QStringLiteral("hello:")), before + 1);
    TBackgroundProcess::Launch(QString(), [&] {
        ServerMethods()->GL_OpenQuery(Variant::Null(), QStringLiteral("SELECT 1 AS Uno"), false);
    });
    QVERIFY(first);
    QVERIFY(!RemoteConnection->Active());
    // Both tasks went through one kept, logged-in connection: a single hello, no second handshake.
    QCOMPARE(FServer->Count(QStringLiteral("hello:")), before + 1);
    QCOMPARE(RemoteConnection->SQLConnection()->ConnectionsMade(), made + 1);
}

void TestBackgroundProcess::warningArrivesAsGeneralErrorText()
{
    bool general = false;
    const QString text = RaisedText([] { throw EWarningException(QStringLiteral("El usuario no existe")); }, &general);
    QCOMPARE(text, QStringLiteral("El usuario no existe"));
    QVERIFY(general);
    // Being a general error now, the error display shows it in an error box.
    TScriptedDialogService dialogs;
    ApplicationEventsMainException(nullptr, Exception(text));
    QCOMPARE(dialogs.LastMessage().Flags, 16);
    // The connection was closed and released: the next task runs.
    TBackgroundProcess::Launch(QString(), [] {});
}

void TestBackgroundProcess::businessRuleIsShownAsWarning()
{
    // A server-side refusal travels as its text; the error display still recognises the rule.
    const QString text = RaisedText([] {
        throw EBusinessRuleException(QStringLiteral("El inventario ya fue aplicado"));
    });
    QVERIFY(text.contains(QStringLiteral("#EBusinessRuleException")));
    TScriptedDialogService dialogs;
    ApplicationEventsMainException(nullptr, Exception(text));
    QCOMPARE(dialogs.LastMessage().Text, QStringLiteral("El inventario ya fue aplicado"));
    QCOMPARE(dialogs.LastMessage().Flags, 48);

    // A statement the server refuses arrives with the server's text.
    const QString refused = RaisedText([] {
        ServerMethods()->GL_OpenQuery(Variant::Null(), QStringLiteral("DELETE FROM Store"), false);
    });
    QVERIFY(!refused.isEmpty());
    QVERIFY(refused != QStringLiteral("<nothing raised>"));
}

void TestBackgroundProcess::unreachableServerFailsAndReleasesTheConnection()
{
    FServer->Stop();
    FServer->Start(false);
    FServer->InitGlobals(1, TFrameServer::ClosedPort());
    bool ran = false;
    const QString first = RaisedText([&] { ran = true; });
    QVERIFY(!ran);
    QVERIFY(first != QStringLiteral("<nothing raised>"));
    QVERIFY(!first.isEmpty());
    // The monitor was released: another thread can take it at once.
    bool locked = false;
    QThread *other = QThread::create([&] {
        RemoteConnection->Lock();
        locked = true;
        RemoteConnection->Unlock();
    });
    other->start();
    QVERIFY(other->wait(5000));
    delete other;
    QVERIFY(locked);
    QCOMPARE(FDisplay.Active.last(), false);
}

void TestBackgroundProcess::emptyMessageStillRunsTheIndicator()
{
    TBackgroundProcess::Launch(QString(), [] {});
    QCOMPARE(FDisplay.Messages, (QStringList{QString(), QString()}));
    QCOMPARE(FDisplay.Active, (QList<bool>{true, false}));
}

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    TestBackgroundProcess test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_backgroundprocess.moc"
