#pragma once

#include "InventoryContext.h"
#include "Variant.h"

#include <QChar>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TCountFileLookup;
class TField;
class TItemReturnCDS;
class TKOLMLocalServerMethodsClient;
class TRemoteConnection;

/// One line of a count file that cannot be counted.
struct TCountFileRejection {
    /// 1-based line number.
    int Line = 0;
    /// The line as read.
    QString Data;
    /// Why it was refused (the user's text).
    QString Reason;
    /// What the error grid shows: the line, " >>>> " and the reason, cut at 250 characters.
    QString Text;
};

/// Resolves the lines of a count file in a warehouse without storing anything: each barcode is looked up,
/// checked to be inventoriable, given its quantity and cost and converted to the item's base unit. Both the
/// "Carga desde archivo" window and `kolm-admin check-count-file` use it, so a file is judged the same way by
/// both.
class TCountFileResolver {
public:
    /// Asks through `AServer` (an open connection's proxy, used from this thread only).
    TCountFileResolver(TKOLMLocalServerMethodsClient &AServer, int AWarehouseID);
    ~TCountFileResolver();
    TCountFileResolver(const TCountFileResolver &) = delete;
    TCountFileResolver &operator=(const TCountFileResolver &) = delete;

    /// The inventory and the description of the upload that will receive the lines: `Run` refuses a line
    /// whose serial a line of that inventory counts already. Without it only a serial repeated within the
    /// file is refused.
    void SetTargetUpload(const QString &APhysicalInventoryUUID, const QString &AUploadDescription) {
        FPhysicalInventoryUUID = APhysicalInventoryUUID;
        FUploadDescription = AUploadDescription;
    }

    /// Makes a connection like the one of `AServer`, for the worker that asks for the barcodes of the lines
    /// ahead while the current lines are resolved.
    using TConnectionFactory = InventoryContext::TConnectionFactory;
    /// With a factory, `Run` opens a second connection of its own and asks through it for the barcodes and
    /// unit conversions of the lines ahead, so that the server answers the next batch while this thread
    /// resolves the current one. Whatever that connection does not bring (it cannot be opened, a statement
    /// fails) is asked for through `AServer` as without it; the outcome of every line is the same.
    void SetPrefetchConnection(TConnectionFactory AFactory) { FPrefetchConnection = std::move(AFactory); }

    /// Called with (min, max, position) while `Run` goes (see `TCountFileProcessor`).
    std::function<void(int AMin, int AMax, int APos)> OnProgress;

    /// Resolves `ALines` (as `TCountFile::LoadLines` reads them); `ADecimalSeparator` is the user's decimal
    /// separator. Called once per resolver. Any fault while a line is resolved, a failed lookup included,
    /// refuses that line.
    void Run(const QStringList &ALines, QChar ADecimalSeparator);

    /// The item result records of the usable lines, in file order.
    TItemReturnCDS *Items() const { return FItems.get(); }
    /// Hands the records over to the caller (`Items` is null afterwards; the counters stay).
    std::unique_ptr<TItemReturnCDS> TakeItems();
    /// The refused lines, in file order.
    const QList<TCountFileRejection> &Rejections() const { return FRejections; }
    /// The window's counters: lines processed (empty ones included), usable lines, refused lines and the sum
    /// of the quantities of every line with fields.
    int ProcessedLines() const { return FProcessedLines; }
    int SuccessfulLines() const;
    int ErrorLines() const { return static_cast<int>(FRejections.size()); }
    Decimal ItemTotal() const { return FItemTotal; }

private:
    /// One line: lookup, inventoriable check, quantity and cost, conversion to the base unit. Raises to
    /// reject the line.
    void ResolveLine(const QString &ACode, Decimal AQuantity);
    /// Loads the serials that the target inventory counts already.
    void LoadCountedSerials();
    /// Raises when the serial of the current record is counted already, else takes it as counted.
    void CountSerialOnce();

    TKOLMLocalServerMethodsClient &FServer;
    int FWarehouseID;
    TConnectionFactory FPrefetchConnection;
    QString FPhysicalInventoryUUID;
    QString FUploadDescription;
    // Item and serial key ("ItemID|SERIAL") of every counted serial, to the upload that counts it.
    QHash<QString, QString> FCountedSerials;
    std::unique_ptr<TCountFileLookup> FLookup;
    std::unique_ptr<TItemReturnCDS> FItems;
    // The fields of `FItems` that every line reads or writes.
    struct TItemFields {
        TField *ItemID, *UnitID, *BaseUnitID, *Quantity, *QuantityItemUnit, *Cost, *ItemLastCost, *Serial,
            *UseSerial;
    } FFields{};
    int FTakenItems = -1;
    QList<TCountFileRejection> FRejections;
    int FProcessedLines = 0;
    Decimal FItemTotal = 0;
};
