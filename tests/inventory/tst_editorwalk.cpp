#include "BackgroundProcess.h"
#include "DataModuleReport.h"
#include "DataSetHelpers.h"
#include "DemoSeed.h"
#include "DialogService.h"
#include "FormPhysicalEdit.h"
#include "GridView.h"
#include "InventoryContext.h"
#include "InventoryFixture.h"
#include "LocalServerMethods.h"
#include "LookupComboBox.h"
#include "SqliteDatabase.h"
#include "Util.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QTest>
#include <QTimer>

// The editor as a counter uses it: printing the comparison from its page and editing counted lines in the
// line grid, against the in-process server of the fixture.
namespace {

/// What the comparison report held while its preview was up.
struct TPrinted {
    bool PreviewShown = false;
    int Pages = 0;
    QString Text;
    qint64 ComparisonRows = -1;
};

} // namespace

class TestEditorWalk : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TInventoryFixture> FFixture;

    int Count(const QString &ATable, const QString &AWhere, const VariantList &AValues = {}) {
        return FFixture->Count(ATable, AWhere, AValues);
    }

    /// A saved partial inventory with one upload "CARGA 1" holding one line per code.
    static std::unique_ptr<TFormPhysicalEdit> EditorWithLines(const QString &ADescription,
                                                              const QStringList &ACodes) {
        auto form = TInventoryFixture::EditorWithUpload(ADescription);
        for (const QString &code : ACodes) {
            TInventoryFixture::Scan(form.get(), code);
        }
        if (form->PIUD()->RecordCount() != ACodes.size()) {
            qFatal("the codes were not all counted");
        }
        return form;
    }

    /// Triggers "&Imprimir" and reads the report while its preview is up (then closes it).
    static TPrinted Print(TFormPhysicalEdit *AForm) {
        TPrinted printed;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto *preview = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
            if (preview == nullptr) {
                return;
            }
            printed.PreviewShown = preview->objectName() == QLatin1String("reportPreview");
            if (auto *module = AForm->findChild<TDataModuleReport *>()) {
                printed.Pages = module->FrxReport().PageCount();
                for (const TPreparedPage &page : module->FrxReport().Prepared().Pages) {
                    for (const TPreparedItem &item : page.Items) {
                        printed.Text += item.Text + u'\n';
                    }
                }
                if (auto *rows = module->findChild<TClientDataSet *>(QStringLiteral("CDS_Comparison"))) {
                    printed.ComparisonRows = rows->RecordCount();
                }
            }
            preview->reject();
        });
        watch.start(50);
        AForm->findChild<QAction *>(QStringLiteral("Action_PrintCompare"))->trigger();
        return printed;
    }

    /// Types `AText` into the cell (`ARow`, `AColumn`) of a grid and presses Enter, as at the keyboard: the
    /// first key opens the cell's editor when the cell may be edited. Returns whether an editor opened.
    static bool TypeIntoCell(TGridView *AGrid, int ARow, int AColumn, const QString &AText) {
        const QModelIndex cell = AGrid->model()->index(ARow, AColumn);
        AGrid->setCurrentIndex(cell);
        QTest::keyClicks(AGrid, AText.left(1));
        QWidget *editor = AGrid->indexWidget(cell);
        if (editor == nullptr) {
            return false;
        }
        QTest::keyClicks(editor, AText.mid(1));
        QTest::keyClick(editor, Qt::Key_Return);
        // The delegate commits the typed text from the event loop.
        QCoreApplication::processEvents();
        return true;
    }

    static int ColumnOf(QAbstractItemModel *AModel, const QString &ACaption) {
        for (int c = 0; c < AModel->columnCount(); ++c) {
            if (AModel->headerData(c, Qt::Horizontal).toString() == ACaption) {
                return c;
            }
        }
        qFatal("no column %s", qPrintable(ACaption));
        return -1;
    }

