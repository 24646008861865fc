/*
 * Qt Test cases for the application's own widgets: wizard navigation and its click handler, the
 * bar's date combo and edit item, grid sizing, the activity indicator, ribbon Alt shortcuts, and
 * the application's exception handler and Qt translations. init installs a fixed day/month/year
 * short date format through FormatSettings before each test, and cleanup removes it, so date text
 * reads and prints the same on any machine. TCaughtExceptions swaps in a handler that records
 * every exception reaching TApplication and puts the previous handler back when it goes out of
 * scope. main builds the TApplication before the slots run, since several tests use its handler
 * and translations.
 */
#include "ActivityIndicator.h"
#include "Application.h"
#include "FormatSettings.h"
#include "GridView.h"
#include "Ribbon.h"
#include "WizardControl.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>
#include <stdexcept>

namespace {
// Collects what reaches the application's exception handler during one test.
struct TCaughtExceptions {
    // Each caught exception's what() text, decoded as UTF-8, in the order the exceptions arrive.
    QStringList Texts;
    // The handler that SetExceptionHandler returned on install; the destructor puts it back.
    TApplication::THandler Previous;
    TCaughtExceptions()
    {
        // The lambda captures this, so the collector must outlive every event processed while it
        // is installed; each test keeps it on the stack for its whole body.
        Previous = TApplication::SetExceptionHandler(
            [this](const std::exception &e) { Texts.append(QString::fromUtf8(e.what())); });
    }
    // Restoring the previous handler keeps one test's collector from receiving exceptions thrown
    // in a later test.
    ~TCaughtExceptions() { TApplication::SetExceptionHandler(Previous); }
};

// Every mouse press throws, to show that an exception escaping an event handler reaches the
// application's handler and that event handling goes on afterwards.
class TThrowingWidget : public QWidget {
protected:
    void mousePressEvent(QMouseEvent *) override { throw std::runtime_error("fallo en un evento"); }
};
} // namespace

class TestPlatformWidgets : public QObject {
    Q_OBJECT
private slots:
    void init();
    // Drops the date format override set by init, so no later code sees it.
    void cleanup() { FormatSettings::ClearOverride(); }
    void wizardNavigation();
    void wizardHandlerDecides();
    void exceptionInEventReachesHandler();
    void dateComboReadsItsText_data();
    void dateComboReadsItsText();
    void barEditItemReportsKeysAndKeepsValue();
    void gridTakesWidthsFromModel();
    void activityIndicator();
    void ribbonCaptionsKeepTheirAltLetters();
    void ribbonButtonWinsOverTheTabKeyTip();
    void qtTranslationsAreSpanish();
};

void TestPlatformWidgets::init()
{
    // Day first with slash separators: 01/01/2026 is 1 January whatever the system locale says.
    FormatSettings fs;
    fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    fs.DateSeparator = u'/';
    FormatSettings::SetOverride(fs);
}

