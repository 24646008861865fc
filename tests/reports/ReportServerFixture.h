#pragma once

#include "AppServer.h"
#include "ConfigurationIni.h"
#include "DataModuleReport.h"
#include "RemoteConnection.h"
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
            return std::make_unique<TRemoteConnection>(TConfigurationIni(FIni),
                                                       TConnectionIdentity{StoreID, Machine, 1});
        };
        return environment;
    }

    int ConnectionsMade = 0;

private:
    QTemporaryDir FDir;
    QString FDatabase;
    QString FIni;
    std::unique_ptr<TAppServer> FServer;
};
