// The client's statements on PostgreSQL: translated, guarded and typed as on SQLite.
//
// The same small store is written to an SQLite file and to a PostgreSQL database of the test cluster; the
// statements of the first table must give the same fields and rows (and the same data packet) on both. The
// PostgreSQL cases need the cluster: KOLM_TEST_PG (a connection URI without a database name, the password in
// PGPASSWORD) or KOLM_TEST_PG_ENV (the cluster's environment file, as CTest gives it); without either they
// are skipped.

#include "AppServerFixture.h"
#include "AppServerStorage.h"
#include "PostgresClientSql.h"
#include "PostgresDatabase.h"
#include "SqlDialect.h"
#include "SqliteDatabase.h"
#include "StoreLocation.h"

#include <QTemporaryDir>
#include <QtTest>
#include <libpq-fe.h>
#include <memory>

namespace {

// The rows of the store, as both databases get them. Item 3's cost is NULL; item 4's texts hold LIKE's
// wildcards; dates are stored texts, one with milliseconds.
const char *const SeedStatements[] = {
    "INSERT INTO Unit (ID, UUID, Code, Name, Decimals, RecordStatusID) VALUES (1, 'UN1', 'PZA', 'PIEZA', 0, "
    "1),"
    " (2, 'UN2', 'CJA', 'CAJA', 2, 1)",
    "INSERT INTO Item (ID, UUID, Code, Description, ItemTypeID, UnitID, LastCost, Price, CreationDate,"
    " LastUpdate, RecordStatusID) VALUES"
    " (1, 'I1', 'TOR', 'TORNILLO ACERO', 1, 1, 2.5, 4, '2026-03-01 10:00:00', '2026-03-02 08:30:00.250', 1),"
    " (2, 'I2', 'tal', 'Taladro percutor', 1, 2, 900, 1250.75, '2026-03-01 11:00:00', '2026-03-03 09:00:00', "
    "1),"
    " (3, 'I3', 'PEÑ', 'Peña ÑANDÚ', 2, 1, NULL, 0, '2026-03-01 12:00:00', '2026-03-02 23:59:59', 1),"
    " (4, 'I4', '100%', 'DESCUENTO 100% _ESPECIAL', 2, 1, 0.1, NULL, '2026-03-04 00:00:00', NULL, 2)",
    "INSERT INTO ItemBarcode (ID, UUID, ItemID, UnitID, Barcode, [Default], RecordStatusID) VALUES"
    " (1, 'B1', 1, 1, '7501', 1, 1), (2, 'B2', 1, 2, '7502', 0, 1), (3, 'B3', 2, 1, '7503', 1, 1)",
    "INSERT INTO [User] (ID, UUID, Login, Name, Password, Active, RecordStatusID) VALUES"
    " (1, 'U1', 'ADMIN', 'Administrador', 'secreto-admin', 1, 1), (2, 'U2', 'cajera', 'Cajera Peña',"
    " 'secreto-cajera', 1, 1)",
    "INSERT INTO UserSession (ID, TokenHash, UserID, StoreID, Machine, Created, Expires) VALUES"
    " (1, 'hash-de-la-sesion', 1, 1, 'CAJA01', '2026-03-01 10:00:00', '2026-03-02 10:00:00')",
};

// One line per field with its name, numeric type, size and origin, so that when two descriptions
// are compared the failing line shows which of these differs; the type enum is printed as its
// number.
QString Describe(const TFieldDef &AField) {
    return QStringLiteral("%1 type=%2 size=%3 origin=%4")
        .arg(AField.Name)
        .arg(int(AField.DataType))
        .arg(AField.Size)
        .arg(AField.Origin);
}

// A value with its kind, so that 1 and 1.0 and '1' differ.
QString Describe(const Variant &AValue) {
    // Any value for which IsEmptyOrNull holds prints as NULL with no kind, so such values compare
    // alike whatever their type.
    if (AValue.IsEmptyOrNull()) {
        return QStringLiteral("NULL");
    }
    // Kind number, a colon, then the text: an integer 1 and a text '1' print with different
    // numbers before the colon, so a type mismatch between the stores shows up even when the texts
    // agree.
    return QStringLiteral("%1:%2").arg(int(AValue.Type())).arg(AValue.ToString());
}

// The fields come first, one line each, then one line per row with its values joined by " | "; a
// result with 2 fields and 3 rows gives 5 lines. Comparing two such lists makes the first
// differing line the failure text.
QStringList Describe(const TQueryResult &AResult) {
    QStringList lines;
    for (const TFieldDef &field : AResult.Fields) {
        lines << Describe(field);
    }
    for (const VariantList &row : AResult.Rows) {
        QStringList values;
        for (const Variant &value : row) {
            values << Describe(value);
        }
        lines << values.join(QStringLiteral(" | "));
    }
    return lines;
}

} // namespace

// Skips the test function that calls it when there is no cluster to run on.
#define REQUIRE_POSTGRES()                                                                                   \
    do {                                                                                                     \
        if (!FPg) {                                                                                          \
            QSKIP("KOLM_TEST_PG / KOLM_TEST_PG_ENV not set: no PostgreSQL cluster to run on");               \
        }                                                                                                    \
    } while (false)

