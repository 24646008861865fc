#pragma once

#include "InventoryAdjust.h"
#include "InventoryContext.h"

#include <functional>
#include <memory>

class TRemoteConnection;

/// What an applied adjustment reports to the user.
struct TAdjustOutcome {
    /// The folios the server gave the entry and exit documents; empty for a movement not created.
    QString FolioIn;
    QString FolioOut;
    Decimal SumQuantityIn = 0;
    Decimal SumQuantityOut = 0;
    /// The base the differences were taken against (`AdjustBase`).
    int Base = AdjustBase::NotAsked;
    /// For `AdjustBase::CurrentStock`: up to when the movements since the copy were counted (the comparison
    /// run at the start of the adjustment).
    Variant MovementsCountedUntil;
};

/// A table of a save document: its key, its dataset, and whether the dataset may be emptied once packed
/// (the caller needs its rows no more).
struct TSaveDocumentTable {
    QString Key;
    TClientDataSet *DataSet = nullptr;
    bool ReleaseWhenPacked = false;
};

/// The text of a save document of `POS_SavePhysicalInventory`: a JSON object with one pair per table, in the
/// given order, each value the packet text of the whole dataset (zipped data packet in hexadecimal).
QString SaveDocumentText(const QList<TSaveDocumentTable> &ATables);

/// How many difference rows the adjustments read per call (50,000 unless set). A store's whole input in one
/// reply would pass the largest frame once it holds about a million difference rows, and its server would
/// hold all of it at once; pages end between two items (an item with more rows than a page is read whole).
int AdjustInputPageRows();
void SetAdjustInputPageRows(int ARows);

/// The background procedure of the adjustments, run inside a task that holds `AConnection` open: reads the
/// difference rows of physical inventory `AUUID`, builds the movements (`TInventoryAdjustBuilder`), updates
/// the row of `APhysicalInventory`, and saves everything in one call on the connection reopened with a
/// "CommunicationTimeout" of 30 minutes; then reads both folios. Once the save document is built the
/// time-out is left at "300000" whatever happens next. `AContext.GetInventoryOnHand` is supplied here.
///
/// Against the current stock (`AContext.Base`) the comparison runs again first, so the movements since the
/// copy are those stored up to the moment the adjustment starts; movements stored later stay out of its
/// differences (they move the stock after it). The documents' notes say the base and that moment.
///
/// With `AInputConnection` the pages are read on a thread of their own, on a connection made by it (like
/// the program's own), one page ahead of the one being built: the server reads the next page and the
/// client decodes it while this thread builds the movements. Without it they are read on `AConnection`
/// one after the other. Either way the pages, and everything built from them, are the same.
TAdjustOutcome RunInventoryAdjusts(TRemoteConnection &AConnection, TClientDataSet *APhysicalInventory,
                                   const QString &AUUID, TAdjustContext AContext,
                                   const InventoryContext::TConnectionFactory &AInputConnection = {});
