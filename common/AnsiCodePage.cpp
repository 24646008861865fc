/*
 * Converts between QString and one byte per character. Characters below 0x80 and from 0xA0 to 0xFF
 * become the byte of the same value. The 32 bytes 0x80-0x9F go through the HighControls table in
 * both directions. Every other character encodes as '?'. Decode is a direct table or identity map,
 * so its output always has exactly as many characters as the input has bytes.
 */
#include "AnsiCodePage.h"

namespace {
// Bytes 0x80-0x9F; the rest of the code page equals ISO 8859-1 (and so Unicode's first 256 points).
constexpr char16_t HighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char EncodeChar(char16_t AChar) {
    if (AChar < 0x80 || (AChar >= 0xA0 && AChar <= 0xFF)) {
        return static_cast<char>(AChar);
    }
    // Linear search of the 32 entries: the entry at index i becomes byte 0x80 + i, so index 3
    // gives 0x83.
    for (int i = 0; i < 32; ++i) {
        if (HighControls[i] == AChar) {
            return static_cast<char>(0x80 + i);
        }
    }
    return '?';
}
} // namespace

QByteArray TAnsiCodePage::Encode(const QString &AText) {
    QByteArray result;
    result.reserve(AText.size());
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText.at(i);
        // A lone surrogate that has no partner falls through to EncodeChar, which matches no range
        // and no table entry and returns '?'.
        if (c.isHighSurrogate() && i + 1 < AText.size() && AText.at(i + 1).isLowSurrogate()) {
            ++i; // one character outside the code page, one "?"
            result += '?';
            continue;
        }
        result += EncodeChar(c.unicode());
    }
    return result;
}

QString TAnsiCodePage::Decode(const QByteArray &ABytes) {
    QString result;
    // Sized up front so that each byte writes straight into its own slot through out.
    result.resize(ABytes.size());
    QChar *out = result.data();
    for (qsizetype i = 0; i < ABytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(ABytes.at(i));
        out[i] = b >= 0x80 && b < 0xA0 ? QChar(HighControls[b - 0x80]) : QChar(b);
    }
    return result;
}
