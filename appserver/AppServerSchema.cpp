#include "AppServerSchema.h"


namespace {

// Each of these constructors sets a name and a type. Only `S` carries a size, which becomes the
// length in "VARCHAR(n)"; the others use 0, and only `F0` sets a default.
TColumnDef I(const QString &AName) {
    return {AName, TColumnType::Integer, 0};
}
TColumnDef L(const QString &AName) {
    return {AName, TColumnType::LargeInt, 0};
}
TColumnDef S(const QString &AName, int ASize) {
    return {AName, TColumnType::String, ASize};
}
TColumnDef F(const QString &AName) {
    return {AName, TColumnType::Float, 0};
}
TColumnDef DT(const QString &AName) {
    return {AName, TColumnType::DateTime, 0};
}
TColumnDef D(const QString &AName) {
    return {AName, TColumnType::Date, 0};
}
TColumnDef B(const QString &AName) {
    return {AName, TColumnType::Blob, 0};
}
// A quantity that reads 0 until it is written, also in rows stored before the column existed.
TColumnDef F0(const QString &AName) {
    return {AName, TColumnType::Float, 0, QStringLiteral("0")};
}

// Every stamped table starts with ID and UUID and ends with the creation and update stamps.
TTableDef Table(const QString &AName, QList<TColumnDef> AColumns, bool AStamped = true) {
    // Example: Table("Role", {Name}) gives eight columns in this order: ID, UUID, Name,
    // CreationDate, CreationUserID, LastUpdate, LastUpdateUserID, RecordStatusID, plus a unique
    // index on UUID. With AStamped false only ID precedes the given columns and no index is added.
    TTableDef table;
    table.Name = AName;
    table.Stamped = AStamped;
    table.Columns << I(QStringLiteral("ID"));
    if (AStamped) {
        table.Columns << S(QStringLiteral("UUID"), 36);
    }
    table.Columns << AColumns;
    if (AStamped) {
        table.Columns << DT(QStringLiteral("CreationDate")) << I(QStringLiteral("CreationUserID"))
                      << DT(QStringLiteral("LastUpdate")) << I(QStringLiteral("LastUpdateUserID"))
                      << I(QStringLiteral("RecordStatusID"));
        table.UniqueIndexes << QStringList{QStringLiteral("UUID")};
    }
    return table;
}

// The trace data of a stock row: serial, batch, customs declaration and dates.
QList<TColumnDef> TraceColumns() {
    // Eleven columns, appended in this order to stock detail, upload detail and comparison rows,
    // so those tables share the same trace fields.
    return {S(QStringLiteral("Serial"), 200),         S(QStringLiteral("SerialGroup"), 200),
            S(QStringLiteral("Batch"), 200),          S(QStringLiteral("CustomsName"), 200),
            I(QStringLiteral("CustomsNumber")),       S(QStringLiteral("CustomsInfo"), 200),
            D(QStringLiteral("CustomsInfoDate")),     DT(QStringLiteral("ExpirationDate")),
            D(QStringLiteral("FabricationDate")),     D(QStringLiteral("FirstReceivedDate")),
            S(QStringLiteral("FabricationSite"), 128)};
}

// The 17 columns that an adjustment line copies from its comparison row.
QList<TColumnDef> AdjustLineColumns() {
    return {I(QStringLiteral("ItemID")),
            I(QStringLiteral("ItemCombinationID")),
            S(QStringLiteral("ItemCombinationUUID"), 36),
            I(QStringLiteral("UnitID")),
            F(QStringLiteral("Cost")),
            S(QStringLiteral("ItemCode"), 200),
            S(QStringLiteral("ItemDescription"), 300),
            S(QStringLiteral("ItemBarcode"), 100),
            S(QStringLiteral("ItemCombinationDescription"), 200),
            I(QStringLiteral("InventoryOnHandDetailID")),
            S(QStringLiteral("InventoryOnHandDetailUUID"), 36),
            S(QStringLiteral("Serial"), 200),
            S(QStringLiteral("Batch"), 200),
            S(QStringLiteral("CustomsInfo"), 200),
            S(QStringLiteral("CustomsName"), 200),
            I(QStringLiteral("CustomsNumber")),
            D(QStringLiteral("CustomsInfoDate"))};
}

// The order of this list is the order in which `CreateStatements` emits the tables, each followed
// by its indexes.
QList<TTableDef> BuildTables() {
    QList<TTableDef> tables;

    // --- Master data -------------------------------------------------------------------------------
    {
        // Indexes added to `Indexes` are plain, not unique, so two stores with the same Number can
        // still be stored.
        TTableDef t = Table(QStringLiteral("Store"),
                            {I(QStringLiteral("Number")), S(QStringLiteral("Name"), 100),
                             I(QStringLiteral("MainWarehouseID")), S(QStringLiteral("Address"), 200),
                             S(QStringLiteral("City"), 100)});
        t.Indexes << QStringList{QStringLiteral("Number")};
        tables << t;
    }
    {
        TTableDef t =
            Table(QStringLiteral("Warehouse"), {I(QStringLiteral("StoreID")), S(QStringLiteral("Code"), 20),
                                                S(QStringLiteral("Name"), 100)});
        t.Indexes << QStringList{QStringLiteral("StoreID")};
        tables << t;
    }
    tables << Table(QStringLiteral("Workstation"),
                    {I(QStringLiteral("StoreID")), S(QStringLiteral("Name"), 100)});
    tables << Table(QStringLiteral("DocumentStatus"), {S(QStringLiteral("Name"), 100)});
    tables << Table(QStringLiteral("DocumentType"),
                    {S(QStringLiteral("Name"), 100), S(QStringLiteral("Prefix"), 10)});
    {
        // The folio counters: one per store and document type.
        TTableDef t = Table(QStringLiteral("DocumentSequence"),
                            {I(QStringLiteral("StoreID")), I(QStringLiteral("DocumentTypeID")),
                             I(QStringLiteral("LastNumber"))},
                            false);
        t.UniqueIndexes << QStringList{QStringLiteral("StoreID"), QStringLiteral("DocumentTypeID")};
        tables << t;
    }
    {
        TTableDef t =
            Table(QStringLiteral("User"), {S(QStringLiteral("Login"), 50), S(QStringLiteral("Name"), 150),
                                           S(QStringLiteral("Password"), 250), I(QStringLiteral("Active"))});
        // Login is a VARCHAR and so gets COLLATE NOCASE in `ColumnText`; this index then serves
        // lookups that ignore case. It is not unique.
        t.Indexes << QStringList{QStringLiteral("Login")};
        tables << t;
    }
    {
        // Logged-in sessions: the SHA-256 of each token (never the token), its user, store, workstation and
        // times (UTC), see TSessionStore.
        TTableDef t = Table(QStringLiteral("UserSession"),
                            {S(QStringLiteral("TokenHash"), 64), I(QStringLiteral("UserID")),
                             I(QStringLiteral("StoreID")), S(QStringLiteral("Machine"), 100),
                             DT(QStringLiteral("Created")), DT(QStringLiteral("Expires"))},
                            false);
        // TokenHash has room for 64 characters, the length of a SHA-256 digest written as hex
        // digits. The unique index allows only one session per hash.
        t.UniqueIndexes << QStringList{QStringLiteral("TokenHash")};
        t.Indexes << QStringList{QStringLiteral("Expires")};
        tables << t;
    }
    tables << Table(QStringLiteral("Role"), {S(QStringLiteral("Name"), 100)});
    {
        TTableDef t =
            Table(QStringLiteral("UserRole"),
                  {I(QStringLiteral("UserID")), I(QStringLiteral("StoreID")), I(QStringLiteral("RoleID"))});
        t.Indexes << QStringList{QStringLiteral("UserID"), QStringLiteral("StoreID")};
        tables << t;
    }
    tables << Table(QStringLiteral("PermissionDefinition"), {S(QStringLiteral("Name"), 200)});
    {
        // PermissionDefinitionID is the one column in the schema declared BIGINT (through `L`).
        TTableDef t = Table(QStringLiteral("RolePermission"),
                            {I(QStringLiteral("RoleID")), L(QStringLiteral("PermissionDefinitionID")),
                             I(QStringLiteral("Val"))});
        t.Indexes << QStringList{QStringLiteral("RoleID")};
        tables << t;
    }
    {
        TTableDef t = Table(QStringLiteral("ItemType"),
                            {S(QStringLiteral("Code"), 100), S(QStringLiteral("Name"), 100)});
        t.Indexes << QStringList{QStringLiteral("Code")};
        tables << t;
    }
    tables << Table(QStringLiteral("Unit"), {S(QStringLiteral("Code"), 20), S(QStringLiteral("Name"), 200),
                                             I(QStringLiteral("Decimals"))});
    {
        TTableDef t = Table(QStringLiteral("Item"),
                            {S(QStringLiteral("Code"), 200), S(QStringLiteral("Description"), 300),
                             I(QStringLiteral("ItemTypeID")), I(QStringLiteral("UnitID")),
                             F(QStringLiteral("LastCost")), I(QStringLiteral("UseCombination")),
                             I(QStringLiteral("UseSerial")), I(QStringLiteral("UseBatch")),
                             I(QStringLiteral("UseCustomsDeclaration")), I(QStringLiteral("UseMultiUnit")),
                             I(QStringLiteral("NoInventory")), I(QStringLiteral("ConvertEntriesToBaseUnit")),
                             I(QStringLiteral("ToSale")), F(QStringLiteral("Price"))});
        t.Indexes << QStringList{QStringLiteral("Code")} << QStringList{QStringLiteral("ItemTypeID")};
        tables << t;
    }
    {
        TTableDef t =
            Table(QStringLiteral("ItemUnitConversion"),
                  {I(QStringLiteral("ItemID")), I(QStringLiteral("UnitID")), F(QStringLiteral("Factor")),
                   I(QStringLiteral("IsVariableFactor")), I(QStringLiteral("IsVisible")),
                   I(QStringLiteral("TargetUnitConversionParentID"))});
        t.Indexes << QStringList{QStringLiteral("ItemID")};
        tables << t;
    }
    tables << Table(QStringLiteral("Option"), {S(QStringLiteral("Name"), 100)});
    {
        TTableDef t = Table(QStringLiteral("OptionDetail"),
                            {I(QStringLiteral("OptionID")), S(QStringLiteral("Name"), 100)});
        tables << t;
    }
    {
        TTableDef t = Table(QStringLiteral("ItemCombination"),
                            {I(QStringLiteral("ItemID")), S(QStringLiteral("Code"), 200),
                             I(QStringLiteral("OptionDetail01ID")), I(QStringLiteral("OptionDetail02ID")),
                             I(QStringLiteral("OptionDetail03ID")), I(QStringLiteral("OptionDetail04ID"))});
        t.Indexes << QStringList{QStringLiteral("ItemID")};
        tables << t;
    }
    {
        TTableDef t = Table(QStringLiteral("ItemBarcode"),
                            {I(QStringLiteral("ItemID")), I(QStringLiteral("ItemCombinationID")),
                             I(QStringLiteral("UnitID")), S(QStringLiteral("Barcode"), 100),
                             I(QStringLiteral("Default"))});
        // The expression entry goes into the index as written, and its text also becomes part of
        // the bracketed index name:
        // [IX_ItemBarcode_ItemID_COALESCE(ItemCombinationID,0)_Default_Barcode]. Plain names such
        // as Default are bracket-quoted, which lets a keyword serve as a column name.
        t.Indexes << QStringList{QStringLiteral("Barcode")}
                  << QStringList{QStringLiteral("ItemID"), QStringLiteral("ItemCombinationID")}
                  // The comparison's detail finds each row's default barcode by this very expression; the
                  // index leads straight to that one barcode instead of reading every barcode of the item.
                  << QStringList{QStringLiteral("ItemID"), QStringLiteral("COALESCE(ItemCombinationID,0)"),
                                 QStringLiteral("Default"), QStringLiteral("Barcode")};
        tables << t;
    }

    // --- Stock --------------------------------------------------------------------------------------
    {
        TTableDef t = Table(QStringLiteral("InventoryOnHand"),
                            {I(QStringLiteral("StoreID")), I(QStringLiteral("WarehouseID")),
                             I(QStringLiteral("ItemID")), I(QStringLiteral("ItemCombinationID")),
                             F(QStringLiteral("Quantity")), F(QStringLiteral("LastCost")),
                             F(QStringLiteral("AverageCost"))});
        // The first index covers lookups by warehouse, item and combination together; the second
        // covers lookups by item alone.
        t.Indexes << QStringList{QStringLiteral("WarehouseID"), QStringLiteral("ItemID"),
                                 QStringLiteral("ItemCombinationID")}
                  << QStringList{QStringLiteral("ItemID")};
        tables << t;
    }
    {
        QList<TColumnDef> columns{I(QStringLiteral("StoreID")), I(QStringLiteral("InventoryOnHandID")),
                                  S(QStringLiteral("InventoryOnHandUUID"), 36)};
        columns << TraceColumns() << F(QStringLiteral("Cost"));
        TTableDef t = Table(QStringLiteral("InventoryOnHandDetail"), columns);
        // Each reference pairs an integer ID column with the UUID column that names the same row
        // of the target table.
        t.References << TReferenceDef{QStringLiteral("InventoryOnHandID"),
                                      QStringLiteral("InventoryOnHandUUID"),
                                      QStringLiteral("InventoryOnHand"), true};
        // The UUID side of the reference to InventoryOnHand gets an index here, while
        // InventoryOnHandID gets none.
        t.Indexes << QStringList{QStringLiteral("InventoryOnHandUUID")}
                  << QStringList{QStringLiteral("Serial")} << QStringList{QStringLiteral("Batch")};
        tables << t;
    }
    {
        TTableDef t =
            Table(QStringLiteral("InventoryOnHandUnitDetail"),
                  {I(QStringLiteral("InventoryOnHandID")), S(QStringLiteral("InventoryOnHandUUID"), 36),
                   I(QStringLiteral("InventoryOnHandDetailID")),
                   S(QStringLiteral("InventoryOnHandDetailUUID"), 36), I(QStringLiteral("UnitID")),
                   F(QStringLiteral("Quantity")), F(QStringLiteral("QuantityItemUnit"))});
        t.Indexes << QStringList{QStringLiteral("InventoryOnHandUUID")}
                  << QStringList{QStringLiteral("InventoryOnHandDetailUUID")};
        tables << t;
    }

    // --- Physical inventory -------------------------------------------------------------------------
    {
        TTableDef t = Table(QStringLiteral("PhysicalInventory"),
                            {S(QStringLiteral("Description"), 200), I(QStringLiteral("StoreID")),
                             I(QStringLiteral("WarehouseID")), I(QStringLiteral("PhysicalInventoryType")),
                             DT(QStringLiteral("DocumentDate")), I(QStringLiteral("DocumentStatusID")),
                             I(QStringLiteral("InventoryDocumentOrderAdjustInID")),
                             S(QStringLiteral("InventoryDocumentOrderAdjustInUUID"), 36),
                             I(QStringLiteral("InventoryDocumentOrderAdjustOutID")),
                             S(QStringLiteral("InventoryDocumentOrderAdjustOutUUID"), 36),
                             // Written by the server only: when the theoretical copy was taken, the last
                             // stock movement line it includes, and up to when the last comparison counted
                             // the movements posted since.
                             DT(QStringLiteral("CopyTakenDate")), I(QStringLiteral("CopyLastMovementLineID")),
                             DT(QStringLiteral("MovementsCountedUntil"))});
        // Both adjustment documents of a physical inventory point into InventoryDocumentOrder,
        // each through its own ID and UUID pair.
        t.References << TReferenceDef{QStringLiteral("InventoryDocumentOrderAdjustInID"),
                                      QStringLiteral("InventoryDocumentOrderAdjustInUUID"),
                                      QStringLiteral("InventoryDocumentOrder"), false}
                     << TReferenceDef{QStringLiteral("InventoryDocumentOrderAdjustOutID"),
                                      QStringLiteral("InventoryDocumentOrderAdjustOutUUID"),
                                      QStringLiteral("InventoryDocumentOrder"), false};
        t.Indexes << QStringList{QStringLiteral("LastUpdate")};
        tables << t;
    }
    {
        TTableDef t =
            Table(QStringLiteral("PhysicalInventoryUpload"),
                  {I(QStringLiteral("PhysicalInventoryID")), S(QStringLiteral("PhysicalInventoryUUID"), 36),
                   S(QStringLiteral("Description"), 100), DT(QStringLiteral("DocumentDate")),
                   F(QStringLiteral("QuantityItemUnit"))});
        t.References << TReferenceDef{QStringLiteral("PhysicalInventoryID"),
                                      QStringLiteral("PhysicalInventoryUUID"),
                                      QStringLiteral("PhysicalInventory"), true};
        t.Indexes << QStringList{QStringLiteral("PhysicalInventoryUUID")};
        tables << t;
    }
    {
        // Column order: these ten, then the eleven trace columns, then Cost and the three ID and
        // UUID pairs of the stock rows this line relates to.
        QList<TColumnDef> columns{I(QStringLiteral("PhysicalInventoryUploadID")),
                                  S(QStringLiteral("PhysicalInventoryUploadUUID"), 36),
                                  I(QStringLiteral("StoreID")),
                                  I(QStringLiteral("ItemID")),
                                  I(QStringLiteral("ItemCombinationID")),
                                  S(QStringLiteral("ItemCombinationDescription"), 200),
                                  I(QStringLiteral("UnitID")),
                                  F(QStringLiteral("Quantity")),
                                  I(QStringLiteral("BaseUnitID")),
                                  F(QStringLiteral("QuantityItemUnit"))};
        // The three stock rows (InventoryOnHand, InventoryOnHandDetail and
        // InventoryOnHandUnitDetail) are referenced with the flag false, and only the upload head
        // with true.
        columns << TraceColumns() << F(QStringLiteral("Cost")) << I(QStringLiteral("InventoryOnHandID"))
                << S(QStringLiteral("InventoryOnHandUUID"), 36)
                << I(QStringLiteral("InventoryOnHandDetailID"))
                << S(QStringLiteral("InventoryOnHandDetailUUID"), 36)
                << I(QStringLiteral("InventoryOnHandUnitDetailID"))
                << S(QStringLiteral("InventoryOnHandUnitDetailUUID"), 36);
        TTableDef t = Table(QStringLiteral("PhysicalInventoryUploadDetail"), columns);
        t.References << TReferenceDef{QStringLiteral("PhysicalInventoryUploadID"),
                                      QStringLiteral("PhysicalInventoryUploadUUID"),
                                      QStringLiteral("PhysicalInventoryUpload"), true}
                     << TReferenceDef{QStringLiteral("InventoryOnHandID"),
                                      QStringLiteral("InventoryOnHandUUID"),
                                      QStringLiteral("InventoryOnHand"), false}
                     << TReferenceDef{QStringLiteral("InventoryOnHandDetailID"),
                                      QStringLiteral("InventoryOnHandDetailUUID"),
                                      QStringLiteral("InventoryOnHandDetail"), false}
                     << TReferenceDef{QStringLiteral("InventoryOnHandUnitDetailID"),
                                      QStringLiteral("InventoryOnHandUnitDetailUUID"),
                                      QStringLiteral("InventoryOnHandUnitDetail"), false};
        t.Indexes << QStringList{QStringLiteral("PhysicalInventoryUploadUUID")}
                  << QStringList{QStringLiteral("ItemID")};
        tables << t;
    }
    {
        // Apart from CompareOrigin, Quantity2Compare, Quantity2CompareBaseUnit and
        // QuantityMovedSinceCopy, these columns match the upload detail's, and the trace and
        // stock-reference columns follow in the same order.
        QList<TColumnDef> columns{I(QStringLiteral("PhysicalInventoryID")),
                                  S(QStringLiteral("PhysicalInventoryUUID"), 36),
                                  I(QStringLiteral("CompareOrigin")),
                                  I(QStringLiteral("ItemID")),
                                  I(QStringLiteral("ItemCombinationID")),
                                  S(QStringLiteral("ItemCombinationDescription"), 200),
                                  I(QStringLiteral("UnitID")),
                                  I(QStringLiteral("BaseUnitID")),
                                  F(QStringLiteral("Quantity")),
                                  F(QStringLiteral("QuantityItemUnit")),
                                  F(QStringLiteral("Quantity2Compare")),
                                  F(QStringLiteral("Quantity2CompareBaseUnit")),
                                  F(QStringLiteral("Cost")),
                                  // Base units moved in the warehouse since the copy, as of the last run.
                                  F0(QStringLiteral("QuantityMovedSinceCopy"))};
        columns << TraceColumns() << I(QStringLiteral("InventoryOnHandID"))
                << S(QStringLiteral("InventoryOnHandUUID"), 36)
                << I(QStringLiteral("InventoryOnHandDetailID"))
                << S(QStringLiteral("InventoryOnHandDetailUUID"), 36)
                << I(QStringLiteral("InventoryOnHandUnitDetailID"))
                << S(QStringLiteral("InventoryOnHandUnitDetailUUID"), 36);
        // `Table` added the unique UUID index, which the line below takes out again. UUID stays a
        // NOT NULL column, because `CreateStatements` adds that constraint by name.
        TTableDef t = Table(QStringLiteral("InventoryOnHandUnitDetailCompare"), columns);
        // Nobody looks comparison rows up by UUID; without that index the copy of a large store's stock
        // at a physical inventory's first save takes less than half the time.
        t.UniqueIndexes.clear();
        // A plain index on (PhysicalInventoryUUID, ItemID, UnitID). It is the only index this
        // table gets once the UUID index is removed.
        t.Indexes << QStringList{QStringLiteral("PhysicalInventoryUUID"), QStringLiteral("ItemID"),
                                 QStringLiteral("UnitID")};
        tables << t;
    }

    // --- Inventory documents and orders -------------------------------------------------------------
    const QList<TColumnDef> documentHead{
        S(QStringLiteral("Folio"), 50),        S(QStringLiteral("OriginInventoryDocumentOrderUUID"), 36),
        DT(QStringLiteral("DocumentDate")),    I(QStringLiteral("StoreID")),
        S(QStringLiteral("Workstation"), 100), I(QStringLiteral("WarehouseID")),
        I(QStringLiteral("CurrencyID")),       F(QStringLiteral("Quantity")),
        F(QStringLiteral("Amount")),           I(QStringLiteral("DocumentTypeID")),
        I(QStringLiteral("DocumentStatusID")), I(QStringLiteral("DocumentConceptID")),
        I(QStringLiteral("ErpSendStatusID")),  S(QStringLiteral("Notes"), 500),
        // The base of an inventory adjustment that had movements since its copy: 1 the copy, 2 the current
        // stock; null otherwise.
        I(QStringLiteral("AdjustBase"))};
    {
        TTableDef t = Table(QStringLiteral("InventoryDocument"), documentHead);
        t.Indexes << QStringList{QStringLiteral("StoreID"), QStringLiteral("DocumentTypeID")};
        tables << t;
    }
    {
        QList<TColumnDef> columns{I(QStringLiteral("InventoryDocumentID")),
                                  S(QStringLiteral("InventoryDocumentUUID"), 36),
                                  I(QStringLiteral("Line")),
                                  I(QStringLiteral("WarehouseID")),
                                  F(QStringLiteral("Quantity")),
                                  F(QStringLiteral("QuantityItemUnit"))};
        // The detail's own six columns come first, then the 17 adjustment columns. The order
        // detail below follows the same pattern with eight columns of its own.
        columns << AdjustLineColumns();
        TTableDef t = Table(QStringLiteral("InventoryDocumentDetail"), columns);
        t.References << TReferenceDef{QStringLiteral("InventoryDocumentID"),
                                      QStringLiteral("InventoryDocumentUUID"),
                                      QStringLiteral("InventoryDocument"), true}
                     << TReferenceDef{QStringLiteral("InventoryOnHandDetailID"),
                                      QStringLiteral("InventoryOnHandDetailUUID"),
                                      QStringLiteral("InventoryOnHandDetail"), false};
        t.Indexes << QStringList{QStringLiteral("InventoryDocumentUUID")};
        tables << t;
    }
    {
        // A copy, so that appending the order-only columns leaves `documentHead` unchanged for
        // InventoryDocument.
        QList<TColumnDef> columns = documentHead;
        columns << S(QStringLiteral("OriginInventoryDocumentUUID"), 36) << I(QStringLiteral("TargetStoreID"))
                << I(QStringLiteral("TargetWarehouseID"));
        TTableDef t = Table(QStringLiteral("InventoryDocumentOrder"), columns);
        t.Indexes << QStringList{QStringLiteral("StoreID"), QStringLiteral("DocumentTypeID")};
        tables << t;
    }
    {
        QList<TColumnDef> columns{I(QStringLiteral("InventoryDocumentOrderID")),
                                  S(QStringLiteral("InventoryDocumentOrderUUID"), 36),
                                  I(QStringLiteral("Line")),
                                  I(QStringLiteral("StoreID")),
                                  I(QStringLiteral("TargetStoreID")),
                                  I(QStringLiteral("WarehouseID")),
                                  F(QStringLiteral("Quantity")),
                                  F(QStringLiteral("QuantityItemUnit"))};
        columns << AdjustLineColumns();
        TTableDef t = Table(QStringLiteral("InventoryDocumentOrderDetail"), columns);
        t.References << TReferenceDef{QStringLiteral("InventoryDocumentOrderID"),
                                      QStringLiteral("InventoryDocumentOrderUUID"),
                                      QStringLiteral("InventoryDocumentOrder"), true}
                     << TReferenceDef{QStringLiteral("InventoryOnHandDetailID"),
                                      QStringLiteral("InventoryOnHandDetailUUID"),
                                      QStringLiteral("InventoryOnHandDetail"), false};
        t.Indexes << QStringList{QStringLiteral("InventoryDocumentOrderUUID")};
        tables << t;
    }

    // --- Reports ------------------------------------------------------------------------------------
    {
        // Template is the only BLOB column in the schema.
        TTableDef t = Table(QStringLiteral("Report"),
                            {I(QStringLiteral("StoreID")), S(QStringLiteral("Workstation"), 100),
                             I(QStringLiteral("ReportTypeID")), S(QStringLiteral("Name"), 200),
                             B(QStringLiteral("Template"))});
        t.Indexes << QStringList{QStringLiteral("StoreID"), QStringLiteral("Workstation"),
                                 QStringLiteral("ReportTypeID")};
        tables << t;
    }
    return tables;
}

// Square brackets let names such as User, Option and Default, which are SQL keywords, be used as
// table and column names.
QString Quoted(const QString &AName) {
    return QLatin1Char('[') + AName + QLatin1Char(']');
}

// A column as CREATE TABLE and ALTER TABLE ADD COLUMN declare it.
QString ColumnText(const TColumnDef &AColumn) {
    // Examples: S("Login", 50) gives "[Login] VARCHAR(50) COLLATE NOCASE", and
    // F0("QuantityMovedSinceCopy") gives "[QuantityMovedSinceCopy] FLOAT DEFAULT 0". No PRIMARY
    // KEY or NOT NULL is added here, so ALTER TABLE ADD COLUMN accepts the result.
    QString text = Quoted(AColumn.Name) + QLatin1Char(' ') + TAppServerSchema::DeclaredType(AColumn);
    if (AColumn.Type == TColumnType::String) {
        // Texts compare ignoring case, as under the case-insensitive collation the client's
        // statements were written for ([User].Login='ADMIN').
        text += QStringLiteral(" COLLATE NOCASE");
    }
    if (!AColumn.Default.isEmpty()) {
        text += QStringLiteral(" DEFAULT ") + AColumn.Default;
    }
    return text;
}

} // namespace

