/*
 * Exercises the report engine in process: templates are loaded from XML, given in-memory data
 * sources, and prepared into pages of items that the tests read back as text, styles and
 * positions. The helpers build a four-row Sales source and a report whose summary shows one text,
 * read fixture templates, and turn a thrown Exception into its message. The slots cover
 * expressions and display formats, load and evaluation errors, group and page layout, highlights,
 * function declarations, modules added to the shared library, PDF export and the preview dialog.
 * initTestCase fixes both separators before any number is printed.
 */
#include "Exception.h"
#include "FormatSettings.h"
#include "PdfText.h"
#include "Report.h"
#include "ReportDataSource.h"
#include "ReportScriptLibrary.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// A module as programs write them: its constructor registers its functions.
class TTestModule : public TReportScriptModule {
public:
    // Registering in the constructor means AddModule only has to build the module. The handler
    // ignores the called name and doubles the first argument as a 64-bit integer; category and
    // description follow it.
    explicit TTestModule(TReportScriptLibrary &ALibrary) : TReportScriptModule(ALibrary)
    {
        ALibrary.AddMethod(QStringLiteral("function Twice(const value: Integer): Integer"),
                           [](const QString &, const VariantList &A) { return Variant(A.at(0).ToInt64() * 2); },
                           QStringLiteral("Test"), QStringLiteral("Doubles a number."));
    }
};

std::unique_ptr<TReportMemoryDataSource> MakeSales()
{
    // Two regions of two rows each: Qty sums to 10 and Amount to 100.75, so the average is
    // 25.1875, and Item runs from A to D for MIN and MAX.
    auto sales = std::make_unique<TReportMemoryDataSource>(
        QStringLiteral("Sales"), QStringList{QStringLiteral("Region"), QStringLiteral("Item"), QStringLiteral("Qty"),
                                             QStringLiteral("Amount")});
    sales->AppendRow({Variant("North"), Variant("A"), Variant(1), Variant(10.5)});
    sales->AppendRow({Variant("North"), Variant("B"), Variant(2), Variant(20.0)});
    sales->AppendRow({Variant("South"), Variant("C"), Variant(3), Variant(30.0)});
    sales->AppendRow({Variant("South"), Variant("D"), Variant(4), Variant(40.25)});
    return sales;
}

// A report whose summary shows one text after a master band over Sales.
QByteArray SummaryReport(const QString &AText)
{
    // The master band has no objects, so only the summary text prints. Escaping keeps quotes and
    // angle brackets in the text valid XML.
    return QStringLiteral("<Report name=\"T\"><Page><MasterData dataset=\"Sales\" height=\"5\"/>"
                          "<Summary height=\"10\"><Text width=\"150\" height=\"5\">%1</Text></Summary></Page></Report>")
        .arg(AText.toHtmlEscaped())
        .toUtf8();
}

QStringList PageTexts(const TReport &AReport, int APage)
{
    QStringList texts;
    // Line items are left out, so the list holds only text items in print order.
    for (const TPreparedItem &item : AReport.Prepared().Pages.at(static_cast<size_t>(APage)).Items) {
        if (!item.IsLine) {
            texts.append(item.Text);
        }
    }
    return texts;
}

QStringList AllTexts(const TReport &AReport)
{
    QStringList texts;
    for (int p = 0; p < AReport.PageCount(); ++p) {
        texts += PageTexts(AReport, p);
    }
    return texts;
}

QByteArray Fixture(const char *AName)
{
    // QFINDTESTDATA resolves the data/ path. A missing file ends the whole run through qFatal
    // instead of failing one slot.
    QFile file(QFINDTESTDATA(QStringLiteral("data/") + QLatin1String(AName)));
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("Missing test data %s", AName);
    }
    return file.readAll();
}

