/*
 * Implements Variant, a tagged value, together with the DateTimeUtil helpers for day-number
 * date-times counted from 1899-12-30. Currency is kept as 64-bit ten-thousandths in FInt, and
 * floats and date-times are kept in FFloat. Texts are read and written with the separators from
 * FormatSettings::Current(). Strict conversions throw through CastError, and Compare drives both
 * equality and ordering. The date-time code converts between calendar values and day numbers by
 * plain arithmetic from BaseDate, with no time-zone step. SplitDateTime is the shared step behind
 * ToQDateTime, ToQDate and FormatDateTime, and ToString uses FormatDateTime for date-times.
 */
#include "Variant.h"

#include "Exception.h"
#include "FormatSettings.h"

#include <QTimeZone>
#include <cmath>
#include <limits>

namespace {
// Scales a day fraction to milliseconds, e.g. a fraction of 0.5 gives 43200000 ms, which is 12:00.
constexpr qint64 MSecsPerDay = 86400000;
// Day number 0, so 1900-01-01 is day 2 and earlier dates are negative.
const QDate BaseDate(1899, 12, 30);

// The regional-format text of a floating value: up to 15 significant digits, no grouping.
QString FloatToText(long double AValue)
{
    if (std::isnan(static_cast<double>(AValue))) {
        return QStringLiteral("NAN");
    }
    if (std::isinf(static_cast<double>(AValue))) {
        return AValue > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    }
    // With 15 significant digits, 0.1 prints as "0.1" rather than exposing binary noise such as
    // 0.1000000000000000055.
    QString text = QString::number(static_cast<double>(AValue), 'g', 15);
    if (const qsizetype e = text.indexOf(u'e'); e >= 0) {
        // Large and tiny magnitudes use the platform's "1.5E20" and "1E-5" forms: no plus sign, no leading
        // zeros in the exponent.
        const int exponent = text.mid(e + 1).toInt();
        text = text.left(e) + u'E' + QString::number(exponent);
    }
    const QChar dec = FormatSettings::Current().DecimalSeparator;
    if (dec != u'.') {
        // With a comma separator, "2.5" becomes "2,5".
        text.replace(u'.', dec);
    }
    return text;
}

// Reads a regional-format number: optional sign, digits, the decimal separator, an optional exponent.
bool TextToFloat(const QString &AText, long double &AResult)
{
    const QString trimmed = AText.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    const QChar dec = FormatSettings::Current().DecimalSeparator;
    QString normalized;
    normalized.reserve(trimmed.size());
    for (QChar c : trimmed) {
        if (c == dec) {
            normalized += u'.';
        } else if (c == u'.' && dec != u'.') {
            return false;
        } else if (c.isDigit() || c == u'-' || c == u'+' || c == u'e' || c == u'E') {
            normalized += c;
        } else {
            return false;
        }
    }
    bool ok = false;
    const double value = normalized.toDouble(&ok);
    if (!ok) {
        return false;
    }
    // The value passes through double, so the precision is that of a double even though the result
    // is long double.
    AResult = value;
    return true;
}

qint64 RoundHalfEven(long double AValue)
{
    // Under the default rounding mode, nearbyint rounds halves to even: 2.5 gives 2 and 3.5 gives
    // 4.
    return static_cast<qint64>(std::nearbyint(static_cast<double>(AValue)));
}
} // namespace

Variant::Variant(const QList<Variant> &AValue) : FType(VarType::Array), FArray(AValue) {}

Variant Variant::Null()
{
    Variant v;
    // A default-constructed Variant is Empty, so Null has to be set explicitly.
    v.FType = VarType::Null;
    return v;
}

Variant Variant::FromDateTime(TDateTime AValue)
{
    Variant v;
    v.FType = VarType::DateTime;
    v.FFloat = AValue;
    return v;
}

Variant Variant::FromQDateTime(const QDateTime &AValue)
{
    // An invalid QDateTime becomes Null rather than a day number.
    return AValue.isValid() ? FromDateTime(DateTimeUtil::FromQDateTime(AValue)) : Null();
}

