#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <cstdint>

/// The extended-precision floating type of quantities, factors, costs and amounts.
using Decimal = long double;

/// A date-time as days since 30 December 1899 00:00, the time of day as the fraction.
using TDateTime = double;

/// The kinds a `Variant` can hold. Empty (never assigned) and Null (database null) are distinct.
enum class VarType { Empty, Null, Boolean, Integer, Float, Currency, DateTime, String, Bytes, Array };

/// A tagged value as the system passes it between SQL templates, datasets, JSON and report expressions.
///
/// Conversions follow the platform's variant rules: integers, floats, currency and date-times convert to
/// each other; texts are read with the regional decimal separator; Null (and, for numbers, an empty or
/// unreadable text) raises `EVariantTypeCastError`; Empty converts to 0, false or the empty text.
class Variant {
public:
    Variant() = default;
    Variant(bool AValue) : FType(VarType::Boolean), FInt(AValue ? 1 : 0) {}
    Variant(int AValue) : FType(VarType::Integer), FInt(AValue) {}
    Variant(unsigned int AValue) : FType(VarType::Integer), FInt(AValue) {}
    Variant(qint64 AValue) : FType(VarType::Integer), FInt(AValue) {}
    Variant(long AValue) : FType(VarType::Integer), FInt(AValue) {}
    Variant(double AValue) : FType(VarType::Float), FFloat(AValue) {}
    Variant(long double AValue) : FType(VarType::Float), FFloat(AValue) {}
    Variant(const QString &AValue) : FType(VarType::String), FText(AValue) {}
    Variant(const char *AValue) : FType(VarType::String), FText(QString::fromUtf8(AValue)) {}
    Variant(const char16_t *AValue) : FType(VarType::String), FText(QString::fromUtf16(AValue)) {}
    Variant(const QByteArray &AValue) : FType(VarType::Bytes), FBytes(AValue) {}
    Variant(const QList<Variant> &AValue);

    static Variant Null();
    static Variant Empty() { return {}; }
    static Variant FromDateTime(TDateTime AValue);
    static Variant FromQDateTime(const QDateTime &AValue);
    static Variant FromQDate(const QDate &AValue);
    /// A currency value from its amount (kept as a 64-bit integer of ten-thousandths).
    static Variant FromCurrency(Decimal AValue);
    /// A currency value from its raw ten-thousandths.
    static Variant FromCurrencyRaw(qint64 ARaw);

    VarType Type() const { return FType; }
    bool IsEmpty() const { return FType == VarType::Empty; }
    bool IsNull() const { return FType == VarType::Null; }
    bool IsEmptyOrNull() const { return FType == VarType::Empty || FType == VarType::Null; }
    bool IsNumeric() const;
    bool IsArray() const { return FType == VarType::Array; }
    /// The platform's name of the kind, used in conversion messages ("Null", "UnicodeString", "Int64" …).
    QString TypeName() const;

    /// The standard text form: Empty and Null give "", numbers and date-times the regional format.
    QString ToString() const;
    /// Strict conversions: raise `EVariantTypeCastError` when the value cannot be converted.
    qint64 ToInt64() const;
    int ToInt() const;
    Decimal ToDecimal() const;
    double ToDouble() const { return static_cast<double>(ToDecimal()); }
    TDateTime ToDateTime() const;
    bool ToBool() const;
    qint64 CurrencyRaw() const;
    QByteArray ToBytes() const;
    const QList<Variant> &ToArray() const;
    QDateTime ToQDateTime() const;

    /// The platform's variant comparison: Null equals only Null; a text compared with a number is read as
    /// a number; texts compare case-sensitively.
    bool operator==(const Variant &AOther) const;
    bool operator!=(const Variant &AOther) const { return !(*this == AOther); }
    /// Ordering used by filters and sorting: -1, 0 or 1 (Null and Empty sort first).
    int Compare(const Variant &AOther) const;

    QVariant ToQVariant() const;
    static Variant FromQVariant(const QVariant &AValue);

private:
    [[noreturn]] void CastError(const QString &ATarget) const;

    VarType FType = VarType::Empty;
    qint64 FInt = 0;        // Boolean, Integer, Currency (raw ten-thousandths)
    long double FFloat = 0; // Float, DateTime
    QString FText;
    QByteArray FBytes;
    QList<Variant> FArray;
};

Q_DECLARE_METATYPE(Variant)

using VariantList = QList<Variant>;

/// Date-time helpers on the day-number representation.
namespace DateTimeUtil {
/// The zero date-time, 30 December 1899 00:00.
inline constexpr TDateTime ZeroDateTime = 0.0;
TDateTime FromQDateTime(const QDateTime &AValue);
TDateTime FromQDate(const QDate &AValue);
QDateTime ToQDateTime(TDateTime AValue);
QDate ToQDate(TDateTime AValue);
TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour = 0, int AMinute = 0, int ASecond = 0,
                         int AMSec = 0);
TDateTime Now();
TDateTime Date();
/// Formats a date-time with the system's tokens (yyyy, yy, mm, m, dd, d, hh, h, nn, n, ss, s, zzz, "/"
/// as the date separator and ":" as the time separator of the regional settings).
QString FormatDateTime(const QString &APattern, TDateTime AValue);
} // namespace DateTimeUtil
