// CSV export of a large results table, against Python's csv.writer writing the same rows.
// Prints the figures; the target is ours at most half of Python's time.
#include "core/model/CellGrid.h"
#include "core/results/Results.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Keywords = 100000;
constexpr int Columns = 12;
constexpr int Rounds = 5;

// The same rule as in the Python script below: a header row, one row per keyword with
// its number, the keyword and ten suggestions, and the empty last row.
QString suggestion(int k, int s) {
    QString text = QStringLiteral("suchwort %1 vorschlag %2").arg(k).arg(s);
    if ((k + s) % 7 == 0)
        text += QStringLiteral(" g\u00FCnstig");
    if ((k + s) % 13 == 0)
        text += QStringLiteral(" 24\" zoll, neu");
    return text;
}

const char* const PythonScript = R"(
import csv, os, sys, time
keywords, rounds, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
def suggestion(k, s):
    text = 'suchwort %d vorschlag %d' % (k, s)
    if (k + s) % 7 == 0:
        text += ' g\u00fcnstig'
    if (k + s) % 13 == 0:
        text += ' 24" zoll, neu'
    return text
rows = [['Nummer', 'Original-KW'] + ['KW-%d' % i for i in range(1, 11)]]
for k in range(keywords):
    rows.append([str(k), 'suchwort %d' % k] + [suggestion(k, s) for s in range(1, 11)])
rows.append([''] * 12)
def timed(sync):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        with open(path, 'w', newline='', encoding='cp1252') as f:
            csv.writer(f).writerows(rows)
            if sync:
                f.flush()
                os.fsync(f.fileno())
        times.append((time.perf_counter() - start) * 1000)
    return '%f %f' % (min(times), sorted(times)[len(times) // 2])
print(timed(False), timed(True))
)";

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;

    CellGrid grid(Columns, Keywords + 2);
    const QStringList headers{"Nummer", "Original-KW", "KW-1", "KW-2", "KW-3", "KW-4",
                              "KW-5",   "KW-6",        "KW-7", "KW-8", "KW-9", "KW-10"};
    for (int c = 0; c < Columns; ++c)
        grid.setCell(c, 0, headers[c]);
    for (int k = 0; k < Keywords; ++k) {
        grid.setCell(0, k + 1, QString::number(k));
        grid.setCell(1, k + 1, QStringLiteral("suchwort %1").arg(k));
        for (int s = 1; s <= 10; ++s)
            grid.setCell(s + 1, k + 1, suggestion(k, s));
    }

    const QString ours = dir.filePath("ours.csv");
    std::vector<double> times;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        Results::SaveGridToCsv(grid, ours);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("rows: %d keyword rows x %d columns, %d rounds\n", Keywords, Columns, Rounds);
    std::printf("ours   (SaveGridToCsv): best %8.1f ms, median %8.1f ms, %lld bytes\n",
                times.front(), times[times.size() / 2], QFileInfo(ours).size());

    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) {
        std::printf("python3 not found: no comparison\n");
        return 0;
    }
    const QString theirs = dir.filePath("python.csv");
    QProcess p;
    p.start(python,
            {"-c", PythonScript, QString::number(Keywords), QString::number(Rounds), theirs});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::printf("python3 failed: %s\n", p.readAllStandardError().constData());
        return 1;
    }
    const QStringList figures =
        QString::fromUtf8(p.readAllStandardOutput()).simplified().split(u' ');
    const double pyBest = figures.value(0).toDouble();
    const double pyMedian = figures.value(1).toDouble();
    std::printf("python (csv.writer)   : best %8.1f ms, median %8.1f ms, %lld bytes\n", pyBest,
                pyMedian, QFileInfo(theirs).size());
    // Ours replaces the file atomically, which includes flushing it to the disk.
    std::printf("python, with fsync    : best %8.1f ms, median %8.1f ms\n",
                figures.value(2).toDouble(), figures.value(3).toDouble());
    std::printf("ratio ours/python     : best %.2f, median %.2f (target <= 0.50)\n",
                times.front() / pyBest, times[times.size() / 2] / pyMedian);
    return 0;
}
