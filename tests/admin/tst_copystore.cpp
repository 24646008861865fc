// kolm-admin copy-store: a whole store copied between SQLite files and PostgreSQL databases keeps every row
// with its ID and every value with its type; a target that holds rows is refused and left as it was.
//
// The PostgreSQL cases run when KOLM_TEST_PG_ENV names a test cluster (see `TestStore`), as CTest sets it;
// they are skipped otherwise.

#include "AdminCommand.h"
#include "AdminRun.h"
#include "AppServerFixture.h"
#include "AppServerSchema.h"
#include "AppServerStorage.h"
#include "DemoSeed.h"
#include "SqliteDatabase.h"
#include "StoreLocation.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>

namespace {

using TResult = TAdminResult;

// A value with its kind, exactly: floats with every bit, bytes in hexadecimal.
QString Exact(const Variant &AValue) {
    switch (AValue.Type()) {
    case VarType::Empty:
    case VarType::Null:
        return QStringLiteral("null");
    case VarType::Integer:
        return QStringLiteral("int:%1").arg(AValue.ToInt64());
    case VarType::Float: {
        const double value = AValue.ToDouble();
        quint64 bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return QStringLiteral("float:%1 (%2)").arg(value, 0, 'g', 17).arg(bits, 16, 16, QLatin1Char('0'));
    }
    case VarType::String:
        return QStringLiteral("text:") + AValue.ToString();
    case VarType::Bytes:
        return QStringLiteral("bytes:") + QString::fromLatin1(AValue.ToBytes().toHex());
    default:
        return AValue.TypeName() + QLatin1Char(':') + AValue.ToString();
    }
}

// Every row of a schema table in ID order, each as its exact values.
QStringList Rows(TDatabase &ADb, const TTableDef &ATable) {
    QStringList columns;
    for (const TColumnDef &column : ATable.Columns) {
        columns << QLatin1Char('[') + column.Name + QLatin1Char(']');
    }
    TSqlQuery query(ADb, QStringLiteral("SELECT %1 FROM [%2] ORDER BY [ID]")
                             .arg(columns.join(QStringLiteral(", ")), ATable.Name));
    QStringList rows;
    while (query.Step()) {
        QStringList values;
        for (int i = 0; i < query.ColumnCount(); ++i) {
            values << Exact(query.Value(i));
        }
        rows << values.join(QStringLiteral(" | "));
    }
    return rows;
}

qint64 TotalRows(TDatabase &ADb) {
    qint64 total = 0;
    for (const TTableDef &table : TAppServerSchema::Tables()) {
        total += ADb.Scalar(QStringLiteral("SELECT COUNT(*) FROM [%1]").arg(table.Name)).ToInt64();
    }
    return total;
}

} // namespace

class TestCopyStore : public QObject {
    Q_OBJECT

private:
    QTemporaryDir FDir;
    // The demo store with rows whose values test the edges of every column type.
    QString FStore;
    QStringList FPostgresDatabases;

    QString SqliteFile(const QString &AName) const { return FDir.filePath(AName); }

    // A new, empty PostgreSQL database, dropped at the end of the run; its connection URI.
    QString NewPostgresDatabase() {
        FPostgresDatabases << TestStore::CreatePostgresDatabase();
        return FPostgresDatabases.last();
    }

    // Every table of both stores holds the same rows with the same values.
    static void CompareStores(const QString &AExpected, const QString &AActual) {
        const auto expected = StoreLocation::Open(AExpected, true);
        const auto actual = StoreLocation::Open(AActual, true);
        for (const TTableDef &table : TAppServerSchema::Tables()) {
            const QStringList expectedRows = Rows(*expected, table);
            const QStringList actualRows = Rows(*actual, table);
            QVERIFY2(expectedRows.size() == actualRows.size(),
                     qPrintable(QStringLiteral("%1: %2 rows, expected %3")
                                    .arg(table.Name)
                                    .arg(actualRows.size())
                                    .arg(expectedRows.size())));
            for (qsizetype i = 0; i < expectedRows.size(); ++i) {
                QVERIFY2(expectedRows.at(i) == actualRows.at(i),
                         qPrintable(QStringLiteral("%1:\n  got      %2\n  expected %3")
                                        .arg(table.Name, actualRows.at(i), expectedRows.at(i))));
            }
        }
    }

