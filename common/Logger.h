#pragma once

#include "Variant.h"

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <source_location>

class TClientDataSet;
class TParams;

/// Log levels; each has an upper-case name used in the line and in the file name (`LogLevelName`).
/// The levels after `llTracking` belong to integrations of the system that this program does not run.
enum TLogLevel {
    llNormal,
    llWarning,
    llError,
    llDebug,
    llDataSnap,
    llMemoryTrace,
    llTracking,
    llAudit,
    llSync,
    llImport,
    llExport,
    llService,
    llScheduler,
    llFiscal,
};

/// The upper-case name of a level ("NORMAL", "ERROR" …); empty for a value outside the enumeration.
QString LogLevelName(TLogLevel ALevel);

/// A set of log levels.
class TLogLevelSet {
public:
    TLogLevelSet() = default;
    TLogLevelSet(std::initializer_list<TLogLevel> ALevels) {
        for (TLogLevel level : ALevels) {
            Include(level);
        }
    }
    void Include(TLogLevel ALevel) { FBits |= Bit(ALevel); }
    bool Contains(TLogLevel ALevel) const { return (FBits & Bit(ALevel)) != 0; }
    bool IsEmpty() const { return FBits == 0; }

private:
    static std::uint32_t Bit(TLogLevel ALevel) { return std::uint32_t(1) << static_cast<unsigned>(ALevel); }
    std::uint32_t FBits = 0;
};

/// Text that a thread may set to get log files of its own: it becomes part of the file name of every
/// line that thread writes. Empty by default.
inline thread_local QString ThreadLogSuffix;

/// Something lines can be logged to.
class ILogger {
public:
    virtual ~ILogger() = default;
    /// Writes the parameters' names and values (nothing for an absent or empty list).
    virtual void Log(TParams *params, TLogLevel LogLevel) = 0;
    /// Writes the fields of the dataset's current record (nothing for a dataset without fields).
    virtual void Log(TClientDataSet *cds, TLogLevel LogLevel) = 0;
    /// Writes one line at `llNormal`.
    virtual void Log(const QString &LogString) = 0;
    /// Writes one line at the level; blank texts are ignored.
    virtual void Log(const QString &LogString, TLogLevel LogLevel) = 0;
    /// Deletes the log files last written at or before `dte`.
    virtual void Delete(TDateTime dte) = 0;
};

/// Writes log lines to "Log/Veld.<yyyy.mm.dd>.<LEVEL>.log" beside the executable, one file per day and
/// level, as "[Thread: id] [LEVEL] [hh:nn:ss.zzz] text" + CR LF in the ANSI code page. Files are opened
/// and closed for every line; one lock per logger keeps lines of several threads whole. `llDebug` and
/// `llDataSnap` files start again once they exceed 40 MiB. Errors opening or writing a file are thrown
/// (`EInOutError`) to the caller.
class TLoggerFile : public ILogger {
public:
    /// Size above which `llDebug` and `llDataSnap` files are deleted before the next line.
    static constexpr qint64 MaxCutFileSize = 41943040;

    /// Logs to the folder "Log" beside the executable, creating it (and its parents) when missing.
    TLoggerFile();
    /// Logs to AFolder instead (tests, tools); created when missing.
    explicit TLoggerFile(const QString &AFolder);
    ~TLoggerFile() override = default;
    TLoggerFile(const TLoggerFile &) = delete;
    TLoggerFile &operator=(const TLoggerFile &) = delete;

    void Log(TParams *params, TLogLevel LogLevel) override;
    void Log(TClientDataSet *cds, TLogLevel LogLevel) override;
    void Log(const QString &LogString) override;
    void Log(const QString &LogString, TLogLevel LogLevel) override;
    /// The same text once per level of the set, in ascending level order.
    void Log(const QString &LogString, const TLogLevelSet &LogLevels);
    /// Writes at `llError`: "<routine> [<connection>] <class>: <message>" CR LF and the indented stack
    /// trace (empty when there is none). The routine is the caller's, taken from ALocation.
    void Log(const std::exception &E, const QString &AConnectionName,
             const std::source_location &ALocation = std::source_location::current());
    void Delete(TDateTime dte) override;

    /// The folder the files are written to, with a trailing separator.
    QString LogFolder() const { return FFolder; }
    /// The file a line of ALevel written now by this thread goes to.
    QString FileName(TLogLevel ALevel) const;
    /// Replaces the clock that gives the date of the file and the time of the line (tests); an empty
    /// function returns to the local clock.
    void SetClock(std::function<QDateTime()> AClock);

    /// The routine name of a compiler function signature: "void TFoo::Bar(int)" gives "TFoo::Bar".
    static QString RoutineName(const char *AFunctionSignature);

private:
    QDateTime Now() const;
    void Write();

    QString FLogString;
    TLogLevel FLogLevel = llNormal;
    QString FFolder;
    std::function<QDateTime()> FClock;
    QMutex FLock;
};
