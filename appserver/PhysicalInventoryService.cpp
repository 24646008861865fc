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
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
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

// A UUID's 32 hexadecimal digits as two numbers, which two texts of one UUID share whatever the case.
struct TUuidBits {
    quint64 High = 0;
    quint64 Low = 0;
    bool operator==(const TUuidBits &AOther) const { return High == AOther.High && Low == AOther.Low; }
};

struct TUuidBitsHash {
    size_t operator()(const TUuidBits &ABits) const { return size_t(ABits.High * 31 ^ ABits.Low); }
};

// The bits of a text of the form 8-4-4-4-12 hexadecimal digits; false for any other text.
bool UuidBits(const QString &AText, TUuidBits &ABits) {
    if (AText.size() != 36) {
        return false;
    }
    quint64 parts[2] = {0, 0};
    int digits = 0;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = AText[i].unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') {
                return false;
            }
            continue;
        }
        int value = 0;
        if (c >= u'0' && c <= u'9') {
            value = c - u'0';
        } else if (c >= u'a' && c <= u'f') {
            value = c - u'a' + 10;
        } else if (c >= u'A' && c <= u'F') {
            value = c - u'A' + 10;
        } else {
            return false;
        }
        parts[digits / 16] = parts[digits / 16] << 4 | quint64(value);
        ++digits;
    }
    ABits = {parts[0], parts[1]};
    return true;
}

