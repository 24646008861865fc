/*
 * Exposes a client dataset as a Qt table model. Rows are the dataset's records plus, while a
 * record is being inserted, one extra row at the insert position. Columns come from the
 * TGridColumn list and are resolved to fields by name on every access. SetDataSet wires the
 * dataset's signals to Reset, OnRecordChanged and OnScrolled, which keep the cached FRowCount,
 * FInsertRow and FLastCurrent in step with the dataset. MapRow turns a model row into a record
 * index or the edit buffer, and data, ValueAt, SetCurrentRow and setData all read or write through
 * it.
 */
#include "DataSetModel.h"

#include "DataSetHelpers.h"
#include "FormatFloat.h"

#include <QSize>

namespace {
// Integer, Float and Extended storage kinds count as numeric, which is what right-aligns a column
// by default.
bool IsNumeric(const TField *AField)
{
    const TStorageKind kind = StorageKindOf(AField->DataType());
    return kind == TStorageKind::Integer || kind == TStorageKind::Float || kind == TStorageKind::Extended;
}

// Tries the dataset's own FindField first and falls back to FindFieldEx only when that finds
// nothing; a null dataset yields no field.
TField *ResolveField(TClientDataSet *ADataSet, const QString &AName)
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

TDataSetModel::TDataSetModel(QObject *AParent) : QAbstractTableModel(AParent) {}

// The whole rebinding sits inside one reset, so views never see rows of the old dataset through
// the new one. Old connections are dropped first so a previous dataset's signals stop reaching
// this model.
void TDataSetModel::SetDataSet(TClientDataSet *ADataSet)
{
    beginResetModel();
    for (const auto &connection : FConnections) {
        disconnect(connection);
    }
    FConnections.clear();
    FDataSet = ADataSet;
    if (ADataSet) {
        FConnections << connect(ADataSet, &TClientDataSet::DataSetChanged, this, [this]() { Reset(); });
        FConnections << connect(ADataSet, &TClientDataSet::StateChanged, this, [this]() {
            // Entering or leaving insert adds or removes the new record's row.
            if ((FDataSet && FDataSet->InsertIndex() != FInsertRow)) {
                Reset();
            }
        });
        FConnections << connect(ADataSet, &TClientDataSet::RecordChanged, this,
                                [this](int AIndex) { OnRecordChanged(AIndex); });
        FConnections << connect(ADataSet, &TClientDataSet::Scrolled, this, [this]() { OnScrolled(); });
        // FDataSet is a QPointer and becomes null once the dataset dies, so this handler only
        // zeroes the cached shape and never touches the dataset.
        FConnections << connect(ADataSet, &QObject::destroyed, this, [this]() {
            beginResetModel();
            FRowCount = 0;
            FInsertRow = -1;
            endResetModel();
        });
    }
    // The cached shape is taken after the connections exist, so a change arriving from here on is
    // compared against these values.
    FRowCount = LiveRowCount();
    FInsertRow = FDataSet ? FDataSet->InsertIndex() : -1;
    FLastCurrent = CurrentRow();
    endResetModel();
}

void TDataSetModel::SetColumns(const QList<TGridColumn> &AColumns)
{
    beginResetModel();
    FColumns = AColumns;
    endResetModel();
}

// The new column always goes at the end, and its index is the old count; with 3 columns the call
// returns 3.
int TDataSetModel::AddColumn(const TGridColumn &AColumn)
{
    const int index = static_cast<int>(FColumns.size());
    beginInsertColumns(QModelIndex(), index, index);
    FColumns.append(AColumn);
    endInsertColumns();
    return index;
}

TField *TDataSetModel::FieldOfColumn(int AColumn) const
{
    if (AColumn < 0 || AColumn >= FColumns.size()) {
        return nullptr;
    }
    return ResolveField(FDataSet, FColumns[AColumn].FieldName);
}

// Matches names case-insensitively, and the first matching column wins when two show the same
// field.
int TDataSetModel::ColumnOfField(const QString &AFieldName) const
{
    for (int i = 0; i < FColumns.size(); ++i) {
        if (FColumns[i].FieldName.compare(AFieldName, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

// One extra row for a pending insert; 10 records with an insert under way give 11 rows, and an
// inactive dataset gives 0.
int TDataSetModel::LiveRowCount() const
{
    if (!FDataSet || !FDataSet->Active()) {
        return 0;
    }
    return FDataSet->RecordCount() + (FDataSet->InsertIndex() >= 0 ? 1 : 0);
}

void TDataSetModel::Reset()
{
    // While controls are disabled the cached shape is kept as it is; the reset expected from
    // EnableControls brings the model up to date.
    if (FDataSet && FDataSet->ControlsDisabled()) {
        return;
    }
    beginResetModel();
    FRowCount = LiveRowCount();
    FInsertRow = FDataSet ? FDataSet->InsertIndex() : -1;
    endResetModel();
    // Called after the reset so CurrentRowChanged still fires when the current row moved as part
    // of the change.
    OnScrolled();
}

void TDataSetModel::OnRecordChanged(int AIndex)
{
    if (!FDataSet || FDataSet->ControlsDisabled() || FColumns.isEmpty()) {
        return;
    }
    // A changed row count or insert position shifts rows, so a single-row update would point at
    // the wrong row and a full reset is needed instead.
    if (LiveRowCount() != FRowCount || FDataSet->InsertIndex() != FInsertRow) {
        Reset();
        return;
    }
    // Record indexes of the dataset are model rows, except after the row of a record being inserted.
    int row = AIndex;
    if (FInsertRow >= 0 && AIndex > FInsertRow) {
        row = AIndex + 1;
    }
    // Indexes outside the cached rows are ignored rather than emitted as invalid model indexes.
    if (row >= 0 && row < FRowCount) {
        emit dataChanged(index(row, 0), index(row, static_cast<int>(FColumns.size()) - 1));
    }
}

void TDataSetModel::OnScrolled()
{
    const int row = CurrentRow();
    // Emits only on a real move, so repeated scroll signals onto the same row stay silent.
    if (row != FLastCurrent) {
        FLastCurrent = row;
        emit CurrentRowChanged(row);
    }
}

bool TDataSetModel::MapRow(int ARow, int &ARecordIndex, bool &ABuffer) const
{
    ABuffer = false;
    ARecordIndex = -1;
    // Rows are checked against the cached FRowCount, while the insert position below is read live
    // from the dataset.
    if (!FDataSet || !FDataSet->Active() || FDataSet->ControlsDisabled() || ARow < 0 || ARow >= FRowCount) {
        return false;
    }
    const int insertRow = FDataSet->InsertIndex();
    if (insertRow >= 0) {
        if (ARow == insertRow) {
            ABuffer = true;
            return true;
        }
        // With the insert at row 3, row 3 is the buffer, row 5 maps to record 4 and row 1 stays
        // record 1.
        ARecordIndex = ARow > insertRow ? ARow - 1 : ARow;
    } else {
        ARecordIndex = ARow;
    }
    // Guards against a cached row count that is larger than the records the dataset now holds.
    return ARecordIndex < FDataSet->RecordCount();
}

int TDataSetModel::CurrentRow() const
{
    if (!FDataSet || !FDataSet->Active()) {
        return -1;
    }
    // While inserting, the new record's row is the current one, whatever record the dataset was on
    // before.
    if (FDataSet->InsertIndex() >= 0) {
        return FDataSet->InsertIndex();
    }
    return FDataSet->CurrentIndex();
}

void TDataSetModel::SetCurrentRow(int ARow)
{
    int recordIndex = -1;
    bool buffer = false;
    // The insert row has no stored record to move to, so it is ignored, as is any row MapRow
    // refuses.
    if (!MapRow(ARow, recordIndex, buffer) || buffer) {
        return;
    }
    // SetRecNo counts from 1, so model row 0 becomes record number 1.
    FDataSet->SetRecNo(recordIndex + 1);
}

Variant TDataSetModel::ValueAt(int ARow, int AColumn) const
{
    int recordIndex = -1;
    bool buffer = false;
    TField *field = FieldOfColumn(AColumn);
    if (!field || !MapRow(ARow, recordIndex, buffer)) {
        return Variant::Null();
    }
    return buffer ? FDataSet->ValueOfBuffer(field) : FDataSet->ValueAt(recordIndex, field);
}

Decimal TDataSetModel::ColumnSum(int AColumn) const
{
    Decimal sum = 0;
    TField *field = FieldOfColumn(AColumn);
    // Sums the stored records only; the record being inserted and Null values add nothing.
    if (!field || !FDataSet || !FDataSet->Active()) {
        return sum;
    }
    for (int i = 0; i < FDataSet->RecordCount(); ++i) {
        const Variant value = FDataSet->ValueAt(i, field);
        if (!value.IsNull()) {
            sum += value.ToDecimal();
        }
    }
    return sum;
}

int TDataSetModel::rowCount(const QModelIndex &AParent) const
{
    // The model is flat: no index has children, so any valid parent has 0 rows and 0 columns.
    return AParent.isValid() ? 0 : FRowCount;
}

int TDataSetModel::columnCount(const QModelIndex &AParent) const
{
    return AParent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QString TDataSetModel::CellText(TClientDataSet *ADataSet, const TGridColumn &AColumn, TField *AField,
                                int ARecordIndex, bool ABuffer, int ARow)
{
    const Variant value = ABuffer ? ADataSet->ValueOfBuffer(AField) : ADataSet->ValueAt(ARecordIndex, AField);
    // A display rule overrides everything, including DisplayFormat and the field's own display
    // text.
    if (AColumn.DisplayRule) {
        return AColumn.DisplayRule(AField, value, ARow);
    }
    // DisplayFormat applies only to non-null numeric or date-time values; a text field with a
    // DisplayFormat falls through to the dataset's display text.
    if (!AColumn.DisplayFormat.isEmpty() && !value.IsNull()) {
        const TStorageKind kind = StorageKindOf(AField->DataType());
        if (kind == TStorageKind::Integer || kind == TStorageKind::Float || kind == TStorageKind::Extended) {
            return FormatFloat(AColumn.DisplayFormat, value.ToDecimal());
        }
        if (kind == TStorageKind::DateTime) {
            return DateTimeUtil::FormatDateTime(AColumn.DisplayFormat, value.ToDateTime());
        }
    }
    return ABuffer ? ADataSet->DisplayTextOfBuffer(AField) : ADataSet->DisplayTextAt(ARecordIndex, AField);
}

Qt::Alignment TDataSetModel::CellAlignment(const TGridColumn &AColumn, const TField *AField)
{
    // An explicit alignment wins; otherwise numbers go right and everything else left, always
    // vertically centred.
    if (AColumn.Alignment != Qt::Alignment()) {
        return AColumn.Alignment;
    }
    return (AField && IsNumeric(AField) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

QVariant TDataSetModel::data(const QModelIndex &AIndex, int ARole) const
{
    if (!AIndex.isValid() || !checkIndex(AIndex, CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const TGridColumn &column = FColumns[AIndex.column()];
    TField *field = FieldOfColumn(AIndex.column());
    // Alignment is answered before MapRow, so it is available even for rows that cannot be mapped
    // or columns without a field.
    if (ARole == Qt::TextAlignmentRole) {
        return QVariant::fromValue(CellAlignment(column, field));
    }
    int recordIndex = -1;
    bool buffer = false;
    if (!field || !MapRow(AIndex.row(), recordIndex, buffer)) {
        return {};
    }
    try {
        switch (ARole) {
        case Qt::DisplayRole: return CellText(FDataSet, column, field, recordIndex, buffer, AIndex.row());
        case Qt::EditRole: {
            const Variant value = buffer ? FDataSet->ValueOfBuffer(field) : FDataSet->ValueAt(recordIndex, field);
            // A Null value becomes an invalid QVariant so editors start empty.
            return value.IsNull() ? QVariant() : value.ToQVariant();
        }
        case ValueRole:
            return QVariant::fromValue(buffer ? FDataSet->ValueOfBuffer(field) : FDataSet->ValueAt(recordIndex, field));
        default: return {};
        }
    } catch (const Exception &e) {
        // A display handler that fails must not take the view down with it.
        return ARole == Qt::DisplayRole ? QVariant(e.Message()) : QVariant();
    }
}

QVariant TDataSetModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    if (AOrientation == Qt::Vertical) {
        // Row headers are 1-based numbers; section 0 shows 1.
        return ARole == Qt::DisplayRole && ASection >= 0 && ASection < FRowCount ? QVariant(ASection + 1) : QVariant();
    }
    if (ASection < 0 || ASection >= FColumns.size()) {
        return {};
    }
    const TGridColumn &column = FColumns[ASection];
    switch (ARole) {
    case Qt::DisplayRole: {
        if (!column.Caption.isEmpty()) {
            return column.Caption;
        }
        const TField *field = FieldOfColumn(ASection);
        // Falls back to the column's FieldName when the dataset has no field of that name.
        return field ? field->DisplayLabel() : column.FieldName;
    }
    // Only the width is hinted; a height of 0 leaves it to the view.
    case Qt::SizeHintRole: return column.Width > 0 ? QVariant(QSize(column.Width, 0)) : QVariant();
    case Qt::TextAlignmentRole: return QVariant::fromValue(CellAlignment(column, FieldOfColumn(ASection)));
    default: return {};
    }
}

Qt::ItemFlags TDataSetModel::flags(const QModelIndex &AIndex) const
{
    if (!AIndex.isValid() || !checkIndex(AIndex, CheckIndexOption::ParentIsInvalid)) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    const TField *field = FieldOfColumn(AIndex.column());
    // Every level must allow the edit: the model, the column and the field. Fields of any kind
    // other than data or internal calc are never editable.
    if (!FReadOnly && !FColumns[AIndex.column()].ReadOnly && field && !field->ReadOnly() &&
        (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc)) {
        result |= Qt::ItemIsEditable;
    }
    return result;
}

bool TDataSetModel::setData(const QModelIndex &AIndex, const QVariant &AValue, int ARole)
{
    // Going through flags means every read-only rule also guards programmatic edits.
    if (ARole != Qt::EditRole || !(flags(AIndex) & Qt::ItemIsEditable)) {
        return false;
    }
    int recordIndex = -1;
    bool buffer = false;
    TField *field = FieldOfColumn(AIndex.column());
    if (!field || !MapRow(AIndex.row(), recordIndex, buffer)) {
        return false;
    }
    bool startedEdit = false;
    try {
        if (!buffer) {
            // The target record is made current first, also while an insert is pending elsewhere,
            // so that Edit and SetValue act on the record of this row.
            if (recordIndex != FDataSet->CurrentIndex() || FDataSet->State() == dsInsert) {
                FDataSet->SetRecNo(recordIndex + 1);
            }
            // startedEdit records whether this call began the edit, so the handler below cancels
            // only an edit it opened itself and leaves an edit already under way alone.
            if (FDataSet->State() == dsBrowse) {
                FDataSet->Edit();
                startedEdit = true;
            }
        }
        // For the insert row the value goes into the edit buffer, and Post then posts the whole
        // new record.
        field->SetValue(Variant::FromQVariant(AValue));
        FDataSet->Post();
        return true;
    } catch (const Exception &e) {
        if (startedEdit && (FDataSet->State() == dsEdit)) {
            FDataSet->Cancel();
        }
        // PostFailed carries the message and is emitted before PostError, which carries the
        // exception itself.
        emit PostFailed(e.Message());
        emit PostError(std::current_exception());
        return false;
    }
}
