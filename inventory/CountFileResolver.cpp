#include "CountFileResolver.h"

#include "ClientDataSet.h"
#include "CountFile.h"
#include "CountFileLookup.h"
#include "Exception.h"
#include "FreedMemory.h"
#include "InventoryRules.h"
#include "InventorySql.h"
#include "ItemReturnCDS.h"
#include "LocalServerMethods.h"
#include "RemoteConnection.h"
#include "Util.h"

#include <QSet>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <algorithm>
#include <cmath>

namespace {

// The key of a counted serial: the item and the serial as counted lines compare it.
QString SerialLineKey(int AItemID, const QString &ASerial) {
    return QString::number(AItemID) + QLatin1Char('|') + InventoryRules::SerialKey(ASerial);
}

// Asks for the barcodes of a file's lines on connections and threads of its own,
// `TCountFileLookup::BatchSize` codes per statement, and queues the answers (a few batches ahead at most) for
// the resolving thread. The codes go in their sorted order, not the file's: the server then reads the barcode
// index, and the items' and stock rows where the catalogue stores them in that order, page after page instead
// of the whole store for every batch. Two connections keep two batches in flight, so that the server answers
// one while this side decodes the other. A connection stops at its first failure; the batch it was asking for
// does not come, and the resolving thread asks for whatever it misses itself.
class TPrefetcher {
public:
    TPrefetcher(const TCountFileResolver::TConnectionFactory &AFactory, int AWarehouseID,
                const QStringList &ALines, QChar ADecimalSeparator)
        : FTarget(QThread::currentThread()) {
        QSet<QString> asked;
        for (const QString &text : ALines) {
            const TCountLine line = TCountFile::ParseLine(text, ADecimalSeparator);
            if (line.HasFields && !asked.contains(line.Code)) {
                asked.insert(line.Code);
                FCodes << line.Code;
            }
        }
        // Any order that keeps neighbouring barcodes together serves; the outcome does not depend on it.
        FCodes.sort();
        const int connections = FCodes.size() > TCountFileLookup::BatchSize ? Connections : 1;
        FRunning = connections;
        for (int i = 0; i < connections; ++i) {
            FThreads.emplace_back([this, AFactory, AWarehouseID] { Work(AFactory, AWarehouseID); });
        }
    }
    ~TPrefetcher() {
        {
            std::lock_guard lock(FMutex);
            FStop = true;
        }
        FChanged.notify_all();
        for (std::thread &thread : FThreads) {
            thread.join();
        }
    }
    TPrefetcher(const TPrefetcher &) = delete;
    TPrefetcher &operator=(const TPrefetcher &) = delete;

    // The answers of another batch, waiting for them; null when no more will come.
    std::unique_ptr<TCountFileLookup> Next() {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [this] { return !FReady.empty() || FRunning == 0; });
        if (FReady.empty()) {
            return nullptr;
        }
        std::unique_ptr<TCountFileLookup> next = std::move(FReady.front());
        FReady.pop_front();
        FChanged.notify_all();
        return next;
    }

private:
    static constexpr int Connections = 2;
    static constexpr size_t MaxAhead = 4;

    void Work(const TCountFileResolver::TConnectionFactory &AFactory, int AWarehouseID) {
        try {
            std::unique_ptr<TRemoteConnection> connection = AFactory();
            connection->Open();
            while (true) {
                qsizetype first = 0;
                {
                    std::lock_guard lock(FMutex);
                    if (FStop || FNextCode >= FCodes.size()) {
                        break;
                    }
                    first = FNextCode;
                    FNextCode += TCountFileLookup::BatchSize;
                }
                auto answers = std::make_unique<TCountFileLookup>(*connection->Server(), AWarehouseID);
                answers->Prefetch(FCodes.mid(first, TCountFileLookup::BatchSize));
                answers->MoveToThread(FTarget);
                std::unique_lock lock(FMutex);
                FChanged.wait(lock, [this] { return FStop || FReady.size() < MaxAhead; });
                if (FStop) {
                    break;
                }
                FReady.push_back(std::move(answers));
                FChanged.notify_all();
            }
            connection->Close();
        } catch (...) {
            // The resolving thread asks for whatever did not come.
        }
        std::lock_guard lock(FMutex);
        --FRunning;
        FChanged.notify_all();
    }

