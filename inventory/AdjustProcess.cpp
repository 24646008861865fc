#include "AdjustProcess.h"

#include "ClientDataSet.h"
#include "CountsSql.h"
#include "CryptoServices.h"
#include "DataSetHelpers.h"
#include "FreedMemory.h"
#include "InventoryContext.h"
#include "LocalServerMethods.h"
#include "RemoteConnection.h"
#include "Util.h"

#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace {

int IntegerOf(TClientDataSet *ADataSet, const QString &AName) {
    const Variant value = ADataSet->FieldByName(AName)->Value();
    return value.IsEmptyOrNull() ? 0 : static_cast<int>(value.ToInt64());
}

std::atomic<int> InputPageRows{50000};

// zlib's level 4 deflates a large adjustment's line tables in about half the time of the default level 6,
// for a ZIP some 4 % larger: the one request that carries them stays well inside the largest frame.
constexpr int SaveDocumentZipLevel = 4;

// A table this large gives its memory back to the system once emptied.
constexpr int LargeTableRows = 10000;

qint64 ItemIDOf(TClientDataSet *ADataSet) {
    return ADataSet->FieldByName(QStringLiteral("ItemID"))->Value().ToInt64();
}

// A page of difference rows and the item it stops before (its rows up to that item are built; -1: all).
struct TInputPage {
    std::unique_ptr<TClientDataSet> Rows;
    qint64 UntilItemID = -1;
};

// Reads one page: from item `AFrom` on (from the first without it), only that item's rows with `AOneItem`,
// at most `ALimit` rows unless 0.
using TReadPage =
    std::function<std::unique_ptr<TClientDataSet>(std::optional<qint64> AFrom, bool AOneItem, int ALimit)>;

// One page of difference rows read through `AServer`.
std::unique_ptr<TClientDataSet> ReadPage(TKOLMLocalServerMethodsClient &AServer, const QString &AStatement) {
    auto page = std::make_unique<TClientDataSet>();
    page->SetName(QStringLiteral("cdsInput"));
    page->SetData(AServer.GL_OpenQuery(Variant::Null(), AStatement, false).ToBytes());
    return page;
}

// Reads the input statement's pages in order and hands each one to `AEmit`. A full page may end inside an
// item: its last item is read again with the next page. A full page of one item only is read again as that
// item whole.
void ReadInputPages(const TReadPage &ARead, const std::function<void(TInputPage)> &AEmit) {
    const int pageRows = AdjustInputPageRows();
    std::optional<qint64> from;
    for (;;) {
        std::unique_ptr<TClientDataSet> page = ARead(from, false, pageRows);
        if (page->RecordCount() < pageRows) {
            AEmit({std::move(page), -1});
            return;
        }
        page->Last();
        const qint64 lastItem = ItemIDOf(page.get());
        page->First();
        if (ItemIDOf(page.get()) != lastItem) {
            AEmit({std::move(page), lastItem});
            from = lastItem;
            continue;
        }
        page.reset();
        AEmit({ARead(lastItem, true, 0), -1});
        from = lastItem + 1;
    }
}

// Reads the pages on a thread of its own and connection of its own, up to `MaxAhead` pages ahead of the
// one taken. The pages are handed to the thread that made the reader. Destroying the reader stops the
// thread (after the page it is reading) and waits for it.
class TInputPageReader {
public:
    TInputPageReader(const InventoryContext::TConnectionFactory &AFactory,
                     std::function<QString(std::optional<qint64>, bool, int)> AStatement)
        : FTarget(QThread::currentThread()), FStatement(std::move(AStatement)) {
        FThread = std::thread([this, AFactory] { Work(AFactory); });
    }
    ~TInputPageReader() {
        {
            std::lock_guard lock(FMutex);
            FStop = true;
        }
        FChanged.notify_all();
        FThread.join();
    }
    TInputPageReader(const TInputPageReader &) = delete;
    TInputPageReader &operator=(const TInputPageReader &) = delete;

    /// The next page; an empty one (no rows object) once the last page was taken, or when the reader's
    /// connection could not be made or opened (`Unopened`). Raises what the reading thread met after that.
    TInputPage Next() {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [this] { return !FReady.empty() || FDone; });
        if (!FReady.empty()) {
            TInputPage page = std::move(FReady.front());
            FReady.pop_front();
            FChanged.notify_all();
            return page;
        }
        if (FError) {
            std::rethrow_exception(FError);
        }
        return {};
    }
    /// True once the reader has finished without a connection of its own: it read no page.
    bool Unopened() {
        std::lock_guard lock(FMutex);
        return FDone && FUnopened;
    }

