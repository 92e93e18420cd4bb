#include "batch/BatchFormat.h"

#include "core/files/AnsiCodePage.h"
#include "core/results/Results.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace BatchFormat {

namespace {

constexpr qsizetype CsvSuggestions = 10;

bool isJsonl(const BatchSettings& settings) {
    return settings.format == BatchSettings::Format::Jsonl;
}

bool isLong(const BatchSettings& settings) {
    return settings.layout == BatchSettings::Layout::Long;
}

const QStringList& longHeader() {
    static const QStringList header{QStringLiteral("Seed"),     QStringLiteral("Abfrage"),
                                    QStringLiteral("Gruppe"),   QStringLiteral("Modifikator"),
                                    QStringLiteral("Ebene"),    QStringLiteral("Rang"),
                                    QStringLiteral("Vorschlag")};
    return header;
}

QStringList longCells(const Query& query, qsizetype rank) {
    return {query.seed,
            query.query,
            query.set,
            query.modifier,
            QString::number(query.depth),
            QString::number(rank + 1),
            query.suggestions[rank]};
}

// A text as UTF-8 bytes read back: a leading U+FEFF is a character of the text here.
QString utf8RoundTrip(const QString& text) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(text.toUtf8());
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

EarlierOutput notOurs(qsizetype row) {
    EarlierOutput refused;
    refused.refusal = QStringLiteral("Zeile %1 passt nicht zu dieser Ausgabe").arg(row + 1);
    return refused;
}

EarlierOutput readCsv(const QByteArray& bytes, const BatchSettings& settings, qsizetype end) {
    const std::optional<QString> text =
        Csv::Decode(QByteArrayView(bytes.constData(), end), settings.encoding);
    if (!text)
        return notOurs(0);
    const QStringList lines = text->split(QStringLiteral("\r\n"));
    // Split after the last CR LF: the last piece is empty.
    if (lines.isEmpty() || lines[0] != Csv::CommaText(Results::HeaderTexts()))
        return notOurs(0);
    EarlierOutput earlier;
    earlier.completeLength = end;
    earlier.rows.reserve(lines.size() - 2);
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const std::optional<QStringList> values = Csv::Values(lines[i]);
        if (!values || values->size() != Results::HeaderTexts().size() ||
            values->at(0) != QString::number(i - 1))
            return notOurs(i);
        // No keyword or suggestion holds a NUL or a line break of CR LF: the text of a line
        // ends at the one, lines end at the other.
        for (const QString& value : *values) {
            if (value.contains(QChar(u'\0')) || value.contains(QStringLiteral("\r\n")))
                return notOurs(i);
        }
        EarlierRow row{values->at(1), values->mid(2)};
        while (!row.recorded.isEmpty() && row.recorded.last().isEmpty())
            row.recorded.removeLast();
        earlier.rows.append(std::move(row));
    }
    return earlier;
}

// The long layout's rows, query by query: rank 1 begins a query's rows.
class LongRows {
public:
    EarlierOutput earlier;

    bool add(const QString& query, qint64 rank, const QString& suggestion, qsizetype start) {
        if (rank == 1) {
            earlier.rows.append({query, {suggestion}});
            earlier.lastQueryStart = start;
            return true;
        }
        if (earlier.rows.isEmpty())
            return false;
        EarlierRow& last = earlier.rows.last();
        if (last.keyword != query || rank != last.recorded.size() + 1)
            return false;
        last.recorded.append(suggestion);
        return true;
    }
};

EarlierOutput readLongCsv(const QByteArray& bytes, const BatchSettings& settings, qsizetype end) {
    const QByteArray mark = Csv::Mark(settings.encoding);
    if (!bytes.startsWith(mark))
        return notOurs(0);
    LongRows rows;
    qsizetype start = mark.size();
    for (qsizetype line = 0; start < end; ++line) {
        const qsizetype lineEnd = bytes.indexOf("\r\n", start);
        const QByteArrayView piece(bytes.constData() + start, lineEnd - start);
        const QString text = settings.encoding == Csv::Encoding::Ansi
                                 ? AnsiCodePage::Decode(piece.toByteArray())
                                 : QString::fromUtf8(piece);
        if (line == 0) {
            if (text != Csv::CommaText(longHeader()))
                return notOurs(0);
        } else {
            const std::optional<QStringList> values = Csv::Values(text);
            bool ok =
                values && values->size() == longHeader().size() && !text.contains(QChar(u'\0'));
            const qint64 rank = ok ? values->at(5).toLongLong(&ok) : 0;
            if (!ok || !rows.add(values->at(1), rank, values->at(6), start))
                return notOurs(line);
        }
        start = lineEnd + 2;
    }
    rows.earlier.completeLength = end;
    return rows.earlier;
}

EarlierOutput readLongJsonl(const QByteArray& bytes, qsizetype end) {
    LongRows rows;
    qsizetype start = 0;
    for (qsizetype line = 0; start < end; ++line) {
        const qsizetype lf = bytes.indexOf('\n', start);
        const QJsonObject object =
            QJsonDocument::fromJson(QByteArray(bytes.constData() + start, lf - start)).object();
        const QJsonValue query = object.value(QStringLiteral("query"));
        const QJsonValue suggestion = object.value(QStringLiteral("suggestion"));
        if (!query.isString() || !suggestion.isString() ||
            !rows.add(query.toString(), object.value(QStringLiteral("rank")).toInteger(-1),
                      suggestion.toString(), start))
            return notOurs(line);
        start = lf + 1;
    }
    rows.earlier.completeLength = end;
    return rows.earlier;
}