bool Inserted(QSet<QString> &ASet, const QString &AText) {
    const qsizetype before = ASet.size();
    ASet.insert(AText);
    return ASet.size() != before;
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
                // Only the UUID of each line is read from its packed row.
                for (size_t r = 0; uuidField >= 0 && r < data.Rows.size(); ++r) {
                    previous.Bind({data.Rows.Value(r, uuidField).ToString().trimmed()});
                    if (previous.Step() && !previous.Value(0).IsNull()) {
                        uploads.insert(previous.Value(0).ToString());
                    }
                    previous.Reset();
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
    ApplyDocumentLines(newDocumentLines);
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
    // The lines before the first one stored already move the stock (and may be refused for it) before that
    // one is refused.
    QList<qint64> newLines;
    for (const TSavedRow &row : SaveTable(*TAppServerSchema::FindTable(ALines.Key), ALines)) {
        if (!row.Inserted) {
            ApplyDocumentLines(newLines);
            RaiseBusinessRule(QStringLiteral("La línea %1 ya existe").arg(row.UUID));
        }
        newLines << row.ID;
    }
    ApplyDocumentLines(newLines);
    transaction.Commit();
    return folio;
}

void TPhysicalInventoryService::CheckSerialsCountedOnce(const QList<qint64> &ALineIDs) {
    if (ALineIDs.isEmpty()) {
        return;
    }
    // A serial names one unit of an item: within one inventory it is counted by one line only, whatever the
    // upload. The earliest other line of the same item and serial is the one named.
    const QString countedSql =
        QStringLiteral("SELECT TRIM(D.Serial), U2.Description FROM PhysicalInventoryUploadDetail D"
                       " INNER JOIN Item I ON I.ID=D.ItemID"
                       " INNER JOIN PhysicalInventoryUpload U ON U.UUID=D.PhysicalInventoryUploadUUID"
                       " INNER JOIN PhysicalInventoryUploadDetail D2 ON D2.ItemID=D.ItemID AND D2.ID<>D.ID"
                       " INNER JOIN PhysicalInventoryUpload U2 ON U2.UUID=D2.PhysicalInventoryUploadUUID"
                       " WHERE D.ID=? AND D.RecordStatusID<>2 AND U.RecordStatusID<>2 AND I.UseSerial=1"
                       " AND TRIM(COALESCE(D.Serial,''))<>'' AND D2.RecordStatusID<>2"
                       " AND U2.RecordStatusID<>2 AND U2.PhysicalInventoryUUID=U.PhysicalInventoryUUID"
                       " AND UPPER(TRIM(D2.Serial))=UPPER(TRIM(D.Serial))"
                       " ORDER BY D2.ID LIMIT 1");
    // A serial line counts one unit, as the scan and the count files count it.
    const QString quantitySql =
        QStringLiteral("SELECT TRIM(D.Serial) FROM PhysicalInventoryUploadDetail D"
                       " INNER JOIN Item I ON I.ID=D.ItemID WHERE D.ID=? AND D.RecordStatusID<>2"
                       " AND I.UseSerial=1 AND TRIM(COALESCE(D.Serial,''))<>''"
                       " AND COALESCE(D.Quantity,0)<>1");
    // Both checks are about lines with a serial: a line without one (most of a count file's, nearly every
    // scanned one) is passed over with one statement instead of both, and the two checks are compiled only
    // when a line has a serial (compiling the join of the first cost a scanned line's save more than
    // running all three).
    TSqlQuery withSerial(FDb, QStringLiteral("SELECT 1 FROM PhysicalInventoryUploadDetail D WHERE D.ID=?"
                                             " AND D.RecordStatusID<>2 AND TRIM(COALESCE(D.Serial,''))<>''"));
    std::optional<TSqlQuery> quantity;
    std::optional<TSqlQuery> counted;
    for (const qint64 id : ALineIDs) {
        withSerial.Bind({id});
        const bool serial = withSerial.Step();
        withSerial.Reset();
        if (!serial) {
            continue;
        }
        if (!quantity) {
            quantity.emplace(FDb, quantitySql);
            counted.emplace(FDb, countedSql);
        }
        quantity->Bind({id});
        if (quantity->Step()) {
            RaiseBusinessRule(QStringLiteral("La serie %1 es una sola unidad: la cantidad debe ser 1")
                                  .arg(quantity->Text(0)));
        }
        quantity->Reset();
        counted->Bind({id});
        if (counted->Step()) {
            RaiseBusinessRule(QStringLiteral("La serie %1 ya fue contada en la carga '%2'")
                                  .arg(counted->Text(0), counted->Text(1)));
        }
        counted->Reset();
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
    // at the same few records. A reference whose rows each point at a record of their own (a count file's
    // lines at their stock rows) stops keeping them once `UnusedKeptIds` were kept without a second use.
    struct TKnownIds {
        QHash<QString, Variant> Ids;
        bool Used = false;
    };
    constexpr qsizetype UnusedKeptIds = 1024;
    std::vector<std::unique_ptr<TSqlStatement>> referenceFind;
    std::vector<TKnownIds> referenceIds(size_t(ATable.References.size()));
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
    // On SQLite a row is inserted first and looked up only when its UUID is taken: a save of new rows (a
    // large adjustment's lines) then costs one index search per row instead of two.
    const bool insertFirst = FDb.Kind() == TDatabaseKind::Sqlite &&
                             ATable.UniqueIndexes.contains(QStringList{QStringLiteral("UUID")});
    TSqlQuery insert(FDb, QStringLiteral("INSERT INTO [%1] (%2) VALUES (%3)%4")
                              .arg(ATable.Name, names.join(QLatin1Char(',')), marks.join(QLatin1Char(',')),
                                   insertFirst ? QStringLiteral(" ON CONFLICT(UUID) DO NOTHING") : QString()));
    TSqlQuery update(
        FDb,
        QStringLiteral("UPDATE [%1] SET %2 WHERE ID=?").arg(ATable.Name, assignments.join(QLatin1Char(','))));
    TSqlQuery find(FDb, QStringLiteral("SELECT ID FROM [%1] WHERE UUID=?").arg(ATable.Name));

    // A date stamped on every row of a document is mostly one moment: each date column keeps its last
    // conversion to the stored text.
    struct TLastDate {
        bool Valid = false;
        TDateTime Value = 0;
        Variant Stored;
    };
    std::vector<TLastDate> lastDates(size_t(columns.size()));

    const size_t rowCount = AData.Rows.size();
    QList<TSavedRow> saved;
    saved.reserve(qsizetype(rowCount));
    // The UUIDs met so far, case aside: a UUID of the usual form as its 128 bits, any other text upper-cased.
    std::unordered_set<TUuidBits, TUuidBitsHash> seenUuids;
    seenUuids.reserve(rowCount);
    QSet<QString> seenTexts;
    VariantList values;
    for (size_t r = 0; r < rowCount; ++r) {
        // The row's values are read one by one from the packed row: only the stored columns.
        const Variant uuidValue = AData.Rows.Value(r, uuidField);
        const QString uuid = uuidValue.IsEmptyOrNull() ? QString() : uuidValue.ToString().trimmed();
        if (uuid.isEmpty()) {
            RaiseBusinessRule(QStringLiteral("Un registro de \"%1\" no tiene UUID").arg(ATable.Name));
        }
        TUuidBits bits;
        const bool repeated =
            UuidBits(uuid, bits) ? !seenUuids.insert(bits).second : !Inserted(seenTexts, uuid.toUpper());
        if (repeated) {
            RaiseBusinessRule(
                QStringLiteral("El UUID %1 aparece dos veces en \"%2\"").arg(uuid, ATable.Name));
        }
        values.clear();
        values.reserve(columns.size() + 3);
        for (qsizetype c = 0; c < columns.size(); ++c) {
            const TMapped &mapped = columns[c];
            if (mapped.Field < 0) {
                values << Variant::Null();
                continue;
            }
            const Variant value = AData.Rows.Value(r, mapped.Field);
            const TColumnType type = mapped.Column->Type;
            if ((type == TColumnType::DateTime || type == TColumnType::Date) &&
                value.Type() == VarType::DateTime) {
                TLastDate &last = lastDates[size_t(c)];
                if (!last.Valid || last.Value != value.ToDateTime()) {
                    last.Stored = ToStorage(value, *mapped.Column, ATable.Name);
                    last.Value = value.ToDateTime();
                    last.Valid = true;
                }
                values << last.Stored;
                continue;
            }
            values << ToStorage(value, *mapped.Column, ATable.Name);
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
            TKnownIds &known = referenceIds[size_t(r)];
            Variant id = known.Ids.value(target, Variant::Null());
            if (!id.IsNull()) {
                known.Used = true;
            } else {
                // Only found IDs are kept: a record missing now may be one this same save stores later.
                TSqlStatement &lookup = *referenceFind[size_t(r)];
                lookup.Bind({target});
                if (lookup.Step()) {
                    id = lookup.Value(0);
                    if (known.Used || known.Ids.size() < UnusedKeptIds) {
                        known.Ids.insert(target, id);
                    }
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
        TSavedRow result;
        result.UUID = uuid;
        const qsizetype stored = values.size();
        if (insertFirst) {
            if (audited) {
                values << Variant(FCaller.UserID) << Variant(FCaller.UserID);
            }
            if (insert.Run(values) > 0) {
                result.ID = FDb.LastInsertRowId();
                result.Inserted = true;
                saved << result;
                continue;
            }
            values.resize(stored);
        }
        find.Bind({uuid});
        if (find.Step()) {
            result.ID = find.Int64(0);
            find.Reset();
            if (audited) {
                values << Variant(FCaller.UserID);
            }
            values << Variant(result.ID);
            update.Run(values);
        } else if (insertFirst) {
            // The insert found its UUID taken, the lookup did not: no other statement runs in between.
            find.Reset();
            throw EStoreError(
                QStringLiteral("El registro %1 de \"%2\" no se pudo guardar").arg(uuid, ATable.Name));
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

namespace {

// A new document line as the stock application reads it, with the stock it finds stored before the
// application starts.
struct TApplyLine {
    qint64 ID = 0;
    qint64 ItemID = 0;
    qint64 CombinationID = 0;
    qint64 UnitID = 0;
    double Quantity = 0;
    double QuantityItemUnit = 0;
    QString DetailUUID; // as stored, untrimmed
    double Cost = 0;
    qint64 WarehouseID = 0;
    qint64 DocumentID = 0;
    qint64 LineNumber = 0;
    bool ItemExists = false;
    bool WarehouseExists = false;
    qint64 StoreID = 0;  // the warehouse's store
    qint64 DetailID = 0; // the on-hand detail of the stored UUID; 0: none
    qint64 OnHandID = 0; // the stored on-hand row of warehouse, item and combination; 0: none
    QString OnHandUUID;
    double OnHandQuantity = 0;
    qint64 UnitDetailID = 0; // the stored unit row of that on-hand row, detail and unit; 0: none
    double UnitQuantity = 0;
    double UnitQuantityItemUnit = 0;
};

// An on-hand row the lines move: a stored one, or one the first line of its item creates.
struct TMovedOnHand {
    qint64 ID = 0;
    QString UUID;
    double Quantity = 0;
    bool Created = false;
    qint64 StoreID = 0;
    qint64 WarehouseID = 0;
    qint64 ItemID = 0;
    qint64 CombinationID = 0;
    double Cost = 0;
};

// A unit row the lines move, stored or created.
struct TMovedUnit {
    qint64 ID = 0;
    size_t OnHand = 0; // index into the moved on-hand rows
    qint64 DetailID = 0;
    QString DetailUUID;
    qint64 UnitID = 0;
    double Quantity = 0;
    double QuantityItemUnit = 0;
    bool Created = false;
};

struct TKey3 {
    qint64 A = 0;
    qint64 B = 0;
    qint64 C = 0;
    bool operator==(const TKey3 &AOther) const { return A == AOther.A && B == AOther.B && C == AOther.C; }
};

struct TKey3Hash {
    size_t operator()(const TKey3 &AKey) const {
        size_t hash = std::hash<qint64>()(AKey.A);
        hash = hash * 1000003u ^ std::hash<qint64>()(AKey.B);
        return hash * 1000003u ^ std::hash<qint64>()(AKey.C);
    }
};

// Lines read per statement: the ranges of a large adjustment are read in pieces, so that only a piece of
// its lines is held at a time.
constexpr size_t ApplyChunk = 4096;

} // namespace

void TPhysicalInventoryService::ApplyDocumentLines(QList<qint64> ADetailIDs) {
    if (ADetailIDs.isEmpty()) {
        return;
    }
    // The lines move the stock as if each were applied on its own, one after the other in the order they
    // were stored (their IDs'): the on-hand row of warehouse, item and combination (created by the first
    // line that needs it) and its unit row of the line's on-hand detail and unit (likewise) add the line's
    // quantities, each line's to what the lines before it left. Everything is read first, in a few
    // statements, and each moved row is then written once with its final quantities: the same stored rows,
    // IDs and sums to the last bit as line by line, without a lookup per line.
    std::sort(ADetailIDs.begin(), ADetailIDs.end());
    const QString now = NowText();
    // Each line with its checks, and the stock as stored before the lines move it: the first on-hand row of
    // its warehouse, item and combination, and that row's first unit row of the line's on-hand detail and
    // unit.
    TSqlQuery read(
        FDb,
        QStringLiteral(
            "SELECT M.ID, M.ItemID, M.CombinationID, M.UnitID, M.Quantity, M.QuantityItemUnit, M.DetailUUID,"
            " M.Cost, M.WarehouseID, M.DocumentID, M.LineNumber, M.ItemExists, M.WarehouseExists, M.StoreID,"
            " M.DetailID, M.OnHandRowID, M.OnHandUUID, M.OnHandQuantity, UD.ID, COALESCE(UD.Quantity,0),"
            " COALESCE(UD.QuantityItemUnit,0)"
            " FROM (SELECT L.*, OH.ID AS OnHandRowID, OH.UUID AS OnHandUUID,"
            "  COALESCE(OH.Quantity,0) AS OnHandQuantity,"
            "  (SELECT MIN(U.ID) FROM InventoryOnHandUnitDetail U WHERE U.InventoryOnHandUUID=OH.UUID"
            "   AND COALESCE(U.InventoryOnHandDetailUUID,'')=L.DetailUUID AND U.UnitID=L.UnitID"
            "   AND U.RecordStatusID<>2) AS UnitDetailID"
            "  FROM (SELECT D.ID AS ID, D.ItemID AS ItemID, COALESCE(D.ItemCombinationID,0) AS CombinationID,"
            "   COALESCE(D.UnitID,0) AS UnitID, COALESCE(D.Quantity,0) AS Quantity,"
            "   COALESCE(D.QuantityItemUnit,0) AS QuantityItemUnit,"
            "   COALESCE(D.InventoryOnHandDetailUUID,'') AS DetailUUID, COALESCE(D.Cost,0) AS Cost,"
            "   COALESCE(D.WarehouseID, H.WarehouseID) AS WarehouseID, H.ID AS DocumentID,"
            " D.Line AS LineNumber,"
            "   CASE WHEN I.ID IS NULL THEN 0 ELSE 1 END AS ItemExists,"
            "   CASE WHEN W.ID IS NULL THEN 0 ELSE 1 END AS WarehouseExists,"
            " COALESCE(W.StoreID,0) AS StoreID,"
            "   OD.ID AS DetailID,"
            "   (SELECT MIN(X.ID) FROM InventoryOnHand X"
            " WHERE X.WarehouseID=COALESCE(D.WarehouseID, H.WarehouseID)"
            "    AND X.ItemID=D.ItemID AND COALESCE(X.ItemCombinationID,0)=COALESCE(D.ItemCombinationID,0)"
            "    AND X.RecordStatusID<>2) AS OnHandID"
            "   FROM InventoryDocumentDetail D"
            "   INNER JOIN InventoryDocument H ON H.UUID=D.InventoryDocumentUUID"
            "   LEFT JOIN Item I ON I.ID=D.ItemID"
            "   LEFT JOIN Warehouse W ON W.ID=COALESCE(D.WarehouseID, H.WarehouseID)"
            "   LEFT JOIN InventoryOnHandDetail OD ON OD.UUID=D.InventoryOnHandDetailUUID"
            "   WHERE D.ID BETWEEN ? AND ?) L"
            "  LEFT JOIN InventoryOnHand OH ON OH.ID=L.OnHandID) M"
            " LEFT JOIN InventoryOnHandUnitDetail UD ON UD.ID=M.UnitDetailID"
            " ORDER BY M.ID"));

    std::vector<TMovedOnHand> onHands;
    std::unordered_map<TKey3, size_t, TKey3Hash> onHandOf;
    std::vector<TMovedUnit> units;
    std::unordered_map<TKey3, size_t, TKey3Hash> unitOf;
    // A unit row names its on-hand detail by the UUID's text, compared as written (one detail named in two
    // cases has a unit row for each): each text by a number.
    QHash<QString, qint64> detailTexts;
    std::vector<TApplyLine> lines;
    lines.reserve(std::min<size_t>(ApplyChunk, size_t(ADetailIDs.size())));

    for (qsizetype first = 0; first < ADetailIDs.size(); first += qsizetype(ApplyChunk)) {
        const qsizetype last = std::min<qsizetype>(first + qsizetype(ApplyChunk), ADetailIDs.size()) - 1;
        lines.clear();
        read.Bind({ADetailIDs[first], ADetailIDs[last]});
        qsizetype next = first;
        while (read.Step()) {
            // The range may hold lines stored before this call: only the new ones move the stock.
            const qint64 id = read.Int64(0);
            while (next <= last && ADetailIDs[next] < id) {
                ++next;
            }
            if (next > last || ADetailIDs[next] != id) {
                continue;
            }
            TApplyLine line;
            line.ID = id;
            line.ItemID = read.Int64(1);
            line.CombinationID = read.Int64(2);
            line.UnitID = read.Int64(3);
            line.Quantity = read.Double(4);
            line.QuantityItemUnit = read.Double(5);
            if (!read.IsNull(6)) {
                line.DetailUUID = read.Text(6);
            }
            line.Cost = read.Double(7);
            line.WarehouseID = read.Int64(8);
            line.DocumentID = read.Int64(9);
            line.LineNumber = read.Int64(10);
            line.ItemExists = read.Int64(11) != 0;
            line.WarehouseExists = read.Int64(12) != 0;
            line.StoreID = read.Int64(13);
            line.DetailID = read.Int64(14);
            line.OnHandID = read.Int64(15);
            if (line.OnHandID != 0) {
                line.OnHandUUID = read.Text(16);
                line.OnHandQuantity = read.Double(17);
                line.UnitDetailID = read.Int64(18);
                line.UnitQuantity = read.Double(19);
                line.UnitQuantityItemUnit = read.Double(20);
            }
            lines.push_back(std::move(line));
        }
        read.Reset();

        for (const TApplyLine &line : lines) {
            const auto where = [&]() {
                const QString folio =
                    FDb.Scalar(QStringLiteral("SELECT Folio FROM InventoryDocument WHERE ID=?"),
                               {line.DocumentID})
                        .ToString();
                return QStringLiteral("línea %1 del documento %2").arg(line.LineNumber).arg(folio);
            };
            if (!line.ItemExists) {
                RaiseBusinessRule(
                    QStringLiteral("El producto %1 de la %2 no existe").arg(line.ItemID).arg(where()));
            }
            if (!line.WarehouseExists) {
                RaiseBusinessRule(
                    QStringLiteral("El almacén %1 de la %2 no existe").arg(line.WarehouseID).arg(where()));
            }

            // The on-hand row of item and combination in the warehouse, created on the first entry with the
            // line's cost; a new one belongs to its warehouse's store, also when the document was made at a
            // workstation of another store.
            const TKey3 onHandKey{line.WarehouseID, line.ItemID, line.CombinationID};
            auto onHand = onHandOf.find(onHandKey);
            if (onHand == onHandOf.end()) {
                TMovedOnHand row;
                if (line.OnHandID != 0) {
                    row.ID = line.OnHandID;
                    row.UUID = line.OnHandUUID;
                    row.Quantity = line.OnHandQuantity;
                } else {
                    row.UUID = TSqlDialect::NewUUID();
                    row.Created = true;
                    row.StoreID = line.StoreID;
                    row.WarehouseID = line.WarehouseID;
                    row.ItemID = line.ItemID;
                    row.CombinationID = line.CombinationID;
                    row.Cost = line.Cost;
                }
                onHands.push_back(std::move(row));
                onHand = onHandOf.emplace(onHandKey, onHands.size() - 1).first;
            }
            TMovedOnHand &moved = onHands[onHand->second];
            moved.Quantity += line.QuantityItemUnit;

            // The line's on-hand detail, named by its UUID.
            const QString detailUUID = line.DetailUUID.trimmed();
            const bool untrimmed = detailUUID.size() != line.DetailUUID.size();
            qint64 detailID = detailUUID.isEmpty() ? 0 : line.DetailID;
            if (untrimmed && !detailUUID.isEmpty()) {
                detailID = FDb.Scalar(QStringLiteral("SELECT ID FROM InventoryOnHandDetail WHERE UUID=?"),
                                      {detailUUID})
                               .ToInt64();
            }
            if (!detailUUID.isEmpty() && detailID == 0) {
                RaiseBusinessRule(QStringLiteral("No existe el detalle de existencias %1 de la %2")
                                      .arg(detailUUID, where()));
            }

            // Its unit row of the on-hand detail and unit, created on the first entry.
            qint64 detailText = 0;
            if (!detailUUID.isEmpty()) {
                detailText = detailTexts.value(detailUUID, 0);
                if (detailText == 0) {
                    detailText = detailTexts.size() + 1;
                    detailTexts.insert(detailUUID, detailText);
                }
            }
            const TKey3 unitKey{qint64(onHand->second), detailText, line.UnitID};
            auto unit = unitOf.find(unitKey);
            if (unit == unitOf.end()) {
                TMovedUnit row;
                row.OnHand = onHand->second;
                row.DetailID = detailID;
                row.DetailUUID = detailUUID;
                row.UnitID = line.UnitID;
                qint64 storedID = moved.Created ? 0 : line.UnitDetailID;
                double storedQuantity = line.UnitQuantity;
                double storedQuantityItemUnit = line.UnitQuantityItemUnit;
                if (untrimmed && !moved.Created) {
                    // The statement matched the text as stored; the rows are named by the trimmed one.
                    TSqlStatement &find = FDb.Cached(
                        QStringLiteral("SELECT ID, COALESCE(Quantity,0), COALESCE(QuantityItemUnit,0) FROM "
                                       "InventoryOnHandUnitDetail"
                                       " WHERE InventoryOnHandUUID=? AND "
                                       "COALESCE(InventoryOnHandDetailUUID,'')=? AND UnitID=?"
                                       " AND RecordStatusID<>2 ORDER BY ID LIMIT 1"));
                    find.Bind({moved.UUID, detailUUID, line.UnitID});
                    storedID = find.Step() ? find.Int64(0) : 0;
                    if (storedID != 0) {
                        storedQuantity = find.Double(1);
                        storedQuantityItemUnit = find.Double(2);
                    }
                    find.Reset();
                }
                if (storedID != 0) {
                    row.ID = storedID;
                    row.Quantity = storedQuantity + line.Quantity;
                    row.QuantityItemUnit = storedQuantityItemUnit + line.QuantityItemUnit;
                } else {
                    row.Created = true;
                    row.Quantity = line.Quantity;
                    row.QuantityItemUnit = line.QuantityItemUnit;
                }
                units.push_back(std::move(row));
                unitOf.emplace(unitKey, units.size() - 1);
            } else {
                TMovedUnit &row = units[unit->second];
                row.Quantity += line.Quantity;
                row.QuantityItemUnit += line.QuantityItemUnit;
            }
        }
    }

    // The moved rows, each written once: the new ones in the order the lines created them (their IDs
    // follow that order), the stored ones in the order of their IDs (the table's order).
    const auto byID = [](const auto *A, const auto *B) { return A->ID < B->ID; };
    TSqlQuery insertOnHand(
        FDb, QStringLiteral("INSERT INTO InventoryOnHand (UUID, StoreID, WarehouseID, ItemID,"
                            " ItemCombinationID, Quantity, LastCost, CreationDate, CreationUserID,"
                            " LastUpdate, LastUpdateUserID, RecordStatusID)"
                            " VALUES (?,?,?,?,?,?,?,?,?,?,?,1)"));
    std::vector<const TMovedOnHand *> storedOnHands;
    for (TMovedOnHand &row : onHands) {
        if (row.Created) {
            insertOnHand.Run({row.UUID, row.StoreID, row.WarehouseID, row.ItemID,
                              row.CombinationID ? Variant(row.CombinationID) : Variant::Null(), row.Quantity,
                              row.Cost, now, FCaller.UserID, now, FCaller.UserID});
            row.ID = FDb.LastInsertRowId();
        } else {
            storedOnHands.push_back(&row);
        }
    }
    std::sort(storedOnHands.begin(), storedOnHands.end(), byID);
    TSqlQuery updateOnHand(
        FDb,
        QStringLiteral("UPDATE InventoryOnHand SET Quantity=?, LastUpdate=?, LastUpdateUserID=? WHERE ID=?"));
    for (const TMovedOnHand *row : storedOnHands) {
        updateOnHand.Run({row->Quantity, now, FCaller.UserID, row->ID});
    }

    TSqlQuery insertUnit(
        FDb, QStringLiteral("INSERT INTO InventoryOnHandUnitDetail (UUID, InventoryOnHandID,"
                            " InventoryOnHandUUID, InventoryOnHandDetailID, InventoryOnHandDetailUUID,"
                            " UnitID, Quantity, QuantityItemUnit, CreationDate, CreationUserID,"
                            " LastUpdate, LastUpdateUserID, RecordStatusID)"
                            " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,1)"));
    std::vector<const TMovedUnit *> storedUnits;
    for (const TMovedUnit &row : units) {
        if (row.Created) {
            const TMovedOnHand &onHand = onHands[row.OnHand];
            insertUnit.Run({TSqlDialect::NewUUID(), onHand.ID, onHand.UUID,
                            row.DetailID ? Variant(row.DetailID) : Variant::Null(),
                            row.DetailUUID.isEmpty() ? Variant::Null() : Variant(row.DetailUUID), row.UnitID,
                            row.Quantity, row.QuantityItemUnit, now, FCaller.UserID, now, FCaller.UserID});
        } else {
            storedUnits.push_back(&row);
        }
    }
    std::sort(storedUnits.begin(), storedUnits.end(), byID);
    TSqlQuery updateUnit(FDb,
                         QStringLiteral("UPDATE InventoryOnHandUnitDetail SET Quantity=?, QuantityItemUnit=?,"
                                        " LastUpdate=?, LastUpdateUserID=? WHERE ID=?"));
    for (const TMovedUnit *row : storedUnits) {
        updateUnit.Run({row->Quantity, row->QuantityItemUnit, now, FCaller.UserID, row->ID});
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
