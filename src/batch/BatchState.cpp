#include "batch/BatchState.h"

#include "batch/BatchFormat.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace BatchState {

namespace {

const char* const FormatName = "suchfalke-batch-state";

// The settings as the state holds them, and how a difference reads to the user.
struct Field {
    const char* key;
    const char* option; // as the command line writes it
    const char* whole;  // for a digest: what a difference reads as
};

// In the order of the help text; "input" last.
constexpr Field Fields[] = {
    {"lang", "-l", nullptr},
    {"country", "--country", nullptr},
    {"host", "--host", nullptr},
    {"https", "--https", nullptr},
    {"format", "--format", nullptr},
    {"layout", "--layout", nullptr},
    {"encoding", "--encoding", nullptr},
    {"expand", "--expand", nullptr},
    {"modifiers", nullptr, "andere Modifikatoren (--modifiers)"},
    {"depth", "--depth", nullptr},
    {"input", nullptr, "eine andere Keyword-Liste"},
};

QString formatName(BatchSettings::Format format) {
    switch (format) {
    case BatchSettings::Format::Jsonl:
        return QStringLiteral("jsonl");
    case BatchSettings::Format::Xlsx:
        return QStringLiteral("xlsx");
    case BatchSettings::Format::Html:
        return QStringLiteral("html");
    case BatchSettings::Format::Csv:
        break;
    }
    return QStringLiteral("csv");
}

// The lines as read, every UTF-16 unit: a changed keyword list is another run.
QString digest(const QStringList& keywords) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& keyword : keywords) {
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(keyword.utf16()),
                                    keyword.size() * qsizetype(sizeof(char16_t))));
        hash.addData(QByteArrayView("\0\0", 2));
    }
    return QStringLiteral("sha256:") + QString::fromLatin1(hash.result().toHex());
}

QString shown(const QJsonValue& value) {
    if (value.isBool())
        return value.toBool() ? QStringLiteral("an") : QStringLiteral("aus");
    if (value.isDouble())
        return QString::number(value.toInteger());
    if (value.isUndefined())
        return QStringLiteral("(fehlt)");
    if (value.toString().isEmpty())
        return QStringLiteral("keins");
    return value.toString();
}

QString difference(const Field& field, const QJsonValue& then, const QJsonValue& now) {
    if (!field.option)
        return QString::fromUtf8(field.whole);
    const QString option = QString::fromLatin1(field.option);
    if (then.isBool() && now.isBool())
        return then.toBool() ? QStringLiteral("mit %1 statt ohne").arg(option)
                             : QStringLiteral("ohne %1 statt mit").arg(option);
    return QStringLiteral("%1 %2 statt %3").arg(option, shown(then), shown(now));
}

QJsonObject firstLine(const QByteArray& bytes, QString* problem) {
    const qsizetype end = bytes.indexOf('\n');
    if (end < 0) {
        *problem = QStringLiteral("unvollständig");
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes.left(end), &error);
    const QJsonObject object = document.object();
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        object.value(QStringLiteral("state")).toString() != QLatin1String(FormatName) ||
        !object.value(QStringLiteral("settings")).isObject()) {
        *problem = QStringLiteral("kein Zustand von suchfalke-batch");
        return {};
    }
    const qint64 version = object.value(QStringLiteral("version")).toInteger(-1);
    if (version > Version) {
        *problem = QStringLiteral("von einer neueren Version (%1) geschrieben").arg(version);
        return {};
    }
    if (version < 1) {
        *problem = QStringLiteral("kein Zustand von suchfalke-batch");
        return {};
    }
    if (version < Version) {
        *problem = QStringLiteral("von einer älteren Version (%1) geschrieben, die Wiederholungen "
                                  "anders erkannte; --resume setzt ihn nicht fort")
                       .arg(version);
        return {};
    }
    return object.value(QStringLiteral("settings")).toObject();
}

} // namespace

