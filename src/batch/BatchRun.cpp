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

#include <QDateTime>
#include <QSet>

#include <optional>

namespace BatchRun {

namespace {

// A server's Retry-After is honoured up to an hour, so a nightly job still ends.
constexpr qint64 MaxRetryAfterSeconds = 3600;
constexpr qint64 FirstBackoffMs = 1000;
constexpr qint64 MaxBackoffMs = 60000;

// Level 0: the input keywords with their expansions, every query once.
QStringList firstLevel(const QStringList& input, const BatchSettings& settings,
                       QSet<QString>& seen) {
    QStringList level;
    for (const QString& keyword : input) {
        if (keyword.isEmpty())
            continue;
        for (const QString& query : Expand(keyword, settings.expansion, settings.english)) {
            if (!seen.contains(query)) {
                seen.insert(query);
                level.append(query);
            }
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

Worth worthOf(const Failure& failure) {
    if (dynamic_cast<const ReplyFailure*>(&failure))
        return {true, -1};
    const auto* http = dynamic_cast<const HttpFailure*>(&failure);
    if (!http)
        return {};
    switch (http->kind()) {
    case HttpFailure::Kind::Status: {
        const int code = http->status();
        const bool retry = code == 408 || code == 429 || (code >= 500 && code <= 599);
        return {retry,
                retry ? RetryAfterMs(http->retryAfter(), QDateTime::currentSecsSinceEpoch()) : -1};
    }
    case HttpFailure::Kind::NameResolution:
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
    for (int attempt = 1;; ++attempt) {
        try {
            return {fetch(keyword), std::nullopt};
        } catch (const Failure& failure) {
            // A stop ends the request in flight with a failure of its own.
            if (Interruption::Requested())
                return {{}, Result{Outcome::Interrupted, {}, false, {}}};
            const qint64 wait = attempt > settings.retries ? -1 : RetryDelayMs(failure, attempt);
            if (wait < 0)
                return {{},
                        Result{Outcome::Failed,
                               queryFailed(settings, keyword, failure, attempt),
                               false,
                               {}}};
            ++counts.retried;
            if (progress)
                progress->note(QStringLiteral("%1; Versuch %2 von %3 in %4 s")
                                   .arg(queryFailed(settings, keyword, failure, 1))
                                   .arg(attempt + 1)
                                   .arg(settings.retries + 1)
                                   .arg((wait + 999) / 1000)
                                   .replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
            if (!Interruption::Wait(wait))
                return {{}, Result{Outcome::Interrupted, {}, false, {}}};
        }
    }
}

// "1 Abfrage", "1.234 Abfragen".
QString counted(qint64 n, const char* one, const char* many) {
    QString digits = QString::number(n);
    for (qsizetype at = digits.size() - 3; at > (n < 0 ? 1 : 0); at -= 3)
        digits.insert(at, u'.');
    return digits + u' ' + QString::fromUtf8(n == 1 ? one : many);
}

} // namespace

QStringList Ask(HttpClient& client, const BatchSettings& settings, const QString& keyword) {
    const QString url = Suggestions::RequestUrl(settings.service.host, keyword,
                                                settings.english ? QStringLiteral("&hl=EN")
                                                                 : QStringLiteral("&hl=DE"),
                                                settings.service.https);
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
    Suggestions::Extract(buffer, [&](const QString& suggestion) { found.append(suggestion); });
    return found;
}

QStringList Expand(const QString& keyword, BatchSettings::Expansion expansion, bool english) {
    QStringList queries{keyword};
    if (expansion == BatchSettings::Expansion::Az) {
        for (char c = 'a'; c <= 'z'; ++c)
            queries.append(keyword + u' ' + QChar(c));
        for (char c = '0'; c <= '9'; ++c)
            queries.append(keyword + u' ' + QChar(c));
    } else if (expansion == BatchSettings::Expansion::Questions) {
        static const char* const german[] = {"wie",  "was", "warum",  "wo",
                                             "wann", "wer", "welche", "kann"};
        static const char* const englishWords[] = {"how",  "what", "why",   "where",
                                                   "when", "who",  "which", "can"};
        for (const char* word : english ? englishWords : german)
            queries.append(QString::fromLatin1(word) + u' ' + keyword);
    }
    return queries;
}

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

qint64 RetryDelayMs(const Failure& failure, int attempt) {
    const Worth worth = worthOf(failure);
    if (!worth.retry)
        return -1;
    if (worth.afterMs >= 0)
        return worth.afterMs;
    return qMin<qint64>(FirstBackoffMs << qMin(attempt - 1, 16), MaxBackoffMs);
}

Result Run(const BatchSettings& settings, const QStringList& input, const Fetch& fetch,
           BatchOutput& output, Progress* progress) {
    const QList<BatchFormat::EarlierRow>& earlier = output.earlier();
    QSet<QString> seen;
    QStringList level = firstLevel(input, settings, seen);
    Counts counts;
    qint64 number = 0; // queries done, the row number of the next
    qint64 known = level.size();
    const auto ended = [&](Outcome outcome, QString message = {}, bool writeFailed = false) {
        counts.left = known - number;
        return Result{outcome, std::move(message), writeFailed, counts};
    };
    for (int depth = 0; !level.isEmpty(); ++depth) {
        QStringList next;
        for (const QString& keyword : level) {
            QStringList recorded;
            if (number < earlier.size()) {
                if (earlier[number].keyword != BatchFormat::AsWritten(keyword, settings))
                    return ended(
                        Outcome::Mismatch,
                        QStringLiteral("Zeile %1 gehört zu einer anderen Eingabe oder "
                                       "anderen Optionen")
                            .arg(number + 1 + (settings.format == BatchSettings::Format::Csv)));
                recorded = earlier[number].recorded;
            } else {
                if (!output.appendRefusal().isEmpty())
                    return ended(Outcome::Mismatch, output.appendRefusal());
                if (Interruption::Requested())
                    return ended(Outcome::Interrupted);
                if (settings.maxQueries >= 0 && counts.asked >= settings.maxQueries) {
                    counts.cutShort = true;
                    return ended(Outcome::Done);
                }
                if (counts.asked > 0 && settings.delayMs > 0 &&
                    !Interruption::Wait(settings.delayMs))
                    return ended(Outcome::Interrupted);
                ++counts.asked;
                Reply reply = askWithRetries(fetch, settings, keyword, counts, progress);
                if (reply.end)
                    return ended(reply.end->outcome, reply.end->message);
                counts.suggestions += reply.suggestions.size();
                recorded = BatchFormat::Recorded(reply.suggestions, settings);
                try {
                    if (progress)
                        progress->beforeRow();
                    output.write(number, keyword, recorded, depth);
                    ++counts.rows;
                } catch (const Failure& failure) {
                    if (Interruption::Requested())
                        return ended(Outcome::Interrupted);
                    return ended(Outcome::Failed, failure.message(), true);
                }
            }
            ++number;
            if (depth < settings.depth) {
                for (const QString& suggestion : recorded) {
                    if (!suggestion.isEmpty() && !seen.contains(suggestion)) {
                        seen.insert(suggestion);
                        next.append(suggestion);
                        ++known;
                    }
                }
            }
            if (progress)
                progress->update(number, known, counts.asked);
        }
        level = std::move(next);
    }
    if (number < earlier.size())
        return ended(Outcome::Mismatch,
                     QStringLiteral("Die Datei hat mehr Zeilen, als dieser Lauf Abfragen hat (%1)")
                         .arg(number));
    return ended(Outcome::Done);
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
    if (counts.left > 0)
        line += QStringLiteral("; %1 offen").arg(counted(counts.left, "Abfrage", "Abfragen"));
    if (counts.cutShort)
        line += QStringLiteral(" (mit --resume fortsetzen)");
    return line;
}

} // namespace BatchRun
