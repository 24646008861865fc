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

private:
    QString FEmptyText;
};
