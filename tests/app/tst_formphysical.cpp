/*
 * Tests the physical-inventory main window against a new demo server for each test, seeded with
 * five extra rows whose change times and record states fall on either side of the default search
 * range. Each test builds the form only after the server, globals and session exist. Helpers fill
 * the quick-search box and run the search handler, read the listed descriptions back, and replace
 * the session role's permissions. A scripted dialog service answers questions so messages can be
 * checked by text and flags, and the server counts calls to the delete procedure.
 */
#include "Application.h"
#include "ClientDataSet.h"
#include "DialogService.h"
#include "FormPhysical.h"
#include "FormatSettings.h"
#include "FrameServer.h"
#include "GridView.h"
#include "Ribbon.h"
#include "Util.h"

#include <QAction>
#include <QLineEdit>
#include <QtTest>

// The main window against the demo store with a few extra physical inventories: the search statement, the
// search by dates and text, deletion with its question and permission, and the enabling rules.
class TestFormPhysical : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void statement_data();
    void statement();
    void layout();
    void searchByDatesAndText_data();
    void searchByDatesAndText();
    void displayRules();
    void deleteAnsweredNoCallsNothing();
    void deleteAnsweredYesRemovesTheRow();
    void deletePermission_data();
    void deletePermission();
    void addAndEditAskTheirPermissions();
    void enablingFollowsTheList();
    void quickSearchEnterAndDateExit();

private:
    QStringList Descriptions() const;
    void Search(const QString &AText = QString());
    void Grant(const QList<QPair<int, int>> &APermissions);

    std::unique_ptr<TFrameServer> FServer;
    std::unique_ptr<TFormPhysical> FForm;
    QDate FToday;
};

void TestFormPhysical::initTestCase()
{
    // Fixes the short date format and separator for the whole run, so the text a date box shows on
    // exit is predictable; quickSearchEnterAndDateExit compares it with Qt's dd/MM/yyyy rendering.
    FormatSettings fs;
    fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    fs.DateSeparator = u'/';
    FormatSettings::SetOverride(fs);
}

void TestFormPhysical::init()
{
    FToday = QDate::currentDate();
    // A new server per test, so rows deleted by one test never reach the next.
    FServer = std::make_unique<TFrameServer>();
    FServer->Start(true);
    const QString insert = QStringLiteral(
        "INSERT INTO PhysicalInventory (UUID, Description, StoreID, WarehouseID, PhysicalInventoryType, "
        "DocumentDate, DocumentStatusID, LastUpdate, RecordStatusID) VALUES (?, ?, ?, "
        "(SELECT MainWarehouseID FROM Store WHERE ID=1), ?, ?, ?, ?, ?)");
    auto at = [](const QDate &ADate, const QTime &ATime) { return Variant::FromQDateTime(QDateTime(ADate, ATime)); };
    // Row 1 changes exactly at 1 January 00:00, the first instant of the default range, so it must
    // be listed; its warehouse is store 1's main one, which the warehouse-name search relies on.
    const QDate jan1(FToday.year(), 1, 1);
    FServer->Exec(insert, {QStringLiteral("11111111-1111-4111-8111-111111111111"), QStringLiteral("Conteo abc mixto"),
                           1, 2, at(jan1, QTime(8, 0)), 3, at(jan1, QTime(0, 0)), 1});
    // Row 2 changes today at 23:59:59, the last second of the default range, and is the newest
    // row, so it heads the list ordered by last change.
    FServer->Exec(insert, {QStringLiteral("22222222-2222-4222-8222-222222222222"), QStringLiteral("FIN DE DIA"), 1, 1,
                           at(FToday, QTime(8, 0)), 3, at(FToday, QTime(23, 59, 59)), 1});
    // Row 3 changes on 31 December of last year, one hour before the range opens, so neither the
    // plain search nor its ABC text may list it.
    FServer->Exec(insert, {QStringLiteral("33333333-3333-4333-8333-333333333333"), QStringLiteral("ANIO PASADO ABC"),
                           1, 1, at(jan1.addDays(-1), QTime(8, 0)), 3, at(jan1.addDays(-1), QTime(23, 0)), 1});
    // Row 4 is in range and contains ABC but has record status 2, so only the RecordStatusID=1
    // filter keeps it out.
    FServer->Exec(insert, {QStringLiteral("44444444-4444-4444-8444-444444444444"), QStringLiteral("BORRADO ABC"), 1, 1,
                           at(FToday, QTime(8, 0)), 3, at(FToday, QTime(7, 0)), 2});
    // Row 5 has no store, warehouse, document date or status, which exercises the left joins and
    // the " - " shown for a missing store.
    FServer->Exec(QStringLiteral("INSERT INTO PhysicalInventory (UUID, Description, PhysicalInventoryType, "
                                 "LastUpdate, RecordStatusID) VALUES (?, ?, ?, ?, ?)"),
                  {QStringLiteral("55555555-5555-4555-8555-555555555555"), QStringLiteral("SIN TIENDA"), 2,
                   at(FToday, QTime(6, 0)), 1});
    FServer->InitGlobals(1);
    Session->SetUUID(TUtil::NewUUID());
    Session->UpdateActivity();
    // The form is built after the globals and session are set, and it starts with its actions
    // suspended until a login.
    FForm = std::make_unique<TFormPhysical>();
}

