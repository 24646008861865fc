#include "InventoryCompare.h"

#include "BackgroundProcess.h"
#include "ClientDataSet.h"
#include "CountsSql.h"
#include "InventoryContext.h"
#include "LocalServerMethods.h"
#include "UiExceptions.h"

namespace InventoryCompare {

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
    const Variant value = (count.IsEmpty() || count.FieldCount() == 0) ? Variant(0) : count.Fields()[0]->Value();
    if (value.IsEmptyOrNull() || value.ToInt64() == 0) {
        throw EWarningException(QStringLiteral("Sin carga de productos no se puede proceder con la comparación"));
    }
    return true;
}

void ExecuteCompare(const QString &AUUID)
{
    TBackgroundProcess::Launch(QStringLiteral("Realizando coapración..."), [AUUID] {
        InventoryContext::Server().POS_ExecutePhysicalInventoryCompare(Variant::Null(), AUUID);
    });
}

TComparePackets FetchCompare(const QString &AUUID, int APhysicalInventoryType, bool AShowAll)
{
    TComparePackets packets;
    TBackgroundProcess::Launch(QString(), [&] {
        TKOLMLocalServerMethodsClient &server = InventoryContext::Server();
        packets.Summary =
            server
                .GL_OpenQuery(Variant::Null(),
                              CountsSql::CompareSummaryStatement(AUUID, APhysicalInventoryType, AShowAll), false)
                .ToBytes();
        packets.Detail =
            server
                .GL_OpenQuery(Variant::Null(),
                              CountsSql::CompareDetailStatement(AUUID, APhysicalInventoryType, AShowAll), false)
                .ToBytes();
    });
    return packets;
}

bool CanFollowToAdjust(const TClientDataSet *ACompare)
{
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
