#include "gui/widgets/GridModel.h"

#include "core/model/CellGrid.h"

GridModel::GridModel(CellGrid* grid, QObject* parent)
    : QAbstractTableModel(parent), m_grid(grid), m_cols(grid->colCount()),
      m_rows(grid->rowCount()) {
    connect(grid, &CellGrid::cellChanged, this, &GridModel::onCellChanged);
    connect(grid, &CellGrid::colCountChanged, this, &GridModel::onColCountChanged);
    connect(grid, &CellGrid::rowCountChanged, this, &GridModel::onRowCountChanged);
}

int GridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int GridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_cols;
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    return m_grid->cell(index.column(), index.row());
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void GridModel::onCellChanged(int col, int row) {
    if (col < m_cols && row < m_rows) {
        const QModelIndex i = index(row, col);
        Q_EMIT dataChanged(i, i, {Qt::DisplayRole});
    }
}

void GridModel::onColCountChanged(int oldCount, int newCount) {
    if (newCount > oldCount) {
        beginInsertColumns({}, oldCount, newCount - 1);
        m_cols = newCount;
        endInsertColumns();
    } else {
        beginRemoveColumns({}, newCount, oldCount - 1);
        m_cols = newCount;
        endRemoveColumns();
    }
}

void GridModel::onRowCountChanged(int oldCount, int newCount) {
    if (newCount > oldCount) {
        beginInsertRows({}, oldCount, newCount - 1);
        m_rows = newCount;
        endInsertRows();
    } else {
        beginRemoveRows({}, newCount, oldCount - 1);
        m_rows = newCount;
        endRemoveRows();
    }
}
