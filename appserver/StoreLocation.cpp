#include "StoreLocation.h"

#include "SqliteDatabase.h"

namespace StoreLocation {

bool IsPostgres(const QString &ALocation) {
    return ALocation.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
           ALocation.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

std::unique_ptr<TDatabase> Open(const QString &ALocation, bool AReadOnly) {
    return std::make_unique<TSqliteDatabase>(ALocation, AReadOnly ? TSqliteDatabase::TOpenMode::ReadOnly
                                                                  : TSqliteDatabase::TOpenMode::ReadWrite);
}

} // namespace StoreLocation
