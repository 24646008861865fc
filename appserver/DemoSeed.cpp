/*
 * Builds seed databases for the server: `SeedDemo` fills a new database with catalogues, users and
 * permissions, 267 items of several tracking kinds with stock in three warehouses, and report
 * templates, then saves an open physical inventory through the inventory service; `SeedLarge`
 * fills one store with a chosen number of plain items for volume work. Both create the database
 * first and return false, writing nothing, when a store row already exists. `TSeeder` does the row
 * inserts: every row gets a new UUID, the seeder's timestamp, user 1 and record status 1, and its
 * ID comes back for the rows that refer to it. Costs and quantities come from fixed random seeds,
 * so every run yields the same figures.
 */
#include "DemoSeed.h"

#include "AppServerStorage.h"
#include "CryptoServices.h"
#include "PhysicalInventoryService.h"
#include "SqlDialect.h"
#include "SqliteDatabase.h"
#include "StoreLocation.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

// The resource macro has to be used outside a namespace, so this wrapper sits above the anonymous
// one; it registers the compiled-in templates so that `:/report-templates` can be listed.
static void InitReportTemplateResources() {
    Q_INIT_RESOURCE(report_templates);
}

namespace {

// Units of the demo and large stores.
constexpr qint64 UnitPiece = 1;
// Each unit constant is the explicit ID of its Unit row in `MasterData`; `SeedLarge` writes unit 1
// and item type 1 as literals in its SQL, which match UnitPiece and TypeNormal.
constexpr qint64 UnitPack = 2;
constexpr qint64 UnitBox = 3;
constexpr qint64 UnitKilogram = 4;
constexpr qint64 UnitGram = 5;
constexpr qint64 UnitLiter = 6;

// Item types.
constexpr qint64 TypeNormal = 1;
// Like the units, these are the explicit IDs given to the ItemType rows in `MasterData`.
constexpr qint64 TypeDepartment = 2;
constexpr qint64 TypeWeighed = 3;
constexpr qint64 TypeTagged = 4;
constexpr qint64 TypeService = 5;

// Inserts seed rows on one connection. Every insert goes through the connection's statement cache,
// so each distinct table and column list is prepared once and reused for all its rows.
class TSeeder {
public:
    // The timestamp is taken once, so every row written by one seeder carries the same creation
    // and update time.
    explicit TSeeder(TDatabase &ADb) : FDb(ADb), FNow(SqliteDateTimeText(DateTimeUtil::Now())) {}

