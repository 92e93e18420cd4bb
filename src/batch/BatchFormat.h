#pragma once

#include "batch/BatchSettings.h"
#include "batch/map/MapRows.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The rows of the batch program's output, as bytes: csv as the window's export writes its
// rows (Csv), or jsonl (UTF-8, one object per line), in the wide layout (one row per
// query) or the long one (one row per suggestion); the cells of a workbook; and the same
// read back for resuming.
namespace BatchFormat {

// A query of the run with where it came from, and the suggestions of its reply.
using Query = MapRows::QueryRow;

// A JSON string of the text, as the jsonl rows write it.
void AppendJsonString(QByteArray& out, const QString& text);
// A JSON array of such strings.
void AppendJsonStrings(QByteArray& out, const QStringList& texts);

// A text as the output will read back: in Windows-1252 as the code page holds it.
QString AsWritten(const QString& text, const BatchSettings& settings);

// What the output keeps of a reply's suggestions, as it will read back: for a wide csv the
// first ten, for Windows-1252 as the code page holds them; for jsonl all of them.
QStringList Recorded(const QStringList& suggestions, const BatchSettings& settings);

// The bytes of the output's beginning (csv: the header line; jsonl: nothing) and of one
// query's rows: one in the wide layout, one per suggestion in the long one (none for a
// query without suggestions).
QByteArray Header(const BatchSettings& settings);
QByteArray Rows(const BatchSettings& settings, qsizetype number, const Query& query);
// A wide row of a query that is its own seed.
QByteArray Row(const BatchSettings& settings, qsizetype number, const QString& keyword,
               const QStringList& recorded, int depth);

// A workbook's header and one query's rows, in the layout of the settings.
QStringList SheetHeader(const BatchSettings& settings);
QList<QStringList> SheetRows(const BatchSettings& settings, qsizetype number, const Query& query);

// A query's rows read back from an earlier output.
struct EarlierRow {
    QString keyword; // the query
    QStringList recorded;
};

struct EarlierOutput {
    QList<EarlierRow> rows;
    // The length of the complete rows; bytes after it (a row cut short by a kill) are to be
    // dropped.
    qsizetype completeLength = 0;
    // The long layout: where the last query's rows begin. A kill may have cut them short
    // between two whole lines, so a resumed run asks that query again.
    qsizetype lastQueryStart = -1;
    // Why the bytes are no output of these settings; empty when they are one.
    QString refusal;
};

// The rows of an earlier output written with the same settings. In the long layout a query
// without suggestions has no rows.
EarlierOutput ReadEarlier(const QByteArray& bytes, const BatchSettings& settings);

} // namespace BatchFormat
