#pragma once

#include "batch/BatchSettings.h"

#include <QByteArray>
#include <QHash>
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

// What a run did, for its closing line.
struct Counts {
    qint64 asked = 0;       // queries asked by requests of this run
    qint64 rows = 0;        // rows this run wrote
    qint64 suggestions = 0; // suggestions in the replies of this run
    qint64 retried = 0;     // failed tries that were tried again
    qint64 left = 0;        // queries known but not asked when the run ended
    bool cutShort = false;  // --max-queries ended it with queries left
};

struct Result {
    Outcome outcome = Outcome::Done;
    QString message;          // for Failed and Mismatch
    bool writeFailed = false; // Failed because the output could not be written
    Counts counts;

    // Every query of the run is answered in the output.
    bool complete() const { return outcome == Outcome::Done && !counts.cutShort; }
};

// One request for a query as typed (the request encodes it): all the suggestions of the
// reply. Throws the client's Failure, or ReplyFailure.
using Fetch = std::function<QStringList(const QString& keyword)>;

// The request through the client and the extraction of its reply, as the window makes
// them; a reply that is no suggestion list, or a redirect to the service's block page,
// fails with ReplyFailure (BatchReply).
QStringList Ask(HttpClient& client, const BatchSettings& settings, const QString& keyword);

// The request's language and country: "&hl=DE", "&hl=pt-BR&gl=BR".
QString MarketParam(const BatchSettings& settings);

// What the suggestions of each seed came to: how many different ones (compared as queries
// are, by QueryKey), and how many of those came under more than one query.
class Harvest {
public:
    void add(const QString& seed, const QStringList& suggestions);
    // Plain German lines, one per seed in the order of the input, and one for all.
    QStringList lines() const;

private:
    struct Seed {
        QString text;
        QHash<QString, int> queries; // suggestion key -> queries it came under
        qint64 repeated = 0;
    };
    QList<Seed> m_seeds;
    QHash<QString, qsizetype> m_seedIndex;
    QHash<QString, int> m_all;
    qint64 m_allRepeated = 0;
};

// A Retry-After value in milliseconds from now: seconds, or an HTTP date (IMF-fixdate,
// RFC 850, asctime) against nowUtcSeconds; at most an hour. -1 when it is neither.
qint64 RetryAfterMs(const QByteArray& value, qint64 nowUtcSeconds);

// How long to wait before try number attempt + 1 (attempt from 1) after the failure, in
// milliseconds: Retry-After where the reply gives it, else 1 s doubling per try (at most
// 60 s); -1 when the failure is not worth a retry. Worth one: 408, 429 and 5xx replies,
// a block page, a reply that is no suggestion list, a connection refused, reset or closed
// early, a reply cut short, a time-out, a network that is down, a name lookup that may
// work later.
qint64 RetryDelayMs(const Failure& failure, int attempt);

// Runs over the input keywords. Queries: level 0 is every input keyword with its
// modifiers, level k + 1 the exact suggestions of level k in order, up to the depth; every
// query once, compared by QueryKey (the first spelling is asked), blank ones skipped. A
// query that a row of the resumed output answers is not asked again; those rows must be the
// run's first queries. Between requests the run pauses as
// the settings say, retries as they allow, and stops when an interruption is asked for.
// progress (may be null) hears of every query done and every retry; harvest (may be null)
// of every query's suggestions, resumed ones included.
Result Run(const BatchSettings& settings, const QStringList& input, const Fetch& fetch,
           BatchOutput& output, Progress* progress, Harvest* harvest = nullptr);

// The rows of an earlier output (jsonl or csv of this program, or the window's CSV export)
// into the output, as a run would write them, asking nothing. Throws Failure naming the line
// when the bytes are none of those.
Result FromFile(const QByteArray& bytes, BatchOutput& output, Harvest* harvest = nullptr);

// The closing line: what the run did and how long it took.
QString SummaryLine(const Result& result, qint64 elapsedMs);

} // namespace BatchRun
