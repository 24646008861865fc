/*
 * Tests the physical inventory editor against the in-process server of a shared fixture: creating
 * and saving the header, managing uploads, scanning lines, editing and deleting them, the static
 * save-then-read helper and permission refusals. Each slot builds its editor through the fixture's
 * EditorWithUpload and Scan helpers, and init calls SetPermissions with no argument before every
 * slot, so the permissions set by refusedPermissionsStopEarly do not carry over.
 * TScriptedDialogService supplies the answers queued with AddAnswer and records each message, so
 * tests can check both the text shown and that nothing was shown. Count queries the database
 * directly, so it checks what the server stored independently of the form's datasets.
 */
#include "BusinessRule.h"
#include "DataSetHelpers.h"
#include "DialogService.h"
#include "FormItemDetailEdit.h"
#include "FormPhysicalEdit.h"
#include "Global.h"
#include "InventoryFixture.h"
#include "LookupComboBox.h"
#include "SqliteDatabase.h"
#include "UiExceptions.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

namespace {

// Value of the named field in the dataset's current record.
Variant Field(TDataSet *ADataSet, const QString &AName) {
    return FieldByNameEx(ADataSet, AName)->Value();
}

/// The message part of a refused permission.
QString PermissionText(const std::function<void()> &AAction) {
    // Returns only the message part parsed from the business-rule error the action throws, or an
    // empty string when nothing is thrown, so a comparison with the expected text also fails when
    // no permission was checked.
    try {
        AAction();
    } catch (const Exception &e) {
        return ParseBusinessRuleError(e.Message()).Msg;
    }
    return QString();
}

} // namespace

class TestFormPhysicalEdit : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TInventoryFixture> FFixture;

    // The default filter "1=1" counts every row of the table.
    int Count(const QString &ATable, const QString &AWhere = QStringLiteral("1=1"),
              const VariantList &AValues = {}) {
        return FFixture->Count(ATable, AWhere, AValues);
    }

    static std::unique_ptr<TFormPhysicalEdit> EditorWithUpload(const QString &ADescription) {
        return TInventoryFixture::EditorWithUpload(ADescription);
    }

    static void Scan(TFormPhysicalEdit *AForm, const QString &ACode) {
        TInventoryFixture::Scan(AForm, ACode);
    }

