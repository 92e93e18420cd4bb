// A reply made into table rows the way a run does it: reformatted into the response
// buffer, every suggestion extracted (its XML references decoded) into the keyword's row
// and the collection, the columns fitted after each one, and finally the table cleared.
//
// Input: the reply texts of up to three keywords, separated by Separator; the first byte
// of each chooses how its bytes become text, and with its high bit set the keyword's
// request fails, so that the next keyword is written over its row.
#include "core/analysis/Suggestions.h"
#include "core/model/CellGrid.h"
#include "core/model/TextBox.h"
#include "core/results/Results.h"
#include "fuzz/FuzzSupport.h"

#include <vector>

namespace {

const QByteArray Separator = "\n#NEXT-KEYWORD#\n";
const QString Opening = QStringLiteral("<CompleteSuggestion>");
constexpr int Threshold = 40;

// Any width that depends on the text will do; this one crosses the threshold at a few
// characters and differs between characters.
int measure(const QString& text) {
    int width = 0;
    for (const QChar c : text)
        width += 2 + c.unicode() % 9;
    return width;
}

void checkReformatted(const QString& reply, const QString& text) {
    const qsizetype tags = reply.count(u'<') + reply.count(u'>');
    FUZZ_CHECK(text.size() == reply.size() + 2 * tags, Shown(reply.left(200)));
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'<')
            FUZZ_CHECK(i >= 2 && text[i - 2] == u'\r' && text[i - 1] == u'\n',
                       Shown(text.left(200)));
        if (text[i] == u'>')
            FUZZ_CHECK(i + 2 < text.size() && text[i + 1] == u'\r' && text[i + 2] == u'\n',
                       Shown(text.left(200)));
    }
    // Only line breaks were added.
    QString without = text;
    QString replyWithout = reply;
    FUZZ_CHECK(without.remove(QStringLiteral("\r\n")) ==
                   replyWithout.remove(QStringLiteral("\r\n")),
               Shown(reply.left(200)));
}

// The fit against a full measure of every counted cell.
void checkFit(const CellGrid& grid, const std::vector<int>& before) {
    for (int c = 0; c < grid.colCount(); ++c) {
        int widest = 0;
        for (int r = 0; r < grid.rowCount(); ++r)
            widest = qMax(widest, measure(grid.cell(c, r)));
        FUZZ_CHECK(grid.widestText(c) == widest, QStringLiteral("column %1").arg(c));
        const int expected =
            widest > Threshold ? widest + CellGrid::GridLineWidth + 5 : before[size_t(c)];
        FUZZ_CHECK(
            grid.colWidth(c) == expected,
            QStringLiteral("column %1: %2, not %3").arg(c).arg(grid.colWidth(c)).arg(expected));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    CellGrid grid(5, 2);
    grid.setMeasurer(measure);
    TextBox buffer;
    TextBox collection;
    QStringList collected;
    const QStringList headers{"Nummer", "Original-KW", "KW-1", "KW-2", "KW-3", "KW-4",
                              "KW-5",   "KW-6",        "KW-7", "KW-8", "KW-9", "KW-10"};
    for (int c = 0; c < headers.size(); ++c)
        grid.setCell(c, 0, headers[c]);

    int keyword = 0;
    int lastColumn = 11;
    bool extracted = false;
    for (const QByteArray& piece : SplitInput(input, Separator, 3)) {
        const int row = grid.rowCount() - 1;
        grid.setCell(1, row, QStringLiteral("keyword %1").arg(keyword));
        grid.setCell(0, row, QString::number(keyword));

        buffer.clear();
        if (!piece.isEmpty() && piece[0] & 0x80) {
            // A failed request: nothing extracted, the row stays the last row.
            ++keyword;
            continue;
        }
        const QString reply = TextFromInput(reinterpret_cast<const uint8_t*>(piece.constData()),
                                            size_t(piece.size()));
        buffer.setText(reply);
        const QString kept = buffer.text();
        FUZZ_CHECK(!kept.contains(QChar(u'\0')) && reply.startsWith(kept), Shown(kept.left(200)));
        buffer.setText(Suggestions::Reformat(kept));
        checkReformatted(kept, buffer.text());

        // Each suggestion is its line two below an opening, without the element's opener
        // and closer, then decoded: decoding never makes it longer.
        qsizetype openings = 0;
        QList<qsizetype> sources;
        for (qsizetype i = 0; i < buffer.lineCount(); ++i) {
            if (buffer.line(i) == Opening) {
                ++openings;
                sources.append(buffer.line(i + 2).size());
            }
        }
        const QString bufferBefore = buffer.text();

        grid.setColCount(12);
        extracted = true;
        int column = 1;
        QStringList found;
        Suggestions::Extract(buffer, [&](const QString& suggestion) {
            // A line of the buffer, so no CR LF inside; it must come back as one line.
            FUZZ_CHECK(!suggestion.contains(QStringLiteral("\r\n")) &&
                           suggestion.size() <= TextBox::MaxLineLength,
                       Shown(suggestion));
            ++column;
            grid.setCell(column, row, suggestion);
            collection.addLine(suggestion);
            found.append(suggestion);
            std::vector<int> before;
            for (int c = 0; c < grid.colCount(); ++c)
                before.push_back(grid.colWidth(c));
            Suggestions::AutoSizeColumns(grid, Threshold);
            checkFit(grid, before);
        });
        FUZZ_CHECK(found.size() == openings,
                   QStringLiteral("%1 of %2").arg(found.size()).arg(openings));
        // The buffer, and so the debug file, keeps the reply as received.
        FUZZ_CHECK(buffer.text() == bufferBefore, Shown(buffer.text().left(200)));
        for (qsizetype k = 0; k < found.size(); ++k)
            FUZZ_CHECK(found[k].size() <= sources[k], Shown(found[k]));
        for (qsizetype k = 0; k < found.size(); ++k)
            FUZZ_CHECK(grid.cell(int(k) + 2, row) == found[k], Shown(found[k]));
        FUZZ_CHECK(grid.cell(int(found.size()) + 2, row).isEmpty(),
                   Shown(grid.cell(column + 1, row)));

        lastColumn = qMax(lastColumn, column);
        collected += found;
        FUZZ_CHECK(collection.lines() == collected, Shown(collection.text().left(200)));
        grid.setRowCount(grid.rowCount() + 1);
        FUZZ_CHECK(grid.rowTexts(grid.rowCount() - 1) == QStringList(12, QString()),
                   QStringLiteral("new last row not empty"));
        ++keyword;
    }

    std::vector<int> widths;
    for (int c = 0; c < grid.colCount(); ++c)
        widths.push_back(grid.colWidth(c));
    Results::ClearResults(grid);
    FUZZ_CHECK(grid.rowCount() == 2 && grid.colCount() == (extracted ? 12 : 5),
               QStringLiteral("counts"));
    for (int c = 0; c < grid.colCount(); ++c) {
        FUZZ_CHECK(grid.widestText(c) == 0 && grid.colWidth(c) == widths[size_t(c)],
                   QStringLiteral("column %1 after clearing").arg(c));
    }
    for (int r = 0; r <= keyword + 2; ++r) {
        for (int c = 0; c <= lastColumn + 1; ++c)
            FUZZ_CHECK(grid.cell(c, r).isEmpty(), QStringLiteral("cell %1,%2").arg(c).arg(r));
    }
    return 0;
}
