// check-count-file: a count file judged as "Cargar desde archivo" judges it, without storing anything.

#include "AdminCommand.h"
#include "AdminConnect.h"
#include "AdminLogin.h"
#include "AdminServerTrust.h"
#include "ClientDataSet.h"
#include "CountFile.h"
#include "CountFileResolver.h"
#include "FormatSettings.h"
#include "ItemReturnCDS.h"
#include "LocalServerMethods.h"
#include "SQLConnection.h"
#include "Util.h"

namespace {

// A positive whole number given for `AOption`.
int PositiveNumber(const QString &AValue, const QString &AOption) {
    bool ok = false;
    const int value = AValue.toInt(&ok);
    // Zero and negative values are refused, which keeps 0 free to mean "option absent" in
    // CheckCountFile.
    if (!ok || value <= 0) {
        throw EUsageError(QStringLiteral("%1 needs a positive number, not \"%2\"").arg(AOption, AValue));
    }
    return value;
}

// Raises `EUsageError` unless warehouse `AWarehouseID` exists, is not deleted and belongs to store
// `AStoreID`: a wrong number would otherwise make every line "not found".
void CheckWarehouse(TKOLMLocalServerMethodsClient &AServer, int AStoreID, int AWarehouseID) {
    TClientDataSet rows;
    // Deleted warehouses (RecordStatusID 2) are excluded, while a NULL status counts as 1 and is
    // accepted.
    const Variant packet =
        AServer.GL_OpenQuery(Variant::Null(),
                             TUtil::FormatSQL(QStringLiteral("SELECT StoreID FROM Warehouse WHERE ID={0} AND "
                                                             "COALESCE(RecordStatusID,1)<>2"),
                                              {AWarehouseID}),
                             false);
    // SetData runs only on a non-empty packet; the check below treats an empty packet the same as
    // no row.
    if (!packet.IsEmptyOrNull()) {
        rows.SetData(packet.ToBytes());
    }
    if (packet.IsEmptyOrNull() || rows.IsEmpty()) {
        throw EUsageError(QStringLiteral("warehouse %1 does not exist").arg(AWarehouseID));
    }
    // The warehouse's StoreID must equal the store that the connection presents.
    if (rows.FieldByName(QStringLiteral("StoreID"))->AsInteger() != AStoreID) {
        throw EUsageError(
            QStringLiteral("warehouse %1 does not belong to store %2").arg(AWarehouseID).arg(AStoreID));
    }
}

// check-count-file HOST:PORT FILE --store N --warehouse N --login LOGIN (--server-cert FILE | --fingerprint
// HEX) [--timeout SECONDS], or FILE with --host HOST --port PORT instead of HOST:PORT.
int CheckCountFile(const QStringList &AArguments, QTextStream &AOut) {
    // Works on a copy, because every Take call removes its words from the list.
    QStringList AArgs = AArguments;
    // All options are taken before positional words are read, so options may appear anywhere on
    // the line.
    const TServerTrust trust = TAdminServerTrust::Take(AArgs);
    const QString login = TAdminLogin::Take(AArgs);
    const int timeoutMs = TAdminConnect::TakeTimeout(AArgs);
    const auto number = [&AArgs](const QString &AName) {
        const std::optional<QString> text = TAdminCommands::TakeOption(AArgs, AName);
        // An absent option gives 0, which PositiveNumber never returns, so the required check
        // further down can tell the two apart.
        return text ? PositiveNumber(*text, AName) : 0;
    };
    const int storeID = number(QStringLiteral("--store"));
    const int warehouseID = number(QStringLiteral("--warehouse"));
    const QString host = TAdminCommands::TakeOption(AArgs, QStringLiteral("--host")).value_or(QString());
    const QString port = TAdminCommands::TakeOption(AArgs, QStringLiteral("--port")).value_or(QString());
    // Any word still starting with "--" after all known options are removed is unknown.
    for (const QString &arg : std::as_const(AArgs)) {
        if (arg.startsWith(QLatin1String("--"))) {
            throw EUsageError(QStringLiteral("unknown option %1").arg(arg));
        }
    }
    const QStringList &positional = AArgs;
    // Giving exactly one of --host and --port is an error; giving both or neither is fine.
    if (host.isEmpty() != port.isEmpty()) {
        throw EUsageError(QStringLiteral("--host and --port go together"));
    }
    QString address;
    QString fileName;
    if (!host.isEmpty()) {
        if (positional.size() != 1) {
            throw EUsageError(QStringLiteral("expected FILE (the server is named by --host and --port)"));
        }
        address = host + u':' + port;
        fileName = positional.at(0);
    } else {
        if (positional.size() != 2) {
            throw EUsageError(QStringLiteral("expected HOST:PORT FILE"));
        }
        address = positional.at(0);
        fileName = positional.at(1);
    }
    if (storeID == 0 || warehouseID == 0) {
        throw EUsageError(QStringLiteral("--store N and --warehouse N are required"));
    }
    // Arguments are fully checked before this point, so usage errors come before any file is read
    // or any prompt appears.
    TAdminLogin::Require(login);

    // The file is read before asking for the password or connecting, so any error it raises comes
    // before a prompt or a network wait.
    const QStringList lines = TCountFile::LoadLines(fileName);
    const QString password = TAdminLogin::Password(login);
    // The connection presents the store, and the login goes over it before any server method is
    // called.
    auto connection = TAdminConnect::Connect(address, trust, timeoutMs, storeID);
    TAdminLogin::LogIn(*connection, login, password);
    TKOLMLocalServerMethodsClient server(connection->DBXConnection());
    // A wrong warehouse fails here as a usage error, before any file line is resolved.
    CheckWarehouse(server, storeID, warehouseID);

    // Only reads: the lookups are the upload window's, and nothing is saved.
    TCountFileResolver resolver(server, warehouseID);
    if (!lines.isEmpty()) {
        resolver.Run(lines, FormatSettings::Current().DecimalSeparator);
    }
    // The connection is closed before the report; after this only the resolver's collected results
    // are read.
    connection->Close();

    for (const TCountFileRejection &rejection : resolver.Rejections()) {
        // Line data and reasons come from the file and the server, so both pass through Printable;
        // tabs separate the three fields.
        AOut << rejection.Line << '\t' << TAdminCommands::Printable(rejection.Data) << '\t'
             << TAdminCommands::Printable(rejection.Reason) << '\n';
    }
    AOut << "Renglones Procesados:\t" << TUtil::StrInteger(resolver.ProcessedLines()) << '\n'
         << "Renglones Exitosos:\t" << TUtil::StrInteger(resolver.SuccessfulLines()) << '\n'
         << "Renglones con Error:\t" << TUtil::StrInteger(resolver.ErrorLines()) << '\n'
         << "Total de Productos:\t" << TUtil::StrNumeric(resolver.ItemTotal()) << '\n';
    // The window accepts a file only when it brings at least one count.
    return resolver.ErrorLines() == 0 && resolver.SuccessfulLines() > 0 ? 0 : 1;
}

// The usage is assembled from the shared option helpers, so it follows their texts.
const TAdminCommandRegistrar CheckCountFileCommand(
    {QStringLiteral("check-count-file"),
     QStringLiteral("HOST:PORT FILE --store N --warehouse N ") + TAdminLogin::Usage() + u' ' +
         TAdminServerTrust::Usage() + u' ' + TAdminConnect::TimeoutUsage(),
     QStringLiteral("Logs in and resolves a count file as the upload window does, storing nothing: one line "
                    "per refused line (line, data, reason) and the counters; status 1 unless every line is "
                    "usable. --host HOST --port PORT may name the server instead of HOST:PORT."),
     CheckCountFile});

} // namespace