    QThread *FTarget;
    // The distinct codes of the file's lines, in the order they are asked for; read-only once the threads
    // run.
    QStringList FCodes;
    std::mutex FMutex;
    std::condition_variable FChanged;
    // The first code of the next batch to ask for.
    qsizetype FNextCode = 0;
    std::deque<std::unique_ptr<TCountFileLookup>> FReady;
    bool FStop = false;
    int FRunning = 0;
    std::vector<std::thread> FThreads;
};

} // namespace

TCountFileResolver::TCountFileResolver(TKOLMLocalServerMethodsClient &AServer, int AWarehouseID)
    : FServer(AServer), FWarehouseID(AWarehouseID),
      FLookup(std::make_unique<TCountFileLookup>(AServer, AWarehouseID)), FItems(CreateItemReturnCDS()) {
    const auto field = [this](const char *AName) { return FItems->FieldByName(QString::fromLatin1(AName)); };
    FFields = {field("ItemID"),        field("UnitID"),           field("BaseUnitID"),
               field("Quantity"),      field("QuantityItemUnit"), field("Cost"),
               field("Item.LastCost"), field("Serial"),           field("Item.UseSerial")};
}

TCountFileResolver::~TCountFileResolver() = default;

int TCountFileResolver::SuccessfulLines() const {
    return FItems ? FItems->RecordCount() : FTakenItems;
}

std::unique_ptr<TItemReturnCDS> TCountFileResolver::TakeItems() {
    FTakenItems = SuccessfulLines();
    return std::move(FItems);
}

void TCountFileResolver::ResolveLine(const QString &ACode, Decimal AQuantity) {
    TItemReturnCDS *items = FItems.get();
    // A code that no barcode matches may be the serial of a unit in stock, as when it is scanned.
    if (!FLookup->InsertItem(ACode, items) && !FLookup->AppendSerialItem(ACode, items)) {
        throw Exception(QStringLiteral("Código de barras no encontrado"));
    }
    CheckItemInventoriable(items);

    // The record of a barcode is still being inserted, that of a serial has been posted. Quantity, cost and
    // the conversion to the base unit go in before the one post: a unit that cannot be converted raises
    // before it, and the caller drops the record.
    if (items->State() == dsBrowse) {
        items->Edit();
    }
    FFields.Quantity->SetValue(AQuantity);
    FFields.QuantityItemUnit->SetValue(AQuantity);
    if (FFields.Cost->IsNull() || FFields.Cost->Value().ToDecimal() == 0) {
        FFields.Cost->SetValue(FFields.ItemLastCost->Value());
    }
    const int unitID = FFields.UnitID->AsInteger();
    const int baseUnitID = FFields.BaseUnitID->AsInteger();
    if (unitID != baseUnitID) {
        const int itemID = FFields.ItemID->AsInteger();
        const Decimal factor = CountLineBaseUnitFactor(FLookup->Conversions(itemID), unitID, baseUnitID);
        FFields.QuantityItemUnit->SetValue(FFields.Quantity->Value().ToDecimal() * factor);
    }
    items->Post();
}

void TCountFileResolver::LoadCountedSerials() {
    if (FPhysicalInventoryUUID.isEmpty()) {
        return;
    }
    const Variant packet = FServer.GL_OpenQuery(
        Variant::Null(),
        TUtil::FormatSQL(InventorySql::CountedSerials, {FPhysicalInventoryUUID, QStringLiteral("1=1")}),
        false);
    if (packet.IsEmptyOrNull()) {
        return;
    }
    TClientDataSet counted;
    counted.SetData(packet.ToBytes());
    for (counted.First(); !counted.Eof(); counted.Next()) {
        const QString key = SerialLineKey(counted.FieldByName(QStringLiteral("ItemID"))->AsInteger(),
                                          counted.FieldByName(QStringLiteral("Serial"))->AsString());
        if (!FCountedSerials.contains(key)) {
            FCountedSerials.insert(key,
                                   counted.FieldByName(QStringLiteral("Upload.Description"))->AsString());
        }
    }
}

