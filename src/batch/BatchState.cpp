#include "batch/BatchState.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace BatchState {

namespace {

const char* const FormatName = "suchfalke-batch-state";

// The settings as the state holds them, and how a difference reads to the user.
struct Field {
    const char* key;
    const char* option; // as the command line writes it
};

// In the order of the help text; "input" last.
constexpr Field Fields[] = {
    {"lang", "-l"},         {"host", "--host"},         {"https", "--https"},
    {"format", "--format"}, {"encoding", "--encoding"}, {"expand", "--expand"},
    {"depth", "--depth"},   {"input", nullptr},
};

QString expansionName(BatchSettings::Expansion expansion) {
    switch (expansion) {
    case BatchSettings::Expansion::Az:
        return QStringLiteral("az");
    case BatchSettings::Expansion::Questions:
        return QStringLiteral("questions");
    case BatchSettings::Expansion::None:
        break;
    }
    return QStringLiteral("keine");
}

// The keywords as read, every UTF-16 unit: a changed keyword list is another run.
QString inputDigest(const QStringList& keywords) {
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
    return value.toString();
}

QString difference(const Field& field, const QJsonValue& then, const QJsonValue& now) {
    if (!field.option)
        return QStringLiteral("eine andere Keyword-Liste");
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
    return object.value(QStringLiteral("settings")).toObject();
}

} // namespace

QByteArray Compose(const BatchSettings& settings, const QStringList& keywords) {
    const bool jsonl = settings.format == BatchSettings::Format::Jsonl;
    QJsonObject values;
    values.insert(QStringLiteral("lang"),
                  settings.english ? QStringLiteral("EN") : QStringLiteral("DE"));
    // Host names are the same in any case.
    values.insert(QStringLiteral("host"), settings.service.host.toLower());
    values.insert(QStringLiteral("https"), settings.service.https);
    values.insert(QStringLiteral("format"),
                  jsonl ? QStringLiteral("jsonl") : QStringLiteral("csv"));
    values.insert(QStringLiteral("encoding"), jsonl || settings.encoding == Csv::Encoding::Utf8
                                                  ? QStringLiteral("utf-8")
                                                  : QStringLiteral("cp1252"));
    values.insert(QStringLiteral("expand"), expansionName(settings.expansion));
    values.insert(QStringLiteral("depth"), settings.depth);
    values.insert(QStringLiteral("input"), inputDigest(keywords));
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

} // namespace BatchState
