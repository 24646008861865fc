// Two kolm-appserver processes on one PostgreSQL database, as a chain of stores runs them: concurrent
// saves and adjustments through both never duplicate or skip a folio nor lose a total, an inventory's
// adjustments are applied once however many servers are asked at the same moment, and a comparison never
// sees part of a save.

#include "AppServerFixture.h"
#include "BusinessRule.h"
#include "RemoteErrors.h"
#include "ServerTrust.h"
#include "SqlDialect.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <array>
#include <cmath>
#include <csignal>
#include <latch>
#include <mutex>
#include <thread>

namespace {

using TColumn = TAppServerFixture::TColumn;

const QList<TColumn> &HeaderColumns = InventoryHeaderColumns;
const QList<TColumn> &UploadColumns = InventoryUploadColumns;

const QList<TColumn> LineColumns{
    {"UUID", ftWideString, 36},    {"PhysicalInventoryUploadUUID", ftWideString, 36},
    {"ItemID", ftInteger},         {"UnitID", ftInteger},
    {"Quantity", ftFloat},         {"BaseUnitID", ftInteger},
    {"QuantityItemUnit", ftFloat}, {"Batch", ftWideString, 20},
    {"RecordStatusID", ftInteger}};

const QList<TColumn> &DocumentColumns = AdjustmentDocumentColumns;
const QList<TColumn> &DocumentLineColumns = AdjustmentDocumentLineColumns;

constexpr int EntryType = 60; // "AJE"
constexpr int ExitType = 59;  // "AJS"

Variant Now() {
    return Variant::FromDateTime(DateTimeUtil::Now());
}

// The header of an inventory of warehouse 1 in `AStatus`.
std::pair<QString, QString> Header(const QString &AUUID, int AStatus) {
    return {"PhysicalInventory",
            TAppServerFixture::PacketHex(HeaderColumns, {{AUUID, "CONTEO", 1, 1, 1, Now(), AStatus, 1}})};
}

std::pair<QString, QString> Upload(const QString &AUUID, const QString &AInventory) {
    return {"PhysicalInventoryUpload",
            TAppServerFixture::PacketHex(UploadColumns, {{AUUID, AInventory, "CARGA", 1}})};
}

// One counted piece per line: `AScrews` lines of item 1 and `ABatchLines` of item 3's batch L1.
std::pair<QString, QString> Lines(const QString &AUpload, int AScrews, int ABatchLines) {
    QList<VariantList> rows;
    for (int i = 0; i < AScrews; ++i) {
        rows << VariantList{TSqlDialect::NewUUID(), AUpload, 1, 1, 1.0, 1, 1.0, Variant::Null(), 1};
    }
    for (int i = 0; i < ABatchLines; ++i) {
        rows << VariantList{TSqlDialect::NewUUID(), AUpload, 3, 1, 1.0, 1, 1.0, "L1", 1};
    }
    return {"PhysicalInventoryUploadDetail", TAppServerFixture::PacketHex(LineColumns, rows, true)};
}

// The adjustments of an inventory of warehouse 1: its header in state 6 and, per entry of `AMoves`, a
// document of that type moving that many pieces of item 1.
QString Adjustments(const QString &AInventory, const QList<std::pair<int, double>> &AMoves) {
    QList<VariantList> documents;
    QList<VariantList> lines;
    for (const auto &[type, quantity] : AMoves) {
        const QString document = TSqlDialect::NewUUID();
        documents << VariantList{document, 1, 1, type, quantity, Now()};
        lines << VariantList{TSqlDialect::NewUUID(), document, 1, 1, 1, 1, quantity, quantity};
    }
    return TAppServerFixture::Document(
        {Header(AInventory, 6),
         {"InventoryDocument", TAppServerFixture::PacketHex(DocumentColumns, documents)},
         {"InventoryDocumentDetail", TAppServerFixture::PacketHex(DocumentLineColumns, lines)}});
}

// The folios "PREFIX-001-000001" to "PREFIX-001-<ACount>", one a line.
QString Folios(const QString &APrefix, int ACount) {
    QStringList folios;
    for (int i = 1; i <= ACount; ++i) {
        folios << QString("%1-001-%2").arg(APrefix).arg(i, 6, 10, QLatin1Char('0'));
    }
    return folios.join('\n');
}

// A kolm-appserver process serving the fixture's database on a free port; stopped by SIGTERM at the end.
class TServerProcess {
public:
    ~TServerProcess() {
        if (FProcess.state() != QProcess::NotRunning) {
            ::kill(pid_t(FProcess.processId()), SIGTERM);
            if (!FProcess.waitForFinished(30000)) {
                FProcess.kill();
                FProcess.waitForFinished();
            }
        }
    }

