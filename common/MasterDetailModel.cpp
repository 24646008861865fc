/*
 * Exposes two client datasets as a two-level Qt item model: master records as top rows and, below
 * each, the detail records whose key fields give the same key text. Rebuild alone computes the
 * structure, filling FChildren with detail record indexes per master row inside a model reset. It
 * runs after every setter and whenever a connected dataset signals. Index internal ids carry the
 * level, 0 for a master row and master row plus one for a detail row, and index, parent, rowCount
 * and data decode them alike.
 */
#include "MasterDetailModel.h"

#include "DataSetHelpers.h"

#include <QSize>

namespace {
// "ItemID; UnitID" gives ["ItemID", "UnitID"]; empty pieces between separators are dropped.
QStringList SplitKeys(const QString &AFields)
{
    QStringList keys;
    for (const QString &part : AFields.split(u';', Qt::SkipEmptyParts)) {
        keys.append(part.trimmed());
    }
    return keys;
}

// Tries the dataset's exact lookup first and falls back to FindFieldEx. A missing dataset yields
// nullptr, which callers treat as a Null value or an absent field.
TField *Resolve(TClientDataSet *ADataSet, const QString &AName)
{
    if (!ADataSet) {
        return nullptr;
    }
    if (TField *field = ADataSet->FindField(AName)) {
        return field;
    }
    return FindFieldEx(ADataSet, AName);
}
} // namespace

TMasterDetailModel::TMasterDetailModel(QObject *AParent) : QAbstractItemModel(AParent) {}

// Old connections are cut before new ones are made, so a replaced dataset no longer triggers
// Rebuild. Every signal kept here, destruction included, leads to a full rebuild.
void TMasterDetailModel::Connect(TClientDataSet *ADataSet, QList<QMetaObject::Connection> &AConnections)
{
    for (const auto &connection : AConnections) {
        disconnect(connection);
    }
    AConnections.clear();
    if (!ADataSet) {
        return;
    }
    AConnections << connect(ADataSet, &TClientDataSet::DataSetChanged, this, [this]() { Rebuild(); });
    AConnections << connect(ADataSet, &TClientDataSet::RecordChanged, this, [this]() { Rebuild(); });
    AConnections << connect(ADataSet, &QObject::destroyed, this, [this]() { Rebuild(); });
}

void TMasterDetailModel::SetMaster(TClientDataSet *ADataSet, const QList<TGridColumn> &AColumns)
{
    FMaster = ADataSet;
    FMasterColumns = AColumns;
    Connect(ADataSet, FMasterConnections);
    Rebuild();
}

void TMasterDetailModel::SetDetail(TClientDataSet *ADataSet, const QList<TGridColumn> &AColumns)
{
    FDetail = ADataSet;
    FDetailColumns = AColumns;
    Connect(ADataSet, FDetailConnections);
    Rebuild();
}

// Both lists are replaced together. Rebuild pairs them by position and links nothing unless they
// have the same nonzero length.
void TMasterDetailModel::SetKeyFields(const QString &AMasterFields, const QString &ADetailFields)
{
    FMasterKeys = SplitKeys(AMasterFields);
    FDetailKeys = SplitKeys(ADetailFields);
    Rebuild();
}

bool TMasterDetailModel::Disabled() const
{
    return (FMaster && FMaster->ControlsDisabled()) || (FDetail && FDetail->ControlsDisabled());
}

// Each field adds its text and a 0x1f separator, so keys 3 and KG give 3, 0x1f, KG, 0x1f. The
// separator keeps ("AB", "C") apart from ("A", "BC"), and Null adds 0x01 so it differs from an
// empty string. A name that does not resolve counts as Null.
QString TMasterDetailModel::KeyOf(TClientDataSet *ADataSet, const QStringList &AFields, int ARecordIndex) const
{
    QString key;
    for (const QString &name : AFields) {
        TField *field = Resolve(ADataSet, name);
        const Variant value = field ? ADataSet->ValueAt(ARecordIndex, field) : Variant::Null();
        // Numbers of any storage compare by their value: 3, 3.0 and "3" give the same key.
        if (value.IsNull()) {
            key += QStringLiteral("\x01");
        } else if (value.IsNumeric()) {
            key += QString::number(static_cast<double>(value.ToDecimal()), 'g', 17);
        } else {
            key += value.ToString();
        }
        key += QChar(0x1f);
    }
    return key;
}

void TMasterDetailModel::Rebuild()
{
    // While either dataset has its controls disabled, the model is not reset and keeps its
    // previous rows until a later signal calls Rebuild again.
    if (Disabled()) {
        return;
    }
    beginResetModel();
    FChildren.clear();
    // A missing or inactive master gives no rows. FChildren is sized to match, so every master row
    // has an entry, empty by default.
    FMasterCount = FMaster && FMaster->Active() ? FMaster->RecordCount() : 0;
    FChildren.resize(FMasterCount);
    // Without an active detail, or with unequal key lists, every master row stays without
    // children.
    if (FDetail && FDetail->Active() && !FMasterKeys.isEmpty() && FMasterKeys.size() == FDetailKeys.size()) {
        // One pass groups detail records by key, then each master row takes its list by lookup.
        // This costs M + D key builds instead of M x D comparisons. Master rows with equal keys
        // share the same children, and detail records matching no master appear nowhere.
        QHash<QString, QList<int>> byKey;
        for (int i = 0; i < FDetail->RecordCount(); ++i) {
            byKey[KeyOf(FDetail, FDetailKeys, i)].append(i);
        }
        for (int row = 0; row < FMasterCount; ++row) {
            FChildren[row] = byKey.value(KeyOf(FMaster, FMasterKeys, row));
        }
    }
    endResetModel();
}

