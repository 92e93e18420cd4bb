#pragma once

#include "batch/BatchSettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// What a run records beside its output file so that --resume can tell whether it is the
// same run: everything that changes what is asked or how it is written. The file is JSON
// lines: the first line names the format and its version and holds the settings; a later
// version may add fields to it or lines after it (records of its own), and raises the
// version when an older program must not continue such a file.
namespace BatchState {

inline constexpr int Version = 1;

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

} // namespace BatchState
