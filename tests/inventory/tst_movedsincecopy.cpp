// Stock moved in the warehouse while a count runs: another inventory's adjustment and an external sale,
// shown by the comparison and taken into account, or not, by the adjustment.

#include "AdminToolRun.h"
#include "ClientDataSet.h"
#include "CompareGrid.h"
#include "CompareRules.h"
#include "DataSetHelpers.h"
#include "DialogService.h"
#include "FormPhysicalEdit.h"
#include "FormatSettings.h"
#include "Global.h"
#include "InventoryFixture.h"
#include "SqliteDatabase.h"

#include <QFont>
#include <QTest>

namespace {} // namespace

// Test methods run in declaration order on one shared fixture, so the second test starts from the
// stock the first one leaves, which is 0 pieces of GALLETAS.
class TestMovedSinceCopy : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TInventoryFixture> FFixture;

    std::unique_ptr<TAdminToolRun> FTool;

    // Runs the command-line tool against the fixture's database and returns its exit status and
    // its standard output and error text.
    TAdminToolResult RunTool(const QStringList &AArgs) { return FTool->Run(AArgs); }

    // The stock of GALLETAS in the main warehouse.
    double GalletasStock() {
        // The query targets item 100 in warehouse 11, the same pair the sale and the movement rows
        // post to. Any of those postings therefore shows up here directly.
        return FFixture
            ->Scalar(QStringLiteral("SELECT Quantity FROM InventoryOnHand WHERE ItemID=100 AND "
                                    "WarehouseID=11"))
            .ToDouble();
    }

    // A partial count of GALLETAS: one box of 12 pieces scanned against a copy of 24.
    std::unique_ptr<TFormPhysicalEdit> CountOneBox(const QString &ADescription) {
        std::unique_ptr<TFormPhysicalEdit> form = TInventoryFixture::EditorWithUpload(ADescription);
        // Scanning the box barcode counts 12 pieces. Against a copy of 24, each form built here
        // carries a difference of -12.
        TInventoryFixture::Scan(form.get(), QStringLiteral("750100"));
        return form;
    }

private slots:
    void initTestCase() {
        TInventoryFixture::UsePointDecimals();
        FFixture = std::make_unique<TInventoryFixture>();
        FTool = std::make_unique<TAdminToolRun>(*FFixture);
    }
    void cleanupTestCase() { FFixture.reset(); }

    void movesDuringTheCountComparedAndAppliedOnEitherBase();
    void postMovementRefusesAndStoresNothing_data();
    void postMovementRefusesAndStoresNothing();
};