// Returns the first column whose name matches, ignoring case, as a pointer into the definition;
// nullptr when none does. Pointers into `Tables()` stay valid for the rest of the program, because
// that list is static.
const TColumnDef *TTableDef::FindColumn(const QString &AName) const {
    for (const TColumnDef &column : Columns) {
        if (column.Name.compare(AName, Qt::CaseInsensitive) == 0) {
            return &column;
        }
    }
    return nullptr;
}

const QList<TTableDef> &TAppServerSchema::Tables() {
    // A function-local static: the list is built on the first call, and C++ makes that
    // initialisation run once even when several threads call this at the same moment.
    static const QList<TTableDef> tables = BuildTables();
    return tables;
}

// A linear scan over all definitions that ignores case, so "user" finds the table "User".
const TTableDef *TAppServerSchema::FindTable(const QString &AName) {
    for (const TTableDef &table : Tables()) {
        if (table.Name.compare(AName, Qt::CaseInsensitive) == 0) {
            return &table;
        }
    }
    return nullptr;
}

// Memo is never produced by the column constructors above, but `TypeFromDeclared` returns it for
// unknown types and it maps back to TEXT here. The return after the switch covers a value outside
// the enumeration.
QString TAppServerSchema::DeclaredType(const TColumnDef &AColumn) {
    switch (AColumn.Type) {
    case TColumnType::Integer:
        return QStringLiteral("INTEGER");
    case TColumnType::LargeInt:
        return QStringLiteral("BIGINT");
    case TColumnType::String:
        return QStringLiteral("VARCHAR(%1)").arg(AColumn.Size);
    case TColumnType::Memo:
        return QStringLiteral("TEXT");
    case TColumnType::Float:
        return QStringLiteral("FLOAT");
    case TColumnType::DateTime:
        return QStringLiteral("DATETIME");
    case TColumnType::Date:
        return QStringLiteral("DATE");
    case TColumnType::Blob:
        return QStringLiteral("BLOB");
    }
    return QStringLiteral("TEXT");
}

