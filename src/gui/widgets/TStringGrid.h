#pragma once

#include <QTableView>

class CellGrid;
class GridModel;

// A grid of text cells: the cells live in a CellGrid, the view shows them without
// headers (the first row is an ordinary row), lets the user select cells and ranges
// but not edit, resize or move them.
class TStringGrid : public QTableView {
    Q_OBJECT
public:
    TStringGrid(int colCount, int rowCount, QWidget* parent = nullptr);

    CellGrid* Cells() const { return m_grid; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColWidth(int col, int width);
    void applyAllColWidths();
    void updateMeasurer();

    CellGrid* m_grid;
    GridModel* m_model;
};
