// Commands over report printing: a report from the server's templates written to a PDF file.

#include "AdminCommand.h"
#include "AdminLogin.h"
#include "AdminServerTrust.h"
#include "ConfigurationIni.h"
#include "DataModuleReport.h"
#include "RemoteConnection.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QTemporaryDir>

namespace {

// QString::toInt fails on empty text, non-digits and values outside int. AWhat names the argument
// in the message: ToInteger("x1", "store") reports: store "x1" is not an integer.
int ToInteger(const QString &AText, const QString &AWhat)
{
    bool ok = false;
    const int value = AText.toInt(&ok);
    if (!ok) {
        throw EUsageError(QStringLiteral("%1 \"%2\" is not an integer").arg(AWhat, AText));
    }
    return value;
}

// print-report STORE WORKSTATION TYPE OUTPUT [KEY VALUE]... [--host HOST --port PORT | --ini FILE] [--reprint]
int PrintReport(const QStringList &AArguments, QTextStream &AOut)
{
    // The list is copied because the argument list is const and the option helpers need a list
    // they can take from.
    QStringList AArgs = AArguments;
    const TServerTrust trust = TAdminServerTrust::Take(AArgs, false);
    const QString login = TAdminLogin::Take(AArgs);
    QStringList positional;
    QString host;
    QString port;
    QString ini;
    bool reprint = false;
    for (qsizetype i = 0; i < AArgs.size(); ++i) {
        const QString &arg = AArgs.at(i);
        // Consumes the next word by advancing i, so an option's value is never seen as positional.
        // When the option is the last word, "--host needs a value" is thrown.
        const auto value = [&]() -> QString {
            if (i + 1 >= AArgs.size()) {
                throw EUsageError(QStringLiteral("%1 needs a value").arg(arg));
            }
            return AArgs.at(++i);
        };
        if (arg == u"--host") {
            host = value();
        } else if (arg == u"--port") {
            // The port is checked as an integer and stored back as text, so "--port 08080" becomes
            // "8080".
            port = QString::number(ToInteger(value(), QStringLiteral("port")));
        } else if (arg == u"--ini") {
            ini = value();
        } else if (arg == u"--reprint") {
            reprint = true;
        } else if (arg.startsWith(QLatin1String("--"))) {
            throw EUsageError(QStringLiteral("unknown option %1").arg(arg));
        } else {
            positional.append(arg);
        }
    }
    // STORE, WORKSTATION, TYPE and OUTPUT are required, and the rest come in key/value pairs. Six
    // positionals carry one pair, while five are refused, naming the last.
    if (positional.size() < 4) {
        throw EUsageError(QStringLiteral("missing argument"));
    }
    if (positional.size() % 2 != 0) {
        throw EUsageError(QStringLiteral("input key \"%1\" has no value").arg(positional.last()));
    }
    // Either both --host and --port are given or neither is.
    if (host.isEmpty() != port.isEmpty()) {
        throw EUsageError(QStringLiteral("--host and --port go together"));
    }
    if (!host.isEmpty() && !ini.isEmpty()) {
        throw EUsageError(QStringLiteral("give either --host and --port or --ini"));
    }
    // Trust options are only meaningful with --host. Conversely, --host without trust is refused
    // because the connection is TLS.
    if (trust.IsConfigured() && host.isEmpty()) {
        throw EUsageError(QStringLiteral("--server-cert and --fingerprint go with --host; the file of --ini names "
                                         "the server's certificate itself"));
    }
    if (!host.isEmpty() && !trust.IsConfigured()) {
        throw EUsageError(QStringLiteral("the connection is TLS: with --host give --server-cert FILE or "
                                         "--fingerprint HEX"));
    }
    // The application object must be a QGuiApplication. This is checked before any connection or
    // login.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr) {
        throw Exception(QStringLiteral("print-report needs fonts: run it in kolm-admin"));
    }

    TDataModuleReport::TEnvironment environment;
    environment.StoreID = ToInteger(positional.at(0), QStringLiteral("store"));
    environment.Machine = positional.at(1);
    const int reportType = ToInteger(positional.at(2), QStringLiteral("report type"));
    // The store and report type are validated before the login is required and its password
    // obtained.
    TAdminLogin::Require(login);
    const QString password = TAdminLogin::Password(login);
    const QString output = positional.at(3);
    VariantList keys;
    // Keys and values alternate as text Variants in command-line order. "Folio 15" becomes the
    // entries "Folio" and "15".
    for (qsizetype i = 4; i < positional.size(); ++i) {
        keys.append(Variant(positional.at(i)));
    }