// initTestCase builds both stores once, every test function shares FSqlite and FPg, and
// cleanupTestCase drops the PostgreSQL database. The translate cases need no cluster; every other
// test calls REQUIRE_POSTGRES, which looks only at FPg.
class TestClientSql : public QObject {
    Q_OBJECT

private:
    // Holds the SQLite file; QTemporaryDir removes it when the test object is destroyed.
    QTemporaryDir FDir;
    // The cluster URI without a database name; it stays empty when neither variable gives one.
    QString FCluster;
    // FCluster, a slash and the generated database name. cleanupTestCase recovers the name from
    // the text after the last slash, and an empty value there means no database was created.
    QString FPgLocation;
    // The reference store: each client statement run here must give what PostgreSQL gives.
    std::unique_ptr<TAppServerStorage> FSqlite;
    // The connection the client's statements run on. It stays null when there is no cluster, and
    // REQUIRE_POSTGRES skips on exactly that.
    std::unique_ptr<TPostgresDatabase> FPg;

    // The client's statement on PostgreSQL, with the refusal's text as the failure.
    TQueryResult Pg(const QString &ASql, const QHash<QString, TFieldType> &ATypeMap = {}) {
        // Runs on the shared connection FPg; the type map is empty unless a caller passes one.
        return PostgresClientSql::OpenQuery(*FPg, ASql, ATypeMap);
    }

    // Only ESqlStatementError is caught, so any other exception still fails the test. A statement
    // that runs returns "(no error)", which contains none of the expected reasons, so the calling
    // check fails and prints that text.
    QString PgError(const QString &ASql) {
        try {
            Pg(ASql);
        } catch (const ESqlStatementError &error) {
            return error.Message();
        }
        return QStringLiteral("(no error)");
    }

