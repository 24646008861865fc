/*
 * Static helpers shared across the program. They read the version text that each linked executable
 * embeds after a marker, and convert Variants leniently to zero, false or empty instead of
 * raising. They also build number and currency display patterns from the current format settings,
 * round amounts, create UUIDs and validate RFC, NIT and EAN-13 check characters. Further helpers
 * pad and parse text, convert dates and JSON, read bytes, streams and files, report memory and
 * console output, and scale picture sizes. The only state kept between calls is NewUUID's
 * per-thread random block.
 */
#include "Util.h"

#include "AnsiCodePage.h"
#include "Exception.h"
#include "FormatFloat.h"
#include "FormatSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QRandomGenerator>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// The version resource of every executable that links this file: a marker followed by the version. It
// lives in a section of its own and is kept even though nothing refers to it.
extern "C" __attribute__((used, section(".kolm_version"))) const char KolmVersionResource[] =
    "\x7fKOLMVERSION=" KOLM_VERSION_STRING ".0";

namespace {
bool IsAsciiDigit(QChar AChar) {
    return AChar >= u'0' && AChar <= u'9';
}

QString Zeros(int ACount) {
    return QString(std::abs(ACount), u'0');
}
} // namespace

// Line breaks of any style become CRLF. Several lines get an empty first line, so "a\r\nb\r\n"
// with indent 2 gives "  \r\n  a\r\n  b", while a single line "x" gives "  x". The indent is
// clamped to 0..255.
QString TUtil::AddIndent(const QString &AText, int AIndent) {
    if (AText.isEmpty()) {
        return {};
    }
    static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|\\r|\\n"));
    QStringList lines = AText.split(lineBreak);
    if (lines.size() > 1 && lines.last().isEmpty()) {
        lines.removeLast(); // a final line break ends the last line, it does not open a new one
    }
    if (lines.size() > 1) {
        lines.prepend(QString());
    }
    const QString indent(std::clamp(AIndent, 0, 255), u' ');
    for (QString &line : lines) {
        line.prepend(indent);
    }
    return lines.join(QStringLiteral("\r\n"));
}

QString TUtil::GetModuleFileName() {
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationFilePath();
    }
    // Before (or without) an application object the kernel still knows the executable.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString TUtil::GetCurrentDir() {
    const QString folder = QCoreApplication::instance() != nullptr
                               ? QCoreApplication::applicationDirPath()
                               : QFileInfo(GetModuleFileName()).absolutePath();
    // The result always ends in a separator, converted to native form.
    return QDir::toNativeSeparators(folder.endsWith(u'/') ? folder : folder + u'/');
}

QString TUtil::GetModuleName() {
    return QFileInfo(GetModuleFileName()).completeBaseName();
}

QString TUtil::GetVersionFromFile(const QString &AFileName) {
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray content = file.readAll();
    // Built at run time so that the searched-for text is not itself a marker in the binary.
    QByteArray marker("\x7f");
    marker += "KOLM";
    marker += "VERSION=";
    const qsizetype at = content.indexOf(marker);
    if (at < 0) {
        return {};
    }
    const qsizetype start = at + marker.size();
    const qsizetype end = content.indexOf('\0', start);
    const QString text = QString::fromLatin1(content.mid(start, (end < 0 ? content.size() : end) - start));
    static const QRegularExpression shape(QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)\\.(\\d+)$"));
    const QRegularExpressionMatch m = shape.match(text);
    if (!m.hasMatch()) {
        return {};
    }
    return QStringLiteral("%1.%2.%3.%4")
        .arg(m.captured(1).toInt())
        .arg(m.captured(2).toInt())
        .arg(m.captured(3).toInt())
        .arg(m.captured(4).toInt());
}

QString TUtil::GetVersion() {
    const QString version = GetVersionFromFile(GetModuleFileName());
    // A stripped or unreadable executable still has the version it was built with.
    return version.isEmpty() ? QString::fromLatin1(KolmVersionResource + 13) : version;
}

QString TUtil::GetMyInfo() {
    return GetModuleName() + u' ' + GetVersion();
}

// ---- Conversions ----------------------------------------------------------------------------------------

