/*
 * Runs the print-report action of the admin executable as a child process against a report server
 * fixture started in this process. The tests check the PDF it writes, its exit status and its
 * error text. The fixture holds one template whose dataset echoes the @Key parameter and whose
 * text shows whether the print is a reprint. That way the PDF text proves that both the parameter
 * and --reprint reached the report. The tests expect status 0 for a print, 1 for a missing
 * template and 2 for each bad argument list.
 */
#include "PdfText.h"
#include "ReportServerFixture.h"

#include <QProcess>
#include <QTest>

// kolm-admin print-report as a store prints in batches: the real executable against an in-process server.
class TestPrintReport : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TReportServerFixture> FServer;
    QTemporaryDir FDir;

    struct TRun {
        int Status = -1;
        QString Out;
        QString Err;
    };

    // The password travels in the environment rather than on the command line. Status stays -1
    // when the process does not finish within 60 seconds, and output is read only after that wait.
    static TRun Run(const QStringList &AArgs)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KOLM_PASSWORD"), TReportServerFixture::AdminPassword);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(KOLM_ADMIN_EXE), QStringList{QStringLiteral("print-report")} + AArgs);
        TRun run;
        if (process.waitForFinished(60000)) {
            run.Status = process.exitCode();
        }
        run.Out = QString::fromUtf8(process.readAllStandardOutput());
        run.Err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    static QByteArray ReadFile(const QString &AName)
    {
        QFile file(AName);
        // A missing or unreadable file reads as empty, so content checks fail instead of throwing.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        FServer = std::make_unique<TReportServerFixture>();
        // SELECT '@Key' takes the key's value from the command line, as Z9 and Z8 show below.
        FServer->AddTemplate(1, "<Report><KOLM-Section><KOLM-Datasets><KOLM-Dataset name=\"K\"><KOLM-SQL>"
                                "SELECT '@Key' AS V</KOLM-SQL></KOLM-Dataset></KOLM-Datasets></KOLM-Section>"
                                "<Page><Summary height=\"10\"><Text width=\"150\" height=\"5\">valor=[K.V] "
                                "[IIF(IsReprint, 'REIMPRESIÓN', 'ORIGINAL')]</Text></Summary></Page></Report>");
    }

    void cleanupTestCase() { FServer.reset(); }

    void writesThePdf()
    {
        const QString output = FDir.filePath(QStringLiteral("lote.pdf"));
        // The positional arguments are store, machine, report type and output path, followed by
        // key and value pairs. --ini names the fixture's settings file.
        TRun run = Run({"1", TReportServerFixture::Machine, "1", output, "@Key", "Z9", "--ini", FServer->IniFile(), "--login", "admin"});
        QVERIFY2(run.Status == 0, qPrintable(run.Err));
        QVERIFY(run.Out.contains(QStringLiteral(" bytes")));
        QVERIFY(PdfText(ReadFile(output)).contains(QStringLiteral("valor=Z9 ORIGINAL")));

        // Without --ini, the connection comes from --host, --port and --fingerprint given
        // together. The login in other case still succeeds, and the same output file is
        // overwritten with the reprint.
        run = Run({"1", TReportServerFixture::Machine, "1", output, "@Key", "Z8", "--reprint", "--host", "127.0.0.1",
                   "--port", QString::number(FServer->Port()), "--fingerprint", FServer->Fingerprint(), "--login",
                   "ADMIN"});
        QVERIFY2(run.Status == 0, qPrintable(run.Err));
        QVERIFY(PdfText(ReadFile(output)).contains(QStringLiteral("valor=Z8 REIMPRESIÓN")));
    }

    void missingTemplateLeavesTheFileAlone()
    {
        const QString output = FDir.filePath(QStringLiteral("previo.pdf"));
        QFile file(output);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("contenido anterior");
        file.close();
        // Report type 999 has no template. The status is 1 and the earlier content is still there,
        // so the file is not written before the template is found.
        const TRun run = Run({"1", TReportServerFixture::Machine, "999", output, "--ini", FServer->IniFile(), "--login", "ADMIN"});
        QCOMPARE(run.Status, 1);
        QVERIFY2(run.Err.contains(QStringLiteral("no template of report type 999")), qPrintable(run.Err));
        QCOMPARE(ReadFile(output), QByteArray("contenido anterior"));
    }

    void badArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // Each row must end with status 2 and its message. Three positionals are one short, a key
        // needs a value, the store must be an integer, --host needs --port, and --login is
        // required and needs a value.
        QTest::newRow("too few") << QStringList{"1", "X", "84"} << "missing argument";
        QTest::newRow("key without value") << QStringList{"1", "X", "84", "o.pdf", "@Key"} << "has no value";
        QTest::newRow("store not a number") << QStringList{"uno", "X", "84", "o.pdf"} << "store \"uno\" is not an integer";
        QTest::newRow("host without port") << QStringList{"1", "X", "84", "o.pdf", "--host", "h"} << "go together";
        QTest::newRow("unknown option") << QStringList{"1", "X", "84", "o.pdf", "--fast"} << "unknown option --fast";
        QTest::newRow("without a login") << QStringList{"1", "X", "84", "o.pdf"}
                                         << "--login LOGIN is required";
        QTest::newRow("login without its value") << QStringList{"1", "X", "84", "o.pdf", "--login"}
                                                 << "--login needs the user's login";
    }

    void badArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const TRun run = Run(args);
        QCOMPARE(run.Status, 2);
        QVERIFY2(run.Err.contains(message), qPrintable(run.Err));
    }
};

QTEST_MAIN(TestPrintReport)
#include "tst_printreport.moc"
