#include "BatchProgram.h"

#include "support/FakeService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace BatchProgram {

const QByteArray CsvHeader = "Nummer,Original-KW,KW-1,KW-2,KW-3,KW-4,KW-5,KW-6,KW-7,KW-8,KW-9,"
                             "KW-10\r\n";

QString Path() {
    const QByteArray other = qgetenv("SUCHFALKE_BATCH_UNDER_TEST");
    return other.isEmpty() ? QStringLiteral(SUCHFALKE_BATCH_PROGRAM) : QFile::decodeName(other);
}

namespace {

qint64 nowMs() {
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

} // namespace

void Process::start(const QStringList& arguments, const QByteArray& input,
                    const QProcessEnvironment& environment, const QString& folder) {
    startOpen(arguments, environment, folder);
    process.write(input);
    // Written now: a test may wait for the program without running events.
    while (process.bytesToWrite() > 0 && process.waitForBytesWritten(10000)) {
    }
    process.closeWriteChannel();
}

void Process::startOpen(const QStringList& arguments, const QProcessEnvironment& environment,
                        const QString& folder) {
    process.setProcessEnvironment(environment);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    m_startedMs = nowMs();
    process.start(Path(), arguments);
    process.waitForStarted(10000);
}

void Process::signal(int number) {
    // Never 0: that would be the test's own process group.
    const qint64 pid = process.processId();
    if (pid > 0 && process.state() == QProcess::Running)
        ::kill(pid_t(pid), number);
}

Finished Process::finish(int timeoutMs) {
    Finished finished;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    finished.ms = nowMs() - m_startedMs;
    finished.crashed = process.exitStatus() != QProcess::NormalExit;
    finished.code = finished.crashed ? -1 : process.exitCode();
    finished.out = process.readAllStandardOutput();
    finished.err = process.readAllStandardError();
    return finished;
}

Finished Run(const QStringList& arguments, const QByteArray& input,
             const QProcessEnvironment& environment, const QString& folder) {
    Process batch;
    batch.start(arguments, input, environment, folder);
    return batch.finish();
}

Finished RunOther(const QString& program, const QStringList& arguments,
                  const QProcessEnvironment& environment, const QByteArray& input, int timeoutMs) {
    QProcess process;
    process.setProcessEnvironment(environment);
    const qint64 started = nowMs();
    process.start(program, arguments);
    process.waitForStarted(10000);
    process.write(input);
    while (process.bytesToWrite() > 0 && process.waitForBytesWritten(10000)) {
    }
    process.closeWriteChannel();
    Finished finished;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    finished.ms = nowMs() - started;
    finished.crashed = process.exitStatus() != QProcess::NormalExit;
    finished.code = finished.crashed ? -1 : process.exitCode();
    finished.out = process.readAllStandardOutput();
    finished.err = process.readAllStandardError();
    return finished;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QStringList Entries(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                               QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

QByteArray Toolbar(const QStringList& suggestions) {
    return FakeService::rawToolbarReply(suggestions);
}

QStringList Queried(const FakeService& fake) {
    QStringList keywords;
    for (const QByteArray& head : fake.requests()) {
        const qsizetype start = head.indexOf("&q=") + 3;
        const qsizetype end = head.indexOf("&hl=", start);
        QByteArray q = head.mid(start, end - start);
        q.replace('+', ' ');
        keywords.append(QUrl::fromPercentEncoding(q));
    }
    return keywords;
}

QByteArray Row(int number, const QString& keyword, const QString& suggestion) {
    return QByteArray::number(number) + ',' + keyword.toLatin1() + ',' + suggestion.toLatin1() +
           ",,,,,,,,,\r\n";
}

QStringList Screen(const QByteArray& bytes) {
    QStringList lines{QString()};
    qsizetype column = 0;
    const QString text = QString::fromUtf8(bytes);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        QString& line = lines.last();
        if (c == u'\r') {
            column = 0;
        } else if (c == u'\n') {
            lines.append(QString());
            column = 0;
        } else if (c == u'\x1b' && text.mid(i, 3) == QStringLiteral("\x1b[K")) {
            line.truncate(column);
            i += 2;
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool CanUnshareMounts(QString* why) {
    if (::geteuid() != 0) {
        *why = QStringLiteral("a private mount namespace needs root");
        return false;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()) {
        *why = QStringLiteral("unshare (util-linux) is not installed");
        return false;
    }
    const Finished probe =
        RunOther(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("--propagation"),
                                             QStringLiteral("private"), QStringLiteral("true")});
    if (probe.code != 0) {
        *why = QStringLiteral("unshare -m fails here: ") + QString::fromLocal8Bit(probe.err);
        return false;
    }
    return true;
}

} // namespace BatchProgram
