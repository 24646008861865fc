/*
 * Checks TRole's permission list against in-memory datasets built like RolePermission rows.
 * RolePermissions builds each dataset, and every test hands one to a new role through
 * AssignPermissions. The tests then query the role with HasPermission, GetPermission and
 * AskForPermission. Val 1 grants, 3 grants with elevation, and 0, 2 or null refuse. Lookups take
 * the first matching row, and a null or closed dataset leaves the list empty.
 */
#include "BusinessRule.h"
#include "ClientDataSet.h"
#include "Role.h"

#include <QtTest>
#include <memory>

// The role's permission list: loading from RolePermission rows and the three ways of asking it.
class TestRole : public QObject {
    Q_OBJECT
private slots:
    void assignPermissions();
    void askForPermission_data();
    void askForPermission();
    void emptyListRefusesEverything();
    void reassignReplacesTheList();

private:
    static std::unique_ptr<TClientDataSet> RolePermissions(const QList<QPair<qint64, QVariant>> &ARows);
};

// Numbers the rows 1, 2, ... and gives them all RoleID 7; a null QVariant becomes a null Val. For
// example {{1001032, 1}} gives the row (1, 7, 1001032, 1).
std::unique_ptr<TClientDataSet> TestRole::RolePermissions(const QList<QPair<qint64, QVariant>> &ARows)
{
    auto ds = std::make_unique<TClientDataSet>();
    ds->FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds->FieldDefs().Add(QStringLiteral("RoleID"), ftInteger);
    // Large integer, so IDs beyond 32 bits such as 5000000000 fit.
    ds->FieldDefs().Add(QStringLiteral("PermissionDefinitionID"), ftLargeint);
    ds->FieldDefs().Add(QStringLiteral("Val"), ftInteger);
    ds->CreateDataSet();
    int id = 0;
    for (const auto &[permission, val] : ARows) {
        ds->AppendRecord({++id, 7, permission, val.isNull() ? Variant::Null() : Variant(val.toInt())});
    }
    return ds;
}

void TestRole::assignPermissions()
{
    // Mixes a null Val, a repeated ID (1001032) and an ID above 32 bits.
    auto ds = RolePermissions({{1001032, 1}, {1001033, 2}, {1001034, 3}, {1001035, QVariant()},
                               {1001032, 2}, {5000000000LL, 1}});
    // Leaves the cursor on the last row so the test can show that assignment still reads from the
    // first row.
    ds->Last();
    TRole role;
    role.AssignPermissions(ds.get());
    QCOMPARE(role.Permissions.size(), 6);
    // In row order, whatever the dataset's position was.
    QCOMPARE(role.Permissions.at(0).ID, 1001032);
    QCOMPARE(role.Permissions.at(5).ID, 5000000000LL);
    // Expected (Enabled, ElevationRequired) per row: Val 1 gives (true, false), 2 and null give
    // (false, false), 3 gives (true, true).
    const QList<QPair<bool, bool>> flags{{true, false}, {false, false}, {true, true},
                                         {false, false}, {false, false}, {true, false}};
    for (int i = 0; i < flags.size(); ++i) {
        QCOMPARE(role.Permissions.at(i).Enabled, flags.at(i).first);
        QCOMPARE(role.Permissions.at(i).ElevationRequired, flags.at(i).second);
        QVERIFY(role.Permissions.at(i).Path.isEmpty());
    }
    // The first match wins: 1001032 is granted although a later row refuses it.
    QVERIFY(role.HasPermission(1001032));
    QVERIFY(role.GetPermission(1001034).ElevationRequired);
    // A number outside 32 bits is never matched by a 32-bit question.
    QVERIFY(!role.HasPermission(static_cast<qint32>(5000000000LL)));
}

void TestRole::askForPermission_data()
{
    QTest::addColumn<int>("val");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("Val 1 granted") << 1 << true;
    QTest::newRow("Val 2 refused") << 2 << false;
    QTest::newRow("Val 3 granted, elevation") << 3 << true;
    QTest::newRow("Val 0 refused") << 0 << false;
}

void TestRole::askForPermission()
{
    QFETCH(int, val);
    QFETCH(bool, allowed);
    auto ds = RolePermissions({{1001032, val}});
    TRole role;
    role.AssignPermissions(ds.get());
    QCOMPARE(role.HasPermission(1001032), allowed);
    // Granted permissions must pass AskForPermission without a throw; an exception here fails the
    // test.
    if (allowed) {
        role.AskForPermission(1001032);
        return;
    }
    try {
        role.AskForPermission(1001032);
        QFAIL("no refusal");
    } catch (const EBusinessRuleException &e) {
        // The text travels as a business-rule payload whose message part is what the user reads.
        QVERIFY(e.Message().startsWith(QStringLiteral("#EBusinessRuleException")));
        QCOMPARE(ParseBusinessRuleError(e.Message()).Msg,
                 QStringLiteral("1001032 - No tiene permiso para esta operación"));
    }
}

void TestRole::emptyListRefusesEverything()
{
    TRole role;
    // A null dataset is accepted and simply gives no permissions.
    role.AssignPermissions(nullptr);
    QVERIFY(role.Permissions.isEmpty());
    for (int id : {1001031, 1001034, 1235, 0}) {
        QVERIFY(!role.HasPermission(id));
        // An unknown ID, 0 included, returns an all-default permission rather than throwing.
        const TPermission p = role.GetPermission(id);
        QCOMPARE(p.ID, 0);
        QVERIFY(!p.Enabled && !p.ElevationRequired && p.Path.isEmpty());
        QVERIFY_THROWS_EXCEPTION(EBusinessRuleException, role.AskForPermission(id));
    }
    // A closed dataset (the role was never found) also gives an empty list.
    TClientDataSet closed;
    // Adds an entry by hand first so the test shows the closed dataset clears the list rather than
    // leaving it alone.
    role.Permissions.append(TPermission{1001031, {}, true, false});
    role.AssignPermissions(&closed);
    QVERIFY(role.Permissions.isEmpty());
}

void TestRole::reassignReplacesTheList()
{
    TRole role;
    auto first = RolePermissions({{1001031, 1}, {1001034, 1}});
    role.AssignPermissions(first.get());
    auto second = RolePermissions({{1001031, 1}});
    // Assigning again replaces the list, so 1001034 from the first dataset is gone and one entry
    // remains.
    role.AssignPermissions(second.get());
    QCOMPARE(role.Permissions.size(), 1);
    QVERIFY(!role.HasPermission(1001034));
}

QTEST_MAIN(TestRole)
#include "tst_role.moc"