void TestFormPhysical::cleanup()
{
    // The form is released before the server it was created against.
    FForm.reset();
    FServer.reset();
}

QStringList TestFormPhysical::Descriptions() const
{
    QStringList result;
    TClientDataSet *list = FForm->List();
    // Before the first search the list is inactive and reads as no rows.
    if (!list->Active()) {
        return result;
    }
    for (int i = 0; i < list->RecordCount(); ++i) {
        result << list->ValueAt(i, list->FieldByName(QStringLiteral("Description"))).ToString();
    }
    return result;
}

void TestFormPhysical::Search(const QString &AText)
{
    // Calls the search handler directly rather than triggering the action, so it works even while
    // the actions are still disabled before login.
    FForm->QuickSearch()->SetValue(AText);
    FForm->Action_SearchExecute();
}

void TestFormPhysical::Grant(const QList<QPair<int, int>> &APermissions)
{
    Session->User.Role.Permissions.clear();
    // Value 1 or 3 sets the first flag and only 3 sets the second; 2 sets neither, and the tests
    // show 2 being refused while 1 and 3 are allowed.
    for (const auto &[id, val] : APermissions) {
        Session->User.Role.Permissions.append(TPermission{id, {}, val == 1 || val == 3, val == 3});
    }
}

void TestFormPhysical::statement_data()
{
    QTest::addColumn<QString>("quick");
    // The 18th line of the statement, the only one that depends on the quick-search text; it is
    // empty when the text is empty or only blanks.
    QTest::addColumn<QString>("line18");
    QTest::newRow("no text") << QString() << QString();
    QTest::newRow("blanks only") << QStringLiteral("   ") << QString();
    // The text is trimmed and upper-cased, " abc " becoming ABC, and matched against both the
    // description and the warehouse name.
    QTest::newRow("text") << QStringLiteral(" abc ")
                          << QStringLiteral("  AND (UPPER(PI.Description) LIKE '%ABC%' OR UPPER(W.Name) LIKE '%ABC%')");
    // A single quote is doubled inside the literal, so d'a becomes D''A.
    QTest::newRow("quote") << QStringLiteral("d'a")
                           << QStringLiteral("  AND (UPPER(PI.Description) LIKE '%D''A%' OR UPPER(W.Name) LIKE '%D''A%')");
}

void TestFormPhysical::statement()
{
    QFETCH(QString, quick);
    QFETCH(QString, line18);
    // The To value carries 23:59:59.999 but the expected text stops at whole seconds, so the
    // milliseconds are dropped when formatted.
    const QString statement = TFormPhysical::BuildSearchStatement(
        QDate(2026, 1, 1), QDateTime(QDate(2026, 3, 5), QTime(23, 59, 59, 999)), quick);
    const QStringList expected{
        QStringLiteral("SELECT"),
        QStringLiteral("  PI.UUID,"),
        QStringLiteral("  PI.LastUpdate,"),
        QStringLiteral("  PI.DocumentDate,"),
        QStringLiteral("  PI.PhysicalInventoryType,"),
        QStringLiteral("  PI.Description,"),
        QStringLiteral("  S.Number   AS [Store.Number],"),
        QStringLiteral("  S.Name     AS [Store.Name],"),
        QStringLiteral("  W.Name     AS [Warehouse.Name],"),
        QStringLiteral("  DS.Name    AS [DocumentStatus.Name]"),
        QStringLiteral("FROM PhysicalInventory PI"),
        QStringLiteral("LEFT JOIN Store S ON S.ID=PI.StoreID"),
        QStringLiteral("LEFT JOIN Warehouse W ON W.ID=PI.WarehouseID"),
        QStringLiteral("LEFT JOIN DocumentStatus DS ON DS.ID=PI.DocumentStatusID"),
        QStringLiteral("WHERE"),
        QStringLiteral("  PI.LastUpdate BETWEEN '2026-01-01' AND '2026-03-05 23:59:59'"),
        QStringLiteral("  AND PI.RecordStatusID=1"),
        line18,
        QStringLiteral("ORDER BY"),
        QStringLiteral("  PI.LastUpdate DESC"),
    };
    QCOMPARE(statement.split(QStringLiteral("\r\n")), expected);
}