    // Starts the process and waits until it listens; returns the reason when it does not.
    QString Start(const TAppServerFixture &AFixture, const QString &ALogFile) {
        const TAppServerOptions options = AFixture.ServerOptions();
        FCertificateFile = options.TlsCertificateFile;
        FProcess.setProcessChannelMode(QProcess::SeparateChannels);
        FProcess.start(KOLM_APPSERVER_EXE,
                       {"--db", options.DatabaseFile, "--port", "0", "--workers", "4", "--tls-cert",
                        options.TlsCertificateFile, "--tls-key", options.TlsKeyFile, "--log", ALogFile});
        if (!FProcess.waitForStarted()) {
            return FProcess.errorString();
        }
        static const QRegularExpression listening("listening on [^:]+:(\\d+)");
        QString output;
        while (!listening.match(output).hasMatch()) {
            if (!FProcess.waitForReadyRead(60000)) {
                return "kolm-appserver did not start listening: " +
                       QString::fromLocal8Bit(FProcess.readAllStandardError());
            }
            output += QString::fromUtf8(FProcess.readAllStandardOutput());
        }
        FPort = quint16(listening.match(output).captured(1).toUInt());
        return {};
    }

    // A connection of store 1's workstation with a session of the administrator.
    std::unique_ptr<TSQLConnection> Connect(const TAppServerFixture &AFixture) const {
        auto connection = std::make_unique<TSQLConnection>();
        connection->SetSessionToken(AFixture.SessionToken(1, 1));
        connection->SetParam("StoreID", "1");
        connection->SetParam("Machine", "PRUEBAS01");
        connection->SetParam("UserID", "1");
        connection->SetParam("HostName", "127.0.0.1");
        connection->SetParam("Port", QString::number(FPort));
        connection->SetServerTrust(TServerTrust(FCertificateFile, {}));
        connection->Open();
        return connection;
    }

private:
    QProcess FProcess;
    QString FCertificateFile;
    quint16 FPort = 0;
};

// The failures of the client threads, reported by the test's own thread.
class TFailures {
public:
    void Add(const QString &AText) {
        std::lock_guard<std::mutex> lock(FMutex);
        FTexts << AText;
    }
    QString Text() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FTexts.join('\n');
    }

private:
    std::mutex FMutex;
    QStringList FTexts;
};

} // namespace

class TstSharedStore : public QObject {
    Q_OBJECT

private:
    QTemporaryDir FDir;
    std::unique_ptr<TAppServerFixture> FFixture;
    // Two server processes on the fixture's database.
    std::array<std::unique_ptr<TServerProcess>, 2> FServers;

