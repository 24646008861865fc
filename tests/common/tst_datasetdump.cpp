/*
 * Checks how TLoggerFile writes a dump of a client dataset or a parameter list into its log file
 * for a given level. Each test logs into a temporary directory with a fixed clock. It then reads
 * the file back through LoggedText, which strips the thread, level and time prefix and the final
 * CRLF, so only the dump body is compared. The expected bodies start with a line holding two
 * spaces and put each field or parameter on its own indented line. A dataset with no fields, an
 * empty parameter list and a null one are expected to create no file at all.
 */
#include "ClientDataSet.h"
#include "DataSetHelpers.h"
#include "Logger.h"
#include "Params.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The logged text without the line prefix "[Thread: n] [LEVEL] [time] ".
QString LoggedText(const TLoggerFile &ALogger, TLogLevel ALevel)
{
    // When nothing was logged at this level the file is missing and an empty string comes back, so
    // the caller's QCOMPARE shows the mismatch instead of the helper failing.
    QFile file(ALogger.FileName(ALevel));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Latin-1 maps each byte to one character, so for ASCII output the comparison is byte for
    // byte.
    QString text = QString::fromLatin1(file.readAll());
    // The pattern is anchored at the start of the text and matched once, so only the first line
    // loses its prefix; the expected strings show that later lines of a dump carry none.
    static const QRegularExpression prefix(QStringLiteral("^\\[Thread: \\d+\\] \\[\\w+\\] \\[[^\\]]+\\] "));
    const QRegularExpressionMatch match = prefix.match(text);
    if (!match.hasMatch()) {
        // A distinct marker, rather than an empty string, lets a failed compare show that the
        // prefix format changed rather than that nothing was written.
        return QStringLiteral("<no line prefix>");
    }
    text = text.mid(match.capturedLength());
    // Only one trailing CRLF is removed, the one that ends the logged entry; inner line breaks
    // stay in the compared text.
    if (text.endsWith(QStringLiteral("\r\n"))) {
        text.chop(2);
    }
    return text;
}
} // namespace

class TestDataSetDump : public QObject {
    Q_OBJECT

private:
    // Returned by the logger's clock in every test, so the time in the prefix does not depend on
    // when the test runs.
    QDateTime FNow{QDate(2024, 1, 2), QTime(3, 4, 5, 6)};

private slots:
    void emptyDataSetWithFields()
    {
        QTemporaryDir dir;
        TLoggerFile logger(dir.path());
        logger.SetClock([this]() { return FNow; });
        TClientDataSet cds;
        CreateField(&cds, ftInteger, "ID");
        CreateField(&cds, ftString, "Code", 10);
        cds.CreateDataSet();
        logger.Log(&cds, llDebug);
        // With no records each field is listed with (NULL) after an "Empty DataSet" line.
        QCOMPARE(LoggedText(logger, llDebug),
                 QStringLiteral("  \r\n  Empty DataSet\r\n  {ID=(NULL)}\r\n  {Code=(NULL)}"));

        TClientDataSet noFields;
        // A dataset with no fields logs nothing, so the warning file is never created.
        logger.Log(&noFields, llWarning);
        QVERIFY(!QFile::exists(logger.FileName(llWarning)));
    }

    void valuesOfEachKind()
    {
        QTemporaryDir dir;
        TLoggerFile logger(dir.path());
        logger.SetClock([this]() { return FNow; });
        TClientDataSet cds;
        CreateField(&cds, ftString, "Code", 10);
        CreateField(&cds, ftDate, "Day");
        CreateField(&cds, ftTime, "At");
        CreateField(&cds, ftDateTime, "Stamp");
        CreateField(&cds, ftBlob, "Photo");
        CreateField(&cds, ftFloat, "Qty");
        cds.CreateDataSet();
        cds.Append();
        // The expected dump wraps strings in double quotes and doubles the apostrophe: O'Brien
        // becomes "O''Brien".
        cds.FieldByName("Code")->SetAsString("O'Brien");
        cds.FieldByName("Day")->SetAsDateTime(DateTimeUtil::EncodeDateTime(2020, 3, 15));
        // The date part is the 1899-12-30 base, so only the time of day remains, dumped as
        // 14:03:05.123.
        cds.FieldByName("At")->SetAsDateTime(DateTimeUtil::EncodeDateTime(1899, 12, 30, 14, 3, 5, 123));
        cds.FieldByName("Stamp")->SetAsDateTime(DateTimeUtil::EncodeDateTime(2020, 3, 15, 14, 3, 5, 123));
        // Blob bytes are dumped as uppercase hex: 00, AB, FF gives 00ABFF.
        cds.FieldByName("Photo")->SetAsBytes(QByteArray("\x00\xab\xff", 3));
        cds.Post();
        // Qty is never set, so it is dumped as (NULL); dates and date-times appear in ISO form
        // with milliseconds.
        logger.Log(&cds, llError);
        QCOMPARE(LoggedText(logger, llError),
                 QStringLiteral("  \r\n  {Code=\"O''Brien\"}\r\n  {Day=2020-03-15}\r\n  {At=14:03:05.123}\r\n"
                                "  {Stamp=2020-03-15T14:03:05.123}\r\n  {Photo=00ABFF}\r\n  {Qty=(NULL)}"));
    }

    void parameters()
    {
        QTemporaryDir dir;
        TLoggerFile logger(dir.path());
        logger.SetClock([this]() { return FNow; });
        TParams params;
        logger.Log(&params, llDebug);
        // The cast picks the TParams overload; like the empty list, a null pointer must write
        // nothing.
        logger.Log(static_cast<TParams *>(nullptr), llDebug);
        QVERIFY(!QFile::exists(logger.FileName(llDebug)));
        params.CreateParam(ftInteger, "RID").SetAsInteger(7);
        params.CreateParam(ftBlob, "Packet").SetAsBytes(QByteArray("\x01\xfe", 2));
        params.CreateParam(ftWideString, "SQL").SetAsString("SELECT 1");
        logger.Log(&params, llDebug);
        // Parameters are dumped as "[Name]: value" in creation order, with the blob again as hex.
        QCOMPARE(LoggedText(logger, llDebug),
                 QStringLiteral("  \r\n  [RID]: 7\r\n  [Packet]: 01FE\r\n  [SQL]: SELECT 1"));
    }
};

QTEST_GUILESS_MAIN(TestDataSetDump)
#include "tst_datasetdump.moc"
