#include "batch/map/MapRows.h"

#include "core/Failure.h"
#include "core/results/Csv.h"
#include "core/text/InputText.h"
#include "core/text/QueryKey.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace MapRows {

namespace {

[[noreturn]] void refuse(qsizetype line, const QString& why) {
    throw Failure(QStringLiteral("Zeile %1: %2").arg(line).arg(why));
}

QString unknownFormat() {
    return QStringLiteral("unbekanntes Format; erwartet wird eine Ausgabe von suchfalke-batch "
                          "(jsonl oder csv) oder ein CSV-Export des Fensters");
}

// ---- csv ----

struct Record {
    QStringList fields;
    qsizetype line = 0; // where the record begins, from 1
};

// The next record of the csv; a quoted value that is never closed is refused.
bool nextRecord(Csv::Reader& reader, Record& record) {
    if (reader.next(record.fields)) {
        record.line = reader.line();
        return true;
    }
    if (reader.failed())
        refuse(reader.line(), QStringLiteral("ein Anführungszeichen wird nicht geschlossen"));
    return false;
}

bool allEmpty(const QStringList& fields) {
    for (const QString& field : fields) {
        if (!field.isEmpty())
            return false;
    }
    return true;
}

// "Nummer,Original-KW,KW-1,...,KW-n": the window's table has 12 columns once an extraction
// has run, 5 before.
bool isDefaultHeader(const QStringList& fields) {
    if (fields.size() < 3 || fields[0] != u"Nummer" || fields[1] != u"Original-KW")
        return false;
    for (qsizetype k = 2; k < fields.size(); ++k) {
        if (fields[k] != QStringLiteral("KW-%1").arg(k - 1))
            return false;
    }
    return true;
}

bool isLongHeader(const QStringList& fields) {
    static const QList<QStringList> headers = {
        {QStringLiteral("Seed"), QStringLiteral("Abfrage"), QStringLiteral("Gruppe"),
         QStringLiteral("Modifikator"), QStringLiteral("Ebene"), QStringLiteral("Rang"),
         QStringLiteral("Vorschlag")},
        {QStringLiteral("seed"), QStringLiteral("query"), QStringLiteral("set"),
         QStringLiteral("modifier"), QStringLiteral("depth"), QStringLiteral("rank"),
         QStringLiteral("suggestion")}};
    for (const QStringList& header : headers) {
        if (fields.size() != header.size())
            continue;
        bool same = true;
        for (qsizetype k = 0; k < header.size() && same; ++k)
            same = fields[k].compare(header[k], Qt::CaseInsensitive) == 0;
        if (same)
            return true;
    }
    return false;
}

// A whole number from min on, in decimal digits only.
bool number(const QString& text, int min, int* value) {
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    *value = text.toInt();
    return *value >= min;
}

// One row of the long layout, before its query is known to be new or the last one's.
struct LongRow {
    QString seed;
    QString query;
    QString set;
    QString modifier;
    int depth = 0;
    int rank = 0;
    QString suggestion;
};

// Consecutive rows of one query carry ranks 1, 2, 3 ...; rank 1 begins the next query.
class LongLayout {
public:
    void add(LongRow row, qsizetype line) {
        const bool sameQuery = !m_rows.isEmpty() && m_lastRank > 0 && row.rank == m_lastRank + 1 &&
                               row.seed == m_rows.last().seed && row.query == m_rows.last().query &&
                               row.set == m_rows.last().set &&
                               row.modifier == m_rows.last().modifier &&
                               row.depth == m_rows.last().depth;
        if (!sameQuery) {
            if (row.rank != 1)
                refuse(line, QStringLiteral("Rang %1 folgt nicht auf Rang %2 derselben Abfrage")
                                 .arg(row.rank)
                                 .arg(row.rank - 1));
            QueryRow query;
            query.seed = row.seed;
            query.query = row.query;
            query.set = row.set;
            query.modifier = row.modifier;
            query.depth = row.depth;
            query.parent = row.depth > 0 ? row.query : QString();
            m_rows.append(std::move(query));
        }
        m_rows.last().suggestions.append(row.suggestion);
        m_lastRank = row.rank;
    }

