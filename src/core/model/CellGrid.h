#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

// The cells of a string grid, addressed by column and row from 0. Texts written at or
// beyond the column or row count stay stored and show once the counts include them;
// changing a count never alters a stored text. Every column has a width in pixels.
//
// Every column keeps a histogram of the measured widths of its texts in the counted rows,
// so the widest text of a column is known at any time without measuring the whole grid
// again. A text is measured when it is stored and again when it leaves the count; widths
// are not kept per cell, which keeps a long table small.
class CellGrid : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultColWidth = 64;
    static constexpr int DefaultRowHeight = 24;
    static constexpr int GridLineWidth = 1;

    using Measurer = std::function<int(const QString&)>;

    CellGrid(int colCount, int rowCount, QObject* parent = nullptr);

    int colCount() const { return m_colCount; }
    int rowCount() const { return m_rowCount; }
    void setColCount(int count);
    void setRowCount(int count);

    QString cell(int col, int row) const;
    void setCell(int col, int row, const QString& text);

    // As many texts as the column count, empty where none is stored.
    QStringList rowTexts(int row) const;
    // Empties every cell stored for the row, those beyond the column count included.
    void clearRow(int row);

    int colWidth(int col) const;
    void setColWidth(int col, int width);
    int gridLineWidth() const { return GridLineWidth; }

    // How the grid's font measures a text, in pixels; every stored text is measured
    // again when it changes.
    void setMeasurer(Measurer measurer);
    int measure(const QString& text) const;
    // Widest measured text of the column over rows 0 .. rowCount − 1.
    int widestText(int col) const;

Q_SIGNALS:
    void cellChanged(int col, int row);
    void colCountChanged(int oldCount, int newCount);
    void rowCountChanged(int oldCount, int newCount);
    void colWidthChanged(int col, int width);

private:
    // A row's texts one after another in one block, one byte a character while every
    // character fits in Latin-1 and two after that; a long table of short texts then costs
    // little more than its characters: 78 MB less than a QString per cell at 100,000 rows
    // (docs/performance.md).
    struct Row {
        QByteArray chars;
        // End of each cell's text, in characters from the row's start.
        std::vector<qsizetype> ends;
        bool wide = false;

        qsizetype start(std::size_t col) const { return col == 0 ? 0 : ends[col - 1]; }
        qsizetype length() const { return ends.empty() ? 0 : ends.back(); }
        QString text(std::size_t col) const;
        void widen();
        // Makes room for the given number of characters in all, growing geometrically.
        void reserveChars(qsizetype total);
        // Replaces the characters [from, from + count) by the text.
        void replace(qsizetype from, qsizetype count, const QString& text);
    };

    void count(int col, const QString& text, int delta);
    void countRow(int row, int delta);

    int m_colCount;
    int m_rowCount;
    std::vector<Row> m_rows;
    std::vector<int> m_colWidths;
    // Per column: measured width -> number of counted cells of that width (0 excluded).
    std::vector<std::map<int, int>> m_widths;
    Measurer m_measurer;
};
