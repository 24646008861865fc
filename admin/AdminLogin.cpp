/*
 * Handles the login of kolm-admin: Take and Require check the --login option, Password reads
 * KOLM_PASSWORD or prompts on the terminal, and LogIn sends both over an open connection. LogIn
 * turns the server's refusal codes into readable reasons and raises them as Exception.
 */
#include "AdminLogin.h"

#include "AdminCommand.h"
#include "SQLConnection.h"

#include <QTextStream>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

// Reads one line from the terminal on standard input with echo off; the terminal is restored on every path.
QString PromptWithoutEcho(const QString &ALogin) {
    // The prompt goes to stderr, which keeps standard output free for the command's result.
    std::fprintf(stderr, "Password for %s: ", ALogin.toLocal8Bit().constData());
    std::fflush(stderr);
    termios saved{};
    // When stdin is not a terminal, tcgetattr fails, so echo is left untouched and nothing is
    // restored afterwards.
    const bool restore = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (restore) {
        termios silent = saved;
        silent.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH discards input typed before the prompt, so it does not become part of the
        // password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    QByteArray line;
    // Reads byte by byte up to a newline or end of input; end of input with nothing typed yields
    // an empty password.
    for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin)) {
        line.append(char(c));
    }
    if (restore) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    }
    std::fprintf(stderr, "\n");
    // A terminal that sends CR LF leaves a CR before the newline, and it is removed here.
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return QString::fromLocal8Bit(line);
}

} // namespace

QString TAdminLogin::Usage() {
    return QStringLiteral("--login LOGIN");
}

QString TAdminLogin::Take(QStringList &AArgs) {
    const QString missing = QStringLiteral("--login needs the user's login");
    const std::optional<QString> login =
        TAdminCommands::TakeOption(AArgs, QStringLiteral("--login"), missing);
    // A value of only spaces counts as missing: --login " " fails just like --login with no value.
    if (login && login->trimmed().isEmpty()) {
        throw EUsageError(missing);
    }
    // Without the option the result is empty, and Require decides later whether that is allowed.
    return login.value_or(QString());
}

void TAdminLogin::Require(const QString &ALogin) {
    if (ALogin.isEmpty()) {
        throw EUsageError(QStringLiteral("--login LOGIN is required: the server answers only logged-in users "
                                         "(the password comes from KOLM_PASSWORD or a prompt)"));
    }
}

QString TAdminLogin::Password(const QString &ALogin) {
    // The variable wins even when it is set to an empty string, since only its presence is
    // checked.
    if (qEnvironmentVariableIsSet("KOLM_PASSWORD")) {
        return qEnvironmentVariable("KOLM_PASSWORD");
    }
    if (!isatty(STDIN_FILENO)) {
        throw Exception(
            QStringLiteral("No password for %1: set KOLM_PASSWORD, or run kolm-admin on a terminal to "
                           "be asked for it")
                .arg(ALogin));
    }
    return PromptWithoutEcho(ALogin);
}

QString TAdminLogin::LogIn(TSQLConnection &AConnection, const QString &ALogin, const QString &APassword) {
    // The login is sent trimmed and upper-cased, so " admin" becomes "ADMIN"; the password is sent
    // unchanged.
    const TWireLoginReply reply = AConnection.Login(ALogin.trimmed().toUpper(), APassword);
    if (reply.Outcome == QLatin1String(TWireProtocol::LoginOk)) {
        return reply.Session;
    }
    QString reason;
    if (reply.Outcome == QLatin1String(TWireProtocol::LoginUnknownUser)) {
        reason = QStringLiteral("the user does not exist");
    } else if (reply.Outcome == QLatin1String(TWireProtocol::LoginWrongPassword)) {
        reason = QStringLiteral("wrong password");
    } else if (reply.Outcome == QLatin1String(TWireProtocol::LoginInactive)) {
        reason = QStringLiteral("the user is inactive");
    } else {
        reason = QStringLiteral("the server answered \"%1\"").arg(reply.Outcome);
    }
    throw Exception(QStringLiteral("Login of %1 refused: %2").arg(ALogin, reason));
}