    // Inserts a stamped row and returns its ID.
    qint64 Insert(const QString &ATable, const QStringList &AColumns, const VariantList &AValues) {
        const QString key = ATable + QLatin1Char('|') + AColumns.join(QLatin1Char(','));
        QStringList columns = AColumns;
        // The audit columns are appended after the caller's, and their values after the caller's
        // values in the same order, so `AValues` must match `AColumns` one for one or every value
        // shifts into the wrong column.
        columns << QStringLiteral("UUID") << QStringLiteral("CreationDate")
                << QStringLiteral("CreationUserID") << QStringLiteral("LastUpdate")
                << QStringLiteral("LastUpdateUserID") << QStringLiteral("RecordStatusID");
        QStringList quoted;
        QStringList marks;
        for (const QString &column : columns) {
            // Table and column names go in brackets so that words such as `Default` and `User` can
            // serve as names.
            quoted << QLatin1Char('[') + column + QLatin1Char(']');
            marks << QStringLiteral("?");
        }
        // The text holds only names and `?` marks, never values, which keeps it fit for the
        // connection's cache: one table and column list reuses one prepared statement for every
        // row.
        TSqlStatement &statement =
            FDb.Cached(QStringLiteral("INSERT INTO [%1] (%2) VALUES (%3)")
                           .arg(ATable, quoted.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
        VariantList values = AValues;
        // Creation and last-update user are always 1 and the record status always 1 for rows
        // written here.
        values << TSqlDialect::NewUUID() << FNow << 1 << FNow << 1 << 1;
        statement.Run(values);
        // Callers use the returned ID as the parent of the rows they insert next.
        return FDb.LastInsertRowId();
    }

    QString UuidOf(const QString &ATable, qint64 AID) {
        // Reads back the UUID that `Insert` generated, because rows referring to on-hand rows and
        // their details store both the ID and the UUID.
        return FDb.Scalar(QStringLiteral("SELECT UUID FROM [%1] WHERE ID=?").arg(ATable), {AID}).ToString();
    }

    // A valid EAN-13 from a 12-digit body.
    static QString Ean13(qint64 ABody) {
        // The body is left-padded with zeros to 12 digits; digits at even positions weigh 1, at
        // odd positions 3, and the check digit brings the sum up to a multiple of 10. For
        // 750100000001 the weighted sum is 7+15+3+3 = 28, so the check digit is 2 and the code is
        // 7501000000012; a sum already ending in 0 gives 0 through the outer modulo.
        const QString body = QStringLiteral("%1").arg(ABody, 12, 10, QLatin1Char('0'));
        int sum = 0;
        for (int i = 0; i < 12; ++i) {
            sum += body.at(i).digitValue() * (i % 2 ? 3 : 1);
        }
        return body + QString::number((10 - sum % 10) % 10);
    }

    // Inserts the fixed catalogues with explicit IDs: six document statuses, six document types
    // with their prefixes, five item types, six units, and store 1 whose main warehouse is its
    // sales floor (warehouse 1), with a storeroom (warehouse 2) and two workstations. With
    // `ATwoStores` it adds store 2, whose main warehouse is 4, its warehouses 3 and 4, and one
    // workstation.
    void MasterData(bool ATwoStores) {
        for (const auto &[id, name] : QList<std::pair<int, QString>>{{1, QStringLiteral("Registrado")},
                                                                     {2, QStringLiteral("Cancelado")},
                                                                     {3, QStringLiteral("En proceso")},
                                                                     {4, QStringLiteral("Comparado")},
                                                                     {5, QStringLiteral("Cerrado")},
                                                                     {6, QStringLiteral("Aplicado")}}) {
            // Status 6 is the one the applied-inventory checks treat as final; the demo inventory
            // below is saved with status 3.
            Insert(QStringLiteral("DocumentStatus"), {QStringLiteral("ID"), QStringLiteral("Name")},
                   {id, name});
        }
        for (const auto &[id, name, prefix] : QList<std::tuple<int, QString, QString>>{
                 {59, QStringLiteral("Ajuste de salida por inventario físico"), QStringLiteral("AJS")},
                 {60, QStringLiteral("Ajuste de entrada por inventario físico"), QStringLiteral("AJE")},
                 {77, QStringLiteral("Orden de ajuste de salida"), QStringLiteral("OAS")},
                 {78, QStringLiteral("Orden de ajuste de entrada"), QStringLiteral("OAE")},
                 {61, QStringLiteral("Entrada de almacén"), QStringLiteral("ENT")},
                 {62, QStringLiteral("Salida de almacén"), QStringLiteral("SAL")}}) {
            // The document types are inserted with explicit IDs that are not consecutive, each
            // with the prefix given beside its name.
            Insert(QStringLiteral("DocumentType"),
                   {QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Prefix")},
                   {id, name, prefix});
        }
        for (const auto &[id, code, name] : QList<std::tuple<qint64, QString, QString>>{
                 {TypeNormal, QStringLiteral("N"), QStringLiteral("Normal")},
                 {TypeDepartment, QStringLiteral("D"), QStringLiteral("Departamental")},
                 {TypeWeighed, QStringLiteral("W"), QStringLiteral("Pesable")},
                 {TypeTagged, QStringLiteral("ET"), QStringLiteral("Etiquetado con serie")},
                 {TypeService, QStringLiteral("S"), QStringLiteral("Servicio")}}) {
            Insert(QStringLiteral("ItemType"),
                   {QStringLiteral("ID"), QStringLiteral("Code"), QStringLiteral("Name")}, {id, code, name});
        }
        for (const auto &[id, code, name, decimals] : QList<std::tuple<qint64, QString, QString, int>>{
                 {UnitPiece, QStringLiteral("PZA"), QStringLiteral("PIEZA"), 0},
                 {UnitPack, QStringLiteral("PAQ"), QStringLiteral("PAQUETE"), 0},
                 {UnitBox, QStringLiteral("CJA"), QStringLiteral("CAJA"), 0},
                 {UnitKilogram, QStringLiteral("KG"), QStringLiteral("KILOGRAMO"), 3},
                 {UnitGram, QStringLiteral("G"), QStringLiteral("GRAMO"), 0},
                 {UnitLiter, QStringLiteral("L"), QStringLiteral("LITRO"), 3}}) {
            // Decimals is 3 for kilogram and liter and 0 for the rest; the weighed and liquid
            // items below are the ones given fractional stock.
            Insert(QStringLiteral("Unit"),
                   {QStringLiteral("ID"), QStringLiteral("Code"), QStringLiteral("Name"),
                    QStringLiteral("Decimals")},
                   {id, code, name, decimals});
        }
        // Store 1 names warehouse 1 as its main warehouse before that warehouse row exists, so the
        // order of these inserts only works while nothing enforces that reference at insert time.
        Insert(QStringLiteral("Store"),
               {QStringLiteral("ID"), QStringLiteral("Number"), QStringLiteral("Name"),
                QStringLiteral("MainWarehouseID"), QStringLiteral("Address"), QStringLiteral("City")},
               {1, 1, QStringLiteral("Sucursal Centro"), 1, QStringLiteral("Av. Juárez 120"),
                QStringLiteral("Guadalajara")});
        Insert(
            QStringLiteral("Warehouse"),
            {QStringLiteral("ID"), QStringLiteral("StoreID"), QStringLiteral("Code"), QStringLiteral("Name")},
            {1, 1, QStringLiteral("PV"), QStringLiteral("PISO DE VENTA")});
        Insert(
            QStringLiteral("Warehouse"),
            {QStringLiteral("ID"), QStringLiteral("StoreID"), QStringLiteral("Code"), QStringLiteral("Name")},
            {2, 1, QStringLiteral("BOD"), QStringLiteral("BODEGA")});
        // Workstations take no explicit ID; report seeding later creates one report per template
        // for each of them, and the demo inventory is saved from the workstation named here first.
        Insert(QStringLiteral("Workstation"), {QStringLiteral("StoreID"), QStringLiteral("Name")},
               {1, QStringLiteral("INVENTARIO01")});
        Insert(QStringLiteral("Workstation"), {QStringLiteral("StoreID"), QStringLiteral("Name")},
               {1, QStringLiteral("CAJA01")});
        if (ATwoStores) {
            Insert(QStringLiteral("Store"),
                   {QStringLiteral("ID"), QStringLiteral("Number"), QStringLiteral("Name"),
                    QStringLiteral("MainWarehouseID"), QStringLiteral("Address"), QStringLiteral("City")},
                   {2, 2, QStringLiteral("Sucursal Norte \"Plaza Patria\""), 4,
                    QStringLiteral("Av. Patria 1950"), QStringLiteral("Zapopan")});
            Insert(QStringLiteral("Warehouse"),
                   {QStringLiteral("ID"), QStringLiteral("StoreID"), QStringLiteral("Code"),
                    QStringLiteral("Name")},
                   {3, 2, QStringLiteral("BOD"), QStringLiteral("BODEGA NORTE")});
            Insert(QStringLiteral("Warehouse"),
                   {QStringLiteral("ID"), QStringLiteral("StoreID"), QStringLiteral("Code"),
                    QStringLiteral("Name")},
                   {4, 2, QStringLiteral("PV"), QStringLiteral("PISO DE VENTA NORTE")});
            Insert(QStringLiteral("Workstation"), {QStringLiteral("StoreID"), QStringLiteral("Name")},
                   {2, QStringLiteral("INVENTARIO02")});
        }
    }

    // The conversion rows of an item: its base unit and, for pieces, packs of 10 and boxes of 10 packs;
    // for kilograms, grams and a piece of variable weight.
    void Conversions(qint64 AItemID, qint64 ABaseUnit, bool AMultiUnit) {
        const QStringList columns{
            QStringLiteral("ItemID"),    QStringLiteral("UnitID"),
            QStringLiteral("Factor"),    QStringLiteral("IsVariableFactor"),
            QStringLiteral("IsVisible"), QStringLiteral("TargetUnitConversionParentID")};
        // The base row has factor 1 and parent 0; the extra rows chain to a parent, so each factor
        // is relative to it: a box is 10 packs of 10 pieces, 100 pieces in all.
        const qint64 base =
            Insert(QStringLiteral("ItemUnitConversion"), columns, {AItemID, ABaseUnit, 1.0, 0, 1, 0});
        // Items without multiple units keep only the base row.
        if (!AMultiUnit) {
            return;
        }
        if (ABaseUnit == UnitPiece) {
            const qint64 pack =
                Insert(QStringLiteral("ItemUnitConversion"), columns, {AItemID, UnitPack, 10.0, 0, 1, base});
            Insert(QStringLiteral("ItemUnitConversion"), columns, {AItemID, UnitBox, 10.0, 0, 1, pack});
        } else if (ABaseUnit == UnitKilogram) {
            // Grams are 0.001 of a kilogram; the piece row is flagged as a variable factor, with
            // 0.5 kg as its nominal value. Base units other than piece and kilogram get no extra
            // rows even when `AMultiUnit` is set.
            Insert(QStringLiteral("ItemUnitConversion"), columns, {AItemID, UnitGram, 0.001, 0, 1, base});
            Insert(QStringLiteral("ItemUnitConversion"), columns, {AItemID, UnitPiece, 0.5, 1, 1, base});
        }
    }

    // The integer flags follow the column order: combination, serial, batch, customs declaration,
    // multiple units, no inventory, and convert entries to the base unit.
    qint64 Item(const QString &ACode, const QString &ADescription, qint64 AType, qint64 AUnit, double ACost,
                int ACombination, int ASerial, int ABatch, int ACustoms, int AMultiUnit, int ANoInventory,
                int AConvert) {
        // Every item is for sale, priced at cost times 1.6 rounded to cents: a cost of 2.37 gives
        // 379.2, rounded to 379, so 3.79.
        return Insert(QStringLiteral("Item"),
                      {QStringLiteral("Code"), QStringLiteral("Description"), QStringLiteral("ItemTypeID"),
                       QStringLiteral("UnitID"), QStringLiteral("LastCost"), QStringLiteral("UseCombination"),
                       QStringLiteral("UseSerial"), QStringLiteral("UseBatch"),
                       QStringLiteral("UseCustomsDeclaration"), QStringLiteral("UseMultiUnit"),
                       QStringLiteral("NoInventory"), QStringLiteral("ConvertEntriesToBaseUnit"),
                       QStringLiteral("ToSale"), QStringLiteral("Price")},
                      {ACode, ADescription, AType, AUnit, ACost, ACombination, ASerial, ABatch, ACustoms,
                       AMultiUnit, ANoInventory, AConvert, 1, std::round(ACost * 160.0) / 100.0});
    }

    // A zero combination or unit ID is written as NULL instead of 0; the demo callers set
    // `ADefault` to 1 on one barcode per item, or per combination for clothing.
    void Barcode(qint64 AItemID, qint64 ACombinationID, qint64 AUnitID, const QString &ABarcode,
                 int ADefault) {
        Insert(QStringLiteral("ItemBarcode"),
               {QStringLiteral("ItemID"), QStringLiteral("ItemCombinationID"), QStringLiteral("UnitID"),
                QStringLiteral("Barcode"), QStringLiteral("Default")},
               {AItemID, ACombinationID ? Variant(ACombinationID) : Variant::Null(),
                AUnitID ? Variant(AUnitID) : Variant::Null(), ABarcode, ADefault});
    }

    // The on-hand row of an item (and combination) in a warehouse.
    std::pair<qint64, QString> OnHand(qint64 AStore, qint64 AWarehouse, qint64 AItem, qint64 ACombination,
                                      double AQuantity, double ACost) {
        // Last and average cost both start at the given cost, and a zero combination becomes NULL;
        // the returned ID and UUID pair is what the detail rows store.
        const qint64 id =
            Insert(QStringLiteral("InventoryOnHand"),
                   {QStringLiteral("StoreID"), QStringLiteral("WarehouseID"), QStringLiteral("ItemID"),
                    QStringLiteral("ItemCombinationID"), QStringLiteral("Quantity"),
                    QStringLiteral("LastCost"), QStringLiteral("AverageCost")},
                   {AStore, AWarehouse, AItem, ACombination ? Variant(ACombination) : Variant::Null(),
                    AQuantity, ACost, ACost});
        return {id, UuidOf(QStringLiteral("InventoryOnHand"), id)};
    }

    // A stock detail (serial, batch or customs declaration) of an on-hand row.
    std::pair<qint64, QString> OnHandDetail(qint64 AStore, const std::pair<qint64, QString> &AOnHand,
                                            const QString &ASerial, const QString &ABatch,
                                            const QString &ACustoms, double ACost,
                                            const QString &AExpiration) {
        // Empty texts become NULL. A customs declaration fills four columns at once: a fixed
        // office name and number, the declaration text and a fixed declaration date; an expiration
        // date gets a midnight time appended. The first-received date is the same fixed value for
        // every detail.
        const qint64 id = Insert(
            QStringLiteral("InventoryOnHandDetail"),
            {QStringLiteral("StoreID"), QStringLiteral("InventoryOnHandID"),
             QStringLiteral("InventoryOnHandUUID"), QStringLiteral("Serial"), QStringLiteral("Batch"),
             QStringLiteral("CustomsName"), QStringLiteral("CustomsNumber"), QStringLiteral("CustomsInfo"),
             QStringLiteral("CustomsInfoDate"), QStringLiteral("Cost"), QStringLiteral("ExpirationDate"),
             QStringLiteral("FirstReceivedDate"), QStringLiteral("FabricationSite")},
            {AStore, AOnHand.first, AOnHand.second, ASerial.isEmpty() ? Variant::Null() : Variant(ASerial),
             ABatch.isEmpty() ? Variant::Null() : Variant(ABatch),
             ACustoms.isEmpty() ? Variant::Null() : Variant(QStringLiteral("MANZANILLO")),
             ACustoms.isEmpty() ? Variant::Null() : Variant(16),
             ACustoms.isEmpty() ? Variant::Null() : Variant(ACustoms),
             ACustoms.isEmpty() ? Variant::Null() : Variant(QStringLiteral("2026-03-18")), ACost,
             AExpiration.isEmpty() ? Variant::Null() : Variant(AExpiration + QStringLiteral(" 00:00:00")),
             QStringLiteral("2026-01-15"), Variant::Null()});
        return {id, UuidOf(QStringLiteral("InventoryOnHandDetail"), id)};
    }

    // Splits an on-hand row by unit: `AQuantity` is counted in `AUnit`, `AQuantityItemUnit` in the
    // item's unit. A detail pair of 0 and an empty UUID writes NULLs, which is how plain stock
    // without serial, batch or customs is stored.
    void UnitDetail(const std::pair<qint64, QString> &AOnHand, const std::pair<qint64, QString> &ADetail,
                    qint64 AUnit, double AQuantity, double AQuantityItemUnit) {
        Insert(QStringLiteral("InventoryOnHandUnitDetail"),
               {QStringLiteral("InventoryOnHandID"), QStringLiteral("InventoryOnHandUUID"),
                QStringLiteral("InventoryOnHandDetailID"), QStringLiteral("InventoryOnHandDetailUUID"),
                QStringLiteral("UnitID"), QStringLiteral("Quantity"), QStringLiteral("QuantityItemUnit")},
               {AOnHand.first, AOnHand.second, ADetail.first ? Variant(ADetail.first) : Variant::Null(),
                ADetail.second.isEmpty() ? Variant::Null() : Variant(ADetail.second), AUnit, AQuantity,
                AQuantityItemUnit});
    }

    TDatabase &FDb;
    QString FNow;
};

// Any Store row, whatever its record status, marks the database as already seeded; both seeders
// then return false without writing.
bool HasStores(TDatabase &ADb) {
    return ADb.Scalar(QStringLiteral("SELECT COUNT(*) FROM Store")).ToInt64() > 0;
}

} // namespace

// The demo users in the order `SeedDemo` gives them IDs 1 to 4; `SeedLarge` takes only the first
// entry's password for its single user.
QList<TDemoSeed::TDemoUser> TDemoSeed::DemoUsers() {
    return {
        {QStringLiteral("ADMIN"), QStringLiteral("Administrador General"), QStringLiteral("Admin2024")},
        {QStringLiteral("CONTADOR"), QStringLiteral("María López Hernández"), QStringLiteral("Conteo2024")},
        {QStringLiteral("INACTIVO"), QStringLiteral("Juan Pérez Ramírez"), QStringLiteral("Baja2024")},
        {QStringLiteral("NORTE"), QStringLiteral("Laura Gómez Ortiz"), QStringLiteral("Norte2024")}};
}

// Lists the compiled-in templates in name order and keeps only those named as a number, a dash, a
// name and `.xml`; any other file in the directory is ignored.
QStringList TDemoSeed::ReportTemplates() {
    InitReportTemplateResources();
    QStringList names;
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)-(.+)\\.xml$"));
    for (const QString &name :
         QDir(QStringLiteral(":/report-templates")).entryList(QDir::Files, QDir::Name)) {
        if (pattern.match(name).hasMatch()) {
            names << name;
        }
    }
    return names;
}

// Inserts one Report row per template and per workstation whose record status is not 2, inside
// whatever transaction the caller has open. A template file that cannot be opened is skipped. For
// a template named 3-Stock_list.xml the rows get report type 3 and the name "Stock list".
void TDemoSeed::SeedReports(TDatabase &ADb) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)-(.+)\\.xml$"));
    TSeeder seeder(ADb);
    const QStringList templates = ReportTemplates();
    for (const QString &name : templates) {
        QFile file(QStringLiteral(":/report-templates/") + name);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray content = file.readAll();
        const QRegularExpressionMatch match = pattern.match(name);
        // The workstation list is queried again for each template, so a database with no active
        // workstation gets no reports at all.
        TSqlQuery workstations(
            ADb, QStringLiteral("SELECT StoreID, Name FROM Workstation WHERE RecordStatusID<>2"));
        while (workstations.Step()) {
            seeder.Insert(QStringLiteral("Report"),
                          {QStringLiteral("StoreID"), QStringLiteral("Workstation"),
                           QStringLiteral("ReportTypeID"), QStringLiteral("Name"),
                           QStringLiteral("Template")},
                          {workstations.Int64(0), workstations.Text(1), match.captured(1).toInt(),
                           match.captured(2).replace(QLatin1Char('_'), QLatin1Char(' ')), content});
        }
    }
}