int TUtil::VarToInt(const Variant &AValue) {
    const qint64 v = VarToInt64(AValue);
    // A value outside the int range gives 0, not a clamped value.
    return v < INT_MIN || v > INT_MAX ? 0 : static_cast<int>(v);
}

qint64 TUtil::VarToInt64(const Variant &AValue) {
    if (AValue.IsEmptyOrNull()) {
        return 0;
    }
    // Strings are trimmed and parsed as base-10 integers only, so " 42 " gives 42, while "4.2" or
    // "12abc" give 0.
    if (AValue.Type() == VarType::String) {
        bool ok = false;
        const qint64 v = AValue.ToString().trimmed().toLongLong(&ok, 10);
        return ok ? v : 0;
    }
    try {
        return AValue.ToInt64();
    } catch (const Exception &) {
        return 0;
    }
}

Decimal TUtil::VarToExtended(const Variant &AValue) {
    if (AValue.IsEmptyOrNull()) {
        return 0;
    }
    try {
        return AValue.ToDecimal();
    } catch (const Exception &) {
        return 0;
    }
}

TDateTime TUtil::VarToDate(const Variant &AValue) {
    if (AValue.IsEmptyOrNull()) {
        return DateTimeUtil::ZeroDateTime;
    }
    try {
        return AValue.ToDateTime();
    } catch (const Exception &) {
        return DateTimeUtil::ZeroDateTime;
    }
}

bool TUtil::VarToBoolean(const Variant &AValue) {
    if (AValue.IsEmptyOrNull()) {
        return false;
    }
    try {
        return AValue.ToBool();
    } catch (const Exception &) {
        return false;
    }
}

QString TUtil::VarToString(const Variant &AValue) {
    if (AValue.IsEmptyOrNull()) {
        return {};
    }
    // Bytes are read as UTF-8 text rather than converted by the Variant.
    if (AValue.Type() == VarType::Bytes) {
        return QString::fromUtf8(AValue.ToBytes());
    }
    try {
        return AValue.ToString();
    } catch (const Exception &) {
        return {};
    }
}

// ---- Display texts --------------------------------------------------------------------------------------

QString TUtil::FormatIntegerDisplay() {
    return QStringLiteral("0");
}

QString TUtil::FormatDecimalDisplay() {
    // Zeros takes the absolute count, so DisplayDecimals 2 gives "0.00".
    return QStringLiteral("0.") + Zeros(DisplayDecimals);
}

QString TUtil::FormatNumericDisplay() {
    return QStringLiteral("#,##0.") + Zeros(DisplayDecimals);
}

QString TUtil::FormatPercentageDisplay() {
    return FormatNumericDisplay() + QStringLiteral(" %");
}

// CurrencyFormat places the quoted currency text around the number pattern. With "$" and two
// decimals, 0 gives "$"#,##0.00 and 1 gives #,##0.00"$". 2 adds a space after the symbol, and 3 a
// space before it. Any other value falls back to the first form.
QString TUtil::FormatCurrencyDisplay() {
    const FormatSettings fs = FormatSettings::Current();
    const QString symbol = u'"' + fs.CurrencyString + u'"';
    const QString number = FormatNumericDisplay();
    switch (fs.CurrencyFormat) {
    case 1:
        return number + symbol;
    case 2:
        return symbol + u' ' + number;
    case 3:
        return number + u' ' + symbol;
    default:
        return symbol + number;
    }
}

QString TUtil::FormatDateDisplay() {
    return FormatSettings::Current().ShortDateFormat;
}

QString TUtil::StrInteger(Decimal AValue) {
    return FormatFloat(FormatIntegerDisplay(), AValue);
}

QString TUtil::StrDecimal(Decimal AValue) {
    return FormatFloat(FormatDecimalDisplay(), AValue);
}

QString TUtil::StrNumeric(Decimal AValue) {
    return FormatFloat(FormatNumericDisplay(), AValue);
}

QString TUtil::StrPercentage(Decimal AValue) {
    return FormatFloat(FormatPercentageDisplay(), AValue);
}