QByteArray Compose(const BatchSettings& settings, const QStringList& keywords) {
    const bool csv = settings.format == BatchSettings::Format::Csv;
    QJsonObject values;
    values.insert(QStringLiteral("lang"), settings.language);
    values.insert(QStringLiteral("country"), settings.country);
    // Host names are the same in any case.
    values.insert(QStringLiteral("host"), settings.service.host.toLower());
    values.insert(QStringLiteral("https"), settings.service.https);
    values.insert(QStringLiteral("format"), formatName(settings.format));
    values.insert(QStringLiteral("layout"), settings.layout == BatchSettings::Layout::Long
                                                ? QStringLiteral("long")
                                                : QStringLiteral("wide"));
    values.insert(QStringLiteral("encoding"), !csv || settings.encoding == Csv::Encoding::Utf8
                                                  ? QStringLiteral("utf-8")
                                                  : QStringLiteral("cp1252"));
    QStringList sets;
    for (const Modifiers::Set set : settings.sets)
        sets.append(Modifiers::Name(set));
    values.insert(QStringLiteral("expand"),
                  sets.isEmpty() ? QStringLiteral("keine") : sets.join(u','));
    values.insert(QStringLiteral("modifiers"),
                  settings.custom.isEmpty() ? QStringLiteral("keine") : digest(settings.custom));
    values.insert(QStringLiteral("depth"), settings.depth);
    values.insert(QStringLiteral("input"), digest(keywords));
    QJsonObject state;
    state.insert(QStringLiteral("state"), QLatin1String(FormatName));
    state.insert(QStringLiteral("version"), Version);
    state.insert(QStringLiteral("settings"), values);
    return QJsonDocument(state).toJson(QJsonDocument::Compact) + '\n';
}

Recorded Compare(const QByteArray& recorded, const QByteArray& current) {
    Recorded result;
    const QJsonObject then = firstLine(recorded, &result.problem);
    if (!result.problem.isEmpty())
        return result;
    QString ignored;
    const QJsonObject now = firstLine(current, &ignored);
    for (const Field& field : Fields) {
        const QString key = QString::fromLatin1(field.key);
        if (then.value(key) != now.value(key))
            result.differences.append(difference(field, then.value(key), now.value(key)));
    }
    // A setting that a later version records and this one does not know.
    for (auto it = then.begin(); it != then.end(); ++it) {
        if (!now.contains(it.key()))
            result.differences.append(
                QStringLiteral("%1 %2 statt (fehlt)").arg(it.key(), shown(it.value())));
    }
    return result;
}

QByteArray Record(qint64 n, const QStringList& suggestions) {
    QByteArray line = "{\"n\":" + QByteArray::number(n) + ",\"suggestions\":";
    BatchFormat::AppendJsonStrings(line, suggestions);
    return line + "}\n";
}

QHash<qint64, QStringList> Records(const QByteArray& bytes, QString* problem) {
    QHash<qint64, QStringList> records;
    problem->clear();
    qsizetype start = bytes.indexOf('\n');
    if (start < 0)
        return records;
    ++start;
    for (int line = 2;; ++line) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            return records;
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray(bytes.constData() + start, end - start), &error);
        const QJsonObject object = document.object();
        const qint64 n = object.value(QStringLiteral("n")).toInteger(-1);
        const QJsonValue suggestions = object.value(QStringLiteral("suggestions"));
        if (error.error != QJsonParseError::NoError || n < 0 || !suggestions.isArray()) {
            *problem = QStringLiteral("beschädigt (Zeile %1)").arg(line);
            return {};
        }
        QStringList texts;
        for (const QJsonValue& suggestion : suggestions.toArray()) {
            if (!suggestion.isString()) {
                *problem = QStringLiteral("beschädigt (Zeile %1)").arg(line);
                return {};
            }
            texts.append(suggestion.toString());
        }
        records.insert(n, std::move(texts));
        start = end + 1;
    }
}

} // namespace BatchState
