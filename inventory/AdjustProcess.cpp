#include "AdjustProcess.h"

#include "ClientDataSet.h"
#include "CountsSql.h"
#include "CryptoServices.h"
#include "FreedMemory.h"
#include "DataSetHelpers.h"
#include "InventoryContext.h"
#include "RemoteConnection.h"
#include "Util.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>

namespace {

int IntegerOf(TClientDataSet *ADataSet, const QString &AName)
{
    const Variant value = ADataSet->FieldByName(AName)->Value();
    return value.IsEmptyOrNull() ? 0 : static_cast<int>(value.ToInt64());
}

std::atomic<int> InputPageRows{50000};

// zlib's level 4 deflates a large adjustment's line tables in about half the time of the default level 6,
// for a ZIP some 4 % larger: the one request that carries them stays well inside the largest frame.
constexpr int SaveDocumentZipLevel = 4;

// A table this large gives its memory back to the system once emptied.
constexpr int LargeTableRows = 10000;

qint64 ItemIDOf(TClientDataSet *ADataSet)
{
    return ADataSet->FieldByName(QStringLiteral("ItemID"))->Value().ToInt64();
}

} // namespace

int AdjustInputPageRows()
{
    return InputPageRows;
}

void SetAdjustInputPageRows(int ARows)
{
    InputPageRows = std::max(1, ARows);
}

QString SaveDocumentText(const QList<TSaveDocumentTable> &ATables)
{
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
                                   const QString &AUUID, TAdjustContext AContext)
{
    const int type = IntegerOf(APhysicalInventory, QStringLiteral("PhysicalInventoryType"));
    TAdjustOutcome outcome;
    outcome.Base = AContext.Base;
    QString inputStatement = CountsSql::AdjustInputStatement(AUUID, type);
    if (AContext.Base == AdjustBase::CurrentStock) {
        AConnection.Server()->POS_ExecutePhysicalInventoryCompare(Variant::Null(), AUUID);
        TClientDataSet until;
        until.SetData(AConnection.Server()
                          ->GL_OpenQuery(Variant::Null(),
                                         TUtil::FormatSQL(QStringLiteral("SELECT MovementsCountedUntil FROM "
                                                                         "PhysicalInventory WHERE UUID={0:s}"),
                                                          {AUUID}),
                                         false)
                          .ToBytes());
        outcome.MovementsCountedUntil =
            until.IsEmpty() ? Variant::Null() : until.FieldByName(QStringLiteral("MovementsCountedUntil"))->Value();
        AContext.Notes = QStringLiteral("Ajuste contra la existencia actual: contado - (teórico + movimientos "
                                        "posteriores a la copia hasta %1)")
                             .arg(DateTimeUtil::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"),
                                                               TUtil::VarToDate(outcome.MovementsCountedUntil)));
        inputStatement = CountsSql::AdjustInputCurrentStockStatement(AUUID, type);
    } else if (AContext.Base == AdjustBase::Copy) {
        AContext.Notes = QStringLiteral("Ajuste contra la copia del inventario teórico");
    }
    TAdjustTables tables;
    for (int i = 0; i < TAdjustTables::Names.size(); ++i) {
        tables.Table(i)->SetData(AConnection.Server()->GL_GetTableSchema(Variant::Null(), TAdjustTables::Names.at(i)).ToBytes());
    }

    AContext.GetInventoryOnHand = [&AConnection](int AStoreID, int AWarehouseID, int AItemID, int ACombinationID) {
        return AConnection.Server()
            ->POS_GetInventoryOnHandSecure(Variant::Null(), AStoreID, AWarehouseID, AItemID, ACombinationID)
            .ToBytes();
    };
    TInventoryAdjustBuilder builder(std::move(AContext));
    builder.Begin();
    const auto readPage = [&](TClientDataSet &APage, std::optional<qint64> AFrom, bool AOneItem, int ALimit) {
        APage.SetName(QStringLiteral("cdsInput"));
        APage.SetData(AConnection.Server()
                          ->GL_OpenQuery(Variant::Null(),
                                         CountsSql::AdjustInputPage(inputStatement, AFrom, AOneItem, ALimit), false)
                          .ToBytes());
    };
    const int pageRows = AdjustInputPageRows();
    std::optional<qint64> from;
    for (;;) {
        TClientDataSet page;
        readPage(page, from, false, pageRows);
        if (page.RecordCount() < pageRows) {
            builder.AddInput(&page, tables);
            break;
        }
        // A full page may end inside an item: its last item is read again with the next page.
        page.Last();
        const qint64 lastItem = ItemIDOf(&page);
        page.First();
        if (ItemIDOf(&page) != lastItem) {
            builder.AddInput(&page, tables, lastItem);
            from = lastItem;
            continue;
        }
        TClientDataSet item;
        readPage(item, lastItem, true, 0);
        builder.AddInput(&item, tables);
        from = lastItem + 1;
    }
    builder.Finish(tables, APhysicalInventory);

    outcome.SumQuantityIn = builder.SumQuantityIn;
    outcome.SumQuantityOut = builder.SumQuantityOut;

    // From here on the connection ends with the 5-minute time-out, also when the save or a folio query fails.
    struct TTimeoutReset {
        TRemoteConnection &Connection;
        ~TTimeoutReset() { Connection.SQLConnection()->SetParam(QStringLiteral("CommunicationTimeout"), QStringLiteral("300000")); }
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
        folio.SetData(
            AConnection.Server()->GL_OpenQuery(Variant::Null(), CountsSql::FolioStatement(ADocumentUUID), false).ToBytes());
        return folio.IsEmpty() ? QString() : folio.FieldByName(QStringLiteral("Folio"))->AsString();
    };
    outcome.FolioIn = folioOf(builder.EntryDocumentUUID);
    outcome.FolioOut = folioOf(builder.ExitDocumentUUID);
    return outcome;
}
