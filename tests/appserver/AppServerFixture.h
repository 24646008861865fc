#pragma once

#include "AppServer.h"
#include "AppServerStorage.h"
#include "ClientDataSet.h"
#include "DataSetHelpers.h"
#include "LocalServerMethods.h"
#include "SQLConnection.h"
#include "SessionStore.h"
#include "SqliteDatabase.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTemporaryDir>
#include <memory>

/// A fresh database with a small store, an in-process server on 127.0.0.1 and a free port, and clients
/// that talk to it through the real connection and proxy.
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
    TAppServerFixture() {
        FDatabase = FDir.filePath(QStringLiteral("appserver.db"));
        TAppServerStorage::CreateDatabase(FDatabase);
        Seed();
        TAppServerOptions options;
        options.DatabaseFile = FDatabase;
        options.Port = 0;
        options.Workers = 4;
        FServer = std::make_unique<TAppServer>(options);
        FServer->Start();
    }

    const QString &Database() const { return FDatabase; }
    TAppServer &Server() { return *FServer; }

    /// A session of the user at the store's workstation "PRUEBAS01", stored as a login stores it; returns
    /// its token.
    QString SessionToken(int AStoreID = 1, int AUserID = 1) const {
        TSqliteDatabase db(FDatabase);
        return TSessionStore(db).Create(AUserID, AStoreID, QStringLiteral("PRUEBAS01")).Token;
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

    /// A scalar read straight from the database file.
    Variant Scalar(const QString &ASql, const VariantList &AValues = {}) const {
        TSqliteDatabase db(FDatabase, TSqliteDatabase::TOpenMode::ReadOnly);
        return db.Scalar(ASql, AValues);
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
        TSqliteDatabase db(FDatabase);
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
            "INSERT INTO Report (ID, UUID, StoreID, Workstation, ReportTypeID, Name, Template, "
            "RecordStatusID)"
            " VALUES (1, 'R1', 1, 'PRUEBAS01', 84, 'Comparación', X'3C7265706F72742F3E', 1)",
        };
        for (const QString &statement : statements) {
            db.Exec(statement);
        }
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
    }

    QTemporaryDir FDir;
    QString FDatabase;
    std::unique_ptr<TAppServer> FServer;
};
