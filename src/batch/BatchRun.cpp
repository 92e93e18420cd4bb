#include "batch/BatchRun.h"

#include "core/analysis/KeywordRun.h"
#include "core/analysis/Suggestions.h"
#include "core/files/AnsiCodePage.h"
#include "core/model/TextBox.h"
#include "core/net/HttpClient.h"
#include "core/net/HttpFailure.h"
#include "core/net/SocketError.h"
#include "core/results/Results.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>

namespace BatchRun {

namespace {

constexpr qsizetype CsvSuggestions = 10;
// A server's Retry-After is honoured up to an hour, so a nightly job still ends.
constexpr qint64 MaxRetryAfterSeconds = 3600;
const char* const Utf8Mark = "\xEF\xBB\xBF";

// A text as UTF-8 bytes read back: a leading U+FEFF is a character of the text here.
QString utf8RoundTrip(const QString& text) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(text.toUtf8());
}

QString asWritten(const QString& text, const Settings& settings) {
    if (settings.format == Format::Csv && !settings.utf8)
        return AnsiCodePage::Decode(AnsiCodePage::Encode(text));
    // UTF-8 holds every character but a lone surrogate (from a UTF-16 keyword file).
    for (const QChar c : text) {
        if (c.isSurrogate())
            return utf8RoundTrip(text);
    }
    return text;
}

void appendJsonBytes(QByteArray& out, const QByteArray& utf8) {
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20)
                out += "\\u00" + QByteArray::number(byte >> 4, 16) +
                       QByteArray::number(byte & 0xF, 16);
            else
                out += c;
        }
    }
}

void appendJsonString(QByteArray& out, const QString& text) {
    out += '"';
    // U+FEFF goes escaped: Qt's own JSON reader drops it raw at the start of a string, and
    // the resume reader is Qt's.
    qsizetype from = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != QChar(0xFEFF))
            continue;
        appendJsonBytes(out, QStringView(text).sliced(from, i - from).toUtf8());
        if (i < text.size())
            out += "\\ufeff";
        from = i + 1;
    }
    out += '"';
}

// The fields of one csv line as the export writes them.
QStringList csvFields(const QString& line, bool* ok) {
    QStringList fields;
    QString field;
    bool quoted = false;
    bool wasQuoted = false;
    *ok = true;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < line.size() && line[i + 1] == u'"') {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == u',') {
            fields.append(field);
            field.clear();
            wasQuoted = false;
        } else if (c == u'"' && field.isEmpty() && !wasQuoted) {
            quoted = true;
            wasQuoted = true;
        } else {
            field += c;
        }
    }
    if (quoted)
        *ok = false;
    fields.append(field);
    return fields;
}

[[noreturn]] void notOurs(qsizetype row) {
    throw Failure(QStringLiteral("Zeile %1 passt nicht zu dieser Ausgabe").arg(row + 1));
}

QList<Earlier> readCsv(const QByteArray& bytes, const Settings& settings, qsizetype end) {
    QByteArrayView view(bytes.constData(), end);
    QString text;
    if (settings.utf8) {
        if (!view.startsWith(Utf8Mark))
            notOurs(0);
        text = QString::fromUtf8(view.sliced(3));
    } else {
        text = AnsiCodePage::Decode(view.toByteArray());
    }
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    // Split after the last CR LF: the last piece is empty.
    if (lines.isEmpty() || lines[0] != Results::ExportLine(Results::HeaderTexts()))
        notOurs(0);
    QList<Earlier> rows;
    rows.reserve(lines.size() - 2);
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        bool ok = false;
        QStringList fields = csvFields(lines[i], &ok);
        if (!ok || fields.size() != Results::HeaderTexts().size() ||
            fields[0] != QString::number(i - 1))
            notOurs(i);
        // No keyword or suggestion holds a NUL or a line break of CR LF: the text of a line
        // ends at the one, lines end at the other.
        for (const QString& field : fields) {
            if (field.contains(QChar(u'\0')) || field.contains(QStringLiteral("\r\n")))
                notOurs(i);
        }
        Earlier row{fields[1], fields.mid(2)};
        while (!row.recorded.isEmpty() && row.recorded.last().isEmpty())
            row.recorded.removeLast();
        rows.append(std::move(row));
    }
    return rows;
}

