/*
 * Reads and writes one INI file by loading it whole into a list of lines with ReadIni. FindSection
 * and SectionEnd bound the first section with the requested name, and SplitKey scans the key lines
 * inside it. Get only reads. Set edits the line list in place and writes it back through
 * QSaveFile, using the encoding, line break and final-break flag recorded at read time, so
 * untouched lines return as they were read. Between calls only the file name is kept.
 */
#include "ConfigurationIni.h"

#include "AnsiCodePage.h"
#include "Exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringConverter>
#include <QStringList>
#include <algorithm>
#include <optional>

namespace {
const QString FileBaseName = QStringLiteral("Kolm.Inventory.ini");

// The encoding found by DecodeText, kept so that EncodeText writes the file back the same way.
enum class TIniEncoding { Ansi, Utf8, Utf8Bom, Utf16LE, Utf16BE };

// The file as lines without their breaks. The defaults (ANSI, CRLF, final break) are what a
// missing or empty file gets, so Set on a missing file writes "[S]", CRLF, "name=value", CRLF in
// the ANSI code page.
struct TIniText {
    QStringList Lines;
    TIniEncoding Encoding = TIniEncoding::Ansi;
    QString LineBreak = QStringLiteral("\r\n");
    bool EndsWithBreak = true;
};

QString DecodeText(const QByteArray &ABytes, TIniEncoding &AEncoding) {
    // A byte-order mark decides the encoding and is dropped from the text; EncodeText puts the
    // same mark back in front.
    if (ABytes.startsWith("\xEF\xBB\xBF")) {
        AEncoding = TIniEncoding::Utf8Bom;
        return QString::fromUtf8(ABytes.mid(3));
    }
    if (ABytes.startsWith("\xFF\xFE")) {
        AEncoding = TIniEncoding::Utf16LE;
        QStringDecoder decoder(QStringConverter::Utf16LE);
        return decoder(ABytes.mid(2));
    }
    if (ABytes.startsWith("\xFE\xFF")) {
        AEncoding = TIniEncoding::Utf16BE;
        QStringDecoder decoder(QStringConverter::Utf16BE);
        return decoder(ABytes.mid(2));
    }
    // A stateless decoder, so hasError reflects this whole buffer; any invalid sequence sends the
    // bytes to the ANSI code page instead.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(ABytes);
    if (!utf8.hasError()) {
        // Plain ASCII stays in the ANSI code page, as Windows would write it.
        const bool ascii = std::all_of(ABytes.begin(), ABytes.end(), [](char c) { return (c & 0x80) == 0; });
        // Non-ASCII text that decodes cleanly stays UTF-8 and is written back without a mark.
        AEncoding = ascii ? TIniEncoding::Ansi : TIniEncoding::Utf8;
        return text;
    }
    AEncoding = TIniEncoding::Ansi;
    return TAnsiCodePage::Decode(ABytes);
}

QByteArray EncodeText(const QString &AText, TIniEncoding AEncoding) {
    switch (AEncoding) {
    case TIniEncoding::Utf8:
        return AText.toUtf8();
    case TIniEncoding::Utf8Bom:
        return QByteArray("\xEF\xBB\xBF") + AText.toUtf8();
    case TIniEncoding::Utf16LE: {
        QStringEncoder encoder(QStringConverter::Utf16LE);
        return QByteArray("\xFF\xFE") + QByteArray(encoder(AText));
    }
    case TIniEncoding::Utf16BE: {
        QStringEncoder encoder(QStringConverter::Utf16BE);
        return QByteArray("\xFE\xFF") + QByteArray(encoder(AText));
    }
    case TIniEncoding::Ansi:
        break;
    }
    return TAnsiCodePage::Encode(AText);
}

// Reads the whole file; a missing or unreadable file gives no lines.
TIniText ReadIni(const QString &AFileName) {
    TIniText result;
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return result;
    }
    const QString text = DecodeText(file.readAll(), result.Encoding);
    file.close();
    // CRLF stays the line break unless the text has a bare LF and no CRLF at all; a file with only
    // CR, one with any CRLF among its breaks, or a single line keeps CRLF.
    if (!text.contains(u"\r\n") && text.contains(u'\n')) {
        result.LineBreak = QStringLiteral("\n");
    }
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // After CRLF is folded, a lone CR also ends a line.
    normalized.replace(u'\r', u'\n');
    // Example: "a" CRLF "b" CRLF normalizes to a, LF, b, LF and splits into a, b and an empty last
    // item, which is dropped because the text ended with a break. An empty file splits into one
    // empty item and so ends with no lines.
    result.EndsWithBreak = normalized.isEmpty() || normalized.endsWith(u'\n');
    result.Lines = normalized.split(u'\n');
    if (result.EndsWithBreak) {
        result.Lines.removeLast();
    }
    return result;
}