private slots:
    void initTestCase() { FFixture = std::make_unique<TInventoryFixture>(); }
    void cleanupTestCase() { FFixture.reset(); }

    // "&Imprimir" on the comparison page prints report type 84 for the document. Without a template on the
    // server nothing is shown and nobody is bothered; with the server's comparison template the preview
    // shows the compared items, and the report module is gone afterwards.
    void printComparison() {
        // A100: 12 counted of 24 (shortage); A101: 12 counted, none in stock (surplus).
        auto form = EditorWithLines(QStringLiteral("IMPRESION"),
                                    {QStringLiteral("750100"), QStringLiteral("750110")});
        form->Action_ExecuteCompareExecute();
        QCOMPARE(form->Compare()->RecordCount(), 2);
        auto *print = form->findChild<QAction *>(QStringLiteral("Action_PrintCompare"));
        QVERIFY(print->isEnabled());

        TScriptedDialogService dialogs;
        const TPrinted nothing = Print(form.get());
        QVERIFY(!nothing.PreviewShown);
        QVERIFY(dialogs.Messages().isEmpty());
        QVERIFY(form->findChild<TDataModuleReport *>() == nullptr);

        // The server's own comparison template, stored for this store and workstation.
        FFixture->Db().Exec(QStringLiteral("INSERT INTO Workstation (UUID, StoreID, Name, RecordStatusID) "
                                           "VALUES (?, ?, ?, 1)"),
                            {TUtil::NewUUID(), TInventoryFixture::StoreID, QStringLiteral("CAJA1")});
        TDemoSeed::SeedReports(FFixture->Db());
        QCOMPARE(Count("Report", "ReportTypeID=84 AND Workstation='CAJA1'"), 1);

        const TPrinted printed = Print(form.get());
        QVERIFY(printed.PreviewShown);
        QVERIFY(dialogs.Messages().isEmpty());
        QVERIFY(printed.Pages >= 1);
        QCOMPARE(printed.ComparisonRows, 2);
        QVERIFY2(printed.Text.contains(QStringLiteral("IMPRESION")), qPrintable(printed.Text));
        for (const char *text : {"A100", "GALLETAS", "A101", "REFRESCO"}) {
            QVERIFY2(printed.Text.contains(QString::fromLatin1(text)), text);
        }
        QVERIFY(!printed.Text.contains(QStringLiteral("TELEFONO"))); // in stock, but not counted
        QVERIFY(form->findChild<TDataModuleReport *>() == nullptr);
    }

    // In the line grid only "Lote" takes typing. A batch typed there goes through the line rule and is
    // stored on the server at once; when the server refuses it, the grid and the server keep the old batch.
    // Every other cell ignores typing, and so does the batch of a line that refers to a record in stock.
    void lineGridEditsOnlyTheBatch() {
        // Row 0: A100 by its piece barcode; row 1: the serial SN-1 in stock.
        auto form = EditorWithLines(QStringLiteral("EDICION EN LINEA"),
                                    {QStringLiteral("SN-1"), QStringLiteral("750101")});
        auto *grid = Child<TGridView>(form.get(), "cxGrid_UploadDetails");
        QAbstractItemModel *model = grid->model();
        const int batch = ColumnOf(model, QStringLiteral("Lote"));
        const QString line = FieldByNameEx(form->PIUD(), "UUID")->AsString();
        TScriptedDialogService dialogs;

        for (int c = 0; c < model->columnCount(); ++c) {
            if (c == batch) {
                continue;
            }
            const QVariant before = model->data(model->index(0, c));
            QVERIFY2(!TypeIntoCell(grid, 0, c, QStringLiteral("9")),
                     qPrintable(model->headerData(c, Qt::Horizontal).toString()));
            QCOMPARE(model->data(model->index(0, c)), before);
        }

        QVERIFY(!TypeIntoCell(grid, 1, batch, QStringLiteral("L-1")));
        QVERIFY(model->data(model->index(1, batch)).toString().isEmpty());

        // The cell's value reaches the dataset (and the server) once its editor has closed.
        QVERIFY(TypeIntoCell(grid, 0, batch, QStringLiteral("L-7")));
        QTRY_COMPARE(model->data(model->index(0, batch)).toString(), QStringLiteral("L-7"));
        QCOMPARE(form->PIUD()->State(), dsBrowse);
        QCOMPARE(Count("PhysicalInventoryUploadDetail", "UUID=? AND Batch='L-7' AND Quantity=1", {line}), 1);
        QVERIFY(dialogs.Messages().isEmpty());

        // Another counter deletes the upload meanwhile: the server refuses the line and says why.
        const QString upload = FieldByNameEx(form->PIU(), "UUID")->AsString();
        TBackgroundProcess::Launch(QString(), [&] {
            InventoryContext::Server().POS_DeletePhysicalInventoryUpload(Variant::Null(), upload);
        });
        QVERIFY(TypeIntoCell(grid, 0, batch, QStringLiteral("L-8")));
        QTRY_COMPARE(dialogs.Messages().size(), 1);
        QVERIFY2(dialogs.LastMessage().Text.contains(QStringLiteral("PhysicalInventoryUpload")),
                 qPrintable(dialogs.LastMessage().Text));
        QVERIFY(!dialogs.LastMessage().Text.startsWith(QStringLiteral("#EBusinessRuleException")));
        QCOMPARE(form->PIUD()->State(), dsBrowse);
        QCOMPARE(model->data(model->index(0, batch)).toString(), QStringLiteral("L-7"));
        QCOMPARE(FieldByNameEx(form->PIUD(), "Batch")->AsString(), QStringLiteral("L-7"));
        QCOMPARE(Count("PhysicalInventoryUploadDetail", "UUID=?", {line}), 0);
    }

    // An applied inventory opened again through "&Editar": "&Siguiente" on its first page goes on without
    // saving the header, so the inventory stays applied and its adjustments cannot be posted a second time.
    void appliedInventoryStaysApplied() {
        QString uuid;
        {
            auto form = EditorWithLines(QStringLiteral("APLICADO"), {QStringLiteral("750100")});
            form->Action_ExecuteCompareExecute();
            TScriptedDialogService dialogs;
            dialogs.AddAnswer(MsgBox::IDYES);
            form->btnApplyAdjustsClick();
            QCOMPARE(form->result(), 1);
            uuid = form->UUID();
        }
        const int movements = Count("InventoryDocument", "1=1");
        QCOMPARE(Count("PhysicalInventory", "UUID=? AND DocumentStatusID=6", {uuid}), 1);

        TScriptedDialogService dialogs;
        TFormPhysicalEdit again;
        again.SetUUID(uuid);
        again.LoadData();
        again.Wizard()->ClickButton(TWizardControl::TButtonKind::Next);
        QCOMPARE(again.Wizard()->ActivePageIndex(), 1);
        QCOMPARE(Count("PhysicalInventory",
                       "UUID=? AND DocumentStatusID=6 AND InventoryDocumentOrderAdjustOutUUID "
                       "IS NOT NULL",
                       {uuid}),
                 1);

        // The editor shows it read-only; a comparison run that gets past the disabled action is refused by
        // the server, and applying again asks nothing and sends nothing.
        again.Wizard()->ClickButton(TWizardControl::TButtonKind::Next);
        QVERIFY_THROWS_EXCEPTION(Exception, again.Action_ExecuteCompareExecute());
        again.btnApplyAdjustsClick();
        QVERIFY(dialogs.Messages().isEmpty());
        QCOMPARE(again.result(), 0);
        QCOMPARE(Count("InventoryDocument", "1=1"), movements);
        QCOMPARE(Count("PhysicalInventory", "UUID=? AND DocumentStatusID=6", {uuid}), 1);
    }
};

QTEST_MAIN(TestEditorWalk)
#include "tst_editorwalk.moc"
