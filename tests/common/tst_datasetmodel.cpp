/*
 * Tests TDataSetModel and TMasterDetailModel, which present TClientDataSet records as Qt item
 * model rows, with columns described by TGridColumn. Each test wraps the model in
 * QAbstractItemModelTester. That checks every index and signal against Qt's model rules while the
 * dataset is browsed, edited, filtered, reloaded and closed. MakeLines gives a three-row fixture
 * with a dotted field name and a negative quantity. LineColumns supplies a read-only code column
 * with a fixed width and a formatted quantity column. initTestCase fixes '.' and ',' as
 * separators, so formatted texts compare the same on any locale.
 */
#include "ClientDataSet.h"
#include "DataSetHelpers.h"
#include "DataSetModel.h"
#include "FormatSettings.h"
#include "MasterDetailModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QSize>
#include <QTest>
#include <memory>

namespace {
std::unique_ptr<TClientDataSet> MakeLines()
{
    auto cds = std::make_unique<TClientDataSet>();
    cds->FieldDefs().Add("ItemID", ftInteger);
    cds->FieldDefs().Add("UnitID", ftInteger);
    cds->FieldDefs().Add("Item.Code", ftString, 20);
    cds->FieldDefs().Add("Quantity", ftFloat);
    cds->CreateDataSet();
    cds->AppendRecord({1, 10, "CAJA", 1234.5});
    cds->AppendRecord({2, 10, "BOLSA", -2.0});
    cds->AppendRecord({1, 11, "CAJA", 3.0});
    // The cursor starts on record 1; showsRecordsWithColumnSettings checks that reading other rows
    // brings it back there.
    cds->First();
    return cds;
}

QList<TGridColumn> LineColumns()
{
    TGridColumn code;
    code.Caption = QString::fromUtf8("Código");
    code.FieldName = "Item.Code";
    code.Width = 120;
    code.ReadOnly = true;
    TGridColumn quantity;
    quantity.Caption = "Cantidad";
    quantity.FieldName = "Quantity";
    // The part after ';' is used for negatives: 1234.5 shows as "1,234.500000" and -2 as
    // "-2.000000".
    quantity.DisplayFormat = ",0.000000;-,0.000000";
    return {code, quantity};
}
} // namespace