Variant Variant::FromQDate(const QDate &AValue)
{
    return AValue.isValid() ? FromDateTime(DateTimeUtil::FromQDate(AValue)) : Null();
}

Variant Variant::FromCurrency(Decimal AValue)
{
    // Rounds to the nearest ten-thousandth with halves going away from zero, e.g. 1.23456 gives
    // 12345.6, which gives raw 12346.
    return FromCurrencyRaw(static_cast<qint64>(std::llround(static_cast<double>(AValue * 10000))));
}

Variant Variant::FromCurrencyRaw(qint64 ARaw)
{
    Variant v;
    v.FType = VarType::Currency;
    v.FInt = ARaw;
    return v;
}

bool Variant::IsNumeric() const
{
    // Boolean counts as numeric, so Empty compares against it as 0; DateTime does not count.
    return FType == VarType::Integer || FType == VarType::Float || FType == VarType::Currency ||
           FType == VarType::Boolean;
}

QString Variant::TypeName() const
{
    switch (FType) {
    case VarType::Empty: return QStringLiteral("Empty");
    case VarType::Null: return QStringLiteral("Null");
    case VarType::Boolean: return QStringLiteral("Boolean");
    case VarType::Integer: return QStringLiteral("Int64");
    case VarType::Float: return QStringLiteral("Double");
    case VarType::Currency: return QStringLiteral("Currency");
    case VarType::DateTime: return QStringLiteral("Date");
    case VarType::String: return QStringLiteral("UnicodeString");
    case VarType::Bytes: return QStringLiteral("Array Byte");
    case VarType::Array: return QStringLiteral("Array Variant");
    }
    return QStringLiteral("Unknown");
}

void Variant::CastError(const QString &ATarget) const
{
    // Produces, for example, "Could not convert variant of type (Null) into type (Int64)"; the
    // function never returns.
    throw EVariantTypeCastError(
        QStringLiteral("Could not convert variant of type (%1) into type (%2)").arg(TypeName(), ATarget));
}

QString Variant::ToString() const
{
    switch (FType) {
    case VarType::Empty:
    case VarType::Null: return {};
    case VarType::Boolean: return FInt ? QStringLiteral("True") : QStringLiteral("False");
    case VarType::Integer: return QString::number(FInt);
    case VarType::Float: return FloatToText(FFloat);
    // Raw 12345 gives 1.2345, which prints as "1.2345".
    case VarType::Currency: return FloatToText(static_cast<long double>(FInt) / 10000);
    case VarType::DateTime: {
        const FormatSettings fs = FormatSettings::Current();
        // For 43831.5 the whole part is non-zero and the fraction is 0.5, so both date and time
        // print. For 0.25 only the time prints. For 43831.0, or for 0.0, only the date prints.
        const double frac = std::fabs(static_cast<double>(FFloat) - std::trunc(static_cast<double>(FFloat)));
        // The platform leaves the time out when it is midnight, and the date out for a pure time.
        if (std::trunc(static_cast<double>(FFloat)) == 0 && frac != 0) {
            return DateTimeUtil::FormatDateTime(fs.LongTimeFormat, static_cast<TDateTime>(FFloat));
        }
        QString text = DateTimeUtil::FormatDateTime(fs.ShortDateFormat, static_cast<TDateTime>(FFloat));
        if (frac != 0) {
            text += u' ' + DateTimeUtil::FormatDateTime(fs.LongTimeFormat, static_cast<TDateTime>(FFloat));
        }
        return text;
    }
    case VarType::String: return FText;
    case VarType::Bytes: return QString::fromUtf8(FBytes);
    // Arrays have no text form, so this throws instead of falling through.
    case VarType::Array: CastError(QStringLiteral("UnicodeString"));
    }
    return {};
}

