/*
 * A master-detail comparison grid: a summary table over one dataset, a bold one-row footer of
 * summed columns under it, and below a splitter a detail table over a second dataset filtered to
 * the summary's current ItemID and UnitID. TCompareModel maps each view row to a record number of
 * its dataset (FRecords), rebuilding that list on a dataset change, a new key or attaching, and
 * caches column sums until the list changes. TFooterModel holds nothing and asks the summary model
 * for each footer text. TCompareGrid wires them: a summary reset refreshes the footer and selects
 * its first row, and each change of current summary row re-keys the detail model.
 */
#include "CompareGrid.h"

#include "ClientDataSet.h"
#include "CompareRules.h"
#include "FormatFloat.h"
#include "GridView.h"

#include <QFont>
#include <QHeaderView>
#include <QScrollBar>
#include <QItemSelectionModel>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <QElapsedTimer>
#include <cstdio>

namespace {

// Formats for FormatFloat with a positive and a negative section; a column with an empty format is
// shown as the field's display text instead, and aligned left.
const QString QuantityFormat = QStringLiteral(",0.000000;-,0.000000");
const QString CostFormat = QStringLiteral(",0.00;-,0.00");
// Shown by both grid views whenever their model has no rows.
const QString EmptyText = QStringLiteral("<No hay datos para mostrar>");

// Base units moved in the warehouse since the copy.
const QString MovedField = QStringLiteral("QuantityMovedSinceCopy");

// The quantity columns shared by both levels.
QList<TCompareColumn> QuantityColumns(bool AFooter)
{
    // Each entry gives caption, field name, display format, width and whether the column is summed
    // in the footer; the unit-name columns are never summed, and `AFooter` is true only for the
    // summary level.
    return {
        {QStringLiteral("Unidad Inv."), QStringLiteral("BaseUnit.Name"), QString(), 90, false},
        {QStringLiteral("Cantidad Teórica Inv."), QStringLiteral("QuantityItemUnit"), QuantityFormat, 130, AFooter},
        {QStringLiteral("Cantidad Física Inv."), QStringLiteral("Quantity2CompareBaseUnit"), QuantityFormat, 130,
         AFooter},
        {QStringLiteral("Diferencia Inv."), QStringLiteral("QuantityItemUnitDiff"), QuantityFormat, 120, AFooter},
        {QStringLiteral("Mov. posteriores"), MovedField, QuantityFormat, 110, AFooter},
        {QStringLiteral("Unidad"), QStringLiteral("Unit.Name"), QString(), 90, false},
        {QStringLiteral("Cantidad Teórica"), QStringLiteral("Quantity"), QuantityFormat, 120, AFooter},
        {QStringLiteral("Cantidad Fisica"), QStringLiteral("Quantity2Compare"), QuantityFormat, 120, AFooter},
        {QStringLiteral("Diferencia"), QStringLiteral("QuantityDiff"), QuantityFormat, 120, AFooter},
        {QStringLiteral("Costo Diferencia"), QStringLiteral("CostDiff"), CostFormat, 120, AFooter},
    };
}

// Empty, null or unconvertible values count as 0, so a non-numeric value neither throws while
// painting nor stops a sum.
Decimal NumberOf(const Variant &AValue)
{
    if (AValue.IsEmptyOrNull()) {
        return 0;
    }
    try {
        return AValue.ToDecimal();
    } catch (const EVariantTypeCastError &) {
        return 0;
    }
}

} // namespace

// ---- TCompareModel ----------------------------------------------------------------------------------------

TCompareModel::TCompareModel(TClientDataSet *ADataSet, QList<TCompareColumn> AColumns, QObject *AParent)
    : QAbstractTableModel(AParent), FDataSet(ADataSet), FColumns(std::move(AColumns))
{
    // A changed dataset may hold different rows at the same record numbers, so the key index is
    // marked stale before the rows are rebuilt; a matching record count alone would not detect it.
    connect(ADataSet, &TClientDataSet::DataSetChanged, this, [this] {
        FKeyIndexValid = false;
        Reload();
    });
    // No view is attached yet, so the rows are built without a model reset.
    RebuildRows();
}

// A null `AItemID` leaves the model with no rows, which is how the grid empties the detail.
void TCompareModel::SetKey(const Variant &AItemID, const Variant &AUnitID)
{
    beginResetModel();
    FKeyed = true;
    FItemID = AItemID;
    FUnitID = AUnitID;
    RebuildRows();
    endResetModel();
}

