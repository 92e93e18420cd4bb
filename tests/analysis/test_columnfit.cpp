// The column fit keeps per-column measures up to date as cells change; its widths must
// equal those of measuring every cell of the table again.
#include "core/analysis/Suggestions.h"
#include "core/model/CellGrid.h"

#include <QRandomGenerator>

#include <QTest>
#include <map>

namespace {

int measureText(const QString& text) {
    // Characters of different widths, so that overwrites can both widen and narrow.
    int width = 0;
    for (QChar c : text)
        width += c == u'W' ? 11 : (c == u'i' ? 3 : 7);
    return width;
}

// The fit as a full re-measure of every counted cell.
std::vector<int> fullRefit(const CellGrid& grid, const std::vector<int>& before, int threshold) {
    std::vector<int> widths = before;
    for (int c = 0; c < grid.colCount(); ++c) {
        int widest = 0;
        for (int r = 0; r < grid.rowCount(); ++r)
            widest = std::max(widest, measureText(grid.cell(c, r)));
        if (widest > threshold)
            widths[static_cast<std::size_t>(c)] = widest + grid.gridLineWidth() + 5;
    }
    return widths;
}

std::vector<int> widthsOf(const CellGrid& grid, int cols) {
    std::vector<int> widths;
    for (int c = 0; c < cols; ++c)
        widths.push_back(grid.colWidth(c));
    return widths;
}

} // namespace

class TestColumnFit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void thresholdIsStrict_data();
    void thresholdIsStrict();
    void incrementalEqualsFullRemeasure();
    void cellsKeepTheirTextsExactly();
};

void TestColumnFit::thresholdIsStrict_data() {
    QTest::addColumn<int>("widest");
    QTest::addColumn<int>("width");
    QTest::newRow("40 keeps the default") << 40 << 64;
    QTest::newRow("41 shrinks the column") << 41 << 47;
    QTest::newRow("wide text widens it") << 100 << 106;
}

void TestColumnFit::thresholdIsStrict() {
    QFETCH(int, widest);
    QFETCH(int, width);
    CellGrid grid(12, 3);
    grid.setMeasurer([](const QString& t) { return static_cast<int>(t.size()); });
    grid.setCell(4, 0, QString(20, u'h'));
    grid.setCell(4, 1, QString(widest, u'x'));
    Suggestions::AutoSizeColumns(grid, 40);
    QCOMPARE(grid.colWidth(4), width);
    QCOMPARE(grid.colWidth(3), 64);
    // A text beyond the row count is not measured.
    grid.setCell(5, 7, QString(200, u'x'));
    Suggestions::AutoSizeColumns(grid, 40);
    QCOMPARE(grid.colWidth(5), 64);
}

void TestColumnFit::incrementalEqualsFullRemeasure() {
    QRandomGenerator random(20261216);
    const QStringList words{
        "", "i", "W", "WWWWWWW", "iiiiiiiiiiiiii", "kurz", "WWWWWWWWWWWWWWWWW", "mittel lang"};
    for (int round = 0; round < 40; ++round) {
        CellGrid grid(5, 2);
        grid.setMeasurer(measureText);
        for (int step = 0; step < 300; ++step) {
            const int op = random.bounded(10);
            if (op < 6) {
                grid.setCell(random.bounded(14), random.bounded(grid.rowCount() + 3),
                             words[random.bounded(words.size())]);
            } else if (op == 6) {
                grid.setRowCount(std::max(1, grid.rowCount() + random.bounded(-2, 4)));
            } else if (op == 7) {
                grid.clearRow(random.bounded(grid.rowCount() + 1));
            } else if (op == 8) {
                grid.setColCount(random.bounded(4, 14));
            } else {
                const std::vector<int> expected =
                    fullRefit(grid, widthsOf(grid, grid.colCount()), 40);
                Suggestions::AutoSizeColumns(grid, 40);
                QCOMPARE(widthsOf(grid, grid.colCount()), expected);
            }
            for (int c = 0; c < grid.colCount(); ++c) {
                int widest = 0;
                for (int r = 0; r < grid.rowCount(); ++r)
                    widest = std::max(widest, measureText(grid.cell(c, r)));
                QCOMPARE(grid.widestText(c), widest);
            }
        }
    }
}

void TestColumnFit::cellsKeepTheirTextsExactly() {
    // Cells are written, overwritten longer and shorter, emptied and cleared by rows, with
    // one-byte and wider characters in the same row; each reads back as it was written.
    QRandomGenerator random(1216);
    const QStringList words{"",
                            "i",
                            "kurz",
                            QStringLiteral("Größe ÿ"),
                            QStringLiteral("€"),
                            "mittel lang",
                            QStringLiteral("日本語"),
                            QString::fromUtf8("\xF0\x9F\x98\x80")};
    for (int round = 0; round < 40; ++round) {
        CellGrid grid(5, 3);
        grid.setMeasurer(measureText);
        std::map<std::pair<int, int>, QString> expected;
        for (int step = 0; step < 300; ++step) {
            if (random.bounded(12) == 0) {
                const int row = random.bounded(6);
                grid.clearRow(row);
                for (int c = 0; c < 30; ++c)
                    expected.erase({c, row});
            } else {
                const int col = random.bounded(30);
                const int row = random.bounded(6);
                const QString word = words[random.bounded(words.size())];
                grid.setCell(col, row, word);
                expected[{col, row}] = word;
            }
            for (int r = 0; r < 6; ++r) {
                for (int c = 0; c < 30; ++c) {
                    const auto it = expected.find({c, r});
                    QCOMPARE(grid.cell(c, r), it == expected.end() ? QString() : it->second);
                }
            }
        }
    }
}

QTEST_GUILESS_MAIN(TestColumnFit)
#include "test_columnfit.moc"
