/*
 * Tests TConfigurationIni, the INI reader and writer, by writing raw bytes to a file in a
 * temporary folder and checking what Get, Set, AsInteger and RemoteParamsIsEmpty return or leave
 * on disk. The get_data table feeds get one file content per row with a section, key and expected
 * value, covering trimming, quotes, comments, duplicate names and the encodings the reader must
 * recognise. Other slots check that a missing file reads empty and is not created, that every Get
 * rereads the file, that Set keeps untouched lines and the file's encoding, and where the default
 * file lives.
 */
#include "ConfigurationIni.h"
#include "Exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestConfigurationIni : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;

    // Always writes to the same name, so each call replaces the previous content; the QFile closes
    // at the end of the scope, so the bytes are on disk before the caller opens the path.
    QString Write(const QByteArray &AContent) {
        const QString name = FDir.filePath(QStringLiteral("Kolm.Inventory.ini"));
        QFile file(name);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(AContent);
        return name;
    }

    // Returns the raw bytes so tests can compare exact encoding, line breaks and layout rather
    // than parsed values.
    QByteArray Read(const QString &AName) {
        QFile file(AName);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

private slots:
    void get_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        // Two sections with CRLF breaks, so rows can show that a key is looked up only inside the
        // section named.
        const QByteArray basic = "[Connection]\r\nHostName=srv01\r\nPort=211\r\n[Settings]\r\nStoreID=5\r\n";
        QTest::newRow("plain") << basic << "Connection"
                               << "Port"
                               << "211";
        QTest::newRow("other section") << basic << "Settings"
                                       << "StoreID"
                                       << "5";
        QTest::newRow("key of another section") << basic << "Settings"
                                                << "Port"
                                                << "";
        QTest::newRow("missing section") << basic << "Nothing"
                                         << "Port"
                                         << "";
        QTest::newRow("names ignore case") << basic << "connection"
                                           << "HOSTNAME"
                                           << "srv01";
        // Blanks around the brackets, the key and the value are trimmed, but the inner space of
        // "Caja 2" stays; this row uses bare LF breaks.
        QTest::newRow("blanks around")
            << QByteArray("  [ Settings ]  \n  Workstation   =   Caja 2  \n") << "Settings"
            << "Workstation"
            << "Caja 2";
        // A matching pair of quotes is removed and the text between kept as is, spaces included; a
        // lone opening quote stays part of the value.
        QTest::newRow("double quotes") << QByteArray("[S]\nK=\" padded \"\n") << "S"
                                       << "K"
                                       << " padded ";
        QTest::newRow("single quotes") << QByteArray("[S]\nK='x'\n") << "S"
                                       << "K"
                                       << "x";
        QTest::newRow("unmatched quote kept") << QByteArray("[S]\nK=\"x\n") << "S"
                                              << "K"
                                              << "\"x";
        // Only a line starting with ; is a comment; a ; later in the value belongs to the value.
        QTest::newRow("comment line") << QByteArray("[S]\n;K=1\nK=2\n") << "S"
                                      << "K"
                                      << "2";
        QTest::newRow("no inline comments") << QByteArray("[S]\nK=1 ; one\n") << "S"
                                            << "K"
                                            << "1 ; one";
        // Only the first = separates key from value.
        QTest::newRow("value with equals") << QByteArray("[S]\nK=a=b\n") << "S"
                                           << "K"
                                           << "a=b";
        // For duplicates the first occurrence wins; a second [S] is never searched, so K there is
        // not found.
        QTest::newRow("first key wins") << QByteArray("[S]\nK=1\nK=2\n") << "S"
                                        << "K"
                                        << "1";
        QTest::newRow("first section wins") << QByteArray("[S]\nA=1\n[S]\nK=2\n") << "S"
                                            << "K"
                                            << "";
        // A line without = is skipped and does not stop the search for a later K.
        QTest::newRow("line without equals") << QByteArray("[S]\nK\nK=3\n") << "S"
                                             << "K"
                                             << "3";
        // A key written before any section header belongs to no section.
        QTest::newRow("key before any section") << QByteArray("K=1\n[S]\n") << "S"
                                                << "K"
                                                << "";
        QTest::newRow("empty value") << QByteArray("[S]\nK=\n") << "S"
                                     << "K"
                                     << "";
        QTest::newRow("no final line break") << QByteArray("[S]\nK=last") << "S"
                                             << "K"
                                             << "last";
        // The same text stored as single bytes and as UTF-8 must read equal, so the reader tells
        // the two apart from the bytes themselves.
        QTest::newRow("ansi code page") << QByteArray("[Settings]\nWorkstation=Caja Se\xf1or\n") << "Settings"
                                        << "Workstation" << QString::fromUtf8("Caja Señor");
        QTest::newRow("utf-8") << QByteArray("[Settings]\nWorkstation=Caja Se\xc3\xb1or\n") << "Settings"
                               << "Workstation" << QString::fromUtf8("Caja Señor");
        // The UTF-8 byte order mark must be skipped, or the first header would not parse.
        QTest::newRow("utf-8 bom") << QByteArray("\xef\xbb\xbf[Settings]\nStoreID=8\n") << "Settings"
                                   << "StoreID"
                                   << "8";
        // The UTF-16 body is the QString's 16-bit units copied as bytes in host order after the FF
        // FE mark; size() * 2 is the byte count.
        const QString utf16 = QStringLiteral("[Settings]\r\nWorkstation=Año\r\n");
        QTest::newRow("utf-16 bom") << QByteArray("\xff\xfe") +
                                           QByteArray(reinterpret_cast<const char *>(utf16.utf16()),
                                                      utf16.size() * 2)
                                    << "Settings"
                                    << "Workstation" << QString::fromUtf8("Año");
    }

    void get() {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        // Each row writes its content afresh and opens a new reader on the file.
        TConfigurationIni ini(Write(content));
        QCOMPARE(ini.Get(section, key).Value, expected);
    }

    // A path with no file gives empty values and empty remote parameters instead of an error.
    void missingFileReadsEmpty() {
        TConfigurationIni ini(FDir.filePath("absent.ini"));
        QCOMPARE(ini.Get("Connection", "HostName").Value, QString());
        QVERIFY(ini.RemoteParamsIsEmpty());
        QVERIFY(!QFile::exists(ini.FileName())); // reading never creates the file
    }

    void asInteger_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");
        QTest::newRow("digits") << "12" << 12;
        QTest::newRow("blanks") << " 7 " << 7;
        QTest::newRow("negative") << "-3" << -3;
        QTest::newRow("plus") << "+4" << 4;
        // Anything not a plain decimal int gives 0: empty, letters, trailing letters, decimals,
        // hex, a bare sign and values past the int range; a leading plus and surrounding blanks
        // are accepted, and 2147483647 is the top value read.
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("letters") << "abc" << 0;
        QTest::newRow("trailing letters") << "12a" << 0;
        QTest::newRow("decimal") << "1.5" << 0;
        QTest::newRow("hex") << "0x10" << 0;
        QTest::newRow("sign only") << "-" << 0;
        QTest::newRow("too large") << "99999999999" << 0;
        QTest::newRow("int max") << "2147483647" << 2147483647;
    }

    void asInteger() {
        QFETCH(QString, text);
        QFETCH(int, expected);
        QCOMPARE(TConfigurationIniValue{text}.AsInteger(), expected);
    }

    // The second write is seen through the same object, so Get reads the file on each call instead
    // of keeping its first content.
    void nothingIsCached() {
        const QString name = Write("[Settings]\nStoreID=1\n");
        TConfigurationIni ini(name);
        QCOMPARE(ini.Get("Settings", "StoreID").AsInteger(), 1);
        Write("[Settings]\nStoreID=2\n");
        QCOMPARE(ini.Get("Settings", "StoreID").AsInteger(), 2);
    }

    // The existing key is matched ignoring case and keeps its lower-case spelling, but its whole
    // line is rewritten without the spaces and the trailing "; x". A new key goes after the last
    // key line of its section, before the blank line; a new section is appended after a blank
    // line; the comment line and CRLF breaks stay; 30 is written as text; the ñ becomes a single
    // byte because the file carried no mark.
    void setKeepsTheRestOfTheFile() {
        const QString name = Write("; tienda centro\r\n[connection]\r\nhostname = old ; x\r\nPort=211\r\n\r\n"
                                   "[Settings]\r\nStoreID=1\r\n");
        TConfigurationIni ini(name);
        ini.Set("Connection", "HostName", "nuevo");
        ini.Set("Connection", "Timeout", 30);
        ini.Set("Settings", "Workstation", QString::fromUtf8("Caja ñ"));
        ini.Set("Extra", "Key", "v");
        QCOMPARE(
            Read(name),
            QByteArray("; tienda centro\r\n[connection]\r\nhostname=nuevo\r\nPort=211\r\nTimeout=30\r\n"
                       "\r\n[Settings]\r\nStoreID=1\r\nWorkstation=Caja \xf1\r\n\r\n[Extra]\r\nKey=v\r\n"));
        QCOMPARE(ini.Get("Connection", "HostName").Value, QString("nuevo"));
        QCOMPARE(ini.Get("Connection", "Timeout").AsInteger(), 30);
    }

    // A UTF-16 file keeps its FF FE mark after Set and reads back the new value; Set on a missing
    // file creates it with just the header and key; Set in a folder that does not exist throws
    // Exception.
    void setKeepsEncodingAndCreatesTheFile() {
        const QString utf16 = QStringLiteral("[S]\nK=1\n");
        const QString name =
            Write(QByteArray("\xff\xfe") +
                  QByteArray(reinterpret_cast<const char *>(utf16.utf16()), utf16.size() * 2));
        TConfigurationIni ini(name);
        ini.Set("S", "K", QString::fromUtf8("Año"));
        QVERIFY(Read(name).startsWith("\xff\xfe"));
        QCOMPARE(ini.Get("S", "K").Value, QString::fromUtf8("Año"));

        TConfigurationIni fresh(FDir.filePath("new.ini"));
        fresh.Set("Connection", "Port", 212);
        QCOMPARE(Read(fresh.FileName()), QByteArray("[Connection]\r\nPort=212\r\n"));

        TConfigurationIni unwritable(FDir.filePath("no/such/dir/x.ini"));
        QVERIFY_THROWS_EXCEPTION(Exception, unwritable.Set("S", "K", "v"));
    }

    void remoteParamsIsEmpty_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("empty");
        // Remote parameters count as present only when Connection has both HostName and Port.
        QTest::newRow("both") << QByteArray("[Connection]\nHostName=h\nPort=1\n") << false;
        QTest::newRow("no host") << QByteArray("[Connection]\nPort=1\n") << true;
        QTest::newRow("no port") << QByteArray("[Connection]\nHostName=h\n") << true;
        QTest::newRow("empty file") << QByteArray() << true;
    }

    void remoteParamsIsEmpty() {
        QFETCH(QByteArray, content);
        QFETCH(bool, empty);
        QCOMPARE(TConfigurationIni(Write(content)).RemoteParamsIsEmpty(), empty);
    }

    void fileBesideTheExecutable() {
        // The working folder does not matter; the executable's folder does.
        QDir::setCurrent(FDir.path());
        // The default constructor builds the path from the application folder, not the current
        // folder changed just above.
        QCOMPARE(TConfigurationIni().FileName(),
                 QDir(QCoreApplication::applicationDirPath()).filePath("Kolm.Inventory.ini"));
    }
};

QTEST_GUILESS_MAIN(TestConfigurationIni)
#include "tst_configurationini.moc"
