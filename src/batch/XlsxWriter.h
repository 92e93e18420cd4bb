#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// A workbook for spreadsheet programs, written row by row with constant memory
// (libxlsxwriter): every cell text, never a number or formula, a bold header row that stays
// in view (frozen) and an autofilter over the used range.
//
// A cell holds at most 32,767 characters (UTF-16 units, as Excel counts them): a longer text
// is cut there (cutCells() counts them). A sheet holds at most 1,048,576 rows: the rows
// after that go on to a further sheet with the same header ("Analyseergebnisse (2)", ...).
class XlsxWriter {
public:
    static constexpr qsizetype MaxCellLength = 32767;
    static constexpr qint64 MaxSheetRows = 1048576;

    // Takes the bytes of the finished workbook, piece by piece; throws Failure.
    using Sink = std::function<void(const QByteArray& bytes)>;

    struct Layout {
        QStringList header;
        QString sheetName = QStringLiteral("Analyseergebnisse");
        qint64 sheetRows = MaxSheetRows; // header included; smaller only for tests
    };

    // The workbook goes to path when finished. A path that names something other than a
    // file (a FIFO, a device) is written through, never replaced. Throws Failure.
    XlsxWriter(const QString& path, const Layout& layout);
    // The workbook is made in a private temporary folder and its bytes go to sink when
    // finished: for standard output, a pipe, or an output the caller keeps open.
    XlsxWriter(Sink sink, const Layout& layout);
    ~XlsxWriter();
    XlsxWriter(const XlsxWriter&) = delete;
    XlsxWriter& operator=(const XlsxWriter&) = delete;

    // One row below the rows so far; an empty text leaves its cell empty. Throws Failure.
    void addRow(const QStringList& cells);

    // Writes the workbook. Throws Failure (German, with the path where there is one).
    void finish();

    qint64 rows() const;     // data rows so far, header rows not counted
    qint64 cutCells() const; // cells cut to MaxCellLength

private:
    struct State;
    std::unique_ptr<State> d;
};
