#include "batch/BatchInput.h"
#include "batch/BatchOptions.h"
#include "batch/BatchOutput.h"
#include "batch/BatchRun.h"
#include "batch/Console.h"
#include "batch/Interruption.h"
#include "batch/Progress.h"
#include "core/Failure.h"
#include "core/Messages.h"
#include "core/app/ShellText.h"
#include "core/net/HttpClient.h"

#include <QCoreApplication>

#include <optional>
#include <unistd.h>

int main(int argc, char** argv) {
    constexpr int ExitDone = 0;
    constexpr int ExitFailed = 1;
    constexpr int ExitUsage = 2;
    constexpr int ExitInterrupted = 130;

    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("suchfalke-batch"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1b"));

    const BatchOptions::Parsed parsed = BatchOptions::Parse(QCoreApplication::arguments());
    switch (parsed.request) {
    case BatchOptions::Request::Help:
    case BatchOptions::Request::Version:
        Console::Print(parsed.text);
        return ExitDone;
    case BatchOptions::Request::BadUsage:
        Console::Report(parsed.text);
        return ExitUsage;
    case BatchOptions::Request::Run:
        break;
    }
    const BatchOptions& options = parsed.options;

    BatchOutput output(options.settings);
    QStringList keywords;
    try {
        keywords = BatchInput::ReadKeywords(options.input);
        output.open(options.output, options.resume);
    } catch (const Failure& failure) {
        Console::Report(failure.message());
        return ExitUsage;
    }

    Interruption::CatchSignals();
    std::optional<Progress> progress;
    if (!options.quiet)
        progress.emplace(stderr, ::isatty(STDERR_FILENO) == 1);
    HttpClient client;
    const BatchRun::Result result = BatchRun::Run(
        options.settings, keywords,
        [&](const QString& keyword) { return BatchRun::Ask(client, options.settings, keyword); },
        output, progress ? &*progress : nullptr);
    if (progress)
        progress->finish();

    int code = ExitDone;
    QString message = result.message;
    switch (result.outcome) {
    case BatchRun::Outcome::Done:
        break;
    case BatchRun::Outcome::Failed:
        code = ExitFailed;
        break;
    case BatchRun::Outcome::Interrupted:
        code = ExitInterrupted;
        break;
    case BatchRun::Outcome::Mismatch:
        message = Messages::InFile(options.output, message);
        code = ExitUsage;
        break;
    }
    // The rows written so far stay, whatever ended the run.
    try {
        output.close();
    } catch (const Failure& failure) {
        if (message.isEmpty())
            message = failure.message();
        if (code == ExitDone || code == ExitInterrupted)
            code = ExitFailed;
    }
    if (!message.isEmpty())
        Console::Report(code == ExitFailed ? ShellText::WithFullStop(message) : message);
    return code;
}
