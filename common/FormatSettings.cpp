#include "FormatSettings.h"

#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <optional>

namespace {
QMutex OverrideMutex;
std::optional<FormatSettings> OverrideSettings;

// Qt's date pattern ("M/d/yy") written with the system's tokens ("m/d/yy"). A short date must be typeable,
// so month names become the two-digit month, weekday names are dropped, and a pattern separated only by
// blanks ("d MMM yyyy") uses "/".
QString ToSystemDatePattern(const QString &AQtPattern, QChar &ASeparator)
{
    QStringList parts;
    const qsizetype n = AQtPattern.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = AQtPattern.at(i);
        qsizetype run = 1;
        while (i + run < n && AQtPattern.at(i + run) == c) {
            ++run;
        }
        if (c == u'M') {
            parts.append(run >= 2 ? QStringLiteral("mm") : QStringLiteral("m"));
        } else if (c == u'd' && run <= 2) {
            parts.append(QString(run, u'd'));
        } else if (c == u'y') {
            parts.append(run <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy"));
        } else if (!c.isLetter() && c != u' ' && c != u',' && c != u'\'' && ASeparator.isNull()) {
            ASeparator = c;
        }
        i += run;
    }
    if (parts.size() < 3) {
        ASeparator = u'/';
        return QStringLiteral("dd/mm/yyyy");
    }
    if (ASeparator.isNull()) {
        ASeparator = u'/';
    }
    return parts.join(u'/');
}

// The decimals of the locale's currency (2 for the peso, 0 for the yen): the digits after the decimal point
// of one unit of money written as the locale writes it.
int CurrencyDecimalsOf(const QLocale &ALocale, const QString &ASymbol)
{
    const QString one = ALocale.toCurrencyString(1.0, ASymbol);
    const QString point = ALocale.decimalPoint();
    const qsizetype at = one.indexOf(ALocale.toString(1));
    if (at < 0 || point.isEmpty() || !one.mid(at + 1).startsWith(point)) {
        return 0;
    }
    int digits = 0;
    for (qsizetype i = at + 1 + point.size(); i < one.size() && one.at(i).isDigit(); ++i) {
        ++digits;
    }
    return digits;
}
} // namespace

FormatSettings FormatSettings::FromSystemLocale()
{
    return FromLocale(QLocale::system());
}

FormatSettings FormatSettings::FromLocale(const QLocale &locale)
{
    FormatSettings s;
    const QString dec = locale.decimalPoint();
    const QString group = locale.groupSeparator();
    s.DecimalSeparator = dec.isEmpty() ? QChar(u'.') : dec.at(0);
    s.ThousandSeparator = group.isEmpty() ? QChar(u',') : group.at(0);
    const QString symbol = locale.currencySymbol(QLocale::CurrencySymbol);
    s.CurrencyString = symbol.isEmpty() ? QStringLiteral("$") : symbol;
    const QString sample = locale.toCurrencyString(1.0, s.CurrencyString);
    const bool symbolFirst = sample.startsWith(s.CurrencyString) || sample.startsWith(u'-');
    const bool spaced = sample.contains(u' ') || sample.contains(QChar(0x00A0));
    s.CurrencyFormat = (symbolFirst ? 0 : 1) + (spaced ? 2 : 0);
    s.CurrencyDecimals = CurrencyDecimalsOf(locale, s.CurrencyString);
    // The C locale (no LANG set) has no real date convention: keep the day-first default of the stores.
    if (locale.language() != QLocale::C) {
        QChar dateSep;
        s.ShortDateFormat = ToSystemDatePattern(locale.dateFormat(QLocale::ShortFormat), dateSep);
        s.DateSeparator = dateSep;
    }
    s.TimeSeparator = u':';
    s.LongTimeFormat = QStringLiteral("hh:nn:ss");
    return s;
}

FormatSettings FormatSettings::Current()
{
    {
        QMutexLocker lock(&OverrideMutex);
        if (OverrideSettings) {
            return *OverrideSettings;
        }
    }
    // Qt reads the system locale once per process, so converting it once more per call would only cost time.
    static const FormatSettings system = FromSystemLocale();
    return system;
}

void FormatSettings::SetOverride(const FormatSettings &ASettings)
{
    QMutexLocker lock(&OverrideMutex);
    OverrideSettings = ASettings;
}

void FormatSettings::ClearOverride()
{
    QMutexLocker lock(&OverrideMutex);
    OverrideSettings.reset();
}
