#pragma once

#include <QString>
#include <QStringList>

class TDatabase;

/// Seeds a database with a believable store so that the client has something to work with.
class TDemoSeed {
public:
    /// The demo: two stores with their warehouses and workstations, a few hundred items of every kind
    /// (combinations, units with conversion chains, serials, batches, customs declarations), stock, users
    /// and roles, document statuses and types, an open physical inventory with a counted upload and the
    /// report templates. Does nothing when the database already has stores. Returns whether it seeded.
    static bool SeedDemo(const QString &AFileName);

    /// A large store for benchmarks: one store with two warehouses, `AItems` items with five barcodes
    /// each and about 2.5 on-hand unit details per item in the main warehouse. Does nothing when the
    /// database already has stores. Returns whether it seeded.
    static bool SeedLarge(const QString &AFileName, int AItems);

    /// The report templates embedded in the server, as "<ReportTypeID>-<name>.xml" resource names.
    static QStringList ReportTemplates();

    /// Inserts one report row per template for each store and workstation of the database.
    static void SeedReports(TDatabase &ADb);

    /// Demo logins and passwords (documented in docs/demo.md).
    struct TDemoUser {
        QString Login;
        QString Name;
        QString Password;
    };
    static QList<TDemoUser> DemoUsers();
};
