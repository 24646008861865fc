// The comparison run of a physical inventory: the counted lines of its uploads matched to the rows of its
// theoretical copy.

#include "PhysicalInventoryService.h"

#include "AppliedInventoryGuard.h"
#include "MovedSinceCopy.h"
#include "ServerErrors.h"
#include "SqlDialect.h"
#include "SqliteDatabase.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <sqlite3.h>
#include <vector>

namespace {

// Item, combination and trace data (trimmed, upper case) of a comparison row or a counted line.
struct TTraceKey {
    qint64 ItemID = 0;
    qint64 CombinationID = 0;
    QString Serial;
    QString Batch;
    QString CustomsInfo;

    bool operator==(const TTraceKey &AOther) const = default;
};

size_t qHash(const TTraceKey &AKey, size_t ASeed = 0) {
    return qHashMulti(ASeed, AKey.ItemID, AKey.CombinationID, AKey.Serial, AKey.Batch, AKey.CustomsInfo);
}

// Item and serial of a counted serial number.
using TSerialKey = std::pair<qint64, QString>;

// Adds `AKey` to `ASet`; false when it was there already.
bool Insert(QSet<TSerialKey> &ASet, TSerialKey AKey) {
    const qsizetype before = ASet.size();
    ASet.insert(std::move(AKey));
    return ASet.size() != before;
}

// Most rows carry no trace data: the empty text then costs no allocation.
QString TraceText(const TSqlStatement &AStatement, int AIndex) {
    if (AStatement.IsNull(AIndex)) {
        return {};
    }
    const QString text = AStatement.Text(AIndex);
    return text.isEmpty() ? text : text.trimmed().toUpper();
}

// The counted quantities of the copy's rows while one run writes them: the SQL function
// "KolmCountedQuantity(ID, base, origin)" gives a row's count (in its unit, or in base units when `base` is
// 1) and 0 for a row nobody counted, and notes the rows an earlier run added (`origin` 2), which the run
// then removes. Registered on the writing connection for the run only.
struct TCountedRows {
    QHash<qint64, std::pair<double, double>> Counts;
    std::vector<qint64> Added;
    // The row asked for last and its counts (nullptr: nobody counted it): both columns of a row ask in
    // turn, so the second finds it here.
    qint64 LastID = -1;
    const std::pair<double, double> *Last = nullptr;
};

void CountedQuantityFunction(sqlite3_context *AContext, int, sqlite3_value **AArgs) {
    auto *counted = static_cast<TCountedRows *>(sqlite3_user_data(AContext));
    const qint64 id = sqlite3_value_int64(AArgs[0]);
    if (sqlite3_value_type(AArgs[2]) == SQLITE_INTEGER && sqlite3_value_int64(AArgs[2]) == 2 &&
        sqlite3_value_int(AArgs[1]) == 0) {
        counted->Added.push_back(id);
    }
    if (id != counted->LastID) {
        const auto found = counted->Counts.constFind(id);
        counted->LastID = id;
        counted->Last = found == counted->Counts.constEnd() ? nullptr : &found.value();
    }
    if (!counted->Last) {
        sqlite3_result_int(AContext, 0);
        return;
    }
    sqlite3_result_double(AContext,
                          sqlite3_value_int(AArgs[1]) == 1 ? counted->Last->second : counted->Last->first);
}

class TCountedFunctionScope {
public:
    TCountedFunctionScope(sqlite3 *ADb, TCountedRows *ARows) : FDb(ADb) {
        if (sqlite3_create_function_v2(FDb, "KolmCountedQuantity", 3, SQLITE_UTF8, ARows,
                                       CountedQuantityFunction, nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw ESqliteError(QString::fromUtf8(sqlite3_errmsg(FDb)));
        }
    }
    ~TCountedFunctionScope() {
        sqlite3_create_function_v2(FDb, "KolmCountedQuantity", 3, SQLITE_UTF8, nullptr, nullptr, nullptr,
                                   nullptr, nullptr);
    }
    TCountedFunctionScope(const TCountedFunctionScope &) = delete;
    TCountedFunctionScope &operator=(const TCountedFunctionScope &) = delete;

private:
    sqlite3 *FDb;
};

} // namespace

void TPhysicalInventoryService::WriteCountsThroughTable(
    const QHash<qint64, std::pair<double, double>> &ACounts, const QString &AUUID, const QString &ANow) {
    // A store without functions of the server's own: the counts go into a temporary table that one
    // UPDATE joins; rows nobody counted read 0.
    FDb.Exec(QStringLiteral("CREATE TEMPORARY TABLE IF NOT EXISTS KolmCounted (ID BIGINT PRIMARY KEY,"
                            " Quantity DOUBLE PRECISION, QuantityBase DOUBLE PRECISION)"));
    FDb.Exec(QStringLiteral("DELETE FROM KolmCounted"));
    TSqlQuery add(FDb, QStringLiteral("INSERT INTO KolmCounted (ID, Quantity, QuantityBase) VALUES (?,?,?)"));
    for (auto it = ACounts.constBegin(); it != ACounts.constEnd(); ++it) {
        add.Run({it.key(), it->first, it->second});
    }
    TSqlQuery update(FDb, QStringLiteral("UPDATE InventoryOnHandUnitDetailCompare SET"
                                         " Quantity2Compare=COALESCE(c.Quantity,0),"
                                         " Quantity2CompareBaseUnit=COALESCE(c.QuantityBase,0),"
                                         " LastUpdate=?, LastUpdateUserID=?"
                                         " FROM InventoryOnHandUnitDetailCompare t LEFT JOIN KolmCounted c"
                                         " ON c.ID=t.ID WHERE t.ID=InventoryOnHandUnitDetailCompare.ID"
                                         " AND t.PhysicalInventoryUUID=?"));
    update.Run({ANow, FCaller.UserID, AUUID});
    FDb.Exec(QStringLiteral("DELETE FROM KolmCounted"));
}

void TPhysicalInventoryService::ExecuteCompare(const QString &APhysicalInventoryUUID) {
    const QString uuid = APhysicalInventoryUUID.trimmed();
    TSqlTransaction transaction(FDb);
    TAppliedInventoryGuard(FDb).CheckInventory(uuid);
    qint64 physicalInventoryID = 0;
    {
        TSqlQuery head(FDb,
                       QStringLiteral("SELECT ID FROM PhysicalInventory WHERE UUID=? AND RecordStatusID<>2"));
        head.Bind({uuid});
        if (!head.Step()) {
            RaiseBusinessRule(
                QStringLiteral("El inventario físico %1 no existe").arg(APhysicalInventoryUUID));
        }
        physicalInventoryID = head.Int64(0);
    }
    const QString now = NowText();
    if (FDb.Kind() != TDatabaseKind::Sqlite) {
        // A new run starts from the copy alone: rows added by an earlier run go (on SQLite the pass that
        // writes the counts finds them, below).
        TSqlQuery removeAdded(FDb, QStringLiteral("DELETE FROM InventoryOnHandUnitDetailCompare"
                                                  " WHERE PhysicalInventoryUUID=? AND CompareOrigin=2"));
        removeAdded.Run({uuid});
    }

    // The counted lines with what matching them needs, in line order (the order in which a serial counted
    // twice counts once, sums add up and rows the copy lacks take their first line's data). The rest of a
    // line (its trace and stock data, its cost) is read only for the first line of a row the copy lacks,
    // which is rare. They are read in the index's order and put in line order here, which is cheaper than
    // SQLite's sort.
    struct TLine {
        qint64 ID;
        qint64 ItemID;
        qint64 CombinationID;
        qint64 UnitID;
        qint64 BaseUnitID;
        double Quantity;
        double QuantityItemUnit;
        bool HasQuantityItemUnit;
        bool UseSerial;
        QString Serial;
        QString Batch;
        QString CustomsInfo;
    };
    std::vector<TLine> countedLines;
    {
        TSqlQuery lines(
            FDb,
            QStringLiteral(
                "SELECT D.ID, D.ItemID, COALESCE(D.ItemCombinationID,0), D.UnitID,"
                " COALESCE(D.Quantity,0), D.QuantityItemUnit, D.Serial, D.Batch, D.CustomsInfo,"
                " I.UnitID, COALESCE(I.UseSerial,0)"
                " FROM PhysicalInventoryUploadDetail D"
                " INNER JOIN PhysicalInventoryUpload U ON U.UUID=D.PhysicalInventoryUploadUUID"
                " INNER JOIN Item I ON I.ID=D.ItemID"
                " WHERE U.PhysicalInventoryUUID=? AND U.RecordStatusID<>2 AND D.RecordStatusID<>2"),
            TSqlQuery::TRows::Many);
        lines.Bind({uuid});
        bool ordered = true;
        while (lines.Step()) {
            TLine line{lines.Int64(0),
                       lines.Int64(1),
                       lines.Int64(2),
                       lines.Int64(3),
                       lines.Int64(9),
                       lines.Double(4),
                       lines.IsNull(5) ? 0.0 : lines.Double(5),
                       !lines.IsNull(5),
                       lines.Int64(10) == 1,
                       TraceText(lines, 6),
                       TraceText(lines, 7),
                       TraceText(lines, 8)};
            ordered = ordered && (countedLines.empty() || countedLines.back().ID < line.ID);
            countedLines.push_back(std::move(line));
        }
        if (!ordered) {
            std::sort(countedLines.begin(), countedLines.end(),
                      [](const TLine &A, const TLine &B) { return A.ID < B.ID; });
        }
    }

    struct TCopyRow {
        qint64 ID;
        qint64 UnitID;
        double Quantity;
        double QuantityItemUnit;
        double Counted = 0;
        double CountedBase = 0;
        bool Touched = false;
        // The next row with the same trace key, in ID order; -1 at the end.
        int Next = -1;
    };
    std::vector<TCopyRow> copyRows;
    // First and last row of each trace key.
    QHash<TTraceKey, std::pair<int, int>> byTrace;
    {
        // The rows of the counted items, in the index's order; the rows an earlier run added are left out
        // of matching (a new run starts from the copy alone) and go before this run adds its own. On SQLite
        // the pass that writes the counts finds them all (the rows of items no longer counted too), so no
        // statement reads every row just for them.
        std::vector<std::pair<TCopyRow, TTraceKey>> rows;
        TSqlQuery read(
            FDb,
            QStringLiteral(
                "SELECT ID, CASE WHEN CompareOrigin=2 THEN 1 ELSE 0 END, ItemID,"
                " COALESCE(ItemCombinationID,0), UnitID, COALESCE(Quantity,0),"
                " COALESCE(QuantityItemUnit,0), Serial, Batch, CustomsInfo"
                " FROM InventoryOnHandUnitDetailCompare WHERE PhysicalInventoryUUID=?1 AND ItemID IN"
                " (SELECT D.ItemID FROM PhysicalInventoryUploadDetail D"
                " INNER JOIN PhysicalInventoryUpload U ON U.UUID=D.PhysicalInventoryUploadUUID"
                " WHERE U.PhysicalInventoryUUID=?1 AND U.RecordStatusID<>2 AND D.RecordStatusID<>2)"),
            TSqlQuery::TRows::Many);
        read.Bind({uuid});
        while (read.Step()) {
            if (read.Int64(1) == 1) {
                continue;
            }
            rows.push_back({TCopyRow{read.Int64(0), read.Int64(4), read.Double(5), read.Double(6)},
                            TTraceKey{read.Int64(2), read.Int64(3), TraceText(read, 7), TraceText(read, 8),
                                      TraceText(read, 9)}});
        }
        read.Reset();
        // The rows of one trace key are chained in ID order: the first is the row a line in another unit
        // goes to.
        std::sort(rows.begin(), rows.end(),
                  [](const auto &A, const auto &B) { return A.first.ID < B.first.ID; });
        copyRows.reserve(rows.size());
        byTrace.reserve(qsizetype(rows.size()));
        for (auto &[row, key] : rows) {
            const int index = int(copyRows.size());
            copyRows.push_back(row);
            const auto found = byTrace.find(key);
            if (found == byTrace.end()) {
                byTrace.insert(std::move(key), {index, index});
            } else {
                copyRows[size_t(found->second)].Next = index;
                found->second = index;
            }
        }
    }

    // Counted items that the copy lacks get rows of their own, one per trace data and unit.
    struct TAddedRow {
        VariantList Values;
        double Counted = 0;
        double CountedBase = 0;
    };
    QHash<std::pair<TTraceKey, qint64>, int> addedIndex;
    std::vector<TAddedRow> added;

    TSqlQuery line(
        FDb,
        QStringLiteral(
            "SELECT COALESCE(NULLIF(D.Cost,0), I.LastCost, 0), D.ItemCombinationDescription, D.Serial,"
            " D.SerialGroup, D.Batch, D.CustomsName, D.CustomsNumber, D.CustomsInfo, D.CustomsInfoDate,"
            " D.ExpirationDate, D.FabricationDate, D.FirstReceivedDate, D.FabricationSite,"
            " D.InventoryOnHandID, D.InventoryOnHandUUID, D.InventoryOnHandDetailID,"
            " D.InventoryOnHandDetailUUID, D.InventoryOnHandUnitDetailID, D.InventoryOnHandUnitDetailUUID"
            " FROM PhysicalInventoryUploadDetail D INNER JOIN Item I ON I.ID=D.ItemID WHERE D.ID=?"));
    // A serial is one unit: should two lines count the same one, the first (in ID order) counts it.
    QSet<TSerialKey> countedSerials;
    for (TLine &counted : countedLines) {
        const qint64 itemID = counted.ItemID;
        if (counted.UseSerial && !counted.Serial.isEmpty() &&
            !Insert(countedSerials, {itemID, counted.Serial})) {
            continue;
        }
        const qint64 combinationID = counted.CombinationID;
        const qint64 unitID = counted.UnitID;
        const double quantity = counted.Quantity;
        const qint64 baseUnitID = counted.BaseUnitID;
        // A line whose base quantity is missing is converted here.
        double quantityBase =
            counted.HasQuantityItemUnit ? counted.QuantityItemUnit : quantity * UnitFactor(itemID, unitID);
        if (unitID == baseUnitID && !counted.HasQuantityItemUnit) {
            quantityBase = quantity;
        }
        TTraceKey key{itemID, combinationID, std::move(counted.Serial), std::move(counted.Batch),
                      std::move(counted.CustomsInfo)};
        const auto candidates = byTrace.constFind(key);
        if (candidates != byTrace.constEnd()) {
            // The copy's row in the line's unit, else the first row of the same trace data.
            int chosen = candidates->first;
            for (int candidate = candidates->first; candidate >= 0;
                 candidate = copyRows[size_t(candidate)].Next) {
                if (copyRows[size_t(candidate)].UnitID == unitID) {
                    chosen = candidate;
                    break;
                }
            }
            TCopyRow &row = copyRows[size_t(chosen)];
            double counted = quantity;
            if (row.UnitID != unitID) {
                // Converted to the row's unit through the row's own factor, or the item's conversions.
                double factor = row.Quantity != 0 ? row.QuantityItemUnit / row.Quantity : 0;
                if (factor == 0) {
                    factor = UnitFactor(itemID, row.UnitID);
                }
                counted = factor != 0 ? quantityBase / factor : quantityBase;
            }
            row.Counted += counted;
            row.CountedBase += quantityBase;
            row.Touched = true;
            continue;
        }
        auto addedKey = std::make_pair(std::move(key), unitID);
        auto it = addedIndex.find(addedKey);
        if (it == addedIndex.end()) {
            TAddedRow row;
            line.Bind({counted.ID});
            if (!line.Step()) {
                throw EStoreError(QStringLiteral("La línea %1 de la carga ya no existe").arg(counted.ID));
            }
            const auto value = [&](int AIndex) {
                return line.IsNull(AIndex) ? Variant::Null() : line.Value(AIndex);
            };
            const auto trace = [&](int AIndex) {
                const QString text = line.IsNull(AIndex) ? QString() : line.Text(AIndex);
                return text.isEmpty() ? Variant::Null() : Variant(text);
            };
            row.Values = {TSqlDialect::NewUUID(),
                          physicalInventoryID,
                          uuid,
                          itemID,
                          combinationID ? Variant(combinationID) : Variant::Null(),
                          value(1),
                          unitID,
                          baseUnitID,
                          line.Double(0),
                          trace(2),
                          value(3),
                          trace(4),
                          value(5),
                          value(6),
                          trace(7),
                          value(8),
                          value(9),
                          value(10),
                          value(11),
                          value(12),
                          value(13),
                          value(14),
                          value(15),
                          value(16),
                          value(17),
                          value(18)};
            line.Reset();
            it = addedIndex.insert(std::move(addedKey), int(added.size()));
            added.push_back(std::move(row));
        }
        TAddedRow &row = added[size_t(*it)];
        row.Counted += quantity;
        row.CountedBase += quantityBase;
    }

    // One pass over the document's rows: the counted ones take their counts, every other one 0, and all
    // of them the time and user of this run.
    {
        TCountedRows counted;
        counted.Counts.reserve(qsizetype(copyRows.size()));
        for (const TCopyRow &row : copyRows) {
            if (row.Touched) {
                counted.Counts.insert(row.ID, {row.Counted, row.CountedBase});
            }
        }
        if (FDb.Kind() == TDatabaseKind::Sqlite) {
            {
                TCountedFunctionScope function(static_cast<TSqliteDatabase &>(FDb).Handle(), &counted);
                TSqlQuery update(
                    FDb, QStringLiteral("UPDATE InventoryOnHandUnitDetailCompare SET"
                                        " Quantity2Compare=KolmCountedQuantity(ID,0,CompareOrigin),"
                                        " Quantity2CompareBaseUnit=KolmCountedQuantity(ID,1,CompareOrigin),"
                                        " LastUpdate=?, LastUpdateUserID=? WHERE PhysicalInventoryUUID=?"));
                update.Run({now, FCaller.UserID, uuid});
            }
            if (!counted.Added.empty()) {
                TSqlQuery remove(FDb,
                                 QStringLiteral("DELETE FROM InventoryOnHandUnitDetailCompare WHERE ID=?"));
                for (const qint64 id : counted.Added) {
                    remove.Run({id});
                }
            }
        } else {
            WriteCountsThroughTable(counted.Counts, uuid, now);
        }
    }

    TSqlQuery insert(
        FDb, QStringLiteral(
                 "INSERT INTO InventoryOnHandUnitDetailCompare (UUID, PhysicalInventoryID,"
                 " PhysicalInventoryUUID, ItemID, ItemCombinationID, ItemCombinationDescription, UnitID,"
                 " BaseUnitID, Cost, Serial, SerialGroup, Batch, CustomsName, CustomsNumber, CustomsInfo,"
                 " CustomsInfoDate, ExpirationDate, FabricationDate, FirstReceivedDate, FabricationSite,"
                 " InventoryOnHandID, InventoryOnHandUUID, InventoryOnHandDetailID,"
                 " InventoryOnHandDetailUUID, InventoryOnHandUnitDetailID, InventoryOnHandUnitDetailUUID,"
                 " CompareOrigin, Quantity, QuantityItemUnit, Quantity2Compare, Quantity2CompareBaseUnit,"
                 " CreationDate, CreationUserID, LastUpdate, LastUpdateUserID, RecordStatusID)"
                 " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,2,0,0,?,?,?,?,?,?,1)"));
    for (const TAddedRow &row : added) {
        VariantList values = row.Values;
        values << row.Counted << row.CountedBase << now << FCaller.UserID << now << FCaller.UserID;
        insert.Run(values);
    }
    TMovedSinceCopy(FDb).Fill(uuid, now);
    transaction.Commit();
}
