// The shown window as a user drives it, on the X display in DISPLAY (scripts/with-xvfb.sh):
// keywords brought in with "Laden", a click on "Analyse", against nginx on loopback,
// alternating with curl fetching the same URLs over one connection; and "Laden" of a
// keyword file with one very long line, until the window has painted it. Prints medians;
// judges nothing. Needs only the window's own headers, so that it builds on older
// versions of the program too.
#include "NginxServer.h"
#include "Unit1.h"
#include "shell/MessageBoxes.h"
#include "shell/ShellText.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Reads the whole status file and takes the first number after the field name, so a line "VmRSS:
// 51200 kB" gives 51200; -1 when the file cannot be opened or no line starts with the field.
long statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// CPU time of the whole process from its process clock, in seconds; callers here only use the
// difference between two calls.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The values come by copy, so sorting leaves the caller's list as it was; an even count gives the
// upper of the two middle values, so {1, 2, 3, 4} gives 3, and an empty list gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// keyword(7) gives "keyword 7 test"; wherever it goes into a URL or the title check, its spaces
// become '+'.
QString keyword(int i) {
    return QStringLiteral("keyword %1 test").arg(i);
}

// The fixed answer body nginx serves for every query: one toplevel element holding ten
// suggestions, numbered 1 to 10.
QByteArray suggestionsXml() {
    QByteArray xml = "<?xml version=\"1.0\"?><toplevel>";
    for (int i = 1; i <= 10; ++i)
        xml += "<CompleteSuggestion><suggestion data=\"keyword suggestion number " +
               QByteArray::number(i) + " with some words\"/></CompleteSuggestion>";
    return xml + "</toplevel>";
}

// A program directory with a keyword file for the project "Projektname", and the window
// built in it and shown.
struct Session {
    QTemporaryDir dir;
    QStringList errors;
    std::unique_ptr<TForm1> form;

    // Writes the keyword file as the given bytes, with no line-end conversion, and points the
    // program path into the temporary folder that holds projekte; texts that would show a message
    // box are collected in errors instead.
    explicit Session(const QByteArray& keywordFile, const QString& host) {
        const QString appDir = dir.path() + QStringLiteral("/");
        QDir(appDir).mkdir(QStringLiteral("projekte"));
        QFile file(appDir + QStringLiteral("projekte/Projektname.txt"));
        if (file.open(QIODevice::WriteOnly))
            file.write(keywordFile);
        file.close();
        ShellText::SetProgramFileForTesting(appDir + QStringLiteral("suchfalke"));
        MessageBoxes::SetPresenter(
            [this](const MessageBoxes::Shown& shown) { errors.append(shown.text); });
        // The host is set after construction and before any click, so every request of the session
        // goes to it.
        form = std::make_unique<TForm1>();
        form->SuggestHost = host;
        form->show();
        (void)QTest::qWaitForWindowExposed(form.get());
    }
    // The form is destroyed first, while the presenter that refers to this session and the test
    // program path are still set; only then are both cleared.
    ~Session() {
        form.reset();
        MessageBoxes::SetPresenter({});
        ShellText::SetProgramFileForTesting(QString());
    }
    // Clicks "Laden" and waits until the window has handled what the click left to do.
    void load() const {
        QTest::mouseClick(form->Button4, Qt::LeftButton);
        QApplication::processEvents();
    }
};

// Figures of one measured click on "Analyse", plus whether it ended with no message and with the
// last keyword in the title.
struct Run {
    double seconds = 0;
    double cpu = 0;
    long rssGrowthKiB = 0;
    bool complete = false;
};

// The loading click comes before the baseline and the timer, so time, CPU and memory growth count
// only the analysis.
Run analysis(const QString& host, int keywords) {
    QByteArray file;
    for (int i = 0; i < keywords; ++i)
        file += keyword(i).toUtf8() + "\r\n";
    Session session(file, host);
    session.load();
    const long before = statusKiB("VmRSS:");
    Run run;
    QElapsedTimer timer;
    const double cpu = cpuSeconds();
    timer.start();
    QTest::mouseClick(session.form->Button3, Qt::LeftButton);
    // The run ends when its click returns; the window then draws what it shows.
    QApplication::processEvents();
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.cpu = cpuSeconds() - cpu;
    run.rssGrowthKiB = statusKiB("VmRSS:") - before;
    // With 1000 keywords the title must end with "keyword+999+test".
    QString last = keyword(keywords - 1);
    last.replace(u' ', u'+');
    run.complete = session.errors.isEmpty() && session.form->windowTitle().endsWith(last);
    return run;
}

