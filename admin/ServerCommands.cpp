// Commands for support staff that talk to an application server: ping, query and users.

#include "AdminCommand.h"
#include "AdminConnect.h"
#include "AdminLogin.h"
#include "AdminServerTrust.h"
#include "ClientDataSet.h"
#include "LocalServerMethods.h"
#include "SQLConnection.h"

#include <QElapsedTimer>
#include <memory>

namespace {

// Built once and used by the registrars below. It is defined earlier in this file, so it is
// initialized before them.
const QString TimeoutUsage = TAdminConnect::TimeoutUsage();

// Ping needs no login. Trust and time-out are taken from the copy, and exactly HOST:PORT must
// remain.
int Ping(const QStringList &AArguments, QTextStream &AOut) {
    QStringList AArgs = AArguments;
    const TServerTrust trust = TAdminServerTrust::Take(AArgs);
    const int timeoutMs = TAdminConnect::TakeTimeout(AArgs);
    if (AArgs.size() != 1) {
        throw EUsageError(QStringLiteral("expected HOST:PORT"));
    }
    // The timer covers only the Connect call. The nanoseconds are printed as milliseconds with
    // three decimals: 12,345,678 ns prints as 12.346.
    QElapsedTimer timer;
    timer.start();
    auto connection = TAdminConnect::Connect(AArgs.at(0), trust, timeoutMs);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    AOut << QStringLiteral("%1 answered (%2): connect and hello in %3 ms")
                .arg(AArgs.at(0), TAdminCommands::Printable(connection->ServerName()))
                .arg(ms, 0, 'f', 3)
         << '\n';
    connection->Close();
    return 0;
}

// A value as one cell of tab-separated text: tabs and line breaks would break the layout.
QString Cell(const Variant &AValue) {
    // Empty and null both give an empty cell, so the output cannot tell them apart from an empty
    // string.
    if (AValue.IsEmptyOrNull()) {
        return QString();
    }
    // Binary values are shown by size only, for example "(16 bytes)".
    if (AValue.Type() == VarType::Bytes) {
        return QStringLiteral("(%1 bytes)").arg(AValue.ToBytes().size());
    }
    // Date-times use a fixed year-first format; every other type uses ToString.
    QString text =
        AValue.Type() == VarType::DateTime
            ? DateTimeUtil::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), AValue.ToDateTime())
            : AValue.ToString();
    // Each tab, CR and LF becomes one space, so "a\r\nb" prints as "a  b" with two spaces.
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return TAdminCommands::Printable(text);
}

// The start of every command that reads from a server: takes the trust, login and time-out options, checks
// that `ACount` arguments are left (HOST:PORT first), asks for the password and logs in.
std::unique_ptr<TSQLConnection> LoggedIn(QStringList &AArgs, int ACount, const QString &AExpected) {
    // Trust, login and time-out are taken in that order before the count is checked on what
    // remains. ACount includes HOST:PORT.
    const TServerTrust trust = TAdminServerTrust::Take(AArgs);
    const QString login = TAdminLogin::Take(AArgs);
    const int timeoutMs = TAdminConnect::TakeTimeout(AArgs);
    if (AArgs.size() != ACount) {
        throw EUsageError(QStringLiteral("expected ") + AExpected);
    }
    // Require runs before the password is obtained, so a missing --login fails first.
    TAdminLogin::Require(login);
    const QString password = TAdminLogin::Password(login);
    auto connection = TAdminConnect::Connect(AArgs.at(0), trust, timeoutMs);
    // The value LogIn returns is not kept; the connection itself is returned, already logged in.
    TAdminLogin::LogIn(*connection, login, password);
    return connection;
}

int Query(const QStringList &AArguments, QTextStream &AOut) {
    QStringList AArgs = AArguments;
    // Expects two arguments: the address and the statement.
    auto connection = LoggedIn(AArgs, 2, QStringLiteral("HOST:PORT \"SELECT …\""));
    TKOLMLocalServerMethodsClient methods(connection->DBXConnection());
    TClientDataSet rows;
    // The statement is sent unchanged with a null first argument. The returned bytes are loaded
    // into the client data set.
    rows.SetData(methods.GL_OpenQuery(Variant::Null(), AArgs.at(1), false).ToBytes());
    QStringList header;
    // The header comes from the field names, so it prints even when no rows come back.
    for (int i = 0; i < rows.FieldCount(); ++i) {
        header << TAdminCommands::Printable(rows.Fields()[i]->FieldName());
    }
    AOut << header.join(QLatin1Char('\t')) << '\n';
    for (rows.First(); !rows.Eof(); rows.Next()) {
        QStringList cells;
        for (int i = 0; i < rows.FieldCount(); ++i) {
            cells << Cell(rows.Fields()[i]->Value());
        }
        AOut << cells.join(QLatin1Char('\t')) << '\n';
    }
    connection->Close();
    return 0;
}

