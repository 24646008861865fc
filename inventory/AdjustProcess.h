#pragma once

#include "InventoryAdjust.h"

class TRemoteConnection;

/// What an applied adjustment reports to the user.
struct TAdjustOutcome {
    /// The folios the server gave the entry and exit documents; empty for a movement not created.
    QString FolioIn;
    QString FolioOut;
    Decimal SumQuantityIn = 0;
    Decimal SumQuantityOut = 0;
};

/// The text of a save document of `POS_SavePhysicalInventory`: a JSON object with one pair per table, in the
/// given order, each value the packet text of the whole dataset (zipped data packet in hexadecimal).
QString SaveDocumentText(const QList<std::pair<QString, TClientDataSet *>> &ATables);

/// The background procedure of the adjustments, run inside a task that holds `AConnection` open: reads the
/// difference rows of physical inventory `AUUID`, builds the movements (`TInventoryAdjustBuilder`), updates
/// the row of `APhysicalInventory`, and saves everything in one call on the connection reopened with a
/// "CommunicationTimeout" of 30 minutes; then reads both folios. Once the save document is built the
/// time-out is left at "300000" whatever happens next. `AContext.GetInventoryOnHand` is supplied here.
TAdjustOutcome RunInventoryAdjusts(TRemoteConnection &AConnection, TClientDataSet *APhysicalInventory,
                                   const QString &AUUID, TAdjustContext AContext);
