/*
 * Builds SQL text from a template whose placeholders read "{index}" or "{index:type}", the type
 * optionally followed by precision digits. FormatSQL copies the text between placeholders and
 * hands each one to RenderPlaceholder. RenderPlaceholder splits it into an index, a lower-cased
 * type and a precision, checks the index against the value list, and lets Render turn the chosen
 * value into text for that type. The TUtil helpers below quote texts by doubling single quotes,
 * join lines with CR LF, and write dates, times and numbers in fixed patterns.
 */
#include "Exception.h"
#include "FormatFloat.h"
#include "Util.h"

namespace {

// The text with ASCII letters a-z in upper case; accented letters and "ñ" stay as they are.
QString UpperAscii(const QString &AText)
{
    QString result = AText;
    for (QChar &c : result) {
        // The gap 'a' - 'A' is 32, so 'q' (0x71) becomes 'Q' (0x51); nothing outside a-z is
        // touched.
        if (c >= u'a' && c <= u'z') {
            c = QChar(c.unicode() - ('a' - 'A'));
        }
    }
    return result;
}

QString Quoted(const QString &AText)
{
    // "O'Hara" gives 'O''Hara'.
    return u'\'' + TUtil::FixQuote(AText) + u'\'';
}

QString XmlEscaped(const QString &AText)
{
    // Each listed character becomes a numeric reference to its UTF-16 code, so "&" gives "&#38;"
    // and "á" gives "&#225;"; every other character passes through unchanged.
    static const QString special = QStringLiteral("\"&'<>ÁÉÍÑÓÚáéíñóú");
    QString result;
    result.reserve(AText.size());
    for (const QChar c : AText) {
        if (special.contains(c)) {
            result += QStringLiteral("&#%1;").arg(c.unicode());
        } else {
            result += c;
        }
    }
    return result;
}

// The platform's text-to-integer conversion: optional sign, decimal digits (or "$"/"0x" hexadecimal).
int StrToInt(const QString &AText)
{
    bool ok = false;
    int value = 0;
    const QString t = AText.trimmed();
    // Both "$1F" and "0x1f" give 31; a sign before "$" is not taken as hexadecimal and fails the
    // decimal reading.
    if (t.startsWith(u'$')) {
        value = t.mid(1).toInt(&ok, 16);
    } else if (t.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) {
        value = t.mid(2).toInt(&ok, 16);
    } else {
        value = t.toInt(&ok, 10);
    }
    // Empty text, stray characters or a value beyond the int range leave ok false.
    if (!ok) {
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(AText));
    }
    return value;
}

// Whether a value stands for the zero date-time (a Null value never does and fails on conversion later).
bool IsZeroDateTime(const Variant &AValue)
{
    return !AValue.IsNull() && AValue.ToDateTime() == 0;
}

QString Render(const Variant &AValue, const QString &AType, const QString &APrecision)
{
    // Without a type the quotes are doubled but the value is not enclosed, for values placed
    // inside a literal the template already opens.
    if (AType.isEmpty()) {
        return TUtil::FixQuote(AValue.ToString());
    }
    if (AType == u"s") {
        return Quoted(AValue.ToString());
    }
    if (AType == u"sn") {
        // Only Null, Empty and the empty text are written as NULL; a number or a date never is.
        if (AValue.IsEmptyOrNull() || (AValue.Type() == VarType::String && AValue.ToString().isEmpty())) {
            return QStringLiteral("NULL");
        }
        return Quoted(AValue.ToString());
    }
    if (AType == u"su") {
        return Quoted(UpperAscii(AValue.ToString()));
    }
    if (AType == u"lk") {
        // "ab'c" gives '%AB''C%'.
        return QStringLiteral("'%") + TUtil::FixQuote(UpperAscii(AValue.ToString())) + QStringLiteral("%'");
    }
    if (AType == u"d") {
        return Quoted(TUtil::StrDbDate(AValue.ToDateTime()));
    }
    if (AType == u"t") {
        return Quoted(TUtil::StrDbTime(AValue.ToDateTime()));
    }
    if (AType == u"tz") {
        return Quoted(TUtil::StrDbTimeMilliSeconds(AValue.ToDateTime()));
    }
    if (AType == u"dt") {
        return IsZeroDateTime(AValue) ? QStringLiteral("NULL")
                                      : Quoted(TUtil::StrDbDateTime(AValue.ToDateTime()));
    }
    if (AType == u"dtz") {
        return IsZeroDateTime(AValue) ? QStringLiteral("NULL")
                                      : Quoted(TUtil::StrDbDateTimeMilliSeconds(AValue.ToDateTime()));
    }
    if (AType == u"n") {
        // The precision comes from the digits after the type, so "{0:n4}" gives 4. Absent or
        // unreadable digits, such as a number too large for int, give 2.
        bool ok = false;
        int precision = APrecision.toInt(&ok);
        if (!ok || precision < 0) {
            precision = 2;
        }
        const bool blank =
            AValue.IsEmptyOrNull() || (AValue.Type() == VarType::String && AValue.ToString().isEmpty());
        // A blank value counts as 0, so Null at the default precision writes "0.00".
        return TUtil::StrDBNumeric(blank ? 0 : AValue.ToDecimal(), precision);
    }
    if (AType == u"nfq") {
        // The text goes out as it is, with no quote doubling and no enclosing quotes.
        return AValue.ToString();
    }
    if (AType == u"xml") {
        return XmlEscaped(AValue.ToString());
    }
    if (AType == u"json") {
        // Null gives the quoted word "null". Other texts lose their double quotes instead of
        // escaping them: ab"c gives "abc".
        if (AValue.IsNull()) {
            return QStringLiteral("\"null\"");
        }
        QString text = AValue.ToString();
        text.remove(u'"');
        return u'"' + text + u'"';
    }
    // Any other type name, such as an unknown word or a misspelled one, ends here.
    throw Exception(QStringLiteral("Param data type not supported."));
}