// users HOST:PORT --login LOGIN: one line per user that is not deleted, with the roles per store.
int Users(const QStringList &AArguments, QTextStream &AOut) {
    QStringList AArgs = AArguments;
    auto connection = LoggedIn(AArgs, 1, QStringLiteral("HOST:PORT"));
    TKOLMLocalServerMethodsClient methods(connection->DBXConnection());
    TClientDataSet rows;
    // The LEFT JOINs keep users without roles, with a null StoreID. Rows whose RecordStatusID is 2
    // are left out, and COALESCE keeps rows where it is NULL. Ordering by login and then ID keeps
    // each user's rows adjacent, which the grouping below relies on.
    rows.SetData(
        methods
            .GL_OpenQuery(Variant::Null(),
                          QStringLiteral("SELECT U.ID, U.Login, U.Name, U.Active, UR.StoreID, R.Name AS "
                                         "RoleName FROM [User] U LEFT JOIN UserRole UR ON UR.UserID=U.ID"
                                         " AND COALESCE(UR.RecordStatusID,1)<>2 LEFT JOIN Role R ON "
                                         "R.ID=UR.RoleID WHERE COALESCE(U.RecordStatusID,1)<>2"
                                         " ORDER BY U.Login, U.ID, UR.StoreID"),
                          false)
            .ToBytes());
    AOut << "Login\tName\tActive\tRoles\n";
    // -1 means no user has been seen yet, so flush prints nothing before the first row.
    qint64 current = -1;
    QStringList line;
    QStringList roles;
    const auto flush = [&] {
        if (current >= 0) {
            AOut << line.join(QLatin1Char('\t')) << '\t' << roles.join(QStringLiteral("; ")) << '\n';
        }
    };
    // Rows for IDs 7, 7, 9 print user 7 with "store 1: A; store 2: B" when ID 9 arrives. The last
    // flush then prints user 9.
    for (rows.First(); !rows.Eof(); rows.Next()) {
        const qint64 id = rows.FieldByName(QStringLiteral("ID"))->AsLargeInt();
        if (id != current) {
            flush();
            current = id;
            line = {Cell(rows.FieldByName(QStringLiteral("Login"))->Value()),
                    Cell(rows.FieldByName(QStringLiteral("Name"))->Value()),
                    rows.FieldByName(QStringLiteral("Active"))->AsInteger() == 1 ? QStringLiteral("yes")
                                                                                 : QStringLiteral("no")};
            roles.clear();
        }
        const Variant store = rows.FieldByName(QStringLiteral("StoreID"))->Value();
        // A user with no role row gets an empty Roles column.
        if (!store.IsEmptyOrNull()) {
            roles << QStringLiteral("store %1: %2")
                         .arg(Cell(store), Cell(rows.FieldByName(QStringLiteral("RoleName"))->Value()));
        }
    }
    // Prints the last user. With no rows at all, only the header line appears.
    flush();
    connection->Close();
    return 0;
}

// The usage lines append the trust, login and time-out usage texts in the order the handlers take
// them.
const TAdminCommandRegistrar PingCommand({QStringLiteral("ping"),
                                          QStringLiteral("HOST:PORT ") + TAdminServerTrust::Usage() + u' ' +
                                              TimeoutUsage,
                                          QStringLiteral("Connects to an application server, says hello and "
                                                         "reports the round trip."),
                                          Ping});
const TAdminCommandRegistrar
    QueryCommand({QStringLiteral("query"),
                  QStringLiteral("HOST:PORT \"SELECT …\" ") + TAdminLogin::Usage() + u' ' +
                      TAdminServerTrust::Usage() + u' ' + TimeoutUsage,
                  QStringLiteral("Logs in, runs a statement through GL_OpenQuery and prints the "
                                 "rows as tab-separated text with a header line."),
                  Query});
const TAdminCommandRegistrar
    UsersCommand({QStringLiteral("users"),
                  QStringLiteral("HOST:PORT ") + TAdminLogin::Usage() + u' ' + TAdminServerTrust::Usage() +
                      u' ' + TimeoutUsage,
                  QStringLiteral("Logs in and lists the users (login, name, active, roles per store); "
                                 "passwords are never shown."),
                  Users});

} // namespace
