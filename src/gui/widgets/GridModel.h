#pragma once

#include <QAbstractTableModel>

class CellGrid;

// Shows a CellGrid to a Qt view: as many columns and rows as the grid counts.
class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit GridModel(CellGrid* grid, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void onCellChanged(int col, int row);
    void onColCountChanged(int oldCount, int newCount);
    void onRowCountChanged(int oldCount, int newCount);

    CellGrid* m_grid;
    int m_cols;
    int m_rows;
};
