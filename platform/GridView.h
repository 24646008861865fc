#pragma once

#include <QTableView>

/// A read-only table view for dataset models: fixed row and header heights, whole-row selection, no
/// editing or deleting in the grid, a text in the middle when there are no rows, and column widths taken
/// from the model (the header's `Qt::SizeHintRole`) whenever the model is reset.
class TGridView : public QTableView {
    Q_OBJECT
public:
    explicit TGridView(QWidget *AParent = nullptr);

    void setModel(QAbstractItemModel *AModel) override;
    void reset() override;

    /// The text painted when the model has no rows ("<No hay datos para mostrar>").
    void SetEmptyText(const QString &AText);
    QString EmptyText() const { return FEmptyText; }
    void SetRowHeight(int AHeight);
    void SetHeaderHeight(int AHeight);
    /// The row of the current index, -1 without one.
    int CurrentRow() const;
    /// Applies the widths the model suggests for its columns.
    void ApplyColumnWidths();

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void rowsAboutToBeRemoved(const QModelIndex &AParent, int AStart, int AEnd) override;
    void commitData(QWidget *AEditor) override;
    void closeEditor(QWidget *AEditor, QAbstractItemDelegate::EndEditHint AHint) override;

private:
    QString FEmptyText;
    /// Counts the model changes that release open cell editors (resets, removed rows).
    quint64 FEditorReleases = 0;
    /// An editor whose own commit reloaded the model: the view let go of it while it was being closed.
    QWidget *FReleasedEditor = nullptr;
};
