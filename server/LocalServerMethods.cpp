/*
 * A client proxy for the server's remote methods. Each public method fetches its own command
 * through Command, which builds and prepares it on first use and keeps it in a unique_ptr field.
 * The method then binds its inputs by position, executes the command and reads the result from the
 * position after the last input. All commands share the channel given to the constructor and live
 * until the client is destroyed. Signatures holds the input and result kinds of the same sixteen
 * methods, for lookup by name.
 */
#include "LocalServerMethods.h"

#include "RemoteErrors.h"

namespace {
// Short names for the wire kinds, so each SetParameter call and each Signatures entry reads as a
// column of types.
constexpr TWireKind OV = TWireKind::OleVariant;
constexpr TWireKind Str = TWireKind::String;
constexpr TWireKind Int = TWireKind::Integer;
constexpr TWireKind Bool = TWireKind::Boolean;
} // namespace

// The text raised when a client is constructed with a null channel.
const QString TKOLMLocalServerMethodsClient::NilConnectionMessage =
    QStringLiteral("Connection cannot be nil.  Make sure the connection has been opened.");

// The one-argument form makes the client an instance owner.
TKOLMLocalServerMethodsClient::TKOLMLocalServerMethodsClient(std::shared_ptr<TServerChannel> ADBXConnection)
    : TKOLMLocalServerMethodsClient(std::move(ADBXConnection), true) {}

TKOLMLocalServerMethodsClient::TKOLMLocalServerMethodsClient(std::shared_ptr<TServerChannel> ADBXConnection,
                                                             bool AInstanceOwner)
    : FDBXConnection(std::move(ADBXConnection)), FInstanceOwner(AInstanceOwner) {
    // A null channel is refused here, so Command can use FDBXConnection later without a check.
    if (!FDBXConnection) {
        throw EProxyConnectionError(NilConnectionMessage);
    }
}

// The command fields are unique pointers: every command that was created is freed here.
TKOLMLocalServerMethodsClient::~TKOLMLocalServerMethodsClient() = default;

TServerCommand &TKOLMLocalServerMethodsClient::Command(std::unique_ptr<TServerCommand> &ACommand,
                                                       const char *AMethodName) {
    // A command is built once per method: the first call sets its type and text and prepares it,
    // and later calls reuse the prepared command and only rebind its parameters.
    if (!ACommand) {
        auto command = std::make_unique<TServerCommand>(FDBXConnection);
        command->SetCommandType(TServerCommand::ServerMethodType);
        // The text is the protocol's command prefix followed by the method name, for example the
        // prefix then "GL_OpenQuery".
        command->SetText(QLatin1String(TWireProtocol::CommandPrefix) + QLatin1String(AMethodName));
        command->Prepare();
        // The field is filled only after Prepare returns, so a Prepare that raises leaves it empty
        // and the next call builds the command again.
        ACommand = std::move(command);
    }
    return *ACommand;
}

Variant TKOLMLocalServerMethodsClient::GL_OpenQuery(const Variant &RID, const QString &ASql,
                                                    bool ARemoteData) {
    TServerCommand &command = Command(FGL_OpenQueryCommand, "GL_OpenQuery");
    // Parameters are positional: the inputs take 0 to 2 in the order of the signature, and the
    // result is read from 3.
    command.SetParameter(0, OV, RID);
    command.SetParameter(1, Str, ASql);
    command.SetParameter(2, Bool, ARemoteData);
    // The call goes to the server here; output parameters are valid only after ExecuteUpdate
    // returns.
    command.ExecuteUpdate();
    return command.Parameter(3, OV);
}

Variant TKOLMLocalServerMethodsClient::GL_OpenQuery2(const Variant &RID, const QString &ASql,
                                                     bool ARemoteData, const QString &AJSONDataTypeMaps) {
    TServerCommand &command = Command(FGL_OpenQuery2Command, "GL_OpenQuery2");
    command.SetParameter(0, OV, RID);
    command.SetParameter(1, Str, ASql);
    command.SetParameter(2, Bool, ARemoteData);
    // The extra JSON argument at 3 moves the result to index 4.
    command.SetParameter(3, Str, AJSONDataTypeMaps);
    command.ExecuteUpdate();
    return command.Parameter(4, OV);
}

Variant TKOLMLocalServerMethodsClient::GL_GetTableSchema(const Variant &RID, const QString &tableName) {
    TServerCommand &command = Command(FGL_GetTableSchemaCommand, "GL_GetTableSchema");
    command.SetParameter(0, OV, RID);
    command.SetParameter(1, Str, tableName);
    command.ExecuteUpdate();
    return command.Parameter(2, OV);
}

