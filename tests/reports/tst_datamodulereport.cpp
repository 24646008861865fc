/*
 * Qt Test cases for TDataModuleReport against a TReportServerFixture with an unseeded database.
 * initTestCase stores one template per report type for types 1 to 7, each made for a case below;
 * bad templates added by the data-driven test take types 101 and up. Template builds the report
 * XML, a system section listing datasets built by Dataset, then a page whose summary shows one
 * text, and PrintToText prints into a buffer and returns the simplified pdftotext output. Failure
 * turns a thrown Exception into its message, so error texts can be compared.
 */
#include "ClientDataSet.h"
#include "DataModuleReport.h"
#include "FormatSettings.h"
#include "FrxFunctions.h"
#include "PdfText.h"
#include "ReportDataSetAdapter.h"
#include "ReportServerFixture.h"

#include <QApplication>
#include <QBuffer>
#include <QPrintPreviewDialog>
#include <QTest>
#include <QTimer>

namespace {

// A template: the system's section with the given datasets, then a page whose summary shows `ABody`.
QByteArray Template(const QString &ADatasets, const QString &ABody, const QString &AExtra = QString())
{
    // Placeholders: %1 is the dataset list, %2 the summary text, and %3 extra page content placed
    // before the summary. The three-argument arg fills them in one pass, so a % inside a value is
    // not read again.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<Report name=\"Prueba\">\n"
                          "  <KOLM-Section><KOLM-Datasets>%1</KOLM-Datasets></KOLM-Section>\n"
                          "  <Page>%3<Summary height=\"20\"><Text width=\"190\" height=\"20\" wrap=\"true\">%2</Text></Summary></Page>\n"
                          "</Report>\n")
        .arg(ADatasets, ABody, AExtra)
        .toUtf8();
}

QString Dataset(const QString &AName, const QString &ASql)
{
    // The SQL sits in CDATA, so quotes and < in it need no escaping.
    return QStringLiteral("<KOLM-Dataset name=\"%1\"><KOLM-SQL><![CDATA[%2]]></KOLM-SQL></KOLM-Dataset>").arg(AName, ASql);
}

// Only Exception is caught; any other exception type goes on to the test runner.
QString Failure(const std::function<void()> &AAction)
{
    try {
        AAction();
    } catch (const Exception &e) {
        return e.Message();
    }
    // A marker for an action that did not throw, which no real message matches.
    return QStringLiteral("<no error>");
}

} // namespace

class TestDataModuleReport : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TReportServerFixture> FServer;

    // AReprint is passed straight to Print; the text is simplified so layout spacing does not
    // matter.
    QString PrintToText(TDataModuleReport &AModule, int AType, const VariantList &AKeys, bool AReprint = false)
    {
        QBuffer pdf;
        pdf.open(QIODevice::WriteOnly);
        AModule.Print(AType, AKeys, AReprint, &pdf);
        QString error;
        const QString text = PdfText(pdf.data(), &error);
        if (text.isEmpty()) {
            qWarning("%s", qPrintable(error));
        }
        return text.simplified();
    }

