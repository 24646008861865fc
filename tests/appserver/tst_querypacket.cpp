// A client's statement encoded straight into a data packet gives the very bytes that its row values encode
// to: declared, mapped and value-decided field types, text sizes, and every storage class in every column.

#include "PacketConversion.h"
#include "SqlDialect.h"
#include "SqliteDatabase.h"

#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>

// All slots share one SQLite file and one connection. initTestCase builds T with six rows and N
// with three. Later slots add tables D, User and K, and they rely on T still holding six rows, so
// the slots must keep their declared order.
class TstQueryPacket : public QObject {
    Q_OBJECT

private:
    QTemporaryDir FDir;
    // The single connection every slot uses; the dialect is registered on its handle once in
    // initTestCase.
    std::unique_ptr<TSqliteDatabase> FDb;

private slots:
    void initTestCase() {
        FDb = std::make_unique<TSqliteDatabase>(FDir.filePath(QStringLiteral("packet.db")));
        // Registered before any table or statement exists, so every later statement on FDb runs
        // with the dialect in place.
        TSqlDialect::Register(FDb->Handle());
        // Columns of every declared type the schema uses, and one without a type that keeps whatever it gets.
        FDb->Exec(QStringLiteral("CREATE TABLE T (ID INTEGER PRIMARY KEY, Big BIGINT, Code VARCHAR(3), "
                                 "Amount FLOAT, Stamp DATETIME,"
                                 " Day DATE, Data BLOB, Note TEXT, Loose)"));
        // SQLite does not enforce VARCHAR sizes or declared types. Row 2 therefore stores a long
        // Code, and row 4 stores values of the wrong storage class as they are.
        const QStringList rows{
            "1, 5000000000, 'A', 1.5, '2024-02-29 13:45:00', '2024-02-29', X'00FF', 'nota', 7",
            // A text longer than its declared size, accents, a character outside the BMP.
            "2, -3, 'ñandú 😀 largo', -0.1, '2024-01-01 00:00:00.250', '1999-12-31', NULL, NULL, 2.25",
            "3, NULL, NULL, 12, NULL, NULL, X'', '', 'texto'",
            // Numbers where texts are declared and texts where numbers are: SQLite keeps what it gets.
            "4, 'x', 42, '3.5', 'no es fecha', '2024-13-45', 'abc', 17, X'41'",
            "5, 2.75, NULL, NULL, 45000.5, 1, NULL, 2.5, NULL",
        };
        for (const QString &row : rows) {
            // Each row text is pasted into the INSERT as SQL, not bound, so its quotes and X''
            // blobs are parsed as literals.
            FDb->Exec(QStringLiteral("INSERT INTO T VALUES (%1)").arg(row));
        }
        // Values that only their conversion into text measures: a number and bytes in a short text column.
        FDb->Exec(QStringLiteral("CREATE TABLE N (ID INTEGER PRIMARY KEY, Code VARCHAR(3))"));
        // 12345.5 becomes seven characters as text, and the 30-byte blob is longer still; both
        // exceed VARCHAR(3).
        FDb->Exec(QStringLiteral("INSERT INTO N VALUES (1, 'ab'), (2, 12345.5), (3, X'%1')")
                      .arg(QString(QByteArray(30, 'A').toHex())));
        // Invalid UTF-8 stored as text.
        FDb->Exec(QStringLiteral("INSERT INTO T (ID, Code, Note) VALUES (6, CAST(X'41C3' AS TEXT), "
                                 "CAST(X'FF4142' AS TEXT))"));
    }

