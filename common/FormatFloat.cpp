/*
 * Formats floating values through a picture of up to three ';'-separated sections (positive,
 * negative, zero), where 0 and # are digit placeholders, '.' places the decimal separator, ','
 * turns on grouping, E+ or E- starts an exponent and quoted text is copied as is. FormatFloat
 * splits the picture, Analyze reduces a section to placeholder counts, FormatSection rounds the
 * magnitude with FloatDigits::Round into integer and fraction digit strings, and Render walks the
 * section text again to lay those digits out. The positive section is always formatted first, and
 * its rounded digits decide whether the zero or negative section replaces it.
 */
#include "FormatFloat.h"

#include <QStringList>
#include <charconv>
#include <cmath>
#include <array>

namespace {

// The shortest fixed-point text that reads back as |AValue|; doubles are written as doubles so that a
// value typed as 1.005 keeps its "5" instead of the binary expansion 1.00499999….
QString ShortestFixed(Decimal AValue)
{
    // A long double may have up to 4933 integer digits in fixed notation.
    std::array<char, 5200> buf;
    const double asDouble = static_cast<double>(AValue);
    std::to_chars_result r;
    if (static_cast<Decimal>(asDouble) == AValue) {
        r = std::to_chars(buf.data(), buf.data() + buf.size(), asDouble, std::chars_format::fixed);
    } else {
        r = std::to_chars(buf.data(), buf.data() + buf.size(), AValue, std::chars_format::fixed);
    }
    // to_chars fails only when the text does not fit the buffer; the result then falls back to
    // "0".
    if (r.ec != std::errc()) {
        return QStringLiteral("0");
    }
    return QString::fromLatin1(buf.data(), r.ptr - buf.data());
}

// The layout of one picture section.
struct TSection {
    QString Text;
    // IntPlaceholders counts 0 and # before the point; MinInt is how many of them, from the first
    // 0 onwards, must always show a digit.
    int IntPlaceholders = 0;
    int MinInt = 0;
    // Decimals counts placeholders after the point; MinFrac is the position of the last 0 there,
    // so trailing zeros are kept only up to it.
    int Decimals = 0;
    int MinFrac = 0;
    bool Thousands = false;
    bool Scientific = false;
};

// An E or e is an exponent mark only when + or - follows; otherwise it is literal text.
bool IsExponentMark(const QString &AText, qsizetype AIndex)
{
    const QChar c = AText.at(AIndex);
    return (c == u'E' || c == u'e') && AIndex + 1 < AText.size() &&
           (AText.at(AIndex + 1) == u'+' || AText.at(AIndex + 1) == u'-');
}

TSection Analyze(const QString &AText)
{
    TSection s;
    s.Text = AText;
    int firstIntZero = -1;
    bool point = false;
    QChar quote;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText.at(i);
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            }
            continue;
        }
        if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'0' || c == u'#') {
            if (!point) {
                if (c == u'0' && firstIntZero < 0) {
                    firstIntZero = s.IntPlaceholders;
                }
                ++s.IntPlaceholders;
            } else {
                ++s.Decimals;
                if (c == u'0') {
                    s.MinFrac = s.Decimals;
                }
            }
        } else if (c == u'.') {
            point = true;
        } else if (c == u',') {
            s.Thousands = true;
        } else if (IsExponentMark(AText, i)) {
            // The exponent's own digits follow; they are not digits of the number.
            s.Scientific = true;
            break;
        }
    }
    // For "#,##0.00#": IntPlaceholders 4, first 0 at index 3, so MinInt 1; Decimals 3 and MinFrac
    // 2.
    s.MinInt = firstIntZero < 0 ? 0 : s.IntPlaceholders - firstIntZero;
    return s;
}

// Quote characters stay in the section text so that Analyze and Render can skip quoted runs; an
// empty section such as the middle of "0;;0" is later treated as absent.
QStringList SplitSections(const QString &AFormat)
{
    QStringList sections;
    QString current;
    QChar quote;
    for (const QChar c : AFormat) {
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            }
            current += c;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
            current += c;
        } else if (c == u';') {
            sections.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    sections.append(current);
    return sections;
}

bool AllZero(const QString &ADigits)
{
    for (const QChar c : ADigits) {
        if (c != u'0') {
            return false;
        }
    }
    return true;
}