private:
    static constexpr size_t MaxAhead = 1;
    struct TStopped {};

    void Work(const InventoryContext::TConnectionFactory &AFactory) {
        std::exception_ptr error;
        bool unopened = true;
        try {
            const std::unique_ptr<TRemoteConnection> connection = InventoryContext::OpenedOrNothing(AFactory);
            if (!connection) {
                // The pages are then read on the task's own connection.
                throw TStopped();
            }
            unopened = false;
            const TReadPage read = [&](std::optional<qint64> AFrom, bool AOneItem, int ALimit) {
                return ReadPage(*connection->Server(), FStatement(AFrom, AOneItem, ALimit));
            };
            ReadInputPages(read, [this](TInputPage APage) {
                std::unique_lock lock(FMutex);
                FChanged.wait(lock, [this] { return FStop || FReady.size() < MaxAhead; });
                if (FStop) {
                    throw TStopped();
                }
                APage.Rows->moveToThread(FTarget);
                FReady.push_back(std::move(APage));
                FChanged.notify_all();
            });
            connection->Close();
        } catch (const TStopped &) {
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(FMutex);
        FError = error;
        FUnopened = unopened;
        FDone = true;
        FChanged.notify_all();
    }

    QThread *FTarget;
    std::function<QString(std::optional<qint64>, bool, int)> FStatement;
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::deque<TInputPage> FReady;
    bool FStop = false;
    bool FDone = false;
    bool FUnopened = false;
    std::exception_ptr FError;
    std::thread FThread;
};

} // namespace

int AdjustInputPageRows() {
    return InputPageRows;
}

void SetAdjustInputPageRows(int ARows) {
    InputPageRows = std::max(1, ARows);
}

QString SaveDocumentText(const QList<TSaveDocumentTable> &ATables) {
    // Each table is packed and zipped on a thread of its own: deflating the two line tables of a large
    // adjustment is most of the client's work, and the datasets are independent of each other. A dataset
    // the caller needs no more is emptied as soon as its data packet is made, and the packet freed once
    // zipped: a large table is held as rows and packet, then packet and ZIP, then its text, never all four.
    std::vector<std::future<QString>> futures;
    futures.reserve(size_t(ATables.size()));
    for (const TSaveDocumentTable &table : ATables) {
        futures.push_back(std::async(std::launch::async, [table]() {
            QByteArray packet = table.DataSet->Data();
            if (table.ReleaseWhenPacked && table.DataSet->Active()) {
                const bool large = table.DataSet->RecordCount() >= LargeTableRows;
                table.DataSet->EmptyDataSet();
                if (large) {
                    // Each thread allocates from an arena of its own: the rows' memory goes back to the
                    // system rather than staying reserved in the arena they were built in.
                    ReturnFreedMemory();
                }
            }
            const QByteArray zip = ZipPacketBytes(packet, SaveDocumentZipLevel);
            packet = QByteArray();
            return TCryptoServices::BytesToHex(zip);
        }));
    }
    std::vector<QString> values;
    values.reserve(futures.size());
    qsizetype size = 2;
    for (qsizetype i = 0; i < ATables.size(); ++i) {
        values.push_back(futures[size_t(i)].get());
        size += ATables.at(i).Key.size() + values.back().size() + 6;
    }
    // Written by hand: the pairs must keep their order, which QJsonObject would sort. The text is sized once
    // and each table's text freed once copied, so that a large document is held about once, not twice.
    QString text;
    text.reserve(size);
    text += u'{';
    for (qsizetype i = 0; i < ATables.size(); ++i) {
        if (i > 0) {
            text += u',';
        }
        text += u'"';
        text += ATables.at(i).Key;
        text += QStringLiteral("\":\"");
        text += values[size_t(i)];
        values[size_t(i)] = QString();
        text += u'"';
    }
    text += u'}';
    return text;
}

