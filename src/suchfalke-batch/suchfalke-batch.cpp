#include "batch/BatchOptions.h"
#include "batch/BatchRun.h"
#include "batch/Progress.h"
#include "core/app/ShellText.h"
#include "core/files/LineFile.h"
#include "core/model/TextBox.h"
#include "core/net/HttpClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int ExitDone = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitInterrupted = 130;

const QString DefaultHost = QStringLiteral("suggestqueries.google.com");

volatile std::sig_atomic_t interruptedBySignal = 0;

void onSignal(int) {
    interruptedBySignal = 1;
}

// The first SIGINT or SIGTERM asks to stop after the current request; a second one
// ends the program at once, as without the handler.
void catchInterruptions() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool waitFor(qint64 ms) {
    timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (!interruptedBySignal && ::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return !interruptedBySignal;
}

void report(const QString& message) {
    QString text = message;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    std::fprintf(stderr, "suchfalke-batch: %s\n", text.toLocal8Bit().constData());
}

[[noreturn]] void cannotOpen(const QString& path, int err) {
    throw Failure(
        QStringLiteral("Datei %1 kann nicht geöffnet werden. %2").arg(path, qt_error_string(err)));
}

[[noreturn]] void cannotCreate(const QString& path, const QString& reason) {
    throw Failure(QStringLiteral("Datei \"%1\" kann nicht erstellt werden. %2").arg(path, reason));
}

// The keyword lines as the window reads a keyword file, each cut as a text box line is.
QStringList readKeywords(const QString& path) {
    QStringList lines;
    if (path.isEmpty()) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            cannotOpen(QStringLiteral("-"), errno);
        lines = LineFile::SplitListLines(LineFile::DecodeFileBytes(in.readAll()));
    } else {
        if (LineFile::DirectoryExists(path))
            cannotOpen(path, EISDIR);
        lines = LineFile::LoadList(path);
    }
    for (QString& line : lines)
        line.truncate(TextBox::MaxLineLength);
    return lines;
}

void writeAll(int fd, const QByteArray& bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Failure(QStringLiteral("Stream-Schreibfehler"));
        written += n;
    }
}

// Where the rows go: standard output, a file replaced at the end, or (resuming) a file
// that every row is appended to at once, so that even a killed run leaves its rows.
class Output {
public:
    explicit Output(const BatchOptions& options) : m_path(options.output) {}
    ~Output() {
        if (m_fd > 2)
            ::close(m_fd);
    }

    // The earlier rows when resuming.
    QList<BatchRun::Earlier> open(const BatchOptions& options) {
        const BatchRun::Settings& settings = options.settings;
        if (m_path.isEmpty()) {
            m_fd = STDOUT_FILENO;
            writeAll(m_fd, BatchRun::Header(settings));
            return {};
        }
        if (!options.resume) {
            m_file = std::make_unique<QSaveFile>(m_path);
            if (!m_file->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                cannotCreate(m_path, m_file->errorString());
            write(BatchRun::Header(settings));
            return {};
        }
        const QByteArray name = QFile::encodeName(m_path);
        QList<BatchRun::Earlier> earlier;
        qsizetype complete = 0;
        if (LineFile::DirectoryExists(m_path))
            cannotOpen(m_path, EISDIR);
        if (LineFile::FileExists(m_path)) {
            QFile existing(m_path);
            if (!existing.open(QIODevice::ReadOnly))
                cannotOpen(m_path, errno);
            const QByteArray bytes = existing.readAll();
            try {
                earlier = BatchRun::ReadEarlier(bytes, settings, &complete);
            } catch (const Failure& failure) {
                throw Failure(QStringLiteral("Datei %1: %2").arg(m_path, failure.message()));
            }
        }
        m_fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0)
            cannotCreate(m_path, qt_error_string(errno));
        // A row cut short by a kill is asked again.
        if (::ftruncate(m_fd, complete) != 0 || ::lseek(m_fd, complete, SEEK_SET) < 0)
            throw Failure(QStringLiteral("Stream-Schreibfehler"));
        if (complete == 0)
            writeAll(m_fd, BatchRun::Header(settings));
        return earlier;
    }

    void write(const QByteArray& bytes) {
        if (m_file) {
            if (m_file->write(bytes) != bytes.size())
                throw Failure(QStringLiteral("Stream-Schreibfehler"));
        } else {
            writeAll(m_fd, bytes);
        }
    }

    // The file holds every row written so far.
    void close() {
        if (m_file && !m_file->commit())
            cannotCreate(m_path, m_file->errorString());
        if (m_fd > 2 && ::close(m_fd) != 0) {
            m_fd = -1;
            throw Failure(QStringLiteral("Stream-Schreibfehler"));
        }
        m_fd = -1;
    }

private:
    QString m_path;
    std::unique_ptr<QSaveFile> m_file;
    int m_fd = -1;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("suchfalke-batch"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1b"));

    BatchOptions options;
    QStringList keywords;
    try {
        options = ParseBatchOptions(QCoreApplication::arguments(), DefaultHost);
        keywords = readKeywords(options.input);
    } catch (const Failure& failure) {
        report(failure.message());
        return ExitUsage;
    }

    Output output(options);
    QList<BatchRun::Earlier> earlier;
    try {
        earlier = output.open(options);
    } catch (const Failure& failure) {
        report(failure.message());
        return ExitUsage;
    }

    catchInterruptions();
    std::optional<Progress> progress;
    if (!options.quiet)
        progress.emplace(stderr, ::isatty(STDERR_FILENO) == 1);

    HttpClient client;
    BatchRun::Hooks hooks;
    hooks.fetch = [&](const QString& plusKeyword) {
        return BatchRun::Fetch(client, options.settings, plusKeyword, waitFor);
    };
    hooks.write = [&](const QByteArray& bytes) { output.write(bytes); };
    hooks.pause = waitFor;
    hooks.interrupted = [] { return interruptedBySignal != 0; };
    hooks.progress = [&](qint64 done, qint64 known) {
        if (progress)
            progress->update(done, known);
    };

    int code = ExitDone;
    QString failureMessage;
    try {
        switch (BatchRun::Run(options.settings, keywords, earlier, hooks, &failureMessage)) {
        case BatchRun::Outcome::Done:
            break;
        case BatchRun::Outcome::Failed:
            code = ExitFailed;
            break;
        case BatchRun::Outcome::Interrupted:
            code = ExitInterrupted;
            break;
        }
    } catch (const BatchRun::EarlierMismatch& mismatch) {
        failureMessage = QStringLiteral("Datei %1: %2").arg(options.output, mismatch.message());
        code = ExitUsage;
    } catch (const Failure& failure) {
        failureMessage = failure.message();
        code = ExitFailed;
    }
    if (progress)
        progress->finish();
    try {
        output.close();
    } catch (const Failure& failure) {
        if (failureMessage.isEmpty())
            failureMessage = failure.message();
        if (code == ExitDone || code == ExitInterrupted)
            code = ExitFailed;
    }
    if (!failureMessage.isEmpty())
        report(code == ExitFailed ? ShellText::WithFullStop(failureMessage) : failureMessage);
    return code;
}