// Writes the digits (already rounded) into the section's picture.
QString Render(const TSection &ASection, QString AInt, QString AFrac, const QString &AExponent,
               const FormatSettings &ASettings)
{
    // Padding to MinInt makes every 0 placeholder find a digit, while # positions left of the
    // digits stay blank.
    while (AInt.size() < ASection.MinInt) {
        AInt.prepend(u'0');
    }
    // For 1.5 with ".00#", "500" trims to "50".
    while (AFrac.size() > ASection.MinFrac && AFrac.endsWith(u'0')) {
        AFrac.chop(1);
    }
    const QString &text = ASection.Text;
    // Digits beyond the placeholders all go out at the first placeholder or at the point; 12345
    // with "#0" has extra 3.
    const qsizetype extra = AInt.size() - ASection.IntPlaceholders;
    QString out;
    auto emitIntDigit = [&](qsizetype APos) {
        out += AInt.at(APos);
        const qsizetype fromRight = AInt.size() - APos;
        // A separator follows a digit when a positive multiple of three digits remain after it:
        // "1234567" becomes 1,234,567.
        if (ASection.Thousands && fromRight > 1 && (fromRight - 1) % 3 == 0) {
            out += ASettings.ThousandSeparator;
        }
    };
    auto emitLeadingDigits = [&]() {
        for (qsizetype p = 0; p < extra; ++p) {
            emitIntDigit(p);
        }
    };
    int intIndex = 0;
    int fracIndex = 0;
    bool point = false;
    bool leadingDone = false;
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            } else {
                out += c;
            }
            continue;
        }
        if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'0' || c == u'#') {
            if (!point) {
                if (!leadingDone) {
                    emitLeadingDigits();
                    leadingDone = true;
                }
                // Placeholders are matched to digits from the right; a negative pos means this
                // placeholder lies left of the available digits and prints nothing.
                const qsizetype pos = AInt.size() - (ASection.IntPlaceholders - intIndex);
                if (pos >= 0) {
                    emitIntDigit(pos);
                }
                ++intIndex;
            } else {
                // Fraction placeholders past the trimmed digits print nothing.
                if (fracIndex < AFrac.size()) {
                    out += AFrac.at(fracIndex);
                }
                ++fracIndex;
            }
        } else if (c == u'.') {
            if (!point) {
                if (!leadingDone) {
                    emitLeadingDigits();
                    leadingDone = true;
                }
                point = true;
                // The separator is dropped when no fraction digits remain, so 3 with "0.##" gives
                // "3".
                if (!AFrac.isEmpty()) {
                    out += ASettings.DecimalSeparator;
                }
            }
        } else if (c == u',') {
            // Only a flag: the separators come with the digits.
        } else if (IsExponentMark(text, i)) {
            out += c;
            const bool plus = text.at(i + 1) == u'+';
            i += 2;
            int width = 0;
            // The zeros after E+ or E- set the minimum exponent width: exponent 5 with "E+000"
            // gives "E+005".
            while (i < text.size() && text.at(i) == u'0') {
                ++width;
                ++i;
            }
            // Steps back because the loop's own increment follows.
            --i;
            QString digits = AExponent;
            const bool negative = digits.startsWith(u'-');
            if (negative) {
                digits.remove(0, 1);
            }
            while (digits.size() < width) {
                digits.prepend(u'0');
            }
            // A negative exponent always shows '-'; a positive one shows '+' only for E+.
            out += negative ? QStringLiteral("-") : (plus ? QStringLiteral("+") : QString());
            out += digits;
        } else {
            out += c;
        }
    }
    return out;
}

// Rounds and renders |AValue| into one section; AIsZero tells whether the shown digits are all zero.
QString FormatSection(const TSection &ASection, Decimal AValue, const FormatSettings &ASettings,
                      bool &AIsZero)
{
    QString intDigits;
    QString fracDigits;
    QString exponent;
    const Decimal magnitude = std::fabs(AValue);
    if (ASection.Scientific) {
        const int intWidth = std::max(1, ASection.IntPlaceholders);
        int exp10 = 0;
        if (magnitude != 0) {
            // The exponent puts exactly intWidth digits before the point: 12345 with one integer
            // placeholder gives exp10 4 and mantissa 1.2345.
            exp10 = static_cast<int>(std::floor(std::log10(magnitude))) - (intWidth - 1);
        }
        // A second pass is needed only when rounding carries into an extra integer digit; its
        // result is kept as is.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const Decimal mantissa = magnitude / std::pow(10.0L, static_cast<Decimal>(exp10));
            FloatDigits::Round(mantissa, ASection.Decimals, intDigits, fracDigits);
            if (intDigits.size() <= intWidth) {
                break;
            }
            ++exp10; // rounding carried into a new digit (9.99 -> 10.0)
        }
        exponent = QString::number(exp10);
    } else {
        FloatDigits::Round(magnitude, ASection.Decimals, intDigits, fracDigits);
    }
    // Round strips leading zeros, so a value that rounds to zero has empty integer digits, which
    // AllZero accepts.
    AIsZero = AllZero(intDigits) && AllZero(fracDigits);
    return Render(ASection, intDigits, fracDigits, exponent, ASettings);
}

} // namespace