TAdjustOutcome RunInventoryAdjusts(TRemoteConnection &AConnection, TClientDataSet *APhysicalInventory,
                                   const QString &AUUID, TAdjustContext AContext,
                                   const InventoryContext::TConnectionFactory &AInputConnection) {
    const int type = IntegerOf(APhysicalInventory, QStringLiteral("PhysicalInventoryType"));
    TAdjustOutcome outcome;
    outcome.Base = AContext.Base;
    QString inputStatement = CountsSql::AdjustInputStatement(AUUID, type);
    if (AContext.Base == AdjustBase::CurrentStock) {
        AConnection.Server()->POS_ExecutePhysicalInventoryCompare(Variant::Null(), AUUID);
        TClientDataSet until;
        until.SetData(
            AConnection.Server()
                ->GL_OpenQuery(Variant::Null(),
                               TUtil::FormatSQL(QStringLiteral("SELECT MovementsCountedUntil FROM "
                                                               "PhysicalInventory WHERE UUID={0:s}"),
                                                {AUUID}),
                               false)
                .ToBytes());
        outcome.MovementsCountedUntil =
            until.IsEmpty() ? Variant::Null()
                            : until.FieldByName(QStringLiteral("MovementsCountedUntil"))->Value();
        AContext.Notes =
            QStringLiteral("Ajuste contra la existencia actual: contado - (teórico + movimientos "
                           "posteriores a la copia hasta %1)")
                .arg(DateTimeUtil::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"),
                                                  TUtil::VarToDate(outcome.MovementsCountedUntil)));
        inputStatement = CountsSql::AdjustInputCurrentStockStatement(AUUID, type);
    } else if (AContext.Base == AdjustBase::Copy) {
        AContext.Notes = QStringLiteral("Ajuste contra la copia del inventario teórico");
    }
    TAdjustTables tables;
    for (int i = 0; i < TAdjustTables::Names.size(); ++i) {
        tables.Table(i)->SetData(
            AConnection.Server()->GL_GetTableSchema(Variant::Null(), TAdjustTables::Names.at(i)).ToBytes());
    }

    AContext.GetInventoryOnHand = [&AConnection](int AStoreID, int AWarehouseID, int AItemID,
                                                 int ACombinationID) {
        return AConnection.Server()
            ->POS_GetInventoryOnHandSecure(Variant::Null(), AStoreID, AWarehouseID, AItemID, ACombinationID)
            .ToBytes();
    };
    TInventoryAdjustBuilder builder(std::move(AContext));
    builder.Begin();
    const auto statement = [inputStatement](std::optional<qint64> AFrom, bool AOneItem, int ALimit) {
        return CountsSql::AdjustInputPage(inputStatement, AFrom, AOneItem, ALimit);
    };
    bool read = false;
    if (AInputConnection) {
        TInputPageReader reader(AInputConnection, statement);
        for (TInputPage page = reader.Next(); page.Rows; page = reader.Next()) {
            builder.AddInput(page.Rows.get(), tables, page.UntilItemID);
        }
        read = !reader.Unopened();
    }
    if (!read) {
        const TReadPage readPage = [&](std::optional<qint64> AFrom, bool AOneItem, int ALimit) {
            return ReadPage(*AConnection.Server(), statement(AFrom, AOneItem, ALimit));
        };
        ReadInputPages(readPage, [&](TInputPage APage) {
            builder.AddInput(APage.Rows.get(), tables, APage.UntilItemID);
        });
    }
    builder.Finish(tables, APhysicalInventory);

    outcome.SumQuantityIn = builder.SumQuantityIn;
    outcome.SumQuantityOut = builder.SumQuantityOut;

    // From here on the connection ends with the 5-minute time-out, also when the save or a folio query fails.
    struct TTimeoutReset {
        TRemoteConnection &Connection;
        ~TTimeoutReset() {
            Connection.SQLConnection()->SetParam(QStringLiteral("CommunicationTimeout"),
                                                 QStringLiteral("300000"));
        }
    } timeoutReset{AConnection};

    // The built tables are needed no more once packed; the physical inventory's row is the window's.
    const QString document = SaveDocumentText({
        {QStringLiteral("PhysicalInventory"), APhysicalInventory, false},
        {QStringLiteral("InventoryDocument"), tables.InventoryDocument.get(), true},
        {QStringLiteral("InventoryDocumentDetail"), tables.InventoryDocumentDetail.get(), true},
        {QStringLiteral("InventoryDocumentOrder"), tables.InventoryDocumentOrder.get(), true},
        {QStringLiteral("InventoryDocumentOrderDetail"), tables.InventoryDocumentOrderDetail.get(), true},
        {QStringLiteral("InventoryOnHandDetail"), tables.InventoryOnHandDetail.get(), true},
    });

    AConnection.Close();
    AConnection.SQLConnection()->SetParam(QStringLiteral("CommunicationTimeout"), QStringLiteral("1800000"));
    AConnection.Open();
    AConnection.Server()->POS_SavePhysicalInventory(Variant::Null(), document);

    const auto folioOf = [&AConnection](const QString &ADocumentUUID) {
        TClientDataSet folio;
        folio.SetData(AConnection.Server()
                          ->GL_OpenQuery(Variant::Null(), CountsSql::FolioStatement(ADocumentUUID), false)
                          .ToBytes());
        return folio.IsEmpty() ? QString() : folio.FieldByName(QStringLiteral("Folio"))->AsString();
    };
    outcome.FolioIn = folioOf(builder.EntryDocumentUUID);
    outcome.FolioOut = folioOf(builder.ExitDocumentUUID);
    return outcome;
}
