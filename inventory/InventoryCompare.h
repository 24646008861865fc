#pragma once

#include "DataPacket.h"

#include <QByteArray>
#include <QString>
#include <memory>

class TClientDataSet;

/// The comparison against theoretical stock, apart from the window: the gate before the comparison page,
/// the server's comparison run, the two reads of its result, and the gate before the adjustments.
namespace InventoryCompare {

/// The report type of the comparison.
inline constexpr int ReportType = 84;

/// Counts the counted lines of physical inventory `AUUID` (background task); raises `EWarningException`
/// "Sin carga de productos no se puede proceder con la comparación" when there is none, else true.
bool CanFollowToCompare(const QString &AUUID);
/// Runs the server's comparison of `AUUID` (background task "Realizando coapración...").
void ExecuteCompare(const QString &AUUID);

/// One packet of a refresh, with its records already read when that succeeded (empty otherwise).
struct TComparePacket {
    QByteArray Data;
    std::shared_ptr<TDataSetPacketCodec::TDecoded> Decoded;
};
/// The summary and detail packets of one refresh.
struct TComparePackets {
    TComparePacket Summary;
    TComparePacket Detail;
};
/// Reads the comparison of `AUUID` (background task): only items counted in some upload for type 2, only
/// rows with a difference unless `AShowAll`. The summary comes through the shared connection and the detail
/// through a connection of its own at the same time; each packet's records are read on its own thread.
TComparePackets FetchCompare(const QString &AUUID, int APhysicalInventoryType, bool AShowAll);
/// Fills `ADataSet` from a fetched packet (user-interface thread); a packet that could not be read is
/// handed to `SetData`, which raises its error. `APacket.Decoded` is used up.
void LoadPacket(TClientDataSet *ADataSet, TComparePacket &APacket);

/// How many items of the comparison of `AUUID` moved in the warehouse since the copy, as of the last
/// comparison run (background task); only counted items for type 2.
int MovedItemCount(const QString &AUUID, int APhysicalInventoryType);
/// The text of the information panel of the comparison page: the copy's date-time `ACopyDate` and how many
/// items moved since.
QString MovedInfoText(const QString &ACopyDate, int AMovedItems);

/// False while `ACompare` is not open; raises `EWarningException` "Es necesario ejecutar el proceso de
/// comparación para proceder con los ajustes de inventario" when it is open but empty; true otherwise.
bool CanFollowToAdjust(const TClientDataSet *ACompare);

} // namespace InventoryCompare
