/*
 * Tests the kolm-admin command-line tool by running command lines in-process through RunAdmin and
 * comparing exit status, standard output and standard error. Data-driven slots pair a `_data`
 * table with a checking slot that reads each row through QFETCH. Commands that reach a server get
 * a TAppServer started on a SQLite file in a temporary directory, and its address, certificate or
 * fingerprint is substituted into the arguments. The expected statuses are 0 on success, 2 for bad
 * arguments (with the usage text on standard error) and 1 for a command that fails while running.
 * Two tests start the built executable as a separate process to check real exit codes and
 * environment handling.
 */
#include "AdminCommand.h"
#include "AdminRun.h"
#include "AppServer.h"
#include "CryptoServices.h"
#include "FormatSettings.h"
#include "SqliteDatabase.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
using TResult = TAdminResult;
} // namespace

class TestAdmin : public QObject {
    Q_OBJECT

private slots:
    // A comma decimal separator and a point thousands separator make locale leaks visible:
    // "num:2.5" must still print as 2.500, and "1,5" is refused as an amount.
    void initTestCase() {
        // Output must not depend on the regional settings.
        FormatSettings fs;
        fs.DecimalSeparator = u',';
        fs.ThousandSeparator = u'.';
        FormatSettings::SetOverride(fs);
    }

