// The keyword map for 5,000 and 50,000 unique suggestions (from 200 and 2,000 queries, as a
// run with --expand az --depth 1 gives): the time to read a jsonl output and write its page,
// the page's size, and the page in Chromium (bench_map_browser.mjs). Then the batch program's
// run over 2,000 keywords against the fake service on loopback, with and without
// --format html, alternating, median of the rounds.
// Usage: bench_map [ROUNDS [batch]] ("batch": only the batch program's run)
#include "batch/map/MapModel.h"
#include "batch/map/MapPage.h"
#include "batch/map/MapRows.h"
#include "support/FakeService.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int PerQuery = 25;
// Row j = 0 is the seed itself, rows 1 to 26 add a to z, and rows 27 to 39 query 13 of the seed's
// own suggestions.
constexpr int PerSeed = 40; // the seed, a-z, 13 of its suggestions one level deeper

// The jsonl of a run with queries queries, every suggestion a new one.
QByteArray output(int queries) {
    QByteArray out;
    // `n` numbers rows across all seeds and stops at `queries`, possibly in the middle of a seed.
    // 200 queries give five full seeds.
    int n = 0;
    for (int seedNumber = 0; n < queries; ++seedNumber) {
        const QString seed = QStringLiteral("seed %1 schuhe").arg(seedNumber);
        QStringList direct;
        for (int j = 0; j < PerSeed && n < queries; ++j, ++n) {
            QJsonObject row;
            QString query = seed;
            QString set;
            QString modifier;
            QString parent;
            int depth = 0;
            // Rows 1 to 26 add one letter. For example, j = 3 gives modifier 'c' and query "seed 0
            // schuhe c".
            if (j >= 1 && j <= 26) {
                modifier = QChar(u'a' + (j - 1));
                query = seed + u' ' + modifier;
                set = QStringLiteral("az");
            } else if (j > 26) {
                depth = 1;
                // Depth-1 rows take a suggestion of the seed row as parent: j = 27 gives
                // `direct[0]`. `direct` is filled only at j = 0, with 25 entries, before any such
                // row.
                parent = direct[(j - 27) % direct.size()];
                query = parent;
            }
            QJsonArray suggestions;
            for (int k = 0; k < PerQuery; ++k) {
                // Each suggestion contains the row number `n`, so every row adds 25 new
                // suggestions: 200 × 25 = 5000.
                const QString s =
                    QStringLiteral("%1 vorschlag %2 für größe %3").arg(query).arg(k).arg(n);
                suggestions.append(s);
                if (j == 0)
                    direct.append(s);
            }
            row.insert("n", n);
            row.insert("keyword", query);
            row.insert("suggestions", suggestions);
            row.insert("depth", depth);
            row.insert("seed", seed);
            row.insert("query", query);
            row.insert("set", set);
            row.insert("modifier", modifier);
            row.insert("parent", parent);
            // One compact JSON object per line.
            out += QJsonDocument(row).toJson(QJsonDocument::Compact) + '\n';
        }
    }
    return out;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

// One run of the batch program over the keyword file against a fresh fake service that
// answers every query with PerQuery new suggestions; its wall time in ms, -1 on failure.
double batchRun(const QString& keywords, const QList<QByteArray>& replies,
                const QStringList& format, const QString& out, int latencyMs) {
    // The service holds one reply per keyword, in order. With latency, each reply is queued as an
    // empty piece carrying the wait, followed by the reply itself.
    FakeService fake;
    for (const QByteArray& reply : replies) {
        if (latencyMs > 0)
            fake.enqueuePieces({{QByteArray(), latencyMs}, {reply, 0}});
        else
            fake.enqueue(reply);
    }
    QProcess batch;
    // Standard output is discarded; standard error stays readable for the failure message.
    batch.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    batch.start(QStringLiteral(SUCHFALKE_BATCH_PROGRAM),
                QStringList{"-q", "--host", fake.hostAndPort(), "-o", out, keywords} + format);
    if (!batch.waitForFinished(600000) || batch.exitCode() != 0) {
        std::fprintf(stderr, "%s", batch.readAllStandardError().constData());
        return -1;
    }
    return timer.nsecsElapsed() / 1e6;
}

int benchBatch(int rounds, const QTemporaryDir& dir) {
    constexpr int Keywords = 2000;
    QByteArray list;
    QList<QByteArray> replies;
    // All replies are built before any run, so building them is never timed.
    for (int i = 0; i < Keywords; ++i) {
        const QByteArray keyword = "seed " + QByteArray::number(i) + " schuhe";
        list += keyword + '\n';
        QStringList suggestions;
        for (int k = 0; k < PerQuery; ++k)
            suggestions.append(QStringLiteral("%1 vorschlag %2 für größe")
                                   .arg(QString::fromLatin1(keyword))
                                   .arg(k));
        replies.append(FakeService::toolbarReply(suggestions));
    }
    const QString keywords = dir.filePath(QStringLiteral("keywords.txt"));
    QFile file(keywords);
    if (!file.open(QIODevice::WriteOnly) || file.write(list) != list.size())
        return 1;
    file.close();
    const QList<QStringList> formats{{"--format", "jsonl"}, {}, {"--format", "html"}};
    // `names` must follow the order of `formats`.
    const char* const names[] = {"jsonl", "csv", "html"};
    // Loopback answers at once, which no real service does: then with a short wait before
    // every reply.
    for (const int latencyMs : {0, 5}) {
        std::vector<std::vector<double>> times(formats.size());
        // One extra round is run and round 0 is discarded.
        for (int round = 0; round < rounds + 1; ++round) {
            for (qsizetype f = 0; f < formats.size(); ++f) {
                const double ms =
                    batchRun(keywords, replies, formats[f],
                             dir.filePath(QStringLiteral("out-%1").arg(f)), latencyMs);
                if (ms < 0) {
                    std::fprintf(stderr, "bench_map: the batch program failed (%s)\n", names[f]);
                    return 1;
                }
                if (round > 0) // the first round warms the caches
                    times[f].push_back(ms);
            }
        }
        std::printf("== the batch program, %d keywords x %d suggestions, fake service on "
                    "127.0.0.1 answering after %d ms, median of %d rounds\n",
                    Keywords, PerQuery, latencyMs, rounds);
        for (qsizetype f = 0; f < formats.size(); ++f)
            std::printf("batch_%s_ms %.1f\n", names[f], median(times[f]));
        // For example, html at 1100 ms and jsonl at 1000 ms give 10.0 %.
        std::printf("html_extra_over_jsonl %.1f %%\n",
                    100.0 * (median(times[2]) / median(times[0]) - 1.0));
        std::printf("html_extra_over_csv %.1f %%\n",
                    100.0 * (median(times[2]) / median(times[1]) - 1.0));
        std::fflush(stdout);
    }
    return 0;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 3;
    QTemporaryDir dir;
    // With "batch" as the second argument, only the batch program's run takes place.
    if (argc > 2 && QByteArray(argv[2]) == "batch")
        return benchBatch(rounds, dir);
    for (const int queries : {200, 2000}) {
        const QByteArray input = output(queries);
        std::vector<double> readMs;
        std::vector<double> writeMs;
        QByteArray page;
        // All `rounds + 2` rounds are recorded. The page goes to an in-memory buffer, so no disk
        // write is timed.
        for (int round = 0; round < rounds + 2; ++round) {
            QElapsedTimer timer;
            timer.start();
            const QList<MapRows::QueryRow> rows = MapRows::Read(input);
            const double read = timer.nsecsElapsed() / 1e6;
            timer.restart();
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            MapPage::Write(rows, MapPage::Language::German, &buffer);
            readMs.push_back(read);
            writeMs.push_back(timer.nsecsElapsed() / 1e6);
            // The last round's page is kept for the file and the size figures.
            page = bytes;
        }
        // The model is built again, untimed, to count the unique suggestions that name the file
        // and divide the page size.
        const MapModel model(MapRows::Read(input));
        const qsizetype suggestions = model.suggestions().size();
        const QString file = dir.filePath(QStringLiteral("map-%1.html").arg(suggestions));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(page) != page.size())
            return 1;
        out.close();
        std::printf("== %lld unique suggestions from %d queries\n",
                    static_cast<long long>(suggestions), queries);
        std::printf("input_bytes %lld\n", static_cast<long long>(input.size()));
        std::printf("read_ms %.1f\n", median(readMs));
        std::printf("write_page_ms %.1f\n", median(writeMs));
        std::printf("page_bytes %lld\n", static_cast<long long>(page.size()));
        std::printf("page_bytes_per_suggestion %.1f\n", double(page.size()) / double(suggestions));
        std::fflush(stdout);
        QProcess node;
        node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Node loads the page through the browser script for `rounds` rounds. Its standard error
        // is forwarded live, and its standard output is copied after it ends.
        node.start(QStringLiteral("node"),
                   {QStringLiteral(SUCHFALKE_MAP_BROWSER_BENCH), file, QString::number(rounds)});
        if (!node.waitForFinished(600000) || node.exitCode() != 0) {
            std::fprintf(stderr, "bench_map: the browser run failed\n");
            return 1;
        }
        std::fputs(node.readAllStandardOutput().constData(), stdout);
        std::fflush(stdout);
    }
    // After both map sizes, the batch program's run follows as well.
    return benchBatch(rounds, dir);
}
