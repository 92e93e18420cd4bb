#pragma once

#include "batch/BatchSettings.h"

#include <QString>
#include <QStringList>

// The batch program's command line.
struct BatchOptions {
    BatchSettings settings;
    QString input;     // empty for standard input
    QString output;    // empty for standard output ("-o -")
    QString modifiers; // --modifiers FILE, empty for none; read by the run
    QString from;      // --from FILE: the map of an earlier output, nothing asked
    bool resume = false;
    bool quiet = false;
    bool verbose = false; // the harvest's summary after the run

    // What a command line asks for.
    enum class Request { Run, Help, Version, BadUsage };
    struct Parsed;

    // Reads the arguments (program name first). Prints nothing and never ends the program.
    static Parsed Parse(const QStringList& arguments);
};

struct BatchOptions::Parsed {
    Request request = Request::Run;
    BatchOptions options; // for Run
    QString text;         // the help or version text, or why the usage is bad
};