void TCompareModel::ClearKey()
{
    beginResetModel();
    FKeyed = false;
    RebuildRows();
    endResetModel();
}

void TCompareModel::Reload()
{
    beginResetModel();
    RebuildRows();
    endResetModel();
}

// While detached the model shows no rows and reads nothing from the dataset; reattaching rebuilds
// the rows for the current key.
void TCompareModel::SetAttached(bool AValue)
{
    beginResetModel();
    FAttached = AValue;
    RebuildRows();
    endResetModel();
}

// Maps each (ItemID, UnitID) pair of integers to its record numbers in record order; records whose
// two keys are not both Integer are left out. With either field missing the index stays empty but
// valid, and the record count is kept to detect a stale index.
void TCompareModel::BuildKeyIndex()
{
    FKeyIndex.clear();
    FKeyIndexValid = true;
    FKeyIndexCount = FDataSet->RecordCount();
    TField *item = FDataSet->FindField(QStringLiteral("ItemID"));
    TField *unit = FDataSet->FindField(QStringLiteral("UnitID"));
    if (item == nullptr || unit == nullptr) {
        return;
    }
    const int count = FDataSet->RecordCount();
    for (int i = 0; i < count; ++i) {
        const Variant itemID = FDataSet->ValueAt(i, item);
        const Variant unitID = FDataSet->ValueAt(i, unit);
        if (itemID.Type() == VarType::Integer && unitID.Type() == VarType::Integer) {
            FKeyIndex[qMakePair(itemID.ToInt64(), unitID.ToInt64())].append(i);
        }
    }
}

// Fills FRecords and invalidates the cached sums. Unkeyed, every record is shown in order. Keyed,
// e.g. records holding (7,1), (7,2), (7,1), (8,1), (7,1) with key (7,1) give FRecords [0, 2, 4]; a
// null item key or a missing key field gives no rows.
void TCompareModel::RebuildRows()
{
    FRecords.clear();
    FSumsValid = false;
    if (!FAttached || FDataSet.isNull() || !FDataSet->Active()) {
        return;
    }
    const int count = FDataSet->RecordCount();
    if (!FKeyed) {
        FRecords.reserve(count);
        for (int i = 0; i < count; ++i) {
            FRecords.append(i);
        }
        return;
    }
    if (FItemID.IsEmptyOrNull()) {
        return;
    }
    TField *item = FDataSet->FindField(QStringLiteral("ItemID"));
    TField *unit = FDataSet->FindField(QStringLiteral("UnitID"));
    if (item == nullptr || unit == nullptr) {
        return;
    }
    // Integer keys use the index; keys of other types fall back to a scan comparing each record's
    // values with Variant equality.
    if (FItemID.Type() == VarType::Integer && FUnitID.Type() == VarType::Integer) {
        // Integer keys: records with other kinds of value never equal them, so the index holds them all.
        if (!FKeyIndexValid || FKeyIndexCount != count) {
            BuildKeyIndex();
        }
        FRecords = FKeyIndex.value(qMakePair(FItemID.ToInt64(), FUnitID.ToInt64()));
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (FDataSet->ValueAt(i, item) == FItemID && FDataSet->ValueAt(i, unit) == FUnitID) {
            FRecords.append(i);
        }
    }
}

// Returns 0 for an absent dataset or a column out of range. Sums are cached for every column at
// once until RebuildRows clears FSumsValid; unsummed columns and columns whose field is missing
// keep 0.
Decimal TCompareModel::ColumnSum(int AColumn) const
{
    if (FDataSet.isNull() || AColumn < 0 || AColumn >= FColumns.size()) {
        return 0;
    }
    if (!FSumsValid) {
        // One pass per column over the rows shown, for every summed column at once: footers are painted
        // far more often than the rows change.
        FSums.assign(static_cast<size_t>(FColumns.size()), 0);
        for (qsizetype c = 0; c < FColumns.size(); ++c) {
            TField *field = FDataSet->FindField(FColumns.at(c).FieldName);
            if (field == nullptr || !FColumns.at(c).FooterSum) {
                continue;
            }
            Decimal sum = 0;
            for (int record : FRecords) {
                sum += NumberOf(FDataSet->ValueAt(record, field));
            }
            FSums[static_cast<size_t>(c)] = sum;
        }
        FSumsValid = true;
    }
    return FSums.at(static_cast<size_t>(AColumn));
}