QString TUtil::StrMoney(Decimal AValue) {
    // The amount is rounded to four decimals by ToCurrency before formatting.
    return FormatFloat(FormatCurrencyDisplay(), ToCurrency(AValue));
}

// ---- Numbers --------------------------------------------------------------------------------------------

Decimal TUtil::SecureDiv(Decimal ADivisor, Decimal ADividend) {
    // Divides ADivisor by ADividend, giving 0 instead of dividing by zero.
    return ADividend == 0 ? 0 : ADivisor / ADividend;
}

Decimal TUtil::SimpleRound(Decimal AToRound) {
    // Truncates toward zero at two decimals after adding 0.0001 to the scaled magnitude to absorb
    // binary error. So 1.239 gives 1.23, a stored 2.2999999 gives 2.30, and -1.239 gives -1.23,
    // since the sign is put back afterwards.
    const Decimal cut = std::trunc(std::fabs(AToRound) * 100 + 0.0001L) / 100;
    return AToRound < 0 ? -cut : cut;
}

Decimal TUtil::ToCurrency(Decimal AValue) {
    // Through the shortest decimal form, so 1.00005 (stored as 1.0000499…) still rounds up.
    QString intDigits;
    QString fracDigits;
    FloatDigits::Round(AValue, 4, intDigits, fracDigits);
    if (intDigits.size() > 14) {
        return AValue; // far beyond any currency value: four decimals are below the type's precision
    }
    // One correctly rounded division, so the result equals the literal with those four decimals.
    const Decimal ten4 =
        (intDigits.isEmpty() ? 0 : intDigits.toLongLong()) * 10000.0L + fracDigits.toLongLong();
    const Decimal magnitude = ten4 / 10000.0L;
    return AValue < 0 ? -magnitude : magnitude;
}

// ---- Identifiers ----------------------------------------------------------------------------------------