Variant TKOLMLocalServerMethodsClient::POS_GetUsers(const Variant &RID, const QString &filterStatement) {
    TServerCommand &command = Command(FPOS_GetUsersCommand, "POS_GetUsers");
    command.SetParameter(0, OV, RID);
    command.SetParameter(1, Str, filterStatement);
    command.ExecuteUpdate();
    return command.Parameter(2, OV);
}

Variant TKOLMLocalServerMethodsClient::POS_GetStores(const Variant &RID, const QString &filterStatement) {
    TServerCommand &command = Command(FPOS_GetStoresCommand, "POS_GetStores");
    command.SetParameter(0, OV, RID);
    command.SetParameter(1, Str, filterStatement);
    command.ExecuteUpdate();
    return command.Parameter(2, OV);
}

Variant TKOLMLocalServerMethodsClient::POS_GetWarehouses(const Variant &RID, const QString &AFilterStatement,
                                                         bool ARemoteData) {
    TServerCommand &command = Command(FPOS_GetWarehousesCommand, "POS_GetWarehouses");
    command.SetParameter(0, OV, RID);
    command.SetParameter(1, Str, AFilterStatement);
    command.SetParameter(2, Bool, ARemoteData);
    command.ExecuteUpdate();
    return command.Parameter(3, OV);
}

Variant TKOLMLocalServerMethodsClient::POS_GetItemTypes(const Variant &RID, const QString &filterStatement) {
    TServerCommand &command = Command(FPOS_GetItemTypesCommand, "POS_GetItemTypes");
    command.SetParameter(0, OV, RID);
    command.SetParameter(1, Str, filterStatement);
    command.ExecuteUpdate();
    return command.Parameter(2, OV);
}

Variant TKOLMLocalServerMethodsClient::POS_GetItemsForList(const Variant &RID,
                                                           const QString &AFilterStatement, int ALimit,
                                                           int AToSale) {
    TServerCommand &command = Command(FPOS_GetItemsForListCommand, "POS_GetItemsForList");
    command.SetParameter(0, OV, RID);
    command.SetParameter(1, Str, AFilterStatement);
    // ALimit and AToSale travel as Integer kinds at 2 and 3, leaving 4 for the result.
    command.SetParameter(2, Int, ALimit);
    command.SetParameter(3, Int, AToSale);
    command.ExecuteUpdate();
    return command.Parameter(4, OV);
}

QString TKOLMLocalServerMethodsClient::POS_GetItemCombinationDescription(const Variant &RID,
                                                                         const QString &itemCombinationUUID) {
    TServerCommand &command =
        Command(FPOS_GetItemCombinationDescriptionCommand, "POS_GetItemCombinationDescription");
    command.SetParameter(0, OV, RID);
    command.SetParameter(1, Str, itemCombinationUUID);
    command.ExecuteUpdate();
    // The only method whose result has the String kind; the returned Variant is turned into a
    // QString with ToString.
    return command.Parameter(2, Str).ToString();
}

Variant TKOLMLocalServerMethodsClient::POS_GetInventoryOnHandSecure(const Variant &RID, int AStoreID,
                                                                    int AWarehouseID, int AItemID,
                                                                    int AItemCombinationID) {
    TServerCommand &command = Command(FPOS_GetInventoryOnHandSecureCommand, "POS_GetInventoryOnHandSecure");
    command.SetParameter(0, OV, RID);
    command.SetParameter(1, Int, AStoreID);
    command.SetParameter(2, Int, AWarehouseID);
    command.SetParameter(3, Int, AItemID);
    command.SetParameter(4, Int, AItemCombinationID);
    command.ExecuteUpdate();
    // The result index is one past the five inputs.
    return command.Parameter(5, OV);
}

void TKOLMLocalServerMethodsClient::POS_SavePhysicalInventory(const Variant &RID, const QString &AJsonData) {
    TServerCommand &command = Command(FPOS_SavePhysicalInventoryCommand, "POS_SavePhysicalInventory");
    command.SetParameter(0, OV, RID);
    command.SetParameter(1, Str, AJsonData);
    // A method with no result: nothing is read back after ExecuteUpdate, matching the nullopt
    // result in Signatures.
    command.ExecuteUpdate();
}

