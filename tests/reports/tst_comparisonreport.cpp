/*
 * Prints report type 84 from a demo-seeded application server and checks the PDF's text through
 * pdftotext. initTestCase sets dot and comma separators, starts one TReportServerFixture seeded
 * with the demo data for the whole class, and picks the first physical inventory; cleanupTestCase
 * stops the server. Print renders into an in-memory buffer and returns the extracted layout text,
 * while Scalar reads expected values straight from the database, binding the inventory UUID. The
 * slots run in declaration order, and that order matters: the first prints before any comparison
 * exists, and the second runs the server's comparison and then checks titles, row count, totals
 * and page footers.
 */
#include "DataModuleReport.h"
#include "DemoSeed.h"
#include "FormatFloat.h"
#include "FormatSettings.h"
#include "PdfText.h"
#include "ReportServerFixture.h"
#include "Util.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QTimer>
#include <QRegularExpression>
#include <QTest>

// The comparison report (type 84) as the demo server holds it, printed to PDF for the demo inventory.
class TestComparisonReport : public QObject {
    Q_OBJECT

private:
    // Shared by every test, and its database persists between them, so the comparison run by one
    // test is visible to the next.
    std::unique_ptr<TReportServerFixture> FServer;
    QString FInventory;

    QString Print()
    {
        TDataModuleReport module(FServer->Environment());
        QBuffer pdf;
        pdf.open(QIODevice::WriteOnly);
        // The key list pairs a placeholder name with its value, binding the inventory UUID; false
        // is the reprint flag, and the buffer receives the PDF instead of a preview being shown.
        module.Print(84, {Variant("@PhysicalInventory.UUID"), Variant(FInventory)}, false, &pdf);
        // KOLM_REPORT_PDF keeps the last PDF for a look (docs/screenshots are made from it).
        if (qEnvironmentVariableIsSet("KOLM_REPORT_PDF")) {
            QFile keep(qEnvironmentVariable("KOLM_REPORT_PDF"));
            if (keep.open(QIODevice::WriteOnly)) {
                keep.write(pdf.data());
            }
        }
        QString error;
        const QString text = PdfText(pdf.data(), &error);
        // An empty text means extraction failed; the warning shows why, and the caller's contains
        // checks then fail.
        if (text.isEmpty()) {
            qWarning("%s", qPrintable(error));
        }
        return text;
    }

    // Each query passed here must have exactly one ? placeholder, which is bound to the inventory
    // UUID.
    Variant Scalar(const QString &ASql)
    {
        TSqliteDatabase db(FServer->DatabaseFile());
        return db.Scalar(ASql, {Variant(FInventory)});
    }

private slots:
    void initTestCase()
    {
        FormatSettings fs;
        fs.DecimalSeparator = QChar(0x2E);  // "."
        fs.ThousandSeparator = QChar(0x2C); // ","
        FormatSettings::SetOverride(fs);
        // The seed writes the demo data into the database file before the server opens it.
        FServer = std::make_unique<TReportServerFixture>([](const QString &AFile) { TDemoSeed::SeedDemo(AFile); });
        TSqliteDatabase db(FServer->DatabaseFile());
        // The lowest-ID inventory is the one every test prints.
        FInventory = db.Scalar(QStringLiteral("SELECT UUID FROM PhysicalInventory ORDER BY ID LIMIT 1")).ToString();
        QVERIFY(!FInventory.isEmpty());
    }

    void cleanupTestCase() { FServer.reset(); }

