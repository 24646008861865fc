#include "ClientDataSet.h"
#include "CountFile.h"
#include "CountFileLookup.h"
#include "CountFileResolver.h"
#include "DataSetHelpers.h"
#include "DialogService.h"
#include "Exception.h"
#include "FormItemSearch.h"
#include "FormPhysicalEdit.h"
#include "FormPhysicalEditUploadFile.h"
#include "FormatSettings.h"
#include "Global.h"
#include "InventoryFixture.h"
#include "ItemReturnCDS.h"
#include "LookupComboBox.h"
#include "RemoteConnection.h"
#include "Session.h"
#include "SqliteDatabase.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>

namespace {

QString Label(QWidget *AForm, const char *AName) {
    auto *label = AForm->findChild<QLabel *>(QString::fromLatin1(AName));
    return label == nullptr ? QStringLiteral("<missing>") : label->text();
}

// Presses OK on the modal file window as soon as its worker has finished; `AErrors`, when given, receives
// the window's error rows first ("line: text").
void AcceptUploadWhenDone(QStringList *AErrors = nullptr) {
    auto *window = qobject_cast<TFormPhysicalEditUploadFile *>(QApplication::activeModalWidget());
    if (window == nullptr || window->InProcess()) {
        QTimer::singleShot(20, [AErrors] { AcceptUploadWhenDone(AErrors); });
        return;
    }
    if (AErrors != nullptr) {
        TClientDataSet *errors = window->cdsErrors();
        for (errors->First(); !errors->Eof(); errors->Next()) {
            *AErrors << errors->FieldByName(QStringLiteral("Line"))->AsString() + QStringLiteral(": ") +
                            errors->FieldByName(QStringLiteral("Value"))->AsString();
        }
    }
    window->findChild<QPushButton *>(QStringLiteral("cxButton_Ok"))->click();
    // OK does nothing when no line is usable: the window is left with Cancel instead of waiting forever.
    if (window->isVisible()) {
        window->findChild<QPushButton *>(QStringLiteral("cxButton_Cancel"))->click();
    }
}

} // namespace

class TestUploadFile : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TInventoryFixture> FFixture;

    /// Runs the window on a file until the worker has finished.
    std::unique_ptr<TFormPhysicalEditUploadFile> Process(const QString &AFileName) {
        auto form = std::make_unique<TFormPhysicalEditUploadFile>();
        form->SetFileName(AFileName);
        form->SetWarehouseID(TInventoryFixture::MainWarehouseID);
        QSignalSpy finished(form.get(), &TFormPhysicalEditUploadFile::ProcessFinished);
        form->LaunchProcessFile();
        if (!finished.wait(20000)) {
            qFatal("the upload worker did not finish");
        }
        return form;
    }

private slots:
    void initTestCase() {
        TInventoryFixture::UsePointDecimals();
        FFixture = std::make_unique<TInventoryFixture>();
    }
    void cleanupTestCase() { FFixture.reset(); }

    void fileEndToEnd();
    void closingRefusedWhileProcessing();
    void emptyFileAndNoSuccess();
    void unreadableFileIsReportedOnce();
    void editorSavesFileLinesTogether();
    void batchLookupMatchesSingleLookups();
    void errorGridIsReadable();
    void serialsAreCountedOnce();
    void secondConnectionKeepsTheOutcome();
};