int TMasterDetailModel::DetailRecordIndex(const QModelIndex &AIndex) const
{
    if (!IsDetail(AIndex)) {
        return -1;
    }
    // A stale index from before a rebuild can point past the current lists, so both levels are
    // bounds-checked.
    const int master = static_cast<int>(AIndex.internalId()) - 1;
    if (master < 0 || master >= FChildren.size() || AIndex.row() >= FChildren[master].size()) {
        return -1;
    }
    return FChildren[master][AIndex.row()];
}

// A detail index stores its master's row plus one, so a child of master row 4 carries id 5 and id
// 0 is free to mean a top row.
QModelIndex TMasterDetailModel::index(int ARow, int AColumn, const QModelIndex &AParent) const
{
    if (!hasIndex(ARow, AColumn, AParent)) {
        return {};
    }
    if (!AParent.isValid()) {
        return createIndex(ARow, AColumn, quintptr(0));
    }
    return createIndex(ARow, AColumn, quintptr(AParent.row() + 1));
}

QModelIndex TMasterDetailModel::parent(const QModelIndex &AChild) const
{
    if (!AChild.isValid() || AChild.internalId() == 0) {
        return {};
    }
    return createIndex(static_cast<int>(AChild.internalId()) - 1, 0, quintptr(0));
}

int TMasterDetailModel::rowCount(const QModelIndex &AParent) const
{
    if (!AParent.isValid()) {
        return FMasterCount;
    }
    // Only column 0 of a master row reports children; detail rows and other columns report none.
    if (AParent.internalId() == 0 && AParent.column() == 0 && AParent.row() < FChildren.size()) {
        return static_cast<int>(FChildren[AParent.row()].size());
    }
    return 0;
}

int TMasterDetailModel::columnCount(const QModelIndex &AParent) const
{
    if (!AParent.isValid()) {
        return static_cast<int>(FMasterColumns.size());
    }
    if (AParent.internalId() == 0) {
        return static_cast<int>(FDetailColumns.size());
    }
    return 0;
}

QVariant TMasterDetailModel::data(const QModelIndex &AIndex, int ARole) const
{
    if (!AIndex.isValid() || !checkIndex(AIndex) || Disabled()) {
        return {};
    }
    const bool detail = IsDetail(AIndex);
    TClientDataSet *dataSet = detail ? FDetail : FMaster;
    const QList<TGridColumn> &columns = detail ? FDetailColumns : FMasterColumns;
    if (!dataSet || !dataSet->Active() || AIndex.column() >= columns.size()) {
        return {};
    }
    const TGridColumn &column = columns[AIndex.column()];
    TField *field = Resolve(dataSet, column.FieldName);
    // Alignment is answered before the record check, from the column and the field, even when no
    // field was found.
    if (ARole == Qt::TextAlignmentRole) {
        return QVariant::fromValue(TDataSetModel::CellAlignment(column, field));
    }
    const int recordIndex = detail ? DetailRecordIndex(AIndex) : AIndex.row();
    if (!field || recordIndex < 0 || recordIndex >= dataSet->RecordCount()) {
        return {};
    }
    // Conversion errors do not escape to the view: the display role shows the exception message
    // and other roles get nothing.
    try {
        switch (ARole) {
        case Qt::DisplayRole:
            return TDataSetModel::CellText(dataSet, column, field, recordIndex, false, AIndex.row());
        case Qt::EditRole: {
            const Variant value = dataSet->ValueAt(recordIndex, field);
            return value.IsNull() ? QVariant() : value.ToQVariant();
        }
        case TDataSetModel::ValueRole: return QVariant::fromValue(dataSet->ValueAt(recordIndex, field));
        default: return {};
        }
    } catch (const Exception &e) {
        return ARole == Qt::DisplayRole ? QVariant(e.Message()) : QVariant();
    }
}

QVariant TMasterDetailModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    // Only horizontal headers exist, and they describe the master columns. A caption wins, then
    // the field's display label, then the raw field name.
    if (AOrientation != Qt::Horizontal || ASection < 0 || ASection >= FMasterColumns.size()) {
        return {};
    }
    const TGridColumn &column = FMasterColumns[ASection];
    switch (ARole) {
    case Qt::DisplayRole: {
        if (!column.Caption.isEmpty()) {
            return column.Caption;
        }
        const TField *field = Resolve(FMaster, column.FieldName);
        return field ? field->DisplayLabel() : column.FieldName;
    }
    case Qt::SizeHintRole: return column.Width > 0 ? QVariant(QSize(column.Width, 0)) : QVariant();
    default: return {};
    }
}

Qt::ItemFlags TMasterDetailModel::flags(const QModelIndex &AIndex) const
{
    if (!AIndex.isValid() || !checkIndex(AIndex)) {
        return Qt::NoItemFlags;
    }
    // No edit flag is ever set, so the model stays read-only.
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (IsDetail(AIndex)) {
        result |= Qt::ItemNeverHasChildren;
    }
    return result;
}