    // The server is the one of the client's configuration file unless it is named here.
    QTemporaryDir scratch;
    // With --host, a configuration file is written into the temporary directory. It lives until
    // scratch is destroyed at the end of the function, so the connections Print opens later can
    // still read it.
    if (!host.isEmpty()) {
        ini = scratch.filePath(QStringLiteral("Kolm.Inventory.ini"));
        QFile file(ini);
        if (!file.open(QIODevice::WriteOnly)) {
            throw Exception(QStringLiteral("Cannot write \"%1\": %2").arg(ini, file.errorString()));
        }
        // The certificate path is made absolute, or left empty when only a fingerprint was given.
        // Lines end in CRLF.
        file.write(QStringLiteral("[Connection]\r\nHostName=%1\r\nPort=%2\r\nServerCertificate=%3\r\n"
                                  "ServerFingerprint=%4\r\n")
                       .arg(host, port,
                            trust.CertificateFile().isEmpty() ? QString()
                                                              : QFileInfo(trust.CertificateFile()).absoluteFilePath(),
                            trust.FingerprintText())
                       .toUtf8());
    } else if (ini.isEmpty()) {
        // With neither --host nor --ini, the client's default configuration file is used.
        ini = TConfigurationIni::DefaultFileName();
    }
    // A file without remote parameters is refused before any connection is attempted.
    if (TConfigurationIni(ini).RemoteParamsIsEmpty()) {
        throw EUsageError(QStringLiteral("no server: \"%1\" names none; give --host and --port").arg(ini));
    }
    TConnectionIdentity identity{environment.StoreID, environment.Machine, 0};
    {
        // One login for the whole print; the report's connections present its session.
        TRemoteConnection connection(TConfigurationIni(ini), identity);
        // This connection is used only to log in. It is closed, then destroyed at the end of the
        // block, and the token is kept by copy in the lambda.
        connection.Open();
        const QString token = TAdminLogin::LogIn(*connection.SQLConnection(), login, password);
        connection.Close();
        identity.SessionToken = [token] { return token; };
    }
    // Every connection the report opens is built from the same file and a copy of the identity
    // carrying the session token, so none of them logs in again.
    environment.NewConnection = [ini, identity] {
        return std::make_unique<TRemoteConnection>(TConfigurationIni(ini), identity);
    };

    // Written beside the target and renamed at the end: a failed print leaves an existing file as it was.
    QSaveFile file(output);
    // Opening the save file does not yet touch an existing file at the output path.
    if (!file.open(QIODevice::WriteOnly)) {
        throw Exception(QStringLiteral("Cannot write \"%1\": %2").arg(output, file.errorString()));
    }
    TDataModuleReport module(environment);
    module.Print(reportType, keys, reprint, &file);
    // Position 0 after Print means nothing was written, which is taken as a missing template.
    // cancelWriting keeps any existing output file as it was.
    if (file.pos() == 0) {
        file.cancelWriting();
        throw Exception(QStringLiteral("The server holds no template of report type %1 for store %2, workstation %3")
                            .arg(reportType)
                            .arg(environment.StoreID)
                            .arg(environment.Machine));
    }
    // The size is read before commit, while the file is still open.
    const qint64 size = file.pos();
    if (!file.commit()) {
        throw Exception(QStringLiteral("Cannot write \"%1\": %2").arg(output, file.errorString()));
    }
    // Reports the absolute path and the byte count written.
    AOut << QStringLiteral("%1: %2 bytes").arg(QFileInfo(output).absoluteFilePath()).arg(size) << '\n';
    return 0;
}

// Registers print-report with its usage line. The line lists --login, which TAdminLogin::Take
// removes from the arguments.
const TAdminCommandRegistrar PrintReportCommand(
    {QStringLiteral("print-report"),
     QStringLiteral("STORE WORKSTATION TYPE OUTPUT.pdf [KEY VALUE]... [--host HOST --port PORT "
                    "(--server-cert FILE | --fingerprint HEX) | --ini FILE] --login LOGIN [--reprint]"),
     QStringLiteral("Writes a report of the server's templates to a PDF file, without a window."), PrintReport});

} // namespace