void TestPlatformWidgets::wizardNavigation()
{
    // Three pages: on the first, Back and Finish are disabled; on the last, Next is disabled and
    // Finish is enabled.
    TWizardControl wizard;
    auto *first = wizard.AddPage(QStringLiteral("Datos Generales"), QStringLiteral("Información general"));
    wizard.AddPage(QStringLiteral("Carga de Productos"), QString());
    auto *last = wizard.AddPage(QStringLiteral("Aplicar Ajustes de Inventario"), QString());
    QSignalSpy changed(&wizard, &TWizardControl::PageChanged);
    QSignalSpy finished(&wizard, &TWizardControl::FinishClicked);
    QSignalSpy cancelled(&wizard, &TWizardControl::CancelClicked);

    // The buttons are found by object name, so these names are part of what callers and tests
    // depend on.
    auto *back = wizard.findChild<QPushButton *>(QStringLiteral("WizardButtonBack"));
    auto *next = wizard.findChild<QPushButton *>(QStringLiteral("WizardButtonNext"));
    auto *finish = wizard.findChild<QPushButton *>(QStringLiteral("WizardButtonFinish"));
    QVERIFY(back && next && finish);
    // The ampersand marks the Alt letter of the caption.
    QCOMPARE(next->text(), QStringLiteral("&Siguiente"));
    QCOMPARE(wizard.ActivePage(), first);
    QVERIFY(!back->isEnabled());
    QVERIFY(!finish->isEnabled());

    // Two clicks move from page 0 to page 2, emitting PageChanged once per move.
    QTest::mouseClick(next, Qt::LeftButton);
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(wizard.ActivePage(), last);
    QCOMPARE(changed.size(), 2);
    QVERIFY(!next->isEnabled());
    QVERIFY(finish->isEnabled());
    // Next on the last page does nothing: the button is disabled.
    wizard.ClickButton(TWizardControl::TButtonKind::Next);
    QCOMPARE(wizard.ActivePage(), last);

    // Finish only emits FinishClicked and leaves the last page active, which is why the following
    // Back lands on index 1.
    QTest::mouseClick(finish, Qt::LeftButton);
    QCOMPARE(finished.size(), 1);
    wizard.ClickButton(TWizardControl::TButtonKind::Back);
    QCOMPARE(wizard.ActivePageIndex(), 1);
    // Cancel emits CancelClicked without moving the wizard; the page index is still 1 afterwards.
    wizard.ClickButton(TWizardControl::TButtonKind::Cancel);
    QCOMPARE(cancelled.size(), 1);
    QCOMPARE(wizard.ActivePageIndex(), 1);
}

void TestPlatformWidgets::wizardHandlerDecides()
{
    // Created first, so the exception the handler throws is recorded here instead of going to the
    // default handler.
    TCaughtExceptions caught;
    TWizardControl wizard;
    wizard.AddPage(QStringLiteral("Uno"), QString());
    wizard.AddPage(QStringLiteral("Dos"), QString());
    QString mode;
    QList<TWizardControl::TButtonKind> kinds;
    // The handler sees every button click before the wizard acts; setting AHandled stops the page
    // change, and so does a throw.
    wizard.SetButtonClickHandler([&](TWizardControl::TButtonKind AKind, bool &AHandled) {
        kinds.append(AKind);
        if (mode == QLatin1String("handled")) {
            AHandled = true;
        } else if (mode == QLatin1String("raise")) {
            throw std::runtime_error("Sin carga de productos");
        }
    });
    auto *next = wizard.findChild<QPushButton *>(QStringLiteral("WizardButtonNext"));

    // In handled mode the click is consumed and the wizard stays on page 0.
    mode = QStringLiteral("handled");
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(wizard.ActivePageIndex(), 0);

    // A raising handler stops the page change; the error goes to the application's handler.
    mode = QStringLiteral("raise");
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(wizard.ActivePageIndex(), 0);
    QCOMPARE(caught.Texts, QStringList{QStringLiteral("Sin carga de productos")});

    // With mode empty, the handler neither sets AHandled nor throws, so the wizard makes its own
    // move to page 1.
    mode.clear();
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(wizard.ActivePageIndex(), 1);
    // One entry per click, the raising one included, because append runs before the throw.
    QCOMPARE(kinds.size(), 3);
    QCOMPARE(kinds.first(), TWizardControl::TButtonKind::Next);

    // The info panel is a QLabel named WizardInfoPanel that shows the text exactly as given.
    wizard.SetInfoPanelText(QStringLiteral("Copia creada"));
    QCOMPARE(wizard.findChild<QLabel *>(QStringLiteral("WizardInfoPanel"))->text(), QStringLiteral("Copia creada"));
}

void TestPlatformWidgets::exceptionInEventReachesHandler()
{
    TCaughtExceptions caught;
    TThrowingWidget widget;
    // mouseClick presses at the widget's centre, so the widget needs a size for the press to land
    // inside it.
    widget.resize(50, 50);
    QTest::mouseClick(&widget, Qt::LeftButton);
    QCOMPARE(caught.Texts, QStringList{QStringLiteral("fallo en un evento")});
    // The application goes on handling events.
    QTest::mouseClick(&widget, Qt::LeftButton);
    QCOMPARE(caught.Texts.size(), 2);
}

