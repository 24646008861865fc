// An applied physical inventory opens read-only in the editor: it can be looked at and printed, nothing more.

#include "DialogService.h"
#include "FormPhysicalEdit.h"
#include "InventoryFixture.h"
#include "SqliteDatabase.h"

#include <QAbstractItemView>
#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// Data-driven test: each row builds an inventory with one counted line and a comparison, then
// reopens it in a fresh editor and checks which controls still accept changes.
class TestEditorReadOnly : public QObject {
    Q_OBJECT

private:
    // Created once in initTestCase and destroyed in cleanupTestCase, so both data rows work
    // against the same fixture database.
    std::unique_ptr<TInventoryFixture> FFixture;

private slots:
    void initTestCase() { FFixture = std::make_unique<TInventoryFixture>(); }
    void cleanupTestCase() { FFixture.reset(); }

    // Two rows: an inventory still in process, and one whose status is forced to applied after its
    // comparison has run.
    void appliedInventoryOpensReadOnly_data() {
        QTest::addColumn<bool>("applied");
        QTest::newRow("in process") << false;
        QTest::newRow("applied") << true;
    }

    void appliedInventoryOpensReadOnly() {
        QFETCH(bool, applied);
        QString uuid;
        {
            // The first editor lives only inside this block, so it is destroyed before the
            // document is opened again; only uuid leaves the block.
            auto form = TInventoryFixture::EditorWithUpload(applied ? QStringLiteral("APLICADO")
                                                                    : QStringLiteral("ABIERTO"));
            TInventoryFixture::Scan(form.get(), QStringLiteral("750100"));
            // One scan must give exactly one line, so the later counts of 1 show that the line
            // survived everything the reopened editor was asked to do.
            QCOMPARE(form->PIUD()->RecordCount(), 1);
            // The comparison runs while the inventory can still change, so the reopened editor has
            // comparison rows to show even in the applied row.
            form->Action_ExecuteCompareExecute();
            uuid = form->UUID();
        }
        if (applied) {
            // The status is set directly in the database rather than through the apply step, which
            // is why the final check expects no InventoryDocument rows at all.
            FFixture->Db().Exec(
                QStringLiteral("UPDATE PhysicalInventory SET DocumentStatusID=6 WHERE UUID=?"), {uuid});
        }
        // Matches the detail lines of every upload of this inventory; reused before and after the
        // attempted changes.
        const QString lines = QStringLiteral("PhysicalInventoryUploadUUID IN (SELECT UUID FROM "
                                             "PhysicalInventoryUpload WHERE PhysicalInventoryUUID=?)");
        QCOMPARE(FFixture->Count(QStringLiteral("PhysicalInventoryUploadDetail"), lines, {uuid}), 1);

        // Records every message the editor shows from here on; the applied row expects none.
        TScriptedDialogService dialogs;
        TFormPhysicalEdit editor;
        // A reopen takes these calls in this order: the UUID before LoadData, then the comparison
        // refresh, then the action update that sets the enabled states checked below.
        editor.SetUUID(uuid);
        editor.LoadData();
        editor.RefreshCompare();
        editor.ActionListMainUpdate();
        QCOMPARE(editor.IsApplied(), applied);
        QCOMPARE(editor.PIUD()->RecordCount(), 1);

        const auto action = [&](const char *AName) {
            return editor.findChild<QAction *>(QString::fromLatin1(AName))->isEnabled();
        };
        // Each action that changes the inventory must be enabled exactly when the inventory is not
        // applied.
        for (const char *name : {"Action_Add", "Action_Delete", "Action_UploadFile", "Action_DetailEdit",
                                 "Action_DetailDelete", "Action_ExecuteCompare"}) {
            QVERIFY2(action(name) == !applied, name);
        }
        QVERIFY(Child<QPushButton>(&editor, "btnApplyAdjusts")->isEnabled() == !applied);
        QVERIFY(Child<QLineEdit>(&editor, "edtCode")->isEnabled() == !applied);
        // The description is made read-only rather than disabled, unlike the code field and the
        // apply button.
        QVERIFY(Child<QLineEdit>(&editor, "edtDescription")->isReadOnly() == applied);
        // Editability of the uploads grid is read from the model flags of its first cell, not by
        // typing into it.
        auto *uploads = Child<QAbstractItemView>(&editor, "cxGrid_Uploads");
        QVERIFY(bool(uploads->model()->flags(uploads->model()->index(0, 0)) & Qt::ItemIsEditable) ==
                !applied);
        // Looking and printing stay.
        QVERIFY(action("Action_PrintCompare"));
        QVERIFY(!editor.Compare()->IsEmpty());
        // The remaining checks only concern an applied inventory.
        if (!applied) {
            return;
        }

        // Neither the upload page's focus rule nor a scan that arrives anyway brings the code field back, and
        // "&Finalizar" does not apply a second time: nothing reaches the server.
        editor.Wizard()->SetActivePageIndex(1);
        auto *code = Child<QLineEdit>(&editor, "edtCode");
        code->setText(QStringLiteral("750100"));
        editor.edtCodeEnter();
        editor.FocusCodeField();
        QVERIFY(!code->isEnabled());
        editor.Wizard()->SetActivePageIndex(3);
        editor.Wizard()->ClickButton(TWizardControl::TButtonKind::Finish);
        QVERIFY(dialogs.Messages().isEmpty());
        QCOMPARE(editor.result(), 0);
        QCOMPARE(editor.PIUD()->RecordCount(), 1);
        QCOMPARE(FFixture->Count(QStringLiteral("PhysicalInventoryUploadDetail"), lines, {uuid}), 1);
        QCOMPARE(FFixture->Count(QStringLiteral("InventoryDocument")), 0);
    }
};

// QTEST_MAIN supplies main and runs every private slot; the moc include is required because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestEditorReadOnly)
#include "tst_editorreadonly.moc"