// Seeds in two stages: the catalogue, users, stock and reports in one write transaction on a
// connection that closes at the end of the inner block, then the demo physical inventory through a
// storage and the inventory service's `Save`. Returns false, with nothing written, when the
// database already holds a store.
bool TDemoSeed::SeedDemo(const QString &AFileName) {
    TAppServerStorage::CreateDatabase(AFileName);
    {
        const std::unique_ptr<TDatabase> store = StoreLocation::Open(AFileName);
        TDatabase &db = *store;
        if (HasStores(db)) {
            return false;
        }
        // Uncommitted, this transaction is rolled back when the block is left, so a failure
        // anywhere below leaves none of the seed rows.
        TSqlTransaction transaction(db);
        TSeeder s(db);
        // A fixed seed makes every run draw the same costs and quantities in the same order.
        QRandomGenerator random(20261212);
        s.MasterData(true);

        // Users, roles and permissions.
        const QList<std::pair<qint64, QString>> permissions{
            {1001031, QStringLiteral("Ingresar a Inventario Físico")},
            {1001032, QStringLiteral("Agregar inventario físico")},
            {1001033, QStringLiteral("Editar inventario físico")},
            {1001034, QStringLiteral("Eliminar inventario físico")},
            {1001035, QStringLiteral("Agregar carga de productos")},
            {1001036, QStringLiteral("Agregar producto a la carga")},
            {1001037, QStringLiteral("Eliminar producto de la carga y aplicar ajustes")},
            {1001038, QStringLiteral("Eliminar carga de productos")},
            {1001039, QStringLiteral("Realizar comparación")},
            {1001040, QStringLiteral("Registrar movimientos de almacén")},
            {1235, QStringLiteral("Modificar costo")}};
        // Permission definitions come before the role permissions that refer to them.
        for (const auto &[id, name] : permissions) {
            s.Insert(QStringLiteral("PermissionDefinition"), {QStringLiteral("ID"), QStringLiteral("Name")},
                     {id, name});
        }
        s.Insert(QStringLiteral("Role"), {QStringLiteral("ID"), QStringLiteral("Name")},
                 {1, QStringLiteral("Administrador")});
        s.Insert(QStringLiteral("Role"), {QStringLiteral("ID"), QStringLiteral("Name")},
                 {2, QStringLiteral("Contador")});
        s.Insert(QStringLiteral("Role"), {QStringLiteral("ID"), QStringLiteral("Name")},
                 {3, QStringLiteral("Gerente de tienda")});
        const QStringList permissionColumns{QStringLiteral("RoleID"),
                                            QStringLiteral("PermissionDefinitionID"), QStringLiteral("Val")};
        // Role 1 gets value 1 for every permission and role 3 the same except value 3 for 1235;
        // role 2 gets value 2 for 1001034, 1001037, 1001038, 1001040 and 1235, and 1 for the rest.
        for (const auto &[id, name] : permissions) {
            s.Insert(QStringLiteral("RolePermission"), permissionColumns, {1, id, 1});
            s.Insert(QStringLiteral("RolePermission"), permissionColumns, {3, id, id == 1235 ? 3 : 1});
            const bool counterMay =
                id != 1001034 && id != 1001037 && id != 1001038 && id != 1001040 && id != 1235;
            s.Insert(QStringLiteral("RolePermission"), permissionColumns, {2, id, counterMay ? 1 : 2});
        }
        const QList<TDemoUser> users = DemoUsers();
        // `active` runs parallel to `DemoUsers()` and needs as many entries; the third user is
        // inserted inactive.
        const QList<int> active{1, 1, 0, 1};
        for (int i = 0; i < users.size(); ++i) {
            // Users take IDs 1 to 4 in list order, and the password column receives the output of
            // `TCryptoServices::Encrypt`.
            s.Insert(QStringLiteral("User"),
                     {QStringLiteral("ID"), QStringLiteral("Login"), QStringLiteral("Name"),
                      QStringLiteral("Password"), QStringLiteral("Active")},
                     {i + 1, users[i].Login, users[i].Name, TCryptoServices::Encrypt(users[i].Password),
                      active[i]});
        }
        const QStringList userRoleColumns{QStringLiteral("UserID"), QStringLiteral("StoreID"),
                                          QStringLiteral("RoleID")};
        // User 1 has role 1 in both stores, users 2 and 3 role 2 in store 1, and user 4 role 3
        // only in store 2.
        s.Insert(QStringLiteral("UserRole"), userRoleColumns, {1, 1, 1});
        s.Insert(QStringLiteral("UserRole"), userRoleColumns, {1, 2, 1});
        s.Insert(QStringLiteral("UserRole"), userRoleColumns, {2, 1, 2});
        s.Insert(QStringLiteral("UserRole"), userRoleColumns, {3, 1, 2});
        s.Insert(QStringLiteral("UserRole"), userRoleColumns, {4, 2, 3});

        // Options for combinations.
        s.Insert(QStringLiteral("Option"), {QStringLiteral("ID"), QStringLiteral("Name")},
                 {1, QStringLiteral("COLOR")});
        s.Insert(QStringLiteral("Option"), {QStringLiteral("ID"), QStringLiteral("Name")},
                 {2, QStringLiteral("TALLA")});
        const QStringList colors{QStringLiteral("ROJO"), QStringLiteral("AZUL"), QStringLiteral("NEGRO"),
                                 QStringLiteral("BLANCO")};
        const QStringList sizes{QStringLiteral("CH"), QStringLiteral("M"), QStringLiteral("G"),
                                QStringLiteral("XL")};
        // The option detail IDs are collected in list order, so `colorIDs[c]` and `sizeIDs[z]`
        // line up with `colors[c]` and `sizes[z]` when combinations are built.
        QList<qint64> colorIDs;
        QList<qint64> sizeIDs;
        for (const QString &color : colors) {
            colorIDs << s.Insert(QStringLiteral("OptionDetail"),
                                 {QStringLiteral("OptionID"), QStringLiteral("Name")}, {1, color});
        }
        for (const QString &size : sizes) {
            sizeIDs << s.Insert(QStringLiteral("OptionDetail"),
                                {QStringLiteral("OptionID"), QStringLiteral("Name")}, {2, size});
        }

        // Each barcode takes the next body, incremented before use, so the first is 750100000001;
        // bodies never repeat across categories, and neither do the codes built from them.
        // `itemNumber` runs across categories too: hardware takes 1 to 96, stationery 97 to 176,
        // clothing 177 to 188, weighed goods 189 to 208, and so on up to 267.
        qint64 barcodeBody = 750100000000;
        int itemNumber = 0;
        // Stock in the two warehouses of the first store and the sales floor of the second.
        const QList<std::pair<qint64, qint64>> stockPlaces{{1, 1}, {1, 2}, {2, 4}};
        // Gives an item one on-hand row in each of the three places, each with a single unit
        // detail in its base unit and no stock detail; the quantity is drawn separately for every
        // place.
        const auto plainStock = [&](qint64 AItem, qint64 ACombination, qint64 AUnit, double ACost,
                                    bool ADecimal) {
            for (const auto &[store, warehouse] : stockPlaces) {
                // `bounded` excludes its upper end, so whole quantities are 0 to 120. Decimal
                // stock draws 1000 to 49999, divides by 10, rounds and divides by 100: 12345 gives
                // 1234.5, rounded half away from zero to 1235, then 12.35, always two decimals
                // between 1.00 and 50.00.
                const double quantity = ADecimal ? std::round(random.bounded(1000, 50000) / 10.0) / 100.0
                                                 : double(random.bounded(0, 121));
                const auto onHand = s.OnHand(store, warehouse, AItem, ACombination, quantity, ACost);
                s.UnitDetail(onHand, {0, QString()}, AUnit, quantity, quantity);
            }
        };

        // Hardware: pieces, packs of 10 and boxes of 100; a box barcode for each.
        const QStringList hardware{
            QStringLiteral("TORNILLO PARA MADERA"), QStringLiteral("TUERCA HEXAGONAL"),
            QStringLiteral("RONDANA PLANA"),        QStringLiteral("CLAVO ESTÁNDAR"),
            QStringLiteral("TAQUETE DE PLÁSTICO"),  QStringLiteral("BROCA PARA CONCRETO"),
            QStringLiteral("PIJA AUTORROSCANTE"),   QStringLiteral("ARMELLA CERRADA"),
            QStringLiteral("PERNO GALVANIZADO"),    QStringLiteral("ALCAYATA CERRADA"),
            QStringLiteral("GRAPA PARA CABLE"),     QStringLiteral("REMACHE POP DE ALUMINIO")};
        const QStringList measures{QStringLiteral("1/4\""),   QStringLiteral("3/8\""),
                                   QStringLiteral("1/2\""),   QStringLiteral("5/8\""),
                                   QStringLiteral("3/4\""),   QStringLiteral("1\""),
                                   QStringLiteral("1 1/2\""), QStringLiteral("2\"")};
        // 12 names times 8 measures give 96 piece items, FER-00001 to FER-00096, each with pack
        // and box conversions.
        for (const QString &name : hardware) {
            for (const QString &measure : measures) {
                // Costs are 0.50 to 8.99, as the upper bound is excluded.
                const double cost = random.bounded(50, 900) / 100.0;
                ++itemNumber;
                // Odd item numbers get ConvertEntriesToBaseUnit 1 and even ones 0, so both
                // settings are present among the hardware.
                const qint64 item = s.Item(QStringLiteral("FER-%1").arg(itemNumber, 5, 10, QLatin1Char('0')),
                                           name + QLatin1Char(' ') + measure, TypeNormal, UnitPiece, cost, 0,
                                           0, 0, 0, 1, 0, itemNumber % 2);
                s.Conversions(item, UnitPiece, true);
                // A default barcode for the item and a box barcode, from consecutive bodies.
                s.Barcode(item, 0, 0, TSeeder::Ean13(++barcodeBody), 1);
                s.Barcode(item, 0, UnitBox, TSeeder::Ean13(++barcodeBody), 0);
                plainStock(item, 0, UnitPiece, cost, false);
            }
        }
        // Stationery: some sold by the pack.
        const QStringList stationery{
            QStringLiteral("CUADERNO PROFESIONAL"),       QStringLiteral("LÁPIZ DEL NÚMERO 2"),
            QStringLiteral("BOLÍGRAFO TINTA AZUL"),       QStringLiteral("GOMA DE BORRAR BLANCA"),
            QStringLiteral("MARCADOR PERMANENTE"),        QStringLiteral("CARPETA DE ARGOLLAS"),
            QStringLiteral("HOJAS BLANCAS TAMAÑO CARTA"), QStringLiteral("PEGAMENTO EN BARRA")};
        const QStringList editions{QStringLiteral("CHICO"),     QStringLiteral("MEDIANO"),
                                   QStringLiteral("GRANDE"),    QStringLiteral("ESCOLAR"),
                                   QStringLiteral("EJECUTIVO"), QStringLiteral("ECONÓMICO"),
                                   QStringLiteral("REPUESTO"),  QStringLiteral("PASTEL"),
                                   QStringLiteral("NEÓN"),      QStringLiteral("RECICLADO")};
        // 80 department items, 8 names times 10 editions, all with pack and box conversions.
        for (const QString &name : stationery) {
            for (const QString &edition : editions) {
                const double cost = random.bounded(300, 4500) / 100.0;
                ++itemNumber;
                const qint64 item = s.Item(QStringLiteral("PAP-%1").arg(itemNumber, 5, 10, QLatin1Char('0')),
                                           name + QLatin1Char(' ') + edition, TypeDepartment, UnitPiece, cost,
                                           0, 0, 0, 0, 1, 0, 0);
                s.Conversions(item, UnitPiece, true);
                s.Barcode(item, 0, 0, TSeeder::Ean13(++barcodeBody), 1);
                // Only items whose running number divides by 3 get a pack barcode, so these items
                // do not use barcode bodies at an even pace.
                if (itemNumber % 3 == 0) {
                    s.Barcode(item, 0, UnitPack, TSeeder::Ean13(++barcodeBody), 0);
                }
                plainStock(item, 0, UnitPiece, cost, false);
            }
        }
        // Clothing with colour and size combinations, one barcode per combination.
        const QStringList clothing{
            QStringLiteral("PLAYERA CUELLO REDONDO"), QStringLiteral("SUDADERA CON CAPUCHA"),
            QStringLiteral("PANTALÓN DE MEZCLILLA"),  QStringLiteral("GORRA BORDADA"),
            QStringLiteral("CALCETA DEPORTIVA"),      QStringLiteral("CHAMARRA ROMPEVIENTOS")};
        // 6 garments times 2 lines give 12 items with combinations but a single unit; the item
        // itself gets no barcode.
        for (const QString &name : clothing) {
            for (const QString &line : {QStringLiteral("CABALLERO"), QStringLiteral("DAMA")}) {
                const double cost = random.bounded(6000, 45000) / 100.0;
                ++itemNumber;
                const qint64 item =
                    s.Item(QStringLiteral("ROP-%1").arg(itemNumber, 5, 10, QLatin1Char('0')),
                           name + QLatin1Char(' ') + line, TypeNormal, UnitPiece, cost, 1, 0, 0, 0, 0, 0, 0);
                s.Conversions(item, UnitPiece, false);
                // 4 colours times 4 sizes make 16 combinations per item, coded like ROJO-CH, each
                // with its own default barcode and its own stock in all three places.
                for (int c = 0; c < colorIDs.size(); ++c) {
                    for (int z = 0; z < sizeIDs.size(); ++z) {
                        const qint64 combination =
                            s.Insert(QStringLiteral("ItemCombination"),
                                     {QStringLiteral("ItemID"), QStringLiteral("Code"),
                                      QStringLiteral("OptionDetail01ID"), QStringLiteral("OptionDetail02ID")},
                                     {item, QStringLiteral("%1-%2").arg(colors[c], sizes[z]), colorIDs[c],
                                      sizeIDs[z]});
                        s.Barcode(item, combination, 0, TSeeder::Ean13(++barcodeBody), 1);
                        plainStock(item, combination, UnitPiece, cost, false);
                    }
                }
            }
        }
        // Weighed groceries: kilograms, grams and a piece of variable weight.
        const QStringList weighed{QStringLiteral("QUESO MANCHEGO"),
                                  QStringLiteral("JAMÓN DE PAVO"),
                                  QStringLiteral("CHORIZO DE TOLUCA"),
                                  QStringLiteral("FRIJOL NEGRO A GRANEL"),
                                  QStringLiteral("ARROZ SÚPER EXTRA A GRANEL"),
                                  QStringLiteral("AZÚCAR ESTÁNDAR"),
                                  QStringLiteral("NUEZ PECANA"),
                                  QStringLiteral("CACAHUATE JAPONÉS"),
                                  QStringLiteral("CHILE GUAJILLO SECO"),
                                  QStringLiteral("QUESO OAXACA"),
                                  QStringLiteral("TOCINO AHUMADO"),
                                  QStringLiteral("SALCHICHA DE PAVO"),
                                  QStringLiteral("AVENA EN HOJUELAS"),
                                  QStringLiteral("LENTEJA A GRANEL"),
                                  QStringLiteral("PASAS SIN SEMILLA"),
                                  QStringLiteral("ALMENDRA NATURAL"),
                                  QStringLiteral("CAFÉ DE GRANO"),
                                  QStringLiteral("HARINA DE MAÍZ"),
                                  QStringLiteral("GARBANZO A GRANEL"),
                                  QStringLiteral("ORÉGANO SECO")};
        // 20 weighed items in kilograms, with gram and variable-piece conversions and two-decimal
        // stock.
        for (const QString &name : weighed) {
            const double cost = random.bounded(2500, 32000) / 100.0;
            ++itemNumber;
            const qint64 item = s.Item(QStringLiteral("ABA-%1").arg(itemNumber, 5, 10, QLatin1Char('0')),
                                       name, TypeWeighed, UnitKilogram, cost, 0, 0, 0, 0, 1, 0, 1);
            s.Conversions(item, UnitKilogram, true);
            // This barcode is not an EAN-13: it is a 2 followed by the item number in six digits,
            // so item 189, the first weighed one, gets 2000189.
            s.Barcode(item, 0, 0, QStringLiteral("2%1").arg(itemNumber, 6, 10, QLatin1Char('0')), 1);
            plainStock(item, 0, UnitKilogram, cost, true);
        }
        // Electronics tracked by serial number.
        const QStringList electronics{
            QStringLiteral("TALADRO INALÁMBRICO 20V"),  QStringLiteral("TELÉFONO CELULAR 128 GB"),
            QStringLiteral("TELEVISIÓN LED 43\""),      QStringLiteral("BOCINA BLUETOOTH"),
            QStringLiteral("LAPTOP 14\" 8 GB RAM"),     QStringLiteral("TABLETA 10\""),
            QStringLiteral("SIERRA CIRCULAR 7 1/4\""),  QStringLiteral("LIJADORA ORBITAL"),
            QStringLiteral("AUDÍFONOS INALÁMBRICOS"),   QStringLiteral("MICROONDAS 1.1 PIES"),
            QStringLiteral("LICUADORA 10 VELOCIDADES"), QStringLiteral("PLANCHA DE VAPOR"),
            QStringLiteral("RELOJ INTELIGENTE"),        QStringLiteral("CÁMARA DE SEGURIDAD WIFI"),
            QStringLiteral("ESMERILADORA ANGULAR")};
        // 15 serial-tracked items, numbers 209 to 223, with a single unit.
        for (const QString &name : electronics) {
            const double cost = random.bounded(40000, 900000) / 100.0;
            ++itemNumber;
            const qint64 item = s.Item(QStringLiteral("ELE-%1").arg(itemNumber, 5, 10, QLatin1Char('0')),
                                       name, TypeTagged, UnitPiece, cost, 0, 1, 0, 0, 0, 0, 0);
            s.Conversions(item, UnitPiece, false);
            s.Barcode(item, 0, 0, TSeeder::Ean13(++barcodeBody), 1);
            for (const auto &[store, warehouse] : stockPlaces) {
                // Each place holds 2 to 5 units; the on-hand quantity equals that count, and each
                // unit has its own stock detail and a unit detail of 1 piece.
                const int count = random.bounded(2, 6);
                const auto onHand = s.OnHand(store, warehouse, item, 0, count, cost);
                for (int n = 0; n < count; ++n) {
                    // The serial joins the item number in four digits, the warehouse and the
                    // unit's position in three digits: item 209, warehouse 1, unit 1 gives
                    // SN02091001, so serials differ across warehouses.
                    const QString serial = QStringLiteral("SN%1%2%3")
                                               .arg(itemNumber, 4, 10, QLatin1Char('0'))
                                               .arg(warehouse)
                                               .arg(n + 1, 3, 10, QLatin1Char('0'));
                    const auto detail =
                        s.OnHandDetail(store, onHand, serial, QString(), QString(), cost, QString());
                    s.UnitDetail(onHand, detail, UnitPiece, 1, 1);
                }
            }
        }
        // Pharmacy tracked by batch, with expiration dates.
        const QStringList pharmacy{QStringLiteral("PARACETAMOL 500 MG 10 TABLETAS"),
                                   QStringLiteral("IBUPROFENO 400 MG 10 TABLETAS"),
                                   QStringLiteral("VITAMINA C 1 G 12 TABLETAS"),
                                   QStringLiteral("LORATADINA 10 MG 20 TABLETAS"),
                                   QStringLiteral("OMEPRAZOL 20 MG 14 CÁPSULAS"),
                                   QStringLiteral("NAPROXENO 250 MG 30 TABLETAS"),
                                   QStringLiteral("SUERO ORAL SABOR COCO 625 ML"),
                                   QStringLiteral("ALCOHOL ETÍLICO 250 ML"),
                                   QStringLiteral("AGUA OXIGENADA 480 ML"),
                                   QStringLiteral("GEL ANTIBACTERIAL 1 L"),
                                   QStringLiteral("CREMA HUMECTANTE 400 ML"),
                                   QStringLiteral("PROTECTOR SOLAR FPS 50"),
                                   QStringLiteral("JARABE PARA LA TOS 120 ML"),
                                   QStringLiteral("AMOXICILINA 500 MG 12 CÁPSULAS"),
                                   QStringLiteral("ÁCIDO FÓLICO 5 MG 20 TABLETAS"),
                                   QStringLiteral("COMPLEJO B 30 TABLETAS")};
        // 16 batch-tracked items, numbers 224 to 239, with multi-unit conversions.
        for (const QString &name : pharmacy) {
            const double cost = random.bounded(1500, 18000) / 100.0;
            ++itemNumber;
            const qint64 item = s.Item(QStringLiteral("FAR-%1").arg(itemNumber, 5, 10, QLatin1Char('0')),
                                       name, TypeNormal, UnitPiece, cost, 0, 0, 1, 0, 1, 0, 0);
            s.Conversions(item, UnitPiece, true);
            s.Barcode(item, 0, 0, TSeeder::Ean13(++barcodeBody), 1);
            for (const auto &[store, warehouse] : stockPlaces) {
                double total = 0;
                QList<std::pair<QString, double>> batches;
                // Two batches per place with 5 to 59 units each; the on-hand row is written
                // afterwards with their sum, and each batch gets its own stock detail and unit
                // detail.
                for (int b = 0; b < 2; ++b) {
                    const double quantity = random.bounded(5, 60);
                    // The code depends on the item number and the batch position but not on the
                    // place, so the same two batch codes appear in all three places: item 224 gets
                    // L01568A and L01571B.
                    const QString batch = QStringLiteral("L%1%2")
                                              .arg(itemNumber * 7 + b * 3, 5, 10, QLatin1Char('0'))
                                              .arg(b ? QStringLiteral("B") : QStringLiteral("A"));
                    batches << std::pair{batch, quantity};
                    total += quantity;
                }
                const auto onHand = s.OnHand(store, warehouse, item, 0, total, cost);
                int b = 0;
                for (const auto &[batch, quantity] : batches) {
                    // `b` restarts at 0 for each place and is incremented before use, so the first
                    // batch expires in month 4 and the second in month 8 of the same year.
                    const auto detail =
                        s.OnHandDetail(store, onHand, QString(), batch, QString(), cost,
                                       QStringLiteral("2027-%1-28").arg(++b * 4, 2, 10, QLatin1Char('0')));
                    s.UnitDetail(onHand, detail, UnitPiece, quantity, quantity);
                }
            }
        }
        // Imported goods with customs declarations.
        const QStringList imported{QStringLiteral("ACEITE DE OLIVA EXTRA VIRGEN 500 ML"),
                                   QStringLiteral("VINO TINTO RIOJA 750 ML"),
                                   QStringLiteral("CHOCOLATE SUIZO CON ALMENDRA"),
                                   QStringLiteral("QUESO PARMESANO IMPORTADO"),
                                   QStringLiteral("PASTA ITALIANA SPAGHETTI"),
                                   QStringLiteral("GALLETAS DANESAS 454 G"),
                                   QStringLiteral("TÉ VERDE JAPONÉS 20 SOBRES"),
                                   QStringLiteral("SALSA DE SOYA 500 ML"),
                                   QStringLiteral("ATÚN ESPAÑOL EN ACEITE"),
                                   QStringLiteral("JAMÓN SERRANO REBANADO"),
                                   QStringLiteral("MERMELADA FRANCESA 370 G"),
                                   QStringLiteral("CERVEZA ALEMANA 500 ML")};
        // 12 customs-tracked items, numbers 240 to 251; each place holds 6 to 47 units under one
        // declaration.
        for (const QString &name : imported) {
            const double cost = random.bounded(4000, 35000) / 100.0;
            ++itemNumber;
            const qint64 item = s.Item(QStringLiteral("IMP-%1").arg(itemNumber, 5, 10, QLatin1Char('0')),
                                       name, TypeNormal, UnitPiece, cost, 0, 0, 0, 1, 1, 0, 0);
            s.Conversions(item, UnitPiece, true);
            s.Barcode(item, 0, 0, TSeeder::Ean13(++barcodeBody), 1);
            for (const auto &[store, warehouse] : stockPlaces) {
                const double quantity = random.bounded(6, 48);
                const auto onHand = s.OnHand(store, warehouse, item, 0, quantity, cost);
                // The declaration text embeds the item number in three digits and the warehouse in
                // four, so each place has its own declaration.
                const QString customs = QStringLiteral("26 16 3%1 600%2")
                                            .arg(itemNumber, 3, 10, QLatin1Char('0'))
                                            .arg(warehouse, 4, 10, QLatin1Char('0'));
                const auto detail =
                    s.OnHandDetail(store, onHand, QString(), QString(), customs, cost, QString());
                s.UnitDetail(onHand, detail, UnitPiece, quantity, quantity);
            }
        }
        // Home goods: liters and pieces.
        const QStringList home{
            QStringLiteral("FOCO LED 9 W LUZ BLANCA"), QStringLiteral("EXTENSIÓN ELÉCTRICA 3 M"),
            QStringLiteral("CLORO LÍQUIDO"),           QStringLiteral("DETERGENTE LÍQUIDO"),
            QStringLiteral("SUAVIZANTE DE TELAS"),     QStringLiteral("LIMPIADOR MULTIUSOS"),
            QStringLiteral("ESCOBA DE PLÁSTICO"),      QStringLiteral("TRAPEADOR DE ALGODÓN"),
            QStringLiteral("CUBETA DE 12 L"),          QStringLiteral("JERGA DE MICROFIBRA")};
        for (int i = 0; i < home.size(); ++i) {
            // Items at indices 2 to 5 are liquids counted in liters with two-decimal stock; the
            // others are pieces. None of these items gets more than its base conversion.
            const bool liquid = i >= 2 && i <= 5;
            const double cost = random.bounded(1200, 9000) / 100.0;
            ++itemNumber;
            const qint64 item =
                s.Item(QStringLiteral("HOG-%1").arg(itemNumber, 5, 10, QLatin1Char('0')), home[i],
                       TypeDepartment, liquid ? UnitLiter : UnitPiece, cost, 0, 0, 0, 0, 0, 0, 0);
            s.Conversions(item, liquid ? UnitLiter : UnitPiece, false);
            s.Barcode(item, 0, 0, TSeeder::Ean13(++barcodeBody), 1);
            plainStock(item, 0, liquid ? UnitLiter : UnitPiece, cost, liquid);
        }
        // Services and an item kept out of stock.
        for (const QString &name :
             {QStringLiteral("SERVICIO DE INSTALACIÓN"), QStringLiteral("ENVÍO A DOMICILIO"),
              QStringLiteral("ARMADO DE MUEBLE"), QStringLiteral("GARANTÍA EXTENDIDA 1 AÑO"),
              QStringLiteral("CORTE DE LLAVE")}) {
            // Services are marked NoInventory with cost 0 and get only a barcode: no conversions
            // and no stock.
            ++itemNumber;
            const qint64 item = s.Item(QStringLiteral("SER-%1").arg(itemNumber, 5, 10, QLatin1Char('0')),
                                       name, TypeService, UnitPiece, 0, 0, 0, 0, 0, 0, 1, 0);
            s.Barcode(item, 0, 0, TSeeder::Ean13(++barcodeBody), 1);
        }
        {
            ++itemNumber;
            // A normal item marked NoInventory: a barcode, but no conversions and no stock.
            const qint64 item = s.Item(QStringLiteral("REG-%1").arg(itemNumber, 5, 10, QLatin1Char('0')),
                                       QStringLiteral("BOLSA DE REGALO MEDIANA"), TypeNormal, UnitPiece, 4.5,
                                       0, 0, 0, 0, 0, 1, 0);
            s.Barcode(item, 0, 0, TSeeder::Ean13(++barcodeBody), 1);
        }
        // Reports are seeded after every workstation exists and inside the same transaction as the
        // rest.
        SeedReports(db);
        transaction.Commit();
        // Statistics are refreshed after the commit, outside the transaction, as
        // `UpdateStatistics` expects after a bulk load.
        db.UpdateStatistics();
    }

    // An open physical inventory of the first store's sales floor, with its copy and a first upload.
    TAppServerStorage storage(AFileName);
    // The seeding connection is closed by now; the inventory is written through this storage and
    // the service's own `Save`.
    TPhysicalInventoryService service(storage, TCallerInfo{1, QStringLiteral("INVENTARIO01"), 1, true, {}});
    // One timestamp serves every date column of the saved document.
    const QString now = SqliteDateTimeText(DateTimeUtil::Now());
    const QString inventoryUUID = TSqlDialect::NewUUID();
    const QString uploadUUID = TSqlDialect::NewUUID();
    // Builds a save table from field names and rows: only the field names are set, and each row's
    // values must follow `ANames` position by position.
    const auto table = [](const QString &AKey, const QStringList &ANames, const QList<VariantList> &ARows) {
        TSaveTable result;
        result.Key = AKey;
        for (const QString &name : ANames) {
            TFieldDef field;
            field.Name = name;
            result.Fields.push_back(field);
        }
        for (const VariantList &row : ARows) {
            result.Rows.push_back(row);
        }
        return result;
    };
    QList<TSaveTable> document;
    // The header is saved with status 3, store 1 and warehouse 1, the first store's sales floor.
    document << table(QStringLiteral("PhysicalInventory"),
                      {QStringLiteral("UUID"), QStringLiteral("Description"), QStringLiteral("StoreID"),
                       QStringLiteral("WarehouseID"), QStringLiteral("PhysicalInventoryType"),
                       QStringLiteral("DocumentDate"), QStringLiteral("DocumentStatusID"),
                       QStringLiteral("CreationDate"), QStringLiteral("CreationUserID"),
                       QStringLiteral("LastUpdate"), QStringLiteral("LastUpdateUserID"),
                       QStringLiteral("RecordStatusID")},
                      {{inventoryUUID, QStringLiteral("CONTEO GENERAL PISO DE VENTA"), 1, 1, 1, now, 3, now,
                        1, now, 1, 1}});
    // The upload refers to the inventory by its UUID, which the save sees in the same document.
    document << table(
        QStringLiteral("PhysicalInventoryUpload"),
        {QStringLiteral("UUID"), QStringLiteral("PhysicalInventoryUUID"), QStringLiteral("Description"),
         QStringLiteral("DocumentDate"), QStringLiteral("CreationDate"), QStringLiteral("CreationUserID"),
         QStringLiteral("LastUpdate"), QStringLiteral("LastUpdateUserID"), QStringLiteral("RecordStatusID")},
        {{uploadUUID, inventoryUUID, QStringLiteral("PASILLO 1 - FERRETERÍA"), now, now, 1, now, 1, 1}});
    QList<VariantList> lines;
    // The first six hardware items by ID are counted; each line carries the upload's UUID, store
    // 1, the item's unit as both counted and base unit, and the item's last cost.
    TSqlQuery counted(
        storage.Db(), QStringLiteral("SELECT I.ID, I.UnitID, I.LastCost FROM Item I WHERE I.Code LIKE 'FER-%'"
                                     " ORDER BY I.ID LIMIT 6"));
    int n = 0;
    while (counted.Step()) {
        // Quantities rise by 5 from 10: 10, 15, 20, 25, 30 and 35. As they are counted in the base
        // unit, `QuantityItemUnit` equals `Quantity`.
        const double quantity = 10 + 5 * n++;
        lines << VariantList{TSqlDialect::NewUUID(),
                             uploadUUID,
                             1,
                             counted.Int64(0),
                             counted.Int64(1),
                             quantity,
                             counted.Int64(1),
                             quantity,
                             counted.Double(2),
                             now,
                             1,
                             now,
                             1,
                             1};
    }
    document << table(
        QStringLiteral("PhysicalInventoryUploadDetail"),
        {QStringLiteral("UUID"), QStringLiteral("PhysicalInventoryUploadUUID"), QStringLiteral("StoreID"),
         QStringLiteral("ItemID"), QStringLiteral("UnitID"), QStringLiteral("Quantity"),
         QStringLiteral("BaseUnitID"), QStringLiteral("QuantityItemUnit"), QStringLiteral("Cost"),
         QStringLiteral("CreationDate"), QStringLiteral("CreationUserID"), QStringLiteral("LastUpdate"),
         QStringLiteral("LastUpdateUserID"), QStringLiteral("RecordStatusID")},
        lines);
    // An exception from the save reaches the caller and leaves the catalogue committed above in
    // place.
    service.Save(document);
    return true;
}

