#include "PhysicalInventoryService.h"

#include "AppServerStorage.h"
#include "AppliedInventoryGuard.h"
#include "MovedSinceCopy.h"
#include "ServerErrors.h"
#include "SqlDialect.h"
#include "SqliteDatabase.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int RecordDeleted = 2;

// Columns the server owns: whatever a client sends for them is ignored.
bool IsServerOwned(const QString &ATable, const QString &AColumn) {
    if (AColumn.compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    if ((ATable == QLatin1String("InventoryDocument") || ATable == QLatin1String("InventoryDocumentOrder")) &&
        AColumn.compare(QLatin1String("Folio"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    if (ATable == QLatin1String("PhysicalInventoryUpload") &&
        AColumn.compare(QLatin1String("QuantityItemUnit"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    if (ATable == QLatin1String("PhysicalInventory") &&
        (AColumn.compare(QLatin1String("CopyTakenDate"), Qt::CaseInsensitive) == 0 ||
         AColumn.compare(QLatin1String("CopyLastMovementLineID"), Qt::CaseInsensitive) == 0 ||
         AColumn.compare(QLatin1String("MovementsCountedUntil"), Qt::CaseInsensitive) == 0)) {
        return true;
    }
    return AColumn.compare(QLatin1String("CompareOrigin"), Qt::CaseInsensitive) == 0;
}

// The audit columns naming a user: the server fills them from the caller's session.
bool IsAuditUser(const TColumnDef &AColumn) {
    return AColumn.Name == QLatin1String("CreationUserID") ||
           AColumn.Name == QLatin1String("LastUpdateUserID");
}

bool ParseNumber(const QString &AText, double &AValue) {
    bool ok = false;
    AValue = AText.trimmed().toDouble(&ok);
    return ok && std::isfinite(AValue);
}

// The largest magnitude a stored number may have: quantities, costs and amounts keep 12 whole digits, and
// anything past that is a sender's fault that would corrupt every total it enters.
constexpr double MaxStoredNumber = 1e15;

// A value of a save packet converted to what the column stores.
Variant ToStorage(const Variant &AValue, const TColumnDef &AColumn, const QString &ATable) {
    if (AValue.IsEmptyOrNull()) {
        return Variant::Null();
    }
    const auto invalid = [&]() {
        RaiseBusinessRule(QStringLiteral("Valor no válido para %1.%2: \"%3\"")
                              .arg(ATable, AColumn.Name, AValue.ToString()));
    };
    switch (AColumn.Type) {
    case TColumnType::Integer:
    case TColumnType::LargeInt: {
        if (AValue.Type() == VarType::Integer || AValue.Type() == VarType::Boolean) {
            return Variant(AValue.ToInt64());
        }
        double number = 0;
        if (AValue.Type() == VarType::String) {
            if (AValue.ToString().trimmed().isEmpty()) {
                return Variant::Null();
            }
            if (!ParseNumber(AValue.ToString(), number)) {
                invalid();
            }
        } else if (AValue.IsNumeric()) {
            number = AValue.ToDouble();
        } else {
            invalid();
        }
        if (number != std::floor(number) || std::abs(number) > MaxStoredNumber) {
            invalid();
        }
        return Variant(qint64(number));
    }
    case TColumnType::Float: {
        if (AValue.Type() == VarType::String) {
            double number = 0;
            if (AValue.ToString().trimmed().isEmpty()) {
                return Variant::Null();
            }
            if (!ParseNumber(AValue.ToString(), number) || std::abs(number) > MaxStoredNumber) {
                invalid();
            }
            return Variant(number);
        }
        if (!AValue.IsNumeric() && AValue.Type() != VarType::Boolean) {
            invalid();
        }
        if (!std::isfinite(AValue.ToDouble()) || std::abs(AValue.ToDouble()) > MaxStoredNumber) {
            invalid();
        }
        return Variant(AValue.ToDouble());
    }
    case TColumnType::DateTime:
    case TColumnType::Date: {
        TDateTime value = 0;
        if (AValue.Type() == VarType::String) {
            if (AValue.ToString().trimmed().isEmpty()) {
                return Variant::Null();
            }
            if (!SqliteParseDateTime(AValue.ToString(), value)) {
                invalid();
            }
        } else if (AValue.Type() == VarType::DateTime || AValue.Type() == VarType::Float ||
                   AValue.Type() == VarType::Integer) {
            value = AValue.ToDateTime();
        } else {
            invalid();
        }
        return Variant(AColumn.Type == TColumnType::Date ? SqliteDateText(value) : SqliteDateTimeText(value));
    }
    case TColumnType::String:
    case TColumnType::Memo:
        if (AValue.Type() == VarType::Float) {
            return Variant(QString::number(AValue.ToDouble(), 'g', 15));
        }
        if (AValue.Type() == VarType::DateTime) {
            return Variant(SqliteDateTimeText(AValue.ToDateTime()));
        }
        if (AValue.Type() == VarType::Bytes) {
            return Variant(QString::fromUtf8(AValue.ToBytes()));
        }
        if (AValue.Type() == VarType::Array) {
            invalid();
        }
        return Variant(AValue.ToString());
    case TColumnType::Blob:
        if (AValue.Type() == VarType::Bytes) {
            return AValue;
        }
        return Variant(AValue.ToString().toUtf8());
    }
    return AValue;
}

} // namespace

TPhysicalInventoryService::TPhysicalInventoryService(TAppServerStorage &AStorage, TCallerInfo ACaller)
    : FStorage(AStorage), FDb(AStorage.Db()), FCaller(std::move(ACaller)) {}

QString TPhysicalInventoryService::NowText() const {
    // One time for everything a call stamps: it runs in one transaction, and a document of hundreds of
    // thousands of lines would otherwise read the clock (and the time zone) once per line.
    if (FNow.isEmpty()) {
        FNow = SqliteDateTimeText(DateTimeUtil::Now());
    }
    return FNow;
}

// --- Save documents ----------------------------------------------------------------------------------

void TPhysicalInventoryService::Save(const QList<TSaveTable> &ATables) {
    TSqlTransaction transaction(FDb);
    TAppliedInventoryGuard applied(FDb);
    applied.CheckSave(ATables);
    QSet<QString> uploads;
    QList<qint64> newDocumentLines;
    QList<qint64> savedCountedLines;
    for (const QString &key : TSaveDocument::TableKeys()) {
        for (const TSaveTable &data : ATables) {
            if (data.Key != key) {
                continue;
            }
            const TTableDef *table = TAppServerSchema::FindTable(key);
            if (key == QLatin1String("PhysicalInventory")) {
                CheckPhysicalInventoryRows(data);
            }
            if (key == QLatin1String("PhysicalInventoryUploadDetail")) {
                // A line may move to another upload: both uploads' totals change.
                const int uuidField = data.IndexOf(QStringLiteral("UUID"));
                TSqlQuery previous(FDb, QStringLiteral("SELECT PhysicalInventoryUploadUUID FROM "
                                                              "PhysicalInventoryUploadDetail WHERE UUID=?"));
                for (const VariantList &row : data.Rows) {
                    if (uuidField >= 0) {
                        previous.Bind({row.at(uuidField).ToString().trimmed()});
                        if (previous.Step() && !previous.Value(0).IsNull()) {
                            uploads.insert(previous.Value(0).ToString());
                        }
                        previous.Reset();
                    }
                }
            }
            const QList<TSavedRow> saved = SaveTable(*table, data);
            // A large table's rows are decoded for its statements and dropped once it is stored.
            data.Rows.Release();
            TSqlQuery uploadOfLine(
                FDb, QStringLiteral(
                         "SELECT PhysicalInventoryUploadUUID FROM PhysicalInventoryUploadDetail WHERE ID=?"));
            for (const TSavedRow &row : saved) {
                if (key == QLatin1String("PhysicalInventory") && row.Inserted) {
                    TakeTheoreticalCopy(row.ID);
                } else if (key == QLatin1String("PhysicalInventoryUpload")) {
                    uploads.insert(row.UUID);
                } else if (key == QLatin1String("PhysicalInventoryUploadDetail")) {
                    savedCountedLines << row.ID;
                    uploadOfLine.Bind({row.ID});
                    if (uploadOfLine.Step()) {
                        uploads.insert(uploadOfLine.Value(0).ToString());
                    }
                    uploadOfLine.Reset();
                } else if ((key == QLatin1String("InventoryDocument") ||
                            key == QLatin1String("InventoryDocumentOrder")) &&
                           row.Inserted) {
                    AssignFolio(key, row.ID);
                } else if (key == QLatin1String("InventoryDocumentDetail") && row.Inserted) {
                    newDocumentLines << row.ID;
                }
            }
        }
    }
    applied.CheckUploads(uploads);
    CheckSerialsCountedOnce(savedCountedLines);
    UpdateUploadQuantities(uploads);
    // The stock moves once per document line: when the line is first stored.
    for (const qint64 id : newDocumentLines) {
        ApplyDocumentLine(id);
    }
    transaction.Commit();
}

QString TPhysicalInventoryService::SaveMovement(const TSaveTable &ADocument, const TSaveTable &ALines) {
    TSqlTransaction transaction(FDb);
    QString folio;
    for (const TSavedRow &row : SaveTable(*TAppServerSchema::FindTable(ADocument.Key), ADocument)) {
        if (!row.Inserted) {
            RaiseBusinessRule(QStringLiteral("El documento %1 ya existe").arg(row.UUID));
        }
        AssignFolio(ADocument.Key, row.ID);
        folio =
            FDb.Scalar(QStringLiteral("SELECT Folio FROM InventoryDocument WHERE ID=?"), {row.ID}).ToString();
    }
    for (const TSavedRow &row : SaveTable(*TAppServerSchema::FindTable(ALines.Key), ALines)) {
        if (!row.Inserted) {
            RaiseBusinessRule(QStringLiteral("La línea %1 ya existe").arg(row.UUID));
        }
        ApplyDocumentLine(row.ID);
    }
    transaction.Commit();
    return folio;
}

void TPhysicalInventoryService::CheckSerialsCountedOnce(const QList<qint64> &ALineIDs) {
    if (ALineIDs.isEmpty()) {
        return;
    }
    // A serial names one unit of an item: within one inventory it is counted by one line only, whatever the
    // upload. The earliest other line of the same item and serial is the one named.
    TSqlQuery counted(
        FDb,
        QStringLiteral("SELECT TRIM(D.Serial), U2.Description FROM PhysicalInventoryUploadDetail D"
                       " INNER JOIN Item I ON I.ID=D.ItemID"
                       " INNER JOIN PhysicalInventoryUpload U ON U.UUID=D.PhysicalInventoryUploadUUID"
                       " INNER JOIN PhysicalInventoryUploadDetail D2 ON D2.ItemID=D.ItemID AND D2.ID<>D.ID"
                       " INNER JOIN PhysicalInventoryUpload U2 ON U2.UUID=D2.PhysicalInventoryUploadUUID"
                       " WHERE D.ID=? AND D.RecordStatusID<>2 AND U.RecordStatusID<>2 AND I.UseSerial=1"
                       " AND TRIM(COALESCE(D.Serial,''))<>'' AND D2.RecordStatusID<>2"
                       " AND U2.RecordStatusID<>2 AND U2.PhysicalInventoryUUID=U.PhysicalInventoryUUID"
                       " AND UPPER(TRIM(D2.Serial))=UPPER(TRIM(D.Serial))"
                       " ORDER BY D2.ID LIMIT 1"));
    // A serial line counts one unit, as the scan and the count files count it.
    TSqlQuery quantity(
        FDb, QStringLiteral("SELECT TRIM(D.Serial) FROM PhysicalInventoryUploadDetail D"
                            " INNER JOIN Item I ON I.ID=D.ItemID WHERE D.ID=? AND D.RecordStatusID<>2"
                            " AND I.UseSerial=1 AND TRIM(COALESCE(D.Serial,''))<>''"
                            " AND COALESCE(D.Quantity,0)<>1"));
    for (const qint64 id : ALineIDs) {
        quantity.Bind({id});
        if (quantity.Step()) {
            RaiseBusinessRule(QStringLiteral("La serie %1 es una sola unidad: la cantidad debe ser 1")
                                  .arg(quantity.Text(0)));
        }
        quantity.Reset();
        counted.Bind({id});
        if (counted.Step()) {
            RaiseBusinessRule(QStringLiteral("La serie %1 ya fue contada en la carga '%2'")
                                  .arg(counted.Text(0), counted.Text(1)));
        }
        counted.Reset();
    }
}

void TPhysicalInventoryService::CheckPhysicalInventoryRows(const TSaveTable &AData) {
    const int uuidField = AData.IndexOf(QStringLiteral("UUID"));
    const int storeField = AData.IndexOf(QStringLiteral("StoreID"));
    const int warehouseField = AData.IndexOf(QStringLiteral("WarehouseID"));
    for (const VariantList &row : AData.Rows) {
        if (uuidField < 0) {
            break;
        }
        const QString uuid = row.at(uuidField).ToString().trimmed();
        TSqlQuery stored(FDb,
                                QStringLiteral("SELECT DocumentStatusID, Description, StoreID, WarehouseID "
                                               "FROM PhysicalInventory WHERE UUID=?"));
        stored.Bind({uuid});
        const bool exists = stored.Step();
        const qint64 storeID = storeField >= 0 && !row.at(storeField).IsEmptyOrNull()
                                   ? row.at(storeField).ToInt64()
                                   : (exists ? stored.Int64(2) : 0);
        const qint64 warehouseID = warehouseField >= 0 && !row.at(warehouseField).IsEmptyOrNull()
                                       ? row.at(warehouseField).ToInt64()
                                       : (exists ? stored.Int64(3) : 0);
        const Variant warehouseStore = FDb.Scalar(
            QStringLiteral("SELECT StoreID FROM Warehouse WHERE ID=? AND RecordStatusID<>2"), {warehouseID});
        if (warehouseStore.IsNull()) {
            RaiseBusinessRule(QStringLiteral("El almacén %1 no existe").arg(warehouseID));
        }
        if (warehouseStore.ToInt64() != storeID) {
            RaiseBusinessRule(
                QStringLiteral("El almacén %1 no pertenece a la tienda %2").arg(warehouseID).arg(storeID));
        }
    }
}

QList<TPhysicalInventoryService::TSavedRow> TPhysicalInventoryService::SaveTable(const TTableDef &ATable,
                                                                                 const TSaveTable &AData) {
    struct TMapped {
        int Field = -1; // -1: a reference ID filled by the server
        const TColumnDef *Column = nullptr;
    };
    QList<TMapped> columns;
    int uuidField = -1;
    for (int i = 0; i < int(AData.Fields.size()); ++i) {
        const TColumnDef *column = ATable.FindColumn(AData.Fields[size_t(i)].Name);
        if (!column || IsServerOwned(ATable.Name, column->Name) || IsAuditUser(*column)) {
            continue;
        }
        bool duplicate = false;
        for (const TMapped &mapped : columns) {
            duplicate = duplicate || mapped.Column == column;
        }
        if (duplicate) {
            continue;
        }
        if (column->Name == QLatin1String("UUID")) {
            uuidField = i;
        }
        columns << TMapped{i, column};
    }
    if (uuidField < 0) {
        RaiseBusinessRule(
            QStringLiteral("Los registros de \"%1\" no traen la columna UUID").arg(ATable.Name));
    }
    // Reference IDs are resolved from their UUIDs; add the ID columns the packet lacks.
    QList<int> referenceUuidColumn;
    QList<int> referenceIdColumn;
    // One prepared lookup per reference, and the IDs found so far: the rows of one document mostly point
    // at the same few records.
    std::vector<std::unique_ptr<TSqlStatement>> referenceFind;
    std::vector<QHash<QString, Variant>> referenceIds(size_t(ATable.References.size()));
    for (const TReferenceDef &reference : ATable.References) {
        referenceFind.push_back(FDb.Prepare(QStringLiteral("SELECT ID FROM [%1] WHERE UUID=?").arg(reference.Table)));
        int uuidIndex = -1;
        int idIndex = -1;
        for (int c = 0; c < columns.size(); ++c) {
            if (columns[c].Column->Name == reference.UuidColumn) {
                uuidIndex = c;
            }
            if (columns[c].Column->Name == reference.IdColumn) {
                idIndex = c;
            }
        }
        if (uuidIndex >= 0 && idIndex < 0) {
            columns << TMapped{-1, ATable.FindColumn(reference.IdColumn)};
            idIndex = int(columns.size()) - 1;
        }
        if (uuidIndex < 0 && reference.Required) {
            RaiseBusinessRule(QStringLiteral("Los registros de \"%1\" no traen la columna %2")
                                  .arg(ATable.Name, reference.UuidColumn));
        }
        referenceUuidColumn << uuidIndex;
        referenceIdColumn << idIndex;
    }

    int uuidColumn = 0;
    for (int c = 0; c < columns.size(); ++c) {
        if (columns[c].Field == uuidField) {
            uuidColumn = c;
        }
    }
    QStringList names;
    QStringList marks;
    QStringList assignments;
    for (const TMapped &mapped : columns) {
        names << QLatin1Char('[') + mapped.Column->Name + QLatin1Char(']');
        marks << QStringLiteral("?");
        assignments << QLatin1Char('[') + mapped.Column->Name + QStringLiteral("]=?");
    }
    // The audit users come from the session, whatever the packet says; an update keeps the creator.
    const bool audited = ATable.Stamped;
    if (audited) {
        names << QStringLiteral("[CreationUserID]") << QStringLiteral("[LastUpdateUserID]");
        marks << QStringLiteral("?") << QStringLiteral("?");
        assignments << QStringLiteral("[LastUpdateUserID]=?");
    }
    TSqlQuery insert(
        FDb, QStringLiteral("INSERT INTO [%1] (%2) VALUES (%3)")
                 .arg(ATable.Name, names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
    TSqlQuery update(
        FDb,
        QStringLiteral("UPDATE [%1] SET %2 WHERE ID=?").arg(ATable.Name, assignments.join(QLatin1Char(','))));
    TSqlQuery find(FDb, QStringLiteral("SELECT ID FROM [%1] WHERE UUID=?").arg(ATable.Name));

    QList<TSavedRow> saved;
    QSet<QString> seen;
    for (const VariantList &row : AData.Rows) {
        const QString uuid =
            row.at(uuidField).IsEmptyOrNull() ? QString() : row.at(uuidField).ToString().trimmed();
        if (uuid.isEmpty()) {
            RaiseBusinessRule(QStringLiteral("Un registro de \"%1\" no tiene UUID").arg(ATable.Name));
        }
        const qsizetype seenBefore = seen.size();
        seen.insert(uuid.toUpper());
        if (seen.size() == seenBefore) {
            RaiseBusinessRule(
                QStringLiteral("El UUID %1 aparece dos veces en \"%2\"").arg(uuid, ATable.Name));
        }
        VariantList values;
        values.reserve(columns.size() + 1);
        for (const TMapped &mapped : columns) {
            values << (mapped.Field >= 0 ? ToStorage(row.at(mapped.Field), *mapped.Column, ATable.Name)
                                         : Variant::Null());
        }
        values[uuidColumn] = Variant(uuid);
        for (int r = 0; r < ATable.References.size(); ++r) {
            const TReferenceDef &reference = ATable.References[r];
            if (referenceUuidColumn[r] < 0) {
                continue;
            }
            const QString target = values[referenceUuidColumn[r]].ToString().trimmed();
            if (target.isEmpty()) {
                if (reference.Required) {
                    RaiseBusinessRule(QStringLiteral("Un registro de \"%1\" no indica %2")
                                          .arg(ATable.Name, reference.UuidColumn));
                }
                values[referenceIdColumn[r]] = Variant::Null();
                continue;
            }
            Variant id = referenceIds[size_t(r)].value(target, Variant::Null());
            if (id.IsNull()) {
                // Only found IDs are kept: a record missing now may be one this same save stores later.
                TSqlStatement &lookup = *referenceFind[size_t(r)];
                lookup.Bind({target});
                if (lookup.Step()) {
                    id = lookup.Value(0);
                    referenceIds[size_t(r)].insert(target, id);
                }
                lookup.Reset();
            }
            if (id.IsNull() && reference.Required) {
                RaiseBusinessRule(
                    QStringLiteral("No existe el registro %1 de \"%2\" al que se refiere \"%3\"")
                        .arg(target, reference.Table, ATable.Name));
            }
            values[referenceIdColumn[r]] = id;
        }
        find.Bind({uuid});
        TSavedRow result;
        result.UUID = uuid;
        if (find.Step()) {
            result.ID = find.Int64(0);
            find.Reset();
            if (audited) {
                values << Variant(FCaller.UserID);
            }
            values << Variant(result.ID);
            update.Run(values);
        } else {
            find.Reset();
            if (audited) {
                values << Variant(FCaller.UserID) << Variant(FCaller.UserID);
            }
            insert.Run(values);
            result.ID = FDb.LastInsertRowId();
            result.Inserted = true;
        }
        saved << result;
    }
    return saved;
}

// --- Theoretical copy --------------------------------------------------------------------------------

void TPhysicalInventoryService::TakeTheoreticalCopy(qint64 APhysicalInventoryID) {
    TSqlQuery head(FDb, QStringLiteral("SELECT UUID, WarehouseID FROM PhysicalInventory WHERE ID=?"));
    head.Bind({APhysicalInventoryID});
    if (!head.Step()) {
        return;
    }
    const QString uuid = head.Text(0);
    const qint64 warehouseID = head.Int64(1);
    const QString now = NowText();
    // Every unit detail of the warehouse's stock with its item, combination, unit, quantities, cost and
    // trace data; the counted quantity stays null until the comparison runs.
    FDb.Exec(
        QStringLiteral(
            "INSERT INTO InventoryOnHandUnitDetailCompare ("
            " UUID, PhysicalInventoryID, PhysicalInventoryUUID, CompareOrigin, ItemID, ItemCombinationID,"
            " ItemCombinationDescription, UnitID, BaseUnitID, Quantity, QuantityItemUnit, Quantity2Compare,"
            " Quantity2CompareBaseUnit, Cost, Serial, SerialGroup, Batch, CustomsName, CustomsNumber,"
            " CustomsInfo, CustomsInfoDate, ExpirationDate, FabricationDate, FirstReceivedDate,"
            " FabricationSite, InventoryOnHandID, InventoryOnHandUUID, InventoryOnHandDetailID,"
            " InventoryOnHandDetailUUID, InventoryOnHandUnitDetailID, InventoryOnHandUnitDetailUUID,"
            " CreationDate, CreationUserID, LastUpdate, LastUpdateUserID, RecordStatusID)"
            " SELECT NEWID(), ?1, ?2, 1, IOH.ItemID, IOH.ItemCombinationID,"
            " CASE WHEN IC.ID IS NULL THEN NULL"
            "  ELSE CONCAT_WS(' - ', OD01.Name, OD02.Name, OD03.Name, OD04.Name) END,"
            " IOHUD.UnitID, I.UnitID, IOHUD.Quantity, IOHUD.QuantityItemUnit, NULL, NULL,"
            " COALESCE(IOHD.Cost, IOH.LastCost, I.LastCost, 0), IOHD.Serial, IOHD.SerialGroup, IOHD.Batch,"
            " IOHD.CustomsName, IOHD.CustomsNumber, IOHD.CustomsInfo, IOHD.CustomsInfoDate,"
            " IOHD.ExpirationDate, IOHD.FabricationDate, IOHD.FirstReceivedDate, IOHD.FabricationSite,"
            " IOH.ID, IOH.UUID, IOHD.ID, IOHD.UUID, IOHUD.ID, IOHUD.UUID, ?3, ?4, ?3, ?4, 1"
            " FROM InventoryOnHand IOH"
            " INNER JOIN InventoryOnHandUnitDetail IOHUD ON IOHUD.InventoryOnHandUUID=IOH.UUID"
            " INNER JOIN Item I ON I.ID=IOH.ItemID"
            " LEFT JOIN InventoryOnHandDetail IOHD ON IOHD.UUID=IOHUD.InventoryOnHandDetailUUID"
            " LEFT JOIN ItemCombination IC ON IC.ID=IOH.ItemCombinationID"
            " LEFT JOIN OptionDetail OD01 ON OD01.ID=IC.OptionDetail01ID"
            " LEFT JOIN OptionDetail OD02 ON OD02.ID=IC.OptionDetail02ID"
            " LEFT JOIN OptionDetail OD03 ON OD03.ID=IC.OptionDetail03ID"
            " LEFT JOIN OptionDetail OD04 ON OD04.ID=IC.OptionDetail04ID"
            " WHERE IOH.WarehouseID=?5 AND IOH.RecordStatusID<>2 AND IOHUD.RecordStatusID<>2"
            " AND (IOHD.ID IS NULL OR IOHD.RecordStatusID<>2) AND COALESCE(I.NoInventory,0)=0"
            " AND COALESCE(IOHUD.Quantity,0)<>0"),
        {APhysicalInventoryID, uuid, now, FCaller.UserID, warehouseID});
    TMovedSinceCopy(FDb).RecordCopy(APhysicalInventoryID, now);
}

// --- Uploads -----------------------------------------------------------------------------------------

void TPhysicalInventoryService::UpdateUploadQuantities(const QSet<QString> &AUploadUUIDs) {
    TSqlQuery update(
        FDb, QStringLiteral(
                 "UPDATE PhysicalInventoryUpload SET QuantityItemUnit=("
                 "SELECT COALESCE(SUM(D.QuantityItemUnit),0) FROM PhysicalInventoryUploadDetail D"
                 " WHERE D.PhysicalInventoryUploadUUID=PhysicalInventoryUpload.UUID AND D.RecordStatusID<>2)"
                 " WHERE UUID=?"));
    for (const QString &uuid : AUploadUUIDs) {
        if (!uuid.isEmpty()) {
            update.Run({uuid});
        }
    }
}

// --- Folios and stock ----------------------------------------------------------------------------------

void TPhysicalInventoryService::AssignFolio(const QString &ATable, qint64 AID) {
    TSqlQuery row(
        FDb, QStringLiteral("SELECT StoreID, DocumentTypeID, Folio FROM [%1] WHERE ID=?").arg(ATable));
    row.Bind({AID});
    if (!row.Step() || !row.Text(2).trimmed().isEmpty()) {
        return;
    }
    const qint64 storeID = row.Int64(0);
    const qint64 typeID = row.Int64(1);
    const Variant storeNumber = FDb.Scalar(QStringLiteral("SELECT Number FROM Store WHERE ID=?"), {storeID});
    if (storeNumber.IsNull()) {
        RaiseBusinessRule(QStringLiteral("La tienda %1 no existe").arg(storeID));
    }
    FDb.Exec(
        QStringLiteral("INSERT INTO DocumentSequence (StoreID, DocumentTypeID, LastNumber) VALUES (?,?,1)"
                       " ON CONFLICT(StoreID, DocumentTypeID) DO UPDATE SET LastNumber=DocumentSequence.LastNumber+1"),
        {storeID, typeID});
    const qint64 number = FDb.Scalar(QStringLiteral("SELECT LastNumber FROM DocumentSequence"
                                                    " WHERE StoreID=? AND DocumentTypeID=?"),
                                     {storeID, typeID})
                              .ToInt64();
    QString prefix =
        FDb.Scalar(QStringLiteral("SELECT Prefix FROM DocumentType WHERE ID=?"), {typeID}).ToString();
    if (prefix.isEmpty()) {
        prefix = QStringLiteral("D%1").arg(typeID);
    }
    const QString folio = QStringLiteral("%1-%2-%3")
                              .arg(prefix)
                              .arg(storeNumber.ToInt64(), 3, 10, QLatin1Char('0'))
                              .arg(number, 6, 10, QLatin1Char('0'));
    FDb.Exec(QStringLiteral("UPDATE [%1] SET Folio=? WHERE ID=?").arg(ATable), {folio, AID});
}

void TPhysicalInventoryService::ApplyDocumentLine(qint64 ADetailID) {
    // The line with what its checks need, its item and its warehouse's store, in one statement: the
    // adjustments of a large count apply hundreds of thousands of lines.
    TSqlStatement &line = FDb.Cached(QStringLiteral(
        "SELECT D.ItemID, COALESCE(D.ItemCombinationID,0), D.UnitID, COALESCE(D.Quantity,0),"
        " COALESCE(D.QuantityItemUnit,0), COALESCE(D.InventoryOnHandDetailUUID,''),"
        " COALESCE(D.Cost,0), COALESCE(D.WarehouseID, H.WarehouseID), H.StoreID, D.Line, H.Folio,"
        " I.ID IS NOT NULL, W.ID IS NOT NULL, COALESCE(W.StoreID,0)"
        " FROM InventoryDocumentDetail D"
        " INNER JOIN InventoryDocument H ON H.UUID=D.InventoryDocumentUUID"
        " LEFT JOIN Item I ON I.ID=D.ItemID"
        " LEFT JOIN Warehouse W ON W.ID=COALESCE(D.WarehouseID, H.WarehouseID) WHERE D.ID=?"));
    line.Bind({ADetailID});
    if (!line.Step()) {
        return;
    }
    const qint64 itemID = line.Int64(0);
    const qint64 combinationID = line.Int64(1);
    const qint64 unitID = line.Int64(2);
    const double quantity = line.Double(3);
    const double quantityItemUnit = line.Double(4);
    const QString detailUUID = line.Text(5).trimmed();
    const double cost = line.Double(6);
    const qint64 warehouseID = line.Int64(7);
    const qint64 lineNumber = line.Int64(9);
    const QString folio = line.Text(10);
    const bool itemExists = line.Int64(11) != 0;
    const bool warehouseExists = line.Int64(12) != 0;
    // A new on-hand record belongs to its warehouse's store, also when the document was made at a
    // workstation of another store.
    const qint64 storeID = line.Int64(13);
    line.Reset();
    const auto where = [&]() {
        return QStringLiteral("línea %1 del documento %2").arg(lineNumber).arg(folio);
    };
    if (!itemExists) {
        RaiseBusinessRule(QStringLiteral("El producto %1 de la %2 no existe").arg(itemID).arg(where()));
    }
    if (!warehouseExists) {
        RaiseBusinessRule(QStringLiteral("El almacén %1 de la %2 no existe").arg(warehouseID).arg(where()));
    }
    const QString now = NowText();

    // The on-hand row of item and combination in the warehouse, created on the first entry.
    TSqlStatement &onHand =
        FDb.Cached(QStringLiteral("SELECT ID, UUID FROM InventoryOnHand WHERE WarehouseID=? AND ItemID=?"
                                  " AND COALESCE(ItemCombinationID,0)=? AND RecordStatusID<>2"
                                  " ORDER BY ID LIMIT 1"));
    onHand.Bind({warehouseID, itemID, combinationID});
    qint64 onHandID = 0;
    QString onHandUUID;
    const bool onHandFound = onHand.Step();
    if (onHandFound) {
        onHandID = onHand.Int64(0);
        onHandUUID = onHand.Text(1);
    }
    onHand.Reset();
    if (!onHandFound) {
        onHandUUID = TSqlDialect::NewUUID();
        FDb.Exec(QStringLiteral(
                     "INSERT INTO InventoryOnHand (UUID, StoreID, WarehouseID, ItemID, ItemCombinationID,"
                     " Quantity, LastCost, CreationDate, CreationUserID, LastUpdate, LastUpdateUserID,"
                     " RecordStatusID) VALUES (?,?,?,?,?,0,?,?,?,?,?,1)"),
                 {onHandUUID, storeID, warehouseID, itemID,
                  combinationID ? Variant(combinationID) : Variant::Null(), cost, now, FCaller.UserID, now,
                  FCaller.UserID});
        onHandID = FDb.LastInsertRowId();
    }
    FDb.Exec(QStringLiteral("UPDATE InventoryOnHand SET Quantity=COALESCE(Quantity,0)+?, LastUpdate=?,"
                            " LastUpdateUserID=? WHERE ID=?"),
             {quantityItemUnit, now, FCaller.UserID, onHandID});

    Variant detailID = Variant::Null();
    if (!detailUUID.isEmpty()) {
        detailID =
            FDb.Scalar(QStringLiteral("SELECT ID FROM InventoryOnHandDetail WHERE UUID=?"), {detailUUID});
        if (detailID.IsNull()) {
            RaiseBusinessRule(
                QStringLiteral("No existe el detalle de existencias %1 de la %2").arg(detailUUID, where()));
        }
    }
    TSqlStatement &unitDetail = FDb.Cached(
        QStringLiteral("SELECT ID FROM InventoryOnHandUnitDetail WHERE InventoryOnHandUUID=?"
                       " AND COALESCE(InventoryOnHandDetailUUID,'')=? AND UnitID=? AND RecordStatusID<>2"
                       " ORDER BY ID LIMIT 1"));
    unitDetail.Bind({onHandUUID, detailUUID, unitID});
    if (unitDetail.Step()) {
        const qint64 id = unitDetail.Int64(0);
        unitDetail.Reset();
        FDb.Exec(QStringLiteral(
                     "UPDATE InventoryOnHandUnitDetail SET Quantity=COALESCE(Quantity,0)+?,"
                     " QuantityItemUnit=COALESCE(QuantityItemUnit,0)+?, LastUpdate=?, LastUpdateUserID=?"
                     " WHERE ID=?"),
                 {quantity, quantityItemUnit, now, FCaller.UserID, id});
    } else {
        unitDetail.Reset();
        FDb.Exec(QStringLiteral(
                     "INSERT INTO InventoryOnHandUnitDetail (UUID, InventoryOnHandID, InventoryOnHandUUID,"
                     " InventoryOnHandDetailID, InventoryOnHandDetailUUID, UnitID, Quantity,"
                     " QuantityItemUnit, CreationDate, CreationUserID, LastUpdate, LastUpdateUserID,"
                     " RecordStatusID) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,1)"),
                 {TSqlDialect::NewUUID(), onHandID, onHandUUID, detailID,
                  detailUUID.isEmpty() ? Variant::Null() : Variant(detailUUID), unitID, quantity,
                  quantityItemUnit, now, FCaller.UserID, now, FCaller.UserID});
    }
}

// --- Deletions -----------------------------------------------------------------------------------------

void TPhysicalInventoryService::DeletePhysicalInventory(const QString &AUUID) {
    TSqlTransaction transaction(FDb);
    TAppliedInventoryGuard(FDb).CheckInventory(AUUID);
    const int changed = FDb.Exec(QStringLiteral("UPDATE PhysicalInventory SET RecordStatusID=2, LastUpdate=?,"
                                                " LastUpdateUserID=? WHERE UUID=? AND RecordStatusID<>2"),
                                 {NowText(), FCaller.UserID, AUUID.trimmed()});
    if (changed == 0) {
        RaiseBusinessRule(QStringLiteral("El inventario físico %1 no existe").arg(AUUID));
    }
    transaction.Commit();
}

void TPhysicalInventoryService::DeleteUpload(const QString &AUUID) {
    TSqlTransaction transaction(FDb);
    const QString uuid = AUUID.trimmed();
    if (FDb.Scalar(QStringLiteral("SELECT ID FROM PhysicalInventoryUpload WHERE UUID=?"), {uuid}).IsNull()) {
        RaiseBusinessRule(QStringLiteral("La carga %1 no existe").arg(AUUID));
    }
    TAppliedInventoryGuard(FDb).CheckUploads({uuid});
    FDb.Exec(QStringLiteral("DELETE FROM PhysicalInventoryUploadDetail WHERE PhysicalInventoryUploadUUID=?"),
             {uuid});
    FDb.Exec(QStringLiteral("DELETE FROM PhysicalInventoryUpload WHERE UUID=?"), {uuid});
    transaction.Commit();
}

void TPhysicalInventoryService::DeleteUploadDetails(const QString &AJsonUUIDs) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(AJsonUUIDs.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        RaiseBusinessRule(QStringLiteral("La lista de productos a eliminar no es un arreglo JSON válido"));
    }
    QStringList uuids;
    for (const QJsonValue &entry : document.array()) {
        const QString uuid =
            (entry.isObject() ? entry.toObject().value(QStringLiteral("UUID")) : entry).toString().trimmed();
        if (uuid.isEmpty()) {
            RaiseBusinessRule(
                QStringLiteral("Un elemento de la lista de productos a eliminar no tiene UUID"));
        }
        uuids << uuid;
    }
    TSqlTransaction transaction(FDb);
    QSet<QString> uploads;
    for (const QString &uuid : uuids) {
        const Variant upload = FDb.Scalar(
            QStringLiteral(
                "SELECT PhysicalInventoryUploadUUID FROM PhysicalInventoryUploadDetail WHERE UUID=?"),
            {uuid});
        if (upload.IsNull()) {
            RaiseBusinessRule(QStringLiteral("El producto %1 no existe en la carga").arg(uuid));
        }
        uploads.insert(upload.ToString());
        FDb.Exec(QStringLiteral("DELETE FROM PhysicalInventoryUploadDetail WHERE UUID=?"), {uuid});
    }
    TAppliedInventoryGuard(FDb).CheckUploads(uploads);
    UpdateUploadQuantities(uploads);
    transaction.Commit();
}

// --- Comparison ------------------------------------------------------------------------------------------

double TPhysicalInventoryService::UnitFactor(qint64 AItemID, qint64 AUnitID) {
    const QString cacheKey = QStringLiteral("%1/%2").arg(AItemID).arg(AUnitID);
    const auto cached = FFactorCache.constFind(cacheKey);
    if (cached != FFactorCache.constEnd()) {
        return *cached;
    }
    const qint64 baseUnit =
        FDb.Scalar(QStringLiteral("SELECT UnitID FROM Item WHERE ID=?"), {AItemID}).ToInt64();
    double factor = 0;
    if (AUnitID == baseUnit) {
        factor = 1;
    } else {
        struct TRow {
            qint64 UnitID;
            double Factor;
            qint64 Parent;
        };
        QHash<qint64, TRow> rows;
        qint64 start = -1;
        TSqlQuery conversions(
            FDb,
            QStringLiteral("SELECT ID, UnitID, COALESCE(Factor,0), COALESCE(TargetUnitConversionParentID,0)"
                           " FROM ItemUnitConversion WHERE ItemID=? AND RecordStatusID<>2"
                           " ORDER BY COALESCE(IsVisible,0) DESC, ID"));
        conversions.Bind({AItemID});
        while (conversions.Step()) {
            const TRow row{conversions.Int64(1), conversions.Double(2), conversions.Int64(3)};
            rows.insert(conversions.Int64(0), row);
            if (start < 0 && row.UnitID == AUnitID) {
                start = conversions.Int64(0);
            }
        }
        if (start >= 0) {
            factor = rows[start].Factor;
            qint64 parent = rows[start].Parent;
            // The chain ends at the base unit's row (whose own factor is not applied) or at a missing row.
            for (int guard = 0; parent != 0 && guard < 32 && rows.contains(parent); ++guard) {
                const TRow &row = rows[parent];
                if (row.UnitID == baseUnit) {
                    break;
                }
                factor *= row.Factor;
                parent = row.Parent;
            }
        }
    }
    FFactorCache.insert(cacheKey, factor);
    return factor;
}

// --- On-hand rows and combinations ----------------------------------------------------------------------

TQueryResult TPhysicalInventoryService::InventoryOnHandSecure(int AStoreID, int AWarehouseID, int AItemID,
                                                              int AItemCombinationID) {
    qint64 id = 0;
    {
        TSqlTransaction transaction(FDb);
        // The store argument is the caller's workstation's store, which may apply an inventory of another
        // store's warehouse: it must exist, but the warehouse decides where the on-hand record belongs.
        if (FDb.Scalar(QStringLiteral("SELECT ID FROM Store WHERE ID=? AND RecordStatusID<>2"), {AStoreID})
                .IsNull()) {
            RaiseBusinessRule(QStringLiteral("La tienda %1 no existe").arg(AStoreID));
        }
        const Variant warehouseStore = FDb.Scalar(
            QStringLiteral("SELECT StoreID FROM Warehouse WHERE ID=? AND RecordStatusID<>2"), {AWarehouseID});
        if (warehouseStore.IsNull()) {
            RaiseBusinessRule(QStringLiteral("El almacén %1 no existe").arg(AWarehouseID));
        }
        const Variant lastCost = FDb.Scalar(
            QStringLiteral("SELECT COALESCE(LastCost,0) FROM Item WHERE ID=? AND RecordStatusID<>2"),
            {AItemID});
        if (lastCost.IsNull()) {
            RaiseBusinessRule(QStringLiteral("El producto %1 no existe").arg(AItemID));
        }
        if (AItemCombinationID != 0) {
            const Variant owner = FDb.Scalar(QStringLiteral("SELECT ItemID FROM ItemCombination WHERE ID=?"),
                                             {AItemCombinationID});
            if (owner.IsNull() || owner.ToInt64() != AItemID) {
                RaiseBusinessRule(QStringLiteral("La combinación %1 no pertenece al producto %2")
                                      .arg(AItemCombinationID)
                                      .arg(AItemID));
            }
        }
        const Variant existing =
            FDb.Scalar(QStringLiteral("SELECT ID FROM InventoryOnHand WHERE WarehouseID=?"
                                      " AND ItemID=? AND COALESCE(ItemCombinationID,0)=?"
                                      " AND RecordStatusID<>2 ORDER BY ID LIMIT 1"),
                       {AWarehouseID, AItemID, AItemCombinationID});
        if (!existing.IsNull()) {
            id = existing.ToInt64();
        } else {
            const QString now = NowText();
            FDb.Exec(QStringLiteral(
                         "INSERT INTO InventoryOnHand (UUID, StoreID, WarehouseID, ItemID,"
                         " ItemCombinationID, Quantity, LastCost, CreationDate, CreationUserID, LastUpdate,"
                         " LastUpdateUserID, RecordStatusID) VALUES (?,?,?,?,?,0,?,?,?,?,?,1)"),
                     {TSqlDialect::NewUUID(), warehouseStore, AWarehouseID, AItemID,
                      AItemCombinationID ? Variant(AItemCombinationID) : Variant::Null(), lastCost, now,
                      FCaller.UserID, now, FCaller.UserID});
            id = FDb.LastInsertRowId();
        }
        transaction.Commit();
    }
    return FStorage.RowByID(QStringLiteral("InventoryOnHand"), id);
}

QString TPhysicalInventoryService::ItemCombinationDescription(const QString &AUUID) {
    TSqlQuery statement(
        FDb, QStringLiteral("SELECT CONCAT_WS(' - ', OD01.Name, OD02.Name, OD03.Name, OD04.Name)"
                            " FROM ItemCombination IC"
                            " LEFT JOIN OptionDetail OD01 ON OD01.ID=IC.OptionDetail01ID"
                            " LEFT JOIN OptionDetail OD02 ON OD02.ID=IC.OptionDetail02ID"
                            " LEFT JOIN OptionDetail OD03 ON OD03.ID=IC.OptionDetail03ID"
                            " LEFT JOIN OptionDetail OD04 ON OD04.ID=IC.OptionDetail04ID"
                            " WHERE IC.UUID=?"));
    statement.Bind({AUUID.trimmed()});
    if (!statement.Step()) {
        RaiseBusinessRule(QStringLiteral("La combinación %1 no existe").arg(AUUID));
    }
    return statement.Text(0);
}
