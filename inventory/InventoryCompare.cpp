/*
 * Checks, runs and reads the comparison of a physical inventory against theoretical stock, with
 * each server call made inside a background task. The two gates read a count or a dataset and
 * raise a warning that stops the user. FetchCompare reads the summary and detail packets, the
 * detail on a second connection at the same time when one opens, and decodes their records off the
 * user-interface thread. LoadPacket later hands those records to a dataset and uses them up.
 * MovedItemCount and MovedInfoText build the panel text.
 */
#include "InventoryCompare.h"

#include "BackgroundProcess.h"
#include "ClientDataSet.h"
#include "CountsSql.h"
#include "InventoryContext.h"
#include "LocalServerMethods.h"
#include "UiExceptions.h"

#include "RemoteConnection.h"

#include <exception>
#include <memory>
#include <thread>

namespace InventoryCompare {

namespace {

// The records of a packet, or nothing when it cannot be read: the user-interface thread then reports the
// error through SetData, with the dataset's name.
std::shared_ptr<TDataSetPacketCodec::TDecoded> DecodeOrNothing(const QByteArray &APacket)
{
    auto decoded = std::make_shared<TDataSetPacketCodec::TDecoded>();
    try {
        TDataSetPacketCodec::Decode(APacket, *decoded);
    } catch (const EDataPacketError &) {
        // Only a packet error is swallowed, and Data stays as fetched, so LoadPacket falls back to
        // SetData, which raises the error with the dataset's name. Any other exception reaches the
        // caller.
        return {};
    }
    return decoded;
}

// A statement's packet, its records read here.
TComparePacket Fetch(TKOLMLocalServerMethodsClient &AServer, const QString &AStatement)
{
    TComparePacket packet;
    packet.Data = AServer.GL_OpenQuery(Variant::Null(), AStatement, false).ToBytes();
    // Decoding runs on the thread that fetched, so in FetchCompare the summary and detail packets
    // decode in parallel.
    packet.Decoded = DecodeOrNothing(packet.Data);
    return packet;
}

} // namespace

bool CanFollowToCompare(const QString &AUUID)
{
    QByteArray packet;
    TBackgroundProcess::Launch(QString(), [&] {
        packet = InventoryContext::Server()
                     .GL_OpenQuery(Variant::Null(), CountsSql::UploadLineCountStatement(AUUID), false)
                     .ToBytes();
    });
    TClientDataSet count;
    count.SetData(packet);
    // A result with no rows or no fields counts as zero, so it raises the warning below.
    const Variant value = (count.IsEmpty() || count.FieldCount() == 0) ? Variant(0) : count.Fields()[0]->Value();
    // A count of 0 or Null raises the warning and 5 passes; the function never returns false.
    if (value.IsEmptyOrNull() || value.ToInt64() == 0) {
        throw EWarningException(QStringLiteral("Sin carga de productos no se puede proceder con la comparación"));
    }
    return true;
}

void ExecuteCompare(const QString &AUUID)
{
    // AUUID is captured by value rather than by reference.
    TBackgroundProcess::Launch(QStringLiteral("Realizando coapración..."), [AUUID] {
        InventoryContext::Server().POS_ExecutePhysicalInventoryCompare(Variant::Null(), AUUID);
    });
}

TComparePackets FetchCompare(const QString &AUUID, int APhysicalInventoryType, bool AShowAll)
{
    TComparePackets packets;
    TBackgroundProcess::Launch(QString(), [&] {
        const QString summaryStatement =
            CountsSql::CompareSummaryStatement(AUUID, APhysicalInventoryType, AShowAll);
        const QString detailStatement = CountsSql::CompareDetailStatement(AUUID, APhysicalInventoryType, AShowAll);
        // The detail statement runs on a connection of its own while the shared one runs the summary: the
        // server answers both at once, and each packet's records are read as soon as it arrives. Should that
        // connection not open (the server's limit of connections, say), the shared one reads the detail
        // after the summary.
        std::exception_ptr detailError;
        bool detailOpened = false;
        // The thread writes packets, detailOpened and detailError through references, so every
        // read of them waits for join.
        std::thread detail([&] {
            try {
                const std::unique_ptr<TRemoteConnection> connection =
                    InventoryContext::OpenedOrNothing(InventoryContext::NewConnection);
                if (!connection) {
                    return;
                }
                // This is set before the fetch, so a failure on an opened connection is rethrown
                // below rather than retried on the shared one.
                detailOpened = true;
                packets.Detail = Fetch(*connection->Server(), detailStatement);
                connection->Close();
            } catch (...) {
                detailError = std::current_exception();
            }
        });
        try {
            packets.Summary = Fetch(InventoryContext::Server(), summaryStatement);
        } catch (...) {
            // The thread must be joined before unwinding, since destroying a joinable std::thread
            // calls std::terminate and the thread still writes into packets.
            detail.join();
            throw;
        }
        detail.join();
        // There are three outcomes: not opened reads the detail on the shared connection; opened
        // but failed rethrows; opened and fetched needs nothing more.
        if (!detailOpened) {
            packets.Detail = Fetch(InventoryContext::Server(), detailStatement);
        } else if (detailError) {
            std::rethrow_exception(detailError);
        }
    });
    return packets;
}

void LoadPacket(TClientDataSet *ADataSet, TComparePacket &APacket)
{
    if (APacket.Decoded) {
        // The records are moved into the dataset. Resetting drops the moved-from object, so a
        // later call with this packet reparses Data through SetData.
        TDataSetPacketCodec::Load(*ADataSet, std::move(*APacket.Decoded));
        APacket.Decoded.reset();
        return;
    }
    ADataSet->SetData(APacket.Data);
}

int MovedItemCount(const QString &AUUID, int APhysicalInventoryType)
{
    QByteArray packet;
    TBackgroundProcess::Launch(QString(), [&] {
        packet =
            InventoryContext::Server()
                .GL_OpenQuery(Variant::Null(), CountsSql::MovedItemCountStatement(AUUID, APhysicalInventoryType), false)
                .ToBytes();
    });
    TClientDataSet count;
    count.SetData(packet);
    const Variant value = (count.IsEmpty() || count.FieldCount() == 0) ? Variant(0) : count.Fields()[0]->Value();
    // Null counts as 0, and the 64-bit count is narrowed to int.
    return value.IsEmptyOrNull() ? 0 : static_cast<int>(value.ToInt64());
}

QString MovedInfoText(const QString &ACopyDate, int AMovedItems)
{
    const QString copy = QStringLiteral("Copia de inventario teórico creada el %1").arg(ACopyDate);
    // For example, 0 gives "sin movimientos", 1 gives the singular text and 3 gives "3 productos".
    if (AMovedItems == 0) {
        return copy + QStringLiteral(": sin movimientos posteriores a la copia");
    }
    return copy + (AMovedItems == 1
                       ? QStringLiteral(": 1 producto con movimientos posteriores a la copia")
                       : QStringLiteral(": %1 productos con movimientos posteriores a la copia").arg(AMovedItems));
}

bool CanFollowToAdjust(const TClientDataSet *ACompare)
{
    // A missing or closed dataset only returns false; an open but empty one raises the warning.
    if (ACompare == nullptr || !ACompare->Active()) {
        return false;
    }
    if (ACompare->IsEmpty()) {
        throw EWarningException(QStringLiteral(
            "Es necesario ejecutar el proceso de comparación para proceder con los ajustes de inventario"));
    }
    return true;
}

} // namespace InventoryCompare
