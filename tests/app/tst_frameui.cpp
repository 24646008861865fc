/*
 * Tests shared user-interface helpers without a server: required-value checks, the central error
 * display that turns each exception kind into a message with its flags and focuses the control
 * involved, the Enter handling of the base dialog, filling lookup combo boxes from JSON, and the
 * date and edit boxes of the ribbon. The only global set up for the run is a logger writing into a
 * temporary folder. Messages go to a scripted dialog service created inside each test, and the
 * date-format override is cleared after every test.
 */
#include "Application.h"
#include "BusinessRule.h"
#include "DialogService.h"
#include "ErrorDisplay.h"
#include "FormBase.h"
#include "FormatSettings.h"
#include "Global.h"
#include "LookupComboBox.h"
#include "Ribbon.h"
#include "UiExceptions.h"
#include "UiHelpers.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

// The shared user-interface machinery: required values, the error display, the Enter rule of the base
// dialog, the lookup-list loaders and the ribbon box helpers.
class TestFrameUi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    // normalizeDateComboText sets a date-format override; clearing it here keeps it from reaching
    // the next test.
    void cleanup() { FormatSettings::ClearOverride(); }
    void checkRequiredValue_data();
    void checkRequiredValue();
    void errorDisplayKinds_data();
    void errorDisplayKinds();
    void validationBringsTabForwardAndFocuses();
    void validationOnDisabledEditLeavesFocus();
    void enterMovesToNextField();
    void assignDataToComboBox_data();
    void assignDataToComboBox();
    void nonObjectElementRaises();
    void normalizeDateComboText_data();
    void normalizeDateComboText();
    void applyBarEditValue();

private:
    QTemporaryDir FDir;
};

void TestFrameUi::initTestCase()
{
    // Only the logger is needed here; the other globals stay absent.
    Logger = new TLoggerFile(FDir.filePath(QStringLiteral("Log")));
}

void TestFrameUi::cleanupTestCase()
{
    // The logger is deleted and the global reset to null, so nothing later reaches a freed logger.
    delete Logger;
    Logger = nullptr;
}

void TestFrameUi::checkRequiredValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("message");
    // Blanks count as empty, so "   " fails like no text.
    QTest::newRow("blanks only") << QStringLiteral("   ") << QStringLiteral("Usuario")
                                 << QStringLiteral("'Usuario' es un valor requerido");
    // A quote in the caption is doubled in the message, D'Almacen giving 'D''Almacen'.
    QTest::newRow("empty, quote in caption") << QString() << QStringLiteral("D'Almacen")
                                             << QStringLiteral("'D''Almacen' es un valor requerido");
    // Surrounding blanks do not make a filled value fail.
    QTest::newRow("filled") << QStringLiteral(" x ") << QStringLiteral("Usuario") << QString();
}

void TestFrameUi::checkRequiredValue()
{
    QFETCH(QString, text);
    QFETCH(QString, caption);
    QFETCH(QString, message);
    QLineEdit edit;
    edit.setText(text);
    try {
        // When nothing is thrown the row must expect no message; a thrown exception carries both
        // the text and the edit it concerns.
        CheckRequiredValue(&edit, caption);
        QVERIFY(message.isEmpty());
    } catch (const EControlValidationException &e) {
        QCOMPARE(e.Message(), message);
        QCOMPARE(e.Control(), &edit);
    }
}

void TestFrameUi::errorDisplayKinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("flags");
    // Warnings and business rules show with flags 48; general and standard-library errors show
    // with 16.
    QTest::newRow("warning") << 0 << QStringLiteral("El usuario no existe") << 48;
    QTest::newRow("business rule") << 1 << QStringLiteral("1001034 - No tiene permiso para esta operación") << 48;
    QTest::newRow("business rule text in a general error")
        << 2 << QStringLiteral("1001034 - No tiene permiso para esta operación") << 48;
    QTest::newRow("general") << 3 << QStringLiteral("Connection refused") << 16;
    QTest::newRow("standard library") << 4 << QStringLiteral("bad thing") << 16;
}