// The section name of a "[name]" line, trimmed; nothing for other lines.
std::optional<QString> SectionOf(const QString &ALine) {
    // Blanks are trimmed first, so an indented header still counts.
    const QString trimmed = ALine.trimmed();
    if (!trimmed.startsWith(u'[')) {
        return std::nullopt;
    }
    const qsizetype close = trimmed.indexOf(u']');
    // Without a closing bracket the rest of the line is the name; text after the bracket is
    // ignored, so "[ Connection ] ;note" gives Connection.
    const QString name = close < 0 ? trimmed.mid(1) : trimmed.mid(1, close - 1);
    return name.trimmed();
}

bool IsComment(const QString &ALine) {
    return ALine.trimmed().startsWith(u';');
}

// Splits a "key=value" line; false for lines without "=".
bool SplitKey(const QString &ALine, QString &AKey, QString &AValue) {
    const qsizetype eq = ALine.indexOf(u'=');
    // Comment lines are rejected even when they contain "=", so ";Port=1" is not a key.
    if (eq < 0 || IsComment(ALine)) {
        return false;
    }
    // The key ends at the first "=", so a value may itself contain "=".
    AKey = ALine.left(eq).trimmed();
    AValue = ALine.mid(eq + 1).trimmed();
    // Quotes are removed only when both ends match and at least two characters remain: "'x'" gives
    // x, while a lone quote stays.
    if (AValue.size() >= 2 && (AValue.front() == u'"' || AValue.front() == u'\'') &&
        AValue.back() == AValue.front()) {
        AValue = AValue.mid(1, AValue.size() - 2);
    }
    return true;
}

bool SameName(const QString &A, const QString &B) {
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

// Index of the first line of the first section named ASection, -1 when there is none.
qsizetype FindSection(const QStringList &ALines, const QString &ASection) {
    for (qsizetype i = 0; i < ALines.size(); ++i) {
        const std::optional<QString> name = SectionOf(ALines.at(i));
        // The first match wins; later sections of the same name are never read.
        if (name && SameName(*name, ASection.trimmed())) {
            return i;
        }
    }
    return -1;
}

// The end (exclusive) of the section that starts at AHeader.
qsizetype SectionEnd(const QStringList &ALines, qsizetype AHeader) {
    qsizetype i = AHeader + 1;
    // A section runs to the next line that SectionOf accepts as a header, or to the end of the
    // file.
    while (i < ALines.size() && !SectionOf(ALines.at(i))) {
        ++i;
    }
    return i;
}
} // namespace

int TConfigurationIniValue::AsInteger() const {
    // Example: " 42 " gives 42, "+7" gives 7, an empty or blank value gives 0.
    const QString text = Value.trimmed();
    if (text.isEmpty()) {
        return 0;
    }
    // The sign is skipped and every remaining character must be an ASCII digit, so forms such as
    // 0x10, 1.5 or 1e3 give 0 before toInt sees them; a lone sign also gives 0.
    qsizetype i = (text.front() == u'+' || text.front() == u'-') ? 1 : 0;
    if (i == text.size()) {
        return 0;
    }
    for (; i < text.size(); ++i) {
        if (text.at(i) < u'0' || text.at(i) > u'9') {
            return 0;
        }
    }
    bool ok = false;
    // Digits that overflow int make toInt report failure, so 3000000000 gives 0.
    const int result = text.toInt(&ok, 10);
    return ok ? result : 0;
}

