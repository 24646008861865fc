// Commands over the shared library: passwords, digests, amounts in words and SQL templates.

#include "AdminCommand.h"
#include "CryptoServices.h"
#include "Util.h"

#include <QDateTime>
#include <QRegularExpression>
#include <cmath>

namespace {

// Throws a usage error unless the count lies between AMin and AMax inclusive. Too few is checked
// first, so with AMin 2 and AMax 2 an empty list reports "missing argument".
void ExpectCount(const QStringList &AArgs, qsizetype AMin, qsizetype AMax) {
    if (AArgs.size() < AMin) {
        throw EUsageError(QStringLiteral("missing argument"));
    }
    if (AArgs.size() > AMax) {
        throw EUsageError(QStringLiteral("too many arguments"));
    }
}

// Takes exactly one argument and prints, on one line, what TCryptoServices::Encrypt returns for
// it. The 0 returned is the command's exit status.
int EncryptPassword(const QStringList &AArgs, QTextStream &AOut) {
    ExpectCount(AArgs, 1, 1);
    AOut << TCryptoServices::Encrypt(AArgs.at(0)) << '\n';
    return 0;
}

int Decrypt(const QStringList &AArgs, QTextStream &AOut) {
    ExpectCount(AArgs, 1, 1);
    // The library turns anything into some text; here a mistyped value should say so instead.
    static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
    // The value is trimmed before the check, so spaces around a pasted value do not make it fail.
    const QString value = AArgs.at(0).trimmed();
    // The pattern accepts whole pairs of hex digits only, so "ABC" is refused. The empty string
    // also matches.
    if (!hex.match(value).hasMatch()) {
        throw EUsageError(QStringLiteral("\"%1\" is not an even number of hexadecimal digits").arg(value));
    }
    // An empty value passes both checks and goes on to Decrypt. A non-empty one needs at least 8
    // digits: "A1B2C3" is refused, while "A1B2C3D4" goes through.
    if (!value.isEmpty() && value.size() < 8) {
        throw EUsageError(QStringLiteral("an encrypted value has at least 8 hexadecimal digits"));
    }
    AOut << TCryptoServices::Decrypt(value) << '\n';
    return 0;
}

// The algorithm name is lower-cased before the comparisons, so "SHA256" and "sha256" choose the
// same digest. The text to hash is the second argument exactly as given.
int Hash(const QStringList &AArgs, QTextStream &AOut) {
    ExpectCount(AArgs, 2, 2);
    const QString algorithm = AArgs.at(0).toLower();
    if (algorithm == u"md5") {
        AOut << TCryptoServices::Hash_MD5(AArgs.at(1)) << '\n';
    } else if (algorithm == u"sha1") {
        AOut << TCryptoServices::Hash_SHA1(AArgs.at(1)) << '\n';
    } else if (algorithm == u"sha256") {
        AOut << TCryptoServices::Hash_SHA256(AArgs.at(1)) << '\n';
    } else {
        // The message quotes the argument as typed, not the lower-cased form.
        throw EUsageError(QStringLiteral("unknown algorithm \"%1\" (md5, sha1 or sha256)").arg(AArgs.at(0)));
    }
    return 0;
}

// Takes one to three arguments: the amount, then an optional currency that defaults to MXN, then
// an optional language that defaults to an empty string.
int AmountInWords(const QStringList &AArgs, QTextStream &AOut) {
    ExpectCount(AArgs, 1, 3);
    // Written with "." whatever the regional settings; at most four decimals, like a currency value.
    static const QRegularExpression number(QStringLiteral("^[-+]?\\d{1,15}(\\.\\d{1,4})?$"));
    const QString text = AArgs.at(0).trimmed();
    if (!number.match(text).hasMatch()) {
        throw EUsageError(
            QStringLiteral("\"%1\" is not an amount (digits, optionally \".\" and up to 4 decimals)")
                .arg(text));
    }
    // The pattern has already matched the whole text, so it holds only a sign, digits and a dot.
    // toLatin1 loses nothing, and the end pointer is not needed.
    const Decimal amount = std::strtold(text.toLatin1().constData(), nullptr);
    // Fifteen digits can exceed this bound, so the pattern alone is not enough. "999999999999999"
    // passes the pattern but is refused here.
    if (std::fabs(amount) > 922337203685477.5807L) {
        throw EUsageError(QStringLiteral("\"%1\" is beyond the range of a currency value").arg(text));
    }
    const QString currency = AArgs.size() > 1 ? AArgs.at(1) : QStringLiteral("MXN");
    const QString language = AArgs.size() > 2 ? AArgs.at(2) : QString();
    // An explicitly empty currency skips the check and is passed on empty. The comparison is
    // case-sensitive, so "usd" is refused.
    if (!currency.isEmpty() && !QStringList({"MXN", "USD", "EUR", "PEN"}).contains(currency)) {
        throw EUsageError(QStringLiteral("unknown currency \"%1\" (MXN, USD, EUR or PEN)").arg(currency));
    }
    AOut << TUtil::CantidadConLetra(amount, currency, language) << '\n';
    return 0;
}

// A typed value of the command line: int:5, num:2.5, text:abc, date:2020-03-01T10:30:00, null.
Variant ParseValue(const QString &AText) {
    // The exact word "null" is tested before splitting, because it has no colon.
    if (AText == u"null") {
        return Variant::Null();
    }
    // Only the first colon splits, so "text:a:b" gives the body "a:b". Without a colon the kind
    // stays empty and falls through to the final error.
    const qsizetype colon = AText.indexOf(u':');
    const QString kind = colon < 0 ? QString() : AText.left(colon);
    const QString body = colon < 0 ? QString() : AText.mid(colon + 1);
    // The body is taken verbatim, so "text:" yields an empty string.
    if (kind == u"text") {
        return Variant(body);
    }
    if (kind == u"int") {
        bool ok = false;
        // toLongLong fails on an empty body, a decimal point or a value beyond qint64. Each of
        // these is reported as not an integer.
        const qint64 v = body.toLongLong(&ok);
        if (!ok) {
            throw EUsageError(QStringLiteral("\"%1\" is not an integer").arg(AText));
        }
        return Variant(v);
    }
    if (kind == u"num") {
        // Accepts "2", "2.", ".5" and "-2.5". Refuses "1e3" and "2,5".
        static const QRegularExpression number(QStringLiteral("^[-+]?(\\d+(\\.\\d*)?|\\.\\d+)$"));
        if (!number.match(body).hasMatch()) {
            throw EUsageError(QStringLiteral("\"%1\" is not a number (use \".\" for decimals)").arg(AText));
        }
        return Variant(static_cast<Decimal>(std::strtold(body.toLatin1().constData(), nullptr)));
    }
    if (kind == u"date") {
        // A full date-time is tried first, with milliseconds allowed. If that fails, the body is
        // retried as a plain ISO date, which yields a date Variant rather than a date-time. Only
        // when both parses fail is it a usage error.
        QDateTime dt = QDateTime::fromString(body, Qt::ISODateWithMs);
        if (!dt.isValid()) {
            const QDate d = QDate::fromString(body, Qt::ISODate);
            if (d.isValid()) {
                return Variant::FromQDate(d);
            }
            throw EUsageError(
                QStringLiteral("\"%1\" is not a date (yyyy-mm-dd or yyyy-mm-ddThh:mm:ss)").arg(AText));
        }
        return Variant::FromQDateTime(dt);
    }
    // Unknown prefixes such as "bool:1" and bare words such as "5" end here.
    throw EUsageError(
        QStringLiteral("\"%1\" is not a typed value (int:, num:, text:, date: or null)").arg(AText));
}

// The template comes first, followed by up to 999 typed values. Every value is parsed before
// FormatSQL runs, so a malformed value is reported before the template is looked at.
int FormatSql(const QStringList &AArgs, QTextStream &AOut) {
    ExpectCount(AArgs, 1, 1000);
    VariantList values;
    // Starting at 1 skips the template, so the values keep their command-line order.
    for (qsizetype i = 1; i < AArgs.size(); ++i) {
        values.append(ParseValue(AArgs.at(i)));
    }
    try {
        AOut << TUtil::FormatSQL(AArgs.at(0), values) << '\n';
    } catch (const Exception &e) {
        // A template that does not fit its values is a bad argument, not a failure of the tool.
        throw EUsageError(e.Message());
    }
    return 0;
}

// Each registrar is a namespace-scope constant, built during static initialization from the
// command name, its usage line, a description and the handler above.
const TAdminCommandRegistrar EncryptPasswordCommand(
    {QStringLiteral("encrypt-password"), QStringLiteral("TEXT"),
     QStringLiteral("Encrypts a password as the user table stores it."), EncryptPassword});
const TAdminCommandRegistrar DecryptCommand({QStringLiteral("decrypt"), QStringLiteral("VALUE"),
                                             QStringLiteral("Decrypts a stored (hexadecimal) value."),
                                             Decrypt});
const TAdminCommandRegistrar HashCommand({QStringLiteral("hash"), QStringLiteral("{md5|sha1|sha256} TEXT"),
                                          QStringLiteral("Digest of the text in upper-case hexadecimal."),
                                          Hash});
const TAdminCommandRegistrar AmountInWordsCommand(
    {QStringLiteral("amount-in-words"), QStringLiteral("AMOUNT [CURRENCY] [LANGUAGE]"),
     QStringLiteral("Amount in words; CURRENCY MXN (default), USD, EUR or PEN; LANGUAGE ENU for English."),
     AmountInWords});
const TAdminCommandRegistrar FormatSqlCommand(
    {QStringLiteral("format-sql"), QStringLiteral("TEMPLATE [VALUE...]"),
     QStringLiteral(
         "Fills an SQL template; values int:5, num:2.5, text:abc, date:2020-03-01T10:30:00, null."),
     FormatSql});

} // namespace
