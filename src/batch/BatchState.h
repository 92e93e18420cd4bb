#pragma once

#include "batch/BatchSettings.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// What a run records beside its output file so that --resume can tell whether it is the
// same run: everything that changes what is asked or how it is written. The file is JSON
// lines: the first line names the format and its version and holds the settings; a later
// version may add fields to it or lines after it (records of its own), and raises the
// version when an older program must not continue such a file.
//
// Version 2 adds the market, the modifier sets and file, the layout, and a record line
// {"n":N,"suggestions":[...]} for every query whose suggestions the output does not hold
// exactly (a csv keeps ten, and Windows-1252 loses what it has no character for): the next
// level is built from the exact suggestions, so a resumed run needs them. Version 1 compared
// repeats as exact strings and built the next level from the output's text; its files are
// not continued.
namespace BatchState {

inline constexpr int Version = 2;

// The first line, LF included, for a run over these keywords.
QByteArray Compose(const BatchSettings& settings, const QStringList& keywords);

struct Recorded {
    // Why the bytes are no state this program can continue from; empty when they are one.
    QString problem;
    // "what it was instead of now", one for each setting that differs, in order; empty
    // when the run is the same.
    QStringList differences;
};

// The recorded state against the one this run would write (Compose).
Recorded Compare(const QByteArray& recorded, const QByteArray& current);

// A record line, LF included: the exact suggestions of query number n (from 0).
QByteArray Record(qint64 n, const QStringList& suggestions);

// The records after the first line; for a number recorded twice the later one. A last line
// without its LF (cut short by a kill) is left out. problem says why the bytes are not read.
QHash<qint64, QStringList> Records(const QByteArray& bytes, QString* problem);

} // namespace BatchState
