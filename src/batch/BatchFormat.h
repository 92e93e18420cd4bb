#pragma once

#include "batch/BatchSettings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The rows of the batch program's output, as bytes: csv as the window's export writes its
// rows (Csv), or jsonl (UTF-8, one object per line); and the same read back for resuming.
namespace BatchFormat {

// A text as the output will read back: in Windows-1252 as the code page holds it.
QString AsWritten(const QString& text, const BatchSettings& settings);

// What the output keeps of a reply's suggestions, as it will read back: for csv the first
// ten, for Windows-1252 as the code page holds them; for jsonl all of them. The next
// level is built from these, so that a resumed run asks what an uninterrupted one asks.
QStringList Recorded(const QStringList& suggestions, const BatchSettings& settings);

// The bytes of the output's beginning (csv: the header line; jsonl: nothing) and of one row.
QByteArray Header(const BatchSettings& settings);
QByteArray Row(const BatchSettings& settings, qsizetype number, const QString& keyword,
               const QStringList& recorded, int depth);

// A row read back from an earlier output.
struct EarlierRow {
    QString keyword;
    QStringList recorded;
};

struct EarlierOutput {
    QList<EarlierRow> rows;
    // The length of the complete rows; bytes after it (a row cut short by a kill) are to be
    // dropped.
    qsizetype completeLength = 0;
    // Why the bytes are no output of these settings; empty when they are one.
    QString refusal;
};

// The rows of an earlier output written with the same settings.
EarlierOutput ReadEarlier(const QByteArray& bytes, const BatchSettings& settings);

} // namespace BatchFormat
