// Analysis runs of 1,000 and 10,000 keywords through the real window against nginx on
// loopback, each reply with ten suggestions; compared with curl fetching the same URLs
// over one connection. Prints figures; judges nothing.
#include "NginxServer.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "platform/CellGrid.h"
#include "platform/TextBox.h"
#include "widgets/GridWidget.h"
#include "widgets/MemoWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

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

struct RunFigures {
    double seconds = 0;
    long rssGrowthKiB = 0;
    int rows = 0;
    int errors = 0;
};

RunFigures runAnalysis(const QString& host, int keywords) {
    TestSupport::ProgramDir dir;
    TestSupport::ShownBoxes boxes;
    auto form = TestSupport::MakeForm(host);
    QString text;
    for (int i = 0; i < keywords; ++i)
        text += keyword(i) + QStringLiteral("\r\n");
    TestSupport::SetKeywords(*form, text);
    const long before = statusKiB("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    form->Button3Click(form->Button3);
    RunFigures figures;
    figures.seconds = timer.nsecsElapsed() / 1e9;
    figures.rssGrowthKiB = statusKiB("VmRSS:") - before;
    figures.rows = form->StringGrid1->Cells()->rowCount();
    figures.errors = static_cast<int>(boxes.errors().size());
    for (const QString& error : boxes.errors())
        std::printf("error: %s\n", qPrintable(error));
    return figures;
}

double curlSeconds(const NginxServer& nginx, int keywords, QString* error) {
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        *error = QStringLiteral("curl is not installed");
        return -1;
    }
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("urls.cfg")));
    if (!config.open(QIODevice::WriteOnly)) {
        *error = config.errorString();
        return -1;
    }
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
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        *error = QStringLiteral("curl failed: ") +
                 QString::fromLocal8Bit(process.readAllStandardError());
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    if (NginxServer::executable().isEmpty()) {
        std::printf("bench_analysis: skipped, nginx is not installed\n");
        return 0;
    }
    NginxServer nginx;
    QString error;
    const QByteArray directives = "keepalive_requests 1000000;\nkeepalive_timeout 600s;\n"
                                  "location /complete/search {\n"
                                  "  default_type \"text/xml; charset=UTF-8\";\n"
                                  "  return 200 '" +
                                  suggestionsXml() + "';\n}\n";
    if (!nginx.start(directives, &error)) {
        std::printf("bench_analysis: skipped, nginx did not start: %s\n", qPrintable(error));
        return 0;
    }
    const QString host = QStringLiteral("127.0.0.1:%1").arg(nginx.port());

    // bench_analysis [SMALL [LARGE]]
    const QStringList args = application.arguments();
    const int smallCount = args.size() > 1 ? args[1].toInt() : 1000;
    const int largeCount = args.size() > 2 ? args[2].toInt() : 10000;

    runAnalysis(host, 100); // warm-up
    const RunFigures small = runAnalysis(host, smallCount);
    const RunFigures large = runAnalysis(host, largeCount);
    const double curl = curlSeconds(nginx, largeCount, &error);

    const double perSmall = small.seconds / smallCount * 1e6;
    const double perLarge = large.seconds / largeCount * 1e6;
    std::printf("analysis run, %6d keywords: %8.3f s  %8.1f us/keyword  (%d rows, %d errors)\n",
                smallCount, small.seconds, perSmall, small.rows, small.errors);
    std::printf("analysis run, %6d keywords: %8.3f s  %8.1f us/keyword  (%d rows, %d errors)\n",
                largeCount, large.seconds, perLarge, large.rows, large.errors);
    std::printf("per-keyword time large / small: %.2f (target <= 1.2)\n", perLarge / perSmall);
    std::printf("resident memory growth: %.0f KiB per 1,000 rows (large run; target < 2048)\n",
                large.rssGrowthKiB * 1000.0 / largeCount);
    std::printf("peak resident memory: %ld KiB\n", statusKiB("VmHWM:"));
    if (curl > 0)
        std::printf(
            "curl, same %d URLs, one connection: %8.3f s; run / curl: %.2f (target <= 1.5)\n",
            largeCount, curl, large.seconds / curl);
    else
        std::printf("curl comparison skipped: %s\n", qPrintable(error));
    return 0;
}
