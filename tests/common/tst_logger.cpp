/*
 * Tests TLoggerFile, which appends one CRLF-ended line per call to files named by prefix, date,
 * level and an optional per-thread suffix, inside a folder it creates. Each test builds a logger
 * in a fresh temporary directory, and NewLogger points its clock at FNow, so file names and
 * timestamps are fixed. Tests that span days move FNow and then restore it. The tests check blank
 * input, per-level and per-day files, level sets, cutting of oversized files, code-page output,
 * thread suffixes, concurrent writers, exception entries, write failures and deletion of old
 * files. Further tests cover AddIndent, RoutineName and LogLevelName.
 */
#include "Exception.h"
#include "Logger.h"
#include "Util.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <stdexcept>

namespace {
// Returns an empty array when the file cannot be opened, so a missing log shows up as a failed
// comparison.
QByteArray ReadAll(const QString &AFileName) {
    QFile f(AFileName);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return f.readAll();
}

// Lists only regular files matching *.log, sorted by name, so comparisons against fixed lists do
// not depend on the order the files were created in.
QStringList LogFiles(const QString &AFolder) {
    return QDir(AFolder).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
}

// QFile::resize grows the file without writing its bytes. Because QVERIFY inside this void helper
// returns only from the helper, a failure here is recorded but the calling test keeps running.
void MakeFileOfSize(const QString &AFileName, qint64 ASize) {
    QFile f(AFileName);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.resize(ASize)); // sparse: no 40 MiB actually written
}
} // namespace

class TestLogger : public QObject {
    Q_OBJECT

private:
    // Every logger made by NewLogger reads its time from this value, so changing it changes both
    // the date in the file name and the timestamp in each line.
    QDateTime FNow{QDate(2020, 3, 15), QTime(14, 3, 5, 123)};

    // The nested sub/Log folder does not exist yet, so the constructor must create it. The clock
    // lambda captures this, so the logger must not outlive the test object; each test keeps it
    // local.
    std::unique_ptr<TLoggerFile> NewLogger(const QTemporaryDir &ADir) {
        auto logger = std::make_unique<TLoggerFile>(ADir.path() + QStringLiteral("/sub/Log"));
        logger->SetClock([this]() { return FNow; });
        return logger;
    }

private slots:
    void createsFolderAndWritesLine() {
        QTemporaryDir dir;
        auto logger = NewLogger(dir);
        QVERIFY(QDir(dir.path() + "/sub/Log").exists());
        // Each line reads [Thread: id] [LEVEL] [hh:nn:ss.zzz] text CRLF, and the file is named
        // Veld.yyyy.mm.dd.LEVEL.log.
        logger->Log(QStringLiteral("[AssignDataToComboBox] sin datos"), llError);
        const QString file = dir.path() + "/sub/Log/Veld.2020.03.15.ERROR.log";
        QCOMPARE(logger->FileName(llError), file);
        const QByteArray content = ReadAll(file);
        static const QRegularExpression line(
            QStringLiteral("^\\[Thread: \\d+\\] \\[ERROR\\] \\[14:03:05\\.123\\] \\[AssignDataToComboBox\\] "
                           "sin datos\\r\\n$"));
        QVERIFY2(line.match(QString::fromLatin1(content)).hasMatch(), content.constData());
    }

    // Text that is empty, null or only whitespace creates no file at all, whether it is logged to
    // one level or to a set of levels.
    void blankTextWritesNothing() {
        QTemporaryDir dir;
        auto logger = NewLogger(dir);
        logger->Log(QStringLiteral("   "), llError);
        logger->Log(QString());
        logger->Log(QStringLiteral(" \t "), TLogLevelSet{llError, llDebug});
        QVERIFY(LogFiles(logger->LogFolder()).isEmpty());
    }

    void oneFilePerLevelAndDay() {
        QTemporaryDir dir;
        auto logger = NewLogger(dir);
        // Log with no level writes to the NORMAL file. Moving FNow forward a day sends the next
        // warning to a new dated file.
        logger->Log(QStringLiteral("a"));
        logger->Log(QStringLiteral("b"), llWarning);
        logger->Log(QStringLiteral("c"), llWarning);
        FNow = FNow.addDays(1);
        logger->Log(QStringLiteral("d"), llWarning);
        FNow = FNow.addDays(-1);
        QCOMPARE(LogFiles(logger->LogFolder()),
                 QStringList({"Veld.2020.03.15.NORMAL.log", "Veld.2020.03.15.WARNING.log",
                              "Veld.2020.03.16.WARNING.log"}));
        // Both warnings from the 15th are appended to the same file, giving two CRLFs.
        QCOMPARE(ReadAll(logger->LogFolder() + "Veld.2020.03.15.WARNING.log").count("\r\n"), 2);
    }

    // A level set writes the text once to each member's file. The expected list is in name order
    // because LogFiles sorts by name.
    void levelSetWritesOnceEachInOrder() {
        QTemporaryDir dir;
        auto logger = NewLogger(dir);
        logger->Log(QStringLiteral("x"), TLogLevelSet{llDebug, llNormal, llError});
        QCOMPARE(LogFiles(logger->LogFolder()),
                 QStringList({"Veld.2020.03.15.DEBUG.log", "Veld.2020.03.15.ERROR.log",
                              "Veld.2020.03.15.NORMAL.log"}));
    }

