/*
 * Loads a role's permission list from a dataset and answers lookups by permission number. Each
 * lookup scans the list from the start and takes the first match, so later entries with the same
 * ID are never consulted.
 */
#include "Role.h"

#include "ClientDataSet.h"
#include "PermissionRefusal.h"

void TRole::AssignPermissions(TClientDataSet *ACdsRolePermission)
{
    QList<TPermission> permissions;
    // The list is built locally and assigned at the end, so an inactive dataset clears any earlier
    // permissions.
    if (ACdsRolePermission && ACdsRolePermission->Active()) {
        TClientDataSet &ds = *ACdsRolePermission;
        permissions.reserve(ds.RecordCount());
        TField *id = ds.FieldByName(QStringLiteral("PermissionDefinitionID"));
        TField *val = ds.FieldByName(QStringLiteral("Val"));
        for (ds.First(); !ds.Eof(); ds.Next()) {
            TPermission p;
            p.ID = id->AsLargeInt();
            const int v = val->AsInteger();
            // For example, Val 3 gives Enabled and ElevationRequired, Val 1 gives Enabled only,
            // and Val 2 gives neither.
            p.Enabled = v == 1 || v == 3;
            p.ElevationRequired = v == 3;
            permissions.append(p);
        }
    }
    Permissions = permissions;
}

TPermission TRole::GetPermission(qint32 AID) const
{
    for (const TPermission &p : Permissions) {
        if (p.ID == static_cast<qint64>(AID)) {
            return p;
        }
    }
    return {};
}

bool TRole::HasPermission(qint32 AID) const
{
    return GetPermission(AID).Enabled;
}

void TRole::AskForPermission(qint32 AID) const
{
    const TPermission p = GetPermission(AID);
    if (p.ID != 0 && p.Enabled) {
        return;
    }
    throw PermissionRefused(AID);
}
