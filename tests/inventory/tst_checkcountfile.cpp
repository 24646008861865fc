// kolm-admin check-count-file against the upload window: one file with every kind of refused line.

#include "AdminCommand.h"
#include "AdminToolRun.h"
#include "ClientDataSet.h"
#include "CountFile.h"
#include "DialogService.h"
#include "FormPhysicalEditUploadFile.h"
#include "FormatSettings.h"
#include "Global.h"
#include "InventoryFixture.h"
#include "InventoryRules.h"
#include "SqliteDatabase.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {} // namespace

// Checks the command-line check of a count file against the upload window. The tool must report
// the same refused lines and counters and leave every table as it was. It must exit with 0, 1 or
// 2, as the rows of exitStatus_data lay out.
class TestCheckCountFile : public QObject {
    Q_OBJECT

private:
    // Created once in initTestCase and shared by every test, so the extra barcode row 91 added
    // there stays for all of them.
    std::unique_ptr<TInventoryFixture> FFixture;
    // Path of conteo.csv, written once and read by both the window and the tool.
    QString FAllErrorsFile;

    // Built from the fixture once the fixture exists; each RunTool call goes through it.
    std::unique_ptr<TAdminToolRun> FTool;

    // Runs check-count-file against the fixture's server; `%address` and `%port` in `AArgs` are replaced.
    TAdminToolResult RunTool(const QStringList &AArgs) {
        // The subcommand name goes first, followed by the caller's arguments in their order.
        return FTool->Run(QStringList{QStringLiteral("check-count-file")} + AArgs);
    }

    // Every table's row count but the logins' sessions.
    QMap<QString, int> TableCounts() {
        QMap<QString, int> counts;
        // One query joins every table name with commas. The sessions table is left out so that
        // comparing counts before and after the tool ignores it.
        const Variant names = FFixture->Scalar(QStringLiteral(
            "SELECT group_concat(name, ',') FROM sqlite_master WHERE type='table' AND name<>'UserSession'"));
        for (const QString &table : names.ToString().split(u',')) {
            // Each table is counted with the fixture's default condition, so every row counts.
            counts.insert(table, FFixture->Count(table));
        }
        return counts;
    }

private slots:
    void initTestCase();
    void cleanupTestCase() { FFixture.reset(); }

    void toolMatchesTheWindowAndStoresNothing();
    void exitStatus_data();
    void exitStatus();
};

void TestCheckCountFile::initTestCase() {
    // Set before the fixture and any window exist, so values such as 1e300 and the counter labels
    // are read and shown with "." whatever the machine's locale.
    TInventoryFixture::UsePointDecimals();
    FFixture = std::make_unique<TInventoryFixture>();
    FTool = std::make_unique<TAdminToolRun>(*FFixture);
    // GALLETAS counted in PAQUETE, a unit without a conversion row.
    FFixture->Db().Exec(
        QStringLiteral("INSERT INTO ItemBarcode (ID, UUID, ItemID, UnitID, Barcode, RecordStatusID) "
                       "VALUES (91, 'B-91', 100, 4, '750104', 1)"));
    FAllErrorsFile = FFixture->WriteFile(QStringLiteral("conteo.csv"),
                                         "750100,2\r\n"            // GALLETAS in CAJA
                                         "\r\n"                    // empty: processed only
                                         "NOPE,1\r\n"              // unknown barcode
                                         "750130,1\r\n"            // a service: not inventoriable
                                         "750150,3\r\n"            // KILO with a variable factor
                                         "750104,2\r\n"            // a unit without a conversion row
                                         "750110,0\r\n"            // REFRESCO in CAJA, 0 counts 1
                                         "750110,1e300\r\n"        // more than the stock can hold
                                         "750100,100000000000\r\n" // so many boxes: too many pieces
                                         "75\x1b[2J0100,1\r\n"     // a control sequence: escaped by the tool
                                         "\"750100\"\"\",4\r\n" +  // quotes resolved into an unknown code
                                             QByteArray(300, 'X') +
                                             "\r\n"); // cut in the window, whole in the tool
}