// Both forms copy 24 pieces before anything moves. Then the stock changes by -12 from the other
// inventory and -2 from the sale. Each form later applies its adjustment on a different base, so
// the stock ends at 12 and then at 0.
void TestMovedSinceCopy::movesDuringTheCountComparedAndAppliedOnEitherBase() {
    TScriptedDialogService dialogs;
    // Two counts of the same stock start (copies of 24 pieces), each counts one box.
    std::unique_ptr<TFormPhysicalEdit> againstCopy = CountOneBox(QStringLiteral("CONTRA LA COPIA"));
    std::unique_ptr<TFormPhysicalEdit> againstStock = CountOneBox(QStringLiteral("CONTRA LA EXISTENCIA"));

    // Meanwhile another inventory, started later, posts its own shortage of 12: nothing moved since its copy,
    // so nothing is asked and its messages are those of any adjustment.
    std::unique_ptr<TFormPhysicalEdit> other = CountOneBox(QStringLiteral("OTRO CONTEO"));
    // Comparing first is needed before applying. The single queued YES answers the confirmation,
    // and no base question follows.
    other->Action_ExecuteCompareExecute();
    dialogs.Clear();
    dialogs.AddAnswer(MsgBox::IDYES);
    other->btnApplyAdjustsClick();
    QCOMPARE(other->result(), 1);
    // The third message is the generated-movement notice, which carries the quantity. Here it is
    // -12 because 12 were counted against 24.
    QCOMPARE(dialogs.Messages().size(), 3);
    QVERIFY2(dialogs.Messages().at(2).Text.endsWith(QStringLiteral("' por -12 unidades")),
             qPrintable(dialogs.Messages().at(2).Text));
    // No posted document records a base yet. Adjustments without moves since their copy leave
    // AdjustBase empty.
    QCOMPARE(FFixture->Count(QStringLiteral("InventoryDocument"), QStringLiteral("AdjustBase IS NOT NULL")),
             0);
    QCOMPARE(GalletasStock(), 12.0);

    // ... and the register sells 2 pieces.
    const QString sale = FFixture->WriteFile(QStringLiteral("venta.csv"), "A100,2\n");
    const TAdminToolResult posted =
        RunTool({QStringLiteral("post-movement"), QStringLiteral("%address"), QStringLiteral("--store"),
                 QStringLiteral("1"), QStringLiteral("--warehouse"), QStringLiteral("11"),
                 QStringLiteral("--type"), QStringLiteral("salida"), sale});
    // On success the tool prints only the new document's folio. It must match the sale document,
    // which is the one document of type 62 at this point.
    QVERIFY2(posted.Status == 0, qPrintable(posted.Err));
    QCOMPARE(posted.Out.trimmed(),
             FFixture->Scalar(QStringLiteral("SELECT Folio FROM InventoryDocument WHERE DocumentTypeID=62"))
                 .ToString());
    QCOMPARE(GalletasStock(), 10.0);

    // The comparison shows both moves since the copy, marked, and says how many items moved.
    againstStock->Action_ExecuteCompareExecute();
    // From this form's point of view, the moves since its copy are -12 from the other inventory
    // and -2 from the sale, which gives -14.
    auto *grid = Child<TCompareGrid>(againstStock.get(), "cxGridCompare");
    TCompareModel *summary = grid->SummaryModel();
    int movedColumn = -1;
    // The column is found by its header text rather than a fixed index. If the header is absent,
    // movedColumn stays -1 and the check below fails.
    for (int c = 0; c < summary->columnCount(); ++c) {
        if (summary->headerData(c, Qt::Horizontal).toString() == QStringLiteral("Mov. posteriores")) {
            movedColumn = c;
        }
    }
    QVERIFY(movedColumn >= 0);
    QCOMPARE(summary->rowCount(), 1);
    // The grid shows the quantity with six decimals. The command-line output below prints the same
    // value as a plain -14.
    QCOMPARE(summary->data(summary->index(0, movedColumn)).toString(), QStringLiteral("-14.000000"));
    // The moved item is marked three ways: a bold summary row, a tinted moved column, and a bold
    // first detail row.
    QVERIFY(summary->data(summary->index(0, 0), Qt::FontRole).value<QFont>().bold());
    QCOMPARE(summary->data(summary->index(0, movedColumn), Qt::BackgroundRole).value<QColor>(),
             CompareMovedBackground());
    QVERIFY(grid->DetailModel()->data(grid->DetailModel()->index(0, 0), Qt::FontRole).value<QFont>().bold());
    QVERIFY2(againstStock->Wizard()->InfoPanelText().endsWith(
                 QStringLiteral(": 1 producto con movimientos posteriores a la copia")),
             qPrintable(againstStock->Wizard()->InfoPanelText()));

    // Support staff read the same comparison from the command line.
    const TAdminToolResult compared = RunTool({QStringLiteral("compare"), QStringLiteral("%address"),
                                               QStringLiteral("--inventory"), againstCopy->UUID()});
    QVERIFY2(compared.Status == 0, qPrintable(compared.Err));
    // The output is tab-separated with a header line. The row reads: copy 24, counted 12,
    // difference -12, moved since copy -14. This is taken before the entry posted below adds +2 to
    // againstCopy's moves.
    QCOMPARE(compared.Out, QStringLiteral("Código\tUnidad\tTeórico\tContado\tDiferencia\tMov. posteriores\n"
                                          "A100\tPIEZA\t24\t12\t-12\t-14\n"));

    // Asked for the base, "Cancelar" applies nothing.
    dialogs.Clear();
    // The first answer confirms applying and the second answers the base question. CANCEL stops
    // the apply with result 0 and posts nothing.
    dialogs.AddAnswer(MsgBox::IDYES);
    dialogs.AddAnswer(MsgBox::IDCANCEL);
    againstStock->btnApplyAdjustsClick();
    QCOMPARE(againstStock->result(), 0);
    QCOMPARE(dialogs.Messages().size(), 2);
    QVERIFY(dialogs.Messages().at(1).Text.startsWith(
        QStringLiteral("1 producto tuvo movimientos de existencias")));
    QCOMPARE(MsgBox::Buttons(dialogs.Messages().at(1).Flags), MsgBox::MB_YESNOCANCEL);
    // Only the other inventory's document of these types exists, so cancelling left no trace.
    QCOMPARE(
        FFixture->Count(QStringLiteral("InventoryDocument"), QStringLiteral("DocumentTypeID IN (59, 60)")),
        1);

    // Against the current stock: counted 12 - (24 - 14) = 2 come in, and the stock equals the count after the
    // sale.
    dialogs.Clear();
    // NO to the base question picks the current stock. The current stock is 10 and 12 were
    // counted, so an entry of 2 is posted. That equals 12 - (24 - 14).
    dialogs.AddAnswer(MsgBox::IDYES);
    dialogs.AddAnswer(MsgBox::IDNO);
    againstStock->btnApplyAdjustsClick();
    QCOMPARE(againstStock->result(), 1);
    QCOMPARE(dialogs.Messages().size(), 4);
    const QString entryMessage = dialogs.Messages().at(3).Text;
    QVERIFY2(entryMessage.startsWith(QStringLiteral("Se generó el movimiento de entrada '")) &&
                 entryMessage.contains(QStringLiteral("' por 2 unidades, contra la existencia actual con los "
                                                      "movimientos posteriores a la copia hasta el ")),
             qPrintable(entryMessage));
    QCOMPARE(GalletasStock(), 12.0);
    // The chosen base is stored on the header as AdjustBase=2, together with a note naming that
    // base.
    QCOMPARE(
        FFixture->Count(QStringLiteral("InventoryDocument"),
                        QStringLiteral("DocumentTypeID=60 AND Quantity=2 AND AdjustBase=2 AND Notes LIKE "
                                       "'Ajuste contra la existencia actual%'")),
        1);
    // The matching order row of type 78 carries the same quantity and base as the header.
    QCOMPARE(FFixture->Count(QStringLiteral("InventoryDocumentOrder"),
                             QStringLiteral("DocumentTypeID=78 AND Quantity=2 AND AdjustBase=2")),
             1);

    // Against the copy: the differences as compared, the documents of any adjustment (that entry of 2 is one
    // more move since this count's copy).
    againstCopy->Action_ExecuteCompareExecute();
    // Moves since this copy are now -12 - 2 + 2 = -12, because the entry of 2 just posted by
    // againstStock counts too.
    QCOMPARE(FieldByNameEx(againstCopy->Compare(), "QuantityMovedSinceCopy")->Value().ToDouble(), -12.0);
    dialogs.Clear();
    // YES to the base question keeps the copy as base. The compared difference of -12 is applied
    // unchanged and stored as AdjustBase=1.
    dialogs.AddAnswer(MsgBox::IDYES);
    dialogs.AddAnswer(MsgBox::IDYES);
    againstCopy->btnApplyAdjustsClick();
    QCOMPARE(againstCopy->result(), 1);
    QCOMPARE(dialogs.Messages().size(), 4);
    QVERIFY2(dialogs.Messages().at(3).Text.endsWith(
                 QStringLiteral("' por -12 unidades, contra la copia del inventario teórico")),
             qPrintable(dialogs.Messages().at(3).Text));
    QCOMPARE(FFixture->Count(QStringLiteral("InventoryDocument"),
                             QStringLiteral("DocumentTypeID=59 AND Quantity=-12 AND AdjustBase=1")),
             1);
    // The detail line shows -12 both as entered and in the item's unit, since the count was made
    // in base pieces.
    QCOMPARE(FFixture
                 ->Scalar(QStringLiteral(
                     "SELECT COUNT(*) FROM InventoryDocumentDetail D INNER JOIN InventoryDocument"
                     " H ON H.UUID=D.InventoryDocumentUUID WHERE H.AdjustBase=1 AND"
                     " D.Quantity=-12 AND D.QuantityItemUnit=-12"))
                 .ToInt(),
             1);
    // The stock goes from 12 to 0 because the copy-based -12 ignores the moves since the copy.
    QCOMPARE(GalletasStock(), 0.0);
}