void TestFrameUi::errorDisplayKinds()
{
    QFETCH(int, kind);
    QFETCH(QString, shown);
    QFETCH(int, flags);
    TScriptedDialogService dialogs;
    // The text a business rule reports, used to build what a background task would pass on as a
    // plain error.
    const QString rule = EBusinessRuleException(QStringLiteral("1001034 - No tiene permiso para esta operación"))
                             .Message();
    // Kind 2 is a plain Exception whose text carries a rule behind a "Remote error: " prefix, yet
    // it must still be shown as the bare rule text with warning flags.
    switch (kind) {
    case 0: ApplicationEventsMainException(nullptr, EWarningException(shown)); break;
    case 1: ApplicationEventsMainException(nullptr, EBusinessRuleException(shown)); break;
    // What a background task raises: only the text crossed over, prefixed as a transport would.
    case 2: ApplicationEventsMainException(nullptr, Exception(QStringLiteral("Remote error: ") + rule)); break;
    case 3: ApplicationEventsMainException(nullptr, Exception(shown)); break;
    default: ApplicationEventsMainException(nullptr, std::runtime_error("bad thing")); break;
    }
    // Each exception gives exactly one message.
    QCOMPARE(dialogs.Messages().size(), 1);
    QCOMPARE(dialogs.LastMessage().Text, shown);
    QCOMPARE(dialogs.LastMessage().Flags, flags);
}

void TestFrameUi::validationBringsTabForwardAndFocuses()
{
    TScriptedDialogService dialogs;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *tabs = new QTabWidget(&window);
    layout->addWidget(tabs);
    auto *first = new QWidget;
    auto *firstEdit = new QLineEdit(first);
    auto *second = new QWidget;
    auto *edit = new QLineEdit(second);
    tabs->addTab(first, QStringLiteral("Uno"));
    tabs->addTab(second, QStringLiteral("Dos"));
    // The window must be shown and active for focus changes to take effect.
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    firstEdit->setFocus();
    QCOMPARE(tabs->currentIndex(), 0);

    // The control lies on the second, hidden tab; showing the error must bring that tab forward
    // and focus the control.
    ApplicationEventsMainException(nullptr, EControlValidationException(QStringLiteral("'Tipo' es un valor requerido"), edit));
    QCOMPARE(dialogs.LastMessage().Flags, 48);
    QCOMPARE(tabs->currentWidget(), second);
    QCOMPARE(QApplication::focusWidget(), edit);
}

