/*
 * Maps each wire command to a server method. A fixed table of signatures checks a request's
 * command name, parameter count and parameter kinds. Execute then requires a session, checks the
 * caller's permission for the method and runs its body against the worker's storage, the physical
 * inventory service or the movement service. Catalogue methods share one pattern: a fixed SELECT
 * that hides deleted rows, narrowed by the caller's text and encoded as a packet. Any Exception or
 * std::exception raised on the way becomes an error reply that carries the request's ID.
 */
#include "MethodDispatcher.h"

#include "AppServerStorage.h"
#include "MovementService.h"
#include "PacketConversion.h"
#include "PermissionGuard.h"
#include "RemoteErrors.h"
#include "SaveDocument.h"
#include "SessionStore.h"
#include "SqlDialect.h"

#include <functional>

namespace {

using K = TWireKind;

// Builds a signature whose result kind defaults to OleVariant, so only the two methods that return
// String need to name their kind.
TMethodDispatcher::TSignature Sig(const char *AName, QList<TWireKind> AParams, bool AHasResult,
                                  TWireKind AResult = TWireKind::OleVariant) {
    return {QString::fromLatin1(AName), std::move(AParams), AHasResult, AResult};
}

// The kinds listed here exclude the leading RID, which Check adds as position 0. HasResult false
// marks the five methods whose reply carries no value.
QList<TMethodDispatcher::TSignature> BuildMethods() {
    return {
        Sig("GL_OpenQuery", {K::String, K::Boolean}, true),
        Sig("GL_OpenQuery2", {K::String, K::Boolean, K::String}, true),
        Sig("GL_GetTableSchema", {K::String}, true),
        Sig("POS_GetUsers", {K::String}, true),
        Sig("POS_GetStores", {K::String}, true),
        Sig("POS_GetWarehouses", {K::String, K::Boolean}, true),
        Sig("POS_GetItemTypes", {K::String}, true),
        Sig("POS_GetItemsForList", {K::String, K::Integer, K::Integer}, true),
        Sig("POS_GetItemCombinationDescription", {K::String}, true, K::String),
        Sig("POS_GetInventoryOnHandSecure", {K::Integer, K::Integer, K::Integer, K::Integer}, true),
        Sig("POS_SavePhysicalInventory", {K::String}, false),
        Sig("POS_DeletePhysicalInventory", {K::String}, false),
        Sig("POS_DeletePhysicalInventoryUpload", {K::String}, false),
        Sig("POS_DeletePhysicalInventoryUploadDetail", {K::String}, false),
        Sig("POS_ExecutePhysicalInventoryCompare", {K::String}, false),
        Sig("POS_GetReports", {K::String}, true),
        Sig("POS_SaveInventoryMovement", {K::String}, true, K::String),
    };
}

// Wraps an encoded query result as an OleVariant wire value.
TWireValue Packet(const TQueryResult &AResult) {
    return {TWireKind::OleVariant, Variant(TPacketConversion::Encode(AResult))};
}

// The server's own SELECT of each catalogue method; the caller's condition names the table.
// The password column stays in the packet (the guard of client statements makes it read as NULL, see
// TSqlDialect): the stored value never leaves the server.
const QString UsersSelect = QStringLiteral(
    "SELECT ID, UUID, Login, Name, Password, Active, RecordStatusID FROM [User] WHERE RecordStatusID<>2");
// Each catalogue SELECT leaves out rows with RecordStatusID 2, the deleted mark used across these
// tables.
const QString StoresSelect = QStringLiteral(
    "SELECT ID, UUID, Number, Name, MainWarehouseID, Address, City FROM Store WHERE RecordStatusID<>2");
const QString WarehousesSelect =
    QStringLiteral("SELECT ID, UUID, StoreID, Code, Name FROM Warehouse WHERE RecordStatusID<>2");
const QString ItemTypesSelect =
    QStringLiteral("SELECT ID, UUID, Code, Name FROM ItemType WHERE RecordStatusID<>2");
// This SELECT has no fixed ToSale filter; POS_GetItemsForList appends one when its third parameter
// is 1.
const QString ItemsSelect = QStringLiteral(
    "SELECT ID, UUID, Code, Description, ItemTypeID, UnitID, LastCost, Price, NoInventory, ToSale"
    " FROM Item WHERE RecordStatusID<>2");
const QString ReportsSelect = QStringLiteral("SELECT ID, UUID, StoreID, Workstation, ReportTypeID, Name, "
                                             "Template FROM Report WHERE RecordStatusID<>2");

} // namespace