void TestUploadFile::fileEndToEnd() {
    const QByteArray longLine(300, 'X');
    const QString path = FFixture->WriteFile(QStringLiteral("conteo.csv"),
                                             "750100,2\r\n"    // GALLETAS in CAJA: 2 boxes = 24 pieces
                                             "\r\n"            // empty: processed, nothing else
                                             "NOPE,1\r\n"      // unknown barcode
                                             "750130,1\r\n"    // a service: not inventoriable
                                             "750150,3\r\n"    // KILO with a variable factor
                                             "750110,0\r\n"    // REFRESCO in CAJA, 0 counts 1
                                             " 750100,5\r\n" + // leading blank: no such barcode
                                                 longLine +
                                                 "\r\n");
    TScriptedDialogService dialogs;
    auto form = Process(path);

    QCOMPARE(Label(form.get(), "cxLabel_ProcessCount"), QStringLiteral("8"));
    QCOMPARE(Label(form.get(), "cxLabel_SuccessfulCount"), QStringLiteral("2"));
    QCOMPARE(Label(form.get(), "cxLabel_ErrorCount"), QStringLiteral("5"));
    QCOMPARE(Label(form.get(), "cxLabel_ItemTotal").toDouble(), 2 + 1 + 1 + 3 + 1 + 5 + 1.0);
    auto *bar = form->findChild<QProgressBar *>(QStringLiteral("cxProgressBarMain"));
    QCOMPARE(bar->maximum(), 8);
    QCOMPARE(bar->value(), 8);
    QCOMPARE(bar->format(), QStringLiteral("8 de 8"));
    QVERIFY(!form->InProcess());
    QVERIFY(form->findChild<QPushButton *>(QStringLiteral("cxButton_Ok"))->isEnabled());
    QCOMPARE(dialogs.Messages().size(), 0);

    TClientDataSet *errors = form->cdsErrors();
    QStringList rows;
    for (errors->First(); !errors->Eof(); errors->Next()) {
        rows << errors->FieldByName("Line")->AsString() + u'|' + errors->FieldByName("Value")->AsString();
    }
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows.at(0), QStringLiteral("3|NOPE,1 >>>> Código de barras no encontrado"));
    QCOMPARE(rows.at(1), QStringLiteral("4|750130,1 >>>> El producto no es inventariable"));
    QCOMPARE(rows.at(2), QStringLiteral("5|750150,3 >>>> Producto con factor variable"));
    QCOMPARE(rows.at(3), QStringLiteral("7| 750100,5 >>>> Código de barras no encontrado"));
    QCOMPARE(rows.at(4), QStringLiteral("8|") + QString::fromLatin1(longLine.left(250)));

    TClientDataSet *items = form->cdsItems();
    QCOMPARE(items->RecordCount(), 2);
    QVERIFY(items->Locate("Item.Code", QStringLiteral("A100")));
    QCOMPARE(items->FieldByName("UnitID")->AsInteger(), 2);
    QCOMPARE(items->FieldByName("Quantity")->Value().ToDouble(), 2.0);
    QCOMPARE(items->FieldByName("QuantityItemUnit")->Value().ToDouble(), 24.0);
    QVERIFY(items->Locate("Item.Code", QStringLiteral("A101")));
    QCOMPARE(items->FieldByName("Quantity")->Value().ToDouble(), 1.0);
    QCOMPARE(items->FieldByName("QuantityItemUnit")->Value().ToDouble(), 12.0);
    // No cost of its own: the item's last cost.
    QCOMPARE(items->FieldByName("Cost")->Value().ToDouble(), 3.0);

    form->findChild<QPushButton *>(QStringLiteral("cxButton_Ok"))->click();
    QCOMPARE(form->result(), int(QDialog::Accepted));
}

void TestUploadFile::closingRefusedWhileProcessing() {
    QByteArray content;
    for (int i = 0; i < 200; ++i) {
        content += "750100,1\n";
    }
    const QString path = FFixture->WriteFile(QStringLiteral("largo.txt"), content);
    TScriptedDialogService dialogs;
    TFormPhysicalEditUploadFile form;
    form.SetFileName(path);
    form.SetWarehouseID(TInventoryFixture::MainWarehouseID);
    QSignalSpy finished(&form, &TFormPhysicalEditUploadFile::ProcessFinished);
    form.show();
    form.LaunchProcessFile();
    QVERIFY(form.InProcess());
    QVERIFY(!form.findChild<QPushButton *>(QStringLiteral("cxButton_Cancel"))->isEnabled());
    form.reject();
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    QVERIFY(finished.wait(20000));
    QCOMPARE(form.cdsItems()->RecordCount(), 200);
    QVERIFY(form.close());
}