// Writes one curl config with a url and an output line per keyword, so a single curl process
// fetches every URL in order and can keep one connection; -1 when curl is missing, the file cannot
// be written, or curl fails or runs past 600000 ms.
double curlRun(const NginxServer& nginx, int keywords) {
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty())
        return -1;
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("urls.cfg")));
    if (!config.open(QIODevice::WriteOnly))
        return -1;
    for (int i = 0; i < keywords; ++i) {
        QString q = keyword(i);
        q.replace(u' ', u'+');
        config.write("url = \"" +
                     nginx
                         .url(QStringLiteral("/complete/search?output=toolbar&q=") + q +
                              QStringLiteral("&hl=DE"))
                         .toUtf8() +
                     "\"\noutput = \"/dev/null\"\n");
    }
    config.close();
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(curl, {QStringLiteral("-s"), QStringLiteral("-K"), config.fileName()});
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return -1;
    return double(timer.nsecsElapsed()) / 1e9;
}

struct LoadFigures {
    double clickSeconds = 0; // until the click on "Laden" returns
    double paintSeconds = 0; // until the window has painted the text
    long rssGrowthKiB = 0;
};

// Every eighth character is a space (indices 7, 15, ...), so 16 characters give "xxxxxxx xxxxxxx
// "; the host is port 1 on loopback, as this run only loads.
LoadFigures loadLongLine(qsizetype length) {
    QByteArray line(length, 'x');
    for (qsizetype i = 7; i < length; i += 8)
        line[i] = ' ';
    Session session(line, QStringLiteral("127.0.0.1:1"));
    // The file already holds the text; clearing this copy releases its memory before the baseline
    // is read.
    line.clear();
    const long before = statusKiB("VmRSS:");
    LoadFigures figures;
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(session.form->Button4, Qt::LeftButton);
    figures.clickSeconds = double(timer.nsecsElapsed()) / 1e9;
    // repaint() paints at once instead of scheduling it, so the gap between clickSeconds and
    // paintSeconds is the drawing of the loaded text.
    session.form->repaint();
    QApplication::processEvents();
    figures.paintSeconds = double(timer.nsecsElapsed()) / 1e9;
    figures.rssGrowthKiB = statusKiB("VmRSS:") - before;
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // bench_window [KEYWORDS [REPEATS [LINE-LENGTH]]]
    const QStringList args = application.arguments();
    // Defaults: 1000 keywords, 5 repeats, a line of 60,000,000 characters; an argument that is not
    // a number reads as 0.
    const int keywords = args.size() > 1 ? args[1].toInt() : 1000;
    const int repeats = args.size() > 2 ? args[2].toInt() : 5;
    const qsizetype lineLength = args.size() > 3 ? args[3].toLongLong() : 60000000;
    std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));

    if (NginxServer::executable().isEmpty()) {
        std::printf("analysis: skipped, nginx is not installed\n");
    } else {
        NginxServer nginx;
        QString error;
        // The long keepalive limits keep the connection of curl and of the window open through a
        // whole run; every search path gets status 200 and the same XML, whatever its query.
        const QByteArray directives = "keepalive_requests 1000000;\nkeepalive_timeout 600s;\n"
                                      "location /complete/search {\n"
                                      "  default_type \"text/xml; charset=UTF-8\";\n"
                                      "  return 200 '" +
                                      suggestionsXml() + "';\n}\n";
        if (!nginx.start(directives, &error)) {
            std::printf("analysis: skipped, nginx did not start: %s\n", qPrintable(error));
        } else {
            const QString host = QStringLiteral("127.0.0.1:%1").arg(nginx.port());
            // A run of 100 keywords before measuring; its figures are discarded.
            analysis(host, 100); // warm-up
            std::vector<double> ours, cpu, rss, curl;
            int complete = 0;
            for (int r = 0; r < repeats; ++r) {
                const Run run = analysis(host, keywords);
                ours.push_back(run.seconds);
                cpu.push_back(run.cpu);
                rss.push_back(double(run.rssGrowthKiB));
                complete += run.complete ? 1 : 0;
                // curl runs right after each window run, so the two alternate against the same
                // server.
                curl.push_back(curlRun(nginx, keywords));
            }
            // CPU is given per keyword in microseconds (0.5 s over 1000 keywords gives 500 us) and
            // memory growth scaled to 1,000 rows (2000 KiB over 500 keywords gives 4000).
            std::printf("analysis, %d keywords, median of %d (%d complete): %.3f s, "
                        "%.0f us CPU/keyword, RSS +%.0f KiB per 1,000 rows\n",
                        keywords, repeats, complete, median(ours), median(cpu) / keywords * 1e6,
                        median(rss) * 1000.0 / keywords);
            std::printf("curl, same URLs, one connection: %.3f s; ours / curl: %.2f\n",
                        median(curl), median(ours) / median(curl));
        }
    }

    // A tenth of the length first, then the full length, so the default gives 6,000,000 and
    // 60,000,000 characters; a length of 0 or less is skipped, as the first one is when
    // LINE-LENGTH is below 10.
    for (const qsizetype length : {lineLength / 10, lineLength}) {
        if (length <= 0)
            continue;
        const LoadFigures figures = loadLongLine(length);
        std::printf("\"Laden\" of one line of %lld characters: click %.3f s, painted %.3f s, "
                    "RSS +%ld KiB\n",
                    static_cast<long long>(length), figures.clickSeconds, figures.paintSeconds,
                    figures.rssGrowthKiB);
    }
    return 0;
}
