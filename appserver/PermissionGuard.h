#pragma once

#include "PhysicalInventoryService.h"
#include "SaveDocument.h"

#include <QList>
#include <QString>
#include <utility>

class TDatabase;

/// The server's check of the operations that the client's windows guard with a permission number. The
/// caller's role is the one the user holds in the workstation's store (`UserRole` by `TCallerInfo::UserID`
/// and `TCallerInfo::StoreID`); its `RolePermission` rows grant a number when `Val` is 1 or 3, the first
/// row of a number decides, as on the client. A user without a role in that store is refused everything.
///
/// A refusal raises the business-rule error that the client's own check raises ("<number> - No tiene
/// permiso para esta operación"), before anything is stored.
class TPermissionGuard {
public:
    static constexpr qint32 CreateInventory = 1001032;
    static constexpr qint32 SaveInventory = 1001033;
    static constexpr qint32 DeleteInventory = 1001034;
    static constexpr qint32 AddUpload = 1001035;
    static constexpr qint32 AddLine = 1001036;
    /// Deleting counted lines and applying the adjustments share one number, as on the client.
    static constexpr qint32 DeleteLinesAndApply = 1001037;
    static constexpr qint32 DeleteUpload = 1001038;
    static constexpr qint32 RunComparison = 1001039;
    /// Posting a stock movement from another system (`POS_SaveInventoryMovement`).
    static constexpr qint32 PostMovement = 1001040;

    TPermissionGuard(TDatabase &ADb, const TCallerInfo &ACaller);

    /// Whether the caller's role grants `AID`. The role is read once per guard.
    bool HasPermission(qint32 AID);
    /// Returns when the caller's role grants `AID`; raises the refusal otherwise.
    void AskForPermission(qint32 AID);

    /// The number that a server method needs whatever its arguments; 0 for the methods that need none
    /// (the reads, and `POS_SavePhysicalInventory`, whose numbers follow from its content).
    static qint32 MethodPermission(const QString &AMethod);
    /// Asks for `MethodPermission(AMethod)` when there is one.
    void CheckMethod(const QString &AMethod);

    /// The numbers a save document needs, in the order they are asked for:
    /// - a physical inventory row whose UUID is not stored yet: 1001032; a stored one: 1001033, unless
    ///   the save applies the adjustments;
    /// - uploads, new or renamed: 1001035; counted lines, new or edited: 1001036;
    /// - applying the adjustments (any of the five adjustment tables in the document, even empty, or a
    ///   physical inventory row with status 6): 1001037;
    /// - a row saved with `RecordStatusID` 2 deletes: 1001034 for a physical inventory, 1001038 for an
    ///   upload, 1001037 for a counted line.
    QList<qint32> SavePermissions(const QList<TSaveTable> &ATables);
    /// Asks for every number of `SavePermissions`.
    void CheckSave(const QList<TSaveTable> &ATables);

private:
    void LoadRole();

    TDatabase &FDb;
    TCallerInfo FCaller;
    bool FLoaded = false;
    /// (permission number, granted) in the order of the role's rows.
    QList<std::pair<qint64, bool>> FPermissions;
};
