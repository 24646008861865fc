#pragma once

#include "ServerChannel.h"
#include "Variant.h"
#include "WireProtocol.h"

#include <QString>
#include <memory>
#include <optional>

/// The declared signature of a server method: parameter kinds in order (`RID` first) and the result kind.
struct TServerMethodSignature {
    QString Name;
    QList<TWireKind> Params;
    std::optional<TWireKind> Result;
};

/// Proxy of the application server's methods (server class `TKOLMLocalServerMethods`).
///
/// Every method follows one pattern: at the first call the method's command is created on the channel,
/// given the command type and the text "TKOLMLocalServerMethods." + method name, prepared and kept; every
/// call sets the inputs by position (`RID` at 0), executes, and reads the result from the position after
/// the last input. Commands live as long as the proxy. A server-side exception arrives as
/// `ERemoteMethodError` carrying the server's text unchanged; nothing is retried or caught here.
///
/// A proxy is used by one thread at a time.
class TKOLMLocalServerMethodsClient {
public:
    /// The message raised when the proxy is created without a channel.
    static const QString NilConnectionMessage;

    /// A proxy on the command channel of an open connection. Raises `EProxyConnectionError` with
    /// `NilConnectionMessage` when `ADBXConnection` is null.
    explicit TKOLMLocalServerMethodsClient(std::shared_ptr<TServerChannel> ADBXConnection);
    /// The same; `AInstanceOwner` only matters for methods returning objects, which none of these does.
    TKOLMLocalServerMethodsClient(std::shared_ptr<TServerChannel> ADBXConnection, bool AInstanceOwner);
    ~TKOLMLocalServerMethodsClient();
    TKOLMLocalServerMethodsClient(const TKOLMLocalServerMethodsClient &) = delete;
    TKOLMLocalServerMethodsClient &operator=(const TKOLMLocalServerMethodsClient &) = delete;

    bool InstanceOwner() const { return FInstanceOwner; }

    /// Runs a complete SELECT statement; the result is a data packet (byte array).
    Variant GL_OpenQuery(const Variant &RID, const QString &ASql, bool ARemoteData);
    /// As `GL_OpenQuery`, with a JSON array of {"fieldName", "fieldType"} objects fixing column types.
    Variant GL_OpenQuery2(const Variant &RID, const QString &ASql, bool ARemoteData,
                          const QString &AJSONDataTypeMaps);
    /// An empty data packet whose fields are the table's columns.
    Variant GL_GetTableSchema(const Variant &RID, const QString &tableName);
    Variant POS_GetUsers(const Variant &RID, const QString &filterStatement);
    Variant POS_GetStores(const Variant &RID, const QString &filterStatement);
    Variant POS_GetWarehouses(const Variant &RID, const QString &AFilterStatement, bool ARemoteData);
    Variant POS_GetItemTypes(const Variant &RID, const QString &filterStatement);
    Variant POS_GetItemsForList(const Variant &RID, const QString &AFilterStatement, int ALimit, int AToSale);
    /// The description text of an item combination.
    QString POS_GetItemCombinationDescription(const Variant &RID, const QString &itemCombinationUUID);
    Variant POS_GetInventoryOnHandSecure(const Variant &RID, int AStoreID, int AWarehouseID, int AItemID,
                                         int AItemCombinationID);
    /// Saves the records of a save document (JSON object, one pair per table).
    void POS_SavePhysicalInventory(const Variant &RID, const QString &AJsonData);
    void POS_DeletePhysicalInventory(const Variant &RID, const QString &AUUID);
    void POS_DeletePhysicalInventoryUpload(const Variant &RID, const QString &AUUID);
    void POS_DeletePhysicalInventoryUploadDetail(const Variant &RID, const QString &AJsonUUIDs);
    void POS_ExecutePhysicalInventoryCompare(const Variant &RID, const QString &APhysicalInventoryUUID);
    Variant POS_GetReports(const Variant &RID, const QString &filterStatement);

    /// The signatures of the methods above, as the server must declare them.
    static const QList<TServerMethodSignature> &Signatures();
    /// The signature of method `AName` (without the class prefix); null when it is not one of the above.
    static const TServerMethodSignature *FindSignature(const QString &AName);

private:
    TServerCommand &Command(std::unique_ptr<TServerCommand> &ACommand, const char *AMethodName);

    std::shared_ptr<TServerChannel> FDBXConnection;
    bool FInstanceOwner;
    std::unique_ptr<TServerCommand> FGL_OpenQueryCommand;
    std::unique_ptr<TServerCommand> FGL_OpenQuery2Command;
    std::unique_ptr<TServerCommand> FGL_GetTableSchemaCommand;
    std::unique_ptr<TServerCommand> FPOS_GetUsersCommand;
    std::unique_ptr<TServerCommand> FPOS_GetStoresCommand;
    std::unique_ptr<TServerCommand> FPOS_GetWarehousesCommand;
    std::unique_ptr<TServerCommand> FPOS_GetItemTypesCommand;
    std::unique_ptr<TServerCommand> FPOS_GetItemsForListCommand;
    std::unique_ptr<TServerCommand> FPOS_GetItemCombinationDescriptionCommand;
    std::unique_ptr<TServerCommand> FPOS_GetInventoryOnHandSecureCommand;
    std::unique_ptr<TServerCommand> FPOS_SavePhysicalInventoryCommand;
    std::unique_ptr<TServerCommand> FPOS_DeletePhysicalInventoryCommand;
    std::unique_ptr<TServerCommand> FPOS_DeletePhysicalInventoryUploadCommand;
    std::unique_ptr<TServerCommand> FPOS_DeletePhysicalInventoryUploadDetailCommand;
    std::unique_ptr<TServerCommand> FPOS_ExecutePhysicalInventoryCompareCommand;
    std::unique_ptr<TServerCommand> FPOS_GetReportsCommand;
};