// Empty for a column without a footer sum, otherwise its sum in the column's display format;
// `AColumn` must be a valid column.
QString TCompareModel::FooterText(int AColumn) const
{
    const TCompareColumn &column = FColumns.at(AColumn);
    if (!column.FooterSum) {
        return {};
    }
    return FormatFloat(column.DisplayFormat, ColumnSum(AColumn));
}

int TCompareModel::rowCount(const QModelIndex &AParent) const
{
    return AParent.isValid() ? 0 : static_cast<int>(FRecords.size());
}

int TCompareModel::columnCount(const QModelIndex &AParent) const
{
    return AParent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

// The view row is first mapped to its dataset record through FRecords, so every role reads that
// record, not the dataset's current one.
QVariant TCompareModel::data(const QModelIndex &AIndex, int ARole) const
{
    if (!AIndex.isValid() || FDataSet.isNull() || AIndex.row() >= FRecords.size()) {
        return {};
    }
    const int record = FRecords.at(AIndex.row());
    const TCompareColumn &column = FColumns.at(AIndex.column());
    switch (ARole) {
    case Qt::DisplayRole: {
        TField *field = FDataSet->FindField(column.FieldName);
        if (field == nullptr) {
            return {};
        }
        // Formatted columns show a blank cell for null rather than a formatted zero.
        if (!column.DisplayFormat.isEmpty()) {
            const Variant value = FDataSet->ValueAt(record, field);
            return value.IsEmptyOrNull() ? QString() : FormatFloat(column.DisplayFormat, NumberOf(value));
        }
        return FDataSet->DisplayTextAt(record, field);
    }
    // A column's own alignment wins; otherwise formatted (numeric) columns go right and text
    // columns left.
    case Qt::TextAlignmentRole:
        if (column.Alignment != Qt::Alignment()) {
            return QVariant::fromValue(column.Alignment);
        }
        return QVariant::fromValue(column.DisplayFormat.isEmpty() ? Qt::AlignLeft | Qt::AlignVCenter
                                                                  : Qt::AlignRight | Qt::AlignVCenter);
    // The whole row is bold when CompareRowMoved accepts its moved-since-copy quantity; without
    // that field no row is bold.
    case Qt::FontRole: {
        TField *moved = FDataSet->FindField(MovedField);
        if (moved == nullptr || !CompareRowMoved(FDataSet->ValueAt(record, moved))) {
            return {};
        }
        QFont font;
        font.setBold(true);
        return font;
    }
    // The moved-quantity cell of a moved row gets the moved colours; every other cell takes the
    // colours of the style chosen from QuantityDiff (null when the field is missing). An invalid
    // colour returns an empty QVariant so the view's default applies.
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
        if (column.FieldName == MovedField) {
            TField *moved = FDataSet->FindField(MovedField);
            if (moved != nullptr && CompareRowMoved(FDataSet->ValueAt(record, moved))) {
                return ARole == Qt::BackgroundRole ? CompareMovedBackground() : CompareMovedForeground();
            }
        }
        TField *diff = FDataSet->FindField(QStringLiteral("QuantityDiff"));
        const TCompareRowStyle style =
            CompareRowStyleOf(diff == nullptr ? Variant::Null() : FDataSet->ValueAt(record, diff));
        const QColor color =
            ARole == Qt::BackgroundRole ? CompareRowBackground(style) : CompareRowForeground(style);
        return color.isValid() ? QVariant(color) : QVariant();
    }
    default:
        return {};
    }
}

// Only horizontal headers have data; SizeHintRole gives the column's width, with height left to
// the view.
QVariant TCompareModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    if (AOrientation != Qt::Horizontal || ASection < 0 || ASection >= FColumns.size()) {
        return {};
    }
    if (ARole == Qt::DisplayRole) {
        return FColumns.at(ASection).Caption;
    }
    if (ARole == Qt::SizeHintRole) {
        return QSize(FColumns.at(ASection).Width, 0);
    }
    return {};
}

// ---- Footer -----------------------------------------------------------------------------------------------