// The list is a function-local static, built once on the first call with thread-safe
// initialisation, so the pointers Find returns stay valid for the life of the program.
const QList<TMethodDispatcher::TSignature> &TMethodDispatcher::Methods() {
    static const QList<TSignature> methods = BuildMethods();
    return methods;
}

// A linear search with an exact, case-sensitive comparison of names.
const TMethodDispatcher::TSignature *TMethodDispatcher::Find(QStringView AMethod) {
    for (const TSignature &signature : Methods()) {
        if (signature.Name == AMethod) {
            return &signature;
        }
    }
    return nullptr;
}

const TMethodDispatcher::TSignature &TMethodDispatcher::Check(const TWireRequest &ARequest) {
    const QLatin1String prefix(TWireProtocol::CommandPrefix);
    // The command must start with the server class prefix; the rest of it is the method name.
    if (!ARequest.Command.startsWith(prefix)) {
        throw EWireProtocolError(
            QStringLiteral("Unknown server class in command \"%1\"").arg(ARequest.Command));
    }
    const QStringView name = QStringView(ARequest.Command).mid(prefix.size());
    const TSignature *signature = Find(name);
    if (!signature) {
        throw EWireProtocolError(QStringLiteral("Server method \"%1\" not found").arg(ARequest.Command));
    }
    // Positions include the RID, so GL_OpenQuery2, with three listed kinds, needs four parameters:
    // RID, String, Boolean and String.
    if (ARequest.Params.size() != signature->Params.size() + 1) {
        throw EWireProtocolError(QStringLiteral("%1 expects %2 parameters, %3 were sent")
                                     .arg(name)
                                     .arg(signature->Params.size() + 1)
                                     .arg(ARequest.Params.size()));
    }
    for (int i = 0; i < ARequest.Params.size(); ++i) {
        // Position 0 is always the RID and must be an OleVariant; every later position follows the
        // signature at its index minus one.
        const TWireKind expected = i == 0 ? TWireKind::OleVariant : signature->Params[i - 1];
        if (ARequest.Params[i].Kind != expected) {
            throw EWireProtocolError(QStringLiteral("%1: parameter %2 must be %3, not %4")
                                         .arg(name)
                                         .arg(i)
                                         .arg(TWireProtocol::KindName(expected),
                                              TWireProtocol::KindName(ARequest.Params[i].Kind)));
        }
        // Besides the declared kind, the value itself is checked against that kind by CheckKind.
        TWireProtocol::CheckKind(expected, ARequest.Params[i].Value);
    }
    return *signature;
}