    QList<QueryRow> rows() && { return std::move(m_rows); }

private:
    QList<QueryRow> m_rows;
    int m_lastRank = 0;
};

QList<QueryRow> readCsv(const QString& text) {
    Csv::Reader reader(text);
    Record header;
    if (!nextRecord(reader, header))
        return {};
    QList<QueryRow> rows;
    Record record;
    if (isLongHeader(header.fields)) {
        LongLayout layout;
        while (nextRecord(reader, record)) {
            const QStringList& f = record.fields;
            if (f.size() == 1 && f[0].isEmpty())
                continue; // an empty line
            if (f.size() != header.fields.size())
                refuse(record.line, QStringLiteral("%1 Spalten, die Kopfzeile hat %2")
                                        .arg(f.size())
                                        .arg(header.fields.size()));
            LongRow row{f[0], f[1], f[2], f[3], 0, 0, f[6]};
            if (!number(f[4], 0, &row.depth))
                refuse(record.line,
                       QStringLiteral("die Ebene \"%1\" ist keine Zahl ab 0").arg(f[4]));
            if (!number(f[5], 1, &row.rank))
                refuse(record.line,
                       QStringLiteral("der Rang \"%1\" ist keine Zahl ab 1").arg(f[5]));
            layout.add(std::move(row), record.line);
        }
        return std::move(layout).rows();
    }

    // The window's export of a table that was cleared: every row empty, the header too.
    const bool cleared = allEmpty(header.fields) && header.fields.size() > 1;
    if (!cleared && !isDefaultHeader(header.fields))
        refuse(header.line, unknownFormat());
    while (nextRecord(reader, record)) {
        const QStringList& f = record.fields;
        // The table's empty last row (and a blank line a tool may add).
        if (allEmpty(f))
            continue;
        if (cleared)
            refuse(record.line, QStringLiteral("Zeile mit Inhalt in einem Export ohne Kopfzeile"));
        if (f.size() > header.fields.size())
            refuse(record.line, QStringLiteral("%1 Spalten, die Kopfzeile hat %2")
                                    .arg(f.size())
                                    .arg(header.fields.size()));
        int ignored = 0;
        if (f.size() < 2 || !number(f[0], 0, &ignored))
            refuse(record.line, QStringLiteral("keine Zeile \"Nummer,Original-KW,KW-1,...\""));
        QueryRow row;
        row.query = f[1];
        row.seed = row.query;
        for (qsizetype k = 2; k < f.size(); ++k)
            row.suggestions.append(f[k]);
        while (!row.suggestions.isEmpty() && row.suggestions.last().isEmpty())
            row.suggestions.removeLast();
        rows.append(std::move(row));
    }
    return rows;
}

// ---- jsonl ----

enum class JsonLayout { Default, Long };

// The value of key as a string; missing gives fallback.
QString textOf(const QJsonObject& object, const char* key, qsizetype line, bool required,
               const QString& fallback = QString()) {
    const QJsonValue value = object.value(QLatin1StringView(key));
    if (value.isUndefined()) {
        if (required)
            refuse(line, QStringLiteral("\"%1\" fehlt").arg(QLatin1StringView(key)));
        return fallback;
    }
    if (!value.isString())
        refuse(line, QStringLiteral("\"%1\" ist kein Text").arg(QLatin1StringView(key)));
    return value.toString();
}

int numberOf(const QJsonObject& object, const char* key, qsizetype line, bool required, int min) {
    const QJsonValue value = object.value(QLatin1StringView(key));
    if (value.isUndefined()) {
        if (required)
            refuse(line, QStringLiteral("\"%1\" fehlt").arg(QLatin1StringView(key)));
        return min;
    }
    const double d = value.toDouble(-1);
    // Range first: converting a value beyond qint64 (or NaN) to an integer is undefined.
    if (!value.isDouble() || !(d >= min && d <= 1e9) || d != std::trunc(d))
        refuse(line, QStringLiteral("\"%1\" ist keine ganze Zahl ab %2")
                         .arg(QLatin1StringView(key))
                         .arg(min));
    return int(d);
}

QList<QueryRow> readJsonl(const QString& text) {
    QList<QueryRow> rows;
    LongLayout layout;
    JsonLayout kind = JsonLayout::Default;
    bool first = true;
    // Which seed a suggestion belongs to, for rows written before the rows named their seed.
    QHash<QString, QString> seedOfSuggestion;
    qsizetype line = 0;
    for (QStringView piece : QStringView(text).split(u'\n')) {
        ++line;
        if (piece.endsWith(u'\r'))
            piece.chop(1);
        if (piece.trimmed().isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(piece.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            refuse(line, first ? unknownFormat() : QStringLiteral("kein gültiges JSON-Objekt"));
        const QJsonObject object = document.object();
        if (first) {
            if (object.contains(QStringLiteral("suggestions")))
                kind = JsonLayout::Default;
            else if (object.contains(QStringLiteral("suggestion")))
                kind = JsonLayout::Long;
            else
                refuse(line, unknownFormat());
            first = false;
        }
        if (kind == JsonLayout::Long) {
            LongRow row;
            row.seed = textOf(object, "seed", line, true);
            row.query = textOf(object, "query", line, true);
            row.set = textOf(object, "set", line, false);
            row.modifier = textOf(object, "modifier", line, false);
            row.depth = numberOf(object, "depth", line, false, 0);
            row.rank = numberOf(object, "rank", line, true, 1);
            row.suggestion = textOf(object, "suggestion", line, true);
            layout.add(std::move(row), line);
            continue;
        }
        QueryRow row;
        const QJsonValue suggestions = object.value(QStringLiteral("suggestions"));
        if (!suggestions.isArray())
            refuse(line, QStringLiteral("\"suggestions\" ist keine Liste"));
        for (const QJsonValue& suggestion : suggestions.toArray()) {
            if (!suggestion.isString())
                refuse(line, QStringLiteral("\"suggestions\" enthält etwas anderes als Text"));
            row.suggestions.append(suggestion.toString());
        }
        if (object.contains(QStringLiteral("query")))
            row.query = textOf(object, "query", line, true);
        else
            row.query = textOf(object, "keyword", line, true);
        row.depth = numberOf(object, "depth", line, false, 0);
        row.set = textOf(object, "set", line, false);
        row.modifier = textOf(object, "modifier", line, false);
        if (row.depth > 0)
            row.parent = textOf(object, "parent", line, false, row.query);
        if (row.parent.isEmpty() && row.depth > 0)
            row.parent = row.query;
        QString ownSeed = row.query;
        if (row.depth > 0)
            ownSeed = seedOfSuggestion.value(QueryKey::Of(row.parent), row.query);
        row.seed = textOf(object, "seed", line, false, ownSeed);
        for (const QString& suggestion : std::as_const(row.suggestions)) {
            const QString key = QueryKey::Of(suggestion);
            if (!seedOfSuggestion.contains(key))
                seedOfSuggestion.insert(key, row.seed);
        }
        rows.append(std::move(row));
    }
    if (kind == JsonLayout::Long)
        return std::move(layout).rows();
    return rows;
}

} // namespace

QList<QueryRow> Read(const QByteArray& bytes) {
    const QString text = InputText::Decode(bytes);
    qsizetype start = 0;
    while (start < text.size() && text[start].isSpace())
        ++start;
    if (start == text.size())
        return {};
    if (text[start] == u'{')
        return readJsonl(text);
    return readCsv(text);
}

} // namespace MapRows