void TestFrameUi::validationOnDisabledEditLeavesFocus()
{
    TScriptedDialogService dialogs;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *other = new QLineEdit(&window);
    auto *disabled = new QLineEdit(&window);
    layout->addWidget(other);
    layout->addWidget(disabled);
    // A disabled control cannot take focus, so focus stays on the other edit.
    disabled->setEnabled(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    ApplicationEventsMainException(nullptr, EControlValidationException(QStringLiteral("x"), disabled));
    QCOMPARE(dialogs.LastMessage().Text, QStringLiteral("x"));
    QCOMPARE(QApplication::focusWidget(), other);

    // A control that is gone by the time the error is shown is no problem either.
    auto *gone = new QLineEdit(&window);
    // The exception is made while the control exists and shown after the control is deleted; the
    // message must still appear.
    EControlValidationException late(QStringLiteral("y"), gone);
    delete gone;
    ApplicationEventsMainException(nullptr, late);
    QCOMPARE(dialogs.LastMessage().Text, QStringLiteral("y"));
}

namespace {
class TDialog : public TFormBase {
public:
    // Focus order follows creation: First, Code, Memo, Combo, Button, Last.
    TDialog()
    {
        auto *layout = new QVBoxLayout(this);
        for (auto *w : std::initializer_list<QWidget *>{First = new QLineEdit(this), Code = new QLineEdit(this),
                                                         Memo = new QPlainTextEdit(this), Combo = new QComboBox(this),
                                                         Button = new QPushButton(QStringLiteral("Ok"), this),
                                                         Last = new QLineEdit(this)}) {
            layout->addWidget(w);
        }
        Combo->setEditable(true);
        // Code keeps its own key handling, so the base form leaves its Enter alone.
        SetOwnKeyPressHandler(Code);
        connect(Button, &QPushButton::clicked, this, [this] { ++Clicks; });
        FormCreate();
    }
    QLineEdit *First, *Code, *Last;
    QPlainTextEdit *Memo;
    QComboBox *Combo;
    QPushButton *Button;
    int Clicks = 0;
};
} // namespace

void TestFrameUi::enterMovesToNextField()
{
    TDialog dialog;
    // The dialog sets neither the minimum size nor the font, so both come from the base form.
    QCOMPARE(dialog.minimumSize(), QSize(500, 350));
    QCOMPARE(dialog.First->font().family(), QStringLiteral("Segoe UI"));
    dialog.show();
    // Focus and key tests need the dialog shown and active.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));

    // A single-line edit: Enter moves on and never reaches the edit.
    dialog.First->setFocus();
    QSignalSpy returned(dialog.First, &QLineEdit::returnPressed);
    QTest::keyClick(dialog.First, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), dialog.Code);
    QCOMPARE(returned.size(), 0);

    // An edit with its own key handler keeps the Enter.
    QSignalSpy codeReturned(dialog.Code, &QLineEdit::returnPressed);
    QTest::keyClick(dialog.Code, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), dialog.Code);
    QCOMPARE(codeReturned.size(), 1);

    // A memo takes the Enter as a new line.
    dialog.Memo->setFocus();
    QTest::keyClick(dialog.Memo, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), dialog.Memo);
    QCOMPARE(dialog.Memo->toPlainText(), QStringLiteral("\n"));

    // An editable combo box moves on like an edit.
    dialog.Combo->setFocus();
    // Enter on the combo box's focus widget moves past it to the button, the next in focus order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), dialog.Button);

    // Other keys are left alone.
    dialog.Last->setFocus();
    QTest::keyClicks(dialog.Last, QStringLiteral("ab"));
    QCOMPARE(dialog.Last->text(), QStringLiteral("ab"));
}

void TestFrameUi::assignDataToComboBox_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("logged");
    // The second name carries escaped quotes, which must arrive as plain quote characters;
    // MainWarehouseID is loaded as a further list field.
    QTest::newRow("stores") << QStringLiteral(R"([{"ID":1,"Name":"Tienda 1: Centro","MainWarehouseID":10},)"
                                              R"({"ID":2,"Name":"Tienda 2: \"Norte\"","MainWarehouseID":20}])")
                            << QStringList{QStringLiteral("Tienda 1: Centro"), QStringLiteral("Tienda 2: \"Norte\"")}
                            << false;
    // An empty array clears the list without logging.
    QTest::newRow("empty array") << QStringLiteral("[]") << QStringList{} << false;
    // An object where an array is expected leaves the list empty and writes an error to the log.
    QTest::newRow("object, not array") << QStringLiteral(R"({"ID":1})") << QStringList{} << true;
    // Text that is not JSON also leaves the list empty but logs nothing.
    QTest::newRow("not JSON") << QStringLiteral("[{") << QStringList{} << false;
    // Objects lacking the ID key are skipped, while an ID given as the string "7" is accepted.
    QTest::newRow("objects without key skipped")
        << QStringLiteral(R"([{"Name":"sin clave"},{"ID":"7","Name":"Siete"},{"id2":1}])")
        << QStringList{QStringLiteral("Siete")} << false;
}