// Seeds one store with `AItems` items for volume work, all in one write transaction: one user with
// role 1 and eleven permissions, and per item three conversions, five barcodes, one on-hand row in
// warehouse 1 and two or three unit details. Returns false without writing when a store already
// exists.
bool TDemoSeed::SeedLarge(const QString &AFileName, int AItems) {
    TAppServerStorage::CreateDatabase(AFileName);
    const std::unique_ptr<TDatabase> store = StoreLocation::Open(AFileName);
    TDatabase &db = *store;
    if (HasStores(db)) {
        return false;
    }
    TSqlTransaction transaction(db);
    TSeeder s(db);
    // Only store 1, with its two warehouses and two workstations.
    s.MasterData(false);
    const QString now = s.FNow;
    // The single user's password is the first demo user's, stored the same way as in `SeedDemo`.
    s.Insert(QStringLiteral("User"),
             {QStringLiteral("ID"), QStringLiteral("Login"), QStringLiteral("Name"),
              QStringLiteral("Password"), QStringLiteral("Active")},
             {1, QStringLiteral("ADMIN"), QStringLiteral("Administrador General"),
              TCryptoServices::Encrypt(DemoUsers().first().Password), 1});
    s.Insert(QStringLiteral("Role"), {QStringLiteral("ID"), QStringLiteral("Name")},
             {1, QStringLiteral("Administrador")});
    s.Insert(QStringLiteral("UserRole"),
             {QStringLiteral("UserID"), QStringLiteral("StoreID"), QStringLiteral("RoleID")}, {1, 1, 1});
    for (const qint64 permission :
         {1001031, 1001032, 1001033, 1001034, 1001035, 1001036, 1001037, 1001038, 1001039, 1001040, 1235}) {
        s.Insert(QStringLiteral("RolePermission"),
                 {QStringLiteral("RoleID"), QStringLiteral("PermissionDefinitionID"), QStringLiteral("Val")},
                 {1, permission, 1});
    }
    // Plain prepared statements: a large store has millions of rows.
    TSqlQuery item(
        db, QStringLiteral("INSERT INTO Item (ID, UUID, Code, Description, ItemTypeID, UnitID, LastCost,"
                           " UseCombination, UseSerial, UseBatch, UseCustomsDeclaration, UseMultiUnit,"
                           " NoInventory, ConvertEntriesToBaseUnit, ToSale, Price, CreationDate,"
                           " CreationUserID, LastUpdate, LastUpdateUserID, RecordStatusID)"
                           " VALUES (?,?,?,?,1,1,?,0,0,0,0,1,0,0,1,?,?,1,?,1,1)"));
    // Conversion rows take no explicit ID, unlike Item and InventoryOnHand rows, which take `i`.
    TSqlQuery conversion(db,
                                QStringLiteral("INSERT INTO ItemUnitConversion (UUID, ItemID, UnitID, Factor,"
                                               " IsVariableFactor, IsVisible, TargetUnitConversionParentID,"
                                               " CreationDate, CreationUserID, LastUpdate, LastUpdateUserID,"
                                               " RecordStatusID) VALUES (?,?,?,?,0,1,?,?,1,?,1,1)"));
    // Barcode rows never have a combination; the unit parameter is NULL for barcodes that name no
    // unit.
    TSqlQuery barcode(
        db, QStringLiteral("INSERT INTO ItemBarcode (UUID, ItemID, ItemCombinationID, UnitID,"
                           " Barcode, [Default], CreationDate, CreationUserID, LastUpdate,"
                           " LastUpdateUserID, RecordStatusID) VALUES (?,?,NULL,?,?,?,?,1,?,1,1)"));
    TSqlQuery onHand(
        db, QStringLiteral("INSERT INTO InventoryOnHand (ID, UUID, StoreID, WarehouseID, ItemID,"
                           " ItemCombinationID, Quantity, LastCost, CreationDate, CreationUserID,"
                           " LastUpdate, LastUpdateUserID, RecordStatusID)"
                           " VALUES (?,?,1,1,?,NULL,?,?,?,1,?,1,1)"));
    TSqlQuery unitDetail(
        db, QStringLiteral("INSERT INTO InventoryOnHandUnitDetail (UUID, InventoryOnHandID,"
                           " InventoryOnHandUUID, UnitID, Quantity, QuantityItemUnit,"
                           " CreationDate, CreationUserID, LastUpdate, LastUpdateUserID,"
                           " RecordStatusID) VALUES (?,?,?,?,?,?,?,1,?,1,1)"));
    QRandomGenerator random(42);
    qint64 barcodeBody = 750900000000;
    // Conversion IDs are not read back: `conversionID` predicts them counting up from 1 in insert
    // order, which assumes the table starts empty and gets IDs 1, 2, 3 in that order. Item i's
    // base row is then 3i−2 and its pack row 3i−1.
    qint64 conversionID = 0;
    // Item `i` gets ID `i`, code ART- with `i` in seven digits, type and unit 1, multiple units
    // on, and a price of cost times 1.6 without rounding.
    for (int i = 1; i <= AItems; ++i) {
        // Costs are 1.00 to 999.99.
        const double cost = random.bounded(100, 100000) / 100.0;
        item.Run({i, TSqlDialect::NewUUID(), QStringLiteral("ART-%1").arg(i, 7, 10, QLatin1Char('0')),
                  QStringLiteral("ARTÍCULO DE PRUEBA %1").arg(i), cost, cost * 1.6, now, now});
        const qint64 base = ++conversionID;
        conversion.Run({TSqlDialect::NewUUID(), i, UnitPiece, 1.0, 0, now, now});
        const qint64 pack = ++conversionID;
        conversion.Run({TSqlDialect::NewUUID(), i, UnitPack, 10.0, base, now, now});
        ++conversionID;
        conversion.Run({TSqlDialect::NewUUID(), i, UnitBox, 10.0, pack, now, now});
        // Five barcodes per item: the first is the default and names no unit, the next two name
        // none either, the fourth is for packs and the fifth for boxes.
        for (int b = 0; b < 5; ++b) {
            const qint64 unit = b == 3 ? UnitPack : (b == 4 ? UnitBox : 0);
            barcode.Run({TSqlDialect::NewUUID(), i, unit ? Variant(unit) : Variant::Null(),
                         TSeeder::Ean13(++barcodeBody), b == 0 ? 1 : 0, now, now});
        }
        const QString onHandUUID = TSqlDialect::NewUUID();
        // 2.5 unit details per item on average: pieces always, packs for half the items, boxes for all.
        const int details = i % 2 == 0 ? 3 : 2;
        double total = 0;
        QList<std::pair<qint64, double>> units;
        // Even items get piece, box and pack details, odd items piece and box. Each quantity is 1
        // to 49 in its own unit, and the total is counted in pieces with a pack as 10 and a box as
        // 100: 4 pieces, 2 boxes and 3 packs give 4 + 200 + 30 = 234.
        for (int d = 0; d < details; ++d) {
            const qint64 unit = d == 0 ? UnitPiece : (d == 1 ? UnitBox : UnitPack);
            const double quantity = random.bounded(1, 50);
            units << std::pair{unit, quantity};
            total += quantity * (unit == UnitPiece ? 1 : (unit == UnitPack ? 10 : 100));
        }
        // The on-hand row takes ID `i` and the total as its quantity, and is written before the
        // details that refer to it.
        onHand.Run({i, onHandUUID, i, total, cost, now, now});
        for (const auto &[unit, quantity] : units) {
            // The same factors convert each detail to pieces, so an item's details add up to its
            // on-hand quantity.
            const double factor = unit == UnitPiece ? 1 : (unit == UnitPack ? 10 : 100);
            unitDetail.Run(
                {TSqlDialect::NewUUID(), i, onHandUUID, unit, quantity, quantity * factor, now, now});
        }
    }
    transaction.Commit();
    // The planner's statistics are brought up to date after the commit, outside the transaction.
    db.UpdateStatistics();
    return true;
}
