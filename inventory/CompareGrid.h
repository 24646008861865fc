#pragma once

#include "Variant.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QWidget>
#include <vector>

class TClientDataSet;
class TGridView;
class QTableView;

/// One column of a comparison view.
struct TCompareColumn {
    QString Caption;
    QString FieldName;
    /// `FormatFloat` picture for numbers; empty for text columns.
    QString DisplayFormat;
    int Width = 100;
    /// Whether the footer shows the column's sum.
    bool FooterSum = false;
    /// Cell alignment; by default numbers right, texts left.
    Qt::Alignment Alignment = {};
};

/// A read-only table model over the rows of a dataset (all rows, or the rows of one "ItemID;UnitID" key), with
/// number formats, the blue/red row styles of the comparison by "Diferencia" (QuantityDiff, when the dataset
/// has it) and the column sums.
class TCompareModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TCompareModel(TClientDataSet *ADataSet, QList<TCompareColumn> AColumns, QObject *AParent = nullptr);

    /// Shows only the records whose ItemID;UnitID equal the key (a detail level); `ClearKey` shows all.
    void SetKey(const Variant &AItemID, const Variant &AUnitID);
    void ClearKey();
    /// Re-reads the dataset (after it was refilled).
    void Reload();
    /// Stops (false) or resumes (true) following the dataset; a detached model shows no rows.
    void SetAttached(bool AValue);

    const QList<TCompareColumn> &Columns() const { return FColumns; }
    /// The dataset record shown in `ARow` (a visible index of the dataset).
    int RecordOf(int ARow) const { return FRecords.at(ARow); }
    /// The sum of a column over the rows shown.
    Decimal ColumnSum(int AColumn) const;
    /// The footer text of a column: its sum formatted with ",0.00;-,0.00" for "Costo Diferencia" and the
    /// column's own format otherwise; empty for columns without a sum.
    QString FooterText(int AColumn) const;

    int rowCount(const QModelIndex &AParent = {}) const override;
    int columnCount(const QModelIndex &AParent = {}) const override;
    QVariant data(const QModelIndex &AIndex, int ARole = Qt::DisplayRole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;

private:
    void RebuildRows();
    void BuildKeyIndex();

    QPointer<TClientDataSet> FDataSet;
    QList<TCompareColumn> FColumns;
    QList<int> FRecords;
    bool FKeyed = false;
    bool FAttached = true;
    Variant FItemID;
    Variant FUnitID;
    // The column sums of the rows shown, computed on first use after each change of rows.
    mutable std::vector<Decimal> FSums;
    mutable bool FSumsValid = false;
    // The records of each integer ItemID;UnitID, in dataset order, built on the first keyed look-up after a
    // reload; a detail level then finds its rows without reading the whole dataset.
    QHash<QPair<qint64, qint64>, QList<int>> FKeyIndex;
    bool FKeyIndexValid = false;
    int FKeyIndexCount = -1;
};

/// The comparison grid `cxGridCompare`: the summary view `cxGridCompareView1` (one row per ItemID and
/// UnitID, footer sums) and, for the current summary row, the detail view `cxGridCompareView2` with the
/// detail rows of the same "ItemID;UnitID" (combination, barcode, serial, batch, customs declaration).
class TCompareGrid : public QWidget {
    Q_OBJECT
public:
    TCompareGrid(TClientDataSet *ACompare, TClientDataSet *ACompareDetail, QWidget *AParent = nullptr);
    ~TCompareGrid() override;

    /// The summary and detail columns (captions, fields, formats).
    static QList<TCompareColumn> SummaryColumns();
    static QList<TCompareColumn> DetailColumns();

    /// Detaches the detail view from its data while the detail dataset is refilled.
    void DetachDetail();
    /// Attaches it again and shows the detail rows of the current summary row.
    void AttachDetail();
    /// Installs the combination text (`ItemCombinationDescriptionGetText`) on the detail dataset's field.
    void InstallCombinationText();

    TCompareModel *SummaryModel() const { return FSummaryModel; }
    TCompareModel *DetailModel() const { return FDetailModel; }
    TGridView *SummaryView() const { return FSummaryView; }
    TGridView *DetailView() const { return FDetailView; }
    /// The footer texts of the summary view, one per column.
    QStringList FooterTexts() const;
    /// Makes `ARow` the current summary row (the detail view follows).
    void SetCurrentSummaryRow(int ARow);

private:
    void SummaryRowChanged();
    void UpdateFooter();

    TClientDataSet *FCompare;
    TClientDataSet *FCompareDetail;
    TCompareModel *FSummaryModel = nullptr;
    TCompareModel *FDetailModel = nullptr;
    TGridView *FSummaryView = nullptr;
    TGridView *FDetailView = nullptr;
    QTableView *FFooterView = nullptr;
    class TFooterModel *FFooterModel = nullptr;
};
