/*
 * Refuses saves that would change a physical inventory already in the applied status, raising
 * business-rule errors that quote the descriptions involved. CheckSave walks the tables of a save
 * document. Header rows are checked against the status stored for their UUID. Upload rows are
 * checked against the stored status of the parent they name, and then by their own UUID through
 * CheckUploads. Adjustment tables are only noted as having rows, and they pass only when exactly
 * one header row is saved and that row sets the applied status. Every lookup runs on the
 * connection given to the constructor.
 */
#include "AppliedInventoryGuard.h"

#include "ServerErrors.h"
#include "SqliteDatabase.h"

namespace {

constexpr qint64 StatusApplied = TSaveDocument::StatusApplied;

// Gives an empty string for a missing field (index below 0) or an empty or null value, and
// otherwise the trimmed text.
QString Text(const VariantList &ARow, int AField) {
    return AField >= 0 && !ARow.at(AField).IsEmptyOrNull() ? ARow.at(AField).ToString().trimmed() : QString();
}

[[noreturn]] void RefuseInventory(const QString &ADescription) {
    RaiseBusinessRule(
        QStringLiteral("El inventario físico \"%1\" ya fue aplicado y no admite cambios").arg(ADescription));
}

[[noreturn]] void RefuseUpload(const QString &AUpload, const QString &AInventory) {
    RaiseBusinessRule(
        QStringLiteral("La carga \"%1\" pertenece al inventario físico \"%2\", que ya fue aplicado"
                       " y no admite cambios")
            .arg(AUpload, AInventory));
}

} // namespace

TAppliedInventoryGuard::TAppliedInventoryGuard(TDatabase &ADb) : FDb(ADb) {}

// When no row is stored, or the stored status is anything other than applied, the call simply
// returns.
void TAppliedInventoryGuard::CheckInventory(const QString &AUUID) {
    TSqlQuery stored(FDb, QStringLiteral("SELECT DocumentStatusID, Description FROM PhysicalInventory"
                                                " WHERE UUID=?"));
    stored.Bind({AUUID.trimmed()});
    if (stored.Step() && stored.Int64(0) == StatusApplied) {
        RefuseInventory(stored.Text(1));
    }
}

// The query is prepared once and bound again for each UUID, and Reset makes it reusable. Empty
// UUIDs are skipped. The refusal quotes the stored descriptions of the upload and of its
// inventory.
void TAppliedInventoryGuard::CheckUploads(const QSet<QString> &AUploadUUIDs) {
    TSqlQuery owner(FDb,
                           QStringLiteral("SELECT U.Description, P.Description FROM PhysicalInventoryUpload U"
                                          " INNER JOIN PhysicalInventory P ON P.UUID=U.PhysicalInventoryUUID"
                                          " WHERE U.UUID=? AND P.DocumentStatusID=?"));
    for (const QString &uuid : AUploadUUIDs) {
        if (uuid.isEmpty()) {
            continue;
        }
        owner.Bind({uuid, StatusApplied});
        if (owner.Step()) {
            RefuseUpload(owner.Text(0), owner.Text(1));
        }
        owner.Reset();
    }
}

void TAppliedInventoryGuard::CheckSave(const QList<TSaveTable> &ATables) {
    int headerRows = 0;
    bool headerApplies = false;
    bool adjustmentRows = false;
    for (const TSaveTable &table : ATables) {
        if (table.Key == QLatin1String("PhysicalInventory")) {
            const int uuidField = table.IndexOf(QStringLiteral("UUID"));
            const int statusField = table.IndexOf(QStringLiteral("DocumentStatusID"));
            TSqlQuery stored(FDb, QStringLiteral("SELECT DocumentStatusID, Description FROM"
                                                        " PhysicalInventory WHERE UUID=?"));
            for (const VariantList &row : table.Rows) {
                ++headerRows;
                // A row counts as applying only when the status field exists, is not null and
                // equals the applied status.
                const bool applies = statusField >= 0 && !row.at(statusField).IsEmptyOrNull() &&
                                     row.at(statusField).ToInt64() == StatusApplied;
                headerApplies = headerApplies || applies;
                stored.Bind({Text(row, uuidField)});
                // A stored applied header refuses every row: a row that itself sets applied gets
                // the retry message, and any other row gets the general refusal.
                if (stored.Step() && stored.Int64(0) == StatusApplied) {
                    // A retry of an adjustments save whose first attempt did reach the server must not post
                    // the movements a second time.
                    if (applies) {
                        RaiseBusinessRule(
                            QStringLiteral("Los ajustes del inventario físico \"%1\" ya fueron aplicados")
                                .arg(stored.Text(1)));
                    }
                    RefuseInventory(stored.Text(1));
                }
                stored.Reset();
            }
        } else if (table.Key == QLatin1String("PhysicalInventoryUpload")) {
            const int uuidField = table.IndexOf(QStringLiteral("UUID"));
            const int parentField = table.IndexOf(QStringLiteral("PhysicalInventoryUUID"));
            TSqlQuery parent(FDb, QStringLiteral("SELECT Description FROM PhysicalInventory"
                                                        " WHERE UUID=? AND DocumentStatusID=?"));
            // These are the incoming uploads' own UUIDs. CheckUploads then refuses any upload
            // whose stored parent is applied, even when the incoming row names a different parent.
            QSet<QString> stored;
            for (const VariantList &row : table.Rows) {
                stored.insert(Text(row, uuidField));
                parent.Bind({Text(row, parentField), StatusApplied});
                if (parent.Step()) {
                    const QString description = Text(row, table.IndexOf(QStringLiteral("Description")));
                    // When the row has no description, its UUID names the upload in the message.
                    RefuseUpload(description.isEmpty() ? Text(row, uuidField) : description, parent.Text(0));
                }
                parent.Reset();
            }
            CheckUploads(stored);
        } else if (TSaveDocument::AdjustmentKeys().contains(table.Key)) {
            // Only whether any adjustment rows exist matters here; they are judged after the loop,
            // so header tables later in the list still count.
            adjustmentRows = adjustmentRows || table.Rows.size() > 0;
        }
    }
    // For example, one header row setting the applied status plus adjustments passes. Adjustments
    // with no header row, with two header rows, or with a header row that does not set applied are
    // refused.
    if (adjustmentRows && (headerRows != 1 || !headerApplies)) {
        RaiseBusinessRule(
            QStringLiteral("Los documentos de ajuste se guardan solo junto con el inventario físico"
                           " que aplican"));
    }
}
