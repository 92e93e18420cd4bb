/*
 * Runs a batch of suggestion queries and reports how the run ended. Run plans level 0 from the
 * input keywords and their modifiers, then each deeper level from the suggestions of the one
 * before. One seen set spans the whole run, so each query key is asked at most once. Each query is
 * either replayed from a row the resumed output already holds, matched in order, or asked through
 * fetch with retries and written at once. Ask makes one request and rejects replies that are not
 * suggestions; RetryDelayMs picks the wait before the next try; Harvest tallies distinct
 * suggestions per seed; SummaryLine turns the Result into one line.
 */
#include "batch/BatchRun.h"

#include "batch/BatchFailure.h"
#include "batch/BatchFormat.h"
#include "batch/BatchOutput.h"
#include "batch/BatchReply.h"
#include "batch/Interruption.h"
#include "batch/Progress.h"
#include "core/analysis/Suggestions.h"
#include "core/model/TextBox.h"
#include "core/net/CookieJar.h"
#include "core/net/HttpClient.h"
#include "core/net/HttpFailure.h"
#include "core/net/SocketError.h"
#include "core/text/QueryKey.h"

#include <QDateTime>
#include <QSet>

#include <optional>

namespace BatchRun {

namespace {

// A server's Retry-After is honoured up to an hour, so a nightly job still ends.
constexpr qint64 MaxRetryAfterSeconds = 3600;
// The backoff doubles from this value on each try, up to MaxBackoffMs; see RetryDelayMs.
constexpr qint64 FirstBackoffMs = 1000;
constexpr qint64 MaxBackoffMs = 60000;

// A query to ask, kept small: a run may know millions. Where it came from is an index into
// the input (its seed) and into the seed's level-0 pattern (its set and modifier).
struct Planned {
    QString text;
    qint32 seed = 0;
    qint32 made = -1; // position in the level-0 pattern; -1 for a deeper level
};

// Marks the query as seen; false when it was seen before or is blank. The key shares the
// text's memory where they are the same.
bool firstTime(const QString& text, QSet<QString>& seen) {
    // An empty key means a blank query, which is never planned.
    QString key = QueryKey::Of(text);
    if (key.isEmpty() || seen.contains(key))
        return false;
    seen.insert(key == text ? text : std::move(key));
    return true;
}

// Level 0: the input keywords with their modifiers, every query once.
QList<Planned> firstLevel(const QStringList& input, const BatchSettings& settings,
                          QSet<QString>& seen) {
    QList<Planned> level;
    const bool german = settings.german();
    for (qsizetype seed = 0; seed < input.size(); ++seed) {
        // Blank seeds are skipped, but the loop index stays the input position, so
        // input[planned.seed] later finds the right keyword.
        if (QueryKey::Of(input[seed]).isEmpty())
            continue;
        const QList<Modifiers::Query> made =
            Modifiers::LevelZero(input[seed], settings.sets, german, settings.custom);
        for (qsizetype k = 0; k < made.size(); ++k) {
            // A query already planned for an earlier seed or modifier is dropped; k still records
            // its position so pattern[k] later gives its set and modifier.
            if (firstTime(made[k].text, seen))
                level.append({made[k].text, qint32(seed), qint32(k)});
        }
    }
    return level;
}

// Whether a failure may go away when the request is made again, and the wait the reply
// asked for (-1 for none).
struct Worth {
    bool retry = false;
    qint64 afterMs = -1;
};

// A reply that came but was no answer is always retried, without a requested wait; any failure
// that is neither kind is final.
Worth worthOf(const Failure& failure) {
    if (dynamic_cast<const ReplyFailure*>(&failure))
        return {true, -1};
    const auto* http = dynamic_cast<const HttpFailure*>(&failure);
    if (!http)
        return {};
    switch (http->kind()) {
    case HttpFailure::Kind::Status: {
        const int code = http->status();
        // Only 408, 429 and 5xx are retried, for example 503 with "Retry-After: 120" waits 120000
        // ms; 404 ends the query at once.
        const bool retry = code == 408 || code == 429 || (code >= 500 && code <= 599);
        return {retry,
                retry ? RetryAfterMs(http->retryAfter(), QDateTime::currentSecsSinceEpoch()) : -1};
    }
    case HttpFailure::Kind::NameResolution:
        // A failed name lookup is retried only when the resolver reports a temporary failure.
        return {http->socketError() == SocketError::TryAgain, -1};
    case HttpFailure::Kind::Socket:
        switch (http->socketError()) {
        case SocketError::ConnectionReset:
        case SocketError::ConnectionRefused:
        case SocketError::ConnectionAborted:
        case SocketError::NetworkReset:
        case SocketError::NetworkDown:
        case SocketError::NetworkUnreachable:
        case SocketError::HostUnreachable:
        case SocketError::HostDown:
        case SocketError::TimedOut:
            return {true, -1};
        default:
            return {};
        }
    case HttpFailure::Kind::TimedOut:
    case HttpFailure::Kind::ClosedBeforeStatusLine:
    case HttpFailure::Kind::ClosedInsideHead:
    case HttpFailure::Kind::ClosedInsideChunkedBody:
    case HttpFailure::Kind::BodyCutShort:
        return {true, -1};
    case HttpFailure::Kind::Url:
    case HttpFailure::Kind::Tls:
    case HttpFailure::Kind::Stopped:
    case HttpFailure::Kind::LineTooLong:
        return {};
    }
    // Reached only for a value outside the enumeration.
    return {};
}

QString queryFailed(const BatchSettings& settings, const QString& keyword, const Failure& failure,
                    int tries) {
    QString text =
        QStringLiteral("Abfrage \"%1\" an %2 fehlgeschlagen").arg(keyword, settings.service.host);
    if (tries > 1)
        text += QStringLiteral(" (%1 Versuche)").arg(tries);
    // A message of the exchange may end in its line break ("Socket Error # 11002" CR LF).
    return text + QStringLiteral(": ") + failure.message().trimmed();
}

// The suggestions for a query, or how the run ends instead.
struct Reply {
    QStringList suggestions;
    std::optional<Result> end;
};

Reply askWithRetries(const Fetch& fetch, const BatchSettings& settings, const QString& keyword,
                     Counts& counts, Progress* progress) {
    // The loop ends only by returning; attempt counts every request, the first one included.
    for (int attempt = 1;; ++attempt) {
        try {
            return {fetch(keyword), std::nullopt};
        } catch (const Failure& failure) {
            // A stop ends the request in flight with a failure of its own.
            if (Interruption::Requested())
                return {{}, Result{Outcome::Interrupted, {}, false, {}}};
            // With settings.retries = 2, attempts 1 and 2 may be followed by a wait, and a failed
            // attempt 3 ends the query as Failed with "(3 Versuche)".
            const qint64 wait = attempt > settings.retries ? -1 : RetryDelayMs(failure, attempt);
            if (wait < 0)
                return {{},
                        Result{Outcome::Failed,
                               queryFailed(settings, keyword, failure, attempt),
                               false,
                               {}}};
            ++counts.retried;
            // The note names no try count of its own; the wait is rounded up to whole seconds
            // (1500 ms shows as 2 s), and CR LF is replaced so the note stays on one line.
            if (progress)
                progress->note(QStringLiteral("%1; Versuch %2 von %3 in %4 s")
                                   .arg(queryFailed(settings, keyword, failure, 1))
                                   .arg(attempt + 1)
                                   .arg(settings.retries + 1)
                                   .arg((wait + 999) / 1000)
                                   .replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
            // Wait returns false when a stop was asked for during the wait.
            if (!Interruption::Wait(wait))
                return {{}, Result{Outcome::Interrupted, {}, false, {}}};
        }
    }
}

// "1 Abfrage", "1.234 Abfragen".
QString counted(qint64 n, const char* one, const char* many) {
    QString digits = QString::number(n);
    // Inserts dots every three digits from the right: "1234567" becomes "1.234.567". For a
    // negative number the loop stops before position 1, so "-123" gets no dot after the minus
    // sign.
    for (qsizetype at = digits.size() - 3; at > (n < 0 ? 1 : 0); at -= 3)
        digits.insert(at, u'.');
    return digits + u' ' + QString::fromUtf8(n == 1 ? one : many);
}

} // namespace

// A 3xx redirect to the block page becomes a Blocked ReplyFailure, which worthOf retries; any
// other HttpFailure is rethrown unchanged. A body that Problem rejects throws NotSuggestions, so a
// broken reply is never reported as an empty list.
QStringList Ask(HttpClient& client, const BatchSettings& settings, const QString& keyword) {
    const QString url = Suggestions::RequestUrl(settings.service.host, keyword,
                                                MarketParam(settings), settings.service.https);
    QString body;
    try {
        body = client.Get(url);
    } catch (const HttpFailure& failure) {
        // The service's way of saying it blocks this client: a redirect to its "sorry" page.
        if (failure.kind() == HttpFailure::Kind::Status && failure.status() >= 300 &&
            failure.status() <= 399 && BatchReply::IsBlockPage(failure.location()))
            throw ReplyFailure(
                ReplyFailure::Kind::Blocked,
                QStringLiteral("Der Dienst blockiert diesen Client (%1, Umleitung "
                               "auf %2)")
                    .arg(failure.message(), QString::fromLatin1(failure.location())));
        throw;
    }
    const QString problem = BatchReply::Problem(body);
    if (!problem.isEmpty())
        throw ReplyFailure(
            ReplyFailure::Kind::NotSuggestions,
            QStringLiteral("Die Antwort ist keine Vorschlagsliste: %1").arg(problem));
    // As the window's request: the buffer takes the reply up to a NUL, then its tags on
    // lines of their own.
    TextBox buffer;
    buffer.setText(body);
    buffer.setText(Suggestions::Reformat(buffer.text()));
    QStringList found;
    // Extract calls back once per suggestion, in reply order, and the list keeps that order.
    Suggestions::Extract(buffer, [&](const QString& suggestion) { found.append(suggestion); });
    return found;
}

QString MarketParam(const BatchSettings& settings) {
    // Language "de" with country "AT" gives "&hl=de&gl=AT"; with no country only the hl part is
    // sent.
    QString param = QStringLiteral("&hl=") + settings.language;
    if (!settings.country.isEmpty())
        param += QStringLiteral("&gl=") + settings.country;
    return param;
}

// Seeds keep their first-seen order through m_seedIndex. A key counts toward repeated exactly when
// its count reaches 2, so a suggestion found under three queries is counted once. Example:
// add("a", {"x"}) and then add("a", {"x", "X"}) with one key for both gives queries[x] = 2 and
// repeated = 1.
void Harvest::add(const QString& seed, const QStringList& suggestions) {
    auto found = m_seedIndex.constFind(seed);
    if (found == m_seedIndex.constEnd()) {
        found = m_seedIndex.insert(seed, m_seeds.size());
        m_seeds.append({seed, {}, 0});
    }
    Seed& own = m_seeds[*found];
    QSet<QString> once; // a reply may spell one suggestion twice
    for (const QString& suggestion : suggestions) {
        QString key = QueryKey::Of(suggestion);
        if (key.isEmpty() || once.contains(key))
            continue;
        if (++own.queries[key] == 2)
            ++own.repeated;
        if (++m_all[key] == 2)
            ++m_allRepeated;
        once.insert(std::move(key));
    }
}

// One line per seed in first-seen order, then a total over all seeds.
QStringList Harvest::lines() const {
    QStringList lines;
    for (const Seed& seed : m_seeds)
        lines.append(QStringLiteral("Seed \"%1\": %2, %3 davon unter mehr als einer Abfrage")
                         .arg(seed.text, counted(seed.queries.size(), "verschiedener Vorschlag",
                                                 "verschiedene Vorschläge"))
                         .arg(seed.repeated));
    lines.append(
        QStringLiteral("Zusammen: %1, %2 davon unter mehr als einer Abfrage")
            .arg(counted(m_all.size(), "verschiedener Vorschlag", "verschiedene Vorschläge"))
            .arg(m_allRepeated));
    return lines;
}

// Takes either delta seconds or an HTTP date. "120" gives 120000; "7200" is capped at 3600000;
// "-5" or unreadable text gives -1, meaning no wait was asked for; a date already past gives 0.
qint64 RetryAfterMs(const QByteArray& value, qint64 nowUtcSeconds) {
    const QByteArray trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return -1;
    bool ok = false;
    const qint64 seconds = trimmed.toLongLong(&ok);
    if (ok)
        return seconds < 0 ? -1 : qMin<qint64>(seconds, MaxRetryAfterSeconds) * 1000;
    // The three forms of an HTTP date are among those a cookie's expiry date takes.
    qint64 at = 0;
    if (!CookieJar::parseDate(trimmed, &at))
        return -1;
    return qBound<qint64>(0, at - nowUtcSeconds, MaxRetryAfterSeconds) * 1000;
}

// A wait the server asked for replaces the backoff. Otherwise attempt 1 waits 1000 ms, attempt 2
// waits 2000 ms, and attempt 7 would be 64000 ms, capped to 60000. The shift is held at 16 so the
// value cannot overflow.
qint64 RetryDelayMs(const Failure& failure, int attempt) {
    const Worth worth = worthOf(failure);
    if (!worth.retry)
        return -1;
    if (worth.afterMs >= 0)
        return worth.afterMs;
    return qMin<qint64>(FirstBackoffMs << qMin(attempt - 1, 16), MaxBackoffMs);
}

Result Run(const BatchSettings& settings, const QStringList& input, const Fetch& fetch,
           BatchOutput& output, Progress* progress, Harvest* harvest) {
    const QList<BatchFormat::EarlierRow>& earlier = output.earlier();
    const bool longLayout = settings.layout == BatchSettings::Layout::Long;
    QSet<QString> seen;
    QList<Planned> level = firstLevel(input, settings, seen);
    // The set and modifier of each position of level 0, the same for every seed.
    const QList<Modifiers::Query> pattern =
        Modifiers::LevelZero(QString(), settings.sets, settings.german(), settings.custom);
    Counts counts;
    // number counts replayed and asked queries alike; known grows as deeper queries are found, and
    // ended reports known - number as left.
    qint64 number = 0;      // queries done, the number of the next
    qsizetype replayed = 0; // earlier rows taken
    qint64 known = level.size();
    const auto ended = [&](Outcome outcome, QString message = {}, bool writeFailed = false) {
        counts.left = known - number;
        return Result{outcome, std::move(message), writeFailed, counts};
    };
    for (int depth = 0; !level.isEmpty(); ++depth) {
        QList<Planned> next;
        for (Planned& planned : level) {
            BatchFormat::Query query;
            query.seed = input[planned.seed];
            query.query = std::move(planned.text);
            query.depth = depth;
            if (planned.made >= 0) {
                query.set = pattern[planned.made].set;
                query.modifier = pattern[planned.made].modifier;
            } else {
                query.parent = query.query;
            }
            // Earlier rows are taken strictly in order and are matched by the keyword as the
            // format writes it.
            if (replayed < earlier.size()) {
                const BatchFormat::EarlierRow& row = earlier[replayed];
                if (row.keyword == BatchFormat::AsWritten(query.query, settings)) {
                    // Where the state beside the file held the exact suggestions, they replace
                    // those read back from the row, so deeper levels plan the same queries as the
                    // earlier run.
                    query.suggestions = output.exact(number, row.recorded);
                    ++replayed;
                } else if (longLayout) {
                    // A query without suggestions has no rows there.
                    query.suggestions = output.exact(number, {});
                } else {
                    // Rows are counted from 1, plus one line for the CSV header: in CSV, the query
                    // with number 2 is reported as "Zeile 4".
                    return ended(
                        Outcome::Mismatch,
                        QStringLiteral("Zeile %1 gehört zu einer anderen Eingabe oder "
                                       "anderen Optionen")
                            .arg(number + 1 + (settings.format == BatchSettings::Format::Csv)));
                }
            } else {
                // Past the rows already held, a new row may be added only when the output allows
                // appending.
                if (!output.appendRefusal().isEmpty())
                    return ended(Outcome::Mismatch, output.appendRefusal());
                if (Interruption::Requested())
                    return ended(Outcome::Interrupted);
                // Only queries actually asked count toward the limit; replayed rows do not.
                // cutShort makes the summary suggest --resume.
                if (settings.maxQueries >= 0 && counts.asked >= settings.maxQueries) {
                    counts.cutShort = true;
                    return ended(Outcome::Done);
                }
                // The delay is spent between asked queries, never before the first one.
                if (counts.asked > 0 && settings.delayMs > 0 &&
                    !Interruption::Wait(settings.delayMs))
                    return ended(Outcome::Interrupted);
                ++counts.asked;
                Reply reply = askWithRetries(fetch, settings, query.query, counts, progress);
                if (reply.end)
                    return ended(reply.end->outcome, reply.end->message);
                counts.suggestions += reply.suggestions.size();
                query.suggestions = std::move(reply.suggestions);
                try {
                    if (progress)
                        progress->beforeRow();
                    output.write(number, query);
                    ++counts.rows;
                } catch (const Failure& failure) {
                    // A stop can make the write fail; it is then reported as an interruption, not
                    // as a write failure.
                    if (Interruption::Requested())
                        return ended(Outcome::Interrupted);
                    return ended(Outcome::Failed, failure.message(), true);
                }
            }
            ++number;
            if (harvest)
                harvest->add(query.seed, query.suggestions);
            // With settings.depth = 1, suggestions of level 0 become level 1 queries, and level
            // 1's suggestions are not asked.
            if (depth < settings.depth) {
                for (const QString& suggestion : query.suggestions) {
                    if (firstTime(suggestion, seen)) {
                        // A deeper query keeps the seed of the query it came from; made -1 marks
                        // it as having no set or modifier.
                        next.append({suggestion, planned.seed, -1});
                        ++known;
                    }
                }
            }
            if (progress)
                progress->update(number, known, counts.asked);
        }
        level = std::move(next);
    }
    // A file whose state is gone was completed. With deeper levels its rows, read back
    // without the exact suggestions the state held, may plan fewer queries than it has
    // rows: it stays as it is. Without deeper levels the queries do not depend on the rows,
    // and rows beyond them are another run's.
    if (replayed < earlier.size() && settings.depth > 0 && !output.appendRefusal().isEmpty())
        return ended(Outcome::Done);
    // The earlier rows left over belong to another input or other options.
    if (replayed < earlier.size())
        return ended(Outcome::Mismatch,
                     QStringLiteral("Die Datei hat mehr Zeilen, als dieser Lauf Abfragen hat (%1)")
                         .arg(number));
    return ended(Outcome::Done);
}

// Writes the rows a map file holds, each with its position as number, without asking the service,
// so counts.asked stays 0. The first write failure ends it as Failed, with the rows before it
// written and counted.
Result FromFile(const QByteArray& bytes, BatchOutput& output, Harvest* harvest) {
    const QList<MapRows::QueryRow> rows = MapRows::Read(bytes);
    Counts counts;
    for (qsizetype n = 0; n < rows.size(); ++n) {
        try {
            output.write(n, rows[n]);
        } catch (const Failure& failure) {
            return {Outcome::Failed, failure.message(), true, counts};
        }
        ++counts.rows;
        counts.suggestions += rows[n].suggestions.size();
        if (harvest)
            harvest->add(rows[n].seed, rows[n].suggestions);
    }
    return {Outcome::Done, {}, false, counts};
}

QString SummaryLine(const Result& result, qint64 elapsedMs) {
    const Counts& counts = result.counts;
    QString head;
    switch (result.outcome) {
    case Outcome::Done:
        head = counts.cutShort ? QStringLiteral("Beendet nach --max-queries")
                               : QStringLiteral("Fertig");
        break;
    case Outcome::Failed:
        head = QStringLiteral("Fehlgeschlagen");
        break;
    case Outcome::Interrupted:
        head = QStringLiteral("Abgebrochen");
        break;
    case Outcome::Mismatch:
        head = QStringLiteral("Nicht fortgesetzt");
        break;
    }
    // Rounds to the nearest second: 65400 ms shows as "1:05", and 3725000 ms as "1:02:05".
    const qint64 seconds = (elapsedMs + 500) / 1000;
    QString time =
        seconds >= 3600
            ? QStringLiteral("%1:%2:%3")
                  .arg(seconds / 3600)
                  .arg(seconds / 60 % 60, 2, 10, QChar(u'0'))
                  .arg(seconds % 60, 2, 10, QChar(u'0'))
            : QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
    QString line = QStringLiteral("%1: %2 gestellt, %3 geschrieben, %4, %5 wiederholt, Dauer %6")
                       .arg(head, counted(counts.asked, "Abfrage", "Abfragen"),
                            counted(counts.rows, "Zeile", "Zeilen"),
                            counted(counts.suggestions, "Vorschlag", "Vorschläge"),
                            counted(counts.retried, "Fehlversuch", "Fehlversuche"), time);
    // The open-queries note appears only while some planned query is left.
    if (counts.left > 0)
        line += QStringLiteral("; %1 offen").arg(counted(counts.left, "Abfrage", "Abfragen"));
    if (counts.cutShort)
        line += QStringLiteral(" (mit --resume fortsetzen)");
    return line;
}

} // namespace BatchRun
