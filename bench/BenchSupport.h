#pragma once

// What the benchmarks share: medians and percentiles, and the process's memory figures.

#include <QFile>
#include <QList>
#include <QString>
#include <algorithm>
#include <cstdio>

namespace BenchSupport {

inline double Median(QList<double> AValues) {
    std::sort(AValues.begin(), AValues.end());
    const qsizetype n = AValues.size();
    return n % 2 == 1 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

/// The value below which `AFraction` of the values lie (nearest rank).
inline double Percentile(QList<double> AValues, double AFraction) {
    std::sort(AValues.begin(), AValues.end());
    const int index = std::clamp(int(AFraction * AValues.size() + 0.5) - 1, 0, int(AValues.size()) - 1);
    return AValues[index];
}

/// A memory figure in KiB ("VmRSS:", "VmHWM:") of a process status file, this process's by default; -1
/// when it cannot be read.
inline qint64 StatusKiB(const char *AKey, const QString &AStatusFile = QStringLiteral("/proc/self/status")) {
    QFile file(AStatusFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(AKey)) {
            return line.mid(static_cast<qsizetype>(qstrlen(AKey))).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

/// Restarts this process's peak (VmHWM) at its current resident size.
inline bool ResetPeak() {
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

/// Prints one figure as the line "figure NAME VALUE UNIT", for scripts that compare runs.
inline void Figure(const char *AName, double AValue, const char *AUnit) {
    std::printf("figure %s %.2f %s\n", AName, AValue, AUnit);
    std::fflush(stdout);
}

} // namespace BenchSupport
