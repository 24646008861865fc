/*
 * Checks the caller's permission numbers on the server before a method runs or a save document is
 * stored. LoadRole reads the caller's role and its grants once per guard, HasPermission looks
 * numbers up in that list, and AskForPermission raises the refusal. SavePermissions derives the
 * numbers a document needs from its tables' keys and rows, and CheckSave asks for them in turn.
 */
#include "PermissionGuard.h"

#include "PermissionRefusal.h"
#include "SqliteDatabase.h"

#include <QHash>

namespace {

constexpr qint64 StatusApplied = TSaveDocument::StatusApplied;
// A saved row carrying this status deletes; the queries below skip rows with it as well.
constexpr qint64 RecordDeleted = 2;

// Whether some row of the table carries `AValue` in the integer column `AColumn`.
bool AnyRowWith(const TSaveTable &ATable, const QString &AColumn, qint64 AValue) {
    // A table without the column has no such row, and null or empty values never match.
    const int field = ATable.IndexOf(AColumn);
    if (field < 0) {
        return false;
    }
    for (size_t i = 0; i < ATable.Rows.size(); ++i) {
        const Variant value = ATable.Rows.Value(i, field);
        if (!value.IsEmptyOrNull() && value.ToInt64() == AValue) {
            return true;
        }
    }
    return false;
}

} // namespace

TPermissionGuard::TPermissionGuard(TDatabase &ADb, const TCallerInfo &ACaller)
    : FDb(ADb), FCaller(ACaller) {}

void TPermissionGuard::LoadRole() {
    if (FLoaded) {
        return;
    }
    // Set before any read, so a read that raises leaves an empty list and every later ask in this
    // guard is refused without reading again.
    FLoaded = true;
    FPermissions.clear();
    // A caller with UserID 0 is granted nothing.
    if (FCaller.UserID == 0) {
        return;
    }
    // The lowest-ID role of the user in this store among rows not marked 2; a null RecordStatusID
    // counts as live.
    const Variant role = FDb.Scalar(QStringLiteral("SELECT RoleID FROM UserRole WHERE UserID=? AND StoreID=?"
                                                   " AND COALESCE(RecordStatusID,1)<>2 ORDER BY ID LIMIT 1"),
                                    {FCaller.UserID, FCaller.StoreID});
    if (role.IsNull()) {
        return;
    }
    TSqlQuery rows(FDb,
                          QStringLiteral("SELECT PermissionDefinitionID, COALESCE(Val,0) FROM RolePermission"
                                         " WHERE RoleID=? AND COALESCE(RecordStatusID,1)<>2 ORDER BY ID"));
    rows.Bind({role});
    while (rows.Step()) {
        const qint64 val = rows.Int64(1);
        // Only Val 1 or 3 grants; for example Val 2, or a null Val read as 0, is kept as refused.
        FPermissions.append({rows.Int64(0), val == 1 || val == 3});
    }
}

bool TPermissionGuard::HasPermission(qint32 AID) {
    LoadRole();
    // The first row of a number decides: with rows (1001033, false) then (1001033, true), the
    // number is refused. A number with no row is refused too.
    for (const auto &[id, granted] : FPermissions) {
        if (id == qint64(AID)) {
            return granted;
        }
    }
    return false;
}

void TPermissionGuard::AskForPermission(qint32 AID) {
    if (!HasPermission(AID)) {
        throw PermissionRefused(AID);
    }
}

qint32 TPermissionGuard::MethodPermission(const QString &AMethod) {
    static const QHash<QString, qint32> numbers{
        {QStringLiteral("POS_DeletePhysicalInventory"), DeleteInventory},
        {QStringLiteral("POS_DeletePhysicalInventoryUpload"), DeleteUpload},
        {QStringLiteral("POS_DeletePhysicalInventoryUploadDetail"), DeleteLinesAndApply},
        {QStringLiteral("POS_ExecutePhysicalInventoryCompare"), RunComparison},
        {QStringLiteral("POS_SaveInventoryMovement"), PostMovement},
        // Creates the on-hand record that a new serial, batch or customs record of the adjustments needs.
        {QStringLiteral("POS_GetInventoryOnHandSecure"), DeleteLinesAndApply},
    };
    // Unlisted methods get 0, which CheckMethod takes as nothing to ask.
    return numbers.value(AMethod, 0);
}

void TPermissionGuard::CheckMethod(const QString &AMethod) {
    if (const qint32 number = MethodPermission(AMethod)) {
        AskForPermission(number);
    }
}

QList<qint32> TPermissionGuard::SavePermissions(const QList<TSaveTable> &ATables) {
    bool applies = false;
    for (const TSaveTable &table : ATables) {
        // Worked out over every table first, so the inventory rows below see the same answer
        // whatever the order of the tables. An adjustment table counts even with no rows.
        applies = applies || TSaveDocument::AdjustmentKeys().contains(table.Key) ||
                  (table.Key == QLatin1String("PhysicalInventory") &&
                   AnyRowWith(table, QStringLiteral("DocumentStatusID"), StatusApplied));
    }
    QList<qint32> needed;
    // Keeps each number once, at the place it was first needed.
    const auto need = [&](qint32 AID) {
        if (!needed.contains(AID)) {
            needed << AID;
        }
    };
    for (const TSaveTable &table : ATables) {
        if (table.Key != QLatin1String("PhysicalInventory")) {
            continue;
        }
        const int uuidField = table.IndexOf(QStringLiteral("UUID"));
        // Prepared once per table and reset after each row so the next UUID can be bound.
        TSqlQuery stored(FDb, QStringLiteral("SELECT ID FROM PhysicalInventory WHERE UUID=?"));
        for (const VariantList &row : table.Rows) {
            const QString uuid = uuidField >= 0 ? row.at(uuidField).ToString().trimmed() : QString();
            stored.Bind({uuid});
            const bool exists = stored.Step();
            stored.Reset();
            if (!exists) {
                need(CreateInventory);
            } else if (!applies) {
                need(SaveInventory);
            }
        }
        if (AnyRowWith(table, QStringLiteral("RecordStatusID"), RecordDeleted)) {
            need(DeleteInventory);
        }
    }
    // Separate passes fix the order of the numbers: inventory ones, then uploads, then lines, then
    // applying, whatever the order of the tables in the document.
    for (const TSaveTable &table : ATables) {
        // An upload table with no rows asks for nothing.
        if (table.Key == QLatin1String("PhysicalInventoryUpload") && table.Rows.size() > 0) {
            need(AddUpload);
            if (AnyRowWith(table, QStringLiteral("RecordStatusID"), RecordDeleted)) {
                need(DeleteUpload);
            }
        }
    }
    for (const TSaveTable &table : ATables) {
        if (table.Key == QLatin1String("PhysicalInventoryUploadDetail") && table.Rows.size() > 0) {
            need(AddLine);
            if (AnyRowWith(table, QStringLiteral("RecordStatusID"), RecordDeleted)) {
                need(DeleteLinesAndApply);
            }
        }
    }
    if (applies) {
        need(DeleteLinesAndApply);
    }
    return needed;
}

void TPermissionGuard::CheckSave(const QList<TSaveTable> &ATables) {
    // Stops at the first refused number, so the error names the first one in SavePermissions'
    // order and nothing later is asked.
    for (const qint32 number : SavePermissions(ATables)) {
        AskForPermission(number);
    }
}
