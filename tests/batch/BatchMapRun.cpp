// Pages for the keyword map's browser test, made the way users make them:
//   batch_map_run run PAGE TEXTS [ARGUMENTS...]
//     the real batch program with --format html against a fake service on loopback that
//     answers each query with suggestions made from it; TEXTS gets every suggestion sent
//     (a JSON array). Fails unless the program asked exactly the queries expected.
//   batch_map_run export CSV
//     a table saved by the window's own CSV code, as its export writes it.
#include "BatchProgram.h"

#include "batch/Modifiers.h"
#include "core/model/CellGrid.h"
#include "core/results/Results.h"
#include "core/text/QueryKey.h"
#include "support/FakeService.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <cstdio>

namespace {

const QStringList Seeds{"rote schuhe", "wanderschuhe"};
const QList<Modifiers::Set> Sets{Modifiers::Set::Questions, Modifiers::Set::Prepositions,
                                 Modifiers::Set::Comparisons};

QStringList endingsFor(const QString& set) {
    if (set == "questions")
        return {"putzen", "kombinieren", "reinigen", "einlaufen", "pflegen"};
    if (set == "prepositions")
        return {"hochzeit", "breite füße", "einlagen", "absatz"};
    if (set == "comparisons")
        return {"sneaker", "stiefel", "sandalen"};
    return {"damen", "herren", "kinder", "sale", "günstig", "test", "leder", "42"};
}

// What the service answers a query: the seed itself most, every other modifier one or two,
// a deeper query now and then one.
QStringList answerTo(const QString& query, const QString& set, qsizetype position, int depth) {
    QStringList suggestions;
    if (depth > 0) {
        if (position % 3 == 0)
            suggestions.append(query + QStringLiteral(" kaufen"));
        return suggestions;
    }
    const QStringList endings = endingsFor(set);
    const qsizetype count = set.isEmpty() ? 6 : position % 3;
    for (qsizetype i = 0; i < count; ++i)
        suggestions.append(query + u' ' + endings[(position + i) % endings.size()]);
    return suggestions;
}

int run(const QString& page, const QString& texts, const QStringList& more) {
    FakeService fake;
    QSet<QString> seen;
    QStringList asked;
    QStringList sent;
    QStringList next;
    const auto reply = [&](const QString& query, const QString& set, qsizetype position,
                           int depth) {
        asked.append(query);
        const QStringList suggestions = answerTo(query, set, position, depth);
        fake.enqueue(BatchProgram::Toolbar(suggestions));
        for (const QString& suggestion : suggestions) {
            if (!sent.contains(suggestion))
                sent.append(suggestion);
            if (depth == 0 && !seen.contains(QueryKey::Of(suggestion))) {
                seen.insert(QueryKey::Of(suggestion));
                next.append(suggestion);
            }
        }
    };
    for (const QString& seed : Seeds) {
        const QList<Modifiers::Query> made = Modifiers::LevelZero(seed, Sets, true);
        for (qsizetype k = 0; k < made.size(); ++k) {
            if (!seen.contains(QueryKey::Of(made[k].text))) {
                seen.insert(QueryKey::Of(made[k].text));
                reply(made[k].text, made[k].set, k, 0);
            }
        }
    }
    const QStringList deeper = next;
    for (qsizetype k = 0; k < deeper.size(); ++k)
        reply(deeper[k], QString(), k, 1);

    const BatchProgram::Finished finished =
        BatchProgram::Run(QStringList{"-q", "--host", fake.hostAndPort(), "--expand",
                                      "questions,prepositions,comparisons", "--depth", "1",
                                      "--format", "html", "-o", page} +
                              more,
                          Seeds.join(u'\n').toUtf8() + '\n');
    if (finished.code != 0) {
        std::fprintf(stderr, "batch_map_run: exit %d: %s\n", finished.code,
                     finished.err.constData());
        return 1;
    }
    if (BatchProgram::Queried(fake) != asked) {
        std::fprintf(stderr, "batch_map_run: other queries than expected\n");
        return 1;
    }
    return BatchProgram::WriteAll(texts, QJsonDocument(QJsonArray::fromStringList(sent)).toJson())
               ? 0
               : 1;
}

int exportTable(const QString& path) {
    const QList<QStringList> rows{
        Results::HeaderTexts(),
        {"0", "monitor 24", "monitor 24 zoll", "monitor 24\" gebraucht, günstig", "=1+1 monitor"},
        {"1", "kaffeemühle", "kaffeemühle elektrisch", "kaffeemühle hand", "kaffeemühle test"},
        {"2", "größe schuhe", "größe schuhe tabelle", "größe schuhe kinder"},
        {}, // the table's empty last row
    };
    CellGrid grid(int(Results::HeaderTexts().size()), int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < rows[r].size(); ++c)
            grid.setCell(c, r, rows[r][c]);
    }
    Results::SaveGridToCsv(grid, path);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() >= 4 && arguments[1] == "run")
        return run(arguments[2], arguments[3], arguments.mid(4));
    if (arguments.size() == 3 && arguments[1] == "export")
        return exportTable(arguments[2]);
    std::fprintf(stderr, "usage: batch_map_run run PAGE TEXTS [ARGUMENTS...] | export CSV\n");
    return 2;
}
