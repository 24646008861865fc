// post-movement and compare: a stock movement posted from a file, and the comparison of an inventory as
// support staff read it.

#include "AdminCommand.h"
#include "AdminConnect.h"
#include "AdminLogin.h"
#include "AdminServerTrust.h"
#include "BusinessRule.h"
#include "ClientDataSet.h"
#include "CountsSql.h"
#include "Field.h"
#include "LocalServerMethods.h"
#include "RemoteErrors.h"
#include "SQLConnection.h"
#include "ServerChannel.h"
#include "Util.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <cmath>

namespace {

// The server, login, trust and time-out options of a command, and what is left of its arguments.
struct TServerArgs {
    TServerTrust Trust;
    QString Login;
    // Overwritten by TakeServerArgs with what TakeTimeout returns.
    int TimeoutMs = 0;
    // The arguments that remain once the trust, login and time-out options are taken.
    QStringList Rest;
};

// Takes the options in the same order as every server command: trust, then login, then time-out.
TServerArgs TakeServerArgs(const QStringList &AArguments) {
    TServerArgs args;
    args.Rest = AArguments;
    args.Trust = TAdminServerTrust::Take(args.Rest);
    args.Login = TAdminLogin::Take(args.Rest);
    args.TimeoutMs = TAdminConnect::TakeTimeout(args.Rest);
    return args;
}

// Refuses options nobody took.
void RefuseUnknownOptions(const QStringList &AArgs) {
    // Must run after every TakeOption of the command, or a known option would be reported as
    // unknown.
    for (const QString &arg : AArgs) {
        if (arg.startsWith(QLatin1String("--"))) {
            throw EUsageError(QStringLiteral("unknown option %1").arg(arg));
        }
    }
}

// An absent option means it was not given. "0", "-3" and "abc" are all refused, so "--store 0"
// fails here.
int PositiveNumber(const std::optional<QString> &AValue, const QString &AOption) {
    if (!AValue) {
        throw EUsageError(QStringLiteral("%1 N is required").arg(AOption));
    }
    bool ok = false;
    const int value = AValue->toInt(&ok);
    if (!ok || value <= 0) {
        throw EUsageError(QStringLiteral("%1 needs a positive number, not \"%2\"").arg(AOption, *AValue));
    }
    return value;
}

// Runs `ACall`; a business rule the server refused is raised with its message alone.
template <typename F> void ServerCall(F ACall) {
    try {
        ACall();
    } catch (const ERemoteMethodError &error) {
        // When the message carries no business-rule text, the original error is rethrown unchanged
        // with its type. Otherwise only the rule's text is raised.
        const TBusinessRuleException rule = ParseBusinessRuleError(error.Message());
        if (rule.Msg.isEmpty()) {
            throw;
        }
        throw Exception(rule.Msg);
    }
}

// A logged-in connection presenting store `AStoreID`.
std::unique_ptr<TSQLConnection> LogIn(const QString &AAddress, const TServerArgs &AArgs, int AStoreID) {
    // Require runs before the password is obtained. The store ID is passed to Connect, and
    // Compare's first lookup passes 0.
    TAdminLogin::Require(AArgs.Login);
    const QString password = TAdminLogin::Password(AArgs.Login);
    auto connection = TAdminConnect::Connect(AAddress, AArgs.Trust, AArgs.TimeoutMs, AStoreID);
    TAdminLogin::LogIn(*connection, AArgs.Login, password);
    return connection;
}

// The lines of a movement file: "code,quantity[,unit]" per line, UTF-8 (a byte-order mark is skipped), empty
// lines ignored. Raises `Exception` with a Spanish text naming the file's line for what the server cannot be
// given; the server judges items, units and quantities.
QJsonArray ReadMovementFile(const QString &AFileName) {
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Exception(
            QStringLiteral("No se puede leer el archivo %1: %2").arg(AFileName, file.errorString()));
    }
    // Lines are split on '\n' alone. The '\r' of a CRLF file is removed by trimmed after decoding.
    const QList<QByteArray> rawLines = file.readAll().split('\n');
    QJsonArray lines;
    for (int i = 0; i < rawLines.size(); ++i) {
        QByteArray raw = rawLines.at(i);
        // A byte-order mark is skipped only at the start of the first line.
        if (i == 0 && raw.startsWith("\xEF\xBB\xBF")) {
            raw = raw.mid(3);
        }
        // A fresh stateless decoder per line makes hasError refer to this line only, so the
        // message can name it.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = QString(decoder(raw)).trimmed();
        if (decoder.hasError()) {
            throw Exception(
                QStringLiteral("El archivo %1 no está en UTF-8 (línea %2)").arg(AFileName).arg(i + 1));
        }
        if (text.isEmpty()) {
            continue;
        }
        // Fields are split on every comma, so "A1,2,pz,x" gives four fields and is refused. A code
        // containing a comma cannot be written.
        const QStringList fields = text.split(QLatin1Char(','));
        if (fields.size() < 2 || fields.size() > 3) {
            throw Exception(
                QStringLiteral("La línea %1 del archivo no tiene la forma código,cantidad[,unidad]: %2")
                    .arg(i + 1)
                    .arg(text));
        }
        // The quantity is sent as text, not parsed. SourceLine is the 1-based line of the file,
        // empty lines included, so the server can name the file's line.
        QJsonObject line{{QStringLiteral("Code"), fields.at(0).trimmed()},
                         {QStringLiteral("Quantity"), fields.at(1).trimmed()},
                         {QStringLiteral("SourceLine"), i + 1}};
        // An empty third field, as in "A1,2,", is left out, so the server uses the item's base
        // unit.
        if (fields.size() == 3 && !fields.at(2).trimmed().isEmpty()) {
            line.insert(QStringLiteral("Unit"), fields.at(2).trimmed());
        }
        lines.append(line);
    }
    // A file holding only empty lines is refused.
    if (lines.isEmpty()) {
        throw Exception(QStringLiteral("El archivo %1 no tiene líneas").arg(AFileName));
    }
    return lines;
}