void TKOLMLocalServerMethodsClient::POS_DeletePhysicalInventory(const Variant &RID, const QString &AUUID) {
    TServerCommand &command = Command(FPOS_DeletePhysicalInventoryCommand, "POS_DeletePhysicalInventory");
    command.SetParameter(0, OV, RID);
    command.SetParameter(1, Str, AUUID);
    command.ExecuteUpdate();
}

void TKOLMLocalServerMethodsClient::POS_DeletePhysicalInventoryUpload(const Variant &RID,
                                                                      const QString &AUUID) {
    TServerCommand &command =
        Command(FPOS_DeletePhysicalInventoryUploadCommand, "POS_DeletePhysicalInventoryUpload");
    command.SetParameter(0, OV, RID);
    command.SetParameter(1, Str, AUUID);
    command.ExecuteUpdate();
}

void TKOLMLocalServerMethodsClient::POS_DeletePhysicalInventoryUploadDetail(const Variant &RID,
                                                                            const QString &AJsonUUIDs) {
    TServerCommand &command =
        Command(FPOS_DeletePhysicalInventoryUploadDetailCommand, "POS_DeletePhysicalInventoryUploadDetail");
    command.SetParameter(0, OV, RID);
    command.SetParameter(1, Str, AJsonUUIDs);
    command.ExecuteUpdate();
}

void TKOLMLocalServerMethodsClient::POS_ExecutePhysicalInventoryCompare(
    const Variant &RID, const QString &APhysicalInventoryUUID) {
    TServerCommand &command =
        Command(FPOS_ExecutePhysicalInventoryCompareCommand, "POS_ExecutePhysicalInventoryCompare");
    command.SetParameter(0, OV, RID);
    command.SetParameter(1, Str, APhysicalInventoryUUID);
    command.ExecuteUpdate();
}

Variant TKOLMLocalServerMethodsClient::POS_GetReports(const Variant &RID, const QString &filterStatement) {
    TServerCommand &command = Command(FPOS_GetReportsCommand, "POS_GetReports");
    command.SetParameter(0, OV, RID);
    command.SetParameter(1, Str, filterStatement);
    command.ExecuteUpdate();
    return command.Parameter(2, OV);
}

const QList<TServerMethodSignature> &TKOLMLocalServerMethodsClient::Signatures() {
    // A function-local static built on the first call. Each entry is the method name, its input
    // kinds in order and its result kind, with nullopt for the five methods that return nothing;
    // the kinds mirror the SetParameter calls above.
    static const QList<TServerMethodSignature> signatures{
        {QStringLiteral("GL_OpenQuery"), {OV, Str, Bool}, OV},
        {QStringLiteral("GL_OpenQuery2"), {OV, Str, Bool, Str}, OV},
        {QStringLiteral("GL_GetTableSchema"), {OV, Str}, OV},
        {QStringLiteral("POS_GetUsers"), {OV, Str}, OV},
        {QStringLiteral("POS_GetStores"), {OV, Str}, OV},
        {QStringLiteral("POS_GetWarehouses"), {OV, Str, Bool}, OV},
        {QStringLiteral("POS_GetItemTypes"), {OV, Str}, OV},
        {QStringLiteral("POS_GetItemsForList"), {OV, Str, Int, Int}, OV},
        {QStringLiteral("POS_GetItemCombinationDescription"), {OV, Str}, Str},
        {QStringLiteral("POS_GetInventoryOnHandSecure"), {OV, Int, Int, Int, Int}, OV},
        {QStringLiteral("POS_SavePhysicalInventory"), {OV, Str}, std::nullopt},
        {QStringLiteral("POS_DeletePhysicalInventory"), {OV, Str}, std::nullopt},
        {QStringLiteral("POS_DeletePhysicalInventoryUpload"), {OV, Str}, std::nullopt},
        {QStringLiteral("POS_DeletePhysicalInventoryUploadDetail"), {OV, Str}, std::nullopt},
        {QStringLiteral("POS_ExecutePhysicalInventoryCompare"), {OV, Str}, std::nullopt},
        {QStringLiteral("POS_GetReports"), {OV, Str}, OV},
    };
    return signatures;
}

const TServerMethodSignature *TKOLMLocalServerMethodsClient::FindSignature(const QString &AName) {
    // A linear scan with a case-sensitive exact match. The pointer refers into the static list and
    // stays valid for the program's life; null when no name matches.
    for (const TServerMethodSignature &signature : Signatures()) {
        if (signature.Name == AName) {
            return &signature;
        }
    }
    return nullptr;
}