qint64 Variant::ToInt64() const
{
    switch (FType) {
    case VarType::Empty: return 0;
    // True converts to -1, not 1.
    case VarType::Boolean: return FInt ? -1 : 0;
    case VarType::Integer: return FInt;
    // Raw 25000 is 2.5, which rounds half-to-even to 2.
    case VarType::Currency: return RoundHalfEven(static_cast<long double>(FInt) / 10000);
    case VarType::Float:
    case VarType::DateTime:
        // The 9.2e18 bound stays below the qint64 maximum of about 9.22e18, so the cast cannot
        // overflow; NaN and infinities also throw.
        if (!std::isfinite(static_cast<double>(FFloat)) ||
            std::fabs(static_cast<double>(FFloat)) > 9.2e18) {
            CastError(QStringLiteral("Int64"));
        }
        return RoundHalfEven(FFloat);
    case VarType::String: {
        bool ok = false;
        // Whole-number text is read exactly first, so integers beyond double precision keep every
        // digit. Decimal texts such as "2,5" fall through to TextToFloat and are rounded.
        const qint64 v = FText.trimmed().toLongLong(&ok);
        if (ok) {
            return v;
        }
        long double f = 0;
        if (TextToFloat(FText, f)) {
            return RoundHalfEven(f);
        }
        CastError(QStringLiteral("Int64"));
    }
    // Null, Bytes and Array all end here and throw.
    default: CastError(QStringLiteral("Int64"));
    }
}

int Variant::ToInt() const
{
    const qint64 v = ToInt64();
    // A value such as 3000000000 fits Int64 but throws here with "Integer".
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        CastError(QStringLiteral("Integer"));
    }
    return static_cast<int>(v);
}

Decimal Variant::ToDecimal() const
{
    switch (FType) {
    case VarType::Empty: return 0;
    case VarType::Boolean: return FInt ? -1 : 0;
    case VarType::Integer: return static_cast<Decimal>(FInt);
    case VarType::Currency: return static_cast<Decimal>(FInt) / 10000;
    case VarType::Float:
    // A date-time gives its raw day number.
    case VarType::DateTime: return FFloat;
    case VarType::String: {
        long double f = 0;
        if (TextToFloat(FText, f)) {
            return f;
        }
        CastError(QStringLiteral("Double"));
    }
    default: CastError(QStringLiteral("Double"));
    }
}

TDateTime Variant::ToDateTime() const
{
    switch (FType) {
    case VarType::Empty: return 0;
    case VarType::Integer:
    case VarType::Float:
    case VarType::Currency:
    // Numbers are taken as day numbers, e.g. 1.5 means 1899-12-31 12:00.
    case VarType::DateTime: return static_cast<TDateTime>(ToDecimal());
    case VarType::String: {
        // Texts are read as ISO dates ("2020-03-01", "2020-03-01 10:30:00", "2020-03-01T10:30:00") or in the
        // regional short date format.
        const QString t = FText.trimmed();
        // The parsers are tried in order: ISO with milliseconds, then the two space-separated
        // forms, then a date-only ISO text, then the regional format.
        QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
        if (!dt.isValid()) {
            dt = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        }
        if (!dt.isValid()) {
            dt = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        }
        if (!dt.isValid()) {
            const QDate d = QDate::fromString(t, Qt::ISODate);
            if (d.isValid()) {
                // A date-only text gives a whole day number, which means midnight.
                return DateTimeUtil::FromQDate(d);
            }
            const FormatSettings fs = FormatSettings::Current();
            QString qtPattern = fs.ShortDateFormat;
            // The platform's pattern uses m for month, which Qt reads as minutes, so it is changed
            // to M; '/' becomes the regional separator. For example "dd/mm/yyyy" with '.' becomes
            // "dd.MM.yyyy".
            qtPattern.replace(u'm', u'M').replace(u'/', fs.DateSeparator);
            const QDate rd = QDate::fromString(t, qtPattern);
            if (rd.isValid()) {
                return DateTimeUtil::FromQDate(rd);
            }
            CastError(QStringLiteral("Date"));
        }
        // Combines the date and time fields as parsed, without shifting them into local time.
        return DateTimeUtil::FromQDateTime(dt);
    }
    default: CastError(QStringLiteral("Date"));
    }
}

