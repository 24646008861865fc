#pragma once

#include "Exception.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <functional>
#include <optional>

/// Bad arguments of a command: kolm-admin prints the message and the command's usage and exits with 2.
class EUsageError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EUsageError"); }
};

/// One command of kolm-admin.
struct TAdminCommand {
    /// The word that selects it ("encrypt-password").
    QString Name;
    /// Its arguments as shown in the usage text ("TEXT", "AMOUNT [CURRENCY] [LANGUAGE]").
    QString Arguments;
    /// One line saying what it does.
    QString Description;
    /// Runs it with the arguments after the command name; writes its result to AOut and returns the exit
    /// status. Throws `EUsageError` for bad arguments; any other error ends the tool with status 1.
    std::function<int(const QStringList &AArgs, QTextStream &AOut)> Handler;
};

/// The command table of kolm-admin. Each source file adds its commands with a `TAdminCommandRegistrar`
/// at namespace scope, so a new command needs no change anywhere else:
///
///     static const TAdminCommandRegistrar PingCommand({"ping", "[HOST] [PORT]", "Checks the server.",
///     Ping});
class TAdminCommands {
public:
    TAdminCommands() = delete;

    static void Register(const TAdminCommand &ACommand);
    /// All commands, sorted by name.
    static QList<TAdminCommand> All();
    /// The command of that name, or nullptr.
    static const TAdminCommand *Find(const QString &AName);
    /// The complete usage text.
    static QString UsageText();
    /// Runs a command line (without the program name): 0 on success, 1 when the command failed, 2 for
    /// bad arguments (with usage on AErr). "help", "--help" and "-h" print the usage and return 0. Error
    /// texts are printed through `Printable`: they may come from a server.
    static int Run(const QStringList &AArguments, QTextStream &AOut, QTextStream &AErr);

    /// A text from outside (a server's error, a value of a row) as it may go to a terminal: control
    /// characters are written as escapes ("\n", "\r", "\t", "\e", "\xNN", "\uNNNN"), so that they cannot
    /// move the cursor, change colours or fake further lines.
    static QString Printable(const QString &AText);

    /// Takes every "ANAME VALUE" pair out of `AArgs` and returns the last value, or nothing when the option
    /// is absent. An option without a value raises `EUsageError` with `AMissingValue` (by default "ANAME
    /// needs a value").
    static std::optional<QString> TakeOption(QStringList &AArgs, const QString &AName,
                                             const QString &AMissingValue = {});
};

/// Adds a command to the table when the program starts.
struct TAdminCommandRegistrar {
    explicit TAdminCommandRegistrar(const TAdminCommand &ACommand) { TAdminCommands::Register(ACommand); }
};
