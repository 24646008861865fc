#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

class TClientDataSet;

/// One permission of a role, as loaded from the server's `RolePermission` rows.
struct TPermission {
    /// The permission number (`PermissionDefinitionID`).
    qint64 ID = 0;
    /// Not filled by this program.
    QString Path;
    /// The user may perform the operation (`Val` 1 or 3).
    bool Enabled = false;
    /// `Val` 3; kept, not read by this program.
    bool ElevationRequired = false;
};

/// The logged-in user's role with its permission list. Every guarded operation asks it for its
/// permission number before it asks the user anything or calls the server.
struct TRole {
    /// The role's ID in the server's `UserRole` table.
    qint32 ID = 0;
    /// Not filled by this program.
    QString Name;
    /// In the order of the rows they were loaded from.
    QList<TPermission> Permissions;

    /// Replaces `Permissions` by one entry per row of a `RolePermission` dataset (`PermissionDefinitionID`,
    /// `Val`: 1 granted, 3 granted with elevation, anything else refused). A closed dataset (no role found)
    /// or a null pointer gives an empty list.
    void AssignPermissions(TClientDataSet *ACdsRolePermission);
    /// The first entry with that number, or an all-zero record when there is none.
    TPermission GetPermission(qint32 AID) const;
    /// Whether the first entry with that number is enabled; false when there is none.
    bool HasPermission(qint32 AID) const;
    /// Returns when the first entry with that number exists and is enabled; otherwise raises
    /// `EBusinessRuleException` with "<AID> - No tiene permiso para esta operación".
    void AskForPermission(qint32 AID) const;
};