void TestCheckCountFile::toolMatchesTheWindowAndStoresNothing() {
    // The window on the file.
    TScriptedDialogService dialogs;
    TFormPhysicalEditUploadFile form;
    form.SetFileName(FAllErrorsFile);
    form.SetWarehouseID(TInventoryFixture::MainWarehouseID);
    // The spy exists before the launch, so the finish signal cannot be missed; the wait allows up
    // to 20 seconds.
    QSignalSpy finished(&form, &TFormPhysicalEditUploadFile::ProcessFinished);
    form.LaunchProcessFile();
    QVERIFY(finished.wait(20000));
    QCOMPARE(dialogs.Messages().size(), 0);

    // Snapshot taken after the window finished and before the tool runs, so only the tool's effect
    // is compared.
    const QMap<QString, int> before = TableCounts();
    const TAdminToolResult r =
        RunTool({QStringLiteral("%address"), FAllErrorsFile, QStringLiteral("--store"),
                 QString::number(TInventoryFixture::StoreID), QStringLiteral("--warehouse"),
                 QString::number(TInventoryFixture::MainWarehouseID)});
    QVERIFY2(r.Err.isEmpty(), qPrintable(r.Err));
    // Status 1 because some lines were refused, yet nothing was written to the error stream.
    QCOMPARE(r.Status, 1);
    QCOMPARE(TableCounts(), before);

    // One output line per error row of the window, in the same order, then the four counters.
    const QStringList fileLines = TCountFile::LoadLines(FAllErrorsFile);
    QStringList out = r.Out.split(u'\n');
    // The output ends with a newline, so the last piece of the split is empty and is dropped.
    QCOMPARE(out.takeLast(), QString());
    TClientDataSet *errors = form.cdsErrors();
    QCOMPARE(errors->RecordCount(), 9);
    // Nine error lines followed by the four counter lines, nothing else.
    QCOMPARE(out.size(), errors->RecordCount() + 4);
    QStringList reasons;
    errors->First();
    // Both the index and the dataset cursor advance together, so output line i is matched with the
    // i-th error record and the order must agree.
    for (int i = 0; i < errors->RecordCount(); ++i, errors->Next()) {
        const QStringList cells = out.at(i).split(u'\t');
        QCOMPARE(cells.size(), 3);
        const int line = errors->FieldByName(QStringLiteral("Line"))->AsInteger();
        QCOMPARE(cells.at(0), QString::number(line));
        // The data is the whole line as read, made printable; with the reason it gives the window's text.
        QCOMPARE(cells.at(1), TAdminCommands::Printable(fileLines.at(line - 1)));
        // The tool's reason joined with the raw line must give the window's text. This holds even
        // for the 300-character line, which the window cuts and the tool prints whole.
        QCOMPARE(TCountFile::ErrorText(fileLines.at(line - 1), cells.at(2)),
                 errors->FieldByName(QStringLiteral("Value"))->AsString());
        reasons << cells.at(2);
    }
    QVERIFY(!r.Out.contains(QChar(0x1B)));
    QCOMPARE(reasons, (QStringList{"Código de barras no encontrado", "El producto no es inventariable",
                                   "Producto con factor variable", "Unidad sin factor de conversión",
                                   InventoryRules::QuantityTooLargeText(),
                                   InventoryRules::QuantityTooLargeText(), "Código de barras no encontrado",
                                   "Código de barras no encontrado", "Código de barras no encontrado"}));

    // Each pair is the caption the tool prints and the object name of the window's label showing
    // that counter.
    const QList<std::pair<QString, const char *>> counters{{"Renglones Procesados:", "cxLabel_ProcessCount"},
                                                           {"Renglones Exitosos:", "cxLabel_SuccessfulCount"},
                                                           {"Renglones con Error:", "cxLabel_ErrorCount"},
                                                           {"Total de Productos:", "cxLabel_ItemTotal"}};
    for (int i = 0; i < counters.size(); ++i) {
        // Each counter line is the caption, a tab and exactly the label's text.
        QCOMPARE(out.at(errors->RecordCount() + i),
                 counters.at(i).first + u'\t' + Child<QLabel>(&form, counters.at(i).second)->text());
    }
    QCOMPARE(Child<QLabel>(&form, "cxLabel_ProcessCount")->text(), QStringLiteral("12"));
    QCOMPARE(Child<QLabel>(&form, "cxLabel_SuccessfulCount")->text(), QStringLiteral("2"));
}

