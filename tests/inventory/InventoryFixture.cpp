/*
 * Builds a throwaway store for inventory tests. It creates a SQLite database from the server
 * schema and seeds stores, warehouses, an all-permissions role, items, unit conversions, barcodes
 * and on-hand stock. It then starts an app server on that file and writes an ini file that points
 * the client at the server. Last, it initializes the globals with a session logged in as ADMIN.
 * The other helpers query the database, write files, drive the physical-edit form and adjust the
 * client's permissions.
 */
#include "InventoryFixture.h"

#include "AppServer.h"
#include "AppServerSchema.h"
#include "DataSetHelpers.h"
#include "DialogService.h"
#include "FormatSettings.h"
#include "FormPhysicalEdit.h"
#include "Global.h"
#include "LookupComboBox.h"
#include "SessionStore.h"
#include "SqliteDatabase.h"
#include "Util.h"

#include <QFile>
#include <QLineEdit>
#include <QTest>

namespace {

const QList<int> EditorPermissions = {1001032, 1001033, 1001035, 1001036, 1001037, 1001038, 1001039, 1235};

} // namespace

TInventoryFixture::TInventoryFixture() {
    const QString dbFile = FDir.filePath(QStringLiteral("store.db"));
    FDb = std::make_unique<TSqliteDatabase>(dbFile);
    for (const QString &statement : TAppServerSchema::CreateStatements()) {
        FDb->Exec(statement);
    }
    Seed();

    TAppServerOptions options;
    options.DatabaseFile = dbFile;
    // With port 0 the listening port is read back from the server after Start, so the ini can only
    // be written once the server is running.
    options.Port = 0;
    options.Workers = 2;
    FServer = std::make_unique<TAppServer>(options);
    FServer->Start();

    const QString ini = FDir.filePath(QStringLiteral("Kolm.Inventory.ini"));
    QFile file(ini);
    if (!file.open(QIODevice::WriteOnly)) {
        qFatal("cannot write the configuration file");
    }
    // Chained QString::arg replaces the lowest-numbered placeholder first, whatever its position
    // in the text. The three calls fill %1 with the port, %2 with StoreID and %3 with the
    // fingerprint.
    file.write(QStringLiteral("[Connection]\r\nHostName=127.0.0.1\r\nPort=%1\r\nServerFingerprint=%3\r\n"
                              "[Settings]\r\nStoreID=%2\r\nWorkstation=CAJA1\r\n")
                   .arg(FServer->Port())
                   .arg(StoreID)
                   .arg(FServer->CertificateFingerprint())
                   .toLatin1());
    file.close();
    // The file was closed just before, so its contents are flushed when Initialization reads it.
    TGlobal::Initialization({ini, FDir.filePath(QStringLiteral("Log"))});
    Session->User.ID = UserID;
    // Logged in: the session that a login would have opened on the server.
    Session->SetSessionToken(TSessionStore(*FDb).Create(UserID, StoreID, QStringLiteral("CAJA1")).Token);
    Session->User.Login = QStringLiteral("ADMIN");
    Session->User.Name = QStringLiteral("Administrador");
    SetPermissions();
}

// Globals are finalized while the server is still running, and only then is the server stopped.
TInventoryFixture::~TInventoryFixture() {
    TGlobal::Finalization();
    FServer->Stop();
}

// The list is cleared and rebuilt, so repeated calls don't pile up entries. A revoked ID stays in
// the list with Enabled false rather than being dropped. IDs in ARevoked that are not in
// EditorPermissions have no effect.
void TInventoryFixture::SetPermissions(const QList<int> &ARevoked) {
    Session->User.Role.Permissions.clear();
    for (int id : EditorPermissions) {
        TPermission permission;
        permission.ID = id;
        permission.Enabled = !ARevoked.contains(id);
        Session->User.Role.Permissions.append(permission);
    }
}

Variant TInventoryFixture::Scalar(const QString &ASql, const VariantList &AValues) {
    return FDb->Scalar(ASql, AValues);
}