    // Each row is an argument list and the exact standard output, trailing newline included;
    // commands() also requires empty standard error and status 0.
    void commands_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("out");
        QTest::newRow("md5") << QStringList{"hash", "md5", "abc"} << "900150983CD24FB0D6963F7D28E17F72\n";
        QTest::newRow("sha1 upper-case name")
            << QStringList{"hash", "SHA1", "abc"} << "A9993E364706816ABA3E25717850C26C9CD0D89D\n";
        QTest::newRow("sha256") << QStringList{"hash", "sha256", ""}
                                << "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855\n";
        QTest::newRow("decrypt") << QStringList{"decrypt", "CF29F3D2834374764B4CA5E48BCD"}
                                 << u"Contraseña\n"_qs;
        QTest::newRow("decrypt lower case") << QStringList{"decrypt", "306b68993f698705"} << "abcd\n";
        // With no currency argument, the default currency gives PESOS and the M.N. suffix.
        QTest::newRow("amount default currency") << QStringList{"amount-in-words", "1234.56"}
                                                 << "UN MIL DOSCIENTOS TREINTA Y CUATRO PESOS 56/100 M.N.\n";
        // With English and USD the suffix is empty, so the line ends in "56/100 " with a trailing
        // space before the newline.
        QTest::newRow("amount english") << QStringList{"amount-in-words", "1234.56", "USD", "ENU"}
                                        << "ONE THOUSAND TWO HUNDRED THIRTY FOUR DOLLARS 56/100 \n";
        // An empty currency leaves a double space where the currency name would go, and the
        // negative sign becomes the leading word.
        QTest::newRow("amount no currency")
            << QStringList{"amount-in-words", "-5", ""} << "MENOS CINCO  00/100 \n";
        // Every value carries a type prefix: {1:n3} turns 2.5 into 2.500, {2:s} quotes the text
        // and doubles its apostrophe, {3:dt} writes date and time, and the untyped "null" becomes
        // NULL.
        QTest::newRow("format-sql typed values")
            << QStringList{"format-sql",
                           "SELECT * FROM T WHERE A={0} AND B={1:n3} AND C={2:s} AND D={3:dt} AND E={4:sn}",
                           "int:5",
                           "num:2.5",
                           "text:O'Hara",
                           "date:2020-03-01T10:30:00",
                           "null"}
            << "SELECT * FROM T WHERE A=5 AND B=2.500 AND C='O''Hara' AND D='2020-03-01 10:30:00' AND "
               "E=NULL\n";
        QTest::newRow("format-sql date only")
            << QStringList{"format-sql", "{0:d}", "date:2020-03-01"} << "'2020-03-01'\n";
        // A template without placeholders and without values passes through unchanged.
        QTest::newRow("format-sql no values") << QStringList{"format-sql", "SELECT 1"} << "SELECT 1\n";
    }

    void commands() {
        QFETCH(QStringList, args);
        QFETCH(QString, out);
        const TResult r = RunAdmin(args);
        QCOMPARE(r.Err, QString());
        QCOMPARE(r.Status, 0);
        QCOMPARE(r.Out, out);
    }

    // The output is hexadecimal: the length check expects two digits for each of 4 + 6 units, so
    // the six-character text counts ñ as one unit. Decrypting the value must give back the
    // original text, so the tool and TCryptoServices agree.
    void encryptedPasswordDecryptsBack() {
        const TResult r = RunAdmin({"encrypt-password", u"Señor1"_qs});
        QCOMPARE(r.Status, 0);
        QVERIFY(r.Out.endsWith(u'\n'));
        const QString value = r.Out.trimmed();
        QCOMPARE(value.size(), 2 * (4 + 6));
        QCOMPARE(TCryptoServices::Decrypt(value), u"Señor1"_qs);
    }

    // Every row must end with status 2, nothing on standard output, the row's message and the
    // usage text on standard error.
    void badArguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("no command") << QStringList{} << "no command given";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command \"frobnicate\"";
        QTest::newRow("missing text") << QStringList{"encrypt-password"} << "missing argument";
        QTest::newRow("extra argument") << QStringList{"decrypt", "AB", "CD"} << "too many arguments";
        QTest::newRow("not hexadecimal")
            << QStringList{"decrypt", "XYZ1"} << "is not an even number of hexadecimal";
        QTest::newRow("odd hexadecimal")
            << QStringList{"decrypt", "ABC"} << "is not an even number of hexadecimal";
        // Four hexadecimal digits are even but below the minimum of eight.
        QTest::newRow("too short") << QStringList{"decrypt", "ABCD"} << "at least 8 hexadecimal digits";
        QTest::newRow("unknown algorithm")
            << QStringList{"hash", "sha512", "x"} << "unknown algorithm \"sha512\"";
        QTest::newRow("amount with comma") << QStringList{"amount-in-words", "1,5"} << "is not an amount";
        QTest::newRow("amount five decimals")
            << QStringList{"amount-in-words", "1.00001"} << "is not an amount";
        // Fifteen nines parse as an amount but fall outside what can be written in words.
        QTest::newRow("amount too large")
            << QStringList{"amount-in-words", "999999999999999"} << "beyond the range";
        QTest::newRow("unknown currency") << QStringList{"amount-in-words", "5", "GTQ"} << "unknown currency";
        QTest::newRow("untyped value") << QStringList{"format-sql", "{0}", "5"} << "is not a typed value";
        QTest::newRow("bad integer") << QStringList{"format-sql", "{0}", "int:5.5"} << "is not an integer";
        QTest::newRow("bad number") << QStringList{"format-sql", "{0}", "num:1,5"} << "is not a number";
        QTest::newRow("bad date") << QStringList{"format-sql", "{0:d}", "date:2020-02-30"} << "is not a date";
        QTest::newRow("template error") << QStringList{"format-sql", "x={0"} << "Parameter not valid \"0\".";
        QTest::newRow("index outside values") << QStringList{"format-sql", "{1}", "int:1"} << "out of range";
        QTest::newRow("movement without type")
            << QStringList{"post-movement", "127.0.0.1:1", "--store", "1", "--warehouse", "1", "m.csv",
                           "--fingerprint", QString(64, u'A')}
            << "--type must be entrada or salida";
        QTest::newRow("movement without warehouse")
            << QStringList{"post-movement", "127.0.0.1:1", "--store", "1", "--type", "salida", "m.csv",
                           "--fingerprint", QString(64, u'A')}
            << "--warehouse N is required";
        QTest::newRow("comparison without inventory")
            << QStringList{"compare", "127.0.0.1:1", "--login", "ADMIN", "--fingerprint", QString(64, u'A')}
            << "--inventory UUID is required";
        // A null value given to a date placeholder fails with the variant conversion text and
        // still counts as a bad argument.
        QTest::newRow("value not a date") << QStringList{"format-sql", "{0:d}", "null"}
                                          << "Could not convert variant of type (Null) into type (Date)";
    }

    void badArguments() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const TResult r = RunAdmin(args);
        QCOMPARE(r.Status, 2);
        QCOMPARE(r.Out, QString());
        QVERIFY2(r.Err.contains(message), qPrintable(r.Err));
        QVERIFY2(r.Err.contains("Usage: kolm-admin"), qPrintable(r.Err));
    }

    void usageListsEveryCommand() {
        const TResult r = RunAdmin({"--help"});
        QCOMPARE(r.Status, 0);
        // Each command's synopsis must appear in the help output, which exits with 0.
        for (const char *line :
             {"encrypt-password TEXT", "decrypt VALUE", "hash {md5|sha1|sha256} TEXT",
              "amount-in-words AMOUNT [CURRENCY] [LANGUAGE]", "format-sql TEMPLATE [VALUE...]"}) {
            QVERIFY2(r.Out.contains(QLatin1String(line)), line);
        }
    }

    void failingCommandExitsWithOne() {
        // The registered handler throws, showing that an exception escaping a handler gives status
        // 1 and a single line "kolm-admin <command>: <class>: <message>" on standard error. The
        // registration stays in place for the rest of the process.
        TAdminCommands::Register(
            {"tst-fail", "", "Always fails.", [](const QStringList &, QTextStream &) -> int {
                 throw Exception(QStringLiteral("server unreachable"));
             }});
        const TResult r = RunAdmin({"tst-fail"});
        QCOMPARE(r.Status, 1);
        QCOMPARE(r.Err, QStringLiteral("kolm-admin tst-fail: Exception: server unreachable\n"));
    }

    // Every command that reaches a server says how it recognises it; the connection is refused otherwise.
    void pingTrustsOnlyTheNamedServer_data() {
        QTest::addColumn<QStringList>("trust"); // "%cert" and "%fingerprint" stand for the server's
        QTest::addColumn<bool>("optionsFirst");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("fingerprint") << QStringList{"--fingerprint", "%fingerprint"} << false << 0
                                     << "answered";
        QTest::newRow("certificate, option first")
            << QStringList{"--server-cert", "%cert"} << true << 0 << "answered";
        // A well-formed fingerprint that is not the server's gets past argument checking, and the
        // connection is then refused with status 1.
        QTest::newRow("another server's fingerprint") << QStringList{"--fingerprint", QString(64, 'a')}
                                                      << false << 1 << "no coincide con el configurado";
        // A value that is not 64 hexadecimal digits is a usage error, status 2.
        QTest::newRow("not a fingerprint")
            << QStringList{"--fingerprint", "abc"} << false << 2 << "not a SHA-256";
        QTest::newRow("neither") << QStringList{} << false << 2 << "--server-cert FILE";
        QTest::newRow("option without value")
            << QStringList{"--server-cert"} << false << 2 << "needs a value";
    }

    void pingTrustsOnlyTheNamedServer() {
        QFETCH(QStringList, trust);
        QFETCH(bool, optionsFirst);
        QFETCH(int, status);
        QFETCH(QString, message);
        // Port 0 lets the system choose a free port, read back through server.Port(). The
        // temporary directory removes the database when the slot returns.
        QTemporaryDir dir;
        TAppServerOptions options;
        options.DatabaseFile = dir.filePath("admin.db");
        options.Port = 0;
        options.Workers = 1;
        TAppServer server(options);
        server.Start();
        trust.replaceInStrings("%cert", server.CertificateFile());
        trust.replaceInStrings("%fingerprint", server.CertificateFingerprint());
        const QString address = QStringLiteral("127.0.0.1:%1").arg(server.Port());
        // optionsFirst places the trust options before the address, so both argument orders are
        // exercised.
        const TResult r = RunAdmin(QStringList{"ping"} + (optionsFirst ? trust + QStringList{address}
                                                                       : QStringList{address} + trust));
        QCOMPARE(r.Status, status);
        QVERIFY2((r.Out + r.Err).contains(message), qPrintable(r.Out + r.Err));
    }

    // Commands that reach a server log in first: --login names the user, KOLM_PASSWORD gives the password.
    void serverCommandsLogIn_data() {
        QTest::addColumn<QStringList>("args"); // "%address" stands for the server's
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        // The raw query returns all three users, including BAJA.
        QTest::newRow("query keeps its output")
            << QStringList{"query", "%address", "SELECT Login, Name FROM [User] ORDER BY ID", "--login", "admin"}
            << "Clave2024" << 0 << "Login\tName\nADMIN\tAdministrador\nCONTADOR\tContador\nBAJA\tBaja\n" << "";
        // BAJA (record status 2) is missing from the users list, and ADMIN's roles appear as store
        // 1 then store 2 even though the store 2 row was inserted first.
        QTest::newRow("users with their roles, never a password")
            << QStringList{"users", "%address", "--login", "ADMIN"} << "Clave2024" << 0
            << "Login\tName\tActive\tRoles\nADMIN\tAdministrador\tyes\tstore 1: Administrador; store 2: "
               "Administrador\nCONTADOR\tContador\tno\tstore 1: Contador\n"
            << "";
        // The password differs from the stored one only in its first letter's case, and it is
        // refused.
        QTest::newRow("wrong password") << QStringList{"users", "%address", "--login", "ADMIN"} << "clave2024" << 1
                                        << "" << "Login of ADMIN refused: wrong password";
        // CONTADOR is inserted with Active 0, so its login is refused.
        QTest::newRow("inactive user") << QStringList{"query", "%address", "SELECT 1 AS X", "--login", "CONTADOR"}
                                       << "Clave2024" << 1 << "" << "the user is inactive";
        QTest::newRow("no login") << QStringList{"query", "%address", "SELECT 1 AS X"} << "Clave2024" << 2 << ""
                                  << "--login LOGIN is required";
        // ping logs in as no user, so an empty password still succeeds.
        QTest::newRow("ping needs none") << QStringList{"ping", "%address"} << "" << 0 << "answered" << "";
        // Texts from the server reach the terminal with their control characters escaped.
        QTest::newRow("control characters of a value")
            << QStringList{"query", "%address", "SELECT 'a\x1b[2J\x07" "b' AS X", "--login", "ADMIN"}
            << "Clave2024" << 0 << "X\na\\e[2J\\x07b\n" << "";
        // The escaped \n keeps the server's error text on one line, so the embedded "kolm-admin:
        // ok" cannot start a line of its own.
        QTest::newRow("control characters of a server error")
            << QStringList{"query", "%address", "SELECT * FROM \"T\x1b]0;x\x07\nkolm-admin: ok\"", "--login",
                           "ADMIN"}
            << "Clave2024" << 1 << "" << "T\\e]0;x\\x07\\nkolm-admin: ok";
        QTest::newRow("a time-out of its own")
            << QStringList{"users", "%address", "--login", "ADMIN", "--timeout", "5"} << "Clave2024" << 0
            << "ADMIN\tAdministrador" << "";
        // Zero is refused with the same message as a non-number, status 2.
        QTest::newRow("time-out not a number")
            << QStringList{"query", "%address", "SELECT 1 AS X", "--login", "ADMIN", "--timeout", "0"}
            << "Clave2024" << 2 << "" << "--timeout needs a number of seconds";
    }

    void serverCommandsLogIn() {
        QFETCH(QStringList, args);
        QFETCH(QString, password);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir dir;
        TAppServerOptions options;
        options.DatabaseFile = dir.filePath("admin.db");
        options.Port = 0;
        options.Workers = 1;
        TAppServer server(options);
        server.Start();
        {
            // The inner block closes this database handle before the tool runs. All three users
            // store the same encrypted password.
            TSqliteDatabase db(options.DatabaseFile);
            const Variant stored(TCryptoServices::Encrypt("Clave2024"));
            db.Exec("INSERT INTO [User] (ID, UUID, Login, Name, Password, Active, RecordStatusID) VALUES"
                    " (1, 'U1', 'ADMIN', 'Administrador', ?, 1, 1), (2, 'U2', 'CONTADOR', 'Contador', ?, 0, 1),"
                    " (3, 'U3', 'BAJA', 'Baja', ?, 1, 2)",
                    {stored, stored, stored});
            db.Exec("INSERT INTO Role (ID, UUID, Name, RecordStatusID) VALUES (1, 'R1', 'Administrador', 1),"
                    " (2, 'R2', 'Contador', 1)");
            db.Exec("INSERT INTO UserRole (ID, UUID, UserID, StoreID, RoleID, RecordStatusID) VALUES"
                    " (1, 'UR1', 1, 2, 1, 1), (2, 'UR2', 1, 1, 1, 1), (3, 'UR3', 2, 1, 2, 1)");
        }
        args.replaceInStrings("%address", QStringLiteral("127.0.0.1:%1").arg(server.Port()));
        // Every row gets the server's fingerprint, so only the login behaviour varies between
        // rows.
        args << "--fingerprint" << server.CertificateFingerprint();
        // The password reaches the tool through the environment and is removed right after, so
        // later rows start without it.
        qputenv("KOLM_PASSWORD", password.toUtf8());
        const TResult r = RunAdmin(args);
        qunsetenv("KOLM_PASSWORD");
        QCOMPARE(r.Status, status);
        // On success the output must contain the expected text, and must equal it exactly unless
        // the row is ping or sets --timeout. On failure standard output must stay empty.
        QVERIFY2(status == 0 ? r.Out.contains(out) &&
                                   (args.first() == "ping" || args.contains("--timeout") || r.Out == out)
                             : r.Out.isEmpty(),
                 qPrintable(r.Out));
        QVERIFY2(r.Err.contains(err), qPrintable(r.Err));
        // No raw ESC or BEL may reach either stream; the rows above expect them escaped as \e and
        // \x07.
        QVERIFY2(!(r.Out + r.Err).contains(QChar(0x1B)) && !(r.Out + r.Err).contains(QChar(0x07)),
                 qPrintable(r.Err));
        // Neither the plain password nor the first eight characters of an encryption of it may
        // appear in the output.
        QVERIFY(!r.Out.contains(TCryptoServices::Encrypt("Clave2024").left(8)) && !r.Out.contains("Clave2024"));
    }

    // The real executable runs with KOLM_PASSWORD removed and with no terminal to prompt on, and
    // must exit with 1 and ask for the variable.
    void withoutPasswordNorTerminalTheToolRefuses() {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("KOLM_PASSWORD");
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(KOLM_ADMIN_EXE),
                   {"users", "127.0.0.1:1", "--login", "ADMIN", "--fingerprint", QString(64, 'a')});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY(tool.readAllStandardError().contains("set KOLM_PASSWORD"));
    }

    // The in-process tests cannot check the exit code the operating system sees, so the built tool
    // is run here for one success (status 0) and one usage error (status 2).
    void toolProcessReportsStatusAndOutput() {
        QProcess tool;
        tool.start(QStringLiteral(KOLM_ADMIN_EXE), {"amount-in-words", "21", "MXN"});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 0);
        QCOMPARE(tool.readAllStandardOutput(), QByteArray("VEINTIUN PESOS 00/100 M.N.\n"));

        // The same QProcess is started again once the first run has finished.
        tool.start(QStringLiteral(KOLM_ADMIN_EXE), {"hash", "crc32", "x"});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 2);
        QVERIFY(tool.readAllStandardError().contains("unknown algorithm"));
    }
};

QTEST_GUILESS_MAIN(TestAdmin)
#include "tst_admin.moc"
