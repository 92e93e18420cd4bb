#pragma once

#include "batch/Modifiers.h"
#include "core/app/StartOptions.h"
#include "core/results/Csv.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// What a batch run asks and how it writes its rows.
struct BatchSettings {
    // xlsx and html are made whole at the end of the run; csv and jsonl row by row.
    enum class Format { Csv, Jsonl, Xlsx, Html };
    // Export: one row per query (the window's export for csv). Long: one row per suggestion.
    enum class Layout { Export, Long };

    StartOptions::Service service;
    // The request's "hl": "DE" and "EN" as the window sends them, any other language tag as
    // given.
    QString language = QStringLiteral("DE");
    QString country; // the request's "gl" (two letters, upper case); empty: none sent
    Format format = Format::Csv;
    Layout layout = Layout::Export;
    // For csv: Windows-1252 as the window's export, or UTF-8 with a byte-order mark. Jsonl
    // is always UTF-8.
    Csv::Encoding encoding = Csv::Encoding::Ansi;
    QList<Modifiers::Set> sets; // --expand, in the order given
    QStringList custom;         // --modifiers FILE, one modifier per line
    int depth = 0;
    qint64 maxQueries = -1; // requests of this run, -1 for no limit
    int delayMs = 0;
    int retries = 0;
    // Bounds connecting, the TLS handshake and every wait for reply bytes; -1 for none.
    int timeoutMs = 30000;

    // The modifier lists and the page's texts follow the language.
    bool german() const { return Modifiers::IsGerman(language); }
    // Made whole when the run ends, so never continued by --resume.
    bool wholeFile() const { return format == Format::Xlsx || format == Format::Html; }
};
