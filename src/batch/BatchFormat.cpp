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

EarlierOutput notOurs(qsizetype row) {
    return {{}, 0, QStringLiteral("Zeile %1 passt nicht zu dieser Ausgabe").arg(row + 1)};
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
    if (isJsonl(settings))
        return suggestions;
    QStringList recorded = suggestions.mid(0, CsvSuggestions);
    for (QString& suggestion : recorded)
        suggestion = AsWritten(suggestion, settings);
    return recorded;
}

QByteArray Header(const BatchSettings& settings) {
    if (isJsonl(settings))
        return QByteArray();
    return Csv::Mark(settings.encoding) + Csv::Line(Results::HeaderTexts(), settings.encoding);
}

QByteArray Row(const BatchSettings& settings, qsizetype number, const QString& keyword,
               const QStringList& recorded, int depth) {
    if (!isJsonl(settings))
        return Csv::Line(Results::KeywordRow(number, keyword, recorded), settings.encoding);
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

EarlierOutput ReadEarlier(const QByteArray& bytes, const BatchSettings& settings) {
    const char* const end = isJsonl(settings) ? "\n" : "\r\n";
    const qsizetype last = bytes.lastIndexOf(end);
    const qsizetype complete = last < 0 ? 0 : last + qstrlen(end);
    if (complete == 0) {
        // Only the beginning of an output, cut short, may be dropped: never another file.
        const QByteArray beginning =
            isJsonl(settings) ? QByteArray("{\"n\":0,\"keyword\":\"") : Header(settings);
        if (!beginning.startsWith(bytes.left(beginning.size())))
            return notOurs(0);
        return {};
    }
    if (isJsonl(settings))
        return readJsonl(bytes, complete);
    return readCsv(bytes, settings, complete);
}

} // namespace BatchFormat