TConfigurationIni::TConfigurationIni() : FFileName(DefaultFileName()) {}

TConfigurationIni::TConfigurationIni(QString AFileName) : FFileName(std::move(AFileName)) {}

QString TConfigurationIni::DefaultFileName() {
    QString dir;
    if (QCoreApplication::instance()) {
        dir = QCoreApplication::applicationDirPath();
    } else {
        // Start-up may run before the application object exists: ask the system for the executable.
        dir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
    }
    return QDir(dir).filePath(FileBaseName);
}

TConfigurationIniValue TConfigurationIni::Get(const QString &ASection, const QString &AName) const {
    // Every Get reads and decodes the whole file again.
    const TIniText ini = ReadIni(FFileName);
    const qsizetype header = FindSection(ini.Lines, ASection);
    if (header < 0) {
        return {};
    }
    const qsizetype end = SectionEnd(ini.Lines, header);
    QString key;
    QString value;
    for (qsizetype i = header + 1; i < end; ++i) {
        if (SplitKey(ini.Lines.at(i), key, value) && SameName(key, AName.trimmed())) {
            // Only the first matching key of the first matching section is returned, with its
            // value trimmed and unquoted by SplitKey.
            return {value};
        }
    }
    return {};
}

void TConfigurationIni::Set(const QString &ASection, const QString &AName, const QString &AValue) const {
    TIniText ini = ReadIni(FFileName);
    const QString section = ASection.trimmed();
    const QString name = AName.trimmed();
    const QString newLine = name + u'=' + AValue;
    const qsizetype header = FindSection(ini.Lines, section);
    if (header < 0) {
        // A blank line separates the new section from earlier content unless the file is empty or
        // already ends with a blank line.
        if (!ini.Lines.isEmpty() && !ini.Lines.last().trimmed().isEmpty()) {
            ini.Lines.append(QString());
        }
        ini.Lines.append(u'[' + section + u']');
        ini.Lines.append(newLine);
    } else {
        const qsizetype end = SectionEnd(ini.Lines, header);
        // lastKey tracks the last non-blank line of the section, key or comment, so a new key goes
        // after the section's content and before the blank lines ahead of the next header.
        // Example: [A], a=1, blank, [B] leaves lastKey at a=1 and the key is inserted before the
        // blank line.
        qsizetype lastKey = header;
        bool replaced = false;
        QString key;
        QString value;
        // The loop stops at the first replacement, so later duplicates in the section are left
        // untouched.
        for (qsizetype i = header + 1; i < end && !replaced; ++i) {
            if (SplitKey(ini.Lines.at(i), key, value)) {
                if (SameName(key, name)) {
                    // Keep the key's spelling as it is in the file.
                    ini.Lines[i] =
                        ini.Lines.at(i).left(ini.Lines.at(i).indexOf(u'=')).trimmed() + u'=' + AValue;
                    replaced = true;
                }
                lastKey = i;
            } else if (!ini.Lines.at(i).trimmed().isEmpty()) {
                lastKey = i;
            }
        }
        if (!replaced) {
            ini.Lines.insert(lastKey + 1, newLine);
        }
    }
    QString text = ini.Lines.join(ini.LineBreak);
    // A newly added section always ends with a break; otherwise the file keeps whether it ended
    // with one.
    if (ini.EndsWithBreak || header < 0) {
        text += ini.LineBreak;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the previous file in place.
    QSaveFile file(FFileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(EncodeText(text, ini.Encoding)) < 0 ||
        !file.commit()) {
        throw Exception(QStringLiteral("Cannot write the configuration file %1: %2")
                            .arg(QDir::toNativeSeparators(FFileName), file.errorString()));
    }
}

void TConfigurationIni::Set(const QString &ASection, const QString &AName, int AValue) const {
    Set(ASection, AName, QString::number(AValue));
}

bool TConfigurationIni::RemoteParamsIsEmpty() const {
    // Each Get rereads the file; Port is read only when HostName is present.
    if (Get(QStringLiteral("Connection"), QStringLiteral("HostName")).Value.isEmpty()) {
        return true;
    }
    return Get(QStringLiteral("Connection"), QStringLiteral("Port")).Value.isEmpty();
}
