#pragma once

#include "core/app/StartOptions.h"
#include "core/results/Csv.h"

#include <QtGlobal>

// What a batch run asks and how it writes its rows.
struct BatchSettings {
    enum class Format { Csv, Jsonl };
    enum class Expansion { None, Az, Questions };

    StartOptions::Service service;
    bool english = false; // "&hl=EN", else "&hl=DE"
    Format format = Format::Csv;
    // For csv: Windows-1252 as the window's export, or UTF-8 with a byte-order mark. Jsonl
    // is always UTF-8.
    Csv::Encoding encoding = Csv::Encoding::Ansi;
    Expansion expansion = Expansion::None;
    int depth = 0;
    qint64 maxQueries = -1; // requests of this run, -1 for no limit
    int delayMs = 0;
    int retries = 0;
    // Bounds connecting, the TLS handshake and every wait for reply bytes; -1 for none.
    int timeoutMs = 30000;
};