QString TUtil::NewUUID() {
    // A random (version 4) UUID from the system's random source, like QUuid::createUuid, but with the
    // random bytes taken 4 KiB at a time: an adjustment stamps a million rows, and a system call per
    // identity was a tenth of its time.
    constexpr int Block = 4096;
    thread_local std::array<quint32, Block / 4> random{};
    thread_local int used = Block;
    // Each thread keeps its own 4096-byte block, so no locking is needed. used starts at the block
    // size, which forces a fill on a thread's first call, and each refill serves 256 identifiers.
    if (used + 16 > Block) {
        QRandomGenerator::system()->fillRange(random.data(), random.size());
        used = 0;
    }
    std::array<uchar, 16> bytes;
    std::memcpy(bytes.data(), reinterpret_cast<const uchar *>(random.data()) + used, bytes.size());
    used += 16;
    bytes[6] = uchar((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = uchar((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char16_t Digits[] = u"0123456789ABCDEF";
    QString text(36, Qt::Uninitialized);
    QChar *out = text.data();
    for (int i = 0; i < 16; ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 form of 36 uppercase hex
        // characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            *out++ = u'-';
        }
        *out++ = Digits[bytes[size_t(i)] >> 4];
        *out++ = Digits[bytes[size_t(i)] & 0x0F];
    }
    return text;
}

bool TUtil::IsUUIDOk(const QString &AUUID) {
    // Accepts only versions 1 to 5 and variant digits 8, 9, a or b. The text is lowercased first,
    // so uppercase hex passes too.
    static const QRegularExpression shape(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QString text = AUUID.toLower();
    if (text.startsWith(u'{')) {
        text = text.mid(1, text.size() - 2);
    }
    return shape.match(text).hasMatch();
}

bool TUtil::IsRfcOk(const QString &ARfc) {
    const QString rfc = ARfc.trimmed().toUpper();
    // The pattern takes a prefix of 3 or 4 letters, Ñ or &, then year, month and day as two digits
    // each. It continues with two letters or digits and ends with a final A or digit.
    static const QRegularExpression shape(
        QStringLiteral("^([A-ZÑ&]{3,4})(\\d{2})(\\d{2})(\\d{2})([A-Z\\d]{2})([A\\d])$"));
    const QRegularExpressionMatch m = shape.match(rfc);
    if (!m.hasMatch() || (rfc.size() != 12 && rfc.size() != 13)) {
        return false;
    }
    // The century is not written; either one gives the same answer for a valid month and day, except for
    // 29 February, which a leap year of either century accepts.
    const int yy = m.captured(2).toInt();
    const int mm = m.captured(3).toInt();
    const int dd = m.captured(4).toInt();
    if (!QDate(2000 + yy, mm, dd).isValid() && !QDate(1900 + yy, mm, dd).isValid()) {
        return false;
    }
    static const QString values = QStringLiteral("0123456789ABCDEFGHIJKLMN&OPQRSTUVWXYZ Ñ");
    // A 12-character value is padded with a leading space, so both lengths weigh their characters
    // the same way counted from the end.
    const QString padded = rfc.size() == 12 ? u' ' + rfc : rfc;
    int sum = 0;
    // Each of the first 12 characters counts as its position in the table, weighted 13 down to 2.
    // The remainder picks the last character: check 11 means '0', 10 means 'A', and otherwise it
    // is the digit itself.
    for (int i = 0; i < 12; ++i) {
        const qsizetype v = values.indexOf(padded.at(i));
        if (v < 0) {
            return false;
        }
        sum += static_cast<int>(v) * (13 - i);
    }
    const int check = 11 - sum % 11;
    const QChar expected = check == 11 ? u'0' : (check == 10 ? u'A' : QChar(u'0' + check));
    return padded.at(12) == expected;
}

bool TUtil::IsNitOk(const QString &ANit) {
    // Hyphens are ignored and the last character is the check; every other character must be a
    // digit.
    QString nit = ANit.trimmed().toUpper();
    nit.remove(u'-');
    if (nit.size() < 2) {
        return false;
    }
    const QString body = nit.left(nit.size() - 1);
    const QChar checkChar = nit.back();
    int sum = 0;
    // Weights run from body length plus one down to 2. Body "12" sums 1x3 + 2x2 = 7, so the check
    // is (11 - 7) % 11 = 4 and "12-4" is valid. A check of 10 is written as K.
    int weight = static_cast<int>(body.size()) + 1;
    for (const QChar c : body) {
        if (!IsAsciiDigit(c)) {
            return false;
        }
        sum += (c.unicode() - u'0') * weight--;
    }
    const int check = (11 - sum % 11) % 11;
    return check == 10 ? checkChar == u'K' : checkChar == QChar(u'0' + check);
}

bool TUtil::ValidateEAN13(const QString &ACode) {
    if (ACode.size() != 13) {
        return false;
    }
    int sum = 0;
    // All 13 characters must be ASCII digits before the sum is taken.
    for (int i = 0; i < 13; ++i) {
        if (!IsAsciiDigit(ACode.at(i))) {
            return false;
        }
    }
    for (int i = 0; i < 12; ++i) {
        // Digits at even positions weigh 1 and odd positions 3. The check digit brings the sum up
        // to a multiple of 10, so a sum of 89 needs 1 and a sum of 90 needs 0.
        sum += (ACode.at(i).unicode() - u'0') * (i % 2 == 0 ? 1 : 3);
    }
    return (10 - sum % 10) % 10 == ACode.at(12).unicode() - u'0';
}

// ---- Texts ----------------------------------------------------------------------------------------------

QString TUtil::LPad(const Variant &AText, int ALen, const QString &APad) {
    if (ALen <= 0) {
        return {};
    }
    QString text = VarToString(AText);
    // An empty pad only cuts; otherwise the whole pad is prepended until the text is long enough.
    if (!APad.isEmpty()) {
        while (text.size() < ALen) {
            text.prepend(APad);
        }
    }
    // Keeps the rightmost ALen characters, so LPad("7", 3, "0") gives "007" and LPad("12345", 3,
    // "0") gives "345".
    return text.right(ALen);
}

QString TUtil::RPad(const Variant &AText, int ALen, const QString &APad) {
    if (ALen <= 0) {
        return {};
    }
    QString text = VarToString(AText);
    if (!APad.isEmpty()) {
        while (text.size() < ALen) {
            text.append(APad);
        }
    }
    // Keeps the leftmost ALen characters, cutting long text from its end.
    return text.left(ALen);
}

QString TUtil::BuildAddress(const Variant &AStreet, const Variant &ANoExt, const Variant &ANoInt,
                            const Variant &ANeighborhood, const Variant &ACp, const Variant &ACity,
                            const Variant &AState, const Variant &ACountry) {
    QString second;
    const QString city = VarToString(ACity);
    const QString state = VarToString(AState);
    const QString country = VarToString(ACountry);
    if (!city.isEmpty()) {
        second += city + QStringLiteral(", ");
    }
    if (!state.isEmpty()) {
        second += state + QStringLiteral(", ");
    }
    second += country;
    // With no country, the trailing ", " is trimmed to a comma and chopped, so city C and state S
    // give "C, S.". The period is added only when something remains.
    second = second.trimmed();
    if (second.endsWith(u',')) {
        second.chop(1);
    }
    if (!second.isEmpty()) {
        second += u'.';
    }
    QString first = VarToString(AStreet);
    const std::pair<QString, QString> parts[] = {{QStringLiteral(" No. "), VarToString(ANoExt)},
                                                 {QStringLiteral(" Int. "), VarToString(ANoInt)},
                                                 {QStringLiteral(" Col. "), VarToString(ANeighborhood)},
                                                 {QStringLiteral(" C.P. "), VarToString(ACp)}};
    // Each number or area is added after the street, with its label, only when non-empty. The two
    // lines are joined with CRLF.
    for (const auto &[label, value] : parts) {
        if (!value.isEmpty()) {
            first += label + value;
        }
    }
    return first + QStringLiteral("\r\n") + second;
}

QString TUtil::BoolToStr(bool AVal) {
    return AVal ? QStringLiteral("True") : QStringLiteral("False");
}

QString TUtil::DecodeString(const QString &AText) {
    // Turns each character into its code-page byte and then reads those bytes as UTF-8.
    return QString::fromUtf8(TAnsiCodePage::Encode(AText));
}

QString TUtil::DeleteNonDigits(const QString &AValue) {
    QString result;
    for (const QChar c : AValue) {
        if (IsAsciiDigit(c)) {
            result += c;
        }
    }
    return result;
}

bool TUtil::HasOnlyDigits(const QString &AText) {
    for (const QChar c : AText) {
        // Spaces and hyphens are allowed among the digits, and an empty text counts as all digits.
        if (!IsAsciiDigit(c) && c != u' ' && c != u'-') {
            return false;
        }
    }
    return true;
}

bool TUtil::ExistsInArray(const QString &AValue, const QStringList &AArray) {
    return AArray.contains(AValue, Qt::CaseSensitive);
}

bool TUtil::ExistsInIntegerArray(int AValue, const QList<int> &AArray) {
    return AArray.contains(AValue);
}

QString TUtil::ExtractString(const QString &ASeparator, QString &AValue) {
    // Takes the text before the first separator and removes it, with the separator, from AValue:
    // "a;b;c" with ";" returns "a" and leaves "b;c". When no separator is found, or it is empty,
    // the whole text is returned and AValue is cleared.
    const qsizetype at = ASeparator.isEmpty() ? -1 : AValue.indexOf(ASeparator);
    if (at < 0) {
        const QString all = AValue;
        AValue.clear();
        return all;
    }
    const QString head = AValue.left(at);
    AValue.remove(0, at + ASeparator.size());
    return head;
}

QString TUtil::FormatCardHolder(const QString &ACardHolder) {
    QString result = ACardHolder;
    // Positions already count the spaces inserted before them, so 16 digits come out in four
    // groups of four.
    for (const qsizetype pos : {4, 9, 14}) {
        if (result.size() > pos) {
            result.insert(pos, u' ');
        }
    }
    return result;
}

QString TUtil::Join(const QString &AValue, const QString &ASeparator) {
    if (AValue.isEmpty()) {
        return QStringLiteral(" '' ");
    }
    // Each piece goes through FixQuote, is put in single quotes and joined with commas, so "a,b"
    // split on "," gives 'a','b'. An empty value gives a quoted empty literal with spaces around
    // it.
    const QStringList parts = ASeparator.isEmpty() ? QStringList{AValue} : AValue.split(ASeparator);
    QStringList quoted;
    for (const QString &part : parts) {
        quoted.append(u'\'' + FixQuote(part) + u'\'');
    }
    return quoted.join(u',');
}

int TUtil::GetMayorFromVersion(const QString &AVersion) {
    qsizetype n = 0;
    // Only leading digits count: "12.3" gives 12, and a text starting with anything else gives 0.
    while (n < AVersion.size() && IsAsciiDigit(AVersion.at(n))) {
        ++n;
    }
    bool ok = false;
    const int v = AVersion.left(n).toInt(&ok);
    return ok ? v : 0;
}

bool TUtil::StrEquals(const QString &AStr1, const QString &AStr2) {
    return AStr1.compare(AStr2, Qt::CaseInsensitive) == 0;
}

bool TUtil::StrStartsWith(const QString &ANeedle, const QString &AHaystack) {
    // The needle comes first and the test is case-sensitive, unlike StrEquals.
    return AHaystack.startsWith(ANeedle, Qt::CaseSensitive);
}

QString TUtil::PrettyValue(qint64 AValue, const QString &ALabel, const QString &APlural,
                           bool AIgnoreZeroValue) {
    if (AValue == 0 && AIgnoreZeroValue) {
        return {};
    }
    // The singular label is used only for exactly 1.
    return QString::number(AValue) + (AValue == 1 ? ALabel : APlural);
}

QString TUtil::PrettyTime(TDateTime ATime, bool AIgnoreZeroValue) {
    // The time is a fraction of a day, so multiplying by 86400000 gives milliseconds. 1.5/24 days
    // is 5400000 ms, which prints as "1h 30m". Hours are not wrapped at 24, the sign is dropped,
    // and zero parts are left out.
    const qint64 totalMs = std::llround(std::fabs(ATime) * 86400000.0);
    const qint64 hours = totalMs / 3600000;
    const qint64 minutes = totalMs / 60000 % 60;
    const qint64 seconds = totalMs / 1000 % 60;
    const qint64 ms = totalMs % 1000;
    QStringList parts;
    for (const QString &part : {PrettyValue(hours, QStringLiteral("h"), QStringLiteral("h"), true),
                                PrettyValue(minutes, QStringLiteral("m"), QStringLiteral("m"), true),
                                PrettyValue(seconds, QStringLiteral("s"), QStringLiteral("s"), true)}) {
        if (!part.isEmpty()) {
            parts.append(part);
        }
    }
    if (AIgnoreZeroValue && ms != 0) {
        parts.append(PrettyValue(ms, QStringLiteral("ms"), QStringLiteral("ms"), true));
    }
    // When every part is zero, the result is "0s".
    return parts.isEmpty() ? QStringLiteral("0s") : parts.join(u' ');
}

// ---- Dates and JSON -------------------------------------------------------------------------------------

TDateTime TUtil::GetDateYYYYMMDD(const QString &AValue) {
    // Dashes are removed first, so yyyy-MM-dd and yyyyMMdd texts parse alike. An invalid date
    // gives ZeroDateTime.
    const QDate d = QDate::fromString(QString(AValue).remove(u'-').trimmed(), QStringLiteral("yyyyMMdd"));
    return d.isValid() ? DateTimeUtil::FromQDate(d) : DateTimeUtil::ZeroDateTime;
}

TDateTime TUtil::JSONToDateTime(const QString &AValue) {
    // Every non-digit is dropped, so separators and a T disappear. The first eight digits are read
    // as a date, year first, then day first if that fails.
    const QString digits = DeleteNonDigits(AValue);
    if (digits.size() < 8) {
        return DateTimeUtil::ZeroDateTime;
    }
    QDate date = QDate::fromString(digits.left(8), QStringLiteral("yyyyMMdd"));
    if (!date.isValid()) {
        date = QDate::fromString(digits.left(8), QStringLiteral("ddMMyyyy"));
    }
    if (!date.isValid()) {
        return DateTimeUtil::ZeroDateTime;
    }
    const QString rest = digits.mid(8);
    int hh = 0;
    int nn = 0;
    int ss = 0;
    int zzz = 0;
    // After the date, either nothing or at least six digits of time must follow; one to five give
    // ZeroDateTime.
    if (rest.size() >= 6) {
        hh = rest.mid(0, 2).toInt();
        nn = rest.mid(2, 2).toInt();
        ss = rest.mid(4, 2).toInt();
        // Milliseconds are the next three digits; fewer are a fraction of a second ("5" is 500 ms).
        const QString frac = rest.mid(6, 3);
        zzz = frac.isEmpty() ? 0 : (frac + QStringLiteral("00")).left(3).toInt();
    } else if (!rest.isEmpty()) {
        return DateTimeUtil::ZeroDateTime;
    }
    const QTime time(hh, nn, ss, zzz);
    if (!time.isValid()) {
        return DateTimeUtil::ZeroDateTime;
    }
    return DateTimeUtil::FromQDateTime(QDateTime(date, time));
}

Decimal TUtil::JsonToDecimal(const QString &AValue) {
    QString text = AValue.trimmed();
    // The JSON decimal point is swapped for the current decimal separator before the text goes
    // through VarToExtended, which gives 0 for text it cannot convert.
    text.replace(u'.', FormatSettings::Current().DecimalSeparator);
    return VarToExtended(Variant(text));
}

QString TUtil::GetJSONStr(const QJsonValue &AValue) {
    switch (AValue.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return {};
    case QJsonValue::String:
        return AValue.toString();
    case QJsonValue::Bool:
        return AValue.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        // A lone number is wrapped in an array so QJsonDocument can write it, then the surrounding
        // brackets are cut off: [1.5] gives 1.5.
        const QJsonArray wrapper{AValue};
        const QByteArray json = QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(json.mid(1, json.size() - 2));
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(AValue.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(AValue.toObject()).toJson(QJsonDocument::Compact));
    }
    return {};
}

std::optional<QJsonArray> TUtil::DictionaryToJSONArray(const QString &AKeyName, const QString &AValueName,
                                                       const QMap<QString, QString> &ADic) {
    // An empty map gives no array at all rather than an empty one; entries follow QMap's key
    // order.
    if (ADic.isEmpty()) {
        return std::nullopt;
    }
    QJsonArray array;
    for (auto it = ADic.cbegin(); it != ADic.cend(); ++it) {
        QJsonObject entry;
        entry.insert(AKeyName, it.key());
        entry.insert(AValueName, it.value());
        array.append(entry);
    }
    return array;
}

// ---- Bytes, streams, files ------------------------------------------------------------------------------

QByteArray TUtil::GetBytesFromStream(QIODevice *AStream) {
    if (AStream == nullptr) {
        return {};
    }
    // Reads from the start whatever the current position was, and leaves the position at the end.
    AStream->seek(0);
    return AStream->readAll();
}

// The caller owns the buffer, which is open for reading and writing at position 0.
std::unique_ptr<QBuffer> TUtil::GetStreamFromBytes(const QByteArray &ABytes) {
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(ABytes);
    buffer->open(QIODevice::ReadWrite);
    buffer->seek(0);
    return buffer;
}

QByteArray TUtil::GetBytesFromFile(const QString &AFileName) {
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        // Open and read failures raise EInOutError with the file name and the system's error text.
        throw EInOutError(QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, file.errorString()));
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw EInOutError(QStringLiteral("Cannot read file \"%1\". %2").arg(AFileName, file.errorString()));
    }
    return bytes;
}

QString TUtil::Unicode2UTF8(const QByteArray &ABytes) {
    struct TBom {
        QByteArray Mark;
        QStringConverter::Encoding Encoding;
    };
    // UTF-32 LE before UTF-16 LE: its mark begins with the UTF-16 one.
    static const TBom boms[] = {
        {QByteArray("\xEF\xBB\xBF", 3), QStringConverter::Utf8},
        {QByteArray("\xFF\xFE\x00\x00", 4), QStringConverter::Utf32LE},
        {QByteArray("\x00\x00\xFE\xFF", 4), QStringConverter::Utf32BE},
        {QByteArray("\xFF\xFE", 2), QStringConverter::Utf16LE},
        {QByteArray("\xFE\xFF", 2), QStringConverter::Utf16BE},
    };
    for (const TBom &bom : boms) {
        if (ABytes.startsWith(bom.Mark)) {
            QStringDecoder decoder(bom.Encoding, QStringConverter::Flag::Default);
            return decoder.decode(ABytes.mid(bom.Mark.size()));
        }
    }
    // Without a known byte-order mark, the bytes are decoded with the ANSI code page. A found mark
    // is not part of the returned text.
    return TAnsiCodePage::Decode(ABytes);
}

void TUtil::ReverseBytes(const void *ASource, void *ADest, int ASize) {
    const auto *src = static_cast<const unsigned char *>(ASource);
    auto *dst = static_cast<unsigned char *>(ADest);
    // Source and destination must be separate buffers, since later bytes are read from positions
    // the loop may already have written.
    for (int i = 0; i < ASize; ++i) {
        dst[i] = src[ASize - 1 - i];
    }
}

// ---- Process --------------------------------------------------------------------------------------------

qint64 TUtil::GetMemoryUsed() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        throw Exception(QStringLiteral("Cannot read the memory usage: %1").arg(statm.errorString()));
    }
    // The second field of statm is the resident set in pages; multiplying by the page size gives
    // bytes.
    const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
    bool ok = false;
    const qint64 pages = fields.size() > 1 ? fields.at(1).toLongLong(&ok) : 0;
    if (!ok) {
        throw Exception(QStringLiteral("Cannot read the memory usage: unexpected /proc/self/statm"));
    }
    return pages * sysconf(_SC_PAGESIZE);
}