QList<Earlier> readJsonl(const QByteArray& bytes, qsizetype end) {
    QList<Earlier> rows;
    qsizetype start = 0;
    while (start < end) {
        const qsizetype lf = bytes.indexOf('\n', start);
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray(bytes.constData() + start, lf - start));
        const QJsonObject object = document.object();
        const QJsonValue suggestions = object.value(QStringLiteral("suggestions"));
        if (!document.isObject() ||
            object.value(QStringLiteral("n")).toInteger(-1) != rows.size() ||
            !object.value(QStringLiteral("keyword")).isString() || !suggestions.isArray())
            notOurs(rows.size());
        Earlier row{object.value(QStringLiteral("keyword")).toString(), {}};
        for (const QJsonValue& suggestion : suggestions.toArray()) {
            if (!suggestion.isString())
                notOurs(rows.size());
            row.recorded.append(suggestion.toString());
        }
        rows.append(std::move(row));
        start = lf + 1;
    }
    return rows;
}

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

// A request that failed for good; carried out of the run's steps.
struct RequestFailed {
    QString message;
};

} // namespace

QStringList Expand(const QString& keyword, Expansion expansion, bool english) {
    QStringList queries{keyword};
    if (expansion == Expansion::Az) {
        for (char c = 'a'; c <= 'z'; ++c)
            queries.append(keyword + u' ' + QChar(c));
        for (char c = '0'; c <= '9'; ++c)
            queries.append(keyword + u' ' + QChar(c));
    } else if (expansion == Expansion::Questions) {
        static const char* const german[] = {"wie",  "was", "warum",  "wo",
                                             "wann", "wer", "welche", "kann"};
        static const char* const englishWords[] = {"how",  "what", "why",   "where",
                                                   "when", "who",  "which", "can"};
        for (const char* word : english ? englishWords : german)
            queries.append(QString::fromLatin1(word) + u' ' + keyword);
    }
    return queries;
}

QStringList Recorded(const QStringList& suggestions, const Settings& settings) {
    if (settings.format == Format::Jsonl)
        return suggestions;
    QStringList recorded = suggestions.mid(0, CsvSuggestions);
    for (QString& suggestion : recorded)
        suggestion = asWritten(suggestion, settings);
    return recorded;
}

QByteArray Header(const Settings& settings) {
    if (settings.format == Format::Jsonl)
        return QByteArray();
    const QString line = Results::ExportLine(Results::HeaderTexts()) + QStringLiteral("\r\n");
    return settings.utf8 ? Utf8Mark + line.toUtf8() : AnsiCodePage::Encode(line);
}

QByteArray Row(const Settings& settings, qsizetype number, const QString& keyword,
               const QStringList& recorded, int depth) {
    if (settings.format == Format::Jsonl) {
        QByteArray out = "{\"n\":" + QByteArray::number(number) + ",\"keyword\":";
        appendJsonString(out, keyword);
        out += ",\"suggestions\":[";
        for (qsizetype k = 0; k < recorded.size(); ++k) {
            if (k > 0)
                out += ',';
            appendJsonString(out, recorded[k]);
        }
        out += "],\"depth\":" + QByteArray::number(depth) + "}\n";
        return out;
    }
    const QStringList row = Results::KeywordRow(number, keyword, recorded);
    if (settings.utf8)
        return (Results::CommaText(row) + QStringLiteral("\r\n")).toUtf8();
    return AnsiCodePage::Encode(Results::ExportLine(row) + QStringLiteral("\r\n"));
}

