#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include "core/Failure.h"

class HttpClient;

// The analysis of a keyword list for scripts: the window's run with expansion, levels of
// suggestions, pauses and retries, and rows written one by one as they come.
namespace BatchRun {

enum class Format { Csv, Jsonl };
enum class Expansion { None, Az, Questions };
enum class Outcome { Done, Failed, Interrupted };

struct Settings {
    QString host;
    bool https = false;
    bool english = false; // "&hl=EN", else "&hl=DE"
    Format format = Format::Csv;
    bool utf8 = false; // csv in UTF-8 (with a byte-order mark), else Windows-1252
    Expansion expansion = Expansion::None;
    int depth = 0;
    qint64 maxQueries = -1; // requests of this run, -1 for no limit
    int delayMs = 0;
    int retries = 0;
};

// The queries of level 0 for one input keyword: the keyword itself, then its expansion.
QStringList Expand(const QString& keyword, Expansion expansion, bool english);

// What the output keeps of a reply's suggestions, as it will read back: for csv the first
// ten, for Windows-1252 as the code page holds them; for jsonl all of them. The next
// level is built from these, so that a resumed run asks what an uninterrupted one asks.
QStringList Recorded(const QStringList& suggestions, const Settings& settings);

// The bytes of the output's beginning (csv: the header line; jsonl: nothing) and of one row.
QByteArray Header(const Settings& settings);
QByteArray Row(const Settings& settings, qsizetype number, const QString& keyword,
               const QStringList& recorded, int depth);

// A row read back from an earlier output.
struct Earlier {
    QString keyword;
    QStringList recorded;
};

// The rows of an earlier output written with the same settings. completeLength is set to
// the length of its complete rows; bytes after it (a row cut short by a kill) are to be
// dropped. Throws Failure when the bytes are no such output.
QList<Earlier> ReadEarlier(const QByteArray& bytes, const Settings& settings,
                           qsizetype* completeLength);

// How long to wait before try number attempt + 1 (attempt from 1) after the failure, in
// milliseconds: Retry-After where the reply gives it (at most an hour), else 1 s doubling per try
// (at most 60 s); -1 when the failure is not worth a retry (only 429, 5xx, a reset or a refused
// connection are).
qint64 RetryDelayMs(const Failure& failure, int attempt);

// Earlier rows that another input or other options produced.
class EarlierMismatch : public Failure {
public:
    using Failure::Failure;
};

// Thrown by Fetch when a wait before a retry was cut short by an interruption.
struct Interruption {};

struct Hooks {
    // The suggestions for a query as typed (not its plus form), all of them; throws Failure.
    std::function<QStringList(const QString& keyword)> fetch;
    // Writes output bytes; throws Failure.
    std::function<void(const QByteArray& bytes)> write;
    // Waits; false when the wait was cut short by an interruption.
    std::function<bool(qint64 ms)> pause;
    // An interruption has been asked for.
    std::function<bool()> interrupted;
    // Queries done (asked or taken from the earlier rows) and the number known so far.
    std::function<void(qint64 done, qint64 known)> progress;
};

// The suggestions of one query through the client, as the window extracts them, with the
// retries the settings allow.
QStringList Fetch(HttpClient& client, const Settings& settings, const QString& keyword,
                  const std::function<bool(qint64)>& pause);

// Runs over the input keywords. Queries: level 0 is every input keyword with its
// expansion, level k + 1 the recorded suggestions of level k in order, up to the depth;
// every query text once. A query that an earlier row answers is not asked again; the
// earlier rows must be those of the run's first queries. failureMessage receives the
// failure's text for Outcome::Failed.
Outcome Run(const Settings& settings, const QStringList& input, const QList<Earlier>& earlier,
            const Hooks& hooks, QString* failureMessage);

} // namespace BatchRun
