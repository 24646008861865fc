#include "GridView.h"

#include <QHeaderView>
#include <QPainter>

TGridView::TGridView(QWidget *AParent) : QTableView(AParent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAlternatingRowColors(true);
    setWordWrap(false);
    verticalHeader()->setVisible(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setStretchLastSection(false);
    // Models give column widths as size hints whose height is 0; without a minimum the header's own size hint
    // would collapse it and the captions would vanish.
    horizontalHeader()->setMinimumHeight(horizontalHeader()->fontMetrics().height() + 10);
}

void TGridView::setModel(QAbstractItemModel *AModel)
{
    if (model()) {
        disconnect(model(), nullptr, this, nullptr);
    }
    QTableView::setModel(AModel);
    if (AModel) {
        connect(AModel, &QAbstractItemModel::modelReset, this, &TGridView::ApplyColumnWidths);
        connect(AModel, &QAbstractItemModel::headerDataChanged, this, &TGridView::ApplyColumnWidths);
        ApplyColumnWidths();
    }
}

void TGridView::reset()
{
    ++FEditorReleases;
    QTableView::reset();
}

void TGridView::rowsAboutToBeRemoved(const QModelIndex &AParent, int AStart, int AEnd)
{
    ++FEditorReleases;
    QTableView::rowsAboutToBeRemoved(AParent, AStart, AEnd);
}

void TGridView::commitData(QWidget *AEditor)
{
    // Storing a cell's value may reload the rows (a posted row is read back from the server); the view then
    // releases the editor before the delegate asks to close it.
    const quint64 before = FEditorReleases;
    QTableView::commitData(AEditor);
    if (FEditorReleases != before) {
        FReleasedEditor = AEditor;
    }
}

void TGridView::closeEditor(QWidget *AEditor, QAbstractItemDelegate::EndEditHint AHint)
{
    // Already released with the rows it edited: nothing is left to close.
    if (AEditor != nullptr && AEditor == FReleasedEditor) {
        FReleasedEditor = nullptr;
        return;
    }
    QTableView::closeEditor(AEditor, AHint);
}

void TGridView::SetEmptyText(const QString &AText)
{
    FEmptyText = AText;
    viewport()->update();
}

void TGridView::SetRowHeight(int AHeight)
{
    verticalHeader()->setMinimumSectionSize(qMin(AHeight, verticalHeader()->minimumSectionSize()));
    verticalHeader()->setDefaultSectionSize(AHeight);
}

void TGridView::SetHeaderHeight(int AHeight)
{
    horizontalHeader()->setFixedHeight(AHeight);
}

int TGridView::CurrentRow() const
{
    const QModelIndex index = currentIndex();
    return index.isValid() ? index.row() : -1;
}

void TGridView::ApplyColumnWidths()
{
    if (!model()) {
        return;
    }
    for (int c = 0; c < model()->columnCount(); ++c) {
        const QVariant hint = model()->headerData(c, Qt::Horizontal, Qt::SizeHintRole);
        if (hint.canConvert<QSize>() && hint.toSize().width() > 0) {
            setColumnWidth(c, hint.toSize().width());
        } else if (hint.canConvert<int>() && hint.toInt() > 0) {
            setColumnWidth(c, hint.toInt());
        }
    }
}

void TGridView::paintEvent(QPaintEvent *AEvent)
{
    QTableView::paintEvent(AEvent);
    if (FEmptyText.isEmpty() || (model() && model()->rowCount() > 0)) {
        return;
    }
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(0, 12, 0, 0), Qt::AlignHCenter | Qt::AlignTop, FEmptyText);
}