/// The one-row footer under the summary view: the sums of the quantity columns and of "Costo Diferencia".
class TFooterModel : public QAbstractTableModel {
public:
    // Refresh only resets the model, making the footer view ask FooterText again for each column.
    explicit TFooterModel(TCompareModel *ASource, QObject *AParent) : QAbstractTableModel(AParent), FSource(ASource)
    {
    }
    void Refresh()
    {
        beginResetModel();
        endResetModel();
    }
    // Always one row, and as many columns as the summary model, so footer columns line up with
    // summary columns index by index.
    int rowCount(const QModelIndex &AParent = {}) const override { return AParent.isValid() ? 0 : 1; }
    int columnCount(const QModelIndex &AParent = {}) const override
    {
        return AParent.isValid() ? 0 : FSource->columnCount();
    }
    QVariant data(const QModelIndex &AIndex, int ARole) const override
    {
        if (ARole == Qt::DisplayRole) {
            return FSource->FooterText(AIndex.column());
        }
        if (ARole == Qt::TextAlignmentRole) {
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        }
        return {};
    }

private:
    TCompareModel *FSource;
};

// ---- TCompareGrid -----------------------------------------------------------------------------------------

QList<TCompareColumn> TCompareGrid::SummaryColumns()
{
    // Item code and description, then the quantity columns with footer sums on.
    QList<TCompareColumn> columns{
        {QStringLiteral("Código"), QStringLiteral("Item.Code"), QString(), 110, false},
        {QStringLiteral("Descripción"), QStringLiteral("Item.Description"), QString(), 250, false},
    };
    columns << QuantityColumns(true);
    return columns;
}

QList<TCompareColumn> TCompareGrid::DetailColumns()
{
    // Five identifying columns of the detail row, then the quantity columns with no footer sums.
    QList<TCompareColumn> columns{
        {QStringLiteral("Combinación"), QStringLiteral("ItemCombinationDescription"), QString(), 150, false},
        {QStringLiteral("UPC / EAN"), QStringLiteral("ItemBarcode.Barcode"), QString(), 120, false},
        {QStringLiteral("Serie"), QStringLiteral("Serial"), QString(), 100, false},
        {QStringLiteral("Lote"), QStringLiteral("Batch"), QString(), 100, false},
        {QStringLiteral("Pedimento"), QStringLiteral("CustomsInfo"), QString(), 100, false},
    };
    columns << QuantityColumns(false);
    return columns;
}

TCompareGrid::TCompareGrid(TClientDataSet *ACompare, TClientDataSet *ACompareDetail, QWidget *AParent)
    : QWidget(AParent), FCompare(ACompare), FCompareDetail(ACompareDetail)
{
    FSummaryModel = new TCompareModel(ACompare, SummaryColumns(), this);
    FDetailModel = new TCompareModel(ACompareDetail, DetailColumns(), this);
    // A null key empties the detail until a summary row becomes current.
    FDetailModel->SetKey(Variant::Null(), Variant::Null());
    FFooterModel = new TFooterModel(FSummaryModel, this);

    FSummaryView = new TGridView(this);
    FSummaryView->setObjectName(QStringLiteral("cxGridCompareView1"));
    FSummaryView->SetEmptyText(EmptyText);
    FSummaryView->setAlternatingRowColors(false);
    FSummaryView->setModel(FSummaryModel);

    FFooterView = new QTableView(this);
    FFooterView->setObjectName(QStringLiteral("cxGridCompareView1Footer"));
    FFooterView->setModel(FFooterModel);
    FFooterView->horizontalHeader()->hide();
    FFooterView->verticalHeader()->hide();
    FFooterView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FFooterView->setSelectionMode(QAbstractItemView::NoSelection);
    FFooterView->setFocusPolicy(Qt::NoFocus);
    FFooterView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FFooterView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Exactly one row high plus a small margin; the footer's own scroll bars are hidden, so it
    // moves only with the summary.
    FFooterView->setFixedHeight(FFooterView->verticalHeader()->defaultSectionSize() + 4);
    QFont bold = FFooterView->font();
    bold.setBold(true);
    FFooterView->setFont(bold);

    FDetailView = new TGridView(this);
    FDetailView->setObjectName(QStringLiteral("cxGridCompareView2"));
    FDetailView->SetEmptyText(EmptyText);
    FDetailView->setAlternatingRowColors(false);
    FDetailView->setModel(FDetailModel);

    // The footer follows the summary's column widths and horizontal scrolling.
    const auto syncFooter = [this] {
        for (int c = 0; c < FSummaryModel->columnCount(); ++c) {
            FFooterView->setColumnWidth(c, FSummaryView->columnWidth(c));
        }
    };
    connect(FSummaryView->horizontalHeader(), &QHeaderView::sectionResized, this, syncFooter);
    connect(FSummaryView->horizontalScrollBar(), &QScrollBar::valueChanged, FFooterView->horizontalScrollBar(),
            &QScrollBar::setValue);
    syncFooter();

    auto *master = new QWidget(this);
    auto *masterLayout = new QVBoxLayout(master);
    masterLayout->setContentsMargins(0, 0, 0, 0);
    masterLayout->setSpacing(0);
    masterLayout->addWidget(FSummaryView, 1);
    masterLayout->addWidget(FFooterView);

    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(master);
    splitter->addWidget(FDetailView);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    // Each change of current summary row re-keys the detail.
    connect(FSummaryView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { SummaryRowChanged(); });
    // After the summary is reset the footer sums are redrawn and the first row is selected, which
    // re-keys the detail; with no rows the detail is emptied.
    connect(FSummaryModel, &QAbstractItemModel::modelReset, this, [this] {
        UpdateFooter();
        if (FSummaryModel->rowCount() > 0) {
            SetCurrentSummaryRow(0);
        } else {
            SummaryRowChanged();
        }
    });
}