QList<Earlier> ReadEarlier(const QByteArray& bytes, const Settings& settings,
                           qsizetype* completeLength) {
    const char* const end = settings.format == Format::Jsonl ? "\n" : "\r\n";
    const qsizetype last = bytes.lastIndexOf(end);
    *completeLength = last < 0 ? 0 : last + qstrlen(end);
    if (*completeLength == 0) {
        // Only the beginning of an output, cut short, may be dropped: never another file.
        const QByteArray beginning = settings.format == Format::Jsonl
                                         ? QByteArray("{\"n\":0,\"keyword\":\"")
                                         : Header(settings);
        if (!beginning.startsWith(bytes.left(beginning.size())))
            notOurs(0);
        return {};
    }
    if (settings.format == Format::Jsonl)
        return readJsonl(bytes, *completeLength);
    return readCsv(bytes, settings, *completeLength);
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

QStringList Fetch(HttpClient& client, const Settings& settings, const QString& plusKeyword,
                  const std::function<bool(qint64)>& pause) {
    const QString url = Suggestions::RequestUrl(
        settings.host, plusKeyword,
        settings.english ? QStringLiteral("&hl=EN") : QStringLiteral("&hl=DE"), settings.https);
    for (int attempt = 1;; ++attempt) {
        try {
            TextBox buffer;
            Suggestions::Request(client, url, buffer);
            QStringList found;
            Suggestions::Extract(buffer,
                                 [&](const QString& suggestion) { found.append(suggestion); });
            return found;
        } catch (const Failure& failure) {
            const qint64 wait = attempt > settings.retries ? -1 : RetryDelayMs(failure, attempt);
            if (wait < 0)
                throw;
            if (!pause(wait))
                throw Interruption{};
        }
    }
}

Outcome Run(const Settings& settings, const QStringList& input, const QList<Earlier>& earlier,
            const Hooks& hooks, QString* failureMessage) {
    QSet<QString> seen;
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

    qint64 number = 0;
    qint64 asked = 0;
    qint64 known = level.size();
    bool interrupted = false;
    for (int depth = 0; !level.isEmpty(); ++depth) {
        QStringList next;
        KeywordRun::Steps steps;
        steps.proceed = [&] {
            if (number < earlier.size())
                return true;
            if (hooks.interrupted()) {
                interrupted = true;
                return false;
            }
            return settings.maxQueries < 0 || asked < settings.maxQueries;
        };
        QStringList recorded;
        steps.analyse = [&](qsizetype i, const QString& plusKeyword) {
            const QString& keyword = level[i];
            if (number < earlier.size()) {
                if (earlier[number].keyword != asWritten(keyword, settings))
                    throw EarlierMismatch(QStringLiteral("Zeile %1 gehört zu einer anderen Eingabe "
                                                         "oder anderen Optionen")
                                              .arg(number + 1 + (settings.format == Format::Csv)));
                recorded = earlier[number].recorded;
                return;
            }
            if (asked > 0 && settings.delayMs > 0 && !hooks.pause(settings.delayMs))
                throw Interruption{};
            ++asked;
            QStringList found;
            try {
                found = hooks.fetch(plusKeyword);
            } catch (const Failure& failure) {
                throw RequestFailed{failure.message()};
            }
            recorded = Recorded(found, settings);
            hooks.write(Row(settings, number, keyword, recorded, depth));
        };
        steps.done = [&](qsizetype, const QString&) {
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
            if (hooks.progress)
                hooks.progress(number, known);
        };
        qsizetype done = 0;
        try {
            done = KeywordRun::Run(
                level.size(), [&](qsizetype i) { return level[i]; }, steps);
        } catch (const RequestFailed& failed) {
            *failureMessage = failed.message;
            return Outcome::Failed;
        } catch (const Interruption&) {
            return Outcome::Interrupted;
        }
        if (interrupted)
            return Outcome::Interrupted;
        if (done < level.size())
            return Outcome::Done; // the most requests allowed
        level = std::move(next);
    }
    if (number < earlier.size())
        throw EarlierMismatch(QStringLiteral("Die Datei hat mehr Zeilen, als dieser Lauf "
                                             "Abfragen hat (%1)")
                                  .arg(number));
    return Outcome::Done;
}

} // namespace BatchRun
