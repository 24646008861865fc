#pragma once

#include "AppServer.h"
#include "AppServerStorage.h"
#include "ClientDataSet.h"
#include "DataSetHelpers.h"
#include "LocalServerMethods.h"
#include "PostgresDatabase.h"
#include "PostgresSchema.h"
#include "SQLConnection.h"
#include "ServerTls.h"
#include "SessionStore.h"
#include "StoreLocation.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTemporaryDir>
#include <memory>
#include <mutex>

/// The store the server tests run on. SQLite files by default; PostgreSQL databases when
/// `KOLM_TEST_PG_ENV` names the environment file of a test cluster (`scripts/pg-cluster.sh start DIR`
/// writes `DIR/env`), as CTest does for the tests registered a second time with the suffix "_pg".
namespace TestStore {

/// Whether the tests of this process run on PostgreSQL.
inline bool IsPostgres() {
    return !qEnvironmentVariableIsEmpty("KOLM_TEST_PG_ENV");
}

/// The cluster's connection URI without a database name ("postgresql://kolm@127.0.0.1:PORT"). The first
/// call reads the environment file and exports its variables (the password among them) to this process
/// and the processes it starts. Aborts the test with the reason when the file cannot be read.
inline QString ClusterUri() {
    static std::once_flag once;
    std::call_once(once, [] {
        const QString name = qEnvironmentVariable("KOLM_TEST_PG_ENV");
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            qFatal("KOLM_TEST_PG_ENV: cannot read \"%s\" (is the test cluster running?)", qPrintable(name));
        }
        static const QRegularExpression line(QStringLiteral("^export ([A-Za-z_][A-Za-z0-9_]*)=(.*)$"));
        for (const QString &text : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = line.match(text.trimmed());
            if (match.hasMatch()) {
                qputenv(qPrintable(match.captured(1)), match.captured(2).toUtf8());
            }
        }
        if (qEnvironmentVariableIsEmpty("KOLM_TEST_PG")) {
            qFatal("KOLM_TEST_PG_ENV: \"%s\" does not set KOLM_TEST_PG", qPrintable(name));
        }
    });
    return qEnvironmentVariable("KOLM_TEST_PG");
}

/// A new, empty PostgreSQL database of the test cluster, named uniquely among the tests running at once;
/// returns its location.
inline QString CreatePostgresDatabase() {
    static QAtomicInt counter;
    const QString name = QStringLiteral("kolm_test_%1_%2_%3")
                             .arg(QCoreApplication::applicationPid())
                             .arg(counter.fetchAndAddRelaxed(1) + 1)
                             .arg(QRandomGenerator::global()->bounded(1 << 24), 6, 16, QLatin1Char('0'));
    const QString cluster = ClusterUri();
    StoreLocation::Open(cluster + QStringLiteral("/postgres"))
        ->Exec(QStringLiteral("CREATE DATABASE ") + name);
    return cluster + QLatin1Char('/') + name;
}

/// Drops a database made by `CreatePostgresDatabase`. PostgreSQL waits a few seconds for connections
/// still closing (and autovacuum, which only a superuser could end at once); a database it cannot drop is
/// left to the cluster's removal with a warning rather than failing the test that used it.
inline void DropPostgresDatabase(const QString &ALocation) noexcept {
    const QString name = ALocation.mid(ALocation.lastIndexOf(QLatin1Char('/')) + 1);
    try {
        StoreLocation::Open(ClusterUri() + QStringLiteral("/postgres"))
            ->Exec(QStringLiteral("DROP DATABASE IF EXISTS ") + name);
    } catch (const Exception &error) {
        qWarning("cannot drop the test database %s: %s", qPrintable(name), qPrintable(error.Message()));
    }
}

} // namespace TestStore

