#include "AppServerLog.h"

#include <QDateTime>
#include <QMutexLocker>

namespace {

constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Line and paragraph separators read as line breaks in many viewers, as the C0 and C1 controls do.
bool NeedsEscape(char16_t AChar) {
    return AChar < 0x20 || (AChar >= 0x7f && AChar < 0xa0) || AChar == 0x2028 || AChar == 0x2029;
}

void AppendEscaped(QString &AResult, QStringView AText) {
    for (const QChar c : AText) {
        const char16_t code = c.unicode();
        if (!NeedsEscape(code)) {
            AResult += c;
        } else if (code == u'\n') {
            AResult += QLatin1String("\\n");
        } else if (code == u'\r') {
            AResult += QLatin1String("\\r");
        } else if (code == u'\t') {
            AResult += QLatin1String("\\t");
        } else if (code < 0x100) {
            // Other C0 and C1 controls become two hex digits, e.g. ESC (0x1b) gives "\x1b" and
            // 0x85 gives "\x85".
            AResult += QStringLiteral("\\x%1").arg(unsigned(code), 2, 16, QLatin1Char('0'));
        } else {
            AResult += QStringLiteral("\\u%1").arg(unsigned(code), 4, 16, QLatin1Char('0'));
        }
    }
}

} // namespace

TAppServerLog::TAppServerLog(const QString &AFileName, qint64 AMaxFileSize)
    : FFileName(AFileName), FMaxFileSize(AMaxFileSize), FFile(AFileName) {
    Open();
}

void TAppServerLog::Open() {
    // Created 0600; a file left by an older version is made private too.
    if (FFile.open(QIODevice::Append | QIODevice::Text, OwnerOnly)) {
        FFile.setPermissions(OwnerOnly);
    }
}

void TAppServerLog::Rotate() {
    FFile.close();
    const QString previous = FFileName + QStringLiteral(".1");
    // QFile::rename does not overwrite an existing target, so the old ".1" file is removed first.
    QFile::remove(previous);
    QFile::rename(FFileName, previous);
    Open();
}

QString TAppServerLog::Value(const QString &AText, qsizetype AMaxLength) {
    // A negative cap counts as 0. Example: "abcdef" with cap 4 keeps "abcd" and gives "abcd…(+2)".
    const qsizetype kept = std::min(AText.size(), std::max<qsizetype>(AMaxLength, 0));
    QString result;
    result.reserve(kept + 16);
    AppendEscaped(result, QStringView(AText).left(kept));
    if (kept < AText.size()) {
        result += QStringLiteral("…(+%1)").arg(AText.size() - kept);
    }
    return result;
}

void TAppServerLog::Write(const QString &AText) {
    QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz "));
    // Escaping at most quadruples a character: a prefix of the text is enough for a full line.
    AppendEscaped(line, QStringView(AText).left(MaxLineLength));
    if (line.size() > MaxLineLength) {
        // Cut to one below the cap so that the added "…" brings the line back to exactly
        // `MaxLineLength` characters.
        line.truncate(MaxLineLength - 1);
        line += QChar(0x2026);
    } else if (AText.size() > MaxLineLength) {
        line += QChar(0x2026);
    }
    line += QLatin1Char('\n');
    const QByteArray bytes = line.toUtf8();
    QMutexLocker lock(&FMutex);
    // The `size() > 0` test keeps a single line longer than the limit from rotating an empty file
    // on every write.
    if (FFile.isOpen() && FMaxFileSize > 0 && FFile.size() + bytes.size() > FMaxFileSize &&
        FFile.size() > 0) {
        Rotate();
    }
    if (FFile.isOpen()) {
        FFile.write(bytes);
        FFile.flush();
    }
}