void TCountFileResolver::CountSerialOnce() {
    if (FFields.UseSerial->AsInteger() != 1) {
        return;
    }
    const QString serial = FFields.Serial->AsString().trimmed();
    if (serial.isEmpty()) {
        return;
    }
    // A serial names one unit: a line that counts it more than once is refused, not cut down to 1.
    if (FFields.Quantity->Value().ToDecimal() != 1) {
        throw Exception(InventoryRules::SerialQuantityText(serial));
    }
    const QString key = SerialLineKey(FFields.ItemID->AsInteger(), serial);
    const auto counted = FCountedSerials.constFind(key);
    if (counted != FCountedSerials.constEnd()) {
        throw Exception(InventoryRules::SerialCountedText(serial, *counted));
    }
    FCountedSerials.insert(key, FUploadDescription);
}

void TCountFileResolver::Run(const QStringList &ALines, QChar ADecimalSeparator) {
    LoadCountedSerials();
    TItemReturnCDS *items = FItems.get();
    std::unique_ptr<TPrefetcher> prefetcher;
    if (FPrefetchConnection) {
        prefetcher =
            std::make_unique<TPrefetcher>(FPrefetchConnection, FWarehouseID, ALines, ADecimalSeparator);
    }
    // Lines before this index have had their codes asked for already.
    int prefetchedTo = 0;
    TCountFileProcessor processor;
    processor.OnProgress = OnProgress;
    processor.OnLine = [&](int ALineIndex, const QString &ACode, Decimal AQuantity) {
        const int before = items->RecordCount();
        try {
            // The prefetching connections ask for every code of the file, in another order than the file's:
            // the answers for this line's code come in some batch.
            while (prefetcher && !FLookup->Knows(ACode)) {
                std::unique_ptr<TCountFileLookup> answers = prefetcher->Next();
                if (!answers) {
                    prefetcher.reset();
                    break;
                }
                FLookup->Merge(*answers);
            }
            if (!FLookup->Knows(ACode)) {
                // Ask for the codes of the lines ahead together with this one.
                QStringList ahead{ACode};
                prefetchedTo = std::max(prefetchedTo, ALineIndex + 1);
                while (prefetchedTo < ALines.size() && ahead.size() < TCountFileLookup::BatchSize) {
                    const TCountLine next =
                        TCountFile::ParseLine(ALines.at(prefetchedTo++), ADecimalSeparator);
                    if (next.HasFields && !FLookup->Knows(next.Code)) {
                        ahead << next.Code;
                    }
                }
                FLookup->Prefetch(ahead);
            }
            // Refused here, as its line, rather than by the server for the whole file when it is saved.
            if (std::abs(AQuantity) > InventoryRules::MaxLineQuantity) {
                throw Exception(InventoryRules::QuantityTooLargeText());
            }
            ResolveLine(ACode, AQuantity);
            if (std::abs(FFields.QuantityItemUnit->Value().ToDecimal()) > InventoryRules::MaxLineQuantity) {
                throw Exception(InventoryRules::QuantityTooLargeText());
            }
            CountSerialOnce();
        } catch (...) {
            // A failed line leaves no record behind.
            if (items->State() != dsBrowse) {
                items->Cancel();
            }
            if (items->RecordCount() > before) {
                items->Last();
                items->Delete();
            }
            throw;
        }
    };
    processor.OnRejected = [this](int ALine, const QString &ALineText, const QString &AReason) {
        FRejections.append({ALine, ALineText, AReason, TCountFile::ErrorText(ALineText, AReason)});
    };
    processor.Run(ALines, ADecimalSeparator);
    prefetcher.reset();
    FProcessedLines = processor.ProcessedLines;
    FItemTotal = processor.ItemTotal;
    // The answers of the lookups are not needed any more: freed before the records are handed on.
    FLookup.reset();
    ReturnFreedMemory();
}
