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

} // namespace MapRows