void TestFrameUi::assignDataToComboBox()
{
    QFETCH(QString, json);
    QFETCH(QStringList, texts);
    QFETCH(bool, logged);
    // Removing the error log first means its existence afterwards reflects this row alone.
    QFile::remove(Logger->FileName(llError));
    QWidget owner;
    auto *combo = new TLookupComboBox(&owner);
    // A first load of one item proves the next load replaces the list, whether its data is valid
    // or not.
    AssignDataToComboBox(combo, QStringLiteral(R"([{"ID":9,"Name":"antes"}])"), QStringLiteral("ID"),
                         QStringLiteral("Name"));
    QCOMPARE(combo->count(), 1);
    // List fields are separated by semicolons; items show only Name, while MainWarehouseID stays
    // reachable through ListFieldValue.
    AssignDataToComboBox(combo, json, QStringLiteral("ID"), QStringLiteral("Name;MainWarehouseID"));
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i) {
        shown << combo->itemText(i);
    }
    QCOMPARE(shown, texts);
    QCOMPARE(combo->KeyFieldNames(), QStringLiteral("ID"));
    QCOMPARE(combo->ListFieldNames(), QStringLiteral("Name;MainWarehouseID"));
    // The list dataset belongs to the combo's owner and is reused by the next load.
    QCOMPARE(combo->ListDataSet()->parent(), &owner);
    if (!texts.isEmpty()) {
        combo->setCurrentIndex(0);
        QVERIFY(!combo->EditValue().IsNull());
    }
    if (texts.size() == 2) {
        // Selecting key 2 makes store 2 current, whose MainWarehouseID is 20.
        combo->SetEditValue(2);
        QCOMPARE(combo->ListFieldValue(QStringLiteral("MainWarehouseID")).ToString(), QStringLiteral("20"));
    }
    QFile log(Logger->FileName(llError));
    QCOMPARE(log.exists(), logged);
    if (logged) {
        QVERIFY(log.open(QIODevice::ReadOnly));
        // Log entries carry the helper's name in brackets.
        QVERIFY(log.readAll().contains("[AssignDataToComboBox] "));
    }
}

void TestFrameUi::nonObjectElementRaises()
{
    TLookupComboBox combo;
    // Unlike a lone object or broken text, an array element that is not an object raises an
    // Exception instead of leaving an empty list.
    QVERIFY_THROWS_EXCEPTION(Exception, AssignDataToComboBox(&combo, QStringLiteral(R"([{"ID":1},2])"),
                                                             QStringLiteral("ID"), QStringLiteral("Name")));
}

void TestFrameUi::normalizeDateComboText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("raises");
    // Today in the same dd/MM/yyyy form the box shows under the override.
    const QString today = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
    QTest::newRow("emptied: today") << QString() << today << false;
    QTest::newRow("blanks: today") << QStringLiteral("   ") << today << false;
    // Surrounding blanks are trimmed and day and month padded, 5/3/2026 becoming 05/03/2026.
    QTest::newRow("short day and month") << QStringLiteral(" 5/3/2026 ") << QStringLiteral("05/03/2026") << false;
    // 31 February is no date: EConvertError is raised and the box shows its last good date, 15
    // January 2026, again.
    QTest::newRow("unreadable keeps the last date") << QStringLiteral("31/02/2026") << QStringLiteral("15/01/2026")
                                                    << true;
}

void TestFrameUi::normalizeDateComboText()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(bool, raises);
    FormatSettings fs;
    fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    fs.DateSeparator = u'/';
    // The override makes the box text follow dd/mm/yyyy with a slash; cleanup clears it again.
    FormatSettings::SetOverride(fs);
    TBarDateCombo box(QStringLiteral("Del"), 80);
    // The last good date, which an unreadable text falls back to.
    box.SetDate(QDate(2026, 1, 15));
    box.SetText(typed);
    bool raised = false;
    try {
        NormalizeDateComboText(&box);
    } catch (const EConvertError &) {
        raised = true;
    }
    QCOMPARE(raised, raises);
    QCOMPARE(box.Text(), shown);
}

void TestFrameUi::applyBarEditValue()
{
    TBarEditItem item(QStringLiteral("Busqueda"), 200);
    item.Editor()->setText(QStringLiteral("abc"));
    // Copies the editor's text into the item's value.
    ApplyBarEditValue(&item);
    QCOMPARE(item.Value(), QStringLiteral("abc"));
    // A box that is not on the ribbon is left alone.
    item.hide();
    item.Editor()->setText(QStringLiteral("xyz"));
    ApplyBarEditValue(&item);
    // The hidden item keeps abc although its editor now reads xyz.
    QCOMPARE(item.Value(), QStringLiteral("abc"));
}

int main(int argc, char **argv)
{
    // As in the other test, the application object comes before the test object.
    TApplication app(argc, argv);
    TestFrameUi test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_frameui.moc"
