#include "gui/widgets/TStringGrid.h"

#include "core/model/CellGrid.h"
#include "gui/widgets/GridModel.h"

#include <QEvent>
#include <QFont>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

#include <array>
#include <cmath>
#include <memory>

namespace {

// Draws a cell's text 2 pixels in from its left and top edges, cut at the cell's edges.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        if (selected)
            painter->fillRect(option.rect, option.palette.highlight());
        painter->save();
        painter->setClipRect(option.rect);
        painter->setFont(option.font);
        painter->setPen(selected ? option.palette.highlightedText().color()
                                 : option.palette.text().color());
        // Clipped at the cell's edges only: the text rectangle's own clip would cut what
        // reaches above the ascent or left of the start (the dots of "Ä", its left foot).
        const QRect textRect = option.rect.adjusted(2, 2, 0, 0);
        painter->drawText(textRect,
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
    }
};

} // namespace

TStringGrid::TStringGrid(int colCount, int rowCount, QWidget* parent)
    : QTableView(parent), m_grid(new CellGrid(colCount, rowCount, this)),
      m_model(new GridModel(m_grid, this)) {
    QFont cellFont = font();
    cellFont.setKerning(false);
    setFont(cellFont);
    setModel(m_model);
    setItemDelegate(new CellDelegate(this));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // A section includes the grid line drawn at its right and bottom edge.
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setDefaultSectionSize(CellGrid::DefaultColWidth + CellGrid::GridLineWidth);
    verticalHeader()->setDefaultSectionSize(CellGrid::DefaultRowHeight + CellGrid::GridLineWidth);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsMovable(false);
    verticalHeader()->setSectionsMovable(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setShowGrid(true);
    setWordWrap(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    connect(m_grid, &CellGrid::colWidthChanged, this, &TStringGrid::applyColWidth);
    connect(m_grid, &CellGrid::colCountChanged, this, [this] { applyAllColWidths(); });
    updateMeasurer();
}

void TStringGrid::applyColWidth(int col, int width) {
    if (col < m_grid->colCount())
        setColumnWidth(col, width + CellGrid::GridLineWidth);
}

void TStringGrid::applyAllColWidths() {
    for (int c = 0; c < m_grid->colCount(); ++c)
        applyColWidth(c, m_grid->colWidth(c));
}

void TStringGrid::updateMeasurer() {
    // A text measures what the cells draw: its characters' advances as laid out, in
    // fractions of a pixel (without kerning), added up and then rounded to the pixel once,
    // as the glyphs are placed at whole pixels. Summed whole pixels per character would
    // drift from the drawn text by a fraction per character. Characters before the
    // combining marks are looked up in a table, in 1/64 pixel as the layout adds them; a
    // text with anything else, which may need shaping, is measured whole.
    const QFontMetricsF metrics(font());
    auto advances = std::make_shared<std::array<qint64, 0x300>>();
    advances->fill(-1);
    m_grid->setMeasurer([metrics, advances](const QString& text) {
        qint64 width = 0;
        for (const QChar c : text) {
            if (c.unicode() >= advances->size())
                return qRound(metrics.horizontalAdvance(text));
            qint64& advance = (*advances)[c.unicode()];
            if (advance < 0)
                advance = std::llround(metrics.horizontalAdvance(c) * 64);
            width += advance;
        }
        return int((width + 32) / 64);
    });
}

void TStringGrid::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        updateMeasurer();
    QTableView::changeEvent(event);
}