class TestDataSetModel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        FormatSettings fs;
        fs.DecimalSeparator = u'.';
        fs.ThousandSeparator = u',';
        FormatSettings::SetOverride(fs);
    }

    void showsRecordsWithColumnSettings()
    {
        auto cds = MakeLines();
        TDataSetModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.SetDataSet(cds.get());
        model.SetColumns(LineColumns());
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.columnCount(), 2);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString::fromUtf8("Código"));
        // The column Width is reported as the width of the header's size hint.
        QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::SizeHintRole).toSize().width(), 120);
        QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("CAJA"));
        QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("1,234.500000"));
        QCOMPARE(model.data(model.index(1, 1)).toString(), QStringLiteral("-2.000000"));
        // EditRole gives the raw number, not the formatted text.
        QCOMPARE(model.data(model.index(1, 1), Qt::EditRole).toDouble(), -2.0);
        QCOMPARE(model.data(model.index(0, 1), Qt::TextAlignmentRole).value<Qt::Alignment>(),
                 Qt::AlignRight | Qt::AlignVCenter);
        QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
        QVERIFY(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);
        // The sum covers all rows: 1234.5 - 2 + 3 = 1235.5.
        QCOMPARE(double(model.ColumnSum(1)), 1235.5);

        // The field's get-text handler runs for every row, reading that row's values.
        cds->FieldByName("Item.Code")->OnGetText = [](TField *AField, QString &AText, bool) {
            AText = AText + "/" + AField->DataSet()->FieldByName("UnitID")->AsString();
        };
        QCOMPARE(model.data(model.index(2, 0)).toString(), QStringLiteral("CAJA/11"));
        // Reading row 2 runs the handler on record 3, yet the dataset's cursor is expected back on
        // record 1 afterwards.
        QCOMPARE(cds->RecNo(), 1);

        // A display rule replaces the text.
        QList<TGridColumn> columns = LineColumns();
        columns[0].DisplayRule = [&model](TField *, const Variant &AValue, int ARow) {
            // The rule receives the row index and can read other cells: row 1 gives "bolsa" plus
            // the integer -2.
            return AValue.ToString().toLower() + QString::number(model.ValueAt(ARow, 1).ToInt());
        };
        model.SetColumns(columns);
        QCOMPARE(model.data(model.index(1, 0)).toString(), QStringLiteral("bolsa-2"));
    }

    void editsPostThroughTheDataSet()
    {
        auto cds = MakeLines();
        TDataSetModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.SetDataSet(cds.get());
        model.SetColumns(LineColumns());
        int beforePost = 0;
        // A negative quantity makes this hook throw, which is how the test forces a post to fail.
        cds->BeforePost = [&beforePost](TClientDataSet *ADataSet) {
            ++beforePost;
            if (ADataSet->FieldByName("Quantity")->AsFloat() < 0) {
                throw EDatabaseError("La cantidad no puede ser negativa");
            }
        };
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Editing row 2 moves the dataset to record 3, sets the value and posts, leaving browse
        // state.
        QVERIFY(model.setData(model.index(2, 1), 7.25));
        QCOMPARE(beforePost, 1);
        QCOMPARE(cds->State(), dsBrowse);
        QCOMPARE(cds->RecNo(), 3);
        QCOMPARE(cds->FieldByName("Quantity")->AsFloat(), 7.25);
        QVERIFY(changed.count() >= 1);
        // The three appended records stay "inserted" after further edits.
        QCOMPARE(cds->ChangeCount(), 3);

        QSignalSpy failed(&model, &TDataSetModel::PostFailed);
        // A failed post makes setData return false and emit PostFailed with the exception text;
        // the edit is cancelled, so the old 1234.5 remains.
        QVERIFY(!model.setData(model.index(0, 1), -1.0));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(), QStringLiteral("La cantidad no puede ser negativa"));
        QCOMPARE(cds->State(), dsBrowse);
        QCOMPARE(model.data(model.index(0, 1), Qt::EditRole).toDouble(), 1234.5);
        // Neither a read-only cell nor a non-number is accepted; only one of these two refusals is
        // expected to add a PostFailed signal.
        QVERIFY(!model.setData(model.index(0, 0), "X"));
        QVERIFY(!model.setData(model.index(0, 1), "no es numero"));
        QCOMPARE(failed.count(), 2);
    }

    void followsTheDataSet()
    {
        auto cds = MakeLines();
        TDataSetModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.SetDataSet(cds.get());
        model.SetColumns(LineColumns());
        QSignalSpy current(&model, &TDataSetModel::CurrentRowChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        cds->Last();
        QCOMPARE(current.count(), 1);
        // The signal carries the 0-based row, so Last gives 2.
        QCOMPARE(current.last().first().toInt(), 2);
        QCOMPARE(model.CurrentRow(), 2);

        // A record being inserted shows at the place it will take.
        cds->First();
        // Inserting at the first record shows a new row 0 at once, before Post, and moves CAJA to
        // row 1.
        cds->Insert();
        QCOMPARE(model.rowCount(), 4);
        cds->FieldByName("Item.Code")->SetAsString("NUEVO");
        QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("NUEVO"));
        QCOMPARE(model.data(model.index(1, 0)).toString(), QStringLiteral("CAJA"));
        cds->Post();
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("NUEVO"));
        // Append adds a row at the end; Cancel takes it away again.
        cds->Append();
        QCOMPARE(model.rowCount(), 5);
        cds->Cancel();
        QCOMPARE(model.rowCount(), 4);

        // The current record is removed, bringing the count back to 3.
        cds->Delete();
        QCOMPARE(model.rowCount(), 3);

        // While controls are off the model keeps its shape; switching them on resets it once.
        const int resetsBefore = reset.count();
        // DisableControls nests: after two calls the model stays at 3 rows, reads for rows that no
        // longer exist give an invalid QVariant, and only the second EnableControls resets it.
        cds->DisableControls();
        cds->DisableControls();
        cds->EmptyDataSet();
        cds->AppendRecord({9, 9, "OTRO", 1.0});
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.data(model.index(2, 0)), QVariant());
        cds->EnableControls();
        QCOMPARE(reset.count(), resetsBefore);
        cds->EnableControls();
        QCOMPARE(reset.count(), resetsBefore + 1);
        // After the reset only the OTRO record remains.
        QCOMPARE(model.rowCount(), 1);

        // A refill from a packet and a filter both reset it.
        auto other = MakeLines();
        cds->SetData(other->Data());
        QCOMPARE(model.rowCount(), 3);
        // Two of the three records have ItemID 1.
        ApplyFilter(cds.get(), "ItemID={0}", {1});
        QCOMPARE(model.rowCount(), 2);
        cds->Close();
        // Closing empties the model, and with no record there is no current row, so it reports -1.
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.CurrentRow(), -1);
    }

    void masterDetailRowsByKeys()
    {
        auto detail = MakeLines();
        TClientDataSet master;
        master.FieldDefs().Add("ItemID", ftInteger);
        // The master's UnitID is Largeint and the detail's is Integer, yet keys still match by
        // value.
        master.FieldDefs().Add("UnitID", ftLargeint);
        master.FieldDefs().Add("Item.Code", ftString, 20);
        master.CreateDataSet();
        master.AppendRecord({1, 10, "CAJA"});
        master.AppendRecord({1, 11, "CAJA"});
        master.AppendRecord({3, 10, "SIN DETALLE"});

        TMasterDetailModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        TGridColumn code;
        code.Caption = QString::fromUtf8("Código");
        code.FieldName = "Item.Code";
        model.SetMaster(&master, {code});
        model.SetDetail(detail.get(), LineColumns());
        // Both key lists are split on ';', and the space after the ';' in the second list is
        // ignored.
        model.SetKeyFields("ItemID;UnitID", "ItemID; UnitID");
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.columnCount(), 1);
        const QModelIndex first = model.index(0, 0);
        // Master row (1,10) matches only the first detail record, whose quantity is 1234.5.
        QCOMPARE(model.rowCount(first), 1);
        QCOMPARE(model.columnCount(first), 2);
        QCOMPARE(model.data(model.index(0, 1, first)).toString(), QStringLiteral("1,234.500000"));
        QCOMPARE(model.parent(model.index(0, 1, first)), first);
        QCOMPARE(model.rowCount(model.index(1, 0)), 1);
        QCOMPARE(model.data(model.index(0, 1, model.index(1, 0))).toString(), QStringLiteral("3.000000"));
        // No detail record has keys (3,10), so the third master row has no children.
        QCOMPARE(model.rowCount(model.index(2, 0)), 0);

        detail->AppendRecord({3, 10, "SIN DETALLE", 5.0});
        // The child rows are rebuilt from the detail dataset after the append.
        QCOMPARE(model.rowCount(model.index(2, 0)), 1);
        master.Last();
        master.Delete();
        // Deleting the last master record removes it from the top level.
        QCOMPARE(model.rowCount(), 2);
    }
};

QTEST_GUILESS_MAIN(TestDataSetModel)
#include "tst_datasetmodel.moc"
