#pragma once

// An application server in this process on a free loopback port with a fresh database (the demo store
// when asked), and the client's global objects configured for it.
#include "AppServer.h"
#include "DemoSeed.h"
#include "Global.h"
#include "SessionStore.h"
#include "SqliteDatabase.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTemporaryDir>
#include <memory>

class TFrameServer {
public:
    ~TFrameServer() { Stop(); }

    void Start(bool ADemo)
    {
        FDbFile = FDir.filePath(QStringLiteral("frame.db"));
        if (ADemo) {
            TDemoSeed::SeedDemo(FDbFile);
        }
        TAppServerOptions options;
        options.DatabaseFile = FDbFile;
        options.Port = 0;
        options.Workers = 2;
        options.Log = [this](const QString &ALine) {
            QMutexLocker lock(&FMutex);
            FLines << ALine;
        };
        FServer = std::make_unique<TAppServer>(options);
        FServer->Start();
    }

    /// Creates the client's globals for the server (or for `APort` when given: a port nobody listens on).
    void InitGlobals(int AStoreID = 1, int APort = -1)
    {
        const QString ini = FDir.filePath(QStringLiteral("Kolm.Inventory.ini"));
        QFile file(ini);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(QStringLiteral("[Connection]\r\nHostName=127.0.0.1\r\nPort=%1\r\nServerFingerprint=%3\r\n\r\n"
                                  "[Settings]\r\nStoreID=%2\r\nWorkstation=PRUEBAS\r\n")
                       .arg(APort >= 0 ? APort : int(FServer->Port()))
                       .arg(AStoreID)
                       .arg(FServer ? FServer->CertificateFingerprint() : QString())
                       .toUtf8());
        file.close();
        TGlobal::Initialization({ini, FDir.filePath(QStringLiteral("Log"))});
        if (APort < 0) {
            SignIn(1, AStoreID);
        }
    }

    /// Gives the client's session a server session of the user (user 1 is added when the database has
    /// none, as in the empty store), as a login would; the session's other fields are left alone.
    void SignIn(int AUserID, int AStoreID = 1)
    {
        TSqliteDatabase db(FDbFile);
        db.Exec(QStringLiteral("INSERT OR IGNORE INTO [User] (ID, UUID, Login, Name, Active, RecordStatusID)"
                               " VALUES (1, 'U-FRAME', 'ADMIN', 'Administrador', 1, 1)"));
        Session->SetSessionToken(TSessionStore(db).Create(AUserID, AStoreID, QStringLiteral("PRUEBAS")).Token);
    }

    /// A loopback port that nobody listens on.
    static int ClosedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const int port = probe.serverPort();
        probe.close();
        return port;
    }

    void Stop()
    {
        TGlobal::Finalization();
        if (FServer) {
            FServer->Stop();
            FServer.reset();
        }
    }

    /// How many server log lines contain `ANeedle` ("hello:" for connections, a method name for calls).
    int Count(const QString &ANeedle) const
    {
        QMutexLocker lock(&FMutex);
        int n = 0;
        for (const QString &line : FLines) {
            n += line.contains(ANeedle) ? 1 : 0;
        }
        return n;
    }

    /// Runs a statement on the server's database directly (fixture rows).
    void Exec(const QString &ASql, const VariantList &AValues = {})
    {
        TSqliteDatabase db(FDbFile);
        db.Exec(ASql, AValues);
    }

private:
    QTemporaryDir FDir;
    QString FDbFile;
    std::unique_ptr<TAppServer> FServer;
    mutable QMutex FMutex;
    QStringList FLines;
};