// post-movement HOST:PORT --store N --warehouse N --type entrada|salida FILE [--notes TEXT] [server options]
int PostMovement(const QStringList &AArguments, QTextStream &AOut) {
    // Store and warehouse must be positive. The type must be exactly "entrada" or "salida",
    // case-sensitive, and a missing --type becomes empty and is refused.
    TServerArgs args = TakeServerArgs(AArguments);
    const int storeID = PositiveNumber(TAdminCommands::TakeOption(args.Rest, QStringLiteral("--store")),
                                       QStringLiteral("--store"));
    const int warehouseID = PositiveNumber(
        TAdminCommands::TakeOption(args.Rest, QStringLiteral("--warehouse")), QStringLiteral("--warehouse"));
    const QString type = TAdminCommands::TakeOption(args.Rest, QStringLiteral("--type")).value_or(QString());
    if (type != QLatin1String("entrada") && type != QLatin1String("salida")) {
        throw EUsageError(QStringLiteral("--type must be entrada or salida"));
    }
    const QString notes =
        TAdminCommands::TakeOption(args.Rest, QStringLiteral("--notes")).value_or(QString());
    // Unknown options are refused only after every known one is taken. Exactly HOST:PORT and FILE
    // must remain.
    RefuseUnknownOptions(args.Rest);
    if (args.Rest.size() != 2) {
        throw EUsageError(QStringLiteral("expected HOST:PORT FILE"));
    }
    // The login is required and the file read before connecting, so argument and file errors
    // surface before the password is obtained.
    TAdminLogin::Require(args.Login);
    const QJsonArray lines = ReadMovementFile(args.Rest.at(1));

    QJsonObject movement{{QStringLiteral("StoreID"), storeID},
                         {QStringLiteral("WarehouseID"), warehouseID},
                         {QStringLiteral("Type"), type},
                         {QStringLiteral("Lines"), lines}};
    if (!notes.isEmpty()) {
        movement.insert(QStringLiteral("Notes"), notes);
    }
    // The connection presents the movement's store.
    auto connection = LogIn(args.Rest.at(0), args, storeID);
    TServerCommand command(connection->DBXConnection());
    // Calls the server method by its prefixed name. Prepare runs before the parameters are set.
    command.SetCommandType(TServerCommand::ServerMethodType);
    command.SetText(QLatin1String(TWireProtocol::CommandPrefix) +
                    QStringLiteral("POS_SaveInventoryMovement"));
    command.Prepare();
    // Parameter 0 is null, and parameter 1 is the movement as compact UTF-8 JSON.
    command.SetParameter(0, TWireKind::OleVariant, Variant::Null());
    command.SetParameter(1, TWireKind::String,
                         QString::fromUtf8(QJsonDocument(movement).toJson(QJsonDocument::Compact)));
    // A refused business rule reaches the user as its message alone.
    ServerCall([&] { command.ExecuteUpdate(); });
    // The folio is read from output parameter 2 after the call.
    const QString folio = command.Parameter(2, TWireKind::String).ToString();
    connection->Close();
    AOut << TAdminCommands::Printable(folio) << '\n';
    return 0;
}