// All rows post an "entrada" to store 1. A row with a refusal must leave documents, detail lines
// and stock untouched.
void TestMovedSinceCopy::postMovementRefusesAndStoresNothing_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("refusal"); // empty: stored
    QTest::addColumn<double>("moved");    // base units the movement adds to GALLETAS
    const QStringList main{QStringLiteral("--warehouse"), QStringLiteral("11")};
    // One box by barcode (12) plus 3 pieces by code gives 15. The blank line is skipped, so two
    // detail lines are stored.
    QTest::newRow("a barcode in boxes, an item in pieces, blank lines")
        << QByteArray("\xEF\xBB\xBF"
                      "750100,1\n\nA100,3,PZA\n")
        << main << QString() << 15.0;
    QTest::newRow("unknown item") << QByteArray("A100,1\nNOPE,1\n") << main
                                  << QStringLiteral("El producto NOPE de la línea 2 no existe") << 0.0;
    QTest::newRow("unknown unit") << QByteArray("A100,1,LITRO\n") << main
                                  << QStringLiteral("La unidad LITRO de la línea 1 no existe") << 0.0;
    QTest::newRow("a unit the item lacks")
        << QByteArray("A100,1,PAQ\n") << main
        << QStringLiteral("La unidad PAQ de la línea 1 no es una unidad del producto A100") << 0.0;
    QTest::newRow("negative quantity")
        << QByteArray("A100,-3\n") << main
        << QStringLiteral("La cantidad -3 de la línea 1 debe ser mayor que cero") << 0.0;
    QTest::newRow("quantity not a number")
        << QByteArray("\nA100,dos\n") << main
        << QStringLiteral("La cantidad \"dos\" de la línea 2 no es un número") << 0.0;
    QTest::newRow("quantity past what the stock holds")
        << QByteArray("A100,1e308\n") << main
        << QStringLiteral("La cantidad 1e308 de la línea 1 excede el máximo permitido") << 0.0;
    // The piece unit admits zero decimals, so half a piece is refused rather than rounded.
    QTest::newRow("a fraction of a piece")
        << QByteArray("A100,0.5\n") << main
        << QStringLiteral("La cantidad 0.5 de la línea 1 tiene más decimales de los que admite la unidad (0)")
        << 0.0;
    QTest::newRow("serial-tracked item")
        << QByteArray("S102,1\n") << main
        << QStringLiteral("El producto S102 de la línea 1 se controla por serie, lote o pedimento") << 0.0;
    QTest::newRow("unknown warehouse")
        << QByteArray("A100,1\n") << QStringList{QStringLiteral("--warehouse"), QStringLiteral("99")}
        << QStringLiteral("El almacén 99 no existe") << 0.0;
    QTest::newRow("not UTF-8") << QByteArray("A100,1\nCAF\xC9,1\n") << main
                               << QStringLiteral("no está en UTF-8 (línea 2)") << 0.0;
}

