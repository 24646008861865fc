#pragma once

#include <QByteArray>
#include <QString>

/// The system's single-byte "ANSI" code page, Windows-1252, in which log files and encrypted values are
/// written. Spanish letters (á é í ó ú ñ Ñ ¿ ¡) map to the same bytes as on the machines that wrote the
/// stored values. Qt 6 has no QTextCodec in Core, hence this small table-driven codec.
class TAnsiCodePage {
public:
    TAnsiCodePage() = delete;

    /// One byte per character; a character outside the code page (a surrogate pair counts as one
    /// character) becomes "?".
    static QByteArray Encode(const QString &AText);
    /// One character per byte; never fails (the five bytes the code page leaves unassigned map to the
    /// control characters of the same value, as Windows does).
    static QString Decode(const QByteArray &ABytes);
};
