#pragma once

#include "batch/BatchSettings.h"

#include <QString>
#include <QStringList>

#include <functional>

class BatchOutput;
class Failure;
class HttpClient;
class Progress;

// The analysis of a keyword list for scripts: the window's run with expansion, levels of
// suggestions, pauses and retries, and rows written one by one as they come.
namespace BatchRun {

enum class Outcome {
    Done,        // every query asked, or as many as allowed
    Failed,      // a request failed for good, or the output could not be written
    Interrupted, // a stop was asked for (Interruption)
    Mismatch,    // the resumed output holds rows of another input or other options
};

struct Result {
    Outcome outcome = Outcome::Done;
    QString message; // for Failed and Mismatch
};

// One request for a query as typed (the request encodes it): all the suggestions of the
// reply. Throws the client's Failure.
using Fetch = std::function<QStringList(const QString& keyword)>;

// The request through the client and the extraction of its reply, as the window makes them.
QStringList Ask(HttpClient& client, const BatchSettings& settings, const QString& keyword);

// The queries of level 0 for one input keyword: the keyword itself, then its expansion.
QStringList Expand(const QString& keyword, BatchSettings::Expansion expansion, bool english);

// How long to wait before try number attempt + 1 (attempt from 1) after the failure, in
// milliseconds: Retry-After where the reply gives it (at most an hour), else 1 s doubling per try
// (at most 60 s); -1 when the failure is not worth a retry (only 429, 5xx, a reset or a refused
// connection are).
qint64 RetryDelayMs(const Failure& failure, int attempt);

// Runs over the input keywords. Queries: level 0 is every input keyword with its
// expansion, level k + 1 the recorded suggestions of level k in order, up to the depth;
// every query text once. A query that a row of the resumed output answers is not asked
// again; those rows must be the run's first queries. Between requests the run pauses as
// the settings say, retries as they allow, and stops when an interruption is asked for.
// progress (may be null) hears of every query done.
Result Run(const BatchSettings& settings, const QStringList& input, const Fetch& fetch,
           BatchOutput& output, Progress* progress);

} // namespace BatchRun
