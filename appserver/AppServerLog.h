#pragma once

#include <QFile>
#include <QMutex>
#include <QString>

/// The server's own log: one line per event (connection, hello properties, call with duration and
/// error), time-stamped, appended to a file and safe to call from any thread.
class TAppServerLog {
public:
    explicit TAppServerLog(const QString &AFileName);
    /// Appends "yyyy-mm-dd hh:nn:ss.zzz <text>". A log that cannot be written does not stop the server.
    void Write(const QString &AText);

private:
    QMutex FMutex;
    QFile FFile;
};