/// A fresh database with a small store, an in-process server on 127.0.0.1 and a free port, and clients
/// that talk to it through the real connection and proxy. The database is an SQLite file in a temporary
/// folder, or a PostgreSQL database of its own (dropped at the end) when the tests run on PostgreSQL (see
/// `TestStore`).
///
/// The store: store 1 (warehouses 1 and 2), store 2 (warehouse 3); units PIEZA 1, PAQUETE 2, CAJA 3
/// (a box is 2 packs of 6 pieces); items 1 TORNILLO (pieces, packs, boxes), 2 TALADRO (serials SN1, SN2),
/// 3 PARACETAMOL (batches L1 = 10, L2 = 5), 4 PLAYERA (combinations 1 ROJO - M and 2 AZUL - M),
/// 5 CINCEL (no stock), 6 MARTILLO (7 pieces never counted). Warehouse 1 holds item 1 as 50 pieces and
/// 2 boxes (24 pieces); warehouse 2 holds 100 pieces of item 1.
///
/// Users: 1 ADMIN (role 1 in stores 1 and 2), 2 BAJA (deleted), 3 CONTADOR (role 2 in store 1 only),
/// 4 SINROL (no role anywhere). Roles 1 and 2 grant every permission of the program (1001031 to 1001039,
/// `RolePermission` IDs 1-9 and 11-19); tests take one away by setting its `Val`.
class TAppServerFixture {
public:
    /// The database, seeded, and (unless `AStartServer` is false) the in-process server on it.
    explicit TAppServerFixture(bool AStartServer = true) {
        if (TestStore::IsPostgres()) {
            FDatabase = TestStore::CreatePostgresDatabase();
            // A server on PostgreSQL has no database file to keep its certificate beside.
            FCertificateFile = FDir.filePath(QStringLiteral("server.crt"));
            FKeyFile = FDir.filePath(QStringLiteral("server.key"));
            TServerTls::Generate(QStringLiteral("kolm-appserver"),
                                 {QStringLiteral("localhost"), QStringLiteral("127.0.0.1")})
                .Save(FCertificateFile, FKeyFile);
        } else {
            FDatabase = FDir.filePath(QStringLiteral("appserver.db"));
        }
        TAppServerStorage::CreateDatabase(FDatabase);
        Seed();
        if (AStartServer) {
            FServer = std::make_unique<TAppServer>(ServerOptions());
            FServer->Start();
        }
    }

    ~TAppServerFixture() {
        FServer.reset();
        if (TestStore::IsPostgres()) {
            TestStore::DropPostgresDatabase(FDatabase);
        }
    }

    TAppServerFixture(const TAppServerFixture &) = delete;
    TAppServerFixture &operator=(const TAppServerFixture &) = delete;

    /// Whether this run's databases are PostgreSQL ones: tests of SQLite's own behaviour skip then.
    static bool OnPostgres() { return TestStore::IsPostgres(); }

    /// The database's location: an SQLite file name or a PostgreSQL connection URI.
    const QString &Database() const { return FDatabase; }
    TAppServer &Server() { return *FServer; }

    /// The options of a server on the fixture's database (a free port, four workers), for tests that start
    /// another one beside the fixture's.
    TAppServerOptions ServerOptions() const {
        TAppServerOptions options;
        options.DatabaseFile = FDatabase;
        options.Port = 0;
        options.Workers = 4;
        options.TlsCertificateFile = FCertificateFile;
        options.TlsKeyFile = FKeyFile;
        return options;
    }

    /// A new connection to the database, read-write unless asked otherwise.
    std::unique_ptr<TDatabase> Open(bool AReadOnly = false) const {
        return StoreLocation::Open(FDatabase, AReadOnly);
    }

    /// A session of the user at the store's workstation "PRUEBAS01", stored as a login stores it; returns
    /// its token.
    QString SessionToken(int AStoreID = 1, int AUserID = 1) const {
        const std::unique_ptr<TDatabase> db = Open();
        return TSessionStore(*db).Create(AUserID, AStoreID, QStringLiteral("PRUEBAS01")).Token;
    }