QString TInventoryFixture::WriteFile(const QString &AName, const QByteArray &AContent) const {
    const QString path = FilePath(AName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    file.write(AContent);
    return path;
}

void TInventoryFixture::Seed() {
    // Builds one parameterized INSERT with bracket-quoted column names. A stamped row also gets a
    // fresh UUID and RecordStatusID 1. Example: insert("Store", {"ID"}, {1}) runs INSERT INTO
    // [Store] ([ID],[UUID],[RecordStatusID]) VALUES (?,?,?).
    auto insert = [this](const QString &ATable, const QStringList &AColumns, const VariantList &AValues,
                         bool AStamped = true) {
        QStringList columns = AColumns;
        VariantList values = AValues;
        if (AStamped) {
            columns << QStringLiteral("UUID") << QStringLiteral("RecordStatusID");
            values << TUtil::NewUUID() << 1;
        }
        QStringList marks;
        for (int i = 0; i < columns.size(); ++i) {
            marks << QStringLiteral("?");
        }
        QStringList quoted;
        for (const QString &column : columns) {
            quoted << u'[' + column + u']';
        }
        FDb->Exec(QStringLiteral("INSERT INTO [%1] (%2) VALUES (%3)")
                      .arg(ATable, quoted.join(u','), marks.join(u',')),
                  values);
    };
    const Variant null = Variant::Null();
    // The quotes in this name travel as a bound parameter and are never spliced into the SQL text.
    insert(QStringLiteral("Store"), {"ID", "Number", "Name", "MainWarehouseID"}, {1, 1, "CENTRO \"A\"", 11});
    insert(QStringLiteral("Store"), {"ID", "Number", "Name", "MainWarehouseID"}, {2, 2, "NORTE", 0});
    insert(QStringLiteral("Warehouse"), {"ID", "StoreID", "Code", "Name"}, {10, 1, "AUX", "AUXILIAR"});
    insert(QStringLiteral("Warehouse"), {"ID", "StoreID", "Code", "Name"}, {11, 1, "GEN", "GENERAL"});
    insert(QStringLiteral("Warehouse"), {"ID", "StoreID", "Code", "Name"}, {20, 2, "NOR", "NORTE"});
    insert(QStringLiteral("User"), {"ID", "Login", "Name", "Active"}, {1, "ADMIN", "Administrador", 1});
    // The server checks the user's role too: it grants everything in both stores; the client's permission
    // list (SetPermissions) decides what a test takes away.
    insert(QStringLiteral("Role"), {"ID", "Name"}, {1, "Administrador"});
    insert(QStringLiteral("UserRole"), {"UserID", "StoreID", "RoleID"}, {1, 1, 1});
    insert(QStringLiteral("UserRole"), {"UserID", "StoreID", "RoleID"}, {1, 2, 1});
    // The role holds every ID in EditorPermissions plus 1001031, 1001034 and 1001040, which the
    // client list never grants.
    for (int id :
         {1001031, 1001032, 1001033, 1001034, 1001035, 1001036, 1001037, 1001038, 1001039, 1001040, 1235}) {
        insert(QStringLiteral("RolePermission"), {"RoleID", "PermissionDefinitionID", "Val"}, {1, id, 1});
    }
    insert(QStringLiteral("DocumentStatus"), {"ID", "Name"}, {3, "Capturado"});
    insert(QStringLiteral("ItemType"), {"ID", "Code", "Name"}, {1, "N", "Normal"});
    insert(QStringLiteral("ItemType"), {"ID", "Code", "Name"}, {2, "S", "Servicio"});
    insert(QStringLiteral("Unit"), {"ID", "Code", "Name", "Decimals"}, {1, "PZA", "PIEZA", 0});
    insert(QStringLiteral("Unit"), {"ID", "Code", "Name", "Decimals"}, {2, "CJA", "CAJA", 0});
    insert(QStringLiteral("Unit"), {"ID", "Code", "Name", "Decimals"}, {3, "KG", "KILO", 3});
    insert(QStringLiteral("Unit"), {"ID", "Code", "Name", "Decimals"}, {4, "PAQ", "PAQUETE", 0});

    const QStringList itemColumns = {"ID",          "Code",     "Description", "ItemTypeID",
                                     "UnitID",      "LastCost", "UseSerial",   "ConvertEntriesToBaseUnit",
                                     "NoInventory", "ToSale"};
    insert(QStringLiteral("Item"), itemColumns, {100, "A100", "GALLETAS", 1, 1, 2.0, 0, 1, 0, 1});
    insert(QStringLiteral("Item"), itemColumns, {101, "A101", "REFRESCO", 1, 1, 3.0, 0, 0, 0, 1});
    insert(QStringLiteral("Item"), itemColumns, {102, "S102", "TELEFONO", 1, 1, 500.0, 1, 0, 0, 1});
    insert(QStringLiteral("Item"), itemColumns, {103, "X103", "SERVICIO", 2, 1, 1.0, 0, 0, 0, 1});
    insert(QStringLiteral("Item"), itemColumns, {104, "Z104", "ZAPATO", 1, 1, 80.0, 0, 0, 0, 1});
    insert(QStringLiteral("Item"), itemColumns, {105, "Q105", "QUESO", 1, 1, 10.0, 0, 0, 0, 1});

    const QStringList conversionColumns = {
        "ID", "ItemID", "UnitID", "Factor", "IsVariableFactor", "IsVisible", "TargetUnitConversionParentID"};
    for (int item : {100, 101, 102, 103, 104, 105}) {
        // Each item gets a base conversion whose ID is the item ID times ten, in unit 1 with
        // factor 1: item 100 gets ID 1000.
        insert(QStringLiteral("ItemUnitConversion"), conversionColumns, {item * 10, item, 1, 1.0, 0, 1, 0});
    }
    // A box of 12 whose parent is 1000, the base conversion of item 100. Rows 1011 and 1051 follow
    // the same rule, with parents 1010 and 1050.
    insert(QStringLiteral("ItemUnitConversion"), conversionColumns, {1001, 100, 2, 12.0, 0, 1, 1000});
    insert(QStringLiteral("ItemUnitConversion"), conversionColumns, {1011, 101, 2, 12.0, 0, 1, 1010});
    insert(QStringLiteral("ItemUnitConversion"), conversionColumns, {1051, 105, 3, 1.0, 1, 1, 1050});

    const QStringList barcodeColumns = {"ID", "ItemID", "ItemCombinationID", "UnitID", "Barcode"};
    insert(QStringLiteral("ItemBarcode"), barcodeColumns, {1, 100, null, 2, "750100"});
    // This barcode has no unit, unlike the others.
    insert(QStringLiteral("ItemBarcode"), barcodeColumns, {2, 100, null, null, "750101"});
    insert(QStringLiteral("ItemBarcode"), barcodeColumns, {3, 101, null, 2, "750110"});
    insert(QStringLiteral("ItemBarcode"), barcodeColumns, {4, 103, null, 1, "750130"});
    insert(QStringLiteral("ItemBarcode"), barcodeColumns, {5, 105, null, 3, "750150"});
    // A code that is both a barcode (of A100) and the item code of Z104.
    insert(QStringLiteral("ItemBarcode"), barcodeColumns, {6, 100, null, 1, "Z104"});

    // The UUIDs are generated up front because the detail rows refer to their parents by UUID as
    // well as by ID.
    const QString onHand500 = TUtil::NewUUID();
    const QString onHand501 = TUtil::NewUUID();
    const QString detail600 = TUtil::NewUUID();
    const QStringList onHandColumns = {"ID",          "UUID",     "StoreID",
                                       "WarehouseID", "ItemID",   "ItemCombinationID",
                                       "Quantity",    "LastCost", "RecordStatusID"};
    // Passed false because these columns already list UUID and RecordStatusID, and the lambda
    // would add them a second time.
    insert(QStringLiteral("InventoryOnHand"), onHandColumns, {500, onHand500, 1, 11, 100, null, 24.0, 2.5, 1},
           false);
    insert(QStringLiteral("InventoryOnHand"), onHandColumns,
           {501, onHand501, 1, 11, 102, null, 1.0, 450.0, 1}, false);
    insert(QStringLiteral("InventoryOnHandDetail"),
           {"ID", "UUID", "StoreID", "InventoryOnHandID", "InventoryOnHandUUID", "Serial", "Cost",
            "RecordStatusID"},
           {600, detail600, 1, 501, onHand501, "SN-1", 450.0, 1}, false);
    // Unit detail 700 ties the serial detail 600 to on-hand row 501. Row 701 below ties on-hand
    // row 500 directly, with no serial detail.
    insert(QStringLiteral("InventoryOnHandUnitDetail"),
           {"ID", "InventoryOnHandID", "InventoryOnHandUUID", "InventoryOnHandDetailID",
            "InventoryOnHandDetailUUID", "UnitID", "Quantity", "QuantityItemUnit"},
           {700, 501, onHand501, 600, detail600, 1, 1.0, 1.0});
    insert(QStringLiteral("InventoryOnHandUnitDetail"),
           {"ID", "InventoryOnHandID", "InventoryOnHandUUID", "UnitID", "Quantity", "QuantityItemUnit"},
           {701, 500, onHand500, 1, 24.0, 24.0});
}

int TInventoryFixture::Count(const QString &ATable, const QString &AWhere, const VariantList &AValues) {
    // AWhere is spliced into the SQL as text, while AValues are bound. Example: Count("Item",
    // "Code=?", {"A100"}) returns 1 with the seed above.
    return Scalar(QStringLiteral("SELECT COUNT(*) FROM [%1] WHERE %2").arg(ATable, AWhere), AValues).ToInt();
}

std::unique_ptr<TFormPhysicalEdit> TInventoryFixture::EditorWithUpload(const QString &ADescription) {
    auto form = std::make_unique<TFormPhysicalEdit>();
    form->LoadData();
    Child<QLineEdit>(form.get(), "edtDescription")->setText(ADescription);
    Child<TLookupComboBox>(form.get(), "lcbType")->SetEditValue(2);
    // The Yes answer is queued before the wizard step. This object lives until the return, so it
    // covers the Next click and the add action.
    TScriptedDialogService dialogs;
    dialogs.AddAnswer(MsgBox::IDYES);
    form->Wizard()->ClickButton(TWizardControl::TButtonKind::Next);
    form->Action_AddExecute();
    // The new row gets a description and is posted, so the returned form already holds one saved
    // upload.
    FieldByNameEx(form->PIU(), "Description")->SetAsString(QStringLiteral("CARGA 1"));
    form->PIU()->Post();
    return form;
}

void TInventoryFixture::Scan(TFormPhysicalEdit *AForm, const QString &ACode) {
    Child<QLineEdit>(AForm, "edtCode")->setText(ACode);
    // Calls the form's Enter handler after setting the text, as if the code had been typed and
    // confirmed.
    AForm->edtCodeEnter();
}

void TInventoryFixture::UsePointDecimals() {
    // Only the separators are set here. Every other setting keeps the value a default-constructed
    // FormatSettings gives it.
    FormatSettings settings;
    settings.DecimalSeparator = u'.';
    settings.ThousandSeparator = u',';
    FormatSettings::SetOverride(settings);
}
