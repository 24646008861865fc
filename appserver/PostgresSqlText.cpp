#include "PostgresSqlText.h"

#include <algorithm>

namespace PostgresSqlText {

// Lower-cases first, then doubles any embedded double quote: Order becomes "order", and a"b
// becomes "a""b".
QString QuotedName(const QString &AName) {
    QString name = AName.toLower();
    name.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + name + QLatin1Char('"');
}

QString Translate(const QString &ASql, int *AParameterCount) {
    QString out;
    out.reserve(ASql.size() + 16);
    int parameters = 0;
    const qsizetype n = ASql.size();
    qsizetype i = 0;
    // Copies up to and including the closing character; a doubled closing character stays inside.
    const auto closingAt = [&](qsizetype AFrom, QChar AClose) {
        qsizetype j = AFrom;
        while (j < n) {
            if (ASql[j] == AClose) {
                // Inside quotes a doubled closing character is an escape, as in 'it''s'; brackets
                // have none, so the first ] ends the name.
                if (j + 1 < n && ASql[j + 1] == AClose && AClose != QLatin1Char(']')) {
                    j += 2;
                    continue;
                }
                return j;
            }
            ++j;
        }
        return n;
    };
    while (i < n) {
        const QChar c = ASql[i];
        if (c == QLatin1Char('\'')) {
            const qsizetype end = closingAt(i + 1, c);
            out += QStringView(ASql).mid(i, end + 1 - i);
            i = end + 1;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : QLatin1Char('"');
            const qsizetype end = closingAt(i + 1, close);
            // The name without its delimiters; a double-quoted name has its doubled quotes undone
            // here, because QuotedName doubles them again.
            QString name = ASql.mid(i + 1, end - i - 1);
            if (c == QLatin1Char('"')) {
                name.replace(QStringLiteral("\"\""), QStringLiteral("\""));
            }
            out += QuotedName(name);
            i = end + 1;
        } else if (c == QLatin1Char('-') && i + 1 < n && ASql[i + 1] == QLatin1Char('-')) {
            const qsizetype end = ASql.indexOf(QLatin1Char('\n'), i);
            const qsizetype stop = end < 0 ? n : end;
            out += QStringView(ASql).mid(i, stop - i);
            i = stop;
        } else if (c == QLatin1Char('/') && i + 1 < n && ASql[i + 1] == QLatin1Char('*')) {
            const qsizetype end = ASql.indexOf(QStringLiteral("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            out += QStringView(ASql).mid(i, stop - i);
            i = stop;
        } else if (c == QLatin1Char('?')) {
            // "?" takes the next number, "?NNN" its own (as SQLite numbers them).
            qsizetype j = i + 1;
            while (j < n && ASql[j].isDigit()) {
                ++j;
            }
            // Example: in "?3, ?" the first becomes $3 and raises the count to 3, so the bare one
            // becomes $4 and the count ends at 4.
            const int number = j > i + 1 ? ASql.mid(i + 1, j - i - 1).toInt() : parameters + 1;
            parameters = std::max(parameters, number);
            out += QLatin1Char('$') + QString::number(number);
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    if (AParameterCount) {
        *AParameterCount = parameters;
    }
    return out;
}

} // namespace PostgresSqlText