void TUtil::ShowServiceInfo(const QString &AClassName, int APort) {
    QString fmt = QStringLiteral("Starting {0} v{1}");
    // The port placeholder is added only for a nonzero port. The line then goes to stdout,
    // followed by a blank line, and is flushed.
    if (APort != 0) {
        fmt += QStringLiteral(" on port {2}");
    }
    const QString line = FormatSQL(fmt, {AClassName, GetVersion(), APort});
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputs("\n\n", stdout);
    std::fflush(stdout);
}

void TUtil::ConsoleLog(const QString &AMessage) {
    Q_UNUSED(AMessage);
}

// ---- Picture sizes --------------------------------------------------------------------------------------

QSize TUtil::GetProportionalSize(const QSize &ASize, const QSize &ANewBounds) {
    QSize result = ASize;
    // Only shrinks: the width is fitted first, then the height is checked against the already
    // scaled size. A 400x300 size in 200x200 bounds becomes 200x150, and a size already inside the
    // bounds is returned unchanged.
    if (ANewBounds.width() < result.width() && ASize.width() != 0) {
        result.setHeight(
            static_cast<int>(std::trunc(double(ANewBounds.width()) / ASize.width() * ASize.height())));
        result.setWidth(ANewBounds.width());
    }
    if (ANewBounds.height() < result.height() && result.height() != 0) {
        result.setWidth(
            static_cast<int>(std::trunc(double(ANewBounds.height()) / result.height() * result.width())));
        result.setHeight(ANewBounds.height());
    }
    return result;
}

QSize TUtil::GetProportionalSize2(const QSize &ASize, const QSize &ANewBounds) {
    QSize result = ASize;
    // Unlike GetProportionalSize, the width is scaled to the bound whether larger or smaller, so
    // 100x50 in 200x200 bounds becomes 200x100. The height is then only shrunk.
    if (ASize.width() != 0 && ANewBounds.width() != ASize.width()) {
        result.setHeight(
            static_cast<int>(std::trunc(double(ANewBounds.width()) / ASize.width() * ASize.height())));
        result.setWidth(ANewBounds.width());
    }
    if (result.height() != 0 && ANewBounds.height() < result.height()) {
        result.setWidth(
            static_cast<int>(std::trunc(double(ANewBounds.height()) / result.height() * result.width())));
        result.setHeight(ANewBounds.height());
    }
    return result;
}
