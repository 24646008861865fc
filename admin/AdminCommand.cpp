/*
 * Keeps the command table of kolm-admin and runs a command line against it. Registrars add entries
 * to one map that is built on first use and keyed by name, so All and UsageText list commands in
 * name order, and registering a name again replaces the earlier entry. Run picks the command named
 * by the first argument and passes it the remaining arguments. It turns each kind of thrown error
 * into a message on AErr and an exit status of 1 or 2. Handlers call TakeOption to strip options
 * before they read positional words, and Printable escapes outside text before it reaches a
 * terminal.
 */
#include "AdminCommand.h"

#include <algorithm>
#include <map>

namespace {
// Built on first use, so registrars of any translation unit may run in any order.
std::map<QString, TAdminCommand> &Table() {
    static std::map<QString, TAdminCommand> table;
    return table;
}

QString UsageLine(const TAdminCommand &ACommand) {
    // trimmed drops the trailing space when Arguments is empty, so a command "version" with no
    // arguments gives "kolm-admin version".
    return QStringLiteral("kolm-admin %1 %2").arg(ACommand.Name, ACommand.Arguments).trimmed();
}
} // namespace

void TAdminCommands::Register(const TAdminCommand &ACommand) {
    // Assignment rather than insert, so a second command with the same name overwrites the first.
    Table()[ACommand.Name] = ACommand;
}

QList<TAdminCommand> TAdminCommands::All() {
    QList<TAdminCommand> result;
    // std::map iterates in key order, which is what makes the result sorted by name.
    for (const auto &[name, command] : Table()) {
        result.append(command);
    }
    return result;
}

const TAdminCommand *TAdminCommands::Find(const QString &AName) {
    const auto it = Table().find(AName);
    return it == Table().end() ? nullptr : &it->second;
}

QString TAdminCommands::UsageText() {
    QString text = QStringLiteral("Usage: kolm-admin COMMAND [ARGUMENTS...]\n\nCommands:\n");
    const QList<TAdminCommand> commands = All();
    qsizetype width = 0;
    for (const TAdminCommand &c : commands) {
        // The widest "name arguments" text sets the column: "ping [HOST] [PORT]" (18 characters)
        // beside "version" (7) gives width 18, so every description starts in the same column.
        width = std::max(width, (c.Name + u' ' + c.Arguments).trimmed().size());
    }
    for (const TAdminCommand &c : commands) {
        // A negative field width pads on the right, which left-aligns the first column.
        text += QStringLiteral("  %1  %2\n")
                    .arg((c.Name + u' ' + c.Arguments).trimmed(), -int(width), u' ')
                    .arg(c.Description);
    }
    text += QStringLiteral("\nExit status: 0 success, 1 the command failed, 2 bad arguments.\n");
    return text;
}

int TAdminCommands::Run(const QStringList &AArguments, QTextStream &AOut, QTextStream &AErr) {
    if (AArguments.isEmpty()) {
        AErr << "kolm-admin: no command given\n\n" << UsageText();
        AErr.flush();
        return 2;
    }
    const QString name = AArguments.first();
    // The help words are checked before the table, so they answer even if a command of that name
    // were registered.
    if (name == u"help" || name == u"--help" || name == u"-h") {
        AOut << UsageText();
        AOut.flush();
        return 0;
    }
    const TAdminCommand *command = Find(name);
    if (command == nullptr) {
        AErr << "kolm-admin: unknown command \"" << name << "\"\n\n" << UsageText();
        AErr.flush();
        return 2;
    }
    // Only the three caught kinds of error become statuses; any other thrown type leaves Run.
    int status = 1;
    try {
        // mid(1) drops the command name, so handlers see only their own arguments.
        status = command->Handler(AArguments.mid(1), AOut);
    } catch (const EUsageError &e) {
        // This handler must stay ahead of the Exception one, its base class, or bad arguments
        // would end with status 1 and no usage line.
        AErr << "kolm-admin " << name << ": " << Printable(e.Message()) << "\nUsage: " << UsageLine(*command)
             << '\n';
        status = 2;
    } catch (const Exception &e) {
        AErr << "kolm-admin " << name << ": " << e.ClassName() << ": " << Printable(e.Message()) << '\n';
        status = 1;
    } catch (const std::exception &e) {
        AErr << "kolm-admin " << name << ": " << Printable(QString::fromUtf8(e.what())) << '\n';
        status = 1;
    }
    // Both streams are flushed on every path, so anything the handler wrote before failing still
    // appears.
    AOut.flush();
    AErr.flush();
    return status;
}

std::optional<QString> TAdminCommands::TakeOption(QStringList &AArgs, const QString &AName,
                                                  const QString &AMissingValue) {
    std::optional<QString> value;
    // i advances only past non-matching words, because after a removal the next word has moved to
    // index i.
    for (qsizetype i = 0; i < AArgs.size();) {
        if (AArgs.at(i) != AName) {
            ++i;
            continue;
        }
        if (i + 1 >= AArgs.size()) {
            throw EUsageError(AMissingValue.isEmpty() ? QStringLiteral("%1 needs a value").arg(AName)
                                                      : AMissingValue);
        }
        // Later occurrences overwrite earlier ones: "--x a --x b" yields "b", and all four words
        // are removed.
        value = AArgs.at(i + 1);
        AArgs.remove(i, 2);
    }
    return value;
}

QString TAdminCommands::Printable(const QString &AText) {
    QString result;
    result.reserve(AText.size());
    for (const QChar c : AText) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\n':
            result += QStringLiteral("\\n");
            continue;
        case u'\r':
            result += QStringLiteral("\\r");
            continue;
        case u'\t':
            result += QStringLiteral("\\t");
            continue;
        case 0x1B:
            result += QStringLiteral("\\e");
            continue;
        default:
            break;
        }
        // The remaining C0 controls and DEL become two hex digits, for example U+0007 becomes
        // \x07.
        if (u < 0x20 || u == 0x7F) {
            result += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        } else if ((u >= 0x80 && u <= 0x9F) || u == 0x2028 || u == 0x2029 || (u >= 0x202A && u <= 0x202E) ||
                   (u >= 0x2066 && u <= 0x2069)) {
            // C1 controls, line separators and the bidirectional overrides that reorder what is shown.
            result += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        } else {
            // Characters are visited one UTF-16 unit at a time, and surrogate halves reach this
            // branch, so surrogate pairs are copied intact.
            result += c;
        }
    }
    return result;
}
