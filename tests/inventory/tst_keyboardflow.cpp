// The upload page driven from the keyboard, as a counter with a scanner works it: key events on the shown,
// active editor, checking where the focus is and what the server stored after each step.

#include "BackgroundProcess.h"
#include "DataSetHelpers.h"
#include "DialogService.h"
#include "ErrorDisplay.h"
#include "FormItemDetailEdit.h"
#include "FormItemSearch.h"
#include "FormPhysicalEdit.h"
#include "GridView.h"
#include "InventoryContext.h"
#include "InventoryEdits.h"
#include "InventoryFixture.h"
#include "SqliteDatabase.h"
#include "UiExceptions.h"
#include "Util.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace {

Variant Field(TDataSet *ADataSet, const QString &AName) {
    return FieldByNameEx(ADataSet, AName)->Value();
}

/// Tells whether a background task is running: a dialog is only answered once it waits for the user.
class TBusyWatch : public IBackgroundTaskDisplay {
public:
    TBusyWatch() { FPrevious = TBackgroundProcess::SetDisplay(this); }
    ~TBusyWatch() override { TBackgroundProcess::SetDisplay(FPrevious); }
    void SetTaskMessage(const QString &) override {}
    void SetTaskActive(bool AActive) override { Busy = AActive; }
    bool Busy = false;

private:
    IBackgroundTaskDisplay *FPrevious = nullptr;
};

/// Runs `AAction` once, when the first background task starts while it lives: as keys typed while that task
/// waits for the server are delivered (a local server answers too fast to type between its rounds).
class TTaskStartHook : public IBackgroundTaskDisplay {
public:
    explicit TTaskStartHook(std::function<void()> AAction) : FAction(std::move(AAction)) {
        FPrevious = TBackgroundProcess::SetDisplay(this);
    }
    ~TTaskStartHook() override { TBackgroundProcess::SetDisplay(FPrevious); }
    void SetTaskMessage(const QString &) override {}
    void SetTaskActive(bool AActive) override {
        if (AActive && FAction) {
            std::exchange(FAction, nullptr)();
        }
    }

private:
    std::function<void()> FAction;
    IBackgroundTaskDisplay *FPrevious = nullptr;
};

/// Answers the modal windows that open while it lives: the first window whose object name is `AExpected`
/// gets `AAnswer` once it is up, active and idle; any other modal window (a dialog nobody expected) is
/// counted and closed, so that a wrong dialog fails the test instead of hanging it.
class TModalWatch : public QObject {
public:
    TModalWatch(const QString &AExpected = QString(), std::function<void(QDialog *)> AAnswer = {})
        : FExpected(AExpected), FAnswer(std::move(AAnswer)) {
        connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
        FTimer.start(10);
    }
    int Answered = 0;
    QStringList Unexpected;

private:
    void Poll() {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isActiveWindow() || FBusy.Busy || dialog == FLast) {
            return;
        }
        FLast = dialog;
        if (dialog->objectName() == FExpected && Answered == 0 && FAnswer) {
            ++Answered;
            FAnswer(dialog);
        } else {
            Unexpected << dialog->objectName();
            dialog->reject();
        }
    }

    QString FExpected;
    std::function<void(QDialog *)> FAnswer;
    TBusyWatch FBusy;
    QTimer FTimer;
    QPointer<QDialog> FLast;
};

void Press(int AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(AKey), AModifiers);
}

void Type(const QString &AText) {
    QTest::keyClicks(QApplication::focusWidget(), AText);
}

void PressIn(QWidget *AWidget, int AKey) {
    AWidget->setFocus(Qt::TabFocusReason);
    QTest::keyClick(AWidget, Qt::Key(AKey));
}

} // namespace

class TestKeyboardFlow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TInventoryFixture> FFixture;

    int Count(const QString &ATable, const QString &AWhere, const VariantList &AValues = {}) {
        return FFixture->Count(ATable, AWhere, AValues);
    }

    /// An editor on a new inventory with the upload "CARGA 1", shown and active, the code field focused.
    static std::unique_ptr<TFormPhysicalEdit> ShownEditor(const QString &ADescription) {
        auto form = TInventoryFixture::EditorWithUpload(ADescription);
        form->show();
        QApplication::setActiveWindow(form.get());
        if (!QTest::qWaitForWindowActive(form.get())) {
            qFatal("the editor did not become active");
        }
        QTest::qWait(0);
        return form;
    }

    int LinesOf(TFormPhysicalEdit *AForm) {
        return Count("PhysicalInventoryUploadDetail", "PhysicalInventoryUploadUUID=?",
                     {Field(AForm->PIU(), "UUID")});
    }