// A quantity as a plain number: "." as decimal separator, no grouping, no trailing zeros.
QString Number(const Variant &AValue) {
    // A null quantity prints as 0. The value is fixed at six decimals, then trailing zeros and a
    // bare dot are chopped: 2.500000 gives "2.5" and 3.000000 gives "3".
    const double value = AValue.IsEmptyOrNull() ? 0 : AValue.ToDouble();
    QString text = QString::number(value, 'f', 6);
    // The dot test stops the loop from chopping integer digits, so "100.000000" ends as "100", not
    // "1".
    while (text.contains(QLatin1Char('.')) &&
           (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.')))) {
        text.chop(1);
    }
    // A tiny negative such as -0.0000001 formats as "-0.000000", chops to "-0" and is printed as
    // "0".
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

// compare HOST:PORT --inventory UUID [server options]
int Compare(const QStringList &AArguments, QTextStream &AOut) {
    // The UUID is trimmed, and a missing or blank --inventory is refused.
    TServerArgs args = TakeServerArgs(AArguments);
    const QString uuid =
        TAdminCommands::TakeOption(args.Rest, QStringLiteral("--inventory")).value_or(QString()).trimmed();
    if (uuid.isEmpty()) {
        throw EUsageError(QStringLiteral("--inventory UUID is required"));
    }
    RefuseUnknownOptions(args.Rest);
    if (args.Rest.size() != 1) {
        throw EUsageError(QStringLiteral("expected HOST:PORT"));
    }
    const QString address = args.Rest.at(0);

    // The permission to compare is the one the user's role holds in the inventory's store: the connection
    // presents that store.
    int storeID = 0;
    int type = 0;
    {
        // The first login presents store 0 and only reads the inventory's store and type. The
        // connection closes at the end of the block.
        auto connection = LogIn(address, args, 0);
        TKOLMLocalServerMethodsClient server(connection->DBXConnection());
        TClientDataSet head;
        // The UUID fills the {0:s} placeholder through FormatSQL rather than by concatenation.
        head.SetData(
            server
                .GL_OpenQuery(Variant::Null(),
                              TUtil::FormatSQL(QStringLiteral("SELECT StoreID, PhysicalInventoryType FROM "
                                                              "PhysicalInventory WHERE UUID={0:s} AND "
                                                              "RecordStatusID<>2"),
                                               {uuid}),
                              false)
                .ToBytes());
        // No row means the UUID is unknown or its record status is 2.
        if (head.IsEmpty()) {
            throw Exception(QStringLiteral("El inventario físico %1 no existe").arg(uuid));
        }
        storeID = head.FieldByName(QStringLiteral("StoreID"))->AsInteger();
        type = head.FieldByName(QStringLiteral("PhysicalInventoryType"))->AsInteger();
        connection->Close();
    }
    // The second login presents the inventory's own store, whose role permission governs the
    // comparison.
    auto connection = LogIn(address, args, storeID);
    TKOLMLocalServerMethodsClient server(connection->DBXConnection());
    // The comparison runs on the server before its summary is read.
    ServerCall([&] { server.POS_ExecutePhysicalInventoryCompare(Variant::Null(), uuid); });
    TClientDataSet rows;
    rows.SetData(
        server.GL_OpenQuery(Variant::Null(), CountsSql::CompareSummaryStatement(uuid, type, true), false)
            .ToBytes());
    // Closed before printing; the rows stay in the client data set.
    connection->Close();

    AOut << "Código\tUnidad\tTeórico\tContado\tDiferencia\tMov. posteriores\n";
    // Code and unit pass through Printable. The four quantities go through Number, so they print
    // with "." and without trailing zeros.
    for (rows.First(); !rows.Eof(); rows.Next()) {
        AOut << TAdminCommands::Printable(rows.FieldByName(QStringLiteral("Item.Code"))->AsString()) << '\t'
             << TAdminCommands::Printable(rows.FieldByName(QStringLiteral("BaseUnit.Name"))->AsString())
             << '\t' << Number(rows.FieldByName(QStringLiteral("QuantityItemUnit"))->Value()) << '\t'
             << Number(rows.FieldByName(QStringLiteral("Quantity2CompareBaseUnit"))->Value()) << '\t'
             << Number(rows.FieldByName(QStringLiteral("QuantityItemUnitDiff"))->Value()) << '\t'
             << Number(rows.FieldByName(QStringLiteral("QuantityMovedSinceCopy"))->Value()) << '\n';
    }
    return 0;
}

// The usage line puts the login, trust and time-out usage texts after the command's own arguments.
const TAdminCommandRegistrar PostMovementCommand(
    {QStringLiteral("post-movement"),
     QStringLiteral("HOST:PORT --store N --warehouse N --type entrada|salida FILE [--notes TEXT] ") +
         TAdminLogin::Usage() + u' ' + TAdminServerTrust::Usage() + u' ' + TAdminConnect::TimeoutUsage(),
     QStringLiteral(
         "Logs in and posts a stock movement of a warehouse from a UTF-8 file of code,quantity[,unit] "
         "lines (code: item code or barcode; unit: the item's base unit when left out); prints the "
         "folio. Nothing is stored when a line is refused."),
     PostMovement});

// Registers compare with its usage line and description.
const TAdminCommandRegistrar CompareCommand(
    {QStringLiteral("compare"),
     QStringLiteral("HOST:PORT --inventory UUID ") + TAdminLogin::Usage() + u' ' +
         TAdminServerTrust::Usage() + u' ' + TAdminConnect::TimeoutUsage(),
     QStringLiteral(
         "Logs in, runs the comparison of a physical inventory not applied yet and prints its summary "
         "rows tab-separated in the item's base unit: code, unit, theoretical, counted, difference, "
         "moved since the copy."),
     Compare});

} // namespace