void TestPlatformWidgets::dateComboReadsItsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("date");
    // With the dd/mm/yyyy override, 05/03/2026 is read as 5 March, not 3 May.
    QTest::newRow("regional") << QStringLiteral("05/03/2026") << QDate(2026, 3, 5);
    // Blanks around the date are ignored when reading it.
    QTest::newRow("blanks around") << QStringLiteral("  31/12/2025 ") << QDate(2025, 12, 31);
    // Unreadable or empty text: the last date the box held.
    QTest::newRow("garbage") << QStringLiteral("ayer") << QDate(2026, 1, 1);
    QTest::newRow("empty") << QString() << QDate(2026, 1, 1);
}

void TestPlatformWidgets::dateComboReadsItsText()
{
    QFETCH(QString, text);
    QFETCH(QDate, date);
    TBarDateCombo box(QStringLiteral("Del"), 80);
    // Every row starts from 1 January 2026, so the garbage and empty rows expect that same date
    // back.
    box.SetDate(QDate(2026, 1, 1));
    // SetDate writes the text in the overridden short date format.
    QCOMPARE(box.Text(), QStringLiteral("01/01/2026"));
    QCOMPARE(box.Caption(), QStringLiteral("Del"));
    box.SetText(text);
    QCOMPARE(box.Date(), date);
}

void TestPlatformWidgets::barEditItemReportsKeysAndKeepsValue()
{
    TBarEditItem item(QStringLiteral("Busqueda"), 200);
    QSignalSpy keys(&item, &TBarEditItem::KeyDown);
    // Three letters and Return give four KeyDown signals; the last one carries Key_Return as an
    // int in its first argument.
    QTest::keyClicks(item.Editor(), QStringLiteral("abc"));
    QTest::keyClick(item.Editor(), Qt::Key_Return);
    QCOMPARE(keys.size(), 4);
    QCOMPARE(keys.last().at(0).toInt(), int(Qt::Key_Return));
    // Typing changes the editor, not the item's value, until the value is applied.
    QCOMPARE(item.EditText(), QStringLiteral("abc"));
    QCOMPARE(item.Value(), QString());
    // Applying EditText as the value is the step that makes Value follow what was typed.
    item.SetValue(item.EditText());
    QCOMPARE(item.Value(), QStringLiteral("abc"));
}

void TestPlatformWidgets::gridTakesWidthsFromModel()
{
    QStandardItemModel model(0, 2);
    // Column 0 gives its width as a QSize and column 1 as a plain int; the checks below show the
    // grid takes the width from either form.
    model.setHeaderData(0, Qt::Horizontal, QSize(150, 0), Qt::SizeHintRole);
    model.setHeaderData(1, Qt::Horizontal, 400, Qt::SizeHintRole);
    TGridView grid;
    grid.SetEmptyText(QStringLiteral("<No hay datos para mostrar>"));
    grid.SetRowHeight(24);
    grid.setModel(&model);
    QCOMPARE(grid.columnWidth(0), 150);
    QCOMPARE(grid.columnWidth(1), 400);
    // With no current index, CurrentRow reports -1.
    QCOMPARE(grid.CurrentRow(), -1);
    // Width-only hints must not hide the captions.
    grid.resize(600, 200);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    // The hints give a height of 0 or none at all; the header must still be taller than one line
    // of its font.
    QVERIFY(grid.horizontalHeader()->height() > grid.horizontalHeader()->fontMetrics().height());
    // Painting the empty grid must not fail; then rows arrive.
    grid.resize(600, 200);
    // grab paints the grid while the model has no rows, the state the empty text is meant for.
    QVERIFY(!grid.grab().isNull());
    model.appendRow({new QStandardItem(QStringLiteral("a")), new QStandardItem(QStringLiteral("b"))});
    // The appended row takes the 24-pixel height set before the model was attached, not a default.
    QCOMPARE(grid.verticalHeader()->sectionSize(0), 24);
    // CurrentRow follows the current index's row whatever its column: index (0, 1) gives 0.
    grid.setCurrentIndex(model.index(0, 1));
    QCOMPARE(grid.CurrentRow(), 0);
}