void TestUploadFile::emptyFileAndNoSuccess() {
    TScriptedDialogService dialogs;
    for (const QByteArray &content :
         {QByteArray(), QByteArray("\xEF\xBB\xBF"), QByteArray("NOPE\n,\n,,,\n")}) {
        auto form = Process(FFixture->WriteFile(QStringLiteral("vacio.csv"), content));
        QCOMPARE(form->cdsItems()->RecordCount(), 0);
        QCOMPARE(Label(form.get(), "cxLabel_SuccessfulCount"), QStringLiteral("0"));
        // OK does nothing without a successful line.
        form->findChild<QPushButton *>(QStringLiteral("cxButton_Ok"))->click();
        QCOMPARE(form->result(), 0);
        if (content.size() > 3) {
            QCOMPARE(Label(form.get(), "cxLabel_ErrorCount"), QStringLiteral("3"));
        } else {
            QCOMPARE(Label(form.get(), "cxLabel_ProcessCount"), QStringLiteral("0"));
            QCOMPARE(form->cdsErrors()->RecordCount(), 0);
        }
    }
    QCOMPARE(dialogs.Messages().size(), 0);
}

void TestUploadFile::unreadableFileIsReportedOnce() {
    TScriptedDialogService dialogs;
    auto form = Process(FFixture->FilePath(QStringLiteral("no-existe.csv")));
    QCOMPARE(dialogs.Messages().size(), 1);
    QVERIFY(dialogs.LastMessage().Text.contains(QStringLiteral("no-existe.csv")));
    QVERIFY(!form->InProcess());
    QVERIFY(form->findChild<QPushButton *>(QStringLiteral("cxButton_Cancel"))->isEnabled());
    QCOMPARE(Label(form.get(), "cxLabel_ProcessCount"), QStringLiteral("0"));
}

// The editor's side: the file's lines keep the unit they were counted in (no line rule) and are stored in
// one save; when that save fails nothing of the file is stored and the line list shows the server's lines.
void TestUploadFile::editorSavesFileLinesTogether() {
    TScriptedDialogService dialogs;
    TFormPhysicalEdit form;
    form.LoadData();
    form.findChild<QLineEdit *>(QStringLiteral("edtDescription"))->setText(QStringLiteral("ARCHIVO"));
    form.findChild<TLookupComboBox *>(QStringLiteral("lcbType"))->SetEditValue(2);
    dialogs.AddAnswer(MsgBox::IDYES);
    form.Wizard()->ClickButton(TWizardControl::TButtonKind::Next);
    form.Action_AddExecute();
    FieldByNameEx(form.PIU(), QStringLiteral("Description"))->SetAsString(QStringLiteral("CARGA"));
    form.PIU()->Post();
    const QString uploadUUID = form.PIU()->FieldByName(QStringLiteral("UUID"))->AsString();
    // One scanned line first: the line rule converts GALLETAS to pieces and saves it at once.
    form.findChild<QLineEdit *>(QStringLiteral("edtCode"))->setText(QStringLiteral("750100"));
    form.edtCodeEnter();
    QCOMPARE(form.PIUD()->RecordCount(), 1);
    const QString storedLines = QStringLiteral(
        "SELECT COUNT(*) FROM PhysicalInventoryUploadDetail WHERE PhysicalInventoryUploadUUID=?");
    QCOMPARE(FFixture->Scalar(storedLines, {uploadUUID}).ToInt(), 1);

    // The server refuses REFRESCO, the second line of the file: the first one must not be stored either.
    FFixture->Db().Exec(QStringLiteral(
        "CREATE TRIGGER RefuseRefresco BEFORE INSERT ON PhysicalInventoryUploadDetail WHEN NEW.ItemID=101 "
        "BEGIN SELECT RAISE(ABORT, 'REFRESCO bloqueado'); END"));
    const QString path = FFixture->WriteFile(QStringLiteral("editor.csv"), "750100,2\n750110,3\n");
    dialogs.AddFileName(path);
    QTimer::singleShot(0, [] { AcceptUploadWhenDone(); });
    bool raised = false;
    try {
        form.Action_UploadFileExecute();
    } catch (const Exception &) {
        raised = true;
    }
    FFixture->Db().Exec(QStringLiteral("DROP TRIGGER RefuseRefresco"));
    QVERIFY(raised);
    QCOMPARE(FFixture->Scalar(storedLines, {uploadUUID}).ToInt(), 1);
    QCOMPARE(form.PIUD()->RecordCount(), 1);
    QVERIFY(form.isEnabled());

    dialogs.AddFileName(path);
    QTimer::singleShot(0, [] { AcceptUploadWhenDone(); });
    form.Action_UploadFileExecute();
    QVERIFY(form.isEnabled());
    QCOMPARE(form.PIUD()->RecordCount(), 3);
    QCOMPARE(FFixture->Scalar(storedLines, {uploadUUID}).ToInt(), 3);
    // The upload's "Cantidad" shows the server's sum of its lines right away, on the same upload.
    QCOMPARE(FieldByNameEx(form.PIU(), "UUID")->AsString(), uploadUUID);
    QCOMPARE(
        FieldByNameEx(form.PIU(), "QuantityItemUnit")->Value().ToDouble(),
        FFixture
            ->Scalar(QStringLiteral("SELECT SUM(QuantityItemUnit) FROM PhysicalInventoryUploadDetail WHERE "
                                    "PhysicalInventoryUploadUUID=?"),
                     {uploadUUID})
            .ToDouble());
    // Kept in CAJA as counted: the line rule would have turned the 2 boxes into 24 pieces.
    QCOMPARE(FFixture
                 ->Scalar(QStringLiteral("SELECT COUNT(*) FROM PhysicalInventoryUploadDetail WHERE "
                                         "PhysicalInventoryUploadUUID=? AND ItemID=100 AND UnitID=2 AND "
                                         "Quantity=2 AND QuantityItemUnit=24"),
                          {uploadUUID})
                 .ToInt(),
             1);
    QCOMPARE(FFixture
                 ->Scalar(QStringLiteral("SELECT COUNT(*) FROM PhysicalInventoryUploadDetail WHERE "
                                         "PhysicalInventoryUploadUUID=? AND ItemID=101 AND UnitID=2 AND "
                                         "Quantity=3 AND QuantityItemUnit=36"),
                          {uploadUUID})
                 .ToInt(),
             1);
}

