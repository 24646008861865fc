#include "AdjustProcess.h"

#include "ClientDataSet.h"
#include "CountsSql.h"
#include "InventoryContext.h"
#include "RemoteConnection.h"

namespace {

int IntegerOf(TClientDataSet *ADataSet, const QString &AName)
{
    const Variant value = ADataSet->FieldByName(AName)->Value();
    return value.IsEmptyOrNull() ? 0 : static_cast<int>(value.ToInt64());
}

} // namespace

QString SaveDocumentText(const QList<std::pair<QString, TClientDataSet *>> &ATables)
{
    // Written by hand: the pairs must keep their order, which QJsonObject would sort.
    QString text = QStringLiteral("{");
    bool first = true;
    for (const auto &[name, dataSet] : ATables) {
        if (!first) {
            text += u',';
        }
        first = false;
        text += u'"' + name + QStringLiteral("\":\"") + InventoryContext::PacketText(dataSet) + u'"';
    }
    text += u'}';
    return text;
}

TAdjustOutcome RunInventoryAdjusts(TRemoteConnection &AConnection, TClientDataSet *APhysicalInventory,
                                   const QString &AUUID, TAdjustContext AContext)
{
    const int type = IntegerOf(APhysicalInventory, QStringLiteral("PhysicalInventoryType"));
    TClientDataSet input;
    input.SetName(QStringLiteral("cdsInput"));
    input.SetData(
        AConnection.Server()->GL_OpenQuery(Variant::Null(), CountsSql::AdjustInputStatement(AUUID, type), false).ToBytes());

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
    builder.Build(&input, tables, APhysicalInventory);

    TAdjustOutcome outcome;
    outcome.SumQuantityIn = builder.SumQuantityIn;
    outcome.SumQuantityOut = builder.SumQuantityOut;

    // From here on the connection ends with the 5-minute time-out, also when the save or a folio query fails.
    struct TTimeoutReset {
        TRemoteConnection &Connection;
        ~TTimeoutReset() { Connection.SQLConnection()->SetParam(QStringLiteral("CommunicationTimeout"), QStringLiteral("300000")); }
    } timeoutReset{AConnection};

    const QString document = SaveDocumentText({
        {QStringLiteral("PhysicalInventory"), APhysicalInventory},
        {QStringLiteral("InventoryDocument"), tables.InventoryDocument.get()},
        {QStringLiteral("InventoryDocumentDetail"), tables.InventoryDocumentDetail.get()},
        {QStringLiteral("InventoryDocumentOrder"), tables.InventoryDocumentOrder.get()},
        {QStringLiteral("InventoryDocumentOrderDetail"), tables.InventoryDocumentOrderDetail.get()},
        {QStringLiteral("InventoryOnHandDetail"), tables.InventoryOnHandDetail.get()},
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
