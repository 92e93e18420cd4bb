// Analysis runs of 1,000 and 10,000 keywords in the real window, shown on a private Xvfb
// with the xcb platform, against nginx on loopback, each reply with ten suggestions. The
// keywords come in through "Laden" from a keyword file in the program directory, then
// "Analyse" is clicked; the run ends when the click returns with the caption naming the
// last keyword. Each window run is a process of its own (this program, started with
// --window), so that its memory figures start from an empty window. Alternates with curl
// fetching the same URLs over one connection, and with the same run through the core
// routines alone, after which the suggestion collection is read as "Übertrag" reads it;
// prints medians. Judges nothing.
//
//     bench_analysis [REPEATS [SMALL [LARGE]]]     (default 5 1000 10000)
#include "bench/support/BenchSupport.h"
#include "core/Failure.h"
#include "core/analysis/Suggestions.h"
#include "core/files/LineFile.h"
#include "core/model/CellGrid.h"
#include "core/model/TextBox.h"
#include "core/net/HttpClient.h"
#include "core/projects/Projects.h"
#include "gui/Unit1.h"
#include "gui/widgets/TMemo.h"
#include "gui/widgets/TStringGrid.h"
#include "support/NginxServer.h"
#include "support/TestSupport.h"
#include "windowsupport/WindowSupport.h"
#include "windowsupport/XServer.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

QString keyword(int i) {
    return QStringLiteral("keyword %1 test").arg(i);
}

QByteArray suggestionsXml() {
    QByteArray xml = "<?xml version=\"1.0\"?><toplevel>";
    for (int i = 1; i <= 10; ++i)
        xml += "<CompleteSuggestion><suggestion data=\"keyword suggestion number " +
               QByteArray::number(i) + " with some words\"/></CompleteSuggestion>";
    return xml + "</toplevel>";
}

// One run in this process: prints "key value" lines for the parent.
int windowRun(const QString& host, int keywords) {
    // The run works in a program directory and keyword file of its own; the errors of `boxes` are
    // printed below and counted in the "errors" figure.
    TestSupport::ProgramDir dir;
    TestSupport::ShownBoxes boxes;
    QByteArray file;
    // One keyword per line, each ending in CRLF. The line count after "Laden" must equal
    // `keywords`.
    for (int i = 0; i < keywords; ++i)
        file += keyword(i).toLatin1() + "\r\n";
    dir.write(QStringLiteral("/projekte/Projektname.txt"), file);

    // Any failure before the timed click prints an "error" line and returns 1 before any figure is
    // printed.
    auto form = TestSupport::MakeForm(host);
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get(), 10000)) {
        std::printf("error window not exposed\n");
        return 1;
    }
    // The short wait lets the shown window settle before `rss_empty` is read. `rss_empty` is the
    // baseline for the parent's figure of memory above the empty window.
    QTest::qWait(200);
    const long empty = Bench::StatusKiB("VmRSS:");
    // `Button4` is "Laden": it brings the keyword file into `Memo2`, untimed. The 100 ms wait lets
    // that finish before the line count is checked.
    QTest::mouseClick(form->Button4, Qt::LeftButton);
    QTest::qWait(100);
    if (form->Memo2->Lines()->lineCount() != keywords) {
        std::printf("error Laden brought %lld lines\n",
                    static_cast<long long>(form->Memo2->Lines()->lineCount()));
        return 1;
    }
    // Timing, CPU and resident size bracket only the "Analyse" click. `mouseClick` returns once
    // the click's handler has returned, so the elapsed time covers the whole analysis.
    const long before = Bench::StatusKiB("VmRSS:");
    const double cpu = Bench::CpuSeconds();
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double cpuSeconds = Bench::CpuSeconds() - cpu;
    const long after = Bench::StatusKiB("VmRSS:");
    // The caption must end with the last keyword in plus form. For 1000 keywords that is
    // "keyword+999+test". A mismatch is only reported: the figures are still printed and the run
    // returns 0.
    QString last = keyword(keywords - 1);
    last.replace(u' ', u'+');
    if (!form->windowTitle().endsWith(last))
        std::printf("error caption %s\n", qPrintable(form->windowTitle()));
    for (const QString& error : boxes.errors())
        std::printf("error %s\n", qPrintable(error));
    const int rows = form->StringGrid1->Cells()->rowCount();
    std::printf("seconds %.6f\ncpu %.6f\nrows %d\nrss_empty %ld\nrss_before %ld\nrss_after %ld\n"
                "errors %lld\n",
                seconds, cpuSeconds, rows, empty, before, after,
                static_cast<long long>(boxes.errors().size()));
    return 0;
}