    void samePacketAsRowValues_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("typeMap");
        QTest::addColumn<int>("rows");
        // Six rows: the five inserted above plus row 6 with invalid UTF-8.
        QTest::newRow("declared columns") << "SELECT * FROM T ORDER BY ID" << QString() << 6;
        QTest::newRow("no rows") << "SELECT * FROM T WHERE ID<0" << QString() << 0;
        QTest::newRow("aggregates and expressions")
            << "SELECT Code, SUM(Amount) AS S, MIN(Code) AS M, COUNT(*) AS C, MAX(Big) AS B,"
               " COALESCE(Amount, 0) - ID AS D, Amount * 2 AS Twice, NULL AS NoValue, ID || '-' || Code AS "
               "Joined"
               " FROM T GROUP BY ID ORDER BY ID"
            << QString() << 6;
        // The field's size is only known once every value is converted; in the second case the size needs a
        // longer CBOR head than the declared one.
        QTest::newRow("converted values longer than the declared size")
            << "SELECT Code FROM N WHERE ID<=2 ORDER BY ID" << QString() << 2;
        QTest::newRow("converted values longer than the size's head")
            << "SELECT Code FROM N ORDER BY ID" << QString() << 3;
        // Loose holds integers, reals, text, a blob and NULL across the rows, so its field type
        // can only come from the values; Loose + 0 turns texts into numbers.
        QTest::newRow("value-decided mixed column")
            << "SELECT Loose, Loose + 0 AS N FROM T ORDER BY ID" << QString() << 6;
        // Rows 1, 2, 4 and 5 have a non-NULL Big, hence 4; multiplying by 1 drops the declared
        // BIGINT.
        QTest::newRow("large integers only")
            << "SELECT Big * 1 AS B FROM T WHERE Big IS NOT NULL" << QString() << 4;
        // COALESCE gives a blob where Data is set and Note's text otherwise, mixing both classes
        // in one column.
        QTest::newRow("blob and text mixed")
            << "SELECT COALESCE(Data, Note) AS X FROM T ORDER BY ID" << QString() << 6;
        // The map is a JSON array of name and type pairs, with each type written as the integer
        // value of a TFieldType enumerator.
        QTest::newRow("mapped types")
            << "SELECT ID AS Flag, Amount AS Money, Amount AS Exact, Stamp AS S2, Loose AS Txt, Code AS Num "
               "FROM T"
               " ORDER BY ID"
            << QStringLiteral(
                   "[{\"fieldName\":\"Flag\",\"fieldType\":%1},{\"fieldName\":\"Money\",\"fieldType\":%2},"
                   "{\"fieldName\":\"Exact\",\"fieldType\":%3},{\"fieldName\":\"S2\",\"fieldType\":%4},"
                   "{\"fieldName\":\"Txt\",\"fieldType\":%5},{\"fieldName\":\"Num\",\"fieldType\":%6}]")
                   .arg(int(ftBoolean))
                   .arg(int(ftCurrency))
                   .arg(int(ftBCD))
                   .arg(int(ftDateTime))
                   .arg(int(ftString))
                   .arg(int(ftInteger))
            << 6;
    }

    void samePacketAsRowValues() {
        QFETCH(QString, sql);
        QFETCH(QString, typeMap);
        QFETCH(int, rows);
        const QHash<QString, TFieldType> map = TSqlDialect::ParseTypeMap(typeMap);
        // Both paths get the same parsed map: rows first and then Encode, against
        // OpenQueryPacket's direct encoding.
        const TQueryResult result = TSqlDialect::OpenQuery(*FDb, sql, map);
        QCOMPARE(int(result.Rows.size()), rows);
        const QByteArray expected = TPacketConversion::Encode(result);
        const QByteArray packet = TSqlDialect::OpenQueryPacket(*FDb, sql, map);
        // Sizes are compared first so that a mismatch reports the two lengths before the byte
        // comparison.
        QCOMPARE(packet.size(), expected.size());
        QVERIFY(packet == expected);
    }

    void refusesWhatOpenQueryRefuses_data() {
        QTest::addColumn<QString>("sql");
        // Text made only of blanks and a comment counts as an empty statement.
        QTest::newRow("empty") << "  -- nothing\n";
        QTest::newRow("write") << "DELETE FROM T";
        QTest::newRow("two statements") << "SELECT 1; SELECT 2";
        QTest::newRow("syntax") << "SELECT FROM";
        QTest::newRow("pragma") << "PRAGMA table_info(T)";
    }

    void refusesWhatOpenQueryRefuses() {
        QFETCH(QString, sql);
        QVERIFY_THROWS_EXCEPTION(ESqlStatementError, TSqlDialect::OpenQueryPacket(*FDb, sql));
        // T keeps its six rows after every refused attempt, which shows the DELETE never ran.
        QCOMPARE(FDb->Scalar(QStringLiteral("SELECT COUNT(*) FROM T")).ToInt64(), 6);
    }

    // ISNULL(a, b) is the function SQLite calls IFNULL; anything else that reads ISNULL stays as written.
    void rewrite_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing to rewrite") << "SELECT Code FROM T WHERE ID=1"
                                            << "SELECT Code FROM T WHERE ID=1";
        QTest::newRow("function") << "SELECT ISNULL(Code, '') FROM T"
                                  << "SELECT IFNULL(Code, '') FROM T";
        QTest::newRow("any case, blanks before the parenthesis") << "SELECT isNull (a, 0), IsNull\n(b, 1)"
                                                                 << "SELECT IFNULL (a, 0), IFNULL\n(b, 1)";
        // Without an opening parenthesis after it, ISNULL is SQLite's postfix operator and stays.
        QTest::newRow("postfix operator") << "SELECT 1 WHERE Code ISNULL"
                                          << "SELECT 1 WHERE Code ISNULL";
        QTest::newRow("quoted texts and names") << "SELECT 'ISNULL(x)', \"ISNULL(\", [ISNULL(] FROM T"
                                                << "SELECT 'ISNULL(x)', \"ISNULL(\", [ISNULL(] FROM T";
        QTest::newRow("part of a longer name") << "SELECT MyIsNull(a), ISNULLX(b), X_ISNULL(c)"
                                               << "SELECT MyIsNull(a), ISNULLX(b), X_ISNULL(c)";
        // The doubled quote must not end the literal early; otherwise the scan would lose track
        // and miss the ISNULL after it.
        QTest::newRow("after a quoted text") << "SELECT 'a''b', ISNULL(c, 'd')"
                                             << "SELECT 'a''b', IFNULL(c, 'd')";
    }

    void rewrite() {
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        QCOMPARE(TSqlDialect::Rewrite(sql), expected);
    }

    // Each column keeps its own declared type and size, also when statements with other declared types ran
    // before on the same connection and thread.
    void declaredTypesOfSeveralStatements() {
        FDb->Exec(QStringLiteral("CREATE TABLE D (A VARCHAR(5), B VARCHAR(40), C varchar(7), E DECIMAL(10,2),"
                                 " F INTEGER, G BIGINT, H DATETIME, I BLOB)"));
        FDb->Exec(
            QStringLiteral("INSERT INTO D VALUES ('a', 'b', 'c', 1.5, 2, 3, '2024-01-01 00:00:00', X'00')"));
        struct TExpected {
            const char *Name;
            TFieldType Type;
            int Size;
        };
        // VARCHAR maps to ftWideString with the size in parentheses, in any letter case. DECIMAL
        // becomes ftFloat with size 0, and BIGINT and INTEGER map to different integer types.
        const QList<TExpected> expected{
            {"A", ftWideString, 5}, {"B", ftWideString, 40}, {"C", ftWideString, 7}, {"E", ftFloat, 0},
            {"F", ftInteger, 0},    {"G", ftLargeint, 0},    {"H", ftDateTime, 0},   {"I", ftBlob, 0}};
        // The four statements list the columns in different orders, so each field is looked up by
        // name rather than position; a stale per-thread type would show as a mismatch.
        for (const char *sql :
             {"SELECT B, A FROM D", "SELECT * FROM D", "SELECT C, A, B FROM D", "SELECT * FROM D"}) {
            const TQueryResult result = TSqlDialect::OpenQuery(*FDb, QString::fromLatin1(sql));
            for (const TFieldDef &field : result.Fields) {
                const auto match =
                    std::find_if(expected.begin(), expected.end(), [&](const TExpected &AItem) {
                        return field.Name == QLatin1String(AItem.Name);
                    });
                // A field name missing from the expected list fails with that name as the message.
                QVERIFY2(match != expected.end(), qPrintable(field.Name));
                QCOMPARE(field.DataType, match->Type);
                QCOMPARE(field.Size, match->Size);
                // Origin is the table name and column name joined by a dot.
                QCOMPARE(field.Origin, QStringLiteral("D.") + field.Name);
            }
        }
    }

    // A statement run again with the same text is taken from the thread's cache: the same packet, hidden
    // columns still read as NULL, a schema change seen, refused statements never kept, and a statement that
    // stopped in the middle of its rows holds no read transaction once it is kept.
    void keptStatements() {
        FDb->Exec(QStringLiteral("CREATE TABLE [User] (ID INTEGER PRIMARY KEY, Login VARCHAR(20), Password "
                                 "VARCHAR(64));"
                                 " INSERT INTO [User] VALUES (1, 'ana', 'secreto');"
                                 " CREATE TABLE K (A INTEGER); INSERT INTO K VALUES (1), (2), (3)"));
        // Creating the cache on the stack makes it the thread's current cache until the slot
        // returns; later slots create their own.
        TSqlDialect::TStatementCache cache;
        QCOMPARE(TSqlDialect::TStatementCache::Current(), &cache);
        const QString users = QStringLiteral("SELECT Login, Password FROM [User]");
        const QByteArray first = TSqlDialect::OpenQueryPacket(*FDb, users);
        QCOMPARE(cache.Count(), 1);
        // The second run with the same text is a hit and returns byte-identical data; OpenQuery
        // then hits the same kept statement, so both paths share it.
        QCOMPARE(TSqlDialect::OpenQueryPacket(*FDb, users), first);
        QCOMPARE(cache.Hits(), 1);
        const TQueryResult again = TSqlDialect::OpenQuery(*FDb, users);
        QCOMPARE(cache.Hits(), 2);
        QCOMPARE(again.Rows.at(0).at(0).ToString(), QStringLiteral("ana"));
        // The row stores 'secreto', yet its Password column reads as NULL.
        QVERIFY(again.Rows.at(0).at(1).IsNull());

        // Another connection changes the schema: the kept statement is compiled again, still guarded.
        const QString all = QStringLiteral("SELECT * FROM K ORDER BY A");
        QCOMPARE(TSqlDialect::OpenQuery(*FDb, all).Fields.size(), size_t(1));
        {
            // The second connection sits in its own scope so it is closed before FDb reads again.
            TSqliteDatabase other(FDb->FileName());
            other.Exec(QStringLiteral("ALTER TABLE K ADD COLUMN Password VARCHAR(10) DEFAULT 'x'"));
        }
        const TQueryResult widened = TSqlDialect::OpenQuery(*FDb, all);
        QCOMPARE(widened.Fields.size(), size_t(2));
        // The row with A=3 (index 2) gets the default. The new column is also named Password yet
        // reads 'x', so the NULL seen in [User] does not follow from the column name alone.
        QCOMPARE(widened.Rows.at(2).at(1).ToString(), QStringLiteral("x"));

        const int kept = cache.Count();
        // Each text runs twice, and the second run must throw again. With the cache count
        // unchanged, nothing from the first refusal was kept.
        for (const char *refused :
             {"SELECT 1 FROM K; DELETE FROM K", "DELETE FROM K", "SELECT Nope FROM K"}) {
            QVERIFY_THROWS_EXCEPTION(ESqlStatementError,
                                     TSqlDialect::OpenQuery(*FDb, QString::fromLatin1(refused)));
            QVERIFY_THROWS_EXCEPTION(ESqlStatementError,
                                     TSqlDialect::OpenQuery(*FDb, QString::fromLatin1(refused)));
        }
        QCOMPARE(cache.Count(), kept);
        QCOMPARE(FDb->Scalar(QStringLiteral("SELECT COUNT(*) FROM K")).ToInt64(), 3);

        // Rows past the result limit stop the statement after its first rows.
        const qint64 limit = TSqlDialect::MaxResultBytes();
        // A one-byte limit is exceeded by the first row; the old limit is restored at once so
        // later statements run unlimited.
        TSqlDialect::SetMaxResultBytes(1);
        QVERIFY_THROWS_EXCEPTION(ESqlStatementError, TSqlDialect::OpenQueryPacket(*FDb, all));
        TSqlDialect::SetMaxResultBytes(limit);
        // Checkpoints queued by this connection's own commits run first: only the reader is measured.
        TSqliteDatabase::WaitForCheckpoints();
        // A raw writer apart from FDb adds row 4 and then asks for a TRUNCATE checkpoint.
        sqlite3 *writer = nullptr;
        QCOMPARE(
            sqlite3_open_v2(FDb->FileName().toUtf8().constData(), &writer, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
        QCOMPARE(sqlite3_exec(writer, "INSERT INTO K (A) VALUES (4)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_stmt *checkpoint = nullptr;
        QCOMPARE(sqlite3_prepare_v2(writer, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &checkpoint, nullptr),
                 SQLITE_OK);
        QCOMPARE(sqlite3_step(checkpoint), SQLITE_ROW);
        // The checkpoint's first column is its busy flag. 0 means no reader held a snapshot, so
        // the statement stopped on FDb was reset once kept.
        const int busy = sqlite3_column_int(checkpoint, 0);
        sqlite3_finalize(checkpoint);
        sqlite3_close(writer);
        QCOMPARE(busy, 0);
        // FDb then sees the writer's fourth row.
        QCOMPARE(TSqlDialect::OpenQuery(*FDb, all).Rows.size(), size_t(4));
    }

    // The string literals that cannot name or make a result column become parameters; everything else of
    // the text stays as it was written.
    void literalsAsParameters_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("shape");
        // The shape is the rewritten text. Values are each literal's content without its quotes
        // and with a doubled quote collapsed, so 'it''s' yields it's.
        QTest::addColumn<QStringList>("values");
        QTest::newRow("conditions") << "SELECT a FROM t WHERE b='x' AND c = 'it''s'"
                                    << "SELECT a FROM t WHERE b=? AND c = ?" << QStringList{"x", "it's"};
        // Literals in the select list and quoted aliases after AS stay; only the WHERE literal
        // becomes a parameter.
        QTest::newRow("select list and aliases stay")
            << "SELECT 'x' AS 'y', a AS [b], 'z' FROM t WHERE c='ñandú'"
            << "SELECT 'x' AS 'y', a AS [b], 'z' FROM t WHERE c=?" << QStringList{"ñandú"};
        QTest::newRow("nested select list stays")
            << "SELECT * FROM (SELECT 'a', n FROM u WHERE c='b') s WHERE d IN ('e', 'f')"
            << "SELECT * FROM (SELECT 'a', n FROM u WHERE c=?) s WHERE d IN (?, ?)"
            << QStringList{"b", "e", "f"};
        // The whole scalar subquery lies inside the select list, so even its WHERE literal stays.
        QTest::newRow("scalar subquery in the select list stays")
            << "SELECT (SELECT n FROM u WHERE c='x') AS n FROM t WHERE d='y'"
            << "SELECT (SELECT n FROM u WHERE c='x') AS n FROM t WHERE d=?" << QStringList{"y"};
        QTest::newRow("second select list of a compound stays")
            << "SELECT a FROM t WHERE b='x' UNION ALL SELECT 'y' FROM u WHERE c='z'"
            << "SELECT a FROM t WHERE b=? UNION ALL SELECT 'y' FROM u WHERE c=?" << QStringList{"x", "z"};
        // Numbers and the ORDER BY text never become parameters.
        QTest::newRow("ORDER BY and numbers stay")
            << "SELECT a FROM t WHERE b='x' AND c=5 GROUP BY 1 ORDER BY 'c', 1 LIMIT 3"
            << "SELECT a FROM t WHERE b=? AND c=5 GROUP BY 1 ORDER BY 'c', 1 LIMIT 3" << QStringList{"x"};
        QTest::newRow("IS DISTINCT FROM in the select list")
            << "SELECT a IS NOT DISTINCT FROM 'x' FROM t WHERE b='y'"
            << "SELECT a IS NOT DISTINCT FROM 'x' FROM t WHERE b=?" << QStringList{"y"};
        QTest::newRow("quoted names, comments, a blob")
            << "SELECT [a'b], \"c'd\" FROM t -- 'x'\nWHERE e='f' /* 'g' */ AND h=X'00'"
            << "SELECT [a'b], \"c'd\" FROM t -- 'x'\nWHERE e=? /* 'g' */ AND h=X'00'" << QStringList{"f"};
        // 'x'OR turns into "? OR": a blank is inserted so the parameter and the following word
        // stay apart.
        QTest::newRow("a word right after the literal")
            << "SELECT a FROM t WHERE b='x'OR c LIKE '%y%'"
            << "SELECT a FROM t WHERE b=? OR c LIKE ?" << QStringList{"x", "%y%"};
        // CR LF line breaks and every other byte outside the literal are kept as they are.
        QTest::newRow("lines of a join")
            << "SELECT\r\n  IB.ItemID,\r\n  I.Code AS [Item.Code]\r\nFROM ItemBarcode IB\r\nLEFT JOIN "
               "InventoryOnHand IOH ON IOH.WarehouseID=1 AND COALESCE(IOH.ItemCombinationID,0)=0\r\nWHERE\r\n"
               "  IB.Barcode='7501' AND\r\n  IB.RecordStatusID NOT IN (2)"
            << "SELECT\r\n  IB.ItemID,\r\n  I.Code AS [Item.Code]\r\nFROM ItemBarcode IB\r\nLEFT JOIN "
               "InventoryOnHand IOH ON IOH.WarehouseID=1 AND COALESCE(IOH.ItemCombinationID,0)=0\r\nWHERE\r\n"
               "  IB.Barcode=? AND\r\n  IB.RecordStatusID NOT IN (2)"
            << QStringList{"7501"};
        // An empty shape with no values means the text is not rewritten at all: no literals, ?s of
        // its own, an unterminated quote or an unbalanced parenthesis.
        QTest::newRow("nothing to bind") << "SELECT a FROM t WHERE b=5" << QString() << QStringList{};
        QTest::newRow("parameters of its own")
            << "SELECT a FROM t WHERE b=? AND c='x'" << QString() << QStringList{};
        QTest::newRow("unterminated literal") << "SELECT a FROM t WHERE b='x" << QString() << QStringList{};
        QTest::newRow("unbalanced parenthesis")
            << "SELECT a FROM t WHERE b=('x'" << QString() << QStringList{};
    }

    void literalsAsParameters() {
        QFETCH(QString, sql);
        QFETCH(QString, shape);
        QFETCH(QStringList, values);
        std::vector<QByteArray> bound;
        // The work is done on UTF-8 bytes, and bound receives each literal's bytes in order, so
        // ñandú round-trips through UTF-8.
        QCOMPARE(QString::fromUtf8(TSqlDialect::LiteralsAsParameters(sql.toUtf8(), bound)), shape);
        QStringList texts;
        for (const QByteArray &value : bound) {
            texts << QString::fromUtf8(value);
        }
        QCOMPARE(texts, values);
    }

    // Statements that differ only in such literals share one kept statement, and each gives exactly the
    // packet (columns, types, rows) that its text compiled as written gives; `other` has the same shape with
    // other literals.
    void boundLiteralsKeepResults_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("other");
        QTest::newRow("condition") << "SELECT ID, Code, Note FROM T WHERE Note='nota'"
                                   << "SELECT ID, Code, Note FROM T WHERE Note='texto'";
        // Select-list literals and aliases must stay literal, so the column names and constant
        // values in the packet are unchanged; only Note<>'nota' is bound.
        QTest::newRow("literals and aliases in the select list")
            << "SELECT 'fijo', Code AS 'Código', 'x' AS [Marca], ID || 'a' FROM T WHERE Note<>'nota' ORDER "
               "BY ID"
            << "SELECT 'fijo', Code AS 'Código', 'x' AS [Marca], ID || 'a' FROM T WHERE Note<>'' ORDER BY ID";
        QTest::newRow("LIKE ignoring case") << "SELECT ID FROM T WHERE Note LIKE 'NO%' OR Code LIKE '%Ú%'"
                                            << "SELECT ID FROM T WHERE Note LIKE 'TEX%' OR Code LIKE 'a'";
        // The text '3' compared with an INTEGER PRIMARY KEY must select the same rows bound as it
        // does written inline.
        QTest::newRow("text against an integer column") << "SELECT ID, Amount FROM T WHERE ID='3'"
                                                        << "SELECT ID, Amount FROM T WHERE ID='5'";
        QTest::newRow("nested select list and IN")
            << "SELECT * FROM (SELECT 'a', ID, Code FROM T WHERE Code IN ('A', 'x')) s WHERE ID<>'9'"
            << "SELECT * FROM (SELECT 'a', ID, Code FROM T WHERE Code IN ('42', 'x')) s WHERE ID<>'4'";
        // 'B' in the second select list of the compound stays literal, and only the two WHERE
        // literals are bound.
        QTest::newRow("compound with a literal column")
            << "SELECT Code FROM T WHERE Code='A' UNION ALL SELECT 'B' FROM N WHERE Code='ab'"
            << "SELECT Code FROM T WHERE Code='x' UNION ALL SELECT 'B' FROM N WHERE Code='ab'";
        QTest::newRow("quote inside, date text")
            << "SELECT ID, Stamp FROM T WHERE Note='it''s' OR Stamp>'2024-02-01'"
            << "SELECT ID, Stamp FROM T WHERE Note='nota' OR Stamp>'2024-01-01 00:00:00.100'";
    }

    void boundLiteralsKeepResults() {
        QFETCH(QString, sql);
        QFETCH(QString, other);
        // Compiled as written: no cache, no parameters.
        const QByteArray expected = TSqlDialect::OpenQueryPacket(*FDb, sql);
        const QByteArray expectedOther = TSqlDialect::OpenQueryPacket(*FDb, other);
        // The two texts must give different packets; otherwise the later comparisons could not
        // tell which result came back.
        QVERIFY(expected != expectedOther);
        const TQueryResult rows = TSqlDialect::OpenQuery(*FDb, sql);
        // The first column as a text: a type map on a kept statement applies to that run only.
        const QHash<QString, TFieldType> map{{rows.Fields.at(0).Name.toUpper(), ftString}};
        const QByteArray expectedMapped = TSqlDialect::OpenQueryPacket(*FDb, sql, map);
        // The mapped packet must differ from the plain one, which proves the map had an effect
        // before it is tried on a kept statement.
        QVERIFY(expectedMapped != expected);
        TSqlDialect::TStatementCache cache;
        QCOMPARE(TSqlDialect::OpenQueryPacket(*FDb, sql), expected);
        QCOMPARE(cache.Count(), 1);
        QCOMPARE(TSqlDialect::OpenQueryPacket(*FDb, other), expectedOther);
        QCOMPARE(TSqlDialect::OpenQueryPacket(*FDb, sql), expected);
        QCOMPARE(cache.Count(), 1);
        // Running sql, other and sql again leaves one kept entry with two hits, for other and the
        // repeated sql.
        QCOMPARE(cache.Hits(), 2);
        // A kept statement runs as it was compiled: SQLite compiles none of the connection's statements
        // again.
        const auto reprepares = [this] {
            int count = 0;
            for (sqlite3_stmt *statement = sqlite3_next_stmt(FDb->Handle(), nullptr); statement;
                 statement = sqlite3_next_stmt(FDb->Handle(), statement)) {
                count += sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 0);
            }
            return count;
        };
        const int compiledAgain = reprepares();
        QCOMPARE(TSqlDialect::OpenQueryPacket(*FDb, other), expectedOther);
        // An unchanged total shows that running other with new parameters compiled nothing again.
        QCOMPARE(reprepares(), compiledAgain);
        const TQueryResult kept = TSqlDialect::OpenQuery(*FDb, sql);
        QCOMPARE(kept.Fields.size(), rows.Fields.size());
        for (size_t i = 0; i < rows.Fields.size(); ++i) {
            QCOMPARE(kept.Fields[i].Name, rows.Fields[i].Name);
            QCOMPARE(kept.Fields[i].DataType, rows.Fields[i].DataType);
            QCOMPARE(kept.Fields[i].Size, rows.Fields[i].Size);
        }
        QCOMPARE(TPacketConversion::Encode(kept), expected);
        QCOMPARE(TSqlDialect::OpenQueryPacket(*FDb, sql, map), expectedMapped);
        QCOMPARE(TSqlDialect::OpenQueryPacket(*FDb, other), expectedOther);
        QCOMPARE(TSqlDialect::OpenQueryPacket(*FDb, sql), expected);
        // After the mapped run there is still one entry, so the map is not part of what identifies
        // a kept statement.
        QCOMPARE(cache.Count(), 1);
    }

    // A text whose shape is refused is refused as written, with the same text, and nothing of it is kept or
    // run.
    void boundLiteralsRefused_data() {
        QTest::addColumn<QString>("sql");
        QTest::newRow("second statement")
            << "SELECT ID FROM T WHERE Note='nota'; DELETE FROM T WHERE Code='A'";
        QTest::newRow("write") << "DELETE FROM T WHERE Code='A'";
        QTest::newRow("unknown column") << "SELECT ID FROM T WHERE Nope='x'";
        QTest::newRow("function not allowed") << "SELECT ID FROM T WHERE load_extension('x') = 'y'";
    }

    void boundLiteralsRefused() {
        QFETCH(QString, sql);
        QString asWritten;
        try {
            TSqlDialect::OpenQueryPacket(*FDb, sql);
        } catch (const ESqlStatementError &error) {
            // The message comes from a run with no cache, that is, from the text compiled as
            // written.
            asWritten = error.Message();
        }
        QVERIFY(!asWritten.isEmpty());
        TSqlDialect::TStatementCache cache;
        for (int run = 0; run < 2; ++run) {
            try {
                TSqlDialect::OpenQueryPacket(*FDb, sql);
                QFAIL("the statement ran");
            } catch (const ESqlStatementError &error) {
                QCOMPARE(error.Message(), asWritten);
            }
        }
        // After two refused runs under a cache nothing is kept, and T still holds its six rows.
        QCOMPARE(cache.Count(), 0);
        QCOMPARE(FDb->Scalar(QStringLiteral("SELECT COUNT(*) FROM T")).ToInt64(), 6);
        // The guard checks clients' statements only: the server's own still write.
        FDb->Exec(QStringLiteral("UPDATE T SET Note=Note WHERE ID=1"));
    }

    // Stored date-time texts read back to the day number the client sent, and day numbers written as the
    // texts a date-time column stores; texts that are no date-time are refused.
    void dateTimeTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("written");
        // Wraps EncodeDateTime, with the time parts defaulting to zero so a date alone gives
        // midnight.
        const auto at = [](int AYear, int AMonth, int ADay, int AHour = 0, int AMinute = 0, int ASecond = 0,
                           int AMSec = 0) {
            return DateTimeUtil::EncodeDateTime(AYear, AMonth, ADay, AHour, AMinute, ASecond, AMSec);
        };
        QTest::newRow("seconds") << "2024-02-29 13:45:07" << true << at(2024, 2, 29, 13, 45, 7)
                                 << "2024-02-29 13:45:07";
        QTest::newRow("milliseconds")
            << "2024-01-01 00:00:00.250" << true << at(2024, 1, 1, 0, 0, 0, 250) << "2024-01-01 00:00:00.250";
        // Surrounding blanks and a T separator are accepted; the written form uses a blank and
        // keeps the milliseconds.
        QTest::newRow("T and blanks") << " 1999-12-31T23:59:59.999 " << true
                                      << at(1999, 12, 31, 23, 59, 59, 999) << "1999-12-31 23:59:59.999";
        // A time without seconds is written back with :00 added.
        QTest::newRow("minutes") << "2030-06-15 08:30" << true << at(2030, 6, 15, 8, 30)
                                 << "2030-06-15 08:30:00";
        QTest::newRow("date") << "2024-03-10" << true << at(2024, 3, 10) << "2024-03-10 00:00:00";
        QTest::newRow("before the base day")
            << "1899-12-29 18:00:00" << true << at(1899, 12, 29, 18) << "1899-12-29 18:00:00";
        QTest::newRow("first year") << "0001-01-01 00:00:00" << true << at(1, 1, 1) << "0001-01-01 00:00:00";
        // 2023 is not a leap year, so February 29 does not exist.
        QTest::newRow("no such day") << "2023-02-29 10:00:00" << false << 0.0 << QString();
        QTest::newRow("hour 24") << "2024-01-01 24:00:00" << false << 0.0 << QString();
        QTest::newRow("letters") << "2024-0a-01 10:00:00" << false << 0.0 << QString();
        QTest::newRow("no date-time") << "no es fecha" << false << 0.0 << QString();
    }

    void dateTimeTexts() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(double, value);
        QFETCH(QString, written);
        // -1 is not the day number of any valid row, so a parser that reports success without
        // setting the value fails the comparison.
        TDateTime parsed = -1;
        QCOMPARE(SqliteParseDateTime(text, parsed), valid);
        if (valid) {
            QCOMPARE(parsed, value);
            QCOMPARE(SqliteDateTimeText(parsed), written);
            // The date text is the first ten characters of the date-time text.
            QCOMPARE(SqliteDateText(parsed), written.left(10));
        }
    }
};

QTEST_GUILESS_MAIN(TstQueryPacket)
#include "tst_querypacket.moc"