void TestPlatformWidgets::activityIndicator()
{
    TActivityIndicator indicator;
    QCOMPARE(indicator.DotSize(), 7);
    QVERIFY(!indicator.Active());
    indicator.SetActive(true);
    QVERIFY(indicator.Active());
    // Sizing to sizeHint and grabbing paints the indicator while it is active.
    indicator.resize(indicator.sizeHint());
    QVERIFY(!indicator.grab().isNull());
    indicator.SetActive(false);
    QVERIFY(!indicator.Active());
}

// A large ribbon button shows its action's caption with the underlined letter, and Alt with it runs the action.
void TestPlatformWidgets::ribbonCaptionsKeepTheirAltLetters()
{
    // A plain window that holds one group, so no ribbon tab competes for the Alt letters.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *group = new TRibbonGroup(QStringLiteral("Edición"), &window);
    layout->addWidget(group);
    QAction add(QStringLiteral("&Agregar"));
    QAction search(QStringLiteral("&Buscar"));
    // AddLargeButton returns the tool button it created for the action.
    QToolButton *addButton = group->AddLargeButton(&add);
    group->AddLargeButton(&search);
    QCOMPARE(addButton->text(), QStringLiteral("&Agregar"));
    int added = 0;
    int searched = 0;
    connect(&add, &QAction::triggered, &window, [&] { ++added; });
    connect(&search, &QAction::triggered, &window, [&] { ++searched; });
    window.show();
    // Alt shortcuts are only delivered to the active window, so the test waits until it is active.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_B, Qt::AltModifier);
    // QTRY_COMPARE polls while events are processed, since the shortcut reaches the action through
    // the event loop.
    QTRY_COMPARE(searched, 1);
    // Only the action whose Alt letter matched runs.
    QCOMPARE(added, 0);
}

// A tab's key tip gives way to a button of the ribbon with the same Alt letter: the main window's tab has the
// key tip "E" and its "&Editar" button must still answer Alt+E (two owners of one shortcut run neither).
void TestPlatformWidgets::ribbonButtonWinsOverTheTabKeyTip()
{
    TRibbon ribbon;
    // The tab's key tip is E, the same letter as the Alt letter of the button added below.
    TRibbonTab *tab = ribbon.AddTab(QStringLiteral("Inventario Físico"), QStringLiteral("E"));
    TRibbonGroup *group = tab->AddGroup(QStringLiteral("Edición"));
    QAction edit(QStringLiteral("&Editar"));
    group->AddLargeButton(&edit);
    int edited = 0;
    connect(&edit, &QAction::triggered, &ribbon, [&] { ++edited; });
    ribbon.show();
    QApplication::setActiveWindow(&ribbon);
    QVERIFY(QTest::qWaitForWindowActive(&ribbon));
    // Sent to the ribbon itself, which is the top-level window here.
    QTest::keyClick(&ribbon, Qt::Key_E, Qt::AltModifier);
    QTRY_COMPARE(edited, 1);
}

// The application object loads Qt's own Spanish texts: standard dialogs speak the program's language.
void TestPlatformWidgets::qtTranslationsAreSpanish()
{
    // One known Qt text and its translation show that Qt's Spanish translator is installed.
    QCOMPARE(QCoreApplication::translate("QFileDialog", "File &name:"), QStringLiteral("&Nombre de fichero:"));
    // Installing translations for a language code Qt has none for reports failure.
    QVERIFY(!TApplication::InstallQtTranslations(QStringLiteral("zz")));
}

int main(int argc, char **argv)
{
    // Built before qExec, because the tests use its exception handler and translations.
    TApplication app(argc, argv);
    TestPlatformWidgets test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_platformwidgets.moc"
