/*
 * Implements the file logger. Log(text, level) builds the line under the logger's lock and keeps
 * it, with its level, in FLogString and FLogLevel. Write, still under that lock, picks the day's
 * file for the level and the thread's suffix, removes an oversized debug file, and appends the
 * line encoded in the ANSI code page. The level-set and exception overloads both end in Log(text,
 * level). LogLevelName supplies the names used in lines and file names, and Delete removes old
 * files except those of the kept level.
 */
#include "AnsiCodePage.h"
#include "Exception.h"
#include "Logger.h"
#include "Util.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <cxxabi.h>
#include <memory>
#include <unistd.h>

namespace {

// The integration level whose files `Delete` never removes: the audit trail outlives the clean-ups.
constexpr TLogLevel KeptLevel = llAudit;

QString ClassNameOf(const std::exception &E) {
    // The project's exceptions report their own class name; others give their demangled dynamic
    // type, such as "std::runtime_error", or the raw type name when demangling fails.
    if (const auto *own = dynamic_cast<const Exception *>(&E)) {
        return own->ClassName();
    }
    int status = 0;
    const std::unique_ptr<char, void (*)(void *)> demangled(
        abi::__cxa_demangle(typeid(E).name(), nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? QString::fromUtf8(demangled.get())
                                    : QString::fromUtf8(typeid(E).name());
}

QString MessageOf(const std::exception &E) {
    if (const auto *own = dynamic_cast<const Exception *>(&E)) {
        return own->Message();
    }
    return QString::fromUtf8(E.what());
}

} // namespace

QString LogLevelName(TLogLevel ALevel) {
    switch (ALevel) {
    case llNormal:
        return QStringLiteral("NORMAL");
    case llWarning:
        return QStringLiteral("WARNING");
    case llError:
        return QStringLiteral("ERROR");
    case llDebug:
        return QStringLiteral("DEBUG");
    case llDataSnap:
        return QStringLiteral("DATASNAP");
    case llMemoryTrace:
        return QStringLiteral("MEMORYTRACE");
    case llTracking:
        return QStringLiteral("TRACKING");
    case llAudit:
        return QStringLiteral("AUDIT");
    case llSync:
        return QStringLiteral("SYNC");
    case llImport:
        return QStringLiteral("IMPORT");
    case llExport:
        return QStringLiteral("EXPORT");
    case llService:
        return QStringLiteral("SERVICE");
    case llScheduler:
        return QStringLiteral("SCHEDULER");
    case llFiscal:
        return QStringLiteral("FISCAL");
    }
    // A value outside the enumeration gives an empty name, and then a file name with ".." before
    // "log".
    return {};
}

TLoggerFile::TLoggerFile() : TLoggerFile(TUtil::GetCurrentDir() + QStringLiteral("Log")) {}

TLoggerFile::TLoggerFile(const QString &AFolder) {
    // cleanPath drops a trailing slash, so "/tmp/logs/" becomes "/tmp/logs" and then gets exactly
    // one "/" back.
    QString folder = QDir::cleanPath(AFolder);
    FFolder = folder.endsWith(u'/') ? folder : folder + u'/';
    // A folder that cannot be made shows up as an error on the first line written.
    QDir().mkpath(FFolder);
}

void TLoggerFile::SetClock(std::function<QDateTime()> AClock) {
    // Taking the lock keeps the clock from changing while a line is being dated.
    QMutexLocker lock(&FLock);
    FClock = std::move(AClock);
}

QDateTime TLoggerFile::Now() const {
    return FClock ? FClock() : QDateTime::currentDateTime();
}

QString TLoggerFile::FileName(TLogLevel ALevel) const {
    // These are Qt's tokens, with "MM" for the month.
    const QString date = Now().toString(QStringLiteral("yyyy.MM.dd"));
    // With the suffix "w3", a debug line goes to "Veld.<date>.DEBUG.w3.log".
    const QString name =
        ThreadLogSuffix.isEmpty()
            ? QStringLiteral("Veld.%1.%2.log").arg(date, LogLevelName(ALevel))
            : QStringLiteral("Veld.%1.%2.%3.log").arg(date, LogLevelName(ALevel), ThreadLogSuffix);
    return FFolder + name;
}

void TLoggerFile::Log(const QString &LogString) {
    Log(LogString, llNormal);
}

void TLoggerFile::Log(const QString &LogString, TLogLevel LogLevel) {
    // Blank text returns before the lock is taken.
    if (LogString.trimmed().isEmpty()) {
        return;
    }
    QMutexLocker lock(&FLock);
    // FLogLevel and FLogString are shared by all threads, so they are set and written under one
    // lock; otherwise another thread could replace them between building the line and Write.
    FLogLevel = LogLevel;
    // gettid gives the kernel's thread id, so lines from several threads can be told apart.
    FLogString = QStringLiteral("[Thread: %1] [%2] [%3] %4")
                     .arg(static_cast<qint64>(gettid()))
                     .arg(LogLevelName(LogLevel), Now().toString(QStringLiteral("HH:mm:ss.zzz")), LogString);
    Write();
}

void TLoggerFile::Write() {
    const QString fileName = FileName(FLogLevel);
    // Only these two levels are cut: a file above 41943040 bytes (40 MiB) is deleted, so the line
    // starts a new one, while other levels keep growing.
    if ((FLogLevel == llDebug || FLogLevel == llDataSnap) && QFileInfo::exists(fileName) &&
        QFileInfo(fileName).size() > MaxCutFileSize) {
        QFile::remove(fileName);
    }
    const QByteArray bytes = TAnsiCodePage::Encode(FLogString + QStringLiteral("\r\n"));
    QFile file(fileName);
    // The file is opened for every line and no handle is kept. If opening fails, the exception
    // leaves the function and QMutexLocker releases the lock.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw EInOutError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    }
    // A short write or a failed flush also throws.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        throw EInOutError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, file.errorString()));
    }
    file.close();
}

void TLoggerFile::Log(const QString &LogString, const TLogLevelSet &LogLevels) {
    // {llError, llNormal} writes the NORMAL line first and then the ERROR line.
    for (int level = llNormal; level <= llFiscal; ++level) {
        if (LogLevels.Contains(static_cast<TLogLevel>(level))) {
            Log(LogString, static_cast<TLogLevel>(level));
        }
    }
}

void TLoggerFile::Log(const std::exception &E, const QString &AConnectionName,
                      const std::source_location &ALocation) {
    // The template becomes "{0} [{1}] {2}: {3:nfq}", then CR LF and "{4:nfq}", with "[{1}] " left
    // out when there is no connection. Untyped values have their single quotes doubled, while the
    // message and the trace keep theirs. An EHash "Hash update failed" raised in TFoo::Bar on
    // "main" gives "TFoo::Bar [main] EHash: Hash update failed".
    QString first = QStringLiteral("{0} ");
    if (!AConnectionName.isEmpty()) {
        first += QStringLiteral("[{1}] ");
    }
    first += QStringLiteral("{2}: {3:nfq}");
    // No stack trace travels with the error; the routine name and the message locate it.
    const QString trace;
    const QString text = TUtil::FormatSQL(QStringList{first, QStringLiteral("{4:nfq}")},
                                          {RoutineName(ALocation.function_name()), AConnectionName,
                                           ClassNameOf(E), MessageOf(E), TUtil::AddIndent(trace, 2)});
    Log(text, llError);
}

void TLoggerFile::Delete(TDateTime dte) {
    // A file is skipped when its full path contains "AUDIT" anywhere, folder names included.
    const QString kept = LogLevelName(KeptLevel);
    const QDateTime limit = DateTimeUtil::ToQDateTime(dte);
    // Only *.log files directly in the folder are checked, and every one of them qualifies, not
    // only the logger's own.
    QDirIterator it(FFolder, {QStringLiteral("*.log")}, QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(kept)) {
            continue;
        }
        // The file's last modification time decides, not the date in its name.
        if (it.fileInfo().lastModified() <= limit) {
            QFile::remove(path);
        }
    }
}

// "static QString TUtil::Foo(int)" is cut at "(" to "static QString TUtil::Foo", and then to
// "TUtil::Foo"; a text with no "(" is only cut at its last blank.
QString TLoggerFile::RoutineName(const char *AFunctionSignature) {
    QString name = QString::fromUtf8(AFunctionSignature);
    const qsizetype paren = name.indexOf(u'(');
    if (paren >= 0) {
        name.truncate(paren);
    }
    // Whatever stands before the last blank is the return type ("void", "static QString" …).
    const qsizetype blank = name.lastIndexOf(u' ');
    if (blank >= 0) {
        name.remove(0, blank + 1);
    }
    return name;
}
