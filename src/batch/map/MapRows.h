#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The queries of an earlier output, with where each came from, read from the bytes of any
// output the map is drawn from: the batch program's jsonl and csv (default and long
// layout) and the window's CSV export.
namespace MapRows {

struct QueryRow {
    QString seed;     // the input keyword the query descends from
    QString query;    // the query as asked
    QString set;      // "az", "questions", ... or empty for the seed itself and deeper levels
    QString modifier; // empty where set is
    int depth = 0;
    QString parent;          // the suggestion that led to the query; empty at depth 0
    QStringList suggestions; // rank 1 first
};

// Every query of the output in the order asked. Throws Failure, naming the line, when the
// bytes are none of the outputs.
QList<QueryRow> Read(const QByteArray& bytes);

// The text of a file: by its byte-order mark, else as UTF-8 where it is valid UTF-8, else
// as Windows-1252.
QString DecodeText(const QByteArray& bytes);

// How queries are compared: trimmed, blanks collapsed, NFC, case folded.
QString Normalised(const QString& text);

// A csv cell as a spreadsheet would have shown it: the quote that keeps a leading "=", "+",
// "-", "@", tab or CR from becoming a formula is taken off again.
QString CellText(const QString& cell);

} // namespace MapRows
