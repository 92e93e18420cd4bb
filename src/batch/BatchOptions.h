#pragma once

#include "batch/BatchRun.h"

#include <QString>
#include <QStringList>

// The batch program's command line.
struct BatchOptions {
    BatchRun::Settings settings;
    QString input;  // empty or "-" for standard input
    QString output; // empty for standard output
    bool resume = false;
    bool quiet = false;
};

// Reads the arguments (program name first). Help and version are printed here and end
// the program with 0. Throws Failure with the message for bad usage.
BatchOptions ParseBatchOptions(const QStringList& arguments, const QString& defaultHost);