void TestUploadFile::batchLookupMatchesSingleLookups() {
    TRemoteConnection connection(*ConfigurationIni, Session->ConnectionIdentity());
    connection.Open();
    // More unknown codes than one statement takes, so that the known ones land in a later batch; a quote in a
    // code stays text; a code may come twice.
    QStringList codes;
    for (int i = 0; i < TCountFileLookup::BatchSize + 20; ++i) {
        codes << QStringLiteral("Z%1").arg(i);
    }
    codes << QStringLiteral("O'NEIL") << QStringLiteral("750100") << QStringLiteral("750101")
          << QStringLiteral("750110") << QStringLiteral("750150") << QStringLiteral("750100")
          << QStringLiteral("ref-7a") << QStringLiteral("REF-7A");
    // Barcodes compare ignoring case: a code typed in lower case finds the upper-case barcode.
    FFixture->Db().Exec(
        QStringLiteral("INSERT INTO ItemBarcode (ID, UUID, ItemID, UnitID, Barcode, RecordStatusID) "
                       "VALUES (90, 'B-90', 101, 2, 'REF-7A', 1)"));
    TCountFileLookup lookup(connection, TInventoryFixture::MainWarehouseID);
    lookup.Prefetch(codes);
    for (const QString &code : codes) {
        QVERIFY2(lookup.Knows(code), qPrintable(code));
    }

    for (const QString code :
         {"750100", "750101", "750110", "750150", "ref-7a", "REF-7A", "O'NEIL", "Z3", "NEVER-ASKED"}) {
        auto batch = CreateItemReturnCDS();
        auto single = CreateItemReturnCDS();
        const bool found = TFormItemSearch::LookupItemByBarcode(code, TInventoryFixture::MainWarehouseID,
                                                                single.get(), &connection);
        QCOMPARE(lookup.AppendItem(code, batch.get()), found);
        QCOMPARE(batch->RecordCount(), single->RecordCount());
        if (!found) {
            continue;
        }
        for (TField *field : single->Fields()) {
            QCOMPARE(batch->FieldByName(field->FieldName())->AsString() + u'|' + field->FieldName(),
                     field->AsString() + u'|' + field->FieldName());
        }
    }
    // The conversions of the items counted in another unit than their base unit came with the batch.
    QCOMPARE(static_cast<double>(CountLineBaseUnitFactor(lookup.Conversions(100), 2, 1)), 12.0);
    QCOMPARE(static_cast<double>(CountLineBaseUnitFactor(lookup.Conversions(101), 2, 1)), 12.0);
    QVERIFY_THROWS_EXCEPTION(Exception, CountLineBaseUnitFactor(lookup.Conversions(105), 3, 1));
    connection.Close();
    FFixture->Db().Exec(QStringLiteral("DELETE FROM ItemBarcode WHERE ID=90"));
}