// Keeps the project list in memory, handed to `StoreProject` so the core run needs no widget for
// it.
class ListHolder : public Projects::ProjectListHolder {
public:
    QStringList list;
    QStringList items() const override { return list; }
    void setItems(const QStringList& items) override { list = items; }
};

// The same run through the core routines alone, as the window's handlers call them, with
// no widget: shows what the window adds.
int coreRun(const QString& host, int keywords) {
    TestSupport::ProgramDir dir;
    QByteArray file;
    for (int i = 0; i < keywords; ++i)
        file += keyword(i).toLatin1() + "\r\n";
    dir.write(QStringLiteral("/projekte/Projektname.txt"), file);
    HttpClient client;
    TextBox list, buffer, collection;
    // The header row is row 0. Each keyword fills the current last row and then appends one, so
    // the grid always ends with an empty row.
    CellGrid grid(5, 2);
    const QFontMetrics metrics(QApplication::font());
    // Columns are measured with the application font, as the window's grid would measure them, so
    // auto-sizing costs the same.
    grid.setMeasurer([&](const QString& text) { return metrics.horizontalAdvance(text); });
    // Loading the project stands for "Laden" and lies outside the timed part, as in the window
    // run.
    Projects::LoadProject(dir.appDir(), QStringLiteral("Projektname"), list);
    const long before = Bench::StatusKiB("VmRSS:");
    const double cpu = Bench::CpuSeconds();
    QElapsedTimer timer;
    timer.start();
    try {
        ListHolder projects;
        Projects::StoreProject(dir.appDir(), QStringLiteral("Projektname"), projects, list.text());
        // Twelve columns: the number, the original keyword and one column for each of the ten
        // suggestions every reply carries.
        static const char* const headers[] = {"Nummer", "Original-KW", "KW-1", "KW-2",
                                              "KW-3",   "KW-4",        "KW-5", "KW-6",
                                              "KW-7",   "KW-8",        "KW-9", "KW-10"};
        for (int c = 0; c < 12; ++c)
            grid.setCell(c, 0, QString::fromLatin1(headers[c]));
        // The debug directory must exist before `SaveText` writes `tmp.txt` for every keyword
        // inside the loop.
        QDir().mkpath(dir.appDir() + QStringLiteral("/debug"));
        const qsizetype n = list.lineCount();
        for (qsizetype i = 0; i < n; ++i) {
            const int row = grid.rowCount() - 1;
            grid.setCell(1, row, list.line(i));
            grid.setCell(0, row, QString::number(i));
            const QString plus = Suggestions::PlusForm(list.line(i));
            // The buffer is cleared and refilled per keyword, so each reply replaces the previous
            // one. The reformatted text is then written to `debug/tmp.txt`, and that file write is
            // part of the measured cost.
            buffer.clear();
            buffer.setText(
                client.Get(Suggestions::RequestUrl(host, plus, QStringLiteral("&hl=DE"))));
            buffer.setText(Suggestions::Reformat(buffer.text()));
            LineFile::SaveText(dir.appDir() + QStringLiteral("/debug/tmp.txt"), buffer.text(),
                               LineFile::Replace::InPlace);
            grid.setColCount(12);
            // `column` starts at 1 and is pre-incremented, so the first suggestion lands in column
            // 2 ("KW-1") and the tenth in column 11.
            int column = 1;
            // Every suggestion adds a cell and a collection line and re-sizes the columns. The
            // sizing therefore runs ten times per keyword.
            Suggestions::Extract(buffer, [&](const QString& suggestion) {
                grid.setCell(++column, row, suggestion);
                collection.addLine(suggestion);
                Suggestions::AutoSizeColumns(grid, 40);
            });
            // Appending the next row after each keyword leaves `rowCount` at the keyword count
            // plus the starting rows.
            grid.setRowCount(grid.rowCount() + 1);
        }
    } catch (const Failure& failure) {
        std::printf("error %s\n", qPrintable(failure.message()));
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double cpuSeconds = Bench::CpuSeconds() - cpu;
    const long after = Bench::StatusKiB("VmRSS:");
    // Then the collection is read, as "Übertrag" reads it.
    Bench::ResetPeak();
    const qsizetype collected = collection.text().size();
    std::printf("seconds %.6f\ncpu %.6f\nrows %d\nrss_before %ld\nrss_after %ld\n"
                "collected %lld\nrss_read %ld\npeak_read %ld\n",
                seconds, cpuSeconds, grid.rowCount(), before, after,
                static_cast<long long>(collected), Bench::StatusKiB("VmRSS:"),
                Bench::StatusKiB("VmHWM:"));
    return 0;
}

// The curl executable and one of the two config files of URL/output pairs.
struct Curl {
    QString program;
    QString config;
};

Bench::ChildResult runCurl(const Curl& curl) {
    // `-s` keeps curl quiet; `-K` reads every URL and its output target from the config, so one
    // curl process fetches all of them.
    return Bench::RunChild(curl.program, {QStringLiteral("-s"), QStringLiteral("-K"), curl.config},
                           600);
}

} // namespace