private slots:
    void initTestCase() { FFixture = std::make_unique<TInventoryFixture>(); }
    void cleanupTestCase() { FFixture.reset(); }
    void init() { TInventoryFixture::SetPermissions(); }

    // Whatever a scan ends in, the next scan lands in the code field and replaces the refused code.
    void refusedScanThenGoodScan_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<int>("revoked");
        QTest::addColumn<bool>("serverRefuses");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown code, no search")
            << "NADA1" << int(MsgBox::IDNO) << "" << 0 << false << "Producto no encontrado, ¿Desea buscarlo?";
        QTest::newRow("search cancelled")
            << "NADA2" << int(MsgBox::IDYES) << "FormItemSearch" << 0 << false << "";
        QTest::newRow("detail dialog cancelled") << "750150" << 0 << "FormItemDetailEdit" << 0 << false << "";
        // Refused before the detail dialog, which has no unit to offer a service.
        QTest::newRow("service") << "750130" << 0 << "" << 0 << false << "El producto no es inventariable";
        QTest::newRow("permission refused")
            << "750110" << 0 << "" << int(TFormPhysicalEdit::PermissionAddLine) << false
            << "1001036 - No tiene permiso para esta operación";
        QTest::newRow("save refused") << "750110" << 0 << "" << 0 << true << "disco lleno";
    }

    void refusedScanThenGoodScan() {
        QFETCH(QString, code);
        QFETCH(int, answer);
        QFETCH(QString, dialog);
        QFETCH(int, revoked);
        QFETCH(bool, serverRefuses);
        QFETCH(QString, message);
        auto form = ShownEditor(QStringLiteral("TECLADO"));
        auto *edtCode = Child<QLineEdit>(form.get(), "edtCode");
        QCOMPARE(QApplication::focusWidget(), edtCode);

        TScriptedDialogService dialogs;
        if (answer != 0) {
            dialogs.AddAnswer(answer);
        }
        if (revoked != 0) {
            TInventoryFixture::SetPermissions({revoked});
        }
        if (serverRefuses) {
            FFixture->Db().Exec(
                QStringLiteral("CREATE TRIGGER FailLine BEFORE INSERT ON PhysicalInventoryUploadDetail "
                               "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));
        }
        {
            TModalWatch watch(dialog, [](QDialog *ADialog) { QTest::keyClick(ADialog, Qt::Key_Escape); });
            Type(code);
            Press(Qt::Key_Return);
            QCOMPARE(watch.Answered, dialog.isEmpty() ? 0 : 1);
            QCOMPARE(watch.Unexpected, QStringList());
        }
        if (serverRefuses) {
            FFixture->Db().Exec(QStringLiteral("DROP TRIGGER FailLine"));
        }
        TInventoryFixture::SetPermissions();
        if (!message.isEmpty()) {
            QVERIFY2(dialogs.LastMessage().Text.contains(message), qPrintable(dialogs.LastMessage().Text));
        }
        QCOMPARE(LinesOf(form.get()), 0);
        // A closed dialog gives the activation back to the editor first.
        QTRY_COMPARE(QApplication::focusWidget(), edtCode);
        QCOMPARE(edtCode->selectedText(), code);

        // The next scan replaces the refused code and is stored; the upload's quantity follows the server.
        Type(QStringLiteral("750110"));
        Press(Qt::Key_Return);
        QCOMPARE(LinesOf(form.get()), 1);
        QCOMPARE(Count("PhysicalInventoryUploadDetail", "PhysicalInventoryUploadUUID=? AND ItemID=101",
                       {Field(form->PIU(), "UUID")}),
                 1);
        QCOMPARE(QApplication::focusWidget(), edtCode);
        QCOMPARE(edtCode->text(), QString());
        QCOMPARE(Field(form->PIU(), "Description").ToString(), QStringLiteral("CARGA 1"));
        QCOMPARE(Field(form->PIU(), "QuantityItemUnit").ToDouble(), 12.0);
        QCOMPARE(form->PIUD()->RecordCount(), 1);
    }

    // A scanner types the next codes while the first scan still waits for the server: each one entered is
    // stored after it, in order; a code not yet entered stays in the field; a repeated Enter adds nothing.
    void scansTypedDuringAScan_data() {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("items");
        QTest::addColumn<QString>("field");
        QTest::newRow("two scans, one repeated") << QStringList{"750100\n", "750110\n"} << 0 << "101,100,101"
                                                 << "";
        QTest::newRow("unknown code among them")
            << QStringList{"NADA3\n", "750100\n"} << int(MsgBox::IDNO) << "101,100"
            << "";
        QTest::newRow("code not entered yet") << QStringList{"750100\n", "7501"} << 0 << "101,100"
                                              << "7501";
        QTest::newRow("Enter repeated over the code") << QStringList{"\n"} << 0 << "101"
                                                      << "";
    }

    void scansTypedDuringAScan() {
        QFETCH(QStringList, typed);
        QFETCH(int, answer);
        QFETCH(QString, items);
        QFETCH(QString, field);
        auto form = ShownEditor(QStringLiteral("RAFAGA"));
        auto *edtCode = Child<QLineEdit>(form.get(), "edtCode");
        TScriptedDialogService dialogs;
        if (answer != 0) {
            dialogs.AddAnswer(answer);
        }
        bool typedDuringTask = false;
        // Types during the first scan's first wait for the server; the keys go wherever the focus is.
        TTaskStartHook hook([&] {
            typedDuringTask = form->IsWorking();
            for (const QString &keys : typed) {
                Type(keys.endsWith(QLatin1Char('\n')) ? keys.chopped(1) : keys);
                if (keys.endsWith(QLatin1Char('\n'))) {
                    Press(Qt::Key_Return);
                }
            }
        });
        Type(QStringLiteral("750110"));
        Press(Qt::Key_Return);
        QVERIFY(typedDuringTask);
        TSqliteStatement lines(
            FFixture->Db(),
            QStringLiteral("SELECT group_concat(ItemID) FROM (SELECT ItemID FROM"
                           " PhysicalInventoryUploadDetail WHERE PhysicalInventoryUploadUUID=?"
                           " AND RecordStatusID=1 ORDER BY ID)"));
        lines.Bind({Field(form->PIU(), "UUID")});
        QVERIFY(lines.Step());
        QCOMPARE(lines.Text(0), items);
        QCOMPARE(form->PIUD()->RecordCount(), int(items.count(QLatin1Char(',')) + 1));
        QCOMPARE(QApplication::focusWidget(), edtCode);
        QCOMPARE(edtCode->text(), field);
        if (!field.isEmpty()) {
            QCOMPARE(edtCode->selectedText(), QString());
            QCOMPARE(edtCode->cursorPosition(), field.size());
        }
    }

    // Enter on the search dialog's list chooses the current item.
    void searchListTakesEnter() {
        auto form = ShownEditor(QStringLiteral("BUSQUEDA"));
        TScriptedDialogService dialogs;
        dialogs.AddAnswer(MsgBox::IDYES);
        {
            TModalWatch watch(QStringLiteral("FormItemSearch"), [](QDialog *ADialog) {
                auto *list = Child<TGridView>(ADialog, "cxGridList");
                list->setFocus(Qt::TabFocusReason);
                list->setCurrentIndex(list->model()->index(0, 0));
                QTest::keyClick(list, Qt::Key_Return);
            });
            Type(QStringLiteral("GALLETAS"));
            Press(Qt::Key_Return);
            QCOMPARE(watch.Answered, 1);
            QCOMPARE(watch.Unexpected, QStringList());
        }
        QCOMPARE(Count("PhysicalInventoryUploadDetail", "PhysicalInventoryUploadUUID=? AND ItemID=100",
                       {Field(form->PIU(), "UUID")}),
                 1);
        QTRY_COMPARE(QApplication::focusWidget(), Child<QLineEdit>(form.get(), "edtCode"));
    }

    // "&Nueva" from the keyboard: an empty description is refused, Escape drops the row that was never
    // stored (with the cell closed or still open), and a typed description is stored.
    void newUploadByKeyboard() {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("closeEditor")));
        auto form = ShownEditor(QStringLiteral("NUEVA CARGA"));
        auto *edtCode = Child<QLineEdit>(form.get(), "edtCode");
        auto *grid = Child<TGridView>(form.get(), "cxGrid_Uploads");
        const int uploads = Count("PhysicalInventoryUpload", "1=1");
        TScriptedDialogService dialogs;

        // A mnemonic presses its button as a click would: the action runs once the button is released.
        Press(Qt::Key_N, Qt::AltModifier);
        QTRY_COMPARE(form->PIU()->State(), dsInsert);
        QVERIFY(grid->isAncestorOf(QApplication::focusWidget()));
        // Nothing may use the unsaved row as an upload.
        form->ActionListMainUpdate();
        QVERIFY(!edtCode->isEnabled());
        QVERIFY(!Child<QAbstractButton>(form.get(), "btnDelete")->isEnabled());
        QVERIFY(!Child<QAbstractButton>(form.get(), "btnUploadFile")->isEnabled());

        // The cell hands its text to the grid once the key has been handled.
        Press(Qt::Key_Return);
        QTRY_COMPARE(dialogs.LastMessage().Text, QStringLiteral("La descripción es un valor requerido"));
        QCOMPARE(MsgBox::Icon(dialogs.LastMessage().Flags), MsgBox::MB_ICONWARNING);
        QCOMPARE(form->PIU()->State(), dsInsert);
        Press(Qt::Key_Escape);
        QCOMPARE(form->PIU()->State(), dsBrowse);
        QCOMPARE(form->PIU()->RecordCount(), 1);
        QVERIFY(form->isVisible());

        // Escape in the open cell reverts it and drops the row as well.
        Press(Qt::Key_N, Qt::AltModifier);
        QTRY_COMPARE(form->PIU()->State(), dsInsert);
        Type(QStringLiteral("x"));
        Press(Qt::Key_Escape);
        QTRY_COMPARE(form->PIU()->State(), dsBrowse);
        QCOMPARE(form->PIU()->RecordCount(), 1);
        form->ActionListMainUpdate();
        QVERIFY(edtCode->isEnabled());
        QCOMPARE(Count("PhysicalInventoryUpload", "1=1"), uploads);

        Press(Qt::Key_N, Qt::AltModifier);
        QTRY_COMPARE(form->PIU()->State(), dsInsert);
        Type(QStringLiteral("carga 2"));
        Press(Qt::Key_Return);
        QTRY_COMPARE(Count("PhysicalInventoryUpload", "Description='CARGA 2'"), 1);
        QTRY_COMPARE(form->PIU()->RecordCount(), 2);
        QCOMPARE(Field(form->PIU(), "Description").ToString(), QStringLiteral("CARGA 2"));
        QCOMPARE(dialogs.Messages().size(), 1);
    }

    // A description typed and left with a click on another upload is stored before the grid moves: no
    // refusal for a description that was typed.
    void newUploadLeftWithTheMouse() {
        // The click stores the row and reloads the grid while the cell editor is still being closed.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("closeEditor")));
        auto form = ShownEditor(QStringLiteral("CLIC"));
        auto *grid = Child<TGridView>(form.get(), "cxGrid_Uploads");
        TScriptedDialogService dialogs;
        Press(Qt::Key_N, Qt::AltModifier);
        QCOMPARE(form->PIU()->State(), dsInsert);
        Type(QStringLiteral("carga 3"));
        const QRect other = grid->visualRect(grid->model()->index(1, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, other.center());
        QTRY_COMPARE(Count("PhysicalInventoryUpload", "Description='CARGA 3' AND PhysicalInventoryUUID=?",
                           {Field(form->PI(), "UUID")}),
                     1);
        QCOMPARE(dialogs.Messages().size(), 0);
        QCOMPARE(form->PIU()->State(), dsBrowse);
    }

    // A stored quantity with more decimals than its unit shows is stored back exactly; a typed one is held
    // to the unit's decimals.
    void untouchedQuantityKeepsItsDecimals() {
        auto form = ShownEditor(QStringLiteral("DECIMALES"));
        const QString upload = Field(form->PIU(), "UUID").ToString();
        const QString line = TUtil::NewUUID();
        FFixture->Db().Exec(
            QStringLiteral("INSERT INTO PhysicalInventoryUploadDetail (UUID, PhysicalInventoryUploadID,"
                           " PhysicalInventoryUploadUUID, StoreID, ItemID, UnitID, BaseUnitID, Quantity,"
                           " QuantityItemUnit, Cost, RecordStatusID, CreationDate, LastUpdate)"
                           " SELECT ?, ID, UUID, 1, 101, 1, 1, 2.5, 2.5, 3, 1, '2026-01-01', '2026-01-01'"
                           " FROM PhysicalInventoryUpload WHERE UUID=?"),
            {line, upload});
        form->RefreshPhysicalInventoryUploadDetail(upload);
        Child<TGridView>(form.get(), "cxGrid_UploadDetails")->setFocus();
        TScriptedDialogService dialogs;
        {
            TModalWatch watch(QStringLiteral("FormItemDetailEdit"), [](QDialog *ADialog) {
                PressIn(Child<QWidget>(ADialog, "btnOk"), Qt::Key_Return);
            });
            Press(Qt::Key_D, Qt::AltModifier);
            QTRY_COMPARE(watch.Answered, 1);
            QTRY_COMPARE(QApplication::activeModalWidget(), nullptr);
        }
        QCOMPARE(dialogs.Messages().size(), 0);
        QCOMPARE(Count("PhysicalInventoryUploadDetail", "UUID=? AND Quantity=2.5 AND QuantityItemUnit=2.5",
                       {line}),
                 1);
        // The closed dialog handed the activation back to the editor.
        QTRY_VERIFY(form->isActiveWindow());

        QString refusal;
        QWidget *focusAfterRefusal = nullptr;
        QWidget *quantityBox = nullptr;
        {
            TModalWatch watch(QStringLiteral("FormItemDetailEdit"), [&](QDialog *ADialog) {
                quantityBox = Child<QWidget>(ADialog, "cedtQuantity");
                quantityBox->setFocus(Qt::TabFocusReason);
                QTest::keyClick(quantityBox, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(quantityBox, QStringLiteral("1.5"));
                PressIn(Child<QWidget>(ADialog, "btnOk"), Qt::Key_Return);
                refusal = dialogs.LastMessage().Text;
                focusAfterRefusal = QApplication::focusWidget();
                QTest::keyClick(ADialog, Qt::Key_Escape);
            });
            Press(Qt::Key_D, Qt::AltModifier);
            QTRY_COMPARE(watch.Answered, 1);
            QTRY_COMPARE(QApplication::activeModalWidget(), nullptr);
        }
        QCOMPARE(refusal, QStringLiteral("La cantidad en PIEZA debe ser un número entero"));
        QVERIFY(quantityBox != nullptr && focusAfterRefusal != nullptr);
        QVERIFY(focusAfterRefusal == quantityBox || quantityBox->isAncestorOf(focusAfterRefusal));
        QCOMPARE(Count("PhysicalInventoryUploadDetail", "UUID=? AND Quantity=2.5", {line}), 1);
    }

    // Alt+A loads a file from where lines are counted, although the wizard's "&Atras" has the same letter.
    void altALoadsAFileFromTheCodeField() {
        auto form = ShownEditor(QStringLiteral("ARCHIVO"));
        TScriptedDialogService dialogs;
        Press(Qt::Key_A, Qt::AltModifier);
        QCOMPARE(dialogs.Records().size(), 1);
        QCOMPARE(dialogs.Records().first().Kind, TScriptedDialogService::TKind::OpenFile);
        QCOMPARE(form->Wizard()->ActivePageIndex(), 1);
    }

    // A serial that another upload of the inventory counts already (another counter's workstation stored it)
    // is refused at the scan with a warning naming that upload; the code field keeps the refused serial
    // selected for the next scan.
    void serialCountedInAnotherUploadIsRefused() {
        auto form = ShownEditor(QStringLiteral("SERIES"));
        auto *edtCode = Child<QLineEdit>(form.get(), "edtCode");
        const QString other = TUtil::NewUUID();
        TSqliteStatement(FFixture->Db(),
                         QStringLiteral("INSERT INTO PhysicalInventoryUpload (UUID, PhysicalInventoryUUID,"
                                        " Description, QuantityItemUnit, RecordStatusID)"
                                        " VALUES (?, ?, 'PASILLO 3', 1, 1)"))
            .Run({other, Field(form->PI(), "UUID")});
        TSqliteStatement(FFixture->Db(),
                         QStringLiteral("INSERT INTO PhysicalInventoryUploadDetail (UUID,"
                                        " PhysicalInventoryUploadUUID, ItemID, UnitID, Quantity, BaseUnitID,"
                                        " QuantityItemUnit, Serial, RecordStatusID)"
                                        " VALUES (?, ?, 102, 1, 1, 1, 1, 'SN-1', 1)"))
            .Run({TUtil::NewUUID(), other});

        TScriptedDialogService dialogs;
        Type(QStringLiteral("SN-1"));
        Press(Qt::Key_Return);
        QCOMPARE(dialogs.Messages().size(), 1);
        QCOMPARE(dialogs.LastMessage().Text,
                 QStringLiteral("La serie SN-1 ya fue contada en la carga 'PASILLO 3'"));
        QCOMPARE(MsgBox::Icon(dialogs.LastMessage().Flags), MsgBox::MB_ICONWARNING);
        QCOMPARE(LinesOf(form.get()), 0);
        QTRY_COMPARE(QApplication::focusWidget(), edtCode);
        QCOMPARE(edtCode->selectedText(), QStringLiteral("SN-1"));

        // Once that line is deleted the serial counts in this upload.
        TSqliteStatement(FFixture->Db(),
                         QStringLiteral("UPDATE PhysicalInventoryUploadDetail SET RecordStatusID=2 WHERE "
                                        "PhysicalInventoryUploadUUID=?"))
            .Run({other});
        Type(QStringLiteral("SN-1"));
        Press(Qt::Key_Return);
        QCOMPARE(LinesOf(form.get()), 1);
        QCOMPARE(dialogs.Messages().size(), 1);
    }

    // A refused save of a grid cell that is no user's mistake (the server failed) is shown as an error.
    void refusedBatchSaveIsAnError() {
        auto form = ShownEditor(QStringLiteral("LOTE"));
        Type(QStringLiteral("750110"));
        Press(Qt::Key_Return);
        QCOMPARE(LinesOf(form.get()), 1);
        auto *grid = Child<TGridView>(form.get(), "cxGrid_UploadDetails");
        FFixture->Db().Exec(
            QStringLiteral("CREATE TRIGGER FailBatch BEFORE UPDATE ON PhysicalInventoryUploadDetail "
                           "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));
        TScriptedDialogService dialogs;
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(0, 4));
        Press(Qt::Key_F2);
        Type(QStringLiteral("L-7"));
        Press(Qt::Key_Return);
        QTRY_COMPARE(dialogs.Messages().size(), 1);
        FFixture->Db().Exec(QStringLiteral("DROP TRIGGER FailBatch"));
        QVERIFY(dialogs.LastMessage().Text.contains(QStringLiteral("disco lleno")));
        QCOMPARE(MsgBox::Icon(dialogs.LastMessage().Flags), MsgBox::MB_ICONERROR);
        QCOMPARE(Field(form->PIUD(), "Batch").ToString(), QString());
    }

    // A refused date box takes the focus in its editor, where the user types the date.
    void refusedDateBoxTakesTheFocus() {
        QDialog window;
        auto *layout = new QVBoxLayout(&window);
        auto *other = new QLineEdit(&window);
        auto *date = new TNullableDateEdit(&window);
        layout->addWidget(other);
        layout->addWidget(date);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        other->setFocus();
        TScriptedDialogService dialogs;
        ApplicationEventsMainException(
            nullptr,
            EControlValidationException(QStringLiteral("La fecha de pedimento es un valor requerido"), date));
        QCOMPARE(dialogs.LastMessage().Text, QStringLiteral("La fecha de pedimento es un valor requerido"));
        QCOMPARE(QApplication::focusWidget(), date->Editor());
    }
};

QTEST_MAIN(TestKeyboardFlow)
#include "tst_keyboardflow.moc"
