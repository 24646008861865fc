/*
 * Tells a PostgreSQL URI from an SQLite file name by its scheme, case-insensitively, and on that
 * test picks the database class to open, the text to show and the stem for the server's own files.
 * Every other function here goes through IsPostgres first.
 */
#include "StoreLocation.h"

#include "PostgresDatabase.h"
#include "SqliteDatabase.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace StoreLocation {

bool IsPostgres(const QString &ALocation) {
    return ALocation.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
           ALocation.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

QString Display(const QString &ALocation) {
    return IsPostgres(ALocation) ? TPostgresDatabase::SafeLocation(ALocation) : ALocation;
}

bool HasPassword(const QString &ALocation) {
    if (!IsPostgres(ALocation)) {
        return false;
    }
    const QUrl url(ALocation);
    return !url.password().isEmpty() || QUrlQuery(url).hasQueryItem(QStringLiteral("password"));
}

QString FileStem(const QString &ALocation) {
    if (!IsPostgres(ALocation)) {
        return ALocation;
    }
    const QUrl url(ALocation);
    QString name = url.path().mid(1);
    if (name.isEmpty()) {
        name = url.userName();
    }
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    return name.isEmpty() ? QStringLiteral("kolm-appserver") : name;
}

std::unique_ptr<TDatabase> Open(const QString &ALocation, bool AReadOnly) {
    if (IsPostgres(ALocation)) {
        return std::make_unique<TPostgresDatabase>(ALocation, AReadOnly);
    }
    return std::make_unique<TSqliteDatabase>(ALocation, AReadOnly ? TSqliteDatabase::TOpenMode::ReadOnly
                                                                  : TSqliteDatabase::TOpenMode::ReadWrite);
}

} // namespace StoreLocation