// Counts and stock are read before the run, so each row checks only its own effect whatever
// earlier rows or the first test stored.
void TestMovedSinceCopy::postMovementRefusesAndStoresNothing() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, options);
    QFETCH(QString, refusal);
    QFETCH(double, moved);
    const int documents = FFixture->Count(QStringLiteral("InventoryDocument"));
    const int lines = FFixture->Count(QStringLiteral("InventoryDocumentDetail"));
    const double stock = GalletasStock();
    const QString path = FFixture->WriteFile(QStringLiteral("movimiento.csv"), file);
    // The row's options are appended after the file path, so the warehouse option follows the
    // positional file argument.
    const TAdminToolResult r = RunTool(
        QStringList{QStringLiteral("post-movement"), QStringLiteral("%address"), QStringLiteral("--store"),
                    QStringLiteral("1"), QStringLiteral("--type"), QStringLiteral("entrada"), path} +
        options);
    if (refusal.isEmpty()) {
        QVERIFY2(r.Status == 0, qPrintable(r.Err));
        // The printed folio must identify exactly one stored document.
        QCOMPARE(FFixture->Count(QStringLiteral("InventoryDocument"), QStringLiteral("Folio=?"),
                                 {r.Out.trimmed()}),
                 1);
    } else {
        // A refusal exits with status 1, reports the reason on the error stream and prints no
        // folio.
        QCOMPARE(r.Status, 1);
        QVERIFY2(r.Err.contains(refusal), qPrintable(r.Err));
        QVERIFY(r.Out.isEmpty());
    }
    QCOMPARE(FFixture->Count(QStringLiteral("InventoryDocument")), documents + (refusal.isEmpty() ? 1 : 0));
    // A stored row adds one header and one detail line per non-blank input line, which is two for
    // the only stored row.
    QCOMPARE(FFixture->Count(QStringLiteral("InventoryDocumentDetail")), lines + (refusal.isEmpty() ? 2 : 0));
    QCOMPARE(GalletasStock(), stock + moved);
}

QTEST_MAIN(TestMovedSinceCopy)
#include "tst_movedsincecopy.moc"
