#pragma once

#include "AppServerSchema.h"
#include "QueryResult.h"
#include "SaveDocument.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

class TAppServerStorage;
class TDatabase;

/// Who is calling: the workstation's store and name from the connection's hello, and the user of the
/// connection's session (never a value the client claims).
struct TCallerInfo {
    int StoreID = 0;
    QString Machine;
    /// The session's user; 0 while the connection has no valid session.
    int UserID = 0;
    /// True once the connection presented a valid session token or logged in.
    bool Authenticated = false;
    /// When the session ends (UTC): a connection kept open past it is refused like one without a session.
    QDateTime SessionExpires;
};

/// The server's business rules of physical inventories: storing save documents, the theoretical copy,
/// the comparison, folio numbering, stock application and the deletions. Every public operation runs in
/// one write transaction: it either stores everything or nothing.
class TPhysicalInventoryService {
public:
    TPhysicalInventoryService(TAppServerStorage &AStorage, TCallerInfo ACaller);

    /// Stores the tables of a save document (see `TSaveDocument`): rows are inserted or updated by UUID;
    /// a new physical inventory takes the theoretical copy; uploads keep their quantity equal to the sum
    /// of their lines; new inventory documents and orders get folios and the documents' lines move the
    /// stock. An adjustments save of a physical inventory already applied is refused.
    void Save(const QList<TSaveTable> &ATables);

    /// Stores a stock movement that belongs to no physical inventory: one new inventory document and its
    /// new lines, numbered and applied to the stock as the documents of the adjustments are. Returns the
    /// document's folio. A row whose UUID is stored already is refused.
    QString SaveMovement(const TSaveTable &ADocument, const TSaveTable &ALines);

    /// Marks a physical inventory deleted (RecordStatusID 2).
    void DeletePhysicalInventory(const QString &AUUID);
    /// Removes an upload and its lines.
    void DeleteUpload(const QString &AUUID);
    /// Removes counted lines given as a JSON array of {"UUID": …} objects (or of UUID texts).
    void DeleteUploadDetails(const QString &AJsonUUIDs);

    /// Fills the counted quantities of the document's comparison rows from its uploads' lines.
    void ExecuteCompare(const QString &APhysicalInventoryUUID);

    /// The on-hand row of store, warehouse, item and combination (0: none), created when missing.
    TQueryResult InventoryOnHandSecure(int AStoreID, int AWarehouseID, int AItemID, int AItemCombinationID);

    /// The description of a combination: its option names joined by " - ".
    QString ItemCombinationDescription(const QString &AUUID);

    /// The factor of a unit of an item to the item's base unit along its conversion chain; 1 for the base
    /// unit, 0 when the unit has no conversion row.
    double UnitFactor(qint64 AItemID, qint64 AUnitID);

private:
    // Writes the comparison rows' counted quantities (ID → in its unit, in base units) on a store that
    // cannot call back into the server: through a temporary table and one UPDATE.
    void WriteCountsThroughTable(const QHash<qint64, std::pair<double, double>> &ACounts, const QString &AUUID,
                                 const QString &ANow);
    struct TSavedRow {
        qint64 ID = 0;
        QString UUID;
        bool Inserted = false;
    };

    QList<TSavedRow> SaveTable(const TTableDef &ATable, const TSaveTable &AData);
    void CheckPhysicalInventoryRows(const TSaveTable &AData);
    /// Refuses a saved counted line of a serial whose quantity is not 1, or whose serial another line of the
    /// same inventory counts already.
    void CheckSerialsCountedOnce(const QList<qint64> &ALineIDs);
    void TakeTheoreticalCopy(qint64 APhysicalInventoryID);
    void UpdateUploadQuantities(const QSet<QString> &AUploadUUIDs);
    void AssignFolio(const QString &ATable, qint64 AID);
    /// Moves the stock by new inventory document lines (their IDs), in the order they were stored.
    void ApplyDocumentLines(QList<qint64> ADetailIDs);
    QString NowText() const;

    TAppServerStorage &FStorage;
    TDatabase &FDb;
    TCallerInfo FCaller;
    QHash<QString, double> FFactorCache;
    // The call's time, taken at its first stamp (`NowText`).
    mutable QString FNow;
};
