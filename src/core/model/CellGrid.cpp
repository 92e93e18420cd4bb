#include "core/model/CellGrid.h"

#include <cstring>
#include <utility>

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

namespace {

bool fitsLatin1(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            return false;
    }
    return true;
}

} // namespace

QString CellGrid::Row::text(std::size_t col) const {
    const qsizetype from = start(col);
    const qsizetype size = ends[col] - from;
    if (wide)
        return QString(reinterpret_cast<const QChar*>(chars.constData()) + from, size);
    return QString::fromLatin1(chars.constData() + from, size);
}

void CellGrid::Row::widen() {
    if (wide)
        return;
    const qsizetype n = chars.size();
    QByteArray twice;
    twice.reserve(qMax(2 * n, chars.capacity()));
    twice.resize(2 * n);
    auto* out = reinterpret_cast<char16_t*>(twice.data());
    for (qsizetype i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(chars[i]);
    chars.swap(twice);
    wide = true;
}

void CellGrid::Row::reserveChars(qsizetype total) {
    const qsizetype bytes = wide ? 2 * total : total;
    if (bytes > chars.capacity())
        chars.reserve(qMax(bytes, chars.capacity() + chars.capacity() / 2));
}

void CellGrid::Row::replace(qsizetype from, qsizetype count, const QString& text) {
    if (!wide && !fitsLatin1(text))
        widen();
    const qsizetype unit = wide ? 2 : 1;
    const qsizetype oldLength = length();
    const qsizetype delta = text.size() - count;
    reserveChars(oldLength + delta);
    if (delta > 0)
        chars.resize((oldLength + delta) * unit);
    char* base = chars.data();
    // The characters after the replaced ones move by delta.
    std::memmove(base + (from + text.size()) * unit, base + (from + count) * unit,
                 static_cast<std::size_t>((oldLength - from - count) * unit));
    if (wide) {
        std::memcpy(base + from * unit, text.utf16(),
                    static_cast<std::size_t>(text.size()) * sizeof(char16_t));
    } else {
        char* out = base + from;
        for (const QChar c : text)
            *out++ = static_cast<char>(c.unicode());
    }
    if (delta < 0)
        chars.resize((oldLength + delta) * unit);
}

QString CellGrid::cell(int col, int row) const {
    if (row < 0 || col < 0 || row >= static_cast<int>(m_rows.size()))
        return QString();
    const Row& r = m_rows[static_cast<std::size_t>(row)];
    if (col >= static_cast<int>(r.ends.size()))
        return QString();
    return r.text(static_cast<std::size_t>(col));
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
    for (std::size_t c = 0; c < r.ends.size(); ++c) {
        if (r.ends[c] > r.start(c))
            count(static_cast<int>(c), r.text(c), delta);
    }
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
    const auto c = static_cast<std::size_t>(col);
    if (c >= r.ends.size()) {
        if (text.isEmpty())
            return;
        // A row usually fills up to the column count; grow it to that in one step, and
        // beyond it by doubling, so that a long row is not copied for every cell.
        const std::size_t needed = c + 1;
        if (needed > r.ends.capacity())
            r.ends.reserve(qMax(needed, qMax(static_cast<std::size_t>(qMax(m_colCount, 0)),
                                             2 * r.ends.capacity())));
        r.ends.resize(needed, r.length());
    }
    const bool counted = row < m_rowCount;
    const qsizetype from = r.start(c);
    const qsizetype oldSize = r.ends[c] - from;
    if (counted && oldSize > 0)
        count(col, r.text(c), -1);
    r.replace(from, oldSize, text);
    const qsizetype delta = text.size() - oldSize;
    if (delta != 0) {
        for (std::size_t i = c; i < r.ends.size(); ++i)
            r.ends[i] += delta;
    }
    if (counted)
        count(col, text, +1);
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
    std::swap(emptied, m_rows[static_cast<std::size_t>(row)]);
    for (std::size_t c = 0; c < emptied.ends.size(); ++c) {
        if (emptied.ends[c] > emptied.start(c))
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