private slots:
    void initTestCase() { FFixture = std::make_unique<TInventoryFixture>(); }
    void cleanupTestCase() { FFixture.reset(); }
    void init() { TInventoryFixture::SetPermissions(); }

    // A new document: the first page starts with the fixture's store and main warehouse and with
    // no type.
    void newInventoryFromFirstPageToSavedHeader() {
        TFormPhysicalEdit form;
        form.LoadData();
        auto *store = Child<TLookupComboBox>(&form, "lcbStore");
        QCOMPARE(store->EditValue().ToInt(), TInventoryFixture::StoreID);
        QCOMPARE(store->currentText(), QStringLiteral("Tienda 1: CENTRO \"A\""));
        QCOMPARE(Child<TLookupComboBox>(&form, "lcbWarehouse")->EditValue().ToInt(),
                 TInventoryFixture::MainWarehouseID);
        QVERIFY(Child<TLookupComboBox>(&form, "lcbType")->EditValue().IsNull());

        TScriptedDialogService dialogs;
        // Answered No: nothing is created and the page stays.
        dialogs.AddAnswer(MsgBox::IDNO);
        form.Wizard()->ClickButton(TWizardControl::TButtonKind::Next);
        QVERIFY(dialogs.LastMessage().Text.startsWith(
            QStringLiteral("Se va a generar una copia del inventario al ")));
        QCOMPARE(form.Wizard()->ActivePageIndex(), 0);
        QCOMPARE(Count("PhysicalInventory"), 0);
        QVERIFY(form.UUID().isEmpty());

        // A description of blanks is missing.
        Child<QLineEdit>(&form, "edtDescription")->setText(QStringLiteral("   "));
        dialogs.AddAnswer(MsgBox::IDYES);
        // The validation exception escapes ClickButton itself; afterwards the form must not be
        // left busy nor the wizard disabled.
        try {
            form.Wizard()->ClickButton(TWizardControl::TButtonKind::Next);
            QFAIL("a blank description was accepted");
        } catch (const EControlValidationException &e) {
            QCOMPARE(e.Message(), QStringLiteral("La descripción es un valor requerido"));
        }
        QVERIFY(!form.IsWorking());
        QVERIFY(form.Wizard()->isEnabled());
        QCOMPARE(Count("PhysicalInventory"), 0);

        Child<QLineEdit>(&form, "edtDescription")->setText(QStringLiteral("CONTEO ANUAL"));
        Child<TLookupComboBox>(&form, "lcbType")->SetEditValue(1);
        dialogs.AddAnswer(MsgBox::IDYES);
        form.Wizard()->ClickButton(TWizardControl::TButtonKind::Next);
        QCOMPARE(form.Wizard()->ActivePageIndex(), 1);
        QVERIFY(!form.UUID().isEmpty());
        // WarehouseID=11 must equal TInventoryFixture::MainWarehouseID, which the first page
        // showed as the default.
        QCOMPARE(Count("PhysicalInventory",
                       "UUID=? AND DocumentStatusID=3 AND WarehouseID=11 AND "
                       "Description='CONTEO ANUAL' AND CreationUserID=1",
                       {form.UUID()}),
                 1);
        // The first save took the copy of the theoretical stock.
        QVERIFY(Count("InventoryOnHandUnitDetailCompare", "PhysicalInventoryUUID=?", {form.UUID()}) > 0);

        // Back on the first page the warehouse is fixed, and a second save asks nothing.
        form.Wizard()->SetActivePageIndex(0);
        // Once the copy of the theoretical stock exists, the warehouse can no longer be changed.
        QVERIFY(Child<TLookupComboBox>(&form, "lcbWarehouse")->ReadOnly());
        QVERIFY(form.Wizard()->InfoPanelText().startsWith(
            QStringLiteral("Copia de inventario teórico creada el ")));
        // No answer is queued for this second Next; UnexpectedCount of 0 shows no question was
        // asked, and a count of 1 shows the header was not inserted again.
        form.Wizard()->ClickButton(TWizardControl::TButtonKind::Next);
        QCOMPARE(dialogs.UnexpectedCount(), 0);
        QCOMPARE(Count("PhysicalInventory"), 1);

        // An existing document opens with its values.
        TFormPhysicalEdit reopened;
        // The UUID has to be set before LoadData for the existing document to be loaded.
        reopened.SetUUID(form.UUID());
        reopened.LoadData();
        QCOMPARE(Child<QLineEdit>(&reopened, "edtDescription")->text(), QStringLiteral("CONTEO ANUAL"));
        QCOMPARE(Child<TLookupComboBox>(&reopened, "lcbType")->EditValue().ToInt(), 1);
    }

    // A fresh editor from EditorWithUpload already holds one upload named "CARGA 1", shown framed
    // in the upload label.
    void uploadsCreatedRenamedDeleted() {
        auto form = EditorWithUpload(QStringLiteral("CARGAS"));
        const QString pi = form->UUID();
        QCOMPARE(Count("PhysicalInventoryUpload", "PhysicalInventoryUUID=? AND Description='CARGA 1'", {pi}),
                 1);
        auto *label = Child<QLabel>(form.get(), "lbl_UploadDescription");
        QCOMPARE(label->text(), QStringLiteral("*** CARGA 1 ***"));

        // An empty description is refused before anything is sent; the row stays in insert.
        form->Action_AddExecute();
        // Posting with an empty description is refused on the client: the dataset stays in insert
        // and the server still has one upload; Cancel leaves insert state before the Edit below.
        QVERIFY_THROWS_EXCEPTION(EWarningException, form->PIU()->Post());
        QCOMPARE(form->PIU()->State(), dsInsert);
        QCOMPARE(Count("PhysicalInventoryUpload", "PhysicalInventoryUUID=?", {pi}), 1);
        form->PIU()->Cancel();

        form->PIU()->Edit();
        // The apostrophe checks quoting; the count passes the description as a parameter, so it
        // must match exactly.
        FieldByNameEx(form->PIU(), "Description")->SetAsString(QStringLiteral("CARGA O'BRIEN"));
        form->PIU()->Post();
        QCOMPARE(Count("PhysicalInventoryUpload", "PhysicalInventoryUUID=? AND Description=?",
                       {pi, "CARGA O'BRIEN"}),
                 1);

        TScriptedDialogService dialogs;
        dialogs.AddAnswer(MsgBox::IDYES);
        form->Action_DeleteExecute();
        // In the confirmation text the apostrophe of the name appears doubled. Deleting the only
        // upload empties both datasets and clears the label.
        QCOMPARE(dialogs.LastMessage().Text,
                 QStringLiteral("¿Está seguro de eliminar la carga 'CARGA O''BRIEN'?"));
        QCOMPARE(Count("PhysicalInventoryUpload", "PhysicalInventoryUUID=?", {pi}), 0);
        QCOMPARE(form->PIU()->RecordCount(), 0);
        QCOMPARE(form->PIUD()->RecordCount(), 0);
        QVERIFY(label->text().isEmpty());
    }

    // Columns: scanned code, expected UnitID, Quantity, QuantityItemUnit, and whether the line is
    // tied to a stock detail. For example, 750100 is stored as 12 of unit 1, while 750110 keeps
    // the box as 1 of unit 2 with a base quantity of 12.
    void scannedLinesFollowTheLineRule_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("unit");
        QTest::addColumn<double>("quantity");
        QTest::addColumn<double>("baseQuantity");
        QTest::addColumn<bool>("stockDetail");
        QTest::newRow("box converted to the base unit") << "750100" << 1 << 12.0 << 12.0 << false;
        QTest::newRow("box kept without conversion") << "750110" << 2 << 1.0 << 12.0 << false;
        QTest::newRow("serial in stock") << "SN-1" << 1 << 1.0 << 1.0 << true;
        QTest::newRow("item code") << "a101" << 1 << 1.0 << 1.0 << false;
    }

    void scannedLinesFollowTheLineRule() {
        QFETCH(QString, code);
        QFETCH(int, unit);
        QFETCH(double, quantity);
        QFETCH(double, baseQuantity);
        QFETCH(bool, stockDetail);
        auto form = EditorWithUpload(QStringLiteral("LINEAS"));
        TScriptedDialogService dialogs;
        // The code is padded with blanks, so the scan has to trim it; upper-casing turns the row
        // code "a101" into "A101".
        Scan(form.get(), QStringLiteral("  ") + code.toUpper() + QStringLiteral(" "));
        QCOMPARE(dialogs.Messages().size(), 0);
        QCOMPARE(form->PIUD()->RecordCount(), 1);
        // A successful scan leaves no message and clears the code field for the next one.
        QVERIFY(Child<QLineEdit>(form.get(), "edtCode")->text().isEmpty());
        const QString line = Field(form->PIUD(), "UUID").ToString();
        // The stored server row must carry every expected value, including StoreID=1 and the
        // current upload's UUID.
        QCOMPARE(Count("PhysicalInventoryUploadDetail",
                       "UUID=? AND UnitID=? AND Quantity=? AND QuantityItemUnit=? "
                       "AND StoreID=1 AND PhysicalInventoryUploadUUID=?",
                       {line, unit, quantity, baseQuantity, Field(form->PIU(), "UUID")}),
                 1);
        QCOMPARE(Field(form->PIUD(), "UnitID").ToInt(), unit);
        // Only the in-stock serial row gets an InventoryOnHandDetailUUID, and for exactly that
        // line Action_DetailEdit is disabled after ActionListMainUpdate.
        QCOMPARE(!Field(form->PIUD(), "InventoryOnHandDetailUUID").IsEmptyOrNull(), stockDetail);
        form->ActionListMainUpdate();
        QCOMPARE(form->findChild<QAction *>("Action_DetailEdit")->isEnabled(), !stockDetail);
    }

    void refusedScansLeaveNoLine() {
        auto form = EditorWithUpload(QStringLiteral("RECHAZOS"));
        auto *code = Child<QLineEdit>(form.get(), "edtCode");
        TScriptedDialogService dialogs;
        Scan(form.get(), QStringLiteral("750130"));
        // After a refused scan the code stays selected, so the next scan replaces it.
        QCOMPARE(dialogs.LastMessage().Text, QStringLiteral("El producto no es inventariable"));
        QCOMPARE(code->selectedText(), QStringLiteral("750130"));

        // The server fails while storing the line: the line disappears and the code stays for the next scan.
        FFixture->Db().Exec(
            QStringLiteral("CREATE TRIGGER FailLine BEFORE INSERT ON PhysicalInventoryUploadDetail "
                           "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));
        // The trigger makes the server's insert abort; it is dropped right after the scan so that
        // later slots can store lines.
        Scan(form.get(), QStringLiteral("750110"));
        FFixture->Db().Exec(QStringLiteral("DROP TRIGGER FailLine"));
        QVERIFY(dialogs.LastMessage().Text.contains(QStringLiteral("disco lleno")));
        QCOMPARE(code->selectedText(), QStringLiteral("750110"));
        // The failed line is removed locally, the dataset is back in browse, nothing is stored and
        // the form is not left busy.
        QCOMPARE(form->PIUD()->RecordCount(), 0);
        QCOMPARE(form->PIUD()->State(), dsBrowse);
        QCOMPARE(Count("PhysicalInventoryUploadDetail", "PhysicalInventoryUploadUUID=?",
                       {Field(form->PIU(), "UUID")}),
                 0);
        QVERIFY(!form->IsWorking());
    }

    // The zero-delay timer fires from the event loop while Scan is waiting on the server,
    // delivering a second Enter; qWait gives any late second request time to finish before
    // counting.
    void burstOfScansAddsOneLine() {
        auto form = EditorWithUpload(QStringLiteral("RAFAGA"));
        TScriptedDialogService dialogs;
        // A second Enter arrives while the first scan waits for the server.
        QTimer::singleShot(0, form.get(), [&] { form->edtCodeEnter(); });
        Scan(form.get(), QStringLiteral("750110"));
        QTest::qWait(20);
        QCOMPARE(form->PIUD()->RecordCount(), 1);
        QCOMPARE(Count("PhysicalInventoryUploadDetail", "PhysicalInventoryUploadUUID=?",
                       {Field(form->PIU(), "UUID")}),
                 1);
    }

    // Worked numbers: 750110 is 1 box (base 12) and 750100 is 12 (base 12), so the footer shows 13
    // and 24; setting the A101 line to 3 gives 3+12=15 and 36+12=48; deleting it leaves 12 and 12.
    void lineEditedAndDeleted() {
        auto form = EditorWithUpload(QStringLiteral("EDICION"));
        auto *footer = Child<QLabel>(form.get(), "lblUploadDetailsFooter");
        Scan(form.get(), QStringLiteral("750110"));
        Scan(form.get(), QStringLiteral("750100"));
        // The footer sums the lines as counted and in the base unit (the box of 750100 became 12 pieces).
        QTRY_COMPARE(footer->text(), QStringLiteral("Cantidad: 13.000000    Cantidad Inv.: 24.000000"));
        // The uploads are read back behind each stored line: they see the line.
        QCOMPARE(Field(form->PIU(), "QuantityItemUnit").ToDouble(), 24.0);
        // Locate makes the A101 line current, so the dialog and both delete calls act on it.
        QVERIFY(form->PIUD()->Locate("Item.Code", QStringLiteral("A101")));
        const QString line = Field(form->PIUD(), "UUID").ToString();
        {
            // The dialog lives only inside this block; btnOkClick stores the edited line before
            // the count checks it.
            TFormItemDetailEdit dialog;
            dialog.SetItemDetail(TInventoryFixture::MainWarehouseID, form->PIUD());
            Child<QDoubleSpinBox>(&dialog, "cedtQuantity")->setValue(3);
            dialog.btnOkClick();
        }
        QCOMPARE(
            Count("PhysicalInventoryUploadDetail", "UUID=? AND Quantity=3 AND QuantityItemUnit=36", {line}),
            1);
        QTRY_COMPARE(footer->text(), QStringLiteral("Cantidad: 15.000000    Cantidad Inv.: 48.000000"));
        // The upload's "Cantidad" follows the server after every stored line and deletion.
        QCOMPARE(Field(form->PIU(), "QuantityItemUnit").ToDouble(), 48.0);

        TScriptedDialogService dialogs;
        dialogs.AddAnswer(MsgBox::IDNO);
        // The queued No keeps the line; the confirmation names the item code and the upload
        // description.
        form->Action_DetailDeleteExecute();
        QCOMPARE(dialogs.LastMessage().Text,
                 QStringLiteral("¿Está seguro de eliminar el producto 'A101' de la carga 'CARGA 1'?"));
        QCOMPARE(Count("PhysicalInventoryUploadDetail", "UUID=?", {line}), 1);
        dialogs.AddAnswer(MsgBox::IDYES);
        form->Action_DetailDeleteExecute();
        QCOMPARE(Count("PhysicalInventoryUploadDetail", "UUID=?", {line}), 0);
        QCOMPARE(form->PIUD()->RecordCount(), 1);
        QTRY_COMPARE(footer->text(), QStringLiteral("Cantidad: 12.000000    Cantidad Inv.: 12.000000"));
        QCOMPARE(Field(form->PIU(), "QuantityItemUnit").ToDouble(), 12.0);
    }

    // A save with a read behind it: the read sees the save; a read that fails leaves the save stored and
    // says so by giving nothing; a save that fails is raised.
    void saveThenRead() {
        auto form = EditorWithUpload(QStringLiteral("LECTURA"));
        const QString uuid = Field(form->PIU(), "UUID").ToString();
        const QString read =
            QStringLiteral("SELECT Description FROM PhysicalInventoryUpload WHERE UUID='%1'").arg(uuid);
        // The upload as a document of its own, renamed without the editor's events.
        TClientDataSet upload;
        upload.SetData(form->PIU()->Data());
        const auto rename = [&upload](const QString &ADescription) {
            upload.First();
            upload.Edit();
            FieldByNameEx(&upload, "Description")->SetValue(ADescription);
            upload.Post();
        };

        rename(QStringLiteral("LECTURA 2"));
        // Saves each table-to-dataset pair, then runs the read; its packet is loaded into another
        // client dataset to check that the read sees the save.
        const std::optional<Variant> packet = TFormPhysicalEdit::SaveDocumentThenRead(
            QString(), {{QStringLiteral("PhysicalInventoryUpload"), &upload}}, read);
        QVERIFY(packet.has_value());
        TClientDataSet readBack;
        readBack.SetData(packet->ToBytes());
        QCOMPARE(readBack.RecordCount(), 1);
        QCOMPARE(Field(&readBack, "Description").ToString(), QStringLiteral("LECTURA 2"));

        // A read that fails gives no value, yet the save before it has already been stored.
        rename(QStringLiteral("LECTURA 3"));
        QVERIFY(!TFormPhysicalEdit::SaveDocumentThenRead(
                     QString(), {{QStringLiteral("PhysicalInventoryUpload"), &upload}},
                     QStringLiteral("SELECT * FROM TablaQueNoExiste"))
                     .has_value());
        QCOMPARE(Count("PhysicalInventoryUpload", "UUID=? AND Description='LECTURA 3'", {uuid}), 1);

        // A save naming an unknown table throws, and the database keeps the earlier description,
        // so nothing of this rename is stored.
        rename(QStringLiteral("LECTURA 4"));
        QVERIFY_THROWS_EXCEPTION(Exception,
                                 TFormPhysicalEdit::SaveDocumentThenRead(
                                     QString(), {{QStringLiteral("TablaQueNoExiste"), &upload}}, read));
        QCOMPARE(Count("PhysicalInventoryUpload", "UUID=? AND Description='LECTURA 3'", {uuid}), 1);
    }

    // Each case sets a single permission number and expects the action to throw the refusal text
    // carrying that number; no dialogs, an upload still in browse and the one scanned line show
    // that each refusal comes before any change.
    void refusedPermissionsStopEarly() {
        auto form = EditorWithUpload(QStringLiteral("PERMISOS"));
        Scan(form.get(), QStringLiteral("750110"));
        TFormPhysicalEdit *editor = form.get();
        const QList<QPair<int, std::function<void()>>> cases = {
            {1001035, [editor] { editor->Action_AddExecute(); }},
            {1001036, [editor] { editor->ProcessCode(); }},
            {1001037, [editor] { editor->Action_DetailDeleteExecute(); }},
            {1001038, [editor] { editor->Action_DeleteExecute(); }},
        };
        TScriptedDialogService dialogs;
        for (const auto &[permission, action] : cases) {
            TInventoryFixture::SetPermissions({permission});
            QCOMPARE(PermissionText(action),
                     QStringLiteral("%1 - No tiene permiso para esta operación").arg(permission));
        }
        QCOMPARE(dialogs.Messages().size(), 0);
        QCOMPARE(form->PIU()->State(), dsBrowse);
        QCOMPARE(form->PIUD()->RecordCount(), 1);
    }
};

// QTEST_MAIN supplies main and runs every private slot; the moc include is required because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestFormPhysicalEdit)
#include "tst_formphysicaledit.moc"