QString RenderPlaceholder(const QString &APlaceholder, const VariantList &AValues)
{
    // "1:N12" gives index "1", format "n12", type "n" and precision "12"; "2" alone gives an empty
    // type.
    QString indexText = APlaceholder;
    QString format;
    const qsizetype colon = APlaceholder.indexOf(u':');
    if (colon >= 0) {
        indexText = APlaceholder.left(colon);
        format = APlaceholder.mid(colon + 1).toLower();
    }
    // A format that starts with a digit has no type at all, as in "0:5".
    if (!format.isEmpty() && format.at(0) >= u'0' && format.at(0) <= u'9') {
        throw Exception(QStringLiteral("Param data type invalid."));
    }
    QString type = format;
    QString precision;
    // Everything from the first digit on is the precision, so "n1x" gives "1x", which the "n" type
    // reads as 2; types other than "n" ignore it.
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format.at(i) >= u'0' && format.at(i) <= u'9') {
            type = format.left(i);
            precision = format.mid(i);
            break;
        }
    }
    // The index goes through StrToInt, so "$A" addresses value 10, and unreadable text raises
    // EConvertError.
    const int index = StrToInt(indexText);
    if (index < 0 || index >= AValues.size()) {
        throw Exception(
            QStringLiteral("Parameter index %1 out of range (%2 values).").arg(index).arg(AValues.size()));
    }
    return Render(AValues.at(index), type, precision);
}

} // namespace

QString TUtil::FormatSQL(const QString &AFmt, const VariantList &AValues)
{
    QString result;
    // The 16 characters per value are only a starting estimate; the string grows as needed.
    result.reserve(AFmt.size() + 16 * AValues.size());
    qsizetype pos = 0;
    while (true) {
        // Each "{" runs to the next "}" and there is no escape for a literal brace. A "}" with no
        // "{" before it is copied unchanged, and "{a{b}" yields the placeholder "a{b". As an
        // example, "name = {0:s}" with "O'Hara" gives "name = 'O''Hara'".
        const qsizetype open = AFmt.indexOf(u'{', pos);
        if (open < 0) {
            result += QStringView(AFmt).mid(pos);
            break;
        }
        result += QStringView(AFmt).mid(pos, open - pos);
        const qsizetype close = AFmt.indexOf(u'}', open + 1);
        // A "{" without a closing brace, and an empty "{}", both throw; the message carries the
        // rest of the template after the brace.
        if (close < 0 || close == open + 1) {
            throw Exception(QStringLiteral("Parameter not valid \"%1\".").arg(AFmt.mid(open + 1)));
        }
        result += RenderPlaceholder(AFmt.mid(open + 1, close - open - 1), AValues);
        pos = close + 1;
    }
    return result;
}

QString TUtil::FormatSQL(const QStringList &AFmt, const VariantList &AValues)
{
    // Placeholders in every line index the same value list.
    return FormatSQL(ConcatLn(AFmt), AValues);
}

QString TUtil::ConcatLn(const QStringList &AValues)
{
    return AValues.join(QStringLiteral("\r\n"));
}

QString TUtil::FixQuote(const QString &AText)
{
    QString result = AText;
    return result.replace(u'\'', QStringLiteral("''"));
}

QString TUtil::Replace(const QString &AStr, const QString &AOldStr, const QString &ANewStr)
{
    // An empty search text leaves the text as it is.
    if (AOldStr.isEmpty()) {
        return AStr;
    }
    QString result = AStr;
    return result.replace(AOldStr, ANewStr, Qt::CaseSensitive);
}

QString TUtil::StrDbDate(TDateTime AValue)
{
    return DateTimeUtil::FormatDateTime(QStringLiteral("yyyy-mm-dd"), AValue);
}

QString TUtil::StrDbTime(TDateTime AValue)
{
    return DateTimeUtil::FormatDateTime(QStringLiteral("hh:nn:ss"), AValue);
}

QString TUtil::StrDbTimeMilliSeconds(TDateTime AValue)
{
    return DateTimeUtil::FormatDateTime(QStringLiteral("hh:nn:ss.zzz"), AValue);
}

QString TUtil::StrDbDateTime(TDateTime AValue)
{
    return DateTimeUtil::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), AValue);
}

QString TUtil::StrDbDateTimeMilliSeconds(TDateTime AValue)
{
    return DateTimeUtil::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"), AValue);
}

QString TUtil::StrDBNumeric(Decimal AValue, int APrecition)
{
    // The picture is formatted with "." as separator directly, which is what replacing the regional
    // separator afterwards amounts to, without the risk of a regional "." being the thousands separator.
    FormatSettings settings = FormatSettings::Current();
    settings.DecimalSeparator = u'.';
    // A negative precision counts as 0. A precision of 2 gives the picture "0.00", so 1234.567
    // becomes "1234.57", with no grouping because the picture has no ",".
    const QString picture = QStringLiteral("0.") + QString(std::max(0, APrecition), u'0');
    return FormatFloat(picture, AValue, settings);
}
