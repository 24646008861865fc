/*
 * Builds and parses the text of business-rule errors. Each public constructor of
 * EBusinessRuleException settles its message and its data text, then delegates to the private
 * constructor. The message is either taken as given, looked up in the catalogue by code, or filled
 * in with TUtil::FormatSQL. The private constructor hands the marker-plus-JSON payload to
 * Exception and keeps the separate parts. ParseBusinessRuleError reverses this with QJsonDocument
 * and reads each member back as text.
 */
#include "BusinessRule.h"

#include "BusinessRuleMessages.h"
#include "Util.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {
// JSON string contents: the double quote is escaped as the payload format requires. Backslashes and
// control characters are escaped too, so that messages holding them (paths, several lines) still read
// back as valid JSON; every other character, accented letters included, is written as it is.
QString JsonText(const QString &AText)
{
    QString out;
    out.reserve(AText.size() + 8);
    // Escapes character by character: the text He said "hi" becomes He said \"hi\", and a line
    // break becomes the two characters \n.
    for (QChar c : AText) {
        switch (c.unicode()) {
        case u'"': out += QStringLiteral("\\\""); break;
        case u'\\': out += QStringLiteral("\\\\"); break;
        case u'\n': out += QStringLiteral("\\n"); break;
        case u'\r': out += QStringLiteral("\\r"); break;
        case u'\t': out += QStringLiteral("\\t"); break;
        default:
            if (c.unicode() < 0x20) {
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            } else {
                out += c;
            }
        }
    }
    return out;
}

// Items raises EListError for an unknown code, so a constructor that calls this throws EListError
// instead of building the business-rule exception.
QString CatalogueEntry(int ACode)
{
    return BusinessRuleMessages().Items(ACode);
}

// Reads a member as text whatever its JSON type, so a payload whose Code arrives as a number still
// parses. 999 gives "999", 2.5 gives "2.5" (format 'g', 17 digits) and true gives "true". Null,
// arrays and objects give an empty string.
QString MemberText(const QJsonValue &AValue)
{
    switch (AValue.type()) {
    case QJsonValue::String: return AValue.toString();
    case QJsonValue::Double: {
        const double d = AValue.toDouble();
        // A round trip through qint64 that gives back the same value marks a whole number, which
        // is then printed without a decimal part.
        if (d == static_cast<double>(static_cast<qint64>(d))) {
            return QString::number(static_cast<qint64>(d));
        }
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Bool: return AValue.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default: return {};
    }
}
} // namespace

QString EBusinessRuleException::Payload(int ACode, const QString &AData, const QString &AMsg)
{
    // Code is written as a JSON string, not a number. For code 1005, empty data and the message
    // Venta "A1" the result is the marker followed by {"Code":"1005","Data":"","Msg":"Venta
    // \"A1\""}.
    return Marker() + QStringLiteral("{\"Code\":\"") + QString::number(ACode) + QStringLiteral("\",\"Data\":\"") +
           JsonText(AData) + QStringLiteral("\",\"Msg\":\"") + JsonText(AMsg) + QStringLiteral("\"}");
}

// The unnamed int only sets this signature apart from the public overloads. The base Exception is
// built first, so Payload reads AData and AMsg before they are moved into FData and FMsg.
EBusinessRuleException::EBusinessRuleException(int ACode, QString AData, QString AMsg, int)
    : Exception(Payload(ACode, AData, AMsg)), FCode(ACode), FData(std::move(AData)), FMsg(std::move(AMsg))
{
}

// A message without a code is written with Code "0".
EBusinessRuleException::EBusinessRuleException(const QString &Msg) : EBusinessRuleException(0, QString(), Msg, 0) {}

EBusinessRuleException::EBusinessRuleException(const QString &Msg, const VariantList &Values)
    : EBusinessRuleException(0, QString(), TUtil::FormatSQL(Msg, Values), 0)
{
}

// The message is the catalogue template itself, with its placeholders left unfilled.
EBusinessRuleException::EBusinessRuleException(int Code)
    : EBusinessRuleException(Code, QString(), CatalogueEntry(Code), 0)
{
}

EBusinessRuleException::EBusinessRuleException(int Code, const TData &Data)
    : EBusinessRuleException(Code, Data.Text(), CatalogueEntry(Code), 0)
{
}

EBusinessRuleException::EBusinessRuleException(int Code, const QString &Msg)
    : EBusinessRuleException(Code, QString(), Msg, 0)
{
}

EBusinessRuleException::EBusinessRuleException(int Code, const QString &Msg, const TData &Data)
    : EBusinessRuleException(Code, Data.Text(), Msg, 0)
{
}

EBusinessRuleException::EBusinessRuleException(int Code, const VariantList &Values)
    : EBusinessRuleException(Code, QString(), TUtil::FormatSQL(CatalogueEntry(Code), Values), 0)
{
}

EBusinessRuleException::EBusinessRuleException(int Code, const TData &Data, const VariantList &Values)
    : EBusinessRuleException(Code, Data.Text(), TUtil::FormatSQL(CatalogueEntry(Code), Values), 0)
{
}

EBusinessRuleException::EBusinessRuleException(int Code, const QString &Msg, const VariantList &Values)
    : EBusinessRuleException(Code, QString(), TUtil::FormatSQL(Msg, Values), 0)
{
}

EBusinessRuleException::EBusinessRuleException(int Code, const QString &Msg, const TData &AData,
                                               const VariantList &Values)
    : EBusinessRuleException(Code, AData.Text(), TUtil::FormatSQL(Msg, Values), 0)
{
}

TBusinessRuleException ParseBusinessRuleError(const QString &AText)
{
    TBusinessRuleException result;
    const QString marker = EBusinessRuleException::Marker();
    // Only the first occurrence of the marker counts, and any text before it is ignored.
    const qsizetype pos = AText.indexOf(marker);
    if (pos < 0) {
        return result;
    }
    QJsonParseError error;
    // Everything after the marker goes to the parser, so text after the closing brace makes the
    // parse fail, and the result then has three empty parts.
    const QJsonDocument document = QJsonDocument::fromJson(AText.mid(pos + marker.size()).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return result;
    }
    const QJsonObject object = document.object();
    if (object.isEmpty()) {
        return result;
    }
    // A missing member stays empty, and so does one whose value is not a string, number or bool.
    if (object.contains(QLatin1StringView("Code"))) {
        result.Code = MemberText(object.value(QLatin1StringView("Code")));
    }
    if (object.contains(QLatin1StringView("Msg"))) {
        result.Msg = MemberText(object.value(QLatin1StringView("Msg")));
    }
    if (object.contains(QLatin1StringView("Data"))) {
        result.Data = MemberText(object.value(QLatin1StringView("Data")));
    }
    return result;
}
