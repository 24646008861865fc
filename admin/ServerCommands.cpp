// Commands for support staff that talk to an application server: ping and query.

#include "AdminCommand.h"
#include "AdminServerTrust.h"
#include "ClientDataSet.h"
#include "LocalServerMethods.h"
#include "SQLConnection.h"

#include <QElapsedTimer>

namespace {

// Connects to "HOST:PORT" over TLS, checks its certificate against `ATrust` and says hello; raises the
// connection's error when the server does not answer or is not the trusted one.
std::unique_ptr<TSQLConnection> Connect(const QString &AAddress, const TServerTrust &ATrust) {
    const qsizetype colon = AAddress.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const uint port = colon > 0 ? AAddress.mid(colon + 1).toUInt(&ok) : 0;
    if (colon <= 0 || !ok || port == 0 || port > 65535) {
        throw EUsageError(QStringLiteral("\"%1\" is not HOST:PORT").arg(AAddress));
    }
    auto connection = std::make_unique<TSQLConnection>();
    connection->SetParam(QStringLiteral("HostName"), AAddress.left(colon));
    connection->SetParam(QStringLiteral("Port"), QString::number(port));
    connection->SetParam(QStringLiteral("StoreID"), QStringLiteral("0"));
    connection->SetParam(QStringLiteral("Machine"), QStringLiteral("kolm-admin"));
    connection->SetParam(QStringLiteral("UserID"), QStringLiteral("0"));
    connection->SetServerTrust(ATrust);
    connection->Open();
    return connection;
}

int Ping(const QStringList &AArguments, QTextStream &AOut) {
    QStringList AArgs = AArguments;
    const TServerTrust trust = TAdminServerTrust::Take(AArgs);
    if (AArgs.size() != 1) {
        throw EUsageError(QStringLiteral("expected HOST:PORT"));
    }
    QElapsedTimer timer;
    timer.start();
    auto connection = Connect(AArgs.at(0), trust);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    AOut << QStringLiteral("%1 answered (%2): connect and hello in %3 ms")
                .arg(AArgs.at(0), connection->ServerName())
                .arg(ms, 0, 'f', 3)
         << '\n';
    connection->Close();
    return 0;
}

// A value as one cell of tab-separated text: tabs and line breaks would break the layout.
QString Cell(const Variant &AValue) {
    if (AValue.IsEmptyOrNull()) {
        return QString();
    }
    if (AValue.Type() == VarType::Bytes) {
        return QStringLiteral("(%1 bytes)").arg(AValue.ToBytes().size());
    }
    QString text =
        AValue.Type() == VarType::DateTime
            ? DateTimeUtil::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), AValue.ToDateTime())
            : AValue.ToString();
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

int Query(const QStringList &AArguments, QTextStream &AOut) {
    QStringList AArgs = AArguments;
    const TServerTrust trust = TAdminServerTrust::Take(AArgs);
    if (AArgs.size() != 2) {
        throw EUsageError(QStringLiteral("expected HOST:PORT \"SELECT …\""));
    }
    auto connection = Connect(AArgs.at(0), trust);
    TKOLMLocalServerMethodsClient methods(connection->DBXConnection());
    TClientDataSet rows;
    rows.SetData(methods.GL_OpenQuery(Variant::Null(), AArgs.at(1), false).ToBytes());
    QStringList header;
    for (int i = 0; i < rows.FieldCount(); ++i) {
        header << rows.Fields()[i]->FieldName();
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

const TAdminCommandRegistrar PingCommand({QStringLiteral("ping"),
                                          QStringLiteral("HOST:PORT ") + TAdminServerTrust::Usage(),
                                          QStringLiteral("Connects to an application server, says hello and "
                                                         "reports the round trip."),
                                          Ping});
const TAdminCommandRegistrar
    QueryCommand({QStringLiteral("query"), QStringLiteral("HOST:PORT \"SELECT …\" ") + TAdminServerTrust::Usage(),
                  QStringLiteral("Runs a statement through GL_OpenQuery and prints the "
                                 "rows as tab-separated text with a header line."),
                  Query});

} // namespace