void TestFormPhysical::layout()
{
    QVERIFY(FForm->windowTitle().startsWith(QStringLiteral("Inventario ")));
    QCOMPARE(FForm->windowTitle(), QStringLiteral("Inventario ") + TUtil::GetVersion());
    QCOMPARE(FForm->ActionNew()->text(), QStringLiteral("&Agregar"));
    QCOMPARE(FForm->ActionDelete()->text(), QStringLiteral("E&liminar"));
    // The default range runs from 1 January of the current year to today.
    QCOMPARE(FForm->DateFrom()->Date(), QDate(FToday.year(), 1, 1));
    QCOMPARE(FForm->DateTo()->Date(), FToday);
    QCOMPARE(FForm->DateFrom()->Caption(), QStringLiteral("Del"));
    QCOMPARE(FForm->QuickSearch()->Caption(), QStringLiteral("Busqueda"));
    QAbstractItemModel *model = FForm->Grid()->model();
    QCOMPARE(model->columnCount(), 7);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Última Actualización"));
    QCOMPARE(FForm->Grid()->columnWidth(5), 400);
    QCOMPARE(FForm->Grid()->EmptyText(), QStringLiteral("<No hay datos para mostrar>"));
    // Locked until the login.
    QVERIFY(FForm->ActionsSuspended());
    for (QAction *a : {FForm->ActionNew(), FForm->ActionEdit(), FForm->ActionDelete(), FForm->ActionSearch()}) {
        QVERIFY(!a->isEnabled());
    }
}

void TestFormPhysical::searchByDatesAndText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("listed");
    // Deleted rows and last year's never show; 1 January 00:00 and today 23:59:59 do.
    QTest::newRow("year to date") << QString()
                                  << QStringList{QStringLiteral("FIN DE DIA"), QStringLiteral("CONTEO GENERAL PISO DE VENTA"),
                                                 QStringLiteral("SIN TIENDA"), QStringLiteral("Conteo abc mixto")};
    // Rows 3 and 4 also contain ABC but are out by date and record status, so the lower-case abc
    // of row 1 is the only match, which shows the match ignores case.
    QTest::newRow("text in any case") << QStringLiteral("ABC") << QStringList{QStringLiteral("Conteo abc mixto")};
    // Only rows on store 1's main warehouse match, so that warehouse's name must contain PISO DE;
    // row 5 has no warehouse and drops out.
    QTest::newRow("warehouse name") << QStringLiteral("piso de")
                                    << QStringList{QStringLiteral("FIN DE DIA"),
                                                   QStringLiteral("CONTEO GENERAL PISO DE VENTA"),
                                                   QStringLiteral("Conteo abc mixto")};
    QTest::newRow("nothing") << QStringLiteral("zzz") << QStringList{};
}

void TestFormPhysical::searchByDatesAndText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, listed);
    Search(text);
    QStringList found = Descriptions();
    // The demo inventory may carry today's time; compare as sets, and the order by last change.
    QCOMPARE(QSet<QString>(found.begin(), found.end()), QSet<QString>(listed.begin(), listed.end()));
    // Only the ends of the order are fixed: row 2 at today 23:59:59 is newest and row 1 at 1
    // January 00:00 is oldest.
    if (text.isEmpty()) {
        QCOMPARE(found.first(), QStringLiteral("FIN DE DIA"));
        QCOMPARE(found.last(), QStringLiteral("Conteo abc mixto"));
    }
}