bool Variant::ToBool() const
{
    switch (FType) {
    case VarType::Empty: return false;
    case VarType::Boolean:
    case VarType::Integer:
    // Any non-zero raw value is true, so currency raw 1 (0.0001) is true.
    case VarType::Currency: return FInt != 0;
    case VarType::Float:
    case VarType::DateTime: return FFloat != 0;
    case VarType::String: {
        const QString t = FText.trimmed();
        // The words true and false are checked case-insensitively before numbers; after that, "0"
        // is false and "2,5" is true.
        if (t.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0) {
            return true;
        }
        if (t.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0) {
            return false;
        }
        long double f = 0;
        if (TextToFloat(t, f)) {
            return f != 0;
        }
        CastError(QStringLiteral("Boolean"));
    }
    default: CastError(QStringLiteral("Boolean"));
    }
}

qint64 Variant::CurrencyRaw() const
{
    if (FType == VarType::Currency) {
        return FInt;
    }
    // Other kinds go through ToDecimal, so 1.5 gives 15000, and Null or unreadable text throws.
    return static_cast<qint64>(std::llround(static_cast<double>(ToDecimal() * 10000)));
}

QByteArray Variant::ToBytes() const
{
    switch (FType) {
    case VarType::Empty:
    case VarType::Null: return {};
    case VarType::Bytes: return FBytes;
    // Texts become UTF-8; numbers and dates throw.
    case VarType::String: return FText.toUtf8();
    default: CastError(QStringLiteral("Array Byte"));
    }
}

const QList<Variant> &Variant::ToArray() const
{
    if (FType != VarType::Array) {
        CastError(QStringLiteral("Array Variant"));
    }
    return FArray;
}

QDateTime Variant::ToQDateTime() const
{
    // Empty and Null give an invalid QDateTime instead of throwing.
    if (IsEmptyOrNull()) {
        return {};
    }
    return DateTimeUtil::ToQDateTime(ToDateTime());
}

bool Variant::operator==(const Variant &AOther) const
{
    // Null equals only Null. Empty equals Empty, and Empty also equals 0 or "" through Compare.
    if (FType == VarType::Null || AOther.FType == VarType::Null) {
        return FType == AOther.FType;
    }
    if (FType == VarType::Empty && AOther.FType == VarType::Empty) {
        return true;
    }
    return Compare(AOther) == 0;
}

