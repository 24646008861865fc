/*
 * Extracts a PDF's text with pdftotext found on PATH, passing the bytes through standard input and
 * reading the text from standard output.
 */
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

/// The text of a PDF as `pdftotext -layout` extracts it; empty with `AError` set when that fails.
inline QString PdfText(const QByteArray &APdf, QString *AError = nullptr)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty()) {
        if (AError) {
            *AError = QStringLiteral("pdftotext (poppler-utils) is not installed");
        }
        return {};
    }
    QProcess process;
    // The two dashes name standard input and standard output, so no temporary files are needed.
    process.start(tool, {QStringLiteral("-layout"), QStringLiteral("-"), QStringLiteral("-")});
    process.write(APdf);
    process.closeWriteChannel();
    // Waits up to 60 seconds; a timeout or a non-zero exit returns empty, with the tool's standard
    // error as the error text.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        if (AError) {
            *AError = QString::fromUtf8(process.readAllStandardError());
        }
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}