// After a load with errors the line column shows its whole caption and the reason column takes the rest of
// the grid's width, so the reasons are not cut; widening the window widens only the reason column.
void TestUploadFile::errorGridIsReadable() {
    TScriptedDialogService dialogs;
    auto form =
        Process(FFixture->WriteFile(QStringLiteral("errores.csv"), "NOPE,1\r\n750130,1\r\n750150,3\r\n"));
    QCOMPARE(form->cdsErrors()->RecordCount(), 3);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCOMPARE(form->size(), QSize(744, 441));
    auto *grid = form->findChild<QTableView *>(QStringLiteral("cxGrid_Errors"));
    QVERIFY(grid != nullptr);
    QHeaderView *header = grid->horizontalHeader();
    const int margin = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    QCOMPARE(grid->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Número de Renglón"));
    const int captionWidth = header->fontMetrics().horizontalAdvance(QStringLiteral("Número de Renglón"));
    QVERIFY2(header->sectionSize(0) >= captionWidth + margin,
             qPrintable(QString::number(header->sectionSize(0))));
    QCOMPARE(header->sectionSize(0) + header->sectionSize(1), grid->viewport()->width());
    const QFontMetrics cells = grid->fontMetrics();
    for (int row = 0; row < grid->model()->rowCount(); ++row) {
        const QString reason = grid->model()->index(row, 1).data().toString();
        QVERIFY2(cells.horizontalAdvance(reason) + margin <= header->sectionSize(1), qPrintable(reason));
    }

    const int lineWidth = header->sectionSize(0);
    form->resize(1000, 441);
    QTRY_COMPARE(header->sectionSize(0) + header->sectionSize(1), grid->viewport()->width());
    QCOMPARE(header->sectionSize(0), lineWidth);
}

// A file line that names a serial (its code is no barcode) is refused when the inventory counts that serial
// already or an earlier line of the file does; the other serial lines are stored.
void TestUploadFile::serialsAreCountedOnce() {
    // A second unit of TELEFONO in stock, for this test only.
    FFixture->Db().Exec(QStringLiteral(
        "INSERT INTO InventoryOnHandDetail (ID, UUID, StoreID, InventoryOnHandID, InventoryOnHandUUID, "
        "Serial,"
        " Cost, RecordStatusID) SELECT 601, 'SERIE-2', 1, 501, UUID, 'SN-2', 450, 1 FROM InventoryOnHand"
        " WHERE ID=501"));
    FFixture->Db().Exec(QStringLiteral(
        "INSERT INTO InventoryOnHandUnitDetail (ID, UUID, InventoryOnHandID, InventoryOnHandUUID,"
        " InventoryOnHandDetailID, InventoryOnHandDetailUUID, UnitID, Quantity, QuantityItemUnit)"
        " SELECT 702, 'SERIE-2-U', 501, UUID, 601, 'SERIE-2', 1, 1, 1 FROM InventoryOnHand WHERE ID=501"));

    TScriptedDialogService dialogs;
    TFormPhysicalEdit form;
    form.LoadData();
    form.findChild<QLineEdit *>(QStringLiteral("edtDescription"))->setText(QStringLiteral("SERIES"));
    form.findChild<TLookupComboBox *>(QStringLiteral("lcbType"))->SetEditValue(2);
    dialogs.AddAnswer(MsgBox::IDYES);
    form.Wizard()->ClickButton(TWizardControl::TButtonKind::Next);
    form.Action_AddExecute();
    FieldByNameEx(form.PIU(), QStringLiteral("Description"))->SetAsString(QStringLiteral("PASILLO 3"));
    form.PIU()->Post();
    form.findChild<QLineEdit *>(QStringLiteral("edtCode"))->setText(QStringLiteral("SN-1"));
    form.edtCodeEnter();
    QCOMPARE(form.PIUD()->RecordCount(), 1);

    dialogs.AddFileName(
        FFixture->WriteFile(QStringLiteral("series.csv"), "SN-1,1\nSN-2,5\nSN-2,1\nSN-2,1\n"));
    QStringList errors;
    QTimer::singleShot(0, [&errors] { AcceptUploadWhenDone(&errors); });
    form.Action_UploadFileExecute();
    QCOMPARE(
        errors,
        (QStringList{QStringLiteral("1: ") +
                         TCountFile::ErrorText(QStringLiteral("SN-1,1"),
                                               "La serie SN-1 ya fue contada en la carga 'PASILLO 3'"),
                     QStringLiteral("2: ") +
                         TCountFile::ErrorText(QStringLiteral("SN-2,5"),
                                               "La serie SN-2 es una sola unidad: la cantidad debe ser 1"),
                     QStringLiteral("4: ") +
                         TCountFile::ErrorText(QStringLiteral("SN-2,1"),
                                               "La serie SN-2 ya fue contada en la carga 'PASILLO 3'")}));
    const QString uploadUUID = form.PIU()->FieldByName(QStringLiteral("UUID"))->AsString();
    QCOMPARE(FFixture
                 ->Scalar(QStringLiteral("SELECT GROUP_CONCAT(Serial, ',') FROM (SELECT Serial FROM"
                                         " PhysicalInventoryUploadDetail WHERE PhysicalInventoryUploadUUID=?"
                                         " AND InventoryOnHandDetailID IN (600, 601) ORDER BY Serial)"),
                          {uploadUUID})
                 .ToString(),
             QStringLiteral("SN-1,SN-2"));

    FFixture->Db().Exec(QStringLiteral("DELETE FROM InventoryOnHandUnitDetail WHERE ID=702"));
    FFixture->Db().Exec(QStringLiteral("DELETE FROM InventoryOnHandDetail WHERE ID=601"));
}

// A file of more codes than one statement takes, resolved on one connection, with connections that ask for
// the lines' codes ahead (in their sorted order, so that the third line's code comes in the last batch), with
// none of them and with only one of them: the counters, the refused lines and every field of every record
// agree. The codes that matter come back in later batches, in another case and twice; unknown codes, a
// serial in stock counted twice, a variable factor and a service are refused.
void TestUploadFile::secondConnectionKeepsTheOutcome() {
    FFixture->Db().Exec(
        QStringLiteral("INSERT INTO ItemBarcode (ID, UUID, ItemID, UnitID, Barcode, RecordStatusID) "
                       "VALUES (92, 'B-92', 101, 2, 'REF-9B', 1)"));
    // The codes that matter come again or first after the first batch (which takes `BatchSize` new codes).
    constexpr int batch = TCountFileLookup::BatchSize;
    QStringList lines;
    for (int i = 0; i < batch + 100; ++i) {
        lines << QStringLiteral("NO-%1,1").arg(i);
    }
    const QList<std::pair<int, QString>> placed = {
        {2, QStringLiteral("ref-9b,2")},          {9, QStringLiteral("750100,2")},
        {batch + 5, QStringLiteral("750150,3")},  {batch + 60, QStringLiteral("750110,3")},
        {batch + 80, QStringLiteral("REF-9B,1")}, {batch + 90, QStringLiteral("750100,4")},
        {batch + 95, QStringLiteral("750130,1")}, {batch + 97, QStringLiteral("SN-1,1")},
        {batch + 98, QStringLiteral("SN-1,1")},   {batch + 99, QString()}};
    for (const auto &[index, line] : placed) {
        lines[index] = line;
    }

    struct TOutcome {
        QStringList Counters;
        QStringList Rejections;
        QStringList Records;
    };
    const auto resolve = [&](const TCountFileResolver::TConnectionFactory &AFactory) {
        TRemoteConnection connection(*ConfigurationIni, Session->ConnectionIdentity());
        connection.Open();
        TCountFileResolver resolver(*connection.Server(), TInventoryFixture::MainWarehouseID);
        resolver.SetPrefetchConnection(AFactory);
        resolver.Run(lines, u'.');
        TOutcome outcome;
        outcome.Counters = {QString::number(resolver.ProcessedLines()),
                            QString::number(resolver.SuccessfulLines()),
                            QString::number(resolver.ErrorLines()),
                            QString::number(static_cast<double>(resolver.ItemTotal()))};
        for (const TCountFileRejection &rejection : resolver.Rejections()) {
            outcome.Rejections << QString::number(rejection.Line) + u'|' + rejection.Text;
        }
        TItemReturnCDS *items = resolver.Items();
        for (items->First(); !items->Eof(); items->Next()) {
            QStringList values;
            for (TField *field : items->Fields()) {
                values << field->FieldName() + u'=' + field->AsString();
            }
            outcome.Records << values.join(u';');
        }
        connection.Close();
        return outcome;
    };

    const TOutcome single = resolve(nullptr);
    // The lines the file counts: REF-9B twice (once typed in lower case), GALLETAS twice, REFRESCO, SN-1
    // once.
    QCOMPARE(single.Counters, (QStringList{QString::number(batch + 100), QStringLiteral("6"),
                                           QString::number(batch + 93), QString::number(batch + 108)}));
    QCOMPARE(single.Rejections.size(), batch + 93);
    QVERIFY(single.Rejections.contains(QString::number(batch + 6) +
                                       QStringLiteral("|750150,3 >>>> Producto con factor variable")));
    QVERIFY(single.Rejections.contains(QString::number(batch + 96) +
                                       QStringLiteral("|750130,1 >>>> El producto no es inventariable")));
    QVERIFY(single.Records.first().contains(QStringLiteral("ItemID=101;")));

    const TOutcome ahead = resolve(
        [] { return std::make_unique<TRemoteConnection>(*ConfigurationIni, Session->ConnectionIdentity()); });
    QCOMPARE(ahead.Counters, single.Counters);
    QCOMPARE(ahead.Rejections, single.Rejections);
    QCOMPARE(ahead.Records, single.Records);

    const TOutcome withoutSecond = resolve([]() -> std::unique_ptr<TRemoteConnection> {
        throw Exception(QStringLiteral("no second connection"));
    });
    QCOMPARE(withoutSecond.Counters, single.Counters);
    QCOMPARE(withoutSecond.Rejections, single.Rejections);
    QCOMPARE(withoutSecond.Records, single.Records);

    // Of the connections that ask ahead only the first can be made: the batches the others would have
    // asked for are asked for by the resolving connection.
    std::atomic<int> made = 0;
    const TOutcome oneAhead = resolve([&made]() -> std::unique_ptr<TRemoteConnection> {
        if (made++ > 0) {
            throw Exception(QStringLiteral("no third connection"));
        }
        return std::make_unique<TRemoteConnection>(*ConfigurationIni, Session->ConnectionIdentity());
    });
    QVERIFY(made >= 1);
    QCOMPARE(oneAhead.Counters, single.Counters);
    QCOMPARE(oneAhead.Rejections, single.Rejections);
    QCOMPARE(oneAhead.Records, single.Records);

    FFixture->Db().Exec(QStringLiteral("DELETE FROM ItemBarcode WHERE ID=92"));
}

QTEST_MAIN(TestUploadFile)
#include "tst_uploadfile.moc"
