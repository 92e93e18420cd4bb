// Sequential GETs of distinct URLs against nginx on loopback over one kept-alive
// connection: our client against curl fetching the same URLs in one run. Then one large
// body, which shows whether reading a reply stays linear in its size: with Content-Length
// from nginx (curl fetching the same file beside it), and chunked in small chunks from the
// scripted service.
// Usage: bench_http [REQUESTS [ROUNDS [MEGABYTES]]]; prints the median time of the rounds.

#include "core/Failure.h"
#include "core/net/HttpClient.h"
#include "support/FakeService.h"
#include "support/NginxServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

QByteArray suggestions() {
    QByteArray xml = R"(<?xml version="1.0"?><toplevel>)";
    for (int i = 0; i < 10; ++i)
        xml += "<CompleteSuggestion><suggestion data=\"rote schuhe gr\xC3\xB6\xC3\x9F"
               "e " +
               QByteArray::number(36 + i) + "\"/></CompleteSuggestion>";
    return xml + "</toplevel>";
}

// Upper middle for an even count; the list must not be empty.
double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Distinct connections that served the count access log lines from index first on. nginx
// writes a line once it has sent the reply, so the last one may still be on its way.
int connectionsFor(const NginxServer& nginx, qsizetype first, int count) {
    // The log is polled every 10 ms for up to 5 s until it holds `first + count` lines. Any other
    // line count then throws.
    const QDeadlineTimer deadline(5000);
    QStringList log = nginx.accessLog();
    while (log.size() < first + count && !deadline.hasExpired()) {
        QThread::msleep(10);
        log = nginx.accessLog();
    }
    if (log.size() != first + count)
        throw Failure(
            QStringLiteral("nginx logged %1 of %2 requests").arg(log.size() - first).arg(count));
    QSet<QString> connections;
    // The first space-separated field of each line from `first` onward is counted as the
    // connection, so only the distinct fields matter.
    for (qsizetype i = first; i < log.size(); ++i)
        connections.insert(log[i].section(' ', 0, 0));
    return int(connections.size());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int requests = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const int megabytes = argc > 3 ? std::max(1, atoi(argv[3])) : 20;

    const QString curl = QStandardPaths::findExecutable("curl");
    if (NginxServer::executable().isEmpty() || curl.isEmpty()) {
        std::printf("bench_http: skipped, needs /usr/sbin/nginx and curl\n");
        return 0;
    }
    NginxServer nginx;
    QString error;
    // `/complete/` is unlogged for the timed rounds. `/counted/` and `/large.xml` stay logged.
    if (!nginx.start("location /complete/ { access_log off; }\n", &error)) {
        std::printf("bench_http: nginx does not start: %s\n", qPrintable(error));
        return 1;
    }
    const QByteArray body = suggestions();
    QDir(nginx.root()).mkpath("complete");
    QDir(nginx.root()).mkpath("counted");
    // Both locations serve the same body, so the logged and the timed rounds fetch identical
    // replies.
    for (const char* path : {"/complete/search", "/counted/search"}) {
        QFile file(nginx.root() + path);
        if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size()) {
            std::printf("bench_http: cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }

    // The timed rounds go to an unlogged location; one logged round of each checks that
    // every request was answered over a single connection.
    auto urls = [&](const QString& location) {
        // Every URL differs by its number: for i = 7 the query ends in "q=rote+schuhe+7".
        QStringList list;
        for (int i = 0; i < requests; ++i)
            list.append(nginx.url(QStringLiteral("/%1/search?output=toolbar&hl=de&q=rote+schuhe+%2")
                                      .arg(location)
                                      .arg(i)));
        return list;
    };
    auto curlConfig = [&](const QStringList& list) {
        // The file name depends only on the URL count, so a later list of the same count
        // overwrites an earlier config. The timed configs are written before the large body's
        // one-URL config.
        const QString path = nginx.root() + "/../curl-" + QString::number(list.size()) + ".conf";
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (const QString& url : list)
            file.write("url = \"" + url.toLatin1() + "\"\noutput = \"/dev/null\"\n");
        return path;
    };

    // Each round uses a fresh client, so the connection is opened once per round and must serve
    // every request. A connection count other than 1 throws.
    auto runOurs = [&](const QStringList& list) -> double {
        HttpClient client;
        QElapsedTimer timer;
        timer.start();
        for (const QString& url : list) {
            // Compares characters, not bytes, against the UTF-8 body, since the suggestions
            // contain ö and ß.
            if (client.Get(url).size() != QString::fromUtf8(body).size())
                throw Failure("short body from " + url);
        }
        const double ms = timer.nsecsElapsed() / 1e6;
        if (client.connectionCount() != 1)
            throw Failure(QStringLiteral("%1 connections").arg(client.connectionCount()));
        return ms;
    };
    auto runCurl = [&](const QString& config) -> double {
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        // -q: no .curlrc; never a proxy, whatever the environment says.
        process.start(curl, {"-q", "-s", "-S", "--fail", "--noproxy", "*", "-K", config});
        // Waits up to 600000 ms. A timeout or a non-zero exit throws with curl's error output.
        if (!process.waitForFinished(600000) || process.exitCode() != 0)
            throw Failure("curl failed: " + QString::fromLocal8Bit(process.readAllStandardError()));
        return timer.nsecsElapsed() / 1e6;
    };

    try {
        runOurs(urls("counted"));
        const int ourConnections = connectionsFor(nginx, 0, requests);
        runCurl(curlConfig(urls("counted")));
        const int curlConnections = connectionsFor(nginx, requests, requests);

        const QStringList timed = urls("complete");
        const QString config = curlConfig(timed);
        QList<double> ours;
        QList<double> theirs;
        // Our client and curl take turns within each round. Only the untimed counted rounds come
        // before.
        for (int round = 0; round < rounds; ++round) {
            ours.append(runOurs(timed));
            theirs.append(runCurl(config));
        }
        const double oursMs = median(ours);
        const double curlMs = median(theirs);
        std::printf("bench_http: %d sequential GETs of distinct URLs, nginx on 127.0.0.1, "
                    "median of %d rounds\n",
                    requests, rounds);
        std::printf("  HttpClient  %8.1f ms  %6.1f us/GET  (%d connection)\n", oursMs,
                    oursMs * 1000 / requests, ourConnections);
        std::printf(
            "  curl        %8.1f ms  %6.1f us/GET  (%d connection, process start included)\n",
            curlMs, curlMs * 1000 / requests, curlConnections);
        std::printf("  ours/curl   %8.2f  (target <= 1.2)\n", oursMs / curlMs);

        // One large body, every round on a fresh client.
        QByteArray large(qsizetype(megabytes) << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < large.size(); ++i)
            large[i] = char('a' + i % 26);
        QFile file(nginx.root() + "/large.xml");
        if (!file.open(QIODevice::WriteOnly) || file.write(large) != large.size())
            throw Failure("cannot write " + file.fileName());
        file.close();
        const QString largeUrl = nginx.url("/large.xml");
        QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        constexpr qsizetype ChunkSize = 1024;
        // Each chunk has a hex size line: 1024 gives "400". The final chunk may be shorter, and a
        // zero-size chunk ends the body.
        for (qsizetype at = 0; at < large.size(); at += ChunkSize) {
            const qsizetype n = qMin(ChunkSize, large.size() - at);
            chunked += QByteArray::number(n, 16) + "\r\n" + large.mid(at, n) + "\r\n";
        }
        chunked += "0\r\n\r\n";
        FakeService fake;
        auto runLarge = [&](const QString& url) -> double {
            HttpClient client;
            QElapsedTimer timer;
            timer.start();
            if (client.Get(url).size() != large.size())
                throw Failure("short large body from " + url);
            return timer.nsecsElapsed() / 1e6;
        };
        const QString largeConfig = curlConfig({largeUrl});
        QList<double> sized;
        QList<double> pieces;
        QList<double> curlSized;
        for (int round = 0; round < rounds; ++round) {
            sized.append(runLarge(largeUrl));
            curlSized.append(runCurl(largeConfig));
            // The scripted reply is queued anew before each chunked request.
            fake.enqueue(chunked);
            pieces.append(runLarge(fake.url("/large")));
        }
        std::printf("bench_http: one body of %d MB, median of %d rounds\n", megabytes, rounds);
        std::printf("  HttpClient, Content-Length  %8.1f ms  %7.1f MB/s\n", median(sized),
                    megabytes * 1000 / median(sized));
        std::printf(
            "  curl, Content-Length        %8.1f ms  %7.1f MB/s  (process start included)\n",
            median(curlSized), megabytes * 1000 / median(curlSized));
        std::printf("  HttpClient, chunks of 1 KB  %8.1f ms  %7.1f MB/s\n", median(pieces),
                    megabytes * 1000 / median(pieces));
    } catch (const Failure& failure) {
        // Any `Failure`, whether a short body, a wrong connection count or a curl error, ends the
        // bench with exit 1.
        std::printf("bench_http: %s\n", failure.what());
        return 1;
    }
    return 0;
}