TCompareGrid::~TCompareGrid() = default;

// Empties the detail model until AttachDetail.
void TCompareGrid::DetachDetail()
{
    FDetailModel->SetAttached(false);
}

// Re-keys from the current summary row, since the detail showed no rows while detached.
void TCompareGrid::AttachDetail()
{
    FDetailModel->SetAttached(true);
    SummaryRowChanged();
}

// Does nothing when the detail has no ItemCombinationDescription field.
void TCompareGrid::InstallCombinationText()
{
    TField *field = FCompareDetail->FindField(QStringLiteral("ItemCombinationDescription"));
    if (field == nullptr) {
        return;
    }
    TClientDataSet *detail = FCompareDetail;
    // ItemCombinationDescriptionGetText: the option names of the same row, not the stored description.
    field->OnGetText = [detail](TField *, QString &AText, bool) {
        const auto name = [detail](const char *AName) {
            TField *option = detail->FindField(QString::fromLatin1(AName));
            return option == nullptr ? QString() : option->AsString();
        };
        AText = CombinationText(name("OptionDetail01.Name"), name("OptionDetail02.Name"),
                                name("OptionDetail03.Name"), name("OptionDetail04.Name"));
    };
}

// One text per summary column, empty for unsummed columns.
QStringList TCompareGrid::FooterTexts() const
{
    QStringList texts;
    for (int c = 0; c < FSummaryModel->columnCount(); ++c) {
        texts << FSummaryModel->FooterText(c);
    }
    return texts;
}

// SummaryRowChanged is called directly so the detail is re-keyed even when the current row stays
// the same and no currentRowChanged signal is emitted.
void TCompareGrid::SetCurrentSummaryRow(int ARow)
{
    FSummaryView->setCurrentIndex(FSummaryModel->index(ARow, 0));
    SummaryRowChanged();
}

void TCompareGrid::SummaryRowChanged()
{
    // No valid row, an inactive summary dataset or a missing key field all fall back to a null
    // key, leaving the detail empty.
    const int row = FSummaryView->CurrentRow();
    if (row < 0 || row >= FSummaryModel->rowCount() || !FCompare->Active()) {
        FDetailModel->SetKey(Variant::Null(), Variant::Null());
        return;
    }
    // The view row is turned into its record number first, since the summary model may show
    // records in an order or subset other than the dataset's.
    const int record = FSummaryModel->RecordOf(row);
    TField *item = FCompare->FindField(QStringLiteral("ItemID"));
    TField *unit = FCompare->FindField(QStringLiteral("UnitID"));
    if (item == nullptr || unit == nullptr) {
        FDetailModel->SetKey(Variant::Null(), Variant::Null());
        return;
    }
    FDetailModel->SetKey(FCompare->ValueAt(record, item), FCompare->ValueAt(record, unit));
}

// Called after the summary model is reset, when its cached sums have been invalidated.
void TCompareGrid::UpdateFooter()
{
    FFooterModel->Refresh();
}