EarlierOutput readJsonl(const QByteArray& bytes, qsizetype end) {
    EarlierOutput earlier;
    earlier.completeLength = end;
    qsizetype start = 0;
    while (start < end) {
        const qsizetype lf = bytes.indexOf('\n', start);
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray(bytes.constData() + start, lf - start));
        const QJsonObject object = document.object();
        const QJsonValue suggestions = object.value(QStringLiteral("suggestions"));
        const qsizetype number = earlier.rows.size();
        if (!document.isObject() || object.value(QStringLiteral("n")).toInteger(-1) != number ||
            !object.value(QStringLiteral("keyword")).isString() || !suggestions.isArray())
            return notOurs(number);
        EarlierRow row{object.value(QStringLiteral("keyword")).toString(), {}};
        for (const QJsonValue& suggestion : suggestions.toArray()) {
            if (!suggestion.isString())
                return notOurs(number);
            row.recorded.append(suggestion.toString());
        }
        earlier.rows.append(std::move(row));
        start = lf + 1;
    }
    return earlier;
}

} // namespace

void AppendJsonString(QByteArray& out, const QString& text) {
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

void AppendJsonStrings(QByteArray& out, const QStringList& texts) {
    out += '[';
    for (qsizetype k = 0; k < texts.size(); ++k) {
        if (k > 0)
            out += ',';
        AppendJsonString(out, texts[k]);
    }
    out += ']';
}

QString AsWritten(const QString& text, const BatchSettings& settings) {
    if (!isJsonl(settings) && settings.encoding == Csv::Encoding::Ansi)
        return AnsiCodePage::Decode(AnsiCodePage::Encode(text));
    // UTF-8 holds every character but a lone surrogate (from a UTF-16 keyword file).
    for (const QChar c : text) {
        if (c.isSurrogate())
            return utf8RoundTrip(text);
    }
    return text;
}

QStringList Recorded(const QStringList& suggestions, const BatchSettings& settings) {
    if (settings.format != BatchSettings::Format::Csv)
        return suggestions;
    QStringList recorded = isLong(settings) ? suggestions : suggestions.mid(0, CsvSuggestions);
    for (QString& suggestion : recorded)
        suggestion = AsWritten(suggestion, settings);
    return recorded;
}

QByteArray Header(const BatchSettings& settings) {
    if (settings.format != BatchSettings::Format::Csv)
        return QByteArray();
    return Csv::Mark(settings.encoding) + Csv::Line(SheetHeader(settings), settings.encoding);
}

QByteArray Rows(const BatchSettings& settings, qsizetype number, const Query& query) {
    QByteArray out;
    if (!isJsonl(settings)) {
        for (const QStringList& cells : SheetRows(settings, number, query))
            out += Csv::Line(cells, settings.encoding);
        return out;
    }
    const auto field = [&out](const char* name, const QString& text) {
        out += ",\"";
        out += name;
        out += "\":";
        AppendJsonString(out, text);
    };
    if (isLong(settings)) {
        for (qsizetype rank = 0; rank < query.suggestions.size(); ++rank) {
            out += "{\"seed\":";
            AppendJsonString(out, query.seed);
            field("query", query.query);
            field("set", query.set);
            field("modifier", query.modifier);
            out += ",\"depth\":" + QByteArray::number(query.depth) +
                   ",\"rank\":" + QByteArray::number(rank + 1);
            field("suggestion", query.suggestions[rank]);
            out += "}\n";
        }
        return out;
    }
    out = "{\"n\":" + QByteArray::number(number) + ",\"keyword\":";
    AppendJsonString(out, query.query);
    out += ",\"suggestions\":";
    AppendJsonStrings(out, query.suggestions);
    out += ",\"depth\":" + QByteArray::number(query.depth);
    field("seed", query.seed);
    field("query", query.query);
    field("set", query.set);
    field("modifier", query.modifier);
    field("parent", query.parent);
    out += "}\n";
    return out;
}

QByteArray Row(const BatchSettings& settings, qsizetype number, const QString& keyword,
               const QStringList& recorded, int depth) {
    Query query;
    query.seed = keyword;
    query.query = keyword;
    query.depth = depth;
    query.suggestions = recorded;
    return Rows(settings, number, query);
}

QStringList SheetHeader(const BatchSettings& settings) {
    return isLong(settings) ? longHeader() : Results::HeaderTexts();
}

QList<QStringList> SheetRows(const BatchSettings& settings, qsizetype number, const Query& query) {
    if (!isLong(settings))
        return {Results::KeywordRow(number, query.query, query.suggestions)};
    QList<QStringList> rows;
    rows.reserve(query.suggestions.size());
    for (qsizetype rank = 0; rank < query.suggestions.size(); ++rank)
        rows.append(longCells(query, rank));
    return rows;
}

EarlierOutput ReadEarlier(const QByteArray& bytes, const BatchSettings& settings) {
    const char* const end = isJsonl(settings) ? "\n" : "\r\n";
    const qsizetype last = bytes.lastIndexOf(end);
    const qsizetype complete = last < 0 ? 0 : last + qstrlen(end);
    if (complete == 0) {
        // Only the beginning of an output, cut short, may be dropped: never another file.
        const QByteArray beginning = !isJsonl(settings) ? Header(settings)
                                     : isLong(settings) ? QByteArray("{\"seed\":\"")
                                                        : QByteArray("{\"n\":0,\"keyword\":\"");
        if (!beginning.startsWith(bytes.left(beginning.size())))
            return notOurs(0);
        return {};
    }
    if (isJsonl(settings))
        return isLong(settings) ? readLongJsonl(bytes, complete) : readJsonl(bytes, complete);
    return isLong(settings) ? readLongCsv(bytes, settings, complete)
                            : readCsv(bytes, settings, complete);
}

} // namespace BatchFormat