    // A copy that succeeded printed one line per table with its rows and the total of the source.
    static void VerifyReport(const TResult &AResult, const QString &ASource) {
        QVERIFY2(AResult.Status == 0, qPrintable(AResult.Err));
        QCOMPARE(AResult.Err, QString());
        const auto source = StoreLocation::Open(ASource, true);
        for (const char *table : {"Item", "Report", "UserSession"}) {
            const qint64 rows =
                source->Scalar(QStringLiteral("SELECT COUNT(*) FROM [%1]").arg(table)).ToInt64();
            const QRegularExpression line(QStringLiteral("^%1 +%2$").arg(table).arg(rows),
                                          QRegularExpression::MultilineOption);
            QVERIFY2(line.match(AResult.Out).hasMatch(), qPrintable(AResult.Out));
        }
        const QRegularExpression total(QStringLiteral("^Total +%1$").arg(TotalRows(*source)),
                                       QRegularExpression::MultilineOption);
        QVERIFY2(total.match(AResult.Out).hasMatch(), qPrintable(AResult.Out));
    }

private slots:
    void initTestCase() {
        QVERIFY(FDir.isValid());
        FStore = SqliteFile(QStringLiteral("store.db"));
        QVERIFY(TDemoSeed::SeedDemo(FStore));
        TSqliteDatabase db(FStore);
        // Floats that only a shortest round-trip text or a binary copy keeps, the largest and smallest
        // magnitudes, Null beside 0; texts with quotes, backslashes, accents and characters beyond the
        // basic plane, the empty text beside Null; an ID past 32 bits.
        db.Exec("INSERT INTO Item (ID, UUID, Code, Description, ItemTypeID, UnitID, LastCost, Price, "
                "CreationDate)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?), (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {qint64(5000000000), "COPY-1", "", u"Señal \"ñ\" ' \\ €😀\ttab"_qs, 1, 1, 0.1 + 0.2,
                 1.7976931348623157e308, "2024-02-29 23:59:59.123", qint64(5000000001), "COPY-2",
                 Variant::Null(), "x\ny", 1, Variant::Null(), 4.9406564584124654e-324,
                 -2.2250738585072014e-308, Variant::Null()});
        db.Exec("INSERT INTO ItemUnitConversion (ID, UUID, ItemID, UnitID, Factor) VALUES (?, ?, ?, ?, ?)",
                {900001, "COPY-3", qint64(5000000000), 1, 1.0 / 3.0});
        // A 64-bit value that a double would round.
        db.Exec("INSERT INTO RolePermission (ID, UUID, RoleID, PermissionDefinitionID) VALUES (?, ?, ?, ?)",
                {900001, "COPY-4", 1, qint64(9007199254740993)});
        // More rows than the copy reads at once, with gaps between their IDs.
        TSqlQuery session(db, "INSERT INTO UserSession (ID, TokenHash, UserID, Expires) VALUES (?, ?, ?, ?)");
        for (int i = 1; i <= 4500; ++i) {
            session.Run({3 * i, QString::number(i), 1, "2030-01-01 00:00:00"});
        }
        QByteArray everyByte;
        for (int i = 0; i < 256; ++i) {
            everyByte.append(char(i));
        }
        db.Exec(
            "INSERT INTO Report (ID, UUID, StoreID, Name, Template) VALUES (?, ?, ?, ?, ?), (?, ?, ?, ?, ?),"
            " (?, ?, ?, ?, ?)",
            {900001, "COPY-5", 1, "every byte", everyByte, 900002, "COPY-6", 1, "empty", QByteArray(""),
             900003, "COPY-7", 1, "none", Variant::Null()});
    }

    void cleanupTestCase() {
        for (const QString &database : FPostgresDatabases) {
            TestStore::DropPostgresDatabase(database);
        }
    }

    void sqliteToSqliteKeepsEveryRow() {
        const QString copy = SqliteFile(QStringLiteral("sqlite-copy.db"));
        VerifyReport(RunAdmin({"copy-store", FStore, copy}), FStore);
        CompareStores(FStore, copy);
    }

    // To PostgreSQL and back to a new SQLite file: every table holds what the original holds. New rows on
    // PostgreSQL get IDs after the copied ones.
    void sqliteToPostgresAndBack() {
        if (!TestStore::IsPostgres()) {
            QSKIP("no PostgreSQL test cluster (KOLM_TEST_PG_ENV)");
        }
        const QString postgres = NewPostgresDatabase();
        VerifyReport(RunAdmin({"copy-store", FStore, postgres}), FStore);
        const QString back = SqliteFile(QStringLiteral("back.db"));
        VerifyReport(RunAdmin({"copy-store", postgres, back}), postgres);
        CompareStores(FStore, back);

        const auto db = StoreLocation::Open(postgres);
        db->Exec("INSERT INTO Item (UUID, Code) VALUES (?, ?)", {"COPY-NEW", "NUEVO"});
        QCOMPARE(db->Scalar("SELECT ID FROM Item WHERE UUID = ?", {"COPY-NEW"}).ToInt64(),
                 qint64(5000000002));
        db->Exec("INSERT INTO Store (UUID, Name) VALUES (?, ?)", {"COPY-STORE", "NUEVA"});
        QCOMPARE(db->Scalar("SELECT ID FROM Store WHERE UUID = ?", {"COPY-STORE"}).ToInt64(),
                 db->Scalar("SELECT MAX(ID) FROM Store WHERE UUID <> ?", {"COPY-STORE"}).ToInt64() + 1);
    }

    // A target with rows in any table is refused before anything is written to it; a target whose tables
    // exist but are empty (a server started on it once) is fine.
    void refusesTargetWithRows_data() {
        QTest::addColumn<bool>("postgres");
        QTest::newRow("SQLite") << false;
        QTest::newRow("PostgreSQL") << true;
    }

    void refusesTargetWithRows() {
        QFETCH(bool, postgres);
        if (postgres && !TestStore::IsPostgres()) {
            QSKIP("no PostgreSQL test cluster (KOLM_TEST_PG_ENV)");
        }
        const QString target =
            postgres ? NewPostgresDatabase()
                     : SqliteFile(QStringLiteral("refusing-%1.db").arg(QTest::currentDataTag()));
        TAppServerStorage::CreateDatabase(target);
        {
            const auto db = StoreLocation::Open(target);
            db->Exec("INSERT INTO Unit (ID, UUID, Code, Name) VALUES (?, ?, ?, ?)", {7, "U7", "KG", "KILO"});
        }
        const TResult refused = RunAdmin({"copy-store", FStore, target});
        QCOMPARE(refused.Status, 1);
        QVERIFY2(refused.Err.contains("is not empty, it holds rows in 1 tables (Unit: 1)"),
                 qPrintable(refused.Err));
        {
            const auto db = StoreLocation::Open(target, true);
            QCOMPARE(TotalRows(*db), qint64(1));
        }

        const auto db = StoreLocation::Open(target);
        db->Exec("DELETE FROM Unit");
        VerifyReport(RunAdmin({"copy-store", FStore, target}), FStore);
        CompareStores(FStore, target);
    }

    // A value the target cannot take ends the copy with the table named; nothing is stored, and the same
    // target takes a good copy afterwards.
    void failedCopyStoresNothing_data() {
        QTest::addColumn<QString>("update");
        QTest::addColumn<QString>("message");
        QTest::newRow("text in an integer column")
            << "UPDATE Item SET UnitID = 'kilo' WHERE ID = (SELECT MAX(ID) FROM Item)"
            << "Copying table Item:";
        // PostgreSQL would cut the text short at the character instead.
        QTest::newRow("text with U+0000")
            << "UPDATE Unit SET Name = 'PI' || char(0) || 'EZA' WHERE ID = (SELECT MIN(ID) FROM Unit)"
            << "Copying table Unit: the Name of the row with ID 1 holds the character U+0000";
    }

    void failedCopyStoresNothing() {
        QFETCH(QString, update);
        QFETCH(QString, message);
        if (!TestStore::IsPostgres()) {
            QSKIP("no PostgreSQL test cluster (KOLM_TEST_PG_ENV)");
        }
        const QString bad = SqliteFile(QStringLiteral("bad-%1.db").arg(QTest::currentDataTag()));
        QCOMPARE(RunAdmin({"copy-store", FStore, bad}).Status, 0);
        {
            TSqliteDatabase db(bad);
            db.Exec(update);
        }
        const QString postgres = NewPostgresDatabase();
        const TResult failed = RunAdmin({"copy-store", bad, postgres});
        QCOMPARE(failed.Status, 1);
        QVERIFY2(failed.Err.contains(message), qPrintable(failed.Err));
        {
            const auto db = StoreLocation::Open(postgres, true);
            QCOMPARE(TotalRows(*db), qint64(0));
        }
        VerifyReport(RunAdmin({"copy-store", FStore, postgres}), FStore);
    }

    void refusesWithoutTouchingTheTarget_data() {
        QTest::addColumn<QStringList>(
            "args"); // "%store" and "%dir" stand for the seeded store and the folder
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("no target") << QStringList{"%store"} << 2 << "expected SOURCE TARGET";
        QTest::newRow("extra argument")
            << QStringList{"%store", "%dir/a.db", "%dir/b.db"} << 2 << "expected SOURCE TARGET";
        QTest::newRow("same file, written otherwise")
            << QStringList{"%store", "%dir/./store.db"} << 2 << "the same store";
        QTest::newRow("password in the URI")
            << QStringList{"%store", "postgresql://kolm:secreto@127.0.0.1:1/cadena"} << 2
            << "leave the password out of the URI";
        QTest::newRow("missing source")
            << QStringList{"%dir/missing.db", "%dir/target.db"} << 1 << "does not exist";
        QTest::newRow("source is no store")
            << QStringList{"%dir/empty.db", "%dir/target.db"} << 1 << "lacks the tables Store, Warehouse";
    }

    void refusesWithoutTouchingTheTarget() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, message);
        { TSqliteDatabase empty(SqliteFile(QStringLiteral("empty.db"))); }
        args.replaceInStrings("%store", FStore);
        args.replaceInStrings("%dir", FDir.path());
        const TResult r = RunAdmin(QStringList{"copy-store"} + args);
        QCOMPARE(r.Status, status);
        QVERIFY2(r.Err.contains(message), qPrintable(r.Err));
        QVERIFY(!QFile::exists(SqliteFile(QStringLiteral("target.db"))));
    }
};

QTEST_GUILESS_MAIN(TestCopyStore)
#include "tst_copystore.moc"