private slots:
    void initTestCase()
    {
        FormatSettings fs;
        fs.DecimalSeparator = QChar(0x2E); // "."
        FormatSettings::SetOverride(fs);
        FServer = std::make_unique<TReportServerFixture>();
        // Each column holds key names as literal text, so the printed values show exactly where
        // replacement happened.
        const QString keys = Dataset(QStringLiteral("Keys"),
                                     QStringLiteral("SELECT '@Inv.UUID' AS A, '@Inv.UUID/@Inv.UUID' AS B, "
                                                    "'@Other' AS C, '[@Null]' AS D"));
        FServer->AddTemplate(1, Template(keys, QStringLiteral("A=[Keys.A] B=[Keys.B] C=[Keys.C] D=[Keys.D]")));
        FServer->AddTemplate(2, Template(QString(), QStringLiteral("Primera plantilla")));
        FServer->AddTemplate(2, Template(QString(), QStringLiteral("Segunda plantilla")));
        // Another workstation's template of the same type is not ours.
        FServer->AddTemplate(3, Template(QString(), QStringLiteral("Otra estación")), 1, QStringLiteral("CAJA01"));
        // IsReprint and IsCopy reach the template as variables.
        FServer->AddTemplate(4, Template(QString(), QStringLiteral("[IIF(IsReprint, 'REIMPRESIÓN', 'ORIGINAL')] "
                                                                   "copia=[IsCopy]")));
        // Apostrophes in attribute values: a display picture with quoted text and a quoted comparison.
        FServer->AddTemplate(5, Template(Dataset(QStringLiteral("Keys"), QStringLiteral("SELECT 5 AS N")),
                                         QStringLiteral("[Keys.N]"))
                                    .replace("<Text width=\"190\"", "<Text format=\"0' piezas'\" width=\"190\"")
                                    .replace("</Text>", "<Highlight condition=\"'a' = 'a'\" bold=\"true\"/></Text>"));
        FServer->AddTemplate(6, "<Report><Page/></Report>");
        FServer->AddTemplate(7, Template(QString(), QStringLiteral("Vista previa")));
    }

    void cleanupTestCase() { FServer.reset(); }

    void inputKeysAreReplacedEverywhereAndOnlyWhereTheyOccur()
    {
        TDataModuleReport module(FServer->Environment());
        // Keys go in name/value pairs: @Inv.UUID is X1 and @Null is null; @Ignored comes last with
        // no value and is replaced nowhere.
        const QString text = PrintToText(module, 1, {Variant("@Inv.UUID"), Variant("X1"), Variant("@Null"),
                                                     Variant::Null(), Variant("@Ignored")});
        // A is replaced inside quotes, B is replaced twice, C (@Other) is not a key, and D's @Null
        // becomes empty, so [@Null] reads [].
        QVERIFY2(text.contains(QStringLiteral("A=X1 B=X1/X1 C=@Other D=[]")), qPrintable(text));
        // Matching is case-sensitive, so @inv.uuid is left as it is.
        QCOMPARE(module.ReplaceInputKeys(QStringLiteral("'@Inv.UUID' @inv.uuid @Ignored")),
                 QStringLiteral("'X1' @inv.uuid @Ignored"));
    }

    void aKeyThatBeginsAnotherDoesNotCutIntoIt()
    {
        TDataModuleReport module(FServer->Environment());
        // Print fills the keys; the template of type 2 reads none of them.
        PrintToText(module, 2, {Variant("@Store"), Variant("S"), Variant("@StoreID"), Variant(7)});
        // The longer key @StoreID is replaced as a whole, giving 7, not S followed by ID.
        QCOMPARE(module.ReplaceInputKeys(QStringLiteral("@StoreID=@Store")), QStringLiteral("7=S"));
    }

    void datasetsAreCreatedOnceAndRefilled()
    {
        TDataModuleReport module(FServer->Environment());
        PrintToText(module, 1, {Variant("@Inv.UUID"), Variant("first")});
        // The dataset and its adapter are children named CDS_ and FRX_ followed by the dataset's
        // name.
        auto *dataSet = module.findChild<TClientDataSet *>(QStringLiteral("CDS_Keys"));
        auto *adapter = module.findChild<TReportDataSetAdapter *>(QStringLiteral("FRX_Keys"));
        QVERIFY(dataSet && adapter);
        QCOMPARE(adapter->UserName(), QStringLiteral("Keys"));
        QCOMPARE(adapter->DataSet(), dataSet);
        QCOMPARE(dataSet->FieldByName(QStringLiteral("A"))->Value().ToString(), QStringLiteral("first"));

        const QString text = PrintToText(module, 1, {Variant("@Inv.UUID"), Variant("second")});
        QVERIFY(text.contains(QStringLiteral("A=second")));
        // A second print reuses the same two objects, refilled with the new key value, instead of
        // adding more.
        QCOMPARE(module.findChildren<TClientDataSet *>().size(), 1);
        QCOMPARE(module.findChildren<TReportDataSetAdapter *>().size(), 1);
        QCOMPARE(module.findChild<TClientDataSet *>(QStringLiteral("CDS_Keys")), dataSet);
        QCOMPARE(dataSet->FieldByName(QStringLiteral("A"))->Value().ToString(), QStringLiteral("second"));
    }

    void firstOfTwoTemplatesIsUsed()
    {
        TDataModuleReport module(FServer->Environment());
        const QString text = PrintToText(module, 2, {});
        QVERIFY2(text.contains(QStringLiteral("Primera plantilla")), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("Segunda")));
    }

    void noTemplateDoesNothing()
    {
        TDataModuleReport module(FServer->Environment());
        QBuffer pdf;
        pdf.open(QIODevice::WriteOnly);
        module.Print(3, {}, false, &pdf); // only another workstation has type 3
        module.Print(999, {}, false, &pdf);
        // Neither print finds a template, so nothing is written.
        QCOMPARE(pdf.size(), 0);

        // Without a stream nothing is shown either.
        bool shown = false;
        // The timer fires inside any modal loop Print might open; it marks the loop as shown and
        // closes it.
        QTimer::singleShot(0, [&shown] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                shown = true;
                modal->close();
            }
        });
        module.Print(999, {}, false, nullptr);
        QCoreApplication::processEvents();
        QVERIFY(!shown);
    }

    void reprintAndCopyFlags()
    {
        TDataModuleReport module(FServer->Environment());
        // A reprint takes the REIMPRESIÓN branch, and IsCopy prints as False.
        QVERIFY(PrintToText(module, 4, {}, true).contains(QStringLiteral("REIMPRESIÓN copia=False")));
        // ReportIsReprint is global state that the print leaves set; the next print with false
        // clears it.
        QVERIFY(ReportIsReprint);
        QVERIFY(PrintToText(module, 4, {}, false).contains(QStringLiteral("ORIGINAL copia=False")));
        QVERIFY(!ReportIsReprint);
        QVERIFY(!ReportIsCopy);
    }

    void apostrophesInAttributesReachTheEngine()
    {
        TDataModuleReport module(FServer->Environment());
        // The picture 0' piezas' turns 5 into "5 piezas", which shows the apostrophes reached the
        // engine intact.
        QVERIFY(PrintToText(module, 5, {}).contains(QStringLiteral("5 piezas")));
    }

    void emptyDatasetListStillPrints()
    {
        TDataModuleReport module(FServer->Environment());
        QVERIFY(PrintToText(module, 2, {}).contains(QStringLiteral("Primera")));
        // Type 2's template lists no datasets, so no dataset children are created.
        QVERIFY(module.findChildren<TClientDataSet *>().isEmpty());
    }

    void previewIsShownModallyWithoutAStream()
    {
        TDataModuleReport module(FServer->Environment());
        QString title;
        // Print blocks in the modal preview; a zero timer runs inside its loop, reads the title
        // and rejects the dialog.
        QTimer::singleShot(0, [&title] {
            if (auto *preview = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget())) {
                title = preview->windowTitle();
                preview->reject();
            }
        });
        module.Print(7, {}, false);
        // The title is the Report element's name attribute, which Template sets to Prueba.
        QCOMPARE(title, QStringLiteral("Prueba"));
        QVERIFY(!module.FrxReport().IsLoaded()); // cleared after the preview
    }

    void badTemplatesFailCleanly_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("message");
        QTest::newRow("not xml") << QByteArray("<Report><Page>") << "The report template is not valid XML";
        QTest::newRow("no section") << QByteArray("<Report><Page/></Report>") << "KOLM-Section node not found.";
        // Node names are matched with case, so kolm-section is not found.
        QTest::newRow("section of another case")
            << QByteArray("<Report><kolm-section/><Page/></Report>") << "KOLM-Section node not found.";
        QTest::newRow("no dataset list")
            << QByteArray("<Report><KOLM-Section/><Page/></Report>") << "KOLM-Datasets node not found.";
        QTest::newRow("dataset without sql")
            << Template("<KOLM-Dataset name=\"A\"/>", "x") << "KOLM-SQL node not found in the dataset 'A'.";
        QTest::newRow("name with a blank")
            << Template(Dataset("A B", "SELECT 1 AS X"), "x") << "'A B' is not a valid component name";
        QTest::newRow("name beginning with a digit")
            << Template(Dataset("1A", "SELECT 1 AS X"), "x") << "'1A' is not a valid component name";
        QTest::newRow("missing name")
            << Template("<KOLM-Dataset><KOLM-SQL>SELECT 1</KOLM-SQL></KOLM-Dataset>", "x")
            << "'' is not a valid component name";
        QTest::newRow("statement the server refuses")
            << Template(Dataset("A", "SELECT * FROM NoSuchTable"), "x") << "NoSuchTable";
        // Errors from the report engine carry the name they could not resolve.
        QTest::newRow("unknown field") << Template(Dataset("A", "SELECT 1 AS X"), "[A.Y]") << "Unknown field \"Y\"";
        QTest::newRow("unknown function") << Template(Dataset("A", "SELECT 1 AS X"), "[Nope(A.X)]")
                                          << "Unknown function \"Nope\"";
        QTest::newRow("page the engine refuses") << Template(QString(), "x", "<Bogus/>") << "<Bogus>: unknown element";
    }

    void badTemplatesFailCleanly()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, message);
        // Static, so each data row stores its template under a new type, 101 and up, and never
        // meets an earlier row's template.
        static int type = 100;
        FServer->AddTemplate(++type, xml);
        TDataModuleReport module(FServer->Environment());
        QBuffer pdf;
        pdf.open(QIODevice::WriteOnly);
        // The message only needs to contain the expected text, because server errors wrap it in
        // their own wording.
        const QString actual = Failure([&] { module.Print(type, {}, false, &pdf); });
        QVERIFY2(actual.contains(message), qPrintable(actual));
        // A failed print writes nothing and leaves no template loaded.
        QCOMPARE(pdf.size(), 0);
        QVERIFY(!module.FrxReport().IsLoaded());
        // The same module prints again afterwards.
        QVERIFY(PrintToText(module, 2, {}).contains(QStringLiteral("Primera")));
    }

    void duplicateInputKeyFails()
    {
        TDataModuleReport module(FServer->Environment());
        const QString message = Failure([&] {
            // The same key given twice makes Print throw.
            PrintToText(module, 1, {Variant("@Inv.UUID"), Variant("a"), Variant("@Inv.UUID"), Variant("b")});
        });
        QCOMPARE(message, QStringLiteral("Duplicates not allowed"));
    }

    void unreachableServerFails()
    {
        TDataModuleReport::TEnvironment environment = FServer->Environment();
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("none.ini"));
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Port 1 instead of the fixture server's port, so the connection cannot reach it.
        file.write("[Connection]\r\nHostName=127.0.0.1\r\nPort=1\r\n");
        file.close();
        environment.NewConnection = [ini] {
            // This identity is given no token provider.
            return std::make_unique<TRemoteConnection>(TConfigurationIni(ini), TConnectionIdentity{1, "X", 1});
        };
        TDataModuleReport module(environment);
        // Any message is accepted; the test only checks that Print throws an Exception.
        QVERIFY(Failure([&] { module.Print(1, {}, false, nullptr); }) != QStringLiteral("<no error>"));
    }

    void eachPrintUsesAConnectionOfItsOwn()
    {
        // The fixture's counter is shared across tests, so only the difference is compared.
        const int before = FServer->ConnectionsMade;
        TDataModuleReport module(FServer->Environment());
        PrintToText(module, 2, {});
        PrintToText(module, 2, {});
        // Two prints make two connections, so the module keeps none between prints.
        QCOMPARE(FServer->ConnectionsMade - before, 2);
    }
};

QTEST_MAIN(TestDataModuleReport)
#include "tst_datamodulereport.moc"
