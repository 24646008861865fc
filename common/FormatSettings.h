#pragma once

#include <QChar>
#include <QString>

class QLocale;

/// The regional settings that display texts and text conversions follow.
/// By default they are read from the system locale at each call; tests (and the rare caller that needs a
/// fixed format) replace them with `FormatSettings::SetOverride`.
struct FormatSettings {
    QChar DecimalSeparator = u'.';
    QChar ThousandSeparator = u',';
    QChar DateSeparator = u'/';
    QChar TimeSeparator = u':';
    QString CurrencyString = QStringLiteral("$");
    /// 0: "$1", 1: "1$", 2: "$ 1", 3: "1 $".
    int CurrencyFormat = 0;
    int CurrencyDecimals = 2;
    /// Date pattern with the system's tokens: d, dd, m, mm, yy, yyyy and the date separator "/".
    QString ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    /// Time pattern with the tokens h, hh, n, nn, s, ss and the time separator ":".
    QString LongTimeFormat = QStringLiteral("hh:nn:ss");

    /// The settings in force: the override when one is set, otherwise those of the system locale.
    static FormatSettings Current();
    /// The settings of the system locale, read now.
    static FormatSettings FromSystemLocale();
    /// The settings of a given locale (month names in its short date become the two-digit month).
    static FormatSettings FromLocale(const QLocale &ALocale);
    /// Replaces the settings for the whole process (tests); `ClearOverride` returns to the system's.
    static void SetOverride(const FormatSettings &ASettings);
    static void ClearOverride();
};