namespace {

// The length of the first "(digits)" of a declared type, 255 when it has none. Read for every column of
// every client statement: by hand, not with a regular expression.
int DeclaredLength(QStringView ADeclared) {
    // Tries each "(" in turn and takes the first one followed by at least one ASCII digit and then
    // ")". Examples: "VARCHAR(36)" gives 36, while "VARCHAR(MAX)" and plain "VARCHAR" give 255.
    for (qsizetype open = ADeclared.indexOf(u'('); open >= 0; open = ADeclared.indexOf(u'(', open + 1)) {
        qsizetype end = open + 1;
        // Limited to ASCII because isDigit also accepts other Unicode digits, which toInt would
        // not parse.
        while (end < ADeclared.size() && ADeclared[end].isDigit() && ADeclared[end].unicode() < 128) {
            ++end;
        }
        if (end > open + 1 && end < ADeclared.size() && ADeclared[end] == u')') {
            return ADeclared.mid(open + 1, end - open - 1).toInt();
        }
    }
    return 255;
}

} // namespace

// ASize is set only for VARCHAR and is 0 for every other type. Examples: " int " gives Integer,
// "varchar(50)" gives String with size 50, "NUMERIC(10,2)" gives Float, and "TEXT" or an empty
// text gives Memo.
TColumnType TAppServerSchema::TypeFromDeclared(const QString &ADeclared, int &ASize) {
    ASize = 0;
    // Trimming and uppercasing make the tests below ignore case and surrounding blanks. After that
    // every test is an exact match, except the VARCHAR, DECIMAL and NUMERIC prefix tests.
    const QString declared = ADeclared.trimmed().toUpper();
    if (declared == QLatin1String("INTEGER") || declared == QLatin1String("INT")) {
        return TColumnType::Integer;
    }
    if (declared == QLatin1String("BIGINT")) {
        return TColumnType::LargeInt;
    }
    if (declared.startsWith(QLatin1String("VARCHAR"))) {
        ASize = DeclaredLength(declared);
        return TColumnType::String;
    }
    if (declared == QLatin1String("FLOAT") || declared == QLatin1String("REAL") ||
        declared.startsWith("DECIMAL") || declared.startsWith(QLatin1String("NUMERIC")) ||
        declared == QLatin1String("DOUBLE")) {
        return TColumnType::Float;
    }
    if (declared == QLatin1String("DATETIME")) {
        return TColumnType::DateTime;
    }
    if (declared == QLatin1String("DATE")) {
        return TColumnType::Date;
    }
    if (declared == QLatin1String("BLOB")) {
        return TColumnType::Blob;
    }
    return TColumnType::Memo;
}