int main(int argc, char** argv) {
    // A child is this program started with `--window` or `--core`, a host and a keyword count.
    // Anything else is the parent.
    const bool child =
        argc >= 4 && (qstrcmp(argv[1], "--window") == 0 || qstrcmp(argv[1], "--core") == 0);
    // Only the parent starts the X server, and it does so before `QApplication` is built so the
    // platform can connect to it. A missing server skips the bench with exit 0.
    XServer x;
    if (!child) {
        QByteArray error;
        if (!x.start(&error)) {
            std::printf("bench_analysis: skipped, %s\n", error.constData());
            return 0;
        }
    }
    QApplication application(argc, argv);
    // In a child, `argv[2]` is the host and `argv[3]` the keyword count. `toInt` gives 0 for a
    // non-number.
    if (child && qstrcmp(argv[1], "--core") == 0)
        return coreRun(QString::fromLatin1(argv[2]), QByteArray(argv[3]).toInt());
    if (child)
        return windowRun(QString::fromLatin1(argv[2]), QByteArray(argv[3]).toInt());

    if (NginxServer::executable().isEmpty()) {
        std::printf("bench_analysis: skipped, nginx is not installed\n");
        return 0;
    }
    const QString curlProgram = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curlProgram.isEmpty()) {
        std::printf("bench_analysis: skipped, curl is not installed\n");
        return 0;
    }
    NginxServer nginx;
    QString error;
    // nginx keeps one connection alive for all requests and answers every `/complete/search` query
    // with the same ten-suggestion XML. The XML is placed in a single-quoted return string, so it
    // must contain no single quote.
    const QByteArray directives = "keepalive_requests 1000000;\nkeepalive_timeout 600s;\n"
                                  "access_log off;\n"
                                  "location /complete/search {\n"
                                  "  default_type \"text/xml; charset=UTF-8\";\n"
                                  "  return 200 '" +
                                  suggestionsXml() + "';\n}\n";
    if (!nginx.start(directives, &error)) {
        std::printf("bench_analysis: skipped, nginx did not start: %s\n", qPrintable(error));
        return 0;
    }
    // The children reach nginx through this host string; curl uses the full URLs written below.
    const QString host = QStringLiteral("127.0.0.1:%1").arg(nginx.port());

    const QStringList args = application.arguments();
    // At least one repeat. The two keyword counts are taken as given.
    const int repeats = args.size() > 1 ? qMax(1, args[1].toInt()) : 5;
    const int counts[2] = {args.size() > 2 ? args[2].toInt() : 1000,
                           args.size() > 3 ? args[3].toInt() : 10000};

    QTemporaryDir dir;
    Curl curls[2];
    // One config per count, so each curl run fetches exactly the URLs its paired window run asks
    // for. Spaces become '+', as in "q=keyword+5+test", and every body goes to /dev/null.
    for (int k = 0; k < 2; ++k) {
        curls[k].program = curlProgram;
        curls[k].config = dir.filePath(QStringLiteral("urls%1.cfg").arg(k));
        QFile config(curls[k].config);
        if (!config.open(QIODevice::WriteOnly))
            return 1;
        for (int i = 0; i < counts[k]; ++i) {
            QString q = keyword(i);
            q.replace(u' ', u'+');
            config.write("url = \"" +
                         nginx
                             .url(QStringLiteral("/complete/search?output=toolbar&q=") + q +
                                  QStringLiteral("&hl=DE"))
                             .toUtf8() +
                         "\"\noutput = \"/dev/null\"\n");
        }
    }

    const QString self = QCoreApplication::applicationFilePath();
    // Each window or core run is a separate process of this program, so its memory figures start
    // fresh.
    const auto window = [&](int count) {
        return Bench::RunChild(self, {QStringLiteral("--window"), host, QString::number(count)},
                               900);
    };
    const auto core = [&](int count) {
        return Bench::RunChild(self, {QStringLiteral("--core"), host, QString::number(count)}, 900);
    };
    // An untimed warm-up: a 100-keyword window run and one curl run, whose results are discarded.
    window(100); // warm-up: caches, fonts, nginx
    runCurl(curls[0]);

    // Index 0 holds the small count and index 1 the large one.
    std::vector<double> ours[2], oursCpu[2], curlTime[2], curlCpu[2], growth[2], aboveEmpty[2];
    std::vector<double> coreTime[2], coreCpu[2], coreGrowth[2], readGrowth[2], readPeak[2];
    double collected[2] = {0, 0};
    for (int r = 0; r < repeats; ++r) {
        for (int k = 0; k < 2; ++k) {
            // Alternate which goes first, so neither always meets a warmer machine.
            Bench::ChildResult w, c;
            // On even repeats the window goes first, on odd ones curl. The core run always follows
            // both.
            if (r % 2 == 0) {
                w = window(counts[k]);
                c = runCurl(curls[k]);
            } else {
                c = runCurl(curls[k]);
                w = window(counts[k]);
            }
            const Bench::ChildResult k2 = core(counts[k]);
            // A core run counts only if it finished and printed a seconds figure that is not
            // negative.
            if (k2.finished && Bench::Figure(k2.output, "seconds") >= 0) {
                coreTime[k].push_back(Bench::Figure(k2.output, "seconds"));
                coreCpu[k].push_back(Bench::Figure(k2.output, "cpu"));
                // Growth is converted from KiB to MB per 1,000 keywords. For 10000 keywords and
                // 20480 KiB of growth: 20480 × 1000 / 10000 / 1024 = 2.0 MB.
                coreGrowth[k].push_back((Bench::Figure(k2.output, "rss_after") -
                                         Bench::Figure(k2.output, "rss_before")) *
                                        1000.0 / qMax(1, counts[k]) / 1024.0);
                // Read growth and read peak are measured against `rss_after`, the size just before
                // the collection was read. `collected` keeps the value of the latest run.
                const double read = Bench::Figure(k2.output, "rss_read");
                if (read >= 0) {
                    const double after = Bench::Figure(k2.output, "rss_after");
                    collected[k] = Bench::Figure(k2.output, "collected");
                    readGrowth[k].push_back((read - after) / 1024.0);
                    readPeak[k].push_back((Bench::Figure(k2.output, "peak_read") - after) / 1024.0);
                }
            }
            // Error lines from the window child are passed on, even when the run otherwise
            // succeeded.
            for (const QByteArray& line : w.output.split('\n')) {
                if (line.startsWith("error "))
                    std::printf("  window run: %s\n", line.constData());
            }
            const double seconds = Bench::Figure(w.output, "seconds");
            const double cpu = Bench::Figure(w.output, "cpu");
            const double rows = Bench::Figure(w.output, "rows");
            const double before = Bench::Figure(w.output, "rss_before");
            const double after = Bench::Figure(w.output, "rss_after");
            const double empty = Bench::Figure(w.output, "rss_empty");
            // If either the window or the curl side failed, neither is recorded. This keeps each
            // repeat's window and curl figures paired; the core figures were already stored above.
            if (!w.finished || seconds < 0 || !c.finished || c.exitCode != 0) {
                std::printf("  run %d, %d keywords: failed (window %s, curl exit %d)\n", r,
                            counts[k], w.finished ? "ended" : "killed", c.exitCode);
                continue;
            }
            ours[k].push_back(seconds);
            oursCpu[k].push_back(cpu);
            curlTime[k].push_back(c.seconds);
            curlCpu[k].push_back(c.cpuSeconds);
            // The row count less two is used as the number of keyword rows. `qMax` keeps the
            // divisor at least 1. For example, a grid of 10002 rows with 15360 KiB growth gives
            // 15360 × 1000 / 10000 / 1024 = 1.5 MB.
            growth[k].push_back((after - before) * 1000.0 / qMax(1.0, rows - 2) / 1024.0);
            aboveEmpty[k].push_back((after - empty) / 1024.0);
            std::printf("  run %d, %6d keywords: window %7.3f s (cpu %6.3f s), curl %7.3f s "
                        "(cpu %6.3f s), %.0f rows, +%.1f MB\n",
                        r, counts[k], seconds, cpu, c.seconds, c.cpuSeconds, rows,
                        (after - before) / 1024.0);
            std::fflush(stdout);
        }
    }
    // Both counts need at least one good window run before any median is taken.
    if (ours[0].empty() || ours[1].empty())
        return 1;

    std::printf("\nmedians of %d runs (window: in-process QTest clicks on the real TForm1, shown "
                "on Xvfb, xcb):\n",
                repeats);
    double perKeyword[2];
    for (int k = 0; k < 2; ++k) {
        const double o = Bench::Median(ours[k]);
        const double c = Bench::Median(curlTime[k]);
        // Dividing the large count's cost per keyword by the small count's shows whether cost
        // grows with length. For example, 10 s for 10000 and 0.8 s for 1000 give 0.001 / 0.0008 =
        // 1.25.
        perKeyword[k] = o / counts[k];
        std::printf("whole run, %6d keywords: window %7.3f s, curl %7.3f s, window / curl %.2f "
                    "(goal <= 1.5)\n",
                    counts[k], o, c, o / c);
    }
    std::printf("cost per keyword, %d / %d: %.2f (goal <= 1.2)\n", counts[1], counts[0],
                perKeyword[1] / perKeyword[0]);
    for (int k = 0; k < 2; ++k) {
        // Median CPU seconds per keyword, scaled to microseconds.
        const double oc = Bench::Median(oursCpu[k]) / counts[k] * 1e6;
        const double cc = Bench::Median(curlCpu[k]) / counts[k] * 1e6;
        std::printf("CPU per keyword, %6d keywords: window %.0f us, curl %.0f us per GET, "
                    "ratio %.2f (goal <= 2)\n",
                    counts[k], oc, cc, oc / cc);
    }
    // Only the large count is used for the growth and above-empty figures.
    std::printf("resident growth per 1,000 rows (%d keywords): %.2f MB (goal < 2)\n", counts[1],
                Bench::Median(growth[1]));
    for (int k = 0; k < 2; ++k) {
        // Core lines are printed only for counts where at least one core run succeeded.
        if (coreTime[k].empty())
            continue;
        std::printf("core routines alone, no widgets, %6d keywords: %7.3f s (%.2f x curl), CPU "
                    "%.0f us per keyword, resident growth %.2f MB per 1,000 rows\n",
                    counts[k], Bench::Median(coreTime[k]),
                    Bench::Median(coreTime[k]) / Bench::Median(curlTime[k]),
                    Bench::Median(coreCpu[k]) / counts[k] * 1e6, Bench::Median(coreGrowth[k]));
    }
    for (int k = 0; k < 2; ++k) {
        if (readGrowth[k].empty())
            continue;
        std::printf("core routines alone, %6d keywords, then the collection read (%.0f "
                    "characters): resident %+.1f MB, peak %+.1f MB\n",
                    counts[k], collected[k], Bench::Median(readGrowth[k]),
                    Bench::Median(readPeak[k]));
    }
    std::printf("resident memory with %d result rows above the empty window: %.1f MB "
                "(goal < 20)\n",
                counts[1], Bench::Median(aboveEmpty[1]));
    return 0;
}
