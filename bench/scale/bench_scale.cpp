// Inputs of unusual size, each at full size and at a tenth of it, so that the growth shows:
//   reply_line   one reply of 50 MB in one line
//   reply_tags   one reply of 52 MB dense with tags
//   suggestions  one reply with 200,000 suggestions
//   projects     a project list of 100,000 names, then "Analyse" with one keyword
//   laden        "Laden" of a keyword file holding one line of 60 million characters
// Each is measured twice: in the real window, shown on a private Xvfb (xcb), the button
// clicked with QTest; and through the core routines alone, as the window's handlers call
// them. Every measurement is a process of its own (this program, started with --case), so
// its peak memory is its own; the peak is counted from just before the step. Replies come
// from nginx on loopback. Prints figures; judges nothing.
//
//     bench_scale [LIMIT_SECONDS [CASE...]]
// LIMIT_SECONDS defaults to 60; a step still running then is killed. Naming cases runs only
// those (reply_line, reply_tags, suggestions, projects, laden).
#include "bench/support/BenchSupport.h"
#include "core/Failure.h"
#include "core/analysis/Suggestions.h"
#include "core/app/ShellText.h"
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
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

struct Case {
    const char* name;
    const char* what;
    qint64 full;
};

const Case Cases[] = {
    {"reply_line", "reply of 50 MB in one line", 50'000'000},
    {"reply_tags", "reply of 52 MB dense with tags", 52'000'000},
    {"suggestions", "reply with 200,000 suggestions", 200'000},
    {"projects", "project list of 100,000 names, then Analyse", 100'000},
    {"laden", "Laden of a 60-million-character line", 60'000'000},
};

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// The inputs of one case at one size: replies into nginx's root (named after the keyword
// that asks for them), files into the program directory.
void prepare(const Case& c, qint64 size, const QString& www, const QString& appDir,
             const QString& keyword) {
    QDir().mkpath(appDir);
    const QString reply = www + u'/' + keyword + QStringLiteral(".xml");
    if (qstrcmp(c.name, "reply_line") == 0) {
        QByteArray body = "<?xml version=\"1.0\"?><toplevel>";
        body += QByteArray(size - body.size() - 11, 'x');
        writeFile(reply, body + "</toplevel>");
    } else if (qstrcmp(c.name, "reply_tags") == 0) {
        QByteArray body;
        body.reserve(size);
        while (body.size() + 7 <= size)
            body += "<i></i>";
        writeFile(reply, body);
    } else if (qstrcmp(c.name, "suggestions") == 0) {
        QByteArray body = "<?xml version=\"1.0\"?><toplevel>";
        for (qint64 i = 0; i < size; ++i)
            body += "<CompleteSuggestion><suggestion data=\"suggestion " + QByteArray::number(i) +
                    "\"/></CompleteSuggestion>";
        writeFile(reply, body + "</toplevel>");
    } else if (qstrcmp(c.name, "projects") == 0) {
        QByteArray list;
        for (qint64 i = 0; i < size; ++i)
            list += "Projekt " + QByteArray::number(i) + "\r\n";
        writeFile(appDir + QStringLiteral("/projekte/projekte.txt"), list);
        writeFile(reply, "<toplevel><CompleteSuggestion><suggestion data=\"kw 1\"/>"
                         "</CompleteSuggestion></toplevel>");
    } else if (qstrcmp(c.name, "laden") == 0) {
        writeFile(appDir + QStringLiteral("/projekte/Projektname.txt"), QByteArray(size, 'k'));
    }
}

class ListHolder : public Projects::ProjectListHolder {
public:
    QStringList list;
    QStringList items() const override { return list; }
    void setItems(const QStringList& items) override { list = items; }
};

// The core routines of one analysis step, as Button1Click and Button2Click call them.
void coreRequest(const QString& host, const QString& keyword, const QString& appDir) {
    HttpClient client;
    TextBox buffer;
    TextBox collection;
    CellGrid grid(12, 2);
    grid.setMeasurer([](const QString& text) { return int(text.size()) * 6; });
    buffer.clear();
    buffer.setScrollBars(true);
    buffer.setText(client.Get(Suggestions::RequestUrl(host, keyword, QStringLiteral("&hl=DE"))));
    buffer.setText(Suggestions::Reformat(buffer.text()));
    QDir().mkpath(appDir + QStringLiteral("/debug"));
    LineFile::SaveText(appDir + QStringLiteral("/debug/tmp.txt"), buffer.text(),
                       LineFile::Replace::InPlace);
    int column = 1;
    Suggestions::Extract(buffer, [&](const QString& suggestion) {
        ++column;
        grid.setCell(column, 1, suggestion);
        collection.addLine(suggestion);
        Suggestions::AutoSizeColumns(grid, 40);
    });
    std::printf("suggestions %d\n", column - 1);
}

int runCase(const QString& name, const QString& mode, const QString& host, const QString& appDir,
            const QString& keyword) {
    ShellText::SetProgramFileForTesting(appDir + QStringLiteral("suchfalke"));
    TestSupport::ShownBoxes boxes;
    QElapsedTimer timer;
    double seconds = 0;
    long base = 0;
    if (mode == QLatin1String("core")) {
        base = Bench::StatusKiB("VmRSS:");
        Bench::ResetPeak();
        timer.start();
        try {
            if (name == QLatin1String("projects")) {
                ListHolder holder;
                holder.list = Projects::LoadProjectList(appDir);
                Projects::StoreProject(appDir, QStringLiteral("Projektname"), holder,
                                       keyword + QStringLiteral("\r\n"));
                coreRequest(host, keyword, appDir);
            } else if (name == QLatin1String("laden")) {
                TextBox keywords;
                Projects::LoadProject(appDir, QStringLiteral("Projektname"), keywords);
                std::printf("lines %lld first %lld\n", static_cast<long long>(keywords.lineCount()),
                            static_cast<long long>(keywords.line(0).size()));
            } else {
                coreRequest(host, keyword, appDir);
            }
        } catch (const Failure& failure) {
            std::printf("failure %s\n", qPrintable(failure.message()));
        }
        seconds = timer.nsecsElapsed() / 1e9;
    } else {
        TestSupport::ResetGlobals();
        QElapsedTimer startup;
        startup.start();
        TForm1 form;
        form.SuggestHost = host;
        form.show();
        if (!QTest::qWaitForWindowExposed(&form, 60000))
            return 1;
        std::printf("startup %.6f\n", startup.nsecsElapsed() / 1e9);
        QTest::qWait(100);
        if (name != QLatin1String("laden"))
            TestSupport::SetKeywords(form, keyword + QStringLiteral("\r\n"));
        QTest::qWait(50);
        base = Bench::StatusKiB("VmRSS:");
        Bench::ResetPeak();
        timer.start();
        QTest::mouseClick(name == QLatin1String("laden") ? form.Button4 : form.Button3,
                          Qt::LeftButton);
        // Until what the click changed has been painted.
        QTest::qWait(0);
        seconds = timer.nsecsElapsed() / 1e9;
        for (const QString& error : boxes.errors())
            std::printf("failure %s\n", qPrintable(error));
    }
    std::printf("seconds %.6f\npeak_kib %ld\n", seconds, Bench::StatusKiB("VmHWM:") - base);
    return 0;
}

QString describe(const Bench::ChildResult& r, double limit) {
    if (!r.finished)
        return QStringLiteral("> %1 s (killed)").arg(limit, 0, 'f', 0);
    const double seconds = Bench::Figure(r.output, "seconds");
    const double peak = Bench::Figure(r.output, "peak_kib");
    if (r.exitCode != 0 || seconds < 0)
        return QStringLiteral("failed (exit %1)").arg(r.exitCode);
    return QStringLiteral("%1 s %2 MB").arg(seconds, 7, 'f', 3).arg(peak / 1024, 7, 'f', 1);
}

} // namespace

int main(int argc, char** argv) {
    const bool child = argc >= 7 && qstrcmp(argv[1], "--case") == 0;
    XServer x;
    if (!child) {
        QByteArray error;
        if (!x.start(&error)) {
            std::printf("bench_scale: skipped, %s\n", error.constData());
            return 0;
        }
    }
    QApplication application(argc, argv);
    if (child) {
        return runCase(QString::fromLatin1(argv[2]), QString::fromLatin1(argv[3]),
                       QString::fromLatin1(argv[4]), QString::fromLocal8Bit(argv[5]),
                       QString::fromLatin1(argv[6]));
    }
    const double limit = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 60;
    QStringList only;
    for (int i = 2; i < argc; ++i)
        only.append(QString::fromLatin1(argv[i]));

    if (NginxServer::executable().isEmpty()) {
        std::printf("bench_scale: skipped, nginx is not installed\n");
        return 0;
    }
    NginxServer nginx;
    QString error;
    const QByteArray directives = "access_log off;\nkeepalive_timeout 600s;\n"
                                  "location /complete/search {\n"
                                  "  default_type \"text/xml; charset=UTF-8\";\n"
                                  "  try_files /$arg_q.xml =404;\n}\n";
    if (!nginx.start(directives, &error)) {
        std::printf("bench_scale: skipped, nginx did not start: %s\n", qPrintable(error));
        return 0;
    }
    const QString host = QStringLiteral("127.0.0.1:%1").arg(nginx.port());
    QTemporaryDir work;
    const QString self = QCoreApplication::applicationFilePath();

    std::printf("%-46s %-6s %-26s %-26s %s\n", "input", "path", "tenth: time, peak",
                "full: time, peak", "full / tenth");
    for (const Case& c : Cases) {
        if (!only.isEmpty() && !only.contains(QString::fromLatin1(c.name)))
            continue;
        for (const char* mode : {"core", "window"}) {
            Bench::ChildResult results[2];
            for (int k = 0; k < 2; ++k) {
                const qint64 size = k == 0 ? c.full / 10 : c.full;
                const QString keyword = QStringLiteral("%1_%2_%3").arg(c.name).arg(k).arg(mode);
                const QString appDir = work.path() + QStringLiteral("/%1/program/").arg(keyword);
                prepare(c, size, nginx.root(), appDir, keyword);
                results[k] = Bench::RunChild(self,
                                             {QStringLiteral("--case"), QString::fromLatin1(c.name),
                                              QString::fromLatin1(mode), host, appDir, keyword},
                                             limit);
                QDir(work.path() + u'/' + keyword).removeRecursively();
                QFile::remove(nginx.root() + u'/' + keyword + QStringLiteral(".xml"));
            }
            QString ratio;
            const double small = Bench::Figure(results[0].output, "seconds");
            const double large = Bench::Figure(results[1].output, "seconds");
            if (results[0].finished && results[1].finished && small > 0 && large >= 0)
                ratio = QStringLiteral("%1").arg(large / small, 0, 'f', 1);
            else if (!results[1].finished && small > 0)
                ratio = QStringLiteral("> %1").arg(limit / small, 0, 'f', 0);
            std::printf("%-46s %-6s %-26s %-26s %s\n", c.what, mode,
                        qPrintable(describe(results[0], limit)),
                        qPrintable(describe(results[1], limit)), qPrintable(ratio));
            for (int k = 0; k < 2; ++k) {
                for (const QByteArray& line : results[k].output.split('\n')) {
                    if (line.startsWith("failure"))
                        std::printf("    %s: %s\n", k == 0 ? "tenth" : "full", line.constData());
                }
            }
            std::fflush(stdout);
        }
    }
    return 0;
}
