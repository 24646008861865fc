#pragma once

#include "ClientDataSet.h"
#include "Variant.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>

/// Produces the text shown in a cell instead of the field's display text (a display rule).
/// `ARow` is the model row, which `TDataSetModel::ValueAt` reads other columns of.
using TDisplayRule = std::function<QString(TField *AField, const Variant &AValue, int ARow)>;

/// A grid column bound to a dataset field by name.
struct TGridColumn {
    QString Caption;
    QString FieldName;
    /// Width in pixels (0: the view decides), given as the header's size hint.
    int Width = 0;
    /// Cell alignment; 0 aligns numbers right and everything else left.
    Qt::Alignment Alignment = {};
    /// `FormatFloat` picture (numbers) or date pattern used instead of the field's display format.
    QString DisplayFormat;
    /// Display rule replacing the formatted text.
    TDisplayRule DisplayRule;
    bool ReadOnly = false;
};

/// A table model over a client dataset: one row per visible record (plus the record being inserted, at the
/// place it will take), one column per `TGridColumn`.
///
/// The model follows the dataset's signals: a full change resets the model, an edited record updates its
/// row, a scroll moves `CurrentRow`. While the dataset's controls are disabled the model keeps its last
/// shape and reports no changes; `EnableControls` resets it once. Edits made through `setData` go through
/// the dataset (Edit, assign, Post) so its rules run; a refused post is cancelled, the stored record stays
/// as it was and `PostFailed` carries the message.
class TDataSetModel : public QAbstractTableModel {
    Q_OBJECT

public:
    /// Role giving a cell's value as a `Variant` (QVariant::fromValue).
    static constexpr int ValueRole = Qt::UserRole + 1;

    explicit TDataSetModel(QObject *AParent = nullptr);

    /// Binds the model to a dataset (nullptr to detach); the model never owns it.
    void SetDataSet(TClientDataSet *ADataSet);
    TClientDataSet *DataSet() const { return FDataSet; }

    void SetColumns(const QList<TGridColumn> &AColumns);
    int AddColumn(const TGridColumn &AColumn);
    const QList<TGridColumn> &Columns() const { return FColumns; }
    /// The field a column shows (nullptr when the dataset has none of that name).
    TField *FieldOfColumn(int AColumn) const;
    /// Column index showing the field of that name, -1 when none.
    int ColumnOfField(const QString &AFieldName) const;

    /// A read-only model refuses every edit.
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }

    /// The model row of the dataset's current record (-1 when there is none).
    int CurrentRow() const;
    /// Moves the dataset to the record of a model row (posting a pending edit first).
    void SetCurrentRow(int ARow);
    /// The value of a column's field in a model row.
    Variant ValueAt(int ARow, int AColumn) const;
    /// The sum of a numeric column over all rows (Null values count as 0).
    Decimal ColumnSum(int AColumn) const;

    int rowCount(const QModelIndex &AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex &AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex &AIndex, int ARole = Qt::DisplayRole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &AIndex) const override;
    bool setData(const QModelIndex &AIndex, const QVariant &AValue, int ARole = Qt::EditRole) override;

    /// Text and alignment of a cell as the model shows it (also used by the master-detail model).
    static QString CellText(TClientDataSet *ADataSet, const TGridColumn &AColumn, TField *AField, int ARecordIndex,
                            bool ABuffer, int ARow);
    static Qt::Alignment CellAlignment(const TGridColumn &AColumn, const TField *AField);

signals:
    /// The dataset's current record moved to another row.
    void CurrentRowChanged(int ARow);
    /// An edit made through the model was refused.
    void PostFailed(const QString &AMessage);
    /// The same refusal with the exception itself, for a display that tells a user's mistake (a warning)
    /// from a failed save (an error). Emitted right after `PostFailed`.
    void PostError(const std::exception_ptr &AError);

private:
    // Where a model row's values come from: the edit buffer (a record being inserted) or a visible record.
    bool MapRow(int ARow, int &ARecordIndex, bool &ABuffer) const;
    int LiveRowCount() const;
    void Reset();
    void OnRecordChanged(int AIndex);
    void OnScrolled();

    QPointer<TClientDataSet> FDataSet;
    QList<TGridColumn> FColumns;
    QList<QMetaObject::Connection> FConnections;
    int FRowCount = 0;
    int FInsertRow = -1;
    bool FReadOnly = false;
    int FLastCurrent = -1;
};
