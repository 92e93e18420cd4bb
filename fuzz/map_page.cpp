// The keyword map from arbitrary input: as the bytes of an earlier output (first byte even),
// or as texts of any kind put straight into query rows (first byte odd). No crash, no text
// of the input outside the data block, no script but ours, and every text back from the
// data exactly.
#include "batch/map/MapModel.h"
#include "batch/map/MapPage.h"
#include "batch/map/MapRows.h"
#include "core/Failure.h"
#include "fuzz/FuzzSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The page with the parts that depend on the input cut out: the title, the summary and the
// data block.
QByteArray skeleton(const QByteArray& page, QByteArray* data, QByteArray* title) {
    QByteArray out = page;
    const auto cut = [&](const QByteArray& open, const QByteArray& close, QByteArray* inner) {
        const qsizetype start = out.indexOf(open);
        const qsizetype end = out.indexOf(close, start + open.size());
        FUZZ_CHECK(start >= 0 && end >= 0, Shown(open));
        if (inner)
            *inner = out.mid(start + open.size(), end - start - open.size());
        out.replace(start + open.size(), end - start - open.size(), "");
    };
    cut("<title>", "</title>", title);
    cut("<p class=\"summary\">", "</p>", nullptr);
    cut(QByteArray("<script type=\"application/json\" id=\"") + MapPage::DataBlockId + "\">",
        "</script>", data);
    return out;
}

bool wholeText(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return false;
    }
    return true;
}

void check(const QList<MapRows::QueryRow>& rows) {
    const MapModel model(rows);
    const QByteArray page = MapPage::Page(model, MapPage::Language::German);
    static const QByteArray empty = [] {
        QByteArray data;
        QByteArray title;
        return skeleton(MapPage::Page(MapModel({}), MapPage::Language::German), &data, &title);
    }();
    QByteArray data;
    QByteArray title;
    FUZZ_CHECK(skeleton(page, &data, &title) == empty, Shown(page.left(2000)));
    FUZZ_CHECK(!title.contains('<') && !title.contains('>'), Shown(title));
    FUZZ_CHECK(!data.contains('<') && !data.contains('>') && !data.contains('&'), Shown(data));
    FUZZ_CHECK(page.count("<script") == 2, Shown(page.left(2000)));

    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(data, &error).object();
    FUZZ_CHECK(error.error == QJsonParseError::NoError, error.errorString() + u' ' + Shown(data));
    const QJsonArray seeds = object.value(QStringLiteral("seeds")).toArray();
    FUZZ_CHECK(seeds.size() == model.seeds().size(), Shown(data));
    for (qsizetype i = 0; i < seeds.size(); ++i) {
        const QString text = model.seeds()[i].text;
        if (wholeText(text))
            FUZZ_CHECK(seeds[i].toArray()[0].toString() == text, Shown(text));
    }
    // The suggestions as the page's script reads them.
    const QJsonArray queries = object.value(QStringLiteral("q")).toArray();
    FUZZ_CHECK(queries.size() == model.queries().size(), Shown(data));
    qsizetype next = 0;
    for (qsizetype q = 0; q < queries.size(); ++q) {
        const QJsonArray query = queries[q].toArray();
        const QString queryText = query[4].toString();
        if (wholeText(model.queries()[q].text))
            FUZZ_CHECK(queryText == model.queries()[q].text, Shown(queryText));
        for (const QJsonValue& item : query[6].toArray()) {
            if (!item.isString())
                continue;
            QString text = item.toString();
            if (text.startsWith(QChar(1)))
                text = queryText + text.mid(1);
            else if (text.startsWith(QChar(2)))
                text = text.mid(1);
            FUZZ_CHECK(next < model.suggestions().size(), Shown(data));
            const QString& expected = model.suggestions()[next++].text;
            if (wholeText(expected) && wholeText(model.queries()[q].text))
                FUZZ_CHECK(text == expected, Shown(text) + QStringLiteral(" / ") + Shown(expected));
        }
    }
    FUZZ_CHECK(next == model.suggestions().size(), Shown(data));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0) {
        const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
        QList<MapRows::QueryRow> rows;
        try {
            rows = MapRows::Read(bytes);
        } catch (const Failure&) {
            return 0;
        }
        check(rows);
        return 0;
    }
    // Rows of texts: "seed|query|set|modifier|parent|s1|s2..." per line, depth from the set's
    // length.
    const QString text = TextFromInput(data + 1, size - 1);
    QList<MapRows::QueryRow> rows;
    for (const QString& line : text.split(u'\n')) {
        const QStringList fields = line.split(u'|');
        MapRows::QueryRow row;
        row.seed = fields.value(0);
        row.query = fields.value(1);
        row.set = fields.value(2);
        row.modifier = fields.value(3);
        row.parent = fields.value(4);
        row.depth = row.parent.isEmpty() ? 0 : int(row.set.size() % 3);
        row.suggestions = fields.mid(5);
        rows.append(row);
    }
    check(rows);
    return 0;
}
