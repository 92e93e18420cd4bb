#include "batch/BatchFailure.h"
#include "batch/BatchInput.h"
#include "batch/BatchOptions.h"
#include "batch/BatchOutput.h"
#include "batch/BatchRun.h"
#include "batch/BatchState.h"
#include "batch/Console.h"
#include "batch/ExitCode.h"
#include "batch/Interruption.h"
#include "batch/Modifiers.h"
#include "batch/Progress.h"
#include "core/Failure.h"
#include "core/Messages.h"
#include "core/app/ShellText.h"
#include "core/net/HttpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <optional>
#include <unistd.h>

namespace {

int stoppedCode() {
    return ExitCode::ForSignal(Interruption::Signal());
}

void report(const QString& message, int code) {
    Console::Report(code == ExitCode::Failed ? ShellText::WithFullStop(message) : message);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("suchfalke-batch"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1b"));

    const BatchOptions::Parsed parsed = BatchOptions::Parse(QCoreApplication::arguments());
    switch (parsed.request) {
    case BatchOptions::Request::Help:
    case BatchOptions::Request::Version:
        Console::Print(parsed.text);
        return ExitCode::Done;
    case BatchOptions::Request::BadUsage:
        Console::Report(parsed.text);
        return ExitCode::Usage;
    case BatchOptions::Request::Run:
        break;
    }
    BatchOptions options = parsed.options;
    QElapsedTimer clock;
    clock.start();

    // From here on a signal stops the run; a second one leaves the output's complete rows
    // and ends the program at once.
    Interruption::CatchSignals(&BatchOutput::FinishAtOnce);
    BatchOutput output(options.settings);
    try {
        // The lock first: a second run on the same output ends before it reads anything.
        output.claim(options.output);
        // An input that cannot be read is the user's to fix.
        const auto readInput = [](const auto& read) {
            try {
                return read();
            } catch (const Failure& failure) {
                throw BatchFailure(failure.message(), ExitCode::Usage);
            }
        };
        std::optional<BatchRun::Harvest> harvest;
        if (options.verbose)
            harvest.emplace();
        BatchRun::Result result;
        if (!options.from.isEmpty()) {
            // The map of an earlier output: nothing is asked.
            const QByteArray earlier =
                readInput([&] { return BatchInput::ReadFile(options.from); });
            if (Interruption::Requested())
                return stoppedCode();
            output.open(false, BatchState::Compose(options.settings, {}));
            try {
                result = BatchRun::FromFile(earlier, output, harvest ? &*harvest : nullptr);
            } catch (const Failure& failure) {
                throw BatchFailure(Messages::InFile(options.from, failure.message()),
                                   ExitCode::Usage);
            }
        } else {
            const QStringList keywords = readInput([&] {
                if (!options.modifiers.isEmpty())
                    options.settings.custom =
                        Modifiers::ReadCustom(BatchInput::ReadFile(options.modifiers));
                return BatchInput::ReadKeywords(options.input);
            });
            if (Interruption::Requested())
                return stoppedCode();
            output.open(options.resume, BatchState::Compose(options.settings, keywords));

            std::optional<Progress> progress;
            if (!options.quiet)
                progress.emplace(stderr, Progress::DisplayFor(STDERR_FILENO),
                                 output.isTerminal() && ::isatty(STDERR_FILENO) == 1);
            HttpClient client;
            client.setTimeout(options.settings.timeoutMs);
            client.setStopSignal(&Interruption::Stop());
            // A reply cut short is a failure to try again, not a shorter list.
            client.setShortBodyFails(true);
            result = BatchRun::Run(
                options.settings, keywords,
                [&](const QString& keyword) {
                    return BatchRun::Ask(client, options.settings, keyword);
                },
                output, progress ? &*progress : nullptr, harvest ? &*harvest : nullptr);
            if (progress)
                progress->finish();
        }

        int code = ExitCode::Done;
        QString message = result.message;
        switch (result.outcome) {
        case BatchRun::Outcome::Done:
            break;
        case BatchRun::Outcome::Failed:
            code = ExitCode::Failed;
            break;
        case BatchRun::Outcome::Interrupted:
            code = stoppedCode();
            break;
        case BatchRun::Outcome::Mismatch:
            if (!message.startsWith(QStringLiteral("Datei ")))
                message = QStringLiteral("Datei %1: %2").arg(options.output, message);
            code = ExitCode::Usage;
            break;
        }
        // The rows written so far stay, whatever ended the run; a failed write leaves the
        // file as it was before it.
        if (result.writeFailed) {
            output.abandon();
        } else {
            try {
                output.close(result.complete());
            } catch (const Failure& failure) {
                if (message.isEmpty())
                    message = failure.message();
                if (code != ExitCode::Usage)
                    code = ExitCode::Failed;
            }
        }
        if (!message.isEmpty())
            report(message, code);
        if (!options.quiet && options.from.isEmpty() &&
            result.outcome != BatchRun::Outcome::Mismatch)
            Console::Report(BatchRun::SummaryLine(result, clock.elapsed()));
        if (harvest && result.outcome != BatchRun::Outcome::Mismatch) {
            for (const QString& line : harvest->lines())
                Console::Report(line);
        }
        return code;
    } catch (const Failure& failure) {
        output.abandon();
        if (Interruption::Requested())
            return stoppedCode();
        const auto* batch = dynamic_cast<const BatchFailure*>(&failure);
        const int code = batch ? batch->exitCode() : ExitCode::Failed;
        report(failure.message(), code);
        return code;
    }
}
