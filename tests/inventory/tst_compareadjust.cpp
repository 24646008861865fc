#include "CompareGrid.h"
#include "DataSetHelpers.h"
#include "DialogService.h"
#include "FormPhysicalEdit.h"
#include "Global.h"
#include "InventoryFixture.h"
#include "LookupComboBox.h"
#include "SqliteDatabase.h"
#include "UiExceptions.h"
#include "Util.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

class TestCompareAdjust : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TInventoryFixture> FFixture;

    int Count(const QString &ATable, const QString &AWhere, const VariantList &AValues = {})
    {
        return FFixture->Scalar(QStringLiteral("SELECT COUNT(*) FROM [%1] WHERE %2").arg(ATable, AWhere), AValues)
            .ToInt();
    }

private slots:
    void initTestCase() { FFixture = std::make_unique<TInventoryFixture>(); }
    void cleanupTestCase() { FFixture.reset(); }

    // A partial count of one item: the comparison shows only that item, the adjustment posts one exit
    // movement with its folio and closes the inventory.
    void partialCountComparedAndAdjusted()
    {
        TScriptedDialogService dialogs;
        TFormPhysicalEdit form;
        form.LoadData();
        Child<QLineEdit>(&form, "edtDescription")->setText(QStringLiteral("PARCIAL GALLETAS"));
        Child<TLookupComboBox>(&form, "lcbType")->SetEditValue(2);
        dialogs.AddAnswer(MsgBox::IDYES);
        form.Wizard()->ClickButton(TWizardControl::TButtonKind::Next);
        QCOMPARE(form.Wizard()->ActivePageIndex(), 1);

        // No counted line yet: the comparison is refused.
        try {
            form.CanFollowToCompare();
            QFAIL("a document without counted lines went on to the comparison");
        } catch (const EWarningException &e) {
            QCOMPARE(e.Message(), QStringLiteral("Sin carga de productos no se puede proceder con la comparación"));
        }

        form.Action_AddExecute();
        FieldByNameEx(form.PIU(), "Description")->SetAsString(QStringLiteral("CARGA 1"));
        form.PIU()->Post();
        Child<QLineEdit>(&form, "edtCode")->setText(QStringLiteral("750100")); // 1 CAJA = 12 of 24 pieces
        form.edtCodeEnter();
        QCOMPARE(form.PIUD()->RecordCount(), 1);
        QVERIFY(form.CanFollowToCompare());

        // Before the comparison ran the grid is empty and the adjustments are refused.
        form.RefreshCompare();
        QVERIFY(form.Compare()->IsEmpty());
        QVERIFY_THROWS_EXCEPTION(EWarningException, form.CanFollowToAdjust());

        form.Action_ExecuteCompareExecute();
        TClientDataSet *compare = form.Compare();
        QCOMPARE(compare->RecordCount(), 1);
        QCOMPARE(FieldByNameEx(compare, "Item.Code")->AsString(), QStringLiteral("A100"));
        QCOMPARE(FieldByNameEx(compare, "QuantityDiff")->Value().ToDouble(), -12.0);
        // The copy costs A100 at its on-hand cost, 2.50 per piece.
        QCOMPARE(FieldByNameEx(compare, "CostDiff")->Value().ToDouble(), -30.0);
        QVERIFY(form.CanFollowToAdjust());
        auto *grid = Child<TCompareGrid>(&form, "cxGridCompare");
        const QModelIndex cell = grid->SummaryModel()->index(0, 0);
        QCOMPARE(grid->SummaryModel()->data(cell, Qt::BackgroundRole).value<QColor>(), QColor(255, 230, 230));
        QCOMPARE(grid->DetailModel()->rowCount(), form.CompareDetail()->RecordCount());

        // "Todo" shows no other item either: the document counts only A100.
        Child<TLookupComboBox>(&form, "lcbShowTypeResult")->SetEditValue(2);
        QCOMPARE(compare->RecordCount(), 1);

        dialogs.Clear();
        dialogs.AddAnswer(MsgBox::IDYES);
        form.btnApplyAdjustsClick();
        QCOMPARE(form.result(), 1);
        const QList<TScriptedDialogService::TRecord> messages = dialogs.Messages();
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages.at(0).Text, QStringLiteral("¿Está seguro de aplicar los ajustes de inventario físico?"));
        QVERIFY(messages.at(1).Text.startsWith(QStringLiteral("El sistema generará:\r\n\r\n1) ")));
        QVERIFY2(messages.at(2).Text.startsWith(QStringLiteral("Se generó el movimiento de salida '")),
                 qPrintable(messages.at(2).Text));
        QVERIFY(messages.at(2).Text.endsWith(QStringLiteral("' por -12 unidades")));

        const QString uuid = form.UUID();
        QCOMPARE(Count("PhysicalInventory", "UUID=? AND DocumentStatusID=6 AND InventoryDocumentOrderAdjustOutUUID IS NOT "
                                            "NULL AND InventoryDocumentOrderAdjustInUUID IS NULL",
                       {uuid}),
                 1);
        QCOMPARE(Count("InventoryDocument", "DocumentTypeID=59 AND Quantity=-12"), 1);
        QCOMPARE(Count("InventoryDocument", "DocumentTypeID=60"), 0);
        QCOMPARE(Count("InventoryDocumentOrder", "DocumentTypeID=77 AND Quantity=12"), 1);
        QCOMPARE(Count("InventoryDocumentDetail", "Line=1 AND Quantity=-12 AND ItemCode='A100'"), 1);
        // The save ran on a connection with the long time-out; afterwards requests time out after 5 minutes.
        QCOMPARE(RemoteConnection->SQLConnection()->Param(QStringLiteral("CommunicationTimeout")),
                 QStringLiteral("300000"));

        // Opened again, the applied inventory is read-only: "Aplicar Ajuste" is disabled and clicking it anyway
        // (as "&Finalizar" does) asks nothing and sends nothing. The server refuses a second apply as well.
        TFormPhysicalEdit again;
        again.SetUUID(uuid);
        again.LoadData();
        again.ActionListMainUpdate();
        QVERIFY(!Child<QPushButton>(&again, "btnApplyAdjusts")->isEnabled());
        dialogs.Clear();
        again.btnApplyAdjustsClick();
        QVERIFY(dialogs.Messages().isEmpty());
        QCOMPARE(again.result(), 0);
        QVERIFY(!again.IsWorking());
        QCOMPARE(Count("InventoryDocument", "1=1"), 1);
        QCOMPARE(Count("InventoryDocumentOrder", "1=1"), 1);
    }

    // A counted serial without difference still counts in its item's summary row under "Solo diferencias":
    // of the telephone's two serials in stock one was counted, so the row shows 2 in stock, 1 counted.
    void countedSerialReachesItsSummaryRow()
    {
        const QString onHand =
            FFixture->Scalar(QStringLiteral("SELECT UUID FROM InventoryOnHand WHERE ID=501")).ToString();
        const QString detail = TUtil::NewUUID();
        FFixture->Db().Exec(QStringLiteral("UPDATE InventoryOnHand SET Quantity=2 WHERE ID=501"));
        FFixture->Db().Exec(QStringLiteral("INSERT INTO InventoryOnHandDetail (ID, UUID, StoreID,"
                                           " InventoryOnHandID, InventoryOnHandUUID, Serial, Cost, RecordStatusID)"
                                           " VALUES (601, ?, 1, 501, ?, 'SN-2', 450, 1)"),
                            {detail, onHand});
        FFixture->Db().Exec(QStringLiteral("INSERT INTO InventoryOnHandUnitDetail (ID, UUID, InventoryOnHandID,"
                                           " InventoryOnHandUUID, InventoryOnHandDetailID,"
                                           " InventoryOnHandDetailUUID, UnitID, Quantity, QuantityItemUnit,"
                                           " RecordStatusID) VALUES (702, ?, 501, ?, 601, ?, 1, 1, 1, 1)"),
                            {TUtil::NewUUID(), onHand, detail});

        auto form = TInventoryFixture::EditorWithUpload(QStringLiteral("SERIES"));
        TScriptedDialogService dialogs;
        TInventoryFixture::Scan(form.get(), QStringLiteral("SN-1"));
        QCOMPARE(form->PIUD()->RecordCount(), 1);
        form->Action_ExecuteCompareExecute();
        TClientDataSet *compare = form->Compare();
        QVERIFY(compare->Locate(QStringLiteral("Item.Code"), QStringLiteral("S102")));
        QCOMPARE(FieldByNameEx(compare, "Quantity")->Value().ToDouble(), 2.0);
        QCOMPARE(FieldByNameEx(compare, "Quantity2Compare")->Value().ToDouble(), 1.0);
        QCOMPARE(FieldByNameEx(compare, "QuantityDiff")->Value().ToDouble(), -1.0);
        // The rows under it still show only what differs: the serial nobody counted.
        TClientDataSet *rows = form->CompareDetail();
        rows->SetFiltered(false);
        int serials = 0;
        for (rows->First(); !rows->Eof(); rows->Next()) {
            if (FieldByNameEx(rows, "ItemID")->Value().ToInt() == 102) {
                ++serials;
                QCOMPARE(FieldByNameEx(rows, "Serial")->AsString(), QStringLiteral("SN-2"));
            }
        }
        QCOMPARE(serials, 1);
        QCOMPARE(dialogs.Messages().size(), 0);
    }

    // The refresh reads its detail on a connection of its own; when that one cannot open, the shared
    // connection reads it after the summary and the page shows the same rows.
    void refreshWithoutASecondConnection()
    {
        auto form = TInventoryFixture::EditorWithUpload(QStringLiteral("SIN SEGUNDA CONEXION"));
        TScriptedDialogService dialogs;
        TInventoryFixture::Scan(form.get(), QStringLiteral("750100"));
        TInventoryFixture::Scan(form.get(), QStringLiteral("750100"));
        form->Action_ExecuteCompareExecute();
        const QByteArray summary = form->Compare()->Data();
        const QByteArray detail = form->CompareDetail()->Data();
        QVERIFY(form->Compare()->RecordCount() > 0);
        QVERIFY(form->CompareDetail()->RecordCount() > 0);

        // New connections go to a port nobody listens on; the shared one is open already.
        QFile ini(ConfigurationIni->FileName());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray text = ini.readAll();
        ini.close();
        const QString port =
            QRegularExpression(QStringLiteral("Port=\\d+")).match(QString::fromLatin1(text)).captured();
        QVERIFY(!port.isEmpty());
        QByteArray broken = text;
        broken.replace(port.toLatin1(), "Port=1");
        const auto restore = qScopeGuard([&] {
            if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                ini.write(text);
                ini.close();
            }
        });
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(broken);
        ini.close();
        form->Compare()->Close();
        form->CompareDetail()->Close();
        form->RefreshCompare();

        QCOMPARE(dialogs.Messages().size(), 0);
        QCOMPARE(form->Compare()->Data(), summary);
        QCOMPARE(form->CompareDetail()->Data(), detail);
    }
};

QTEST_MAIN(TestCompareAdjust)
#include "tst_compareadjust.moc"