int Variant::Compare(const Variant &AOther) const
{
    auto rank = [](VarType t) { return t == VarType::Null || t == VarType::Empty ? 0 : 1; };
    if (rank(FType) == 0 || rank(AOther.FType) == 0) {
        // Empty stands in for 0 against numbers, so Empty equals 0 and sorts below 5.
        if (FType == VarType::Empty && AOther.IsNumeric()) {
            return Variant(qint64(0)).Compare(AOther);
        }
        if (AOther.FType == VarType::Empty && IsNumeric()) {
            return Compare(Variant(qint64(0)));
        }
        // Empty equals the empty text and sorts before any other text.
        if (FType == VarType::Empty && AOther.FType == VarType::String) {
            return AOther.FText.isEmpty() ? 0 : -1;
        }
        if (AOther.FType == VarType::Empty && FType == VarType::String) {
            return FText.isEmpty() ? 0 : 1;
        }
        // Other cases order by rank, e.g. Null against 5 gives -1, Null against Empty gives 0, and
        // Empty against a date-time gives -1.
        return rank(FType) - rank(AOther.FType);
    }
    const bool thisText = FType == VarType::String;
    const bool otherText = AOther.FType == VarType::String;
    if (thisText && otherText) {
        const int c = FText.compare(AOther.FText, Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // When either side is Bytes, both sides are turned into bytes; a number or date against bytes
    // throws inside ToBytes.
    if (FType == VarType::Bytes || AOther.FType == VarType::Bytes) {
        const QByteArray a = ToBytes();
        const QByteArray b = AOther.ToBytes();
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    if (FType == VarType::Array || AOther.FType == VarType::Array) {
        // The message names the other operand's type as the target.
        CastError(AOther.TypeName());
    }
    if (FType == VarType::Integer && AOther.FType == VarType::Integer) {
        return FInt < AOther.FInt ? -1 : (FInt > AOther.FInt ? 1 : 0);
    }
    // A text against a number or a date: the text is read as that kind, as the platform does.
    const Decimal a = FType == VarType::String && AOther.FType == VarType::DateTime ? ToDateTime() : ToDecimal();
    const Decimal b = AOther.FType == VarType::String && FType == VarType::DateTime ? AOther.ToDateTime()
                                                                                    : AOther.ToDecimal();
    return a < b ? -1 : (a > b ? 1 : 0);
}

QVariant Variant::ToQVariant() const
{
    switch (FType) {
    case VarType::Empty: return {};
    // Null maps to a QVariant holding nullptr and Empty to an invalid QVariant; FromQVariant maps
    // both back.
    case VarType::Null: return QVariant::fromValue(nullptr);
    case VarType::Boolean: return QVariant(FInt != 0);
    case VarType::Integer: return QVariant(FInt);
    case VarType::Float: return QVariant(static_cast<double>(FFloat));
    // Currency leaves as a double amount, not as raw ten-thousandths.
    case VarType::Currency: return QVariant(static_cast<double>(FInt) / 10000.0);
    case VarType::DateTime: return QVariant(DateTimeUtil::ToQDateTime(static_cast<TDateTime>(FFloat)));
    case VarType::String: return QVariant(FText);
    case VarType::Bytes: return QVariant(FBytes);
    case VarType::Array: {
        QVariantList list;
        for (const Variant &v : FArray) {
            list.append(v.ToQVariant());
        }
        return list;
    }
    }
    return {};
}

Variant Variant::FromQVariant(const QVariant &AValue)
{
    if (!AValue.isValid()) {
        return {};
    }
    // A null QString is not turned into Null here; it goes on to become a text.
    if (AValue.isNull() && AValue.typeId() != QMetaType::QString) {
        return Null();
    }
    switch (AValue.typeId()) {
    case QMetaType::Nullptr: return Null();
    case QMetaType::Bool: return Variant(AValue.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::ULong: return Variant(AValue.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: return Variant(AValue.toDouble());
    case QMetaType::QDateTime: return FromQDateTime(AValue.toDateTime());
    case QMetaType::QDate: return FromQDate(AValue.toDate());
    case QMetaType::QByteArray: return Variant(AValue.toByteArray());
    case QMetaType::QVariantList: {
        QList<Variant> list;
        for (const QVariant &v : AValue.toList()) {
            list.append(FromQVariant(v));
        }
        return Variant(list);
    }
    default: break;
    }
    // A QVariant that already holds a Variant is unwrapped; anything else not matched above
    // becomes its text.
    if (AValue.canConvert<Variant>()) {
        return AValue.value<Variant>();
    }
    return Variant(AValue.toString());
}

namespace DateTimeUtil {

TDateTime FromQDate(const QDate &AValue)
{
    // 1900-01-01 gives 2, and 1899-12-29 gives -1.
    return static_cast<TDateTime>(BaseDate.daysTo(AValue));
}

namespace {
// The day number of a calendar date and time of day, without going through the local time zone.
TDateTime Combine(const QDate &ADate, const QTime &ATime)
{
    const qint64 days = BaseDate.daysTo(ADate);
    const qint64 ms = ATime.isValid() ? ATime.msecsSinceStartOfDay() : 0;
    const double frac = static_cast<double>(ms) / MSecsPerDay;
    // Before the base date the fraction still counts forward from midnight, so it is subtracted.
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

// The calendar date and the time of day of a day number, without going through the local time zone.
void SplitDateTime(TDateTime AValue, QDate &ADate, QTime &ATime)
{
    // Day numbers outside the years 1 to 9999 (and NaN) have no calendar date; converting them to an integer
    // day count would overflow, so they give an invalid date and time instead.
    constexpr double FirstDay = -693593.0; // 0001-01-01
    constexpr double LastDay = 2958466.0;  // 9999-12-31 plus one day
    // The test is written negated so that NaN fails it as well.
    if (!(AValue >= FirstDay && AValue < LastDay)) {
        ADate = QDate();
        ATime = QTime();
        return;
    }
    const double days = std::trunc(AValue);
    // For -1.25 this gives days -1 and ms 21600000, which is 06:00 on 1899-12-29. A fraction that
    // rounds up to 86400000 ms is carried into the day below.
    qint64 ms = std::llround(std::fabs(AValue - days) * MSecsPerDay);
    qint64 dayCount = static_cast<qint64>(days);
    if (ms >= MSecsPerDay) {
        ms -= MSecsPerDay;
        // The carry moves one day away from zero, which matches how Combine signs the fraction.
        dayCount += AValue >= 0 ? 1 : -1;
    }
    ADate = BaseDate.addDays(dayCount);
    ATime = QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
}
} // namespace

TDateTime FromQDateTime(const QDateTime &AValue)
{
    return Combine(AValue.date(), AValue.time());
}

QDateTime ToQDateTime(TDateTime AValue)
{
    QDate date;
    QTime time;
    SplitDateTime(AValue, date, time);
    // The result uses the local time spec, built from the split fields without any zone
    // conversion.
    return QDateTime(date, time);
}

QDate ToQDate(TDateTime AValue)
{
    QDate date;
    QTime time;
    SplitDateTime(AValue, date, time);
    return date;
}

TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond, int AMSec)
{
    // An invalid time, such as hour 25, counts as midnight in Combine.
    return Combine(QDate(AYear, AMonth, ADay), QTime(AHour, AMinute, ASecond, AMSec));
}

TDateTime Now()
{
    // Uses the local wall-clock date and time.
    return FromQDateTime(QDateTime::currentDateTime());
}

TDateTime Date()
{
    return FromQDate(QDate::currentDate());
}

QString FormatDateTime(const QString &APattern, TDateTime AValue)
{
    // Straight from the day number: a local QDateTime would move times that fall in a daylight-saving gap
    // (02:30 on the night clocks go forward) and costs a time-zone lookup per call.
    QDate d;
    QTime t;
    SplitDateTime(AValue, d, t);
    const FormatSettings fs = FormatSettings::Current();
    QString out;
    out.reserve(APattern.size() + 8);
    const int n = static_cast<int>(APattern.size());
    bool lastWasHour = false;
    // Groups each run of the same letter case-insensitively, so "yyyy" is one token of run 4 and
    // "dD" is one token of run 2.
    for (int i = 0; i < n;) {
        const QChar c = APattern.at(i).toLower();
        int run = 1;
        while (i + run < n && APattern.at(i + run).toLower() == c) {
            ++run;
        }
        // Zero-padded digits without QString::arg, which dominated the cost of SQL date literals.
        auto padded = [](int v, int width) {
            QString text = QString::number(v);
            return text.size() < width ? QString(width - text.size(), u'0') + text : text;
        };
        auto two = [&padded](int v) { return padded(v, 2); };
        switch (c.unicode()) {
        // "yy" keeps the last two digits, so 2024 gives "24"; three or more y give four digits.
        case 'y': out += run <= 2 ? two(d.year() % 100) : padded(d.year(), 4); break;
        case 'm':
            // "m" right after an hour means minutes, as in the platform's patterns.
            if (lastWasHour) {
                out += run >= 2 ? two(t.minute()) : QString::number(t.minute());
            } else {
                out += run >= 2 ? two(d.month()) : QString::number(d.month());
            }
            break;
        case 'd': out += run >= 2 ? two(d.day()) : QString::number(d.day()); break;
        case 'h': out += run >= 2 ? two(t.hour()) : QString::number(t.hour()); break;
        case 'n': out += run >= 2 ? two(t.minute()) : QString::number(t.minute()); break;
        case 's': out += run >= 2 ? two(t.second()) : QString::number(t.second()); break;
        // "zzz" pads to three digits, so 7 gives "007"; "z" and "zz" are not padded.
        case 'z': out += run >= 3 ? padded(t.msec(), 3) : QString::number(t.msec()); break;
        case '/': out += QString(run, fs.DateSeparator); break;
        case ':': out += QString(run, fs.TimeSeparator); break;
        // Any other character, including quotes, is copied through unchanged.
        default: out += APattern.mid(i, run); break;
        }
        // Only ':' and ' ' keep the hour flag; every other token sets it if it is h and clears it
        // otherwise.
        if (c != u':' && c != u' ') {
            lastWasHour = c == u'h';
        }
        i += run;
    }
    return out;
}

} // namespace DateTimeUtil