void TestFormPhysical::displayRules()
{
    Search();
    TClientDataSet *list = FForm->List();
    QAbstractItemModel *model = FForm->Grid()->model();
    QVERIFY(list->Locate(QStringLiteral("Description"), QStringLiteral("SIN TIENDA")));
    // RecNo counts from 1 while model rows count from 0.
    const int empty = list->RecNo() - 1;
    QVERIFY(list->Locate(QStringLiteral("Description"), QStringLiteral("FIN DE DIA")));
    const int full = list->RecNo() - 1;
    // A row without a store shows " - " in column 1, where a row with one starts with its number,
    // as "1 - ".
    QCOMPARE(model->index(empty, 1).data().toString(), QStringLiteral(" - "));
    // Inventory type 2 reads Parcial and type 1 reads Total.
    QCOMPARE(model->index(empty, 4).data().toString(), QStringLiteral("Parcial"));
    QCOMPARE(model->index(full, 4).data().toString(), QStringLiteral("Total"));
    QVERIFY(model->index(full, 1).data().toString().startsWith(QStringLiteral("1 - ")));
    // The change time is shown down to the second.
    QVERIFY(model->index(full, 0).data().toString().contains(QStringLiteral("23:59:59")));
}

void TestFormPhysical::deleteAnsweredNoCallsNothing()
{
    TScriptedDialogService dialogs;
    // Value 1 on permission 1001034 lets the delete get as far as the question.
    Grant({{1001034, 1}});
    Search();
    const int before = FForm->List()->RecordCount();
    dialogs.AddAnswer(MsgBox::IDNO);
    // Deletes the current row, the first one after the search.
    FForm->Action_DeleteExecute();
    QCOMPARE(dialogs.LastMessage().Text,
             QStringLiteral("¿Esta seguro de eliminar este inventario?, este proceso es irreversible"));
    // The same flags deletePermission expects whenever the question is asked.
    QCOMPARE(dialogs.LastMessage().Flags, 36);
    QCOMPARE(FServer->Count(QStringLiteral("POS_DeletePhysicalInventory")), 0);
    Search();
    // Searching again proves the row count did not change.
    QCOMPARE(FForm->List()->RecordCount(), before);
}

void TestFormPhysical::deleteAnsweredYesRemovesTheRow()
{
    TScriptedDialogService dialogs;
    Grant({{1001034, 1}});
    Search();
    // Locate makes row 2 current, so the delete targets it.
    QVERIFY(FForm->List()->Locate(QStringLiteral("Description"), QStringLiteral("FIN DE DIA")));
    dialogs.AddAnswer(MsgBox::IDYES);
    FForm->Action_DeleteExecute();
    QCOMPARE(FServer->Count(QStringLiteral("POS_DeletePhysicalInventory")), 1);
    // The list was searched again and the row is gone.
    QVERIFY(!Descriptions().contains(QStringLiteral("FIN DE DIA")));
    // The other rows stay listed, so the new search did not simply empty the list.
    QVERIFY(Descriptions().contains(QStringLiteral("SIN TIENDA")));
}

void TestFormPhysical::deletePermission_data()
{
    QTest::addColumn<int>("val");
    QTest::addColumn<bool>("asked");
    QTest::newRow("Val 1") << 1 << true;
    QTest::newRow("Val 2") << 2 << false;
    QTest::newRow("Val 3") << 3 << true;
}

void TestFormPhysical::deletePermission()
{
    QFETCH(int, val);
    QFETCH(bool, asked);
    TScriptedDialogService dialogs;
    Grant({{1001034, val}});
    // Enabling first matters because triggering a disabled QAction does nothing.
    FForm->SetActionsEnabled(true);
    Search();
    // An answer is queued only when the question is expected; with value 2 none is queued, and
    // UnexpectedCount staying 0 confirms no question came.
    if (asked) {
        dialogs.AddAnswer(MsgBox::IDNO);
    }
    // Through the action, as a click would: a refusal reaches the error display as a warning.
    FForm->ActionDelete()->trigger();
    // One message either way: the question when allowed, the refusal when not.
    QCOMPARE(dialogs.Messages().size(), 1);
    if (asked) {
        QCOMPARE(dialogs.LastMessage().Flags, 36);
    } else {
        QCOMPARE(dialogs.LastMessage().Text, QStringLiteral("1001034 - No tiene permiso para esta operación"));
        // A refusal shows with flags 48, the same as the warning row in errorDisplayKinds, unlike
        // the 16 of general errors.
        QCOMPARE(dialogs.LastMessage().Flags, 48);
        // Refused before the question: no question was put.
        QCOMPARE(dialogs.UnexpectedCount(), 0);
    }
    // Neither answering No nor a refusal calls the delete procedure.
    QCOMPARE(FServer->Count(QStringLiteral("POS_DeletePhysicalInventory")), 0);
}

