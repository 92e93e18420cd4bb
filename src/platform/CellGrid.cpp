#include "platform/CellGrid.h"

CellGrid::CellGrid(int colCount, int rowCount, QObject* parent)
    : QObject(parent), m_colCount(colCount), m_rowCount(rowCount) {}

void CellGrid::setColCount(int count) {
    count = qMax(0, count);
    if (count == m_colCount)
        return;
    const int old = m_colCount;
    m_colCount = count;
    Q_EMIT colCountChanged(old, count);
}

void CellGrid::setRowCount(int count) {
    count = qMax(0, count);
    if (count == m_rowCount)
        return;
    const int old = m_rowCount;
    if (count > old) {
        m_rowCount = count;
        for (int r = old; r < count && r < static_cast<int>(m_rows.size()); ++r)
            countRow(r, +1);
    } else {
        for (int r = count; r < old && r < static_cast<int>(m_rows.size()); ++r)
            countRow(r, -1);
        m_rowCount = count;
    }
    Q_EMIT rowCountChanged(old, count);
}

const QString* CellGrid::find(int col, int row) const {
    if (row < 0 || col < 0 || row >= static_cast<int>(m_rows.size()))
        return nullptr;
    const Row& r = m_rows[static_cast<std::size_t>(row)];
    if (col >= static_cast<int>(r.size()))
        return nullptr;
    return &r[static_cast<std::size_t>(col)];
}

QString CellGrid::cell(int col, int row) const {
    const QString* text = find(col, row);
    return text ? *text : QString();
}

void CellGrid::count(int col, const QString& text, int delta) {
    const int width = measure(text);
    if (width <= 0)
        return;
    if (col >= static_cast<int>(m_widths.size()))
        m_widths.resize(static_cast<std::size_t>(col) + 1);
    auto& histogram = m_widths[static_cast<std::size_t>(col)];
    auto it = histogram.try_emplace(width, 0).first;
    it->second += delta;
    if (it->second <= 0)
        histogram.erase(it);
}

void CellGrid::countRow(int row, int delta) {
    const Row& r = m_rows[static_cast<std::size_t>(row)];
    for (std::size_t c = 0; c < r.size(); ++c)
        count(static_cast<int>(c), r[c], delta);
}

void CellGrid::setCell(int col, int row, const QString& text) {
    if (col < 0 || row < 0)
        return;
    if (row >= static_cast<int>(m_rows.size())) {
        if (text.isEmpty())
            return;
        m_rows.resize(static_cast<std::size_t>(row) + 1);
    }
    Row& r = m_rows[static_cast<std::size_t>(row)];
    if (col >= static_cast<int>(r.size())) {
        if (text.isEmpty())
            return;
        // A row usually fills up to the column count; grow it to that in one step, and
        // beyond it by doubling, so that a long row is not copied for every cell.
        const std::size_t needed = static_cast<std::size_t>(col) + 1;
        if (needed > r.capacity())
            r.reserve(qMax(needed,
                           qMax(static_cast<std::size_t>(qMax(m_colCount, 0)), 2 * r.capacity())));
        r.resize(needed);
    }
    QString& cell = r[static_cast<std::size_t>(col)];
    const bool counted = row < m_rowCount;
    if (counted)
        count(col, cell, -1);
    cell = text;
    if (counted)
        count(col, cell, +1);
    Q_EMIT cellChanged(col, row);
}

QStringList CellGrid::rowTexts(int row) const {
    QStringList texts;
    texts.reserve(m_colCount);
    for (int c = 0; c < m_colCount; ++c)
        texts.append(cell(c, row));
    return texts;
}

void CellGrid::clearRow(int row) {
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return;
    if (row < m_rowCount)
        countRow(row, -1);
    Row emptied;
    emptied.swap(m_rows[static_cast<std::size_t>(row)]);
    for (std::size_t c = 0; c < emptied.size(); ++c) {
        if (!emptied[c].isEmpty())
            Q_EMIT cellChanged(static_cast<int>(c), row);
    }
}

int CellGrid::colWidth(int col) const {
    if (col < 0 || col >= static_cast<int>(m_colWidths.size()))
        return DefaultColWidth;
    return m_colWidths[static_cast<std::size_t>(col)];
}

void CellGrid::setColWidth(int col, int width) {
    if (col < 0)
        return;
    if (col >= static_cast<int>(m_colWidths.size()))
        m_colWidths.resize(static_cast<std::size_t>(col) + 1, DefaultColWidth);
    if (m_colWidths[static_cast<std::size_t>(col)] == width)
        return;
    m_colWidths[static_cast<std::size_t>(col)] = width;
    Q_EMIT colWidthChanged(col, width);
}

void CellGrid::setMeasurer(Measurer measurer) {
    m_measurer = std::move(measurer);
    m_widths.clear();
    for (int r = 0; r < m_rowCount && r < static_cast<int>(m_rows.size()); ++r)
        countRow(r, +1);
}

int CellGrid::measure(const QString& text) const {
    if (text.isEmpty())
        return 0;
    return m_measurer ? m_measurer(text) : 0;
}

int CellGrid::widestText(int col) const {
    if (col < 0 || col >= static_cast<int>(m_widths.size()))
        return 0;
    const auto& histogram = m_widths[static_cast<std::size_t>(col)];
    return histogram.empty() ? 0 : histogram.rbegin()->first;
}