    // Runs `ACall` on a connection of its own to each server in turn, `AThreads` threads at once, and
    // collects what they throw.
    void RunClients(int AThreads, const std::function<void(int, TKOLMLocalServerMethodsClient &)> &ACall,
                    TFailures &AFailures) {
        std::vector<std::thread> threads;
        for (int t = 0; t < AThreads; ++t) {
            threads.emplace_back([&, t] {
                try {
                    auto connection = FServers[t % 2]->Connect(*FFixture);
                    TKOLMLocalServerMethodsClient methods(connection->DBXConnection());
                    ACall(t, methods);
                } catch (const Exception &error) {
                    AFailures.Add(QString("client %1: %2").arg(t).arg(error.Message()));
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
    }

    // A new open inventory of warehouse 1, saved through the first server.
    QString NewInventory(TKOLMLocalServerMethodsClient &AMethods) {
        const QString inventory = TSqlDialect::NewUUID();
        AMethods.POS_SavePhysicalInventory(Variant::Null(),
                                           TAppServerFixture::Document({Header(inventory, 3)}));
        return inventory;
    }

    double OnHand() {
        return FFixture->Scalar("SELECT Quantity FROM InventoryOnHand WHERE UUID='H1'").ToDouble();
    }

private slots:
    void initTestCase() {
        if (!TAppServerFixture::OnPostgres()) {
            QSKIP("two servers share one database on PostgreSQL only (KOLM_TEST_PG_ENV is not set)");
        }
    }

    void init() {
        FFixture = std::make_unique<TAppServerFixture>(false);
        for (int i = 0; i < 2; ++i) {
            FServers[i] = std::make_unique<TServerProcess>();
            const QString error =
                FServers[i]->Start(*FFixture, FDir.filePath(QString("server%1.log").arg(i)));
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
    }

    void cleanup() {
        for (auto &server : FServers) {
            server.reset();
        }
        FFixture.reset();
    }

    // Clients of both servers apply inventories and save counted lines into one upload at the same time:
    // each document type's folios run from 1 without a gap or a repeat, and no line's quantity is lost
    // from the upload's total nor any move from the stock.
    void foliosAreNeitherDuplicatedNorSkipped() {
        constexpr int Clients = 8;
        constexpr int AppliesPerClient = 3;
        constexpr int Applies = Clients * AppliesPerClient;
        QStringList inventories;
        const QString upload = TSqlDialect::NewUUID();
        {
            auto connection = FServers[0]->Connect(*FFixture);
            TKOLMLocalServerMethodsClient methods(connection->DBXConnection());
            for (int i = 0; i < Applies; ++i) {
                inventories << NewInventory(methods);
            }
            const QString open = NewInventory(methods);
            methods.POS_SavePhysicalInventory(Variant::Null(),
                                              TAppServerFixture::Document({Upload(upload, open)}));
        }
        const double before = OnHand();

        TFailures failures;
        RunClients(
            Clients,
            [&](int AClient, TKOLMLocalServerMethodsClient &AMethods) {
                for (int i = 0; i < AppliesPerClient; ++i) {
                    AMethods.POS_SavePhysicalInventory(Variant::Null(),
                                                       TAppServerFixture::Document({Lines(upload, 1, 0)}));
                    AMethods.POS_SavePhysicalInventory(
                        Variant::Null(), Adjustments(inventories[AClient * AppliesPerClient + i],
                                                     {{EntryType, 2.0}, {ExitType, -1.0}}));
                }
            },
            failures);
        QVERIFY2(failures.Text().isEmpty(), qPrintable(failures.Text()));

        QCOMPARE(FFixture->Rows(
                     QString("SELECT Folio FROM InventoryDocument WHERE DocumentTypeID=%1 ORDER BY Folio")
                         .arg(EntryType)),
                 Folios("AJE", Applies));
        QCOMPARE(FFixture->Rows(
                     QString("SELECT Folio FROM InventoryDocument WHERE DocumentTypeID=%1 ORDER BY Folio")
                         .arg(ExitType)),
                 Folios("AJS", Applies));
        QCOMPARE(OnHand(), before + Applies * (2.0 - 1.0));
        QCOMPARE(
            FFixture->Scalar("SELECT QuantityItemUnit FROM PhysicalInventoryUpload WHERE UUID=?", {upload})
                .ToDouble(),
            double(Applies));
    }

    // Both servers are asked to apply the same inventory (each with a document of its own, as two
    // workstations would) at the same moment: one applies it, the other is refused as for an inventory
    // already applied, and the stock moves once.
    void anInventoryIsAppliedOnceWhenBothServersAreAskedAtOnce() {
        constexpr int Rounds = 6;
        const double before = OnHand();
        auto connection = FServers[0]->Connect(*FFixture);
        TKOLMLocalServerMethodsClient methods(connection->DBXConnection());
        for (int round = 0; round < Rounds; ++round) {
            const QString inventory = NewInventory(methods);
            std::latch ready(2);
            QString errors[2];
            std::vector<std::thread> threads;
            for (int i = 0; i < 2; ++i) {
                threads.emplace_back([&, i] {
                    // A connection belongs to the thread that opened it.
                    std::unique_ptr<TSQLConnection> own;
                    try {
                        own = FServers[i]->Connect(*FFixture);
                    } catch (const Exception &error) {
                        errors[i] = "connection: " + error.Message();
                    }
                    const QString document = Adjustments(inventory, {{EntryType, 5.0}});
                    ready.arrive_and_wait();
                    if (!own) {
                        return;
                    }
                    try {
                        TKOLMLocalServerMethodsClient(own->DBXConnection())
                            .POS_SavePhysicalInventory(Variant::Null(), document);
                    } catch (const Exception &error) {
                        errors[i] = error.Message().isEmpty() ? QString("(empty error)") : error.Message();
                    }
                });
            }
            for (std::thread &thread : threads) {
                thread.join();
            }
            QVERIFY2(errors[0].isEmpty() != errors[1].isEmpty(),
                     qPrintable(QString("round %1: %2 / %3").arg(round).arg(errors[0], errors[1])));
            const QString refusal = errors[0].isEmpty() ? errors[1] : errors[0];
            QVERIFY2(refusal.startsWith("#EBusinessRuleException{"), qPrintable(refusal));
            QVERIFY2(ParseBusinessRuleError(refusal).Msg.contains("ya fueron aplicados"),
                     qPrintable(refusal));
        }
        QCOMPARE(OnHand(), before + Rounds * 5.0);
        QCOMPARE(FFixture->Scalar("SELECT COUNT(*) FROM InventoryDocument").ToInt(), Rounds);
        QCOMPARE(FFixture->Rows(QString("SELECT Folio FROM InventoryDocument ORDER BY Folio")),
                 Folios("AJE", Rounds));
    }

    // One server saves batches of counted lines into an inventory while the other runs its comparison
    // over and over: every run counts whole batches (each adds as much to both counted rows), never part
    // of one, and the last run counts them all.
    void aComparisonAndASaveOfTheSameInventoryDoNotInterleave() {
        constexpr int Batches = 20;
        constexpr int LinesPerItem = 5;
        const QString upload = TSqlDialect::NewUUID();
        QString inventory;
        {
            auto connection = FServers[0]->Connect(*FFixture);
            TKOLMLocalServerMethodsClient methods(connection->DBXConnection());
            inventory = NewInventory(methods);
            methods.POS_SavePhysicalInventory(Variant::Null(),
                                              TAppServerFixture::Document({Upload(upload, inventory)}));
        }
        const auto counted = [&] {
            return std::pair<double, double>{
                FFixture
                    ->Scalar("SELECT SUM(Quantity2Compare) FROM InventoryOnHandUnitDetailCompare"
                             " WHERE PhysicalInventoryUUID=? AND ItemID=1 AND UnitID=1",
                             {inventory})
                    .ToDouble(),
                FFixture
                    ->Scalar("SELECT SUM(Quantity2Compare) FROM InventoryOnHandUnitDetailCompare"
                             " WHERE PhysicalInventoryUUID=? AND ItemID=3 AND Batch='L1'",
                             {inventory})
                    .ToDouble()};
        };

        std::atomic<bool> saving{true};
        QList<std::pair<double, double>> seen;
        TFailures failures;
        RunClients(
            2,
            [&](int AClient, TKOLMLocalServerMethodsClient &AMethods) {
                if (AClient == 0) {
                    for (int i = 0; i < Batches; ++i) {
                        AMethods.POS_SavePhysicalInventory(
                            Variant::Null(),
                            TAppServerFixture::Document({Lines(upload, LinesPerItem, LinesPerItem)}));
                    }
                    saving = false;
                    return;
                }
                // Only this client runs the comparison, so its rows stay as a run left them until the next.
                while (saving) {
                    AMethods.POS_ExecutePhysicalInventoryCompare(Variant::Null(), inventory);
                    seen << counted();
                }
                AMethods.POS_ExecutePhysicalInventoryCompare(Variant::Null(), inventory);
                seen << counted();
            },
            failures);
        QVERIFY2(failures.Text().isEmpty(), qPrintable(failures.Text()));

        int partway = 0;
        for (const auto &[screws, batch] : seen) {
            const QString text = QString("%1 / %2").arg(screws).arg(batch);
            QVERIFY2(screws == batch, qPrintable(text));
            QVERIFY2(std::fmod(screws, LinesPerItem) == 0, qPrintable(text));
            partway += screws > 0 && screws < Batches * LinesPerItem ? 1 : 0;
        }
        qInfo("%lld comparison runs, %d of them while lines were being saved", qlonglong(seen.size()),
              partway);
        QCOMPARE(seen.last(), (std::pair<double, double>{Batches * LinesPerItem, Batches * LinesPerItem}));
    }
};

QTEST_GUILESS_MAIN(TstSharedStore)
#include "tst_sharedstore.moc"
