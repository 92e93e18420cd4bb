// suchfalke-batch over a keyword file, csv into a file, against nginx on loopback; curl
// fetching the same URLs over one connection in the same run, alternating, median of the
// rounds. Then the batch program's peak resident memory for a short and a long list.
// Usage: bench_batch [KEYWORDS [ROUNDS]]; SUCHFALKE_BATCH_UNDER_TEST=path times another build
// of the program (an older one, to compare).

#include "support/NginxServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

// Passed to `posix_spawn`, so the child inherits this process's environment.
extern char** environ;

namespace {

// `code` stays -1 when the spawn fails or the child does not exit normally.
struct Measured {
    double ms = 0;
    long peakKb = 0;
    int code = -1;
};

// Runs the program with standard output and error to /dev/null.
Measured measure(const QString& program, const QStringList& arguments) {
    // `argv` points into the byte arrays in `texts`, so `texts` must stay alive and unchanged
    // until `posix_spawn` has returned.
    QList<QByteArray> texts{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        texts.append(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error go to /dev/null, so terminal output adds nothing to the time.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    timespec start{}, end{};
    // The clock starts before the spawn, so process start-up is part of `ms`. `posix_spawn` takes
    // `argv[0]` as a path and does not search `PATH`.
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = 0;
    Measured measured;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return measured;
    int status = 0;
    rusage usage{};
    // `wait4` returns the child's resource usage together with its status. On Linux, `ru_maxrss`
    // is the child's peak resident size in kilobytes.
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    posix_spawn_file_actions_destroy(&actions);
    measured.ms = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
    measured.peakKb = usage.ru_maxrss;
    measured.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return measured;
}

// With an even count this picks the upper middle value: four sorted values give index 2. `values`
// must not be empty.
double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// Every query is answered by this same file, whose ten suggestions carry the numbers 36 to 45 in
// UTF-8 text.
QByteArray suggestions() {
    QByteArray xml = R"(<?xml version="1.0"?><toplevel>)";
    for (int i = 0; i < 10; ++i)
        xml += "<CompleteSuggestion><suggestion data=\"rote schuhe gr\xC3\xB6\xC3\x9F"
               "e " +
               QByteArray::number(36 + i) + ", \\\"weit\\\"\"/></CompleteSuggestion>";
    return xml + "</toplevel>";
}

// Counts CRLF line ends, or returns -1 when the file cannot be read. `main` expects one line per
// keyword plus one more.
qsizetype lines(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count("\r\n") : -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // `atoi` yields 0 for non-numbers, which is raised to 1.
    const int keywords = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const QString curl = QStandardPaths::findExecutable("curl");
    if (NginxServer::executable().isEmpty() || curl.isEmpty()) {
        std::printf("bench_batch: skipped, needs /usr/sbin/nginx and curl\n");
        return 0;
    }
    NginxServer nginx;
    QString error;
    if (!nginx.start("access_log off;\n", &error)) {
        std::printf("bench_batch: nginx does not start: %s\n", qPrintable(error));
        return 1;
    }
    // Work files are kept in the parent of the served root, so nginx does not serve them.
    const QString work = nginx.root() + "/..";
    QDir(nginx.root()).mkpath("complete");
    // The reply is a static file, so nginx answers every query string on that path with the same
    // body.
    if (!write(nginx.root() + "/complete/search", suggestions()))
        return 1;

    // The keyword files and, for curl, the very URLs the batch program asks.
    auto keywordFile = [&](int count) {
        QByteArray list;
        for (int i = 0; i < count; ++i)
            list += "rote schuhe gr\xF6\xDF"
                    "e " +
                    QByteArray::number(i) + "\r\n";
        const QString path = work + QStringLiteral("/keywords-%1.txt").arg(count);
        write(path, list);
        return path;
    };
    QByteArray config;
    for (int i = 0; i < keywords; ++i)
        config += "url = \"" + nginx.url("").toLatin1() +
                  "/complete/search?output=toolbar&q=rote+schuhe+gr%C3%B6%C3%9Fe+" +
                  QByteArray::number(i) + "&hl=DE\"\noutput = \"/dev/null\"\n";
    const QString curlConfig = work + "/curl.conf";
    write(curlConfig, config);
    const QString host = QStringLiteral("127.0.0.1:%1").arg(nginx.port());
    // The environment variable, when set and not empty, replaces the build-time program path.
    const QString program = qEnvironmentVariableIsEmpty("SUCHFALKE_BATCH_UNDER_TEST")
                                ? QStringLiteral(SUCHFALKE_BATCH_PROGRAM)
                                : qEnvironmentVariable("SUCHFALKE_BATCH_UNDER_TEST");
    const QString output = work + "/out.csv";
    auto batch = [&](const QString& input) {
        return measure(program, {"-q", "--host", host, "-o", output, input});
    };

    const QString list = keywordFile(keywords);
    QList<double> ours;
    QList<double> theirs;
    for (int round = 0; round < rounds; ++round) {
        const Measured one = batch(list);
        // Each round must exit 0 and write one line per keyword plus one more. Any failure ends
        // the whole bench with exit 1.
        if (one.code != 0 || lines(output) != keywords + 1) {
            std::printf("bench_batch: the batch program failed (exit %d)\n", one.code);
            return 1;
        }
        ours.append(one.ms);
        // `-q` skips `.curlrc` and `--noproxy "*"` bypasses any proxy. `--fail` makes an HTTP
        // error status a non-zero exit.
        const Measured other =
            measure(curl, {"-q", "-s", "-S", "--fail", "--noproxy", "*", "-K", curlConfig});
        if (other.code != 0) {
            std::printf("bench_batch: curl failed (exit %d)\n", other.code);
            return 1;
        }
        theirs.append(other.ms);
    }
    const double oursMs = median(ours);
    const double curlMs = median(theirs);
    std::printf("bench_batch: %d keywords from a file, csv to a file, nginx on 127.0.0.1, "
                "median of %d rounds\n  program: %s\n",
                keywords, rounds, qPrintable(program));
    std::printf("  suchfalke-batch %8.1f ms  %6.1f us/keyword\n", oursMs, oursMs * 1000 / keywords);
    std::printf("  curl            %8.1f ms  %6.1f us/URL (same URLs, one connection)\n", curlMs,
                curlMs * 1000 / keywords);
    std::printf("  batch/curl      %8.2f  (target <= 0.7)\n", oursMs / curlMs);

    // After timing, one run each at 1,000 and 10,000 keywords gives the peak resident memory.
    // These runs overwrite `out.csv`, and their exit codes are printed but not checked.
    for (const int count : {1000, 10000}) {
        const Measured one = batch(keywordFile(count));
        std::printf("  peak RSS at %5d keywords: %6ld KiB (exit %d)\n", count, one.peakKb,
                    one.code);
    }
    return 0;
}