    // MaxCutFileSize is a strict limit: a file is cut only when it is larger, and only for Debug
    // and DataSnap. An oversized Error file keeps growing.
    void bigFilesAreCutOnlyForDebugAndDataSnap_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("cut");
        QTest::newRow("debug over") << int(llDebug) << TLoggerFile::MaxCutFileSize + 1 << true;
        QTest::newRow("datasnap over") << int(llDataSnap) << TLoggerFile::MaxCutFileSize + 1 << true;
        QTest::newRow("debug exactly 40 MiB") << int(llDebug) << TLoggerFile::MaxCutFileSize << false;
        QTest::newRow("error over") << int(llError) << TLoggerFile::MaxCutFileSize + 1 << false;
    }

    // Starts from an existing file of the given size. When it is cut, only the new line remains
    // (under 100 bytes); otherwise the line is appended and the file grows.
    void bigFilesAreCutOnlyForDebugAndDataSnap() {
        QFETCH(int, level);
        QFETCH(qint64, size);
        QFETCH(bool, cut);
        QTemporaryDir dir;
        auto logger = NewLogger(dir);
        const QString file = logger->FileName(TLogLevel(level));
        MakeFileOfSize(file, size);
        logger->Log(QStringLiteral("next"), TLogLevel(level));
        const qint64 after = QFileInfo(file).size();
        if (cut) {
            QVERIFY(after < 100);
            QVERIFY(ReadAll(file).endsWith("next\r\n"));
        } else {
            QVERIFY(after > size);
        }
    }

    // Characters in the code page are written as single bytes. Each character outside it, a
    // surrogate pair included, is written as one '?'.
    void textIsWrittenInTheAnsiCodePage() {
        QTemporaryDir dir;
        auto logger = NewLogger(dir);
        logger->Log(QStringLiteral("Año € \u4e2d \U0001F600"));
        const QByteArray content = ReadAll(logger->FileName(llNormal));
        QVERIFY2(content.endsWith(QByteArray("A\xF1o \x80 ? ?\r\n")), content.toHex().constData());
    }

    // ThreadLogSuffix is set only inside the worker thread. Only the worker's file gets ".Worker"
    // before ".log", while the main thread still writes the plain file.
    void threadSuffixNamesItsOwnFile() {
        QTemporaryDir dir;
        auto logger = NewLogger(dir);
        QThread *t = QThread::create([&logger]() {
            ThreadLogSuffix = QStringLiteral("Worker");
            logger->Log(QStringLiteral("from worker"));
        });
        t->start();
        QVERIFY(t->wait(10000));
        delete t;
        logger->Log(QStringLiteral("from main"));
        QCOMPARE(LogFiles(logger->LogFolder()),
                 QStringList({"Veld.2020.03.15.NORMAL.Worker.log", "Veld.2020.03.15.NORMAL.log"}));
    }

    // Uses the temporary folder directly and the real clock. Four threads each write 400 long
    // DEBUG lines to the same file.
    void concurrentWritersNeverInterleave() {
        QTemporaryDir dir;
        TLoggerFile logger(dir.path());
        constexpr int Threads = 4;
        constexpr int Lines = 400;
        QList<QThread *> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.append(QThread::create([&logger, t]() {
                for (int i = 0; i < Lines; ++i) {
                    logger.Log(QStringLiteral("writer %1 line %2 %3").arg(t).arg(i).arg(QString(200, u'x')),
                               llDebug);
                }
            }));
        }
        for (QThread *t : threads) {
            t->start();
        }
        for (QThread *t : threads) {
            QVERIFY(t->wait(60000));
            delete t;
        }
        const QStringList files = LogFiles(dir.path());
        // A single file is expected because every line goes to one level on the current day.
        QCOMPARE(files.size(), 1); // the test does not run across midnight
        const QList<QByteArray> lines = ReadAll(dir.path() + "/" + files.first()).split('\n');
        // Splitting on '\n' leaves an empty last element after the final CRLF, hence the +1. Every
        // other element must be a whole line ending in '\r', which fails if two writes interleave.
        QCOMPARE(lines.size(), Threads * Lines + 1);
        static const QRegularExpression shape(
            QStringLiteral("^\\[Thread: \\d+\\] \\[DEBUG\\] \\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] writer \\d "
                           "line \\d+ x{200}\\r$"));
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            QVERIFY2(shape.match(QString::fromLatin1(lines.at(i))).hasMatch(), lines.at(i).constData());
        }
    }

    // An exception entry goes to the ERROR file with the routine name, exception class and
    // message. A non-empty connection appears in brackets with its quotes doubled, so Store's
    // becomes [Store''s].
    void errorsNameTheRoutineClassAndConnection_data() {
        QTest::addColumn<QString>("connection");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no connection")
            << ""
            << "TestLogger::errorsNameTheRoutineClassAndConnection EConvertError: 'x' no es válido\r\n";
        QTest::newRow("connection with quote") << "Store's"
                                               << "TestLogger::errorsNameTheRoutineClassAndConnection "
                                                  "[Store''s] EConvertError: 'x' no es válido\r\n";
    }

    void errorsNameTheRoutineClassAndConnection() {
        QFETCH(QString, connection);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        auto logger = NewLogger(dir);
        logger->Log(EConvertError(QStringLiteral("'x' no es válido")), connection);
        const QString content = QString::fromLatin1(ReadAll(logger->FileName(llError)));
        // expected already ends with CRLF, so the extra CRLF checks that the entry ends in a line
        // break of its own, followed by the line terminator.
        QVERIFY2(content.endsWith(expected + "\r\n"), qPrintable(content));
    }

    void standardErrorsAreLoggedToo() {
        QTemporaryDir dir;
        auto logger = NewLogger(dir);
        // A std::exception is accepted too, and its class appears as std::runtime_error.
        logger->Log(std::runtime_error("disk full"), QStringLiteral("main"));
        const QString content = QString::fromLatin1(ReadAll(logger->FileName(llError)));
        QVERIFY2(content.contains("standardErrorsAreLoggedToo [main] std::runtime_error: disk full\r\n"),
                 qPrintable(content));
    }

    void writeFailureReachesTheCaller() {
        QTemporaryDir dir;
        auto logger = NewLogger(dir);
        // A folder where the file should be makes opening it fail.
        QVERIFY(QDir().mkpath(logger->FileName(llError)));
        // The open failure reaches the caller as EInOutError instead of being ignored.
        QVERIFY_THROWS_EXCEPTION(EInOutError, logger->Log(QStringLiteral("x"), llError));
    }

    // Three of the four files get the cutoff time as their modification time. Delete removes only
    // the dated ERROR log: the AUDIT log, the newer file, the non-.log file and the subfolder all
    // remain.
    void deleteRemovesOldFilesButKeepsTheAuditTrail() {
        QTemporaryDir dir;
        auto logger = NewLogger(dir);
        const QDateTime old(QDate(2020, 1, 1), QTime(12, 0));
        const QStringList names{"Veld.2020.01.01.ERROR.log", "Veld.2020.01.01.AUDIT.log",
                                "Veld.new.ERROR.log", "notes.txt"};
        for (const QString &name : names) {
            QFile f(logger->LogFolder() + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
            f.close();
            if (name != "Veld.new.ERROR.log") {
                // The file is reopened because setFileTime works only on an open file. It was
                // closed first so the written byte is on disk.
                QVERIFY(f.open(QIODevice::ReadWrite));
                QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
            }
        }
        QDir(logger->LogFolder()).mkdir("sub");
        logger->Delete(DateTimeUtil::FromQDateTime(old));
        QCOMPARE(QDir(logger->LogFolder()).entryList(QDir::Files, QDir::Name),
                 QStringList({"Veld.2020.01.01.AUDIT.log", "Veld.new.ERROR.log", "notes.txt"}));
    }

    // AddIndent starts with an indented empty line, then prefixes every line with the given number
    // of spaces. LF also counts as a break, a final trailing break is dropped and empty text stays
    // empty.
    void addIndent_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("indent");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << 2 << "";
        QTest::newRow("one line") << "x" << 2 << "  x";
        QTest::newRow("two lines") << "a\r\nb" << 2 << "  \r\n  a\r\n  b";
        QTest::newRow("lf and final break") << "a\nb\n" << 1 << " \r\n a\r\n b";
        QTest::newRow("zero indent") << "a\r\nb" << 0 << "\r\na\r\nb";
    }

    void addIndent() {
        QFETCH(QString, text);
        QFETCH(int, indent);
        QFETCH(QString, expected);
        QCOMPARE(TUtil::AddIndent(text, indent), expected);
    }

    // RoutineName strips the return type, the parameter list and any lambda suffix, leaving
    // Class::Method. Names without these parts pass through.
    void routineName_data() {
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QString>("expected");
        QTest::newRow("member") << "void TFoo::Bar(int)"
                                << "TFoo::Bar";
        QTest::newRow("static with type") << "static QString TUtil::X(const QString&)"
                                          << "TUtil::X";
        QTest::newRow("lambda") << "TFoo::Run()::<lambda()>"
                                << "TFoo::Run";
        QTest::newRow("plain") << "main"
                               << "main";
    }

    void routineName() {
        QFETCH(QString, signature);
        QFETCH(QString, expected);
        QCOMPARE(TLoggerFile::RoutineName(signature.toUtf8().constData()), expected);
    }

    // A value that is not a known level gives an empty name.
    void levelNames() {
        QCOMPARE(LogLevelName(llDataSnap), QStringLiteral("DATASNAP"));
        QCOMPARE(LogLevelName(llMemoryTrace), QStringLiteral("MEMORYTRACE"));
        QCOMPARE(LogLevelName(TLogLevel(99)), QString());
    }
};

// Runs the tests without a GUI application object. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
