#include "FormatSettings.h"

#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <optional>

namespace {
QMutex OverrideMutex;
std::optional<FormatSettings> OverrideSettings;

// Qt's date pattern ("M/d/yy") written with the system's tokens ("m/d/yy").
QString ToSystemDatePattern(const QString &AQtPattern, QChar &ASeparator)
{
    QString result;
    for (QChar c : AQtPattern) {
        if (c == u'M') {
            result += u'm';
        } else if (c == u'd' || c == u'y') {
            result += c;
        } else if (c.isLetter()) {
            continue; // weekday names and the like are not part of a short date
        } else {
            if (ASeparator.isNull() || ASeparator == u' ') {
                ASeparator = c;
            }
            result += c == ASeparator ? QChar(u'/') : c;
        }
    }
    return result.isEmpty() ? QStringLiteral("dd/mm/yyyy") : result;
}
} // namespace

FormatSettings FormatSettings::FromSystemLocale()
{
    const QLocale locale = QLocale::system();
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
    s.CurrencyDecimals = 2;
    QChar dateSep;
    s.ShortDateFormat = ToSystemDatePattern(locale.dateFormat(QLocale::ShortFormat), dateSep);
    s.DateSeparator = dateSep.isNull() ? QChar(u'/') : dateSep;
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