// Each row gives the file content, the arguments, the exit status and a text expected in the error
// stream. An empty text matches any error stream.
void TestCheckCountFile::exitStatus_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err");

    const QStringList store{"--store", "1", "--warehouse", "11"};
    QTest::newRow("every line usable")
        << QByteArray("750100,2\n\n750110,1\n") << QStringList{"%address"} + store << 0 << QString();
    QTest::newRow("--host and --port")
        << QByteArray("750100,2\n") << QStringList{"--host", "127.0.0.1", "--port", "%port"} + store << 0
        << QString();
    QTest::newRow("one unknown code")
        << QByteArray("750100,2\nNOPE,1\n") << QStringList{"%address"} + store << 1 << QString();
    QTest::newRow("nothing to count")
        << QByteArray("\r\n\r\n") << QStringList{"%address"} + store << 1 << QString();
    // A null content stands for a file that is not there.
    QTest::newRow("unreadable file") << QByteArray() << QStringList{"%address"} + store << 1
                                     << QStringLiteral("Cannot open file");
    QTest::newRow("another store's warehouse")
        << QByteArray("750100,2\n") << QStringList{"%address", "--store", "1", "--warehouse", "20"} << 2
        << QStringLiteral("warehouse 20 does not belong to store 1");
    QTest::newRow("no such warehouse")
        << QByteArray("750100,2\n") << QStringList{"%address", "--store", "1", "--warehouse", "99"} << 2
        << QStringLiteral("warehouse 99 does not exist");
    QTest::newRow("no warehouse") << QByteArray("750100,2\n") << QStringList{"%address", "--store", "1"} << 2
                                  << QStringLiteral("--store N and --warehouse N are required");
    // Without %address the file path is inserted first, so the tool sees no HOST:PORT and stops
    // with the usage error.
    QTest::newRow("no server") << QByteArray("750100,2\n") << store << 2
                               << QStringLiteral("expected HOST:PORT FILE");
    QTest::newRow("host without port")
        << QByteArray("750100,2\n") << QStringList{"--host", "127.0.0.1"} + store << 2
        << QStringLiteral("--host and --port go together");
}

void TestCheckCountFile::exitStatus() {
    QFETCH(QByteArray, content);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, err);
    // status.csv is rewritten for each row; missing.csv is never written.
    const QString path = content.isNull() ? FFixture->FilePath(QStringLiteral("missing.csv"))
                                          : FFixture->WriteFile(QStringLiteral("status.csv"), content);
    const qsizetype at = args.indexOf(QStringLiteral("%address"));
    // The path goes just after %address, so the tool sees HOST:PORT FILE; for example
    // {"%address","--store",...} becomes {"%address",path,"--store",...}. With no %address the
    // path goes first.
    args.insert(at >= 0 ? at + 1 : 0, path);
    const TAdminToolResult r = RunTool(args);
    QCOMPARE(r.Status, status);
    // An empty expected text is contained in any error stream, so rows without an error text pass
    // this check.
    QVERIFY2(r.Err.contains(err), qPrintable(r.Err));
    // Argument errors and an unreadable file print nothing on the output; every other run prints
    // the counters.
    if (status == 2 || content.isNull()) {
        QVERIFY(r.Out.isEmpty());
    } else {
        QVERIFY(r.Out.contains(QStringLiteral("Renglones Procesados:\t")));
    }
}

// Runs with an application object that can host the upload window's widgets.
QTEST_MAIN(TestCheckCountFile)
#include "tst_checkcountfile.moc"