    /// An open connection of the given store, logged in as the user (a session of its own; user 0: no
    /// session, the connection can only log in).
    std::unique_ptr<TSQLConnection> Connect(int AStoreID = 1, int AUserID = 1) const {
        auto connection = std::make_unique<TSQLConnection>();
        if (AUserID > 0) {
            connection->SetSessionToken(SessionToken(AStoreID, AUserID));
        }
        connection->SetParam(QStringLiteral("StoreID"), QString::number(AStoreID));
        connection->SetParam(QStringLiteral("Machine"), QStringLiteral("PRUEBAS01"));
        connection->SetParam(QStringLiteral("UserID"), QString::number(AUserID));
        connection->SetParam(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
        connection->SetParam(QStringLiteral("Port"), QString::number(FServer->Port()));
        connection->SetServerTrust(TServerTrust({}, FServer->CertificateFingerprint()));
        connection->Open();
        return connection;
    }

    /// A TLS socket to the server whose certificate was checked, for tests that write frames themselves.
    std::unique_ptr<QSslSocket> RawConnection() const {
        return TServerTrust({}, FServer->CertificateFingerprint())
            .Connect(QStringLiteral("127.0.0.1"), FServer->Port(), 5000);
    }

    /// A scalar read straight from the database.
    Variant Scalar(const QString &ASql, const VariantList &AValues = {}) const {
        return Open(true)->Scalar(ASql, AValues);
    }

    /// Every row of a statement read straight from the database, as text: the values of a row joined by
    /// "|" (null as "<null>"), the rows by "\n". For comparing the stored state before and after a call.
    QString Rows(const QString &ASql) const {
        const std::unique_ptr<TDatabase> db = Open(true);
        TSqlQuery query(*db, ASql);
        QStringList rows;
        while (query.Step()) {
            QStringList values;
            for (int i = 0; i < query.ColumnCount(); ++i) {
                values << (query.IsNull(i) ? QStringLiteral("<null>") : query.Value(i).ToString());
            }
            rows << values.join(QLatin1Char('|'));
        }
        return rows.join(QLatin1Char('\n'));
    }

    /// A dataset loaded from a packet returned by the server.
    static std::unique_ptr<TClientDataSet> Load(const Variant &APacket) {
        auto cds = std::make_unique<TClientDataSet>();
        cds->SetData(APacket.ToBytes());
        return cds;
    }

    /// The hexadecimal packet text of a table for a save document.
    struct TColumn {
        QString Name;
        TFieldType Type;
        int Size = 0;
    };
    static QString PacketHex(const QList<TColumn> &AColumns, const QList<VariantList> &ARows,
                             bool AMerged = false) {
        TClientDataSet cds;
        for (const TColumn &column : AColumns) {
            cds.FieldDefs().Add(column.Name, column.Type, column.Size);
        }
        cds.CreateDataSet();
        for (const VariantList &row : ARows) {
            cds.AppendRecord(row);
        }
        if (AMerged) {
            cds.MergeChangeLog();
        }
        return QString::fromLatin1(ZipDataPacket(&cds).toHex().toUpper());
    }

    static QString Document(const QList<std::pair<QString, QString>> &APairs) {
        QJsonObject object;
        for (const auto &[key, value] : APairs) {
            object.insert(key, value);
        }
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }

private:
    void Seed() {
        const std::unique_ptr<TDatabase> connection = Open();
        TDatabase &db = *connection;
        const QStringList statements{
            "INSERT INTO Store (ID, UUID, Number, Name, MainWarehouseID, RecordStatusID) VALUES"
            " (1, 'S1', 1, 'CENTRO', 1, 1), (2, 'S2', 2, 'NORTE', 3, 1)",
            "INSERT INTO Warehouse (ID, UUID, StoreID, Name, RecordStatusID) VALUES"
            " (1, 'W1', 1, 'PISO DE VENTA', 1), (2, 'W2', 1, 'BODEGA', 1), (3, 'W3', 2, 'NORTE', 1)",
            "INSERT INTO Workstation (ID, UUID, StoreID, Name, RecordStatusID) VALUES (1, 'WS1', 1, "
            "'PRUEBAS01', 1)",
            "INSERT INTO DocumentStatus (ID, UUID, Name, RecordStatusID) VALUES (3, 'DS3', 'En proceso', 1),"
            " (6, 'DS6', 'Aplicado', 1)",
            "INSERT INTO DocumentType (ID, UUID, Name, Prefix, RecordStatusID) VALUES"
            " (59, 'DT59', 'Salida', 'AJS', 1), (60, 'DT60', 'Entrada', 'AJE', 1)",
            "INSERT INTO [User] (ID, UUID, Login, Name, Password, Active, RecordStatusID) VALUES"
            " (1, 'U1', 'ADMIN', 'Administrador', 'X', 1, 1), (2, 'U2', 'BAJA', 'Dado de baja', 'X', 1, 2)",
            "INSERT INTO ItemType (ID, UUID, Code, Name, RecordStatusID) VALUES (1, 'T1', 'N', 'Normal', 1),"
            " (2, 'T2', 'S', 'Servicio', 1)",
            "INSERT INTO Unit (ID, UUID, Name, Decimals, RecordStatusID) VALUES (1, 'UN1', 'PIEZA', 0, 1),"
            " (2, 'UN2', 'PAQUETE', 0, 1), (3, 'UN3', 'CAJA', 0, 1)",
            "INSERT INTO Item (ID, UUID, Code, Description, ItemTypeID, UnitID, LastCost, UseSerial, "
            "UseBatch,"
            " UseCombination, ToSale, RecordStatusID) VALUES"
            " (1, 'I1', 'TOR', 'TORNILLO', 1, 1, 2, 0, 0, 0, 1, 1), (2, 'I2', 'TAL', 'TALADRO', 1, 1, 900, "
            "1, 0, 0, 1, 1),"
            " (3, 'I3', 'PAR', 'PARACETAMOL', 1, 1, 15, 0, 1, 0, 1, 1),"
            " (4, 'I4', 'PLA', 'PLAYERA', 1, 1, 80, 0, 0, 1, 1, 1), (5, 'I5', 'CIN', 'CINCEL', 1, 1, 40, 0, "
            "0, 0, 1, 1),"
            " (6, 'I6', 'MAR', 'MARTILLO', 1, 1, 60, 0, 0, 0, 0, 1), (7, 'I7', 'SER', 'INSTALACION', 2, 1, "
            "0, 0, 0, 0, 1, 1)",
            "INSERT INTO ItemUnitConversion (ID, UUID, ItemID, UnitID, Factor, IsVariableFactor, IsVisible,"
            " TargetUnitConversionParentID, RecordStatusID) VALUES (1, 'C1', 1, 1, 1, 0, 1, 0, 1),"
            " (2, 'C2', 1, 2, 6, 0, 1, 1, 1), (3, 'C3', 1, 3, 2, 0, 1, 2, 1)",
            "INSERT INTO Option (ID, UUID, Name, RecordStatusID) VALUES (1, 'O1', 'COLOR', 1)",
            "INSERT INTO OptionDetail (ID, UUID, OptionID, Name, RecordStatusID) VALUES (1, 'OD1', 1, "
            "'ROJO', 1),"
            " (2, 'OD2', 1, 'AZUL', 1), (3, 'OD3', 1, 'M', 1)",
            "INSERT INTO ItemCombination (ID, UUID, ItemID, OptionDetail01ID, OptionDetail02ID, "
            "RecordStatusID)"
            " VALUES (1, 'IC1', 4, 1, 3, 1), (2, 'IC2', 4, 2, 3, 1)",
            "INSERT INTO ItemBarcode (ID, UUID, ItemID, ItemCombinationID, UnitID, Barcode, [Default], "
            "RecordStatusID)"
            " VALUES (1, 'B1', 1, NULL, NULL, '7501', 1, 1), (2, 'B2', 1, NULL, 3, '7502', 0, 1),"
            " (3, 'B3', 4, 1, NULL, '7503', 1, 1)",
            "INSERT INTO InventoryOnHand (ID, UUID, StoreID, WarehouseID, ItemID, ItemCombinationID, "
            "Quantity,"
            " LastCost, RecordStatusID) VALUES (1, 'H1', 1, 1, 1, NULL, 74, 2, 1), (2, 'H2', 1, 1, 2, NULL, "
            "2, 900, 1),"
            " (3, 'H3', 1, 1, 3, NULL, 15, 15, 1), (4, 'H4', 1, 1, 4, 1, 4, 80, 1), (5, 'H5', 1, 1, 6, NULL, "
            "7, 60, 1),"
            " (6, 'H6', 1, 2, 1, NULL, 100, 2, 1)",
            "INSERT INTO InventoryOnHandDetail (ID, UUID, StoreID, InventoryOnHandID, InventoryOnHandUUID, "
            "Serial,"
            " Batch, Cost, RecordStatusID) VALUES (1, 'D1', 1, 2, 'H2', 'SN1', NULL, 900, 1),"
            " (2, 'D2', 1, 2, 'H2', 'SN2', NULL, 910, 1), (3, 'D3', 1, 3, 'H3', NULL, 'L1', 15, 1),"
            " (4, 'D4', 1, 3, 'H3', NULL, 'L2', 16, 1)",
            "INSERT INTO InventoryOnHandUnitDetail (ID, UUID, InventoryOnHandID, InventoryOnHandUUID,"
            " InventoryOnHandDetailID, InventoryOnHandDetailUUID, UnitID, Quantity, QuantityItemUnit, "
            "RecordStatusID)"
            " VALUES (1, 'UD1', 1, 'H1', NULL, NULL, 1, 50, 50, 1), (2, 'UD2', 1, 'H1', NULL, NULL, 3, 2, "
            "24, 1),"
            " (3, 'UD3', 2, 'H2', 1, 'D1', 1, 1, 1, 1), (4, 'UD4', 2, 'H2', 2, 'D2', 1, 1, 1, 1),"
            " (5, 'UD5', 3, 'H3', 3, 'D3', 1, 10, 10, 1), (6, 'UD6', 3, 'H3', 4, 'D4', 1, 5, 5, 1),"
            " (7, 'UD7', 4, 'H4', NULL, NULL, 1, 4, 4, 1), (8, 'UD8', 5, 'H5', NULL, NULL, 1, 7, 7, 1),"
            " (9, 'UD9', 6, 'H6', NULL, NULL, 1, 100, 100, 1)",
        };
        for (const QString &statement : statements) {
            db.Exec(statement);
        }
        db.Exec("INSERT INTO Report (ID, UUID, StoreID, Workstation, ReportTypeID, Name, Template, "
                "RecordStatusID) VALUES (1, 'R1', 1, 'PRUEBAS01', 84, 'Comparación', ?, 1)",
                {QByteArray("<report/>")});
        db.Exec("INSERT INTO [User] (ID, UUID, Login, Name, Password, Active, RecordStatusID) VALUES"
                " (3, 'U3', 'CONTADOR', 'Contador', 'X', 1, 1), (4, 'U4', 'SINROL', 'Sin rol', 'X', 1, 1)");
        db.Exec("INSERT INTO Role (ID, UUID, Name, RecordStatusID) VALUES (1, 'RO1', 'Administrador', 1),"
                " (2, 'RO2', 'Contador', 1)");
        db.Exec("INSERT INTO UserRole (ID, UUID, UserID, StoreID, RoleID, RecordStatusID) VALUES"
                " (1, 'UR1', 1, 1, 1, 1), (2, 'UR2', 1, 2, 1, 1), (3, 'UR3', 3, 1, 2, 1)");
        for (int role = 1; role <= 2; ++role) {
            for (int i = 1; i <= 9; ++i) {
                const int id = (role - 1) * 10 + i;
                db.Exec("INSERT INTO RolePermission (ID, UUID, RoleID, PermissionDefinitionID, Val, "
                        "RecordStatusID) VALUES (?, ?, ?, ?, 1, 1)",
                        {id, QString("RP%1").arg(id), role, 1001030 + i});
            }
        }
        if (TestStore::IsPostgres()) {
            // Rows inserted with their IDs leave the identity sequences behind.
            PostgresSchema::ResetIdentities(dynamic_cast<TPostgresDatabase &>(db));
        }
    }

    QTemporaryDir FDir;
    QString FDatabase;
    QString FCertificateFile;
    QString FKeyFile;
    std::unique_ptr<TAppServer> FServer;
};

/// The columns of a new physical inventory's header and of a new upload, as the client saves them.
inline const QList<TAppServerFixture::TColumn> InventoryHeaderColumns{
    {"UUID", ftWideString, 36},      {"Description", ftWideString, 100},   {"StoreID", ftInteger},
    {"WarehouseID", ftInteger},      {"PhysicalInventoryType", ftInteger}, {"DocumentDate", ftDateTime},
    {"DocumentStatusID", ftInteger}, {"RecordStatusID", ftInteger}};
inline const QList<TAppServerFixture::TColumn> InventoryUploadColumns{
    {"UUID", ftWideString, 36},
    {"PhysicalInventoryUUID", ftWideString, 36},
    {"Description", ftWideString, 100},
    {"RecordStatusID", ftInteger}};
/// The columns of an adjustment document and of its lines, as the client saves them.
inline const QList<TAppServerFixture::TColumn> AdjustmentDocumentColumns{
    {"UUID", ftWideString, 36},    {"StoreID", ftInteger}, {"WarehouseID", ftInteger},
    {"DocumentTypeID", ftInteger}, {"Quantity", ftFloat},  {"DocumentDate", ftDateTime}};
inline const QList<TAppServerFixture::TColumn> AdjustmentDocumentLineColumns{
    {"UUID", ftWideString, 36}, {"InventoryDocumentUUID", ftWideString, 36},
    {"Line", ftInteger},        {"WarehouseID", ftInteger},
    {"ItemID", ftInteger},      {"UnitID", ftInteger},
    {"Quantity", ftFloat},      {"QuantityItemUnit", ftFloat}};