TWireReply TMethodDispatcher::Execute(TWireRequest &ARequest, TAppServerStorage &AStorage,
                                      const TCallerInfo &ACaller) {
    TWireReply reply;
    // The ID is copied before anything can throw, so even an error reply answers the right
    // request.
    reply.ID = ARequest.ID;
    try {
        // The order matters: the request's shape is checked first, then the session, then the
        // caller's right to the method, all before any body reads a parameter.
        const TSignature &signature = Check(ARequest);
        RequireSession(ACaller);
        // These indexes include the RID, so text(1) is the first parameter after it.
        const auto text = [&](int AIndex) { return ARequest.Params[AIndex].Value.ToString(); };
        const auto integer = [&](int AIndex) { return ARequest.Params[AIndex].Value.ToInt(); };
        const QString &name = signature.Name;
        TPhysicalInventoryService service(AStorage, ACaller);
        TPermissionGuard permissions(AStorage.Db(), ACaller);
        permissions.CheckMethod(name);
        TWireValue result;
        if (name == QLatin1String("GL_OpenQuery")) {
            result = {TWireKind::OleVariant, Variant(AStorage.OpenQueryPacket(text(1)))};
        } else if (name == QLatin1String("GL_OpenQuery2")) {
            result = {TWireKind::OleVariant,
                      Variant(AStorage.OpenQueryPacket(text(1), TSqlDialect::ParseTypeMap(text(3))))};
        } else if (name == QLatin1String("GL_GetTableSchema")) {
            result = Packet(AStorage.TableSchema(text(1)));
        } else if (name == QLatin1String("POS_GetUsers")) {
            result = Packet(AStorage.SelectWithFilter(UsersSelect, QStringLiteral("User"), text(1)));
        } else if (name == QLatin1String("POS_GetStores")) {
            result = Packet(AStorage.SelectWithFilter(StoresSelect, QStringLiteral("Store"), text(1)));
        } else if (name == QLatin1String("POS_GetWarehouses")) {
            result =
                Packet(AStorage.SelectWithFilter(WarehousesSelect, QStringLiteral("Warehouse"), text(1)));
        } else if (name == QLatin1String("POS_GetItemTypes")) {
            result = Packet(AStorage.SelectWithFilter(ItemTypesSelect, QStringLiteral("ItemType"), text(1)));
        } else if (name == QLatin1String("POS_GetItemsForList")) {
            // When parameter 3 is 1, only items for sale are kept; parameter 2 goes to
            // SelectWithFilter as its extra argument.
            const QString select =
                integer(3) == 1 ? ItemsSelect + QStringLiteral(" AND COALESCE(ToSale,0)=1") : ItemsSelect;
            result = Packet(AStorage.SelectWithFilter(select, QStringLiteral("Item"), text(1), integer(2)));
        } else if (name == QLatin1String("POS_GetItemCombinationDescription")) {
            result = {TWireKind::String, Variant(service.ItemCombinationDescription(text(1)))};
        } else if (name == QLatin1String("POS_GetInventoryOnHandSecure")) {
            result = Packet(service.InventoryOnHandSecure(integer(1), integer(2), integer(3), integer(4)));
        } else if (name == QLatin1String("POS_SavePhysicalInventory")) {
            // The document's text (hundreds of megabytes for a large adjustment) goes as soon as its
            // values are bytes, before its tables are inflated.
            QString document = text(1);
            // Clearing the request's value after the copy leaves the document text held only once,
            // by the local that is then moved into Parse.
            ARequest.Params[1].Value = Variant();
            const QList<TSaveTable> tables = TSaveDocument::Parse(std::move(document));
            // Permission to save the decoded tables is checked before Save is called.
            permissions.CheckSave(tables);
            service.Save(tables);
        } else if (name == QLatin1String("POS_DeletePhysicalInventory")) {
            service.DeletePhysicalInventory(text(1));
        } else if (name == QLatin1String("POS_DeletePhysicalInventoryUpload")) {
            service.DeleteUpload(text(1));
        } else if (name == QLatin1String("POS_DeletePhysicalInventoryUploadDetail")) {
            service.DeleteUploadDetails(text(1));
        } else if (name == QLatin1String("POS_ExecutePhysicalInventoryCompare")) {
            service.ExecuteCompare(text(1));
        } else if (name == QLatin1String("POS_SaveInventoryMovement")) {
            // A movement is posted through TMovementService, and the text its Post returns goes
            // back as the String result.
            result = {TWireKind::String, Variant(TMovementService(AStorage, ACaller).Post(text(1)))};
        } else if (name == QLatin1String("POS_GetReports")) {
            result = Packet(AStorage.SelectWithFilter(ReportsSelect, QStringLiteral("Report"), text(1)));
        }
        // Methods without a result send none, even though result keeps its default; methods with a
        // result send the value their branch set.
        reply.HasResult = signature.HasResult;
        if (signature.HasResult) {
            reply.Result = result;
        }
    } catch (const Exception &error) {
        // An Exception keeps its own message and class name; any other std::exception sends its
        // what() text, read as UTF-8, under the class name Exception.
        reply.HasResult = false;
        reply.IsError = true;
        reply.ErrorText = error.Message();
        reply.ErrorClassName = error.ClassName();
    } catch (const std::exception &error) {
        reply.HasResult = false;
        reply.IsError = true;
        reply.ErrorText = QString::fromUtf8(error.what());
        reply.ErrorClassName = QStringLiteral("Exception");
    }
    return reply;
}
