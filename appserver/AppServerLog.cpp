#include "AppServerLog.h"

#include <QDateTime>
#include <QMutexLocker>

TAppServerLog::TAppServerLog(const QString &AFileName) : FFile(AFileName) {
    FFile.open(QIODevice::Append | QIODevice::Text);
}

void TAppServerLog::Write(const QString &AText) {
    const QByteArray line =
        (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) + AText +
         QLatin1Char('\n'))
            .toUtf8();
    QMutexLocker lock(&FMutex);
    if (FFile.isOpen()) {
        FFile.write(line);
        FFile.flush();
    }
}