void TestFormPhysical::addAndEditAskTheirPermissions()
{
    TScriptedDialogService dialogs;
    FForm->SetActionsEnabled(true);
    Search();
    QStringList opened;
    // A stub stands in for the editor window: it records the UUID it is given and returns 2
    // without opening anything.
    TFormPhysical::SetEditorOpener([&](QWidget *, const QString &AUUID) {
        opened << AUUID;
        return 2;
    });
    // Add (1001032) is refused with value 2, while edit (1001033) is allowed with value 1.
    Grant({{1001032, 2}, {1001033, 1}});
    FForm->ActionNew()->trigger();
    QCOMPARE(dialogs.LastMessage().Text, QStringLiteral("1001032 - No tiene permiso para esta operación"));
    QVERIFY(FForm->List()->Locate(QStringLiteral("Description"), QStringLiteral("SIN TIENDA")));
    FForm->ActionEdit()->trigger();
    // Edit passes the current row's UUID, here row 5's.
    QCOMPARE(opened, QStringList{QStringLiteral("55555555-5555-4555-8555-555555555555")});
    Grant({{1001032, 3}});
    FForm->ActionNew()->trigger();
    QCOMPARE(opened.size(), 2);
    // Add passes an empty UUID to the editor.
    QVERIFY(opened.last().isEmpty());
    // The opener is static, so it is cleared to keep the stub out of later tests.
    TFormPhysical::SetEditorOpener(nullptr);
}

void TestFormPhysical::enablingFollowsTheList()
{
    FForm->SetActionsEnabled(true);
    // With no list yet only add and search are enabled; edit and delete need a current row.
    QVERIFY(FForm->ActionNew()->isEnabled() && FForm->ActionSearch()->isEnabled());
    QVERIFY(!FForm->ActionEdit()->isEnabled() && !FForm->ActionDelete()->isEnabled());
    Search();
    QVERIFY(FForm->ActionEdit()->isEnabled() && FForm->ActionDelete()->isEnabled());
    // A search with no match disables edit and delete again while add and search stay enabled.
    Search(QStringLiteral("zzz"));
    QVERIFY(!FForm->ActionEdit()->isEnabled() && !FForm->ActionDelete()->isEnabled());
    QVERIFY(FForm->ActionNew()->isEnabled() && FForm->ActionSearch()->isEnabled());

    // A failed search keeps the rows it had and is shown as an error.
    Search();
    const int rows = FForm->List()->RecordCount();
    TScriptedDialogService dialogs;
    // Stopping the server and pointing the globals at a closed port makes the next search fail.
    FServer->Stop();
    FServer->InitGlobals(1, TFrameServer::ClosedPort());
    FForm->ActionSearch()->trigger();
    // Flags 16 mark a general error, unlike the 48 of warnings and refusals.
    QCOMPARE(dialogs.LastMessage().Flags, 16);
    QCOMPARE(FForm->List()->RecordCount(), rows);
    QVERIFY(FForm->ActionEdit()->isEnabled());
}

void TestFormPhysical::quickSearchEnterAndDateExit()
{
    FForm->SetActionsEnabled(true);
    QLineEdit *editor = FForm->QuickSearch()->Editor();
    QTest::keyClicks(editor, QStringLiteral("abc"));
    // Enter in the quick-search box applies the typed text and runs the search, without calling
    // Search.
    QTest::keyClick(editor, Qt::Key_Return);
    QCOMPARE(FForm->QuickSearch()->Value(), QStringLiteral("abc"));
    QCOMPARE(FForm->QuickSearch()->Tag(), 0);
    QCOMPARE(Descriptions(), QStringList{QStringLiteral("Conteo abc mixto")});

    // Clearing the From box and leaving it resets it to today, shown in the overridden format.
    FForm->DateFrom()->SetText(QString());
    FForm->dxBarDateCombo_FromExit();
    QCOMPARE(FForm->DateFrom()->Date(), FToday);
    QCOMPARE(FForm->DateFrom()->Text(), FToday.toString(QStringLiteral("dd/MM/yyyy")));
}

int main(int argc, char **argv)
{
    // The application object must exist before any widget the test builds.
    TApplication app(argc, argv);
    TestFormPhysical test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_formphysical.moc"
