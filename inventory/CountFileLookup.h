#pragma once

#include "ClientDataSet.h"
#include "UnitConversion.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QThread;
class TItemReturnCDS;
class TKOLMLocalServerMethodsClient;
class TRemoteConnection;

/// The item lookups of a count file upload, made in batches: a file of many lines asks the server for the
/// barcodes of up to `BatchSize` lines in one statement and for the unit conversions of their items in
/// another, instead of one lookup per line. Each record comes out exactly as
/// `TFormItemSearch::LookupItemByBarcode` makes it. The catalogue is taken as it stands while one file is
/// read. Lives on the thread of the open connection it asks through.
class TCountFileLookup {
public:
    /// Barcodes (and items) per statement: few enough to keep a statement and its answer small (about a
    /// megabyte), many enough that the server's cost per statement does not count.
    static constexpr int BatchSize = 2000;

    /// Asks through the proxy of `AConnection`, which must be open.
    TCountFileLookup(TRemoteConnection &AConnection, int AWarehouseID);
    TCountFileLookup(TKOLMLocalServerMethodsClient &AServer, int AWarehouseID);
    ~TCountFileLookup();
    TCountFileLookup(const TCountFileLookup &) = delete;
    TCountFileLookup &operator=(const TCountFileLookup &) = delete;

    /// True when `ACode` has been asked for already (found or not).
    bool Knows(const QString &ACode) const { return FRows.contains(ACode); }
    /// Asks the server for every code of `ACodes` not asked for before, `BatchSize` codes per statement,
    /// then for the unit conversions of the found items whose barcode unit is not the base unit.
    void Prefetch(const QStringList &ACodes);
    /// Appends and posts the record of barcode `ACode` to `AResult`; false when the barcode is unknown. A
    /// code not prefetched is asked for on its own.
    bool AppendItem(const QString &ACode, TItemReturnCDS *AResult);
    /// `AppendItem` without the post: the record is left being inserted, for the caller to complete and
    /// post (or cancel).
    bool InsertItem(const QString &ACode, TItemReturnCDS *AResult);
    /// Appends and posts the record of the stock row whose serial is `ACode`, as a scan of that serial makes
    /// it (unit, quantities, trace data and cost of the stock row); false when no stock row has that serial.
    bool AppendSerialItem(const QString &ACode, TItemReturnCDS *AResult);
    /// The unit conversion rows of item `AItemID` (asked for on its own when no prefetch brought them).
    const QList<TUnitConversionRow> &Conversions(int AItemID);

    /// Takes over the answers of `AOther` (a lookup of the same warehouse that prefetched codes on another
    /// connection), keeping its own where both know a code or an item. `AOther` is left empty.
    void Merge(TCountFileLookup &AOther);
    /// Gives the answers' datasets to `AThread`, where the lookup that merges them lives.
    void MoveToThread(QThread *AThread);

private:
    void FetchBarcodes(const QStringList &ACodes);
    void FetchConversions(const QList<int> &AItemIDs);
    Variant CombinationDescription(const QString &AUUID);
    struct TRecordPlan;
    /// How a row of `ARows` becomes a record of `AResult`, with the fields found once per answer.
    const TRecordPlan &PlanFor(TClientDataSet *ARows, TItemReturnCDS *AResult);

    TKOLMLocalServerMethodsClient &FServer;
    int FWarehouseID;
    // The answers of the barcode statements; a code maps to its batch and record number (0: unknown code).
    std::vector<std::unique_ptr<TClientDataSet>> FBatches;
    QHash<QString, std::pair<TClientDataSet *, int>> FRows;
    QHash<int, QList<TUnitConversionRow>> FConversions;
    QHash<QString, Variant> FCombinationDescriptions;
    QHash<TClientDataSet *, std::shared_ptr<TRecordPlan>> FPlans;
};