QString Message(const std::function<void()> &AAction)
{
    // Only Exception is caught. The <no error> text makes a contains check on an expected message
    // fail visibly when nothing was thrown.
    try {
        AAction();
    } catch (const Exception &e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

class TestReportEngine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        FormatSettings fs;
        fs.DecimalSeparator = u'.';
        fs.ThousandSeparator = QChar(0x2C); // a comma
        // With both separators fixed, 3.5 and 1,234.50 print the same on any locale.
        FormatSettings::SetOverride(fs);
    }

    void expressions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("precedence") << "[1 + 2 * 3]" << "7";
        QTest::newRow("parentheses") << "[(1 + 2) * 3]" << "9";
        // Slash division gives 3.5, not 3. div and mod below give the quotient 3 and the remainder
        // 1, printed side by side as 31.
        QTest::newRow("division is decimal") << "[7 / 2]" << "3.5";
        QTest::newRow("div and mod") << "[7 div 2][7 mod 2]" << "31";
        QTest::newRow("text plus number concatenates") << "['a' + 1]" << "a1";
        QTest::newRow("doubled quote") << "['It''s']" << "It's";
        QTest::newRow("literal around expressions") << "Total: [2+2] u." << "Total: 4 u.";
        // Outside its master band a field reads the first row, Qty 1, so the negation prints -1.
        // The next rows double Amount 10.5 to 21 and add Qty 1 twice.
        QTest::newRow("field of a source outside its band reads the first row") << "[-Sales.Qty]" << "-1";
        QTest::newRow("quoted field name") << "[Sales.\"Amount\" * 2]" << "21";
        QTest::newRow("names ignore case") << "[SALES.qty + sales.QTY]" << "2";
        QTest::newRow("logic") << "[1 < 2 and not (2 < 1) or False]" << "True";
        QTest::newRow("text comparison") << "['b' > 'a']" << "True";
        QTest::newRow("iif") << "[IIF(Sales.Qty > 0, 'pos', 'neg')]" << "pos";
        QTest::newRow("text functions") << "[UpperCase('abc') + LowerCase('DEF') + Trim('  x ')]" << "ABCdefx";
        QTest::newRow("copy and pos") << "[Copy('abcdef', 2, 3)][Pos('d', 'abcdef')]" << "bcd4";
        QTest::newRow("format float") << "[FormatFloat(',0.00', 1234.5)]" << "1,234.50";
        QTest::newRow("round half to even") << "[Round(2.5)] [Round(3.5)]" << "2 4";
        QTest::newRow("sum") << "[SUM(Sales.Qty)]" << "10";
        // COUNT() with no argument counts the four Sales rows.
        QTest::newRow("count") << "[COUNT()]" << "4";
        QTest::newRow("avg") << "[AVG(Sales.Amount)]" << "25.1875";
        QTest::newRow("min and max of text") << "[MIN(Sales.Item)][MAX(Sales.Item)]" << "AD";
        // A bracket inside a quoted string neither opens nor closes an expression.
        QTest::newRow("bracket inside quotes") << "['[x]']" << "[x]";
    }

    void expressions()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        auto sales = MakeSales();
        TReport report;
        report.LoadFromXml(SummaryReport(text));
        report.AddDataSource(sales.get());
        report.Prepare();
        QCOMPARE(AllTexts(report), QStringList{expected});
    }

    void displayFormats()
    {
        auto sales = MakeSales();
        TReport report;
        // format holds a positive and a negative section, so 10.5 * 100 prints as 1,050.00.
        // dateFormat yyyy prints only the year of Date.
        report.LoadFromXml(
            "<Report><Page><MasterData dataset=\"Sales\" height=\"5\">"
            "<Text width=\"30\" height=\"5\" format=\",0.00;-,0.00\">[Sales.Amount * 100]</Text>"
            "<Text left=\"30\" width=\"30\" height=\"5\" dateFormat=\"yyyy\">[Date]</Text>"
            "</MasterData></Page></Report>");
        report.AddDataSource(sales.get());
        report.Prepare();
        // Each master row adds its amount and then the year, in row order.
        const QString year = QString::number(QDate::currentDate().year());
        QCOMPARE(AllTexts(report), (QStringList{"1,050.00", year, "2,000.00", year, "3,000.00", year, "4,025.00", year}));
    }

    void errors_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("message");
        QTest::newRow("not xml") << QByteArray("<Report><Page>") << "not valid XML";
        QTest::newRow("other document") << QByteArray("<Form/>") << "the document element is <Form>";
        // Load errors name the XML line and the element.
        QTest::newRow("unknown band") << QByteArray("<Report><Page><Bogus height=\"1\"/></Page></Report>")
                                      << "line 1, <Bogus>: unknown element";
        QTest::newRow("master without dataset")
            << QByteArray("<Report><Page><MasterData height=\"5\"/></Page></Report>") << "\"dataset\" is missing";
        QTest::newRow("bad number") << QByteArray("<Report><Page><Summary height=\"x\"/></Page></Report>")
                                    << "\"x\" is not a valid height";
        QTest::newRow("unclosed bracket") << SummaryReport("abc [1") << "Unclosed \"[\"";
        QTest::newRow("syntax") << SummaryReport("[1 +]") << "value expected at the end";
        QTest::newRow("missing parenthesis") << SummaryReport("[(1]") << "\")\" expected";
        QTest::newRow("unknown function") << SummaryReport("[Nope(1)]") << "Unknown function \"Nope\" in [Nope(1)]";
        QTest::newRow("unknown variable") << SummaryReport("[Foo]") << "Unknown variable \"Foo\"";
        // Errors raised while preparing are prefixed with the band and the object that hold the
        // expression.
        QTest::newRow("unknown field") << SummaryReport("[Sales.Nope]")
                                       << "Band \"Summary\", object \"Text\": Unknown field \"Nope\" in data source \"Sales\"";
        QTest::newRow("unknown source") << SummaryReport("[Other.X]") << "Unknown data source \"Other\"";
        QTest::newRow("argument count") << SummaryReport("[Copy('a')]") << "takes 3 argument(s), not 1";
        QTest::newRow("division by zero") << SummaryReport("[1/0]") << "Division by zero";
        QTest::newRow("master of unknown source")
            << QByteArray("<Report><Page><MasterData dataset=\"Nope\" height=\"5\"/></Page></Report>")
            << "unknown data source \"Nope\"";
        QTest::newRow("footer without header")
            << QByteArray("<Report><Page><MasterData dataset=\"Sales\" height=\"5\"/><GroupFooter height=\"5\"/>"
                          "</Page></Report>")
            << "a group footer needs a group header";
    }

    void errors()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, message);
        auto sales = MakeSales();
        TReport report;
        // The source is added before loading, so only the template or its expressions can fail. A
        // failed load or preparation must leave the report unprepared.
        report.AddDataSource(sales.get());
        const QString actual = Message([&] {
            report.LoadFromXml(xml);
            report.Prepare();
        });
        QVERIFY2(actual.contains(message), qPrintable(actual));
        QVERIFY(!report.IsPrepared());
    }

    // Groups, page breaks, page numbers and aggregates of every scope on one report.
    void layoutGroupsPagesAndAggregates()
    {
        // i / 10 puts rows 0-9 in R0, 10-19 in R1 and 20-29 in R2, ten rows with Qty 1 each.
        TReportMemoryDataSource rows(QStringLiteral("Rows"), {QStringLiteral("Region"), QStringLiteral("Qty")});
        for (int i = 0; i < 30; ++i) {
            rows.AppendRow({Variant(QStringLiteral("R%1").arg(i / 10)), Variant(1)});
        }
        TReport report;
        report.LoadFromXml(Fixture("engine-groups.xml"));
        report.AddDataSource(&rows);
        report.Prepare();

        const int pages = report.PageCount();
        QVERIFY(pages > 1);
        const QStringList all = AllTexts(report);
        // Each group footer sums its ten rows, and the summary shows 30 twice. The title appears
        // once, at the top of page 0, before the page header and the first group header.
        QCOMPARE(all.filter(QRegularExpression("^R\\d: ")), (QStringList{"R0: 10", "R1: 10", "R2: 10"}));
        QCOMPARE(all.filter(QStringLiteral("Total")), QStringList{"Total 30 30"});
        QCOMPARE(all.count(QStringLiteral("Título")), 1);
        QCOMPARE(PageTexts(report, 0).mid(0, 3), (QStringList{"Título", "Encabezado", "Región R0"}));
        QCOMPARE(all.filter(QStringLiteral("fila ")).size(), 30);
        QCOMPARE(all.filter(QStringLiteral("fila ")).last(), QStringLiteral("fila 30"));

        // On each page the header appears once and the last item is the footer. The footer's sum
        // must equal that page's row count, so the sum restarts with every page.
        int rowsSeen = 0;
        for (int p = 0; p < pages; ++p) {
            const QStringList texts = PageTexts(report, p);
            QCOMPARE(texts.count(QStringLiteral("Encabezado")), 1);
            const int rowsOnPage = static_cast<int>(texts.filter(QStringLiteral("fila ")).size());
            rowsSeen += rowsOnPage;
            // The page footer's sum covers exactly the rows printed on its page.
            QCOMPARE(texts.last(), QStringLiteral("Página %1 de %2 suma %3").arg(p + 1).arg(pages).arg(rowsOnPage));
            for (const TPreparedItem &item : report.Prepared().Pages.at(p).Items) {
                // Every item must end at or above 90, with 1e-6 allowed for floating rounding.
                QVERIFY2(item.Rect.bottom() <= 90.0 + 1e-6, qPrintable(item.Text));
            }
        }
        QCOMPARE(rowsSeen, 30);
    }

    void groupHeaderCanStartNewPage()
    {
        auto sales = MakeSales();
        TReport report;
        report.LoadFromXml(Fixture("engine-newpage.xml"));
        report.AddDataSource(sales.get());
        report.Prepare();
        // The South header starts a new page, so each region's header and rows fill one page.
        QCOMPARE(report.PageCount(), 2);
        QCOMPARE(PageTexts(report, 0), (QStringList{"North", "A", "B"}));
        QCOMPARE(PageTexts(report, 1), (QStringList{"South", "C", "D"}));
    }

    void emptySourcePrintsNoRowsNorGroups()
    {
        TReportMemoryDataSource empty(QStringLiteral("Sales"), {QStringLiteral("Qty")});
        TReport report;
        report.LoadFromXml(Fixture("engine-empty.xml"));
        report.AddDataSource(&empty);
        report.Prepare();
        // With no rows, neither the master band nor any group prints, and both aggregates shown
        // give 0.
        QCOMPARE(AllTexts(report), QStringList{"0 0"});
    }

    void highlightsPickTheFirstMatchingStyle()
    {
        auto sales = MakeSales();
        TReport report;
        report.LoadFromXml(Fixture("engine-highlight.xml"));
        report.AddDataSource(sales.get());
        report.Prepare();
        const TPreparedReport &prepared = report.Prepared();
        QStringList colours;
        for (const TPreparedItem &item : prepared.Pages.at(0).Items) {
            // item.Style indexes the prepared report's style table, and b marks a bold font. Rows
            // 1 and 2 keep the default style, rows 3 and 4 take different highlights, and only row
            // 4 is bold.
            const TPreparedStyle &style = prepared.Styles.at(item.Style);
            colours.append(item.Text + u':' + style.Color.name() + (style.Font.bold() ? "b" : ""));
        }
        QCOMPARE(colours, (QStringList{"1:#000000", "2:#000000", "3:#000080", "4:#800000b"}));
    }

    void declarations_data()
    {
        QTest::addColumn<QString>("declaration");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("params");
        QTest::newRow("no parameters") << "function IsCopy: Boolean" << true << "IsCopy" << 0;
        QTest::newRow("groups") << "function Copy(const S: String; const Index, Count: Integer): String" << true
                                << "Copy" << 3;
        QTest::newRow("one group of eight")
            << "function BuildAddress(const street, noExt, noInt, neighborhood, cp, city, state, country: Variant): string"
            << true << "BuildAddress" << 8;
        // A call instead of a declaration and a parameter without a type both fail to parse. Name
        // and count are compared only for valid rows.
        QTest::newRow("not a declaration") << "AmountToText(x)" << false << "" << 0;
        QTest::newRow("parameter without type") << "function F(a): Integer" << false << "" << 0;
    }

    void declarations()
    {
        QFETCH(QString, declaration);
        QFETCH(bool, valid);
        QFETCH(QString, name);
        QFETCH(int, params);
        QString actualName;
        int actualParams = -1;
        // actualParams starts at -1, so a count left unset could not pass as 0.
        QCOMPARE(TReportScriptLibrary::ParseDeclaration(declaration, actualName, actualParams), valid);
        if (valid) {
            QCOMPARE(actualName, name);
            QCOMPARE(actualParams, params);
        }
    }

    void modulesExtendTheSharedLibrary()
    {
        // AddModule adds to the shared library that reports use by default, so the template finds
        // Twice in any case, even written as twice.
        TReportScriptLibrary::AddModule<TTestModule>();
        const TReportFunction *fn = TReportScriptLibrary::Global().Find(QStringLiteral("TWICE"));
        QVERIFY(fn);
        QCOMPARE(fn->Category, QStringLiteral("Test"));
        auto sales = MakeSales();
        TReport report;
        report.LoadFromXml(SummaryReport("[twice(21)]"));
        report.AddDataSource(sales.get());
        report.Prepare();
        QCOMPARE(AllTexts(report), QStringList{"42"});

        // A private library does not see the module.
        TReportScriptLibrary own;
        report.SetLibrary(&own);
        // After SetLibrary the report resolves names in the empty private library, and the error
        // quotes the name as written.
        QVERIFY(Message([&] { report.Prepare(); }).contains("Unknown function \"twice\""));
    }

    void pdfHoldsTheTextOfEveryPage()
    {
        TReportMemoryDataSource rows(QStringLiteral("Rows"), {QStringLiteral("Name")});
        // With sixty rows, the PDF must hold the first row, the last row and the footer of the
        // last page.
        for (int i = 1; i <= 60; ++i) {
            rows.AppendRow({Variant(QStringLiteral("Artículo %1").arg(i))});
        }
        TReport report;
        report.LoadFromXml(Fixture("engine-pdf.xml"));
        report.AddDataSource(&rows);
        report.Prepare();
        QBuffer buffer;
        report.ExportToPdf(buffer);
        QVERIFY(buffer.data().startsWith("%PDF"));
        QString error;
        const QString text = PdfText(buffer.data(), &error);
        QVERIFY2(!text.isEmpty(), qPrintable(error));
        // A following newline or space tells Artículo 1 apart from Artículo 10 to 19.
        QVERIFY(text.contains(QStringLiteral("Artículo 1\n")) || text.contains(QStringLiteral("Artículo 1 ")));
        QVERIFY(text.contains(QStringLiteral("Artículo 60")));
        QVERIFY(text.contains(QStringLiteral("Página %1 de %1").arg(report.PageCount())));
        // The extracted text has one form feed per page.
        QCOMPARE(text.count(u'\f'), report.PageCount());
    }

    void previewOffersPdfExport()
    {
        auto sales = MakeSales();
        TReport report;
        report.LoadFromXml(SummaryReport("Vista [SUM(Sales.Qty)]"));
        report.AddDataSource(sales.get());
        report.Prepare();
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("vista.pdf"));
        QString suggested;
        // The provider is asked for the PDF path. It records the suggested name, built from the
        // report name T, and returns the target path.
        report.SetPdfFileNameProvider([&](QWidget *, const QString &ASuggested) {
            suggested = ASuggested;
            return target;
        });
        bool sawPreview = false;
        qreal zoom = 0;
        // ShowPreview blocks in a modal dialog, and a zero timer runs once that dialog's event
        // loop starts. The callback reads the zoom, triggers the export action and rejects the
        // dialog so that ShowPreview returns. Any other modal dialog is rejected too.
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
            if (dialog && dialog->objectName() == QStringLiteral("reportPreview")) {
                sawPreview = true;
                if (auto *view = dialog->findChild<QPrintPreviewWidget *>()) {
                    zoom = view->zoomFactor();
                }
                if (auto *action = dialog->findChild<QAction *>(QStringLiteral("actionExportPdf"))) {
                    action->trigger();
                }
            }
            if (dialog) {
                dialog->reject();
            }
        });
        report.ShowPreview();
        QVERIFY(sawPreview);
        QCOMPARE(zoom, 1.0);
        QCOMPARE(suggested, QStringLiteral("T.pdf"));
        QFile pdf(target);
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QVERIFY(PdfText(pdf.readAll()).contains(QStringLiteral("Vista 10")));
    }
};

QTEST_MAIN(TestReportEngine)
#include "tst_reportengine.moc"