// Every statement uses IF NOT EXISTS, so the list can run against an existing database without
// error. Tables that already exist are left as they are, and their missing columns come from
// `AddMissingColumns`.
QStringList TAppServerSchema::CreateStatements() {
    QStringList statements;
    for (const TTableDef &table : Tables()) {
        QStringList columns;
        for (const TColumnDef &column : table.Columns) {
            QString text = ColumnText(column);
            // The name test is exact and case-sensitive. In SQLite "[ID] INTEGER PRIMARY KEY"
            // makes ID the table's rowid, so an insert without an ID receives one.
            if (column.Name == QLatin1String("ID")) {
                text += QStringLiteral(" PRIMARY KEY");
            } else if (column.Name == QLatin1String("UUID")) {
                text += QStringLiteral(" NOT NULL");
            }
            columns << text;
        }
        statements << QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
                          .arg(Quoted(table.Name), columns.join(QStringLiteral(", ")));
        const auto addIndexes = [&](const QList<QStringList> &AIndexes, bool AUnique) {
            for (const QStringList &index : AIndexes) {
                QStringList quoted;
                for (const QString &column : index) {
                    // An entry with parentheses is an expression and goes in as written.
                    quoted << (column.contains(QLatin1Char('(')) ? column : Quoted(column));
                }
                // Index names join the table and column names with "_". Examples:
                // [IX_Store_Number] for a plain index and [IX_Role_UUID] for the unique index that
                // `Table` adds.
                statements << QStringLiteral("CREATE %1INDEX IF NOT EXISTS [IX_%2_%3] ON %4 (%5)")
                                  .arg(AUnique ? QStringLiteral("UNIQUE ") : QString(), table.Name,
                                       index.join(QLatin1Char('_')), Quoted(table.Name),
                                       quoted.join(QStringLiteral(", ")));
            }
        };
        // Unique indexes are emitted before the plain ones of the same table.
        addIndexes(table.UniqueIndexes, true);
        addIndexes(table.Indexes, false);
    }
    statements << QStringLiteral("PRAGMA user_version=%1").arg(Version);
    return statements;
}

// An unknown table or an empty list of existing columns yields no statements, so a table whose
// columns could not be read is never altered. Columns the database has but the definition lacks
// are left in place.
QStringList TAppServerSchema::AddMissingColumns(const QString &ATable, const QStringList &AExistingColumns) {
    QStringList statements;
    const TTableDef *table = FindTable(ATable);
    if (table == nullptr || AExistingColumns.isEmpty()) {
        return statements;
    }
    for (const TColumnDef &column : table->Columns) {
        // Example: a comparison table stored without QuantityMovedSinceCopy gives "ALTER TABLE
        // [InventoryOnHandUnitDetailCompare] ADD COLUMN [QuantityMovedSinceCopy] FLOAT DEFAULT 0".
        // SQLite then reads 0 for that column in the rows already stored.
        if (!AExistingColumns.contains(column.Name, Qt::CaseInsensitive)) {
            statements << QStringLiteral("ALTER TABLE %1 ADD COLUMN %2")
                              .arg(Quoted(table->Name), ColumnText(column));
        }
    }
    return statements;
}