    void beforeTheComparisonTheReportHasNoRows()
    {
        // simplified turns the layout's runs of blanks and line breaks into single spaces, so
        // phrases split by the layout still match.
        const QString text = Print().simplified();
        QVERIFY2(text.contains(QStringLiteral("Comparación de inventario físico")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Totales (0 artículos)")));
        // With no rows the cost total is zero, and the amount in words says so.
        QVERIFY(text.contains(QStringLiteral("CERO PESOS 00/100 M.N.")));
    }

    void comparisonRowsTotalsAndWords()
    {
        {
            // A connection of its own, opened and closed around the call, runs the server's
            // comparison for the inventory; the printing module then makes its own connection.
            auto environment = FServer->Environment();
            std::unique_ptr<TRemoteConnection> own = environment.NewConnection();
            own->Open();
            own->Server()->POS_ExecutePhysicalInventoryCompare(Variant::Null(), FInventory);
            own->Close();
        }
        // The raw layout text is kept for counting form feeds, which simplified would turn into
        // spaces.
        const QString layout = Print();
        const QString text = layout.simplified();

        // Title: store, warehouse, description, type and the copy's date.
        const QString store = Scalar(QStringLiteral("SELECT S.Name FROM PhysicalInventory PI INNER JOIN Store S "
                                                    "ON S.ID=PI.StoreID WHERE PI.UUID=?")).ToString();
        const QString warehouse = Scalar(QStringLiteral("SELECT W.Name FROM PhysicalInventory PI INNER JOIN Warehouse "
                                                        "W ON W.ID=PI.WarehouseID WHERE PI.UUID=?")).ToString();
        // Store number 1 is the fixture's StoreID.
        QVERIFY2(text.contains(QStringLiteral("Tienda: 1 - ") + store), qPrintable(text.left(600)));
        QVERIFY(text.contains(QStringLiteral("Almacén: ")) && text.contains(warehouse));
        QVERIFY(text.contains(QStringLiteral("Descripción: CONTEO GENERAL PISO DE VENTA")));
        QVERIFY(text.contains(QStringLiteral("Tipo: Total")));
        // Only the shape of the date and time is checked, because the copy's timestamp changes
        // from run to run.
        QVERIFY(QRegularExpression(QStringLiteral("Fecha de la copia del teórico: \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d"))
                    .match(text)
                    .hasMatch());
        QVERIFY(text.contains(QStringLiteral("Código Descripción Unidad Inv. Teórico Físico Diferencia")));

        // Rows: as many as compared items; counted surpluses and uncounted shortages told apart.
        const QString where = QStringLiteral(
            " FROM InventoryOnHandUnitDetailCompare WHERE PhysicalInventoryUUID=? AND Quantity2Compare IS NOT NULL "
            "AND (Quantity <> 0 OR Quantity2Compare <> 0)");
        // Items counted the way the report should count them: compared rows with a non-null
        // compare quantity and a non-zero quantity on either side; the report's total line must
        // show this count.
        const qint64 items = Scalar(QStringLiteral("SELECT COUNT(DISTINCT ItemID)") + where).ToInt64();
        QVERIFY(items > 0);
        QVERIFY2(text.contains(QStringLiteral("Totales (%1 artículos)").arg(items)), qPrintable(text.right(800)));
        QVERIFY(text.contains(QStringLiteral("Sobrante")) || text.contains(QStringLiteral("Faltante")));
        QVERIFY(text.contains(QStringLiteral("Sobrantes: ")) && text.contains(QStringLiteral("Faltantes: ")));

        // Totals: the cost difference as the server computes it, in figures and in words.
        const Decimal cost = Scalar(QStringLiteral("SELECT SUM((COALESCE(Quantity2CompareBaseUnit,0) - "
                                                   "QuantityItemUnit) * Cost)") + where).ToDecimal();
        // The same sum with thousands separators and two decimals under the override: for example
        // 1234.5 appears as 1,234.50 and a negative value as -1,234.50.
        QVERIFY(text.contains(FormatFloat(QStringLiteral(",0.00;-,0.00"), cost)));
        // The words come from the same currency conversion, simplified so their spacing matches
        // the extracted text.
        QVERIFY2(text.contains(QStringLiteral("Diferencia de costo total: ") +
                               TUtil::CantidadConLetra(TUtil::ToCurrency(cost), QStringLiteral("MXN"), QString())
                                   .simplified()),
                 qPrintable(text.right(800)));

        // Every page is numbered and carries the print date.
        const int pages = static_cast<int>(layout.count(u'\f'));
        // pdftotext ends each page with a form feed, so the number of form feeds is the page
        // count.
        QVERIFY(pages >= 1);
        // Page p of n must show "Página p de n".
        for (int p = 1; p <= pages; ++p) {
            QVERIFY(text.contains(QStringLiteral("Página %1 de %2").arg(p).arg(pages)));
        }
        // The print date and the column header appear once per page, so each count equals the page
        // count.
        QCOMPARE(static_cast<int>(text.count(QStringLiteral("Impreso: "))), pages);
        QCOMPARE(static_cast<int>(text.count(QStringLiteral("Código Descripción"))), pages);
    }

    // "&Imprimir" shows this preview; KOLM_SCREENSHOT_DIR keeps a picture of it.
    void previewOffersPrintingAndPdf()
    {
        // Without a stream, Print opens a modal preview and blocks, so the checks run from a timer
        // that fires inside the preview's event loop.
        TDataModuleReport module(FServer->Environment());
        bool hasExport = false;
        int pages = 0;
        // 200 ms gives the dialog time to become the active modal widget; if it is not yet, the
        // lambda returns and the checks after Print fail.
        QTimer::singleShot(200, [&] {
            auto *preview = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
            if (!preview) {
                return;
            }
            hasExport = preview->findChild<QAction *>(QStringLiteral("actionExportPdf")) != nullptr;
            if (auto *widget = preview->findChild<QPrintPreviewWidget *>()) {
                pages = widget->pageCount();
            }
            if (qEnvironmentVariableIsSet("KOLM_SCREENSHOT_DIR")) {
                preview->resize(1100, 800);
                // Lets the resize take effect before the grab.
                QCoreApplication::processEvents();
                preview->grab().save(qEnvironmentVariable("KOLM_SCREENSHOT_DIR") + QStringLiteral("/report-preview.png"));
            }
            // Rejecting closes the preview, so Print returns.
            preview->reject();
        });
        module.Print(84, {Variant("@PhysicalInventory.UUID"), Variant(FInventory)}, false);
        QVERIFY(hasExport);
        QVERIFY(pages >= 1);
    }
};

QTEST_MAIN(TestComparisonReport)
#include "tst_comparisonreport.moc"
