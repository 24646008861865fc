#pragma once

#include <QFile>
#include <QMutex>
#include <QString>

/// The server's own log: one line per event (connection, hello properties, call with duration and
/// error), time-stamped, appended to a file and safe to call from any thread.
///
/// Whatever a peer sends can end up in a line, so every line is made harmless before it is written:
/// control characters are escaped (a newline in a value cannot start a forged line) and a line longer than
/// `MaxLineLength` is cut. Values that callers put into a line go through `Value`, which caps each one much
/// shorter. Passwords and session tokens are never logged. The file is created readable by the server's
/// account only (0600); once it exceeds its size limit it is renamed to "<file>.1" (replacing the
/// previous one) and a new file is started, so the log never takes more than twice the limit.
class TAppServerLog {
public:
    /// The size from which the file is rotated (as the shared log files, 40 MiB).
    static constexpr qint64 DefaultMaxFileSize = 40 * 1024 * 1024;
    /// The longest line written, in characters after escaping; longer ones end in "…".
    static constexpr qsizetype MaxLineLength = 4096;
    /// The longest value `Value` keeps by default, in characters before escaping.
    static constexpr qsizetype DefaultValueLength = 200;

    explicit TAppServerLog(const QString &AFileName, qint64 AMaxFileSize = DefaultMaxFileSize);
    /// Appends "yyyy-mm-dd hh:nn:ss.zzz <text>", escaped and capped. A log that cannot be written does not
    /// stop the server.
    void Write(const QString &AText);

    /// A value received from a peer (a login name, a hello property, an error text) as it may go into a
    /// line: control characters escaped ("\n", "\r", "\t", "\xNN", "\uNNNN") and cut to `AMaxLength`
    /// characters, the cut marked with "…(+N)" giving the number of characters left out.
    static QString Value(const QString &AText, qsizetype AMaxLength = DefaultValueLength);

    const QString &FileName() const { return FFileName; }

private:
    void Open();
    void Rotate();

    QMutex FMutex;
    QString FFileName;
    qint64 FMaxFileSize;
    QFile FFile;
};