    // After a refused or failing statement the connection must be idle in libpq's sense, neither
    // inside a transaction nor in a failed one, and it must still answer a query. The bracketed
    // alias here also passes through the translation.
    void CheckConnectionUsable() {
        QCOMPARE(PQtransactionStatus(FPg->Handle()), PQTRANS_IDLE);
        QCOMPARE(Pg("SELECT 1 AS [One]").Rows.at(0).at(0).ToInt64(), qint64(1));
    }

private slots:
    // KOLM_TEST_PG wins; the environment file is consulted only when that variable is empty. With
    // no cluster the function returns before anything is created, FPg stays null, and every
    // PostgreSQL test skips.
    void initTestCase() {
        QVERIFY(FDir.isValid());
        FCluster = qEnvironmentVariable("KOLM_TEST_PG");
        if (FCluster.isEmpty() && !qEnvironmentVariableIsEmpty("KOLM_TEST_PG_ENV")) {
            FCluster = TestStore::ClusterUri();
        }
        if (FCluster.isEmpty()) {
            return;
        }
        const QString sqliteFile = FDir.filePath(QStringLiteral("store.db"));
        // The process id and a random number below 2^24, written as 6 zero-padded hex digits, so
        // two runs against one cluster get different databases; for example pid 4321 and 0xab12
        // give kolm_clientsql_4321_00ab12.
        const QString name = QStringLiteral("kolm_clientsql_%1_%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QRandomGenerator::global()->bounded(1 << 24), 6, 16, QLatin1Char('0'));
        // CREATE DATABASE is issued from the cluster's postgres maintenance database, since the
        // new database does not exist yet to connect to.
        StoreLocation::Open(FCluster + QStringLiteral("/postgres"))
            ->Exec(QStringLiteral("CREATE DATABASE ") + name);
        // The database part of the URI is the name just created, so cleanup can read it back from
        // the text after the last slash.
        FPgLocation = FCluster + QLatin1Char('/') + name;
        // Both locations, the SQLite file path and the PostgreSQL URI, go through the same
        // creation call and the same seed statements, so the two stores hold the same schema and
        // rows.
        for (const QString &location : {sqliteFile, FPgLocation}) {
            TAppServerStorage::CreateDatabase(location);
            const std::unique_ptr<TDatabase> db = StoreLocation::Open(location);
            for (const char *statement : SeedStatements) {
                db->Exec(QString::fromUtf8(statement));
            }
        }
        // The stores under test are opened only after both have been created and seeded.
        FSqlite = std::make_unique<TAppServerStorage>(sqliteFile);
        FPg = std::make_unique<TPostgresDatabase>(FPgLocation, true);
    }

    // FPg is reset before the drop so the test's own connection is closed; WITH (FORCE) ends any
    // other session still on the database, and IF EXISTS lets the drop pass if the database is
    // already gone.
    void cleanupTestCase() {
        FPg.reset();
        FSqlite.reset();
        if (!FPgLocation.isEmpty()) {
            const QString name = FPgLocation.mid(FPgLocation.lastIndexOf(QLatin1Char('/')) + 1);
            StoreLocation::Open(FCluster + QStringLiteral("/postgres"))
                ->Exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
        }
    }

    // --- The translation (no database needed) ------------------------------------------------------------

    void translate_data() {
        // Each row pairs a client statement with the exact text Translate must give, spaces
        // included. Removed pieces leave their surrounding spaces, so exact comparison also pins
        // down the whitespace.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        // Bracketed and double-quoted names both become double-quoted in lower case: [User] gives
        // "user".
        QTest::newRow("brackets and quotes become lower-case quoted names")
            << "SELECT [Code], \"Description\" FROM [User]"
            << "SELECT \"code\", \"description\" FROM \"user\"";
        // An unquoted User is quoted as the table name, while other unquoted names such as Login
        // and the alias u stay as written.
        QTest::newRow("unquoted User is the table") << "SELECT Login FROM User u"
                                                    << "SELECT Login FROM \"user\" u";
        // Nothing inside a quoted text changes: the doubled quote, the brackets, the dashes and
        // the ISNULL( are all kept, and only the alias [T] outside it is rewritten.
        QTest::newRow("quoted texts and their brackets, quotes and dashes stay")
            << "SELECT 'it''s [Code] -- \"X\" ISNULL(' AS [T]"
            << "SELECT 'it''s [Code] -- \"X\" ISNULL(' AS \"t\"";
        // The block comment becomes one space, giving "SELECT " + " " + " 1", that is three spaces
        // before the 1. The line comments, the newline and both semicolons are removed entirely.
        QTest::newRow("comments and trailing semicolons go") << "SELECT /* GETDATE() */ 1 -- [x]\n;; -- end"
                                                             << "SELECT   1";
        // Matching ignores case and keeps any space before the parenthesis, as in "isnull (b"
        // becoming "COALESCE (b".
        QTest::newRow("isnull") << "SELECT ISNULL(a, 0), isnull (b, '')"
                                << "SELECT COALESCE(a, 0), COALESCE (b, '')";
        // "TOP 5" is removed, leaving two spaces after SELECT, and its count reappears as LIMIT 5
        // at the end of the statement after ORDER BY.
        QTest::newRow("top of the statement") << "SELECT TOP 5 Code FROM Item ORDER BY Code"
                                              << "SELECT  Code FROM Item ORDER BY Code LIMIT 5";
        // In a subquery the LIMIT goes to the end of that subquery, before its closing
        // parenthesis, and the parentheses around the count are dropped.
        QTest::newRow("top of a subquery") << "SELECT (SELECT TOP (1) ID FROM Item) AS X FROM Unit"
                                           << "SELECT (SELECT  ID FROM Item LIMIT 1) AS X FROM Unit";
        // Length and precision are dropped, so NVARCHAR(10) becomes text and DECIMAL(10, 2)
        // becomes numeric; INT widens to bigint.
        QTest::newRow("cast to Transact-SQL types")
            << "SELECT CAST(ID AS NVARCHAR(10)), CAST(x AS DECIMAL(10, 2)), CAST(y AS INT)"
            << "SELECT CAST(ID AS text), CAST(x AS numeric), CAST(y AS bigint)";
        // The spaces after each comma are kept, which is why THEN and ELSE are each followed by
        // two spaces.
        QTest::newRow("iif") << "SELECT IIF(a > 1, 'x', 'y')"
                             << "SELECT (CASE WHEN a > 1 THEN  'x' ELSE  'y' END)";
        // Each part after the separator is wrapped in kolm_sql.nonempty; the separator itself is
        // not.
        QTest::newRow("concat_ws skips empty parts") << "SELECT CONCAT_WS('-', a, b)"
                                                     << "SELECT CONCAT_WS('-', kolm_sql.nonempty(a), "
                                                        "kolm_sql.nonempty(b))";
        QTest::newRow("unicode texts") << "SELECT N'ñandú'"
                                       << "SELECT 'ñandú'";
        // CTE column lists are left as written, unquoted, so the output equals the input.
        QTest::newRow("cte column lists are names")
            << "WITH C (A, B) AS (SELECT 1, 2), D(E) AS (SELECT 3) SELECT A FROM C, D"
            << "WITH C (A, B) AS (SELECT 1, 2), D(E) AS (SELECT 3) SELECT A FROM C, D";
    }

    // A pure string comparison: there is no REQUIRE_POSTGRES, so these rows run without a cluster.
    void translate() {
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        QCOMPARE(PostgresClientSql::Translate(sql), expected);
    }

    // --- The same statement on both stores ---------------------------------------------------------------

    void sameOnBothStores_data() {
        // typeMap is a JSON text handed to TSqlDialect::ParseTypeMap; it is empty in every row but
        // one.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("typeMap");
        QTest::newRow("columns straight from a table, aliased")
            << "SELECT I.ID, I.Code AS [ItemCode], I.Description, I.LastCost, I.Price, I.CreationDate, "
               "I.LastUpdate FROM Item I ORDER BY I.ID"
            << "";
        QTest::newRow("star") << "SELECT * FROM Unit ORDER BY ID"
                              << "";
        QTest::newRow("aggregates")
            << "SELECT I.ItemTypeID, COUNT(*) AS [Total], SUM(I.LastCost) AS [Cost], "
               "SUM(I.UnitID) AS [Units], AVG(I.ID) AS [Average], MAX(I.Code) AS [Last] "
               "FROM Item I GROUP BY I.ItemTypeID ORDER BY I.ItemTypeID"
            << "";
        QTest::newRow("Transact-SQL functions")
            << "SELECT ISNULL(I.LastCost, 0) AS [Cost], LEN(I.Description) AS [Length], "
               "CONCAT(I.Code, NULL, '-', I.ID) AS [Joined], "
               "CONCAT_WS(' - ', I.Code, '', NULL, I.Description) AS [Parts] FROM Item I ORDER BY I.ID"
            << "";
        // '%peña%' matches item 3's 'Peña ÑANDÚ' and 't_r' matches 'TOR', so items 1 and 3 must
        // come back on both stores.
        QTest::newRow("like ignores the case of every letter")
            << "SELECT I.Code FROM Item I WHERE I.Description LIKE '%peña%' OR I.Code LIKE 't_r' ORDER BY "
               "I.ID"
            << "";
        // Without the ñ no seeded description matches, so both stores return no rows and are
        // compared on their fields alone.
        QTest::newRow("like keeps accents") << "SELECT I.Code FROM Item I WHERE I.Description LIKE '%pena%'"
                                            << "";
        // With '!' as the escape, '%100!%%' needs a literal "100%", which only item 4's
        // description holds; NOT LIKE 'x%' holds for every code.
        QTest::newRow("like with escape, not like")
            << "SELECT I.Code FROM Item I WHERE I.Description LIKE '%100!%%' ESCAPE '!' "
               "AND I.Code NOT LIKE 'x%'"
            << "";
        // Compared as the seeded texts, item 1's '2026-03-02 08:30:00.250' and item 3's
        // '2026-03-02 23:59:59' lie in the range, item 2's '2026-03-03 09:00:00' does not, and
        // item 4's NULL never compares true.
        QTest::newRow("dates compare with the client's date texts")
            << "SELECT I.ID FROM Item I WHERE I.LastUpdate BETWEEN '2026-03-02' AND '2026-03-02 23:59:59' "
               "ORDER BY I.ID"
            << "";
        QTest::newRow("texts compare ignoring case") << "SELECT [Name] FROM Unit WHERE Code = 'pza'"
                                                     << "";
        // Covers integer division, a product beyond 32 bits and a comparison returned as a column.
        // Item 3's NULL cost gives NULL for Third and Costly, and 'BARATO' for Kind, since NULL >
        // 10 is not true.
        QTest::newRow("expressions") << "SELECT I.ID * 2 + 1 AS [Odd], I.ID / 2 AS [Half], "
                                        "I.ID * 10000000000 AS [Big], ROUND(I.LastCost / 3, 2) AS [Third], "
                                        "CASE WHEN I.LastCost > 10 THEN 'CARO' ELSE 'BARATO' END AS [Kind], "
                                        "I.LastCost > 1 AS [Costly] FROM Item I ORDER BY I.ID"
                                     << "";
        QTest::newRow("texts") << "SELECT UPPER(I.Code) AS [U], LOWER(I.UUID) AS [L], "
                                  "SUBSTRING(I.Description, 2, 3) AS [S], LTRIM('  x') AS [T], "
                                  "LENGTH(I.Description) AS [N], I.Code || '/' || I.UUID AS [C] "
                                  "FROM Item I ORDER BY I.ID"
                               << "";
        QTest::newRow("subquery, in, exists, having")
            << "SELECT B.ItemID, COUNT(*) AS [N] FROM ItemBarcode B WHERE B.ItemID IN (SELECT ID FROM Item "
               "WHERE Code <> 'x') AND EXISTS (SELECT 1 FROM Unit U WHERE U.ID = B.UnitID) "
               "GROUP BY B.ItemID HAVING COUNT(*) > 0 ORDER BY B.ItemID"
            << "";
        QTest::newRow("join") << "SELECT I.Code, B.Barcode, B.[Default] FROM Item I JOIN ItemBarcode B "
                                 "ON B.ItemID = I.ID ORDER BY B.ID"
                              << "";
        // Uses CRLF line ends and dotted aliases. Of the two barcodes asked for, only 7503's item
        // has TA in its upper-cased description ('TALADRO PERCUTOR'), so one row is expected.
        QTest::newRow("the client's lookup of barcodes")
            << "SELECT\r\n  IB.Barcode AS [Lookup.Barcode],\r\n  IB.ItemID,\r\n  I.UnitID AS "
               "[BaseUnitID],\r\n"
               "  I.Code AS [Item.Code],\r\n  IT.Code AS [ItemType.Code],\r\n  U1.Name AS [Unit.Name]\r\n"
               "FROM ItemBarcode IB\r\nINNER JOIN Item I ON I.ID=IB.ItemID\r\n"
               "LEFT JOIN ItemType IT ON IT.ID=I.ItemTypeID\r\nLEFT JOIN [Unit] U1 ON U1.ID=IB.UnitID\r\n"
               "WHERE\r\n  IB.Barcode IN ('7501','7503') AND\r\n  IB.RecordStatusID NOT IN (2) AND\r\n"
               "  UPPER(I.Description) LIKE '%TA%'"
            << "";
        // The field's origin must be traced through the CTE back to the Item column on both
        // stores.
        QTest::newRow("cte keeps origins") << "WITH C AS (SELECT ID, Code FROM Item WHERE ID < 3) "
                                              "SELECT C.Code FROM C ORDER BY C.ID"
                                           << "";
        // With no rows at all the stores must still agree on the fields and their types.
        QTest::newRow("no rows") << "SELECT I.Code, COUNT(*) AS [N] FROM Item I WHERE 1 = 0 GROUP BY I.Code"
                                 << "";
        QTest::newRow("null and empty results are texts")
            << "SELECT NULL AS [Nothing], MAX(I.LastCost) AS [Max] FROM Item I WHERE I.ID = 3"
            << "";
        // The map gives ItemCombinationID's type by number, so the NULL column gets a type from
        // the map rather than from its values.
        QTest::newRow("type map") << "SELECT I.ID AS [ItemID], NULL AS [ItemCombinationID] FROM Item I "
                                     "WHERE I.Code = 'TOR'"
                                  << "[{\"fieldName\":\"ItemCombinationID\",\"fieldType\":3}]";
        // Password and TokenHash are seeded with values, yet both stores must agree on the rows,
        // which by this row's name read as NULL.
        QTest::newRow("hidden columns read as NULL")
            << "SELECT U.Login, U.Password AS [Password], S.TokenHash AS [TokenHash] FROM [User] U "
               "JOIN UserSession S ON S.UserID = U.ID"
            << "";
        QTest::newRow("star over hidden columns") << "SELECT * FROM [User] ORDER BY ID"
                                                  << "";
        // SQLite's date functions with modifiers and a format string; DATE(I.Code) feeds texts
        // that are not dates.
        QTest::newRow("date functions")
            << "SELECT DATE(I.LastUpdate) AS [D], "
               "DATETIME(I.CreationDate, '+1 month', 'start of month') AS [M], "
               "TIME(I.LastUpdate) AS [T], STRFTIME('%Y/%j %W %w %H', I.CreationDate) "
               "AS [F], JULIANDAY(I.CreationDate) AS [J], DATE(I.Code) AS [Bad] "
               "FROM Item I ORDER BY I.ID"
            << "";
        QTest::newRow("SQLite's functions")
            << "SELECT IIF(I.ID > 2, 'A', 'B') AS [X], INSTR(I.Description, 'O') "
               "AS [P], TYPEOF(I.LastCost) AS [K], IFNULL(I.Price, -1) AS [Q], "
               "SUBSTR(I.Code, 2) AS [S] FROM Item I ORDER BY I.ID"
            << "";
        // B.ID <> 2 drops barcode 7502, leaving one barcode per item: '7501' for item 1 and '7503'
        // for item 2.
        QTest::newRow("SQLite's aggregates")
            << "SELECT B.ItemID, GROUP_CONCAT(B.Barcode) AS [G], TOTAL(B.UnitID) "
               "AS [T] FROM ItemBarcode B WHERE B.ID <> 2 GROUP BY B.ItemID "
               "ORDER BY B.ItemID"
            << "";
        // ID >= 2 with LIMIT 2 yields items 2 and 3; no seeded code is empty.
        QTest::newRow("a page: the rows from a key on, limited")
            << "SELECT I.ID, I.Code FROM Item I\r\nWHERE\r\n  I.ID>=2 AND\r\n  I.Code <> ''\r\nORDER BY\r\n"
               "  I.ID\r\nLIMIT 2"
            << "";
        QTest::newRow("trailing semicolon and comment") << "SELECT 1 AS [One]; -- trailing comment"
                                                        << "";
    }

    // Both the described results and the serialized data packets must match exactly, so agreement
    // on values alone is not enough.
    void sameOnBothStores() {
        REQUIRE_POSTGRES();
        QFETCH(QString, sql);
        QFETCH(QString, typeMap);
        const QHash<QString, TFieldType> map = TSqlDialect::ParseTypeMap(typeMap);
        const TQueryResult sqlite = FSqlite->OpenQuery(sql, map);
        const TQueryResult pg = Pg(sql, map);
        QCOMPARE(Describe(pg), Describe(sqlite));
        QCOMPARE(PostgresClientSql::OpenQueryPacket(*FPg, sql, map), FSqlite->OpenQueryPacket(sql, map));
    }

    // --- Transact-SQL on PostgreSQL ----------------------------------------------------------------------

    void transactSql_data() {
        // Each expression is run as "SELECT expression AS [V]" and compared through ToString of
        // the single value, so conditions must read as 1 or 0.
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");
        QTest::newRow("like ignores case") << "'PEÑA' LIKE '%peña%'"
                                           << "1";
        QTest::newRow("like keeps accents") << "'Pena' LIKE '%peña%'"
                                            << "0";
        QTest::newRow("like with underscore") << "'ABC' LIKE 'a_c'"
                                              << "1";
        QTest::newRow("like is no substring match") << "'ABC' LIKE 'B'"
                                                    << "0";
        QTest::newRow("like with escape") << "'a%b' LIKE 'A!%%' ESCAPE '!'"
                                          << "1";
        QTest::newRow("escaped percent is literal") << "'axb' LIKE 'A!%%' ESCAPE '!'"
                                                    << "0";
        QTest::newRow("like as a function") << "LIKE('t%', 'TOR')"
                                            << "1";
        QTest::newRow("isnull") << "ISNULL(NULL, 'x')"
                                << "x";
        QTest::newRow("len ignores trailing blanks") << "LEN('ab  ')"
                                                     << "2";
        QTest::newRow("len of a number") << "LEN(1234)"
                                         << "4";
        QTest::newRow("concat skips nulls") << "CONCAT('a', NULL, 'b')"
                                            << "ab";
        QTest::newRow("concat_ws skips empty parts") << "CONCAT_WS(' - ', 'ROJO', '', NULL, 'M')"
                                                     << "ROJO - M";
        // '+' between texts joins them, while between numbers, as in the "1 + 2" row, it adds.
        QTest::newRow("plus joins texts") << "'TOR' + '-' + 'NILLO'"
                                          << "TOR-NILLO";
        QTest::newRow("plus joins columns") << "(SELECT Code + ' ' + Description FROM Item WHERE ID = 1)"
                                            << "TOR TORNILLO ACERO";
        QTest::newRow("plus adds numbers") << "1 + 2"
                                           << "3";
        // A UUID's text is 32 hex digits plus four dashes, 36 characters.
        QTest::newRow("newid is a UUID") << "LENGTH(NEWID())"
                                         << "36";
        QTest::newRow("newid is upper case") << "(SELECT N = UPPER(N) FROM (SELECT NEWID() AS N) T)"
                                             << "1";
        QTest::newRow("getdate is a stored date-time") << "GETDATE() > '2000-01-01'"
                                                       << "1";
        // ORDER BY ID DESC with TOP 1 picks item 4, whose code is '100%'.
        QTest::newRow("top") << "(SELECT TOP 1 Code FROM Item ORDER BY ID DESC)"
                             << "100%";
        QTest::newRow("iif") << "IIF(1 < 2, 'si', 'no')"
                             << "si";
        // The length is dropped, as the NVARCHAR(10) translate row shows, so all of 12345 is kept
        // before the 'x'.
        QTest::newRow("cast does not cut texts") << "CAST(12345 AS VARCHAR(2)) + 'x'"
                                                 << "12345x";
        QTest::newRow("cast to int") << "CAST('12' AS INT) + 1"
                                     << "13";
        // 2.25 * 3 = 6.75, which rounds to one decimal as 6.8.
        QTest::newRow("round of a float") << "ROUND(CAST(2.25 AS FLOAT) * 3, 1)"
                                          << "6.8";
        QTest::newRow("max of values") << "MAX(1, 5, 3)"
                                       << "5";
        // Only item 1 has ID below 2, so there is one code and no separator appears.
        QTest::newRow("group_concat") << "(SELECT GROUP_CONCAT(Code, '|') FROM Item WHERE ID < 2)"
                                      << "TOR";
        QTest::newRow("instr") << "INSTR('abc', 'c')"
                               << "3";
        // Over no rows TOTAL must give 0 rather than NULL.
        QTest::newRow("total of nothing") << "(SELECT TOTAL(ID) FROM Item WHERE ID > 100)"
                                          << "0";
        QTest::newRow("unicode text") << "N'ñandú'"
                                      << "ñandú";
        QTest::newRow("date of now") << "DATE('now') = CURRENT_DATE"
                                     << "1";
        // 31 January plus one month is 31 February; in 2026 February has 28 days, so the 3 extra
        // days carry over to 2026-03-03.
        QTest::newRow("months as SQLite adds them") << "DATE('2026-01-31', '+1 month')"
                                                    << "2026-03-03";
        QTest::newRow("texts compare ignoring case") << "(SELECT COUNT(*) FROM Item WHERE Code = 'tor')"
                                                     << "1";
    }

    // Although the translated alias is lower case, as the translate rows show, the field must come
    // back named V exactly.
    void transactSql() {
        REQUIRE_POSTGRES();
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        const TQueryResult result = Pg("SELECT " + expression + " AS [V]");
        QCOMPARE(result.Fields.at(0).Name, QString("V"));
        QCOMPARE(result.Rows.at(0).at(0).ToString(), expected);
    }

    // --- The read-only guard -----------------------------------------------------------------------------

    void refusals_data() {
        // The reason need only be contained in the error message, not equal to it.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("reason");
        const QString readOnly = "solo se permite una sentencia SELECT de solo lectura";
        const QString notATable = "no es una tabla del almacén";
        QTest::newRow("delete") << "DELETE FROM Item" << readOnly;
        QTest::newRow("update") << "UPDATE Item SET Code='X'" << readOnly;
        QTest::newRow("insert") << "INSERT INTO Unit (UUID, Name) VALUES ('X', 'X')" << readOnly;
        QTest::newRow("copy") << "COPY Item TO STDOUT" << readOnly;
        QTest::newRow("set") << "SET search_path = public" << readOnly;
        // A misspelled statement gets the same read-only refusal as a write.
        QTest::newRow("syntax") << "SELEC 1" << readOnly;
        QTest::newRow("writing cte") << "WITH X AS (DELETE FROM Item RETURNING ID) SELECT * FROM X"
                                     << readOnly;
        QTest::newRow("select into") << "SELECT * INTO Copia FROM Item" << readOnly;
        QTest::newRow("row locks") << "SELECT * FROM Item FOR UPDATE" << readOnly;
        // Everything after the first statement is checked, so a trailing write is refused even
        // though it comes after a valid SELECT.
        QTest::newRow("second statement") << "SELECT 1; DELETE FROM Item"
                                          << "solo se permite una sentencia por consulta";
        // Once the comment and the semicolon are removed, nothing is left.
        QTest::newRow("empty") << "  -- nothing\n;"
                               << "La sentencia SQL está vacía";
        QTest::newRow("catalog table") << "SELECT * FROM pg_shadow" << notATable;
        QTest::newRow("qualified catalog table")
            << "SELECT rolpassword FROM pg_catalog.pg_authid" << notATable;
        QTest::newRow("activity") << "SELECT query FROM [pg_stat_activity]" << notATable;
        QTest::newRow("information schema")
            << "SELECT table_name FROM information_schema.tables" << notATable;
        // The quoted mixed-case "User" in schema public is not the name the bracketed [User]
        // translates to ("user"), and it is refused as not a table of the store.
        QTest::newRow("table behind its view") << "SELECT Password FROM public.\"User\"" << notATable;
        QTest::newRow("read a file") << "SELECT pg_read_file('/etc/passwd')"
                                     << "la función pg_read_file no está permitida";
        QTest::newRow("sleep") << "SELECT pg_sleep(10)"
                               << "la función pg_sleep no está permitida";
        // A function buried inside BETWEEN SYMMETRIC is still found.
        QTest::newRow("settings") << "SELECT Code FROM Item WHERE ID BETWEEN SYMMETRIC "
                                     "set_config('search_path', 'public', false) AND 1"
                                  << "la función set_config no está permitida";
        QTest::newRow("large objects") << "SELECT lo_import('/etc/passwd')"
                                       << "la función lo_import no está permitida";
        QTest::newRow("whole rows as json") << "SELECT row_to_json(u) FROM [User] u"
                                            << "la función row_to_json no está permitida";
        QTest::newRow("statement inside a function") << "SELECT query_to_xml('select 1', true, true, '')"
                                                     << "la función query_to_xml no está permitida";
        QTest::newRow("dblink") << "SELECT * FROM dblink('host=x', 'select 1') AS t(a int)"
                                << "la función dblink no está permitida";
        QTest::newRow("set-returning function") << "SELECT x FROM generate_series(1, 3) x"
                                                << "la función generate_series no está permitida";
        QTest::newRow("function in an alias position") << "SELECT 1 FROM Item I current_setting('x')"
                                                       << "la función current_setting no está permitida";
        QTest::newRow("session user") << "SELECT current_user"
                                      << "la función current_user no está permitida";
        // Only the "::" itself has to appear in the message.
        QTest::newRow("cast with ::") << "SELECT 'pg_authid'::regclass"
                                      << "::";
        QTest::newRow("cast to a catalog type") << "SELECT CAST('x' AS regclass)"
                                                << "el tipo regclass no está permitido";
        QTest::newRow("typed literal") << "SELECT date '2026-01-01'"
                                       << "el literal con tipo date";
        QTest::newRow("escape string") << "SELECT E'\\x41'"
                                       << "no está permitido";
        // A double-quoted type name followed by a text still counts as a typed literal.
        QTest::newRow("quoted type before a text") << "SELECT \"regclass\" 'pg_authid'"
                                                   << "el literal con tipo regclass";
        QTest::newRow("name with escapes") << "SELECT * FROM U&\"pg\\005fshadow\""
                                           << "U&… no están permitidos";
        QTest::newRow("dollar quotes") << "SELECT $$x$$"
                                       << "el carácter $ no está permitido";
        QTest::newRow("parameter") << "SELECT Code FROM Item WHERE ID = ?"
                                   << "el carácter ? no está permitido";
        QTest::newRow("unknown column") << "SELECT NoSuchColumn FROM Item"
                                        << "Error en la sentencia SQL";
        QTest::newRow("unclosed text") << "SELECT 'abc"
                                       << "Error en la sentencia SQL";
        // The pattern is one byte longer than MaxLikePatternBytes, and the message must state the
        // limit.
        QTest::newRow("long like pattern") << QString("SELECT Code FROM Item WHERE Code LIKE '%1'")
                                                  .arg(QString(TSqlDialect::MaxLikePatternBytes + 1, 'x'))
                                           << QString("El patrón de LIKE excede el tamaño máximo de %1 bytes")
                                                  .arg(TSqlDialect::MaxLikePatternBytes);
        // "SELECT ''" adds 9 bytes to MaxStatementBytes x's, so the statement is 9 bytes over the
        // limit; the text is ASCII, so characters and bytes agree.
        QTest::newRow("long statement")
            << QString("SELECT '%1'").arg(QString(TSqlDialect::MaxStatementBytes, 'x'))
            << "la sentencia SQL excede el tamaño máximo";
    }

    // After each refusal the connection must be idle and usable, and Item must still hold its 4
    // seeded rows, so no refused write reached the table.
    void refusals() {
        REQUIRE_POSTGRES();
        QFETCH(QString, sql);
        QFETCH(QString, reason);
        const QString message = PgError(sql);
        QVERIFY2(message.contains(reason), qPrintable(message));
        CheckConnectionUsable();
        QCOMPARE(Pg("SELECT COUNT(*) AS [N] FROM Item").Rows.at(0).at(0).ToInt64(), qint64(4));
    }

    // Each limit is restored right after its call and before the QVERIFY, since a failing QVERIFY
    // returns from the function and would otherwise leave the lowered limit for the tests that
    // follow.
    void resultSizeAndTimeLimits() {
        REQUIRE_POSTGRES();
        const qint64 maxBytes = TSqlDialect::MaxResultBytes();
        TSqlDialect::SetMaxResultBytes(2000);
        // Counting towards a million, the rows pass 2000 bytes long before the recursion ends.
        const QString tooLarge = PgError("WITH RECURSIVE R (N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM R "
                                         "WHERE N < 1000000) SELECT N, 'una fila más' AS [T] FROM R");
        TSqlDialect::SetMaxResultBytes(maxBytes);
        QVERIFY2(tooLarge.contains("excede el tamaño máximo de una respuesta (2000 bytes)"),
                 qPrintable(tooLarge));
        CheckConnectionUsable();

        // The time limit is set through TSqliteDatabase, and the PostgreSQL message is expected to
        // show that same limit: 300 ms appears as "0.3 s".
        const int timeLimit = TSqliteDatabase::StatementTimeLimit();
        TSqliteDatabase::SetStatementTimeLimit(300);
        // This recursion has no end condition and returns a single count, so only the time limit
        // can stop it.
        const QString timedOut = PgError(
            "WITH RECURSIVE R (N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM R) SELECT COUNT(*) AS [N] FROM R");
        TSqliteDatabase::SetStatementTimeLimit(timeLimit);
        QVERIFY2(timedOut.contains("excedió el tiempo máximo de ejecución (0.3 s)"), qPrintable(timedOut));
        CheckConnectionUsable();
    }

    // --- Hidden columns ----------------------------------------------------------------------------------

    void hiddenColumnsNeverLeave_data() {
        // Each row reaches the password or session token a different way: by name, star, whole
        // row, subquery, derived table, CTE, function or condition.
        QTest::addColumn<QString>("sql");
        QTest::newRow("named") << "SELECT Login, Password FROM [User]";
        QTest::newRow("star") << "SELECT * FROM [User]";
        QTest::newRow("qualified star") << "SELECT U.* FROM [User] U";
        QTest::newRow("whole row") << "SELECT U FROM [User] U";
        QTest::newRow("subquery") << "SELECT (SELECT MAX(Password) FROM [User]) AS P";
        QTest::newRow("derived table") << "SELECT * FROM (SELECT * FROM [User]) X";
        QTest::newRow("cte") << "WITH X AS (SELECT Password AS P FROM User) SELECT P FROM X";
        QTest::newRow("function over it")
            << "SELECT UPPER(Password) || Login AS P, CONCAT(Password, '') AS C, "
               "LENGTH(Password) AS L FROM [User]";
        QTest::newRow("condition on it") << "SELECT Login FROM [User] WHERE Password LIKE 'secreto%'";
        QTest::newRow("session token") << "SELECT TokenHash, S.* FROM UserSession S";
        QTest::newRow("session whole row") << "SELECT S FROM [usersession] S";
    }

    // Every field line and value is searched, and neither the seeded password texts nor the
    // session token text may appear anywhere.
    void hiddenColumnsNeverLeave() {
        REQUIRE_POSTGRES();
        QFETCH(QString, sql);
        const QString all = Describe(Pg(sql)).join(QLatin1Char('\n'));
        QVERIFY2(!all.contains("secreto") && !all.contains("hash-de-la-sesion"), qPrintable(all));
    }

    // --- The connection's own transaction ----------------------------------------------------------------

    void readsInsideAWriteTransaction() {
        REQUIRE_POSTGRES();
        // A connection separate from FPg; its transaction is scoped to the block below and
        // committed explicitly.
        TPostgresDatabase db(FPgLocation);
        {
            TSqlTransaction transaction(db);
            db.Exec("INSERT INTO Unit (ID, UUID, Code, Name, RecordStatusID) VALUES (9, 'UN9', 'NUE', "
                    "'NUEVA', 1)");
            // The row just written is read back before the commit.
            const TQueryResult row =
                PostgresClientSql::OpenQuery(db, "SELECT Name FROM Unit WHERE Code = 'nue'");
            // 'nue' matches the just-written 'NUE' because texts compare ignoring case.
            QCOMPARE(row.Rows.size(), size_t(1));
            // A refused statement ends neither the transaction nor its write lock.
            QVERIFY_THROWS_EXCEPTION(ESqlStatementError,
                                     PostgresClientSql::OpenQuery(db, "DELETE FROM Unit"));
            QVERIFY_THROWS_EXCEPTION(ESqlStatementError,
                                     PostgresClientSql::OpenQuery(db, "SELECT NoSuchColumn FROM Unit"));
            // The failing statements must leave the transaction open (PQTRANS_INTRANS), not failed
            // (PQTRANS_INERROR), or the following UPDATE could not run.
            QCOMPARE(PQtransactionStatus(db.Handle()), PQTRANS_INTRANS);
            db.Exec("UPDATE Unit SET Name = 'NUEVA 2' WHERE ID = 9");
            // Outside the client's statement the connection writes as before.
            transaction.Commit();
        }
        // FPg is a different connection, so it can read 'NUEVA 2' only because the commit has
        // happened.
        QCOMPARE(Pg("SELECT Name FROM Unit WHERE ID = 9").Rows.at(0).at(0).ToString(), QString("NUEVA 2"));
        // Removes the added unit so the PostgreSQL store again holds the same rows as the SQLite
        // one.
        db.Exec("DELETE FROM Unit WHERE ID = 9");
    }

    // Running SetupStatements a second time on an already set-up store must succeed inside one
    // transaction.
    void setupRunsAgain() {
        REQUIRE_POSTGRES();
        TPostgresDatabase db(FPgLocation);
        TSqlTransaction transaction(db);
        for (const QString &statement : PostgresClientSql::SetupStatements()) {
            db.Exec(statement);
        }
        transaction.Commit();
        // The case-ignoring LIKE must still work on FPg after the setup has run again.
        QCOMPARE(Pg("SELECT 'A' LIKE 'a' AS [V]").Rows.at(0).at(0).ToInt64(), qint64(1));
    }
};

// Runs the tests under a QCoreApplication without a GUI; the moc include that follows is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestClientSql)
#include "tst_clientsql.moc"
