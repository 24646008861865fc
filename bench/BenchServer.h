#pragma once

// The application server of a benchmark in a process of its own (kolm-appserver beside the benchmark), so
// that the benchmark's own memory figures are the client's alone, as on a workstation.

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

class TBenchServerProcess {
public:
    /// Starts kolm-appserver on the existing store `ADatabaseFile` (an SQLite file or a PostgreSQL URI) on a
    /// free loopback port (with `AExtraArguments` after the usual ones) and waits until it listens. The
    /// server's own files (log, certificate) go beside the SQLite file, or into `AFolder` when given, which a
    /// PostgreSQL store needs. Returns false (with `Error()`) when it cannot be started.
    bool Start(const QString &ADatabaseFile, const QStringList &AExtraArguments = {},
               const QString &AFolder = {}) {
        const QString program =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kolm-appserver"));
        FLogFile = AFolder.isEmpty()
                       ? ADatabaseFile + QStringLiteral(".server.log")
                       : QDir(AFolder).filePath(QStringLiteral("server-%1.log").arg(++Started()));
        if (!AFolder.isEmpty()) {
            // The certificate of a PostgreSQL store is named after the database, in the working directory.
            FProcess.setWorkingDirectory(AFolder);
        }
        const QStringList arguments = QStringList{QStringLiteral("--db"),     ADatabaseFile,
                                                  QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                                  QStringLiteral("--port"),   QStringLiteral("0"),
                                                  QStringLiteral("--seed"),   QStringLiteral("none"),
                                                  QStringLiteral("--log"),    FLogFile} +
                                      AExtraArguments;
        // KOLM_BENCH_SERVER_WRAPPER runs the server under a tool ("heaptrack", "perf record -o FILE"); the
        // peaks read off the process are then the tool's. A tool that does not pass the stop on to the
        // server (heaptrack) leaves it running after the benchmark, with the benchmark's open files.
        const QStringList wrapper =
            qEnvironmentVariable("KOLM_BENCH_SERVER_WRAPPER").split(u' ', Qt::SkipEmptyParts);
        FProcess.setProgram(wrapper.isEmpty() ? program : wrapper.first());
        FProcess.setArguments(wrapper.isEmpty() ? arguments
                                                : wrapper.mid(1) + QStringList{program} + arguments);
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProcess.start();
        if (!FProcess.waitForStarted(10000)) {
            FError = QStringLiteral("cannot start %1: %2").arg(program, FProcess.errorString());
            return false;
        }
        static const QRegularExpression listening(
            QStringLiteral("listening on [^:]+:(\\d+).*\\n.*SHA-256 fingerprint ([0-9A-F:]+)\\n"));
        QByteArray output;
        while (FProcess.waitForReadyRead(60000)) {
            output += FProcess.readAllStandardOutput();
            const QRegularExpressionMatch match = listening.match(QString::fromLocal8Bit(output));
            if (match.hasMatch()) {
                FPort = match.captured(1).toUShort();
                FFingerprint = match.captured(2);
                return true;
            }
        }
        FError =
            QStringLiteral("kolm-appserver did not report its port: %1").arg(QString::fromLocal8Bit(output));
        return false;
    }

    ~TBenchServerProcess() {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.terminate();
            if (!FProcess.waitForFinished(10000)) {
                FProcess.kill();
                FProcess.waitForFinished(5000);
            }
        }
    }

    quint16 Port() const { return FPort; }
    qint64 ProcessId() const { return FProcess.processId(); }
    /// Waits up to `AMilliseconds` for the server to exit by itself; true when it did.
    bool WaitForExit(int AMilliseconds) { return FProcess.waitForFinished(AMilliseconds); }
    /// The SHA-256 fingerprint of the server's certificate, as it printed it.
    const QString &Fingerprint() const { return FFingerprint; }
    const QString &Error() const { return FError; }
    /// The server's log file (one line per call with its time).
    const QString &LogFile() const { return FLogFile; }

    /// Restarts the server process's peak (VmHWM) at its current resident size; false when it cannot.
    bool ResetPeak() const {
        QFile file(QStringLiteral("/proc/%1/clear_refs").arg(FProcess.processId()));
        return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
    }

    /// The server process's peak resident memory in KiB (VmHWM), or -1.
    qint64 PeakKiB() const {
        return BenchSupport::StatusKiB("VmHWM:", QStringLiteral("/proc/%1/status").arg(FProcess.processId()));
    }

private:
    // Servers started in this process, so that several in one folder keep logs of their own.
    static int &Started() {
        static int count = 0;
        return count;
    }

    QProcess FProcess;
    QString FLogFile;
    quint16 FPort = 0;
    QString FFingerprint;
    QString FError;
};
