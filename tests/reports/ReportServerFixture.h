#pragma once

#include "AppServer.h"
#include "ConfigurationIni.h"
#include "CryptoServices.h"
#include "DataModuleReport.h"
#include "RemoteConnection.h"
#include "SessionStore.h"
#include "SqliteDatabase.h"
#include "Util.h"

#include <QFile>
#include <QTemporaryDir>
#include <memory>

/// An application server on a free loopback port with a fresh database, and the environment a report
/// module needs to print from it as store `StoreID`, workstation `Machine`.
class TReportServerFixture {
public:
    static constexpr int StoreID = 1;
    static inline const QString Machine = QStringLiteral("INVENTARIO01");
    /// The password of user 1 "ADMIN" (the demo's, when the demo seeds the database).
    static inline const QString AdminPassword = QStringLiteral("Admin2024");

    /// Starts the server; `ASeed` prepares the database file before (for example the demo seed).
    explicit TReportServerFixture(const std::function<void(const QString &)> &ASeed = {})
    {
        FDatabase = FDir.filePath(QStringLiteral("kolm.db"));
        if (ASeed) {
            ASeed(FDatabase);
        }
        TAppServerOptions options;
        options.DatabaseFile = FDatabase;
        options.Port = 0;
        options.Workers = 2;
        FServer = std::make_unique<TAppServer>(options);
        FServer->Start();
        {
            // Printing runs logged in as user 1 (the demo's ADMIN, or one of the fixture's own).
            TSqliteDatabase db(FDatabase);
            db.Exec(QStringLiteral("INSERT OR IGNORE INTO [User] (ID, UUID, Login, Name, Password, Active, "
                                   "RecordStatusID) VALUES (1, 'U-REPORTS', 'ADMIN', 'Administrador', ?, 1, 1)"),
                    {TCryptoServices::Encrypt(AdminPassword)});
            FSessionToken = TSessionStore(db).Create(1, StoreID, Machine).Token;
        }
        FIni = FDir.filePath(QStringLiteral("Kolm.Inventory.ini"));
        QFile ini(FIni);
        if (ini.open(QIODevice::WriteOnly)) {
            ini.write(QStringLiteral("[Connection]\r\nHostName=127.0.0.1\r\nPort=%1\r\nServerFingerprint=%2\r\n")
                          .arg(FServer->Port())
                          .arg(FServer->CertificateFingerprint())
                          .toUtf8());
        }
    }

    const QString &DatabaseFile() const { return FDatabase; }
    /// A configuration file that names this server.
    const QString &IniFile() const { return FIni; }
    quint16 Port() const { return FServer->Port(); }
    /// The SHA-256 fingerprint of the server's certificate.
    QString Fingerprint() const { return FServer->CertificateFingerprint(); }

    /// Stores a template for the store and workstation of the fixture (or others).
    void AddTemplate(int AReportTypeID, const QByteArray &ATemplate, int AStoreID = StoreID,
                     const QString &AMachine = Machine)
    {
        TSqliteDatabase db(FDatabase);
        db.Exec(QStringLiteral("INSERT INTO Report (UUID, StoreID, Workstation, ReportTypeID, Name, Template, "
                               "RecordStatusID) VALUES (?, ?, ?, ?, ?, ?, 1)"),
                {Variant(TUtil::NewUUID()), Variant(AStoreID), Variant(AMachine), Variant(AReportTypeID),
                 Variant(QStringLiteral("Prueba")), Variant(ATemplate)});
    }

    /// How a report module reaches this server; every connection made is counted.
    TDataModuleReport::TEnvironment Environment()
    {
        TDataModuleReport::TEnvironment environment;
        environment.StoreID = StoreID;
        environment.Machine = Machine;
        environment.NewConnection = [this] {
            ++ConnectionsMade;
            const QString token = FSessionToken;
            return std::make_unique<TRemoteConnection>(
                TConfigurationIni(FIni), TConnectionIdentity{StoreID, Machine, 1, [token] { return token; }});
        };
        return environment;
    }

    int ConnectionsMade = 0;

private:
    QTemporaryDir FDir;
    QString FDatabase;
    QString FIni;
    QString FSessionToken;
    std::unique_ptr<TAppServer> FServer;
};