namespace FloatDigits {

void Round(Decimal AValue, int ADecimals, QString &AIntDigits, QString &AFracDigits)
{
    // Rounds half up on the shortest fixed text, e.g. 2.345 to 2 decimals gives "2" and "35"; a
    // negative ADecimals is treated as 0.
    ADecimals = std::max(0, ADecimals);
    const QString fixed = ShortestFixed(std::fabs(AValue));
    const qsizetype dot = fixed.indexOf(u'.');
    QString intPart = dot < 0 ? fixed : fixed.left(dot);
    QString fracPart = dot < 0 ? QString() : fixed.mid(dot + 1);
    bool roundUp = false;
    if (fracPart.size() > ADecimals) {
        // Only the first dropped digit decides the rounding.
        roundUp = fracPart.at(ADecimals) >= u'5';
        fracPart.truncate(ADecimals);
    }
    while (fracPart.size() < ADecimals) {
        fracPart += u'0';
    }
    QString all = intPart + fracPart;
    if (roundUp) {
        // The carry runs through trailing 9s: 9.95 to 1 decimal turns "99" into "00" and prepends
        // 1, giving "10" and "0".
        qsizetype i = all.size() - 1;
        while (i >= 0 && all.at(i) == u'9') {
            all[i] = u'0';
            --i;
        }
        if (i < 0) {
            all.prepend(u'1');
        } else {
            all[i] = QChar(all.at(i).unicode() + 1);
        }
    }
    AIntDigits = all.left(all.size() - ADecimals);
    AFracDigits = all.right(ADecimals);
    // Leading zeros go, so 0.04 to 1 decimal yields an empty integer string and "0".
    qsizetype lead = 0;
    while (lead < AIntDigits.size() && AIntDigits.at(lead) == u'0') {
        ++lead;
    }
    AIntDigits.remove(0, lead);
}

} // namespace FloatDigits

QString FormatFloat(const QString &AFormat, Decimal AValue)
{
    return FormatFloat(AFormat, AValue, FormatSettings::Current());
}

QString FormatFloat(const QString &AFormat, Decimal AValue, const FormatSettings &ASettings)
{
    if (std::isnan(AValue)) {
        return QStringLiteral("NAN");
    }
    if (std::isinf(AValue)) {
        return AValue > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    }
    if (AFormat.isEmpty()) {
        // With no picture, the value is printed with 15 significant digits, an exponent in
        // capitals and the local decimal separator.
        QString text = QString::number(static_cast<double>(AValue), 'g', 15);
        if (text.contains(u'e')) {
            text = text.toUpper();
        }
        return text.replace(u'.', ASettings.DecimalSeparator);
    }
    const QStringList sections = SplitSections(AFormat);
    const TSection positive = Analyze(sections.at(0));
    bool isZero = false;
    const QString first = FormatSection(positive, AValue, ASettings, isZero);
    // The zero section is used when the positive section shows only zeros, even for a small
    // non-zero value such as 0.004 under "0.00".
    if (isZero) {
        if (sections.size() >= 3 && !sections.at(2).isEmpty()) {
            bool unused = false;
            return FormatSection(Analyze(sections.at(2)), 0, ASettings, unused);
        }
        return first;
    }
    // A negative value that rounds to zero has already returned above, so it shows no minus sign
    // unless a zero section says otherwise.
    if (AValue < 0) {
        if (sections.size() >= 2 && !sections.at(1).isEmpty()) {
            bool unused = false;
            // The negative section receives the signed value, but FormatSection works on the
            // magnitude, so any sign must come from the picture text.
            return FormatSection(Analyze(sections.at(1)), AValue, ASettings, unused);
        }
        return u'-' + first;
    }
    return first;
}
