#include "batch/BatchRun.h"

#include "batch/BatchFormat.h"
#include "batch/BatchOutput.h"
#include "batch/Interruption.h"
#include "batch/Progress.h"
#include "core/analysis/Suggestions.h"
#include "core/model/TextBox.h"
#include "core/net/HttpFailure.h"
#include "core/net/SocketError.h"

#include <QDateTime>
#include <QSet>

#include <optional>

namespace BatchRun {

namespace {

// A server's Retry-After is honoured up to an hour, so a nightly job still ends.
constexpr qint64 MaxRetryAfterSeconds = 3600;

qint64 retryAfterMs(const QByteArray& value) {
    const QByteArray trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return -1;
    bool ok = false;
    const qint64 seconds = trimmed.toLongLong(&ok);
    if (ok)
        return seconds < 0 ? -1 : qMin<qint64>(seconds, MaxRetryAfterSeconds) * 1000;
    const QDateTime at = QDateTime::fromString(QString::fromLatin1(trimmed), Qt::RFC2822Date);
    if (!at.isValid())
        return -1;
    return qBound<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(at),
                          MaxRetryAfterSeconds * 1000);
}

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

// The suggestions for a query, or how the run ends instead.
struct Reply {
    QStringList suggestions;
    std::optional<Result> end;
};

Reply askWithRetries(const Fetch& fetch, const BatchSettings& settings, const QString& keyword) {
    for (int attempt = 1;; ++attempt) {
        try {
            return {fetch(keyword), std::nullopt};
        } catch (const Failure& failure) {
            const qint64 wait = attempt > settings.retries ? -1 : RetryDelayMs(failure, attempt);
            if (wait < 0)
                return {{}, Result{Outcome::Failed, failure.message()}};
            if (!Interruption::Wait(wait))
                return {{}, Result{Outcome::Interrupted, {}}};
        }
    }
}

} // namespace

QStringList Ask(HttpClient& client, const BatchSettings& settings, const QString& keyword) {
    const QString url = Suggestions::RequestUrl(settings.service.host, keyword,
                                                settings.english ? QStringLiteral("&hl=EN")
                                                                 : QStringLiteral("&hl=DE"),
                                                settings.service.https);
    TextBox buffer;
    Suggestions::Request(client, url, buffer);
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

qint64 RetryDelayMs(const Failure& failure, int attempt) {
    bool worth = false;
    qint64 after = -1;
    if (const auto* http = dynamic_cast<const HttpFailure*>(&failure)) {
        if (http->kind() == HttpFailure::Kind::Status) {
            worth = http->status() == 429 || (http->status() >= 500 && http->status() <= 599);
            after = retryAfterMs(http->retryAfter());
        } else if (http->kind() == HttpFailure::Kind::Socket) {
            worth = http->socketError() == SocketError::ConnectionReset ||
                    http->socketError() == SocketError::ConnectionRefused;
        }
    }
    if (!worth)
        return -1;
    if (after >= 0)
        return after;
    return qMin<qint64>(qint64(1000) << qMin(attempt - 1, 16), 60000);
}

Result Run(const BatchSettings& settings, const QStringList& input, const Fetch& fetch,
           BatchOutput& output, Progress* progress) {
    const QList<BatchFormat::EarlierRow>& earlier = output.earlier();
    QSet<QString> seen;
    QStringList level = firstLevel(input, settings, seen);
    qint64 number = 0; // queries done, the row number of the next
    qint64 asked = 0;  // requests of this run
    qint64 known = level.size();
    for (int depth = 0; !level.isEmpty(); ++depth) {
        QStringList next;
        for (const QString& keyword : level) {
            QStringList recorded;
            if (number < earlier.size()) {
                if (earlier[number].keyword != BatchFormat::AsWritten(keyword, settings))
                    return {Outcome::Mismatch,
                            QStringLiteral("Zeile %1 gehört zu einer anderen Eingabe oder "
                                           "anderen Optionen")
                                .arg(number + 1 + (settings.format == BatchSettings::Format::Csv))};
                recorded = earlier[number].recorded;
            } else {
                if (Interruption::Requested())
                    return {Outcome::Interrupted, {}};
                if (settings.maxQueries >= 0 && asked >= settings.maxQueries)
                    return {Outcome::Done, {}};
                if (asked > 0 && settings.delayMs > 0 && !Interruption::Wait(settings.delayMs))
                    return {Outcome::Interrupted, {}};
                ++asked;
                const Reply reply = askWithRetries(fetch, settings, keyword);
                if (reply.end)
                    return *reply.end;
                recorded = BatchFormat::Recorded(reply.suggestions, settings);
                try {
                    output.write(number, keyword, recorded, depth);
                } catch (const Failure& failure) {
                    return {Outcome::Failed, failure.message()};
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
                progress->update(number, known);
        }
        level = std::move(next);
    }
    if (number < earlier.size())
        return {Outcome::Mismatch,
                QStringLiteral("Die Datei hat mehr Zeilen, als dieser Lauf Abfragen hat (%1)")
                    .arg(number)};
    return {Outcome::Done, {}};
}

} // namespace BatchRun
