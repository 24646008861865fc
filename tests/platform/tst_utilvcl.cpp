/*
 * Qt Test cases for TUtilVcl's message boxes and the dialog service they go through. Each test
 * creates a TScriptedDialogService on the stack; while it lives it is IDialogService::Instance(),
 * records every message, file request and clipboard write, and returns scripted answers in the
 * order they were added. When it is destroyed, the previous instance comes back. The tests check
 * the flags each box kind sends, the caption that defaults to the application name, the results of
 * answered and unanswered questions, and how scripted file names are used up.
 */
#include "DialogService.h"
#include "UtilVcl.h"

#include <QApplication>
#include <QtTest>

// The message boxes of TUtilVcl: flags, caption and results as the callers rely on them, through the
// scripted dialog service.
class TestUtilVcl : public QObject {
    Q_OBJECT
private slots:
    void boxes_data();
    void boxes();
    void questionAnswers();
    void explicitCaptionAndFlags();
    void scriptWithoutAnswer();
    void fileDialogAndClipboard();
};

using TBox = int (*)(const QString &, int, const QString &);
// Lets the function pointer type serve as a column of the data table.
Q_DECLARE_METATYPE(TBox)

void TestUtilVcl::boxes_data()
{
    // Every box has one signature (text, extra flags, caption), so a single test body checks them
    // all.
    QTest::addColumn<TBox>("box");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("result");
    QTest::newRow("error") << TBox(&TUtilVcl::MsgErrorDlg) << 16 << 1;
    QTest::newRow("warning") << TBox(&TUtilVcl::MsgWarningDlg) << 48 << 1;
    QTest::newRow("information") << TBox(&TUtilVcl::MsgInformationDlg) << 64 << 1;
    // An unscripted question returns 7, the same value the IDNO answer gives in questionAnswers.
    QTest::newRow("question") << TBox(&TUtilVcl::MsgQuestionDlg) << 36 << 7;
}

void TestUtilVcl::boxes()
{
    QFETCH(TBox, box);
    QFETCH(int, flags);
    QFETCH(int, result);
    TScriptedDialogService dialogs;
    // With 0 extra flags and an empty caption, Flags is the box's own value alone and the caption
    // falls back.
    QCOMPARE(box(QStringLiteral("Texto á"), 0, QString()), result);
    const auto message = dialogs.LastMessage();
    QCOMPARE(message.Text, QStringLiteral("Texto á"));
    QCOMPARE(message.Flags, flags);
    // No caption given: the application title, which is the executable's name.
    QCOMPARE(message.Caption, QCoreApplication::applicationName());
    QVERIFY(!message.Caption.isEmpty());
}

void TestUtilVcl::questionAnswers()
{
    TScriptedDialogService dialogs;
    // Answers are used in the order added: IDYES first, which the box returns as 6, then IDNO as
    // 7.
    dialogs.AddAnswer(MsgBox::IDYES);
    dialogs.AddAnswer(MsgBox::IDNO);
    QCOMPARE(TUtilVcl::MsgQuestionDlg(QStringLiteral("¿Seguro?")), 6);
    QCOMPARE(TUtilVcl::MsgQuestionDlg(QStringLiteral("¿Seguro?")), 7);
    QCOMPARE(dialogs.UnexpectedCount(), 0);
    QCOMPARE(dialogs.Messages().size(), 2);
}

void TestUtilVcl::explicitCaptionAndFlags()
{
    TScriptedDialogService dialogs;
    TUtilVcl::MsgWarningDlg(QStringLiteral("x"), 0x1000, QStringLiteral("Título"));
    QCOMPARE(dialogs.LastMessage().Caption, QStringLiteral("Título"));
    // Extra flags are added to the warning's own: 0x1000 + 48 = 4144.
    QCOMPARE(dialogs.LastMessage().Flags, 0x1000 + 48);
}

void TestUtilVcl::scriptWithoutAnswer()
{
    // A question nobody scripted answers No and is counted, an OK box needs no script.
    TScriptedDialogService dialogs;
    QCOMPARE(TUtilVcl::MsgInformationDlg(QStringLiteral("ok")), 1);
    QCOMPARE(dialogs.UnexpectedCount(), 0);
    QCOMPARE(TUtilVcl::MsgQuestionDlg(QStringLiteral("¿?")), 7);
    QCOMPARE(dialogs.UnexpectedCount(), 1);
}

void TestUtilVcl::fileDialogAndClipboard()
{
    // Kept so the end of the test can check that the scripted service restores it.
    IDialogService *before = &IDialogService::Instance();
    {
        TScriptedDialogService dialogs;
        QCOMPARE(&IDialogService::Instance(), static_cast<IDialogService *>(&dialogs));
        dialogs.AddFileName(QStringLiteral("/tmp/conteo.csv"));
        auto &service = IDialogService::Instance();
        // Only one file name is scripted, so the first call returns it and the second, with the
        // script used up, returns an empty string.
        QCOMPARE(service.GetOpenFileName(nullptr, QStringLiteral("Abrir"), QString(), QStringLiteral("*.csv")),
                 QStringLiteral("/tmp/conteo.csv"));
        QCOMPARE(service.GetOpenFileName(nullptr, QStringLiteral("Abrir"), QString(), QStringLiteral("*.csv")),
                 QString());
        service.SetClipboardText(QStringLiteral("copiado"));
        QCOMPARE(dialogs.Clipboard(), QStringLiteral("copiado"));
        // Two file requests and one clipboard write make three records, and none of them is a
        // message.
        QCOMPARE(dialogs.Records().size(), 3);
        QVERIFY(dialogs.Messages().isEmpty());
    }
    // The scripted service puts the previous one back when it goes.
    QCOMPARE(&IDialogService::Instance(), before);
}

QTEST_MAIN(TestUtilVcl)
#include "tst_utilvcl.moc"
