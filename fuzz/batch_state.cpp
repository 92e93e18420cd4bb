// The state a batch run keeps beside its output, read from arbitrary bytes against the state
// of the run that reads it. Either refused with a reason, or read; what is read compares
// equal to itself and the same whichever side it stands on, and only its first line
// counts. The states two runs write differ exactly where their settings or keywords do.
//
// Input: "ARGUMENTS\nKEYWORD\nKEYWORD...#STATE#\nBYTES": a command line (split at spaces,
// the program's name left out) and the keywords of the run that reads, and the bytes it
// reads; without "#STATE#" all of it is the bytes, read by a run with the defaults.
#include "batch/BatchOptions.h"
#include "batch/BatchState.h"
#include "fuzz/FuzzSupport.h"

namespace {

using BatchState::Compare;
using BatchState::Compose;
using BatchState::Recorded;

const QString OtherKeywords = QStringLiteral("eine andere Keyword-Liste");

QString describe(const Recorded& r) {
    return Shown(r.problem) + QStringLiteral(" / ") + Shown(r.differences.join(u'|'));
}

bool same(const Recorded& a, const Recorded& b) {
    return a.problem == b.problem && a.differences == b.differences;
}

struct Run {
    BatchSettings settings;
    QStringList keywords;
};

Run runFrom(const QByteArray& part) {
    Run run;
    QList<QByteArray> lines = part.split('\n');
    QStringList arguments{QStringLiteral("suchfalke-batch")};
    for (const QByteArray& word : lines.takeFirst().split(' '))
        arguments.append(QString::fromUtf8(word));
    const BatchOptions::Parsed parsed = BatchOptions::Parse(arguments);
    if (parsed.request == BatchOptions::Request::Run)
        run.settings = parsed.options.settings;
    // The keywords as the reader gives them: a NUL ends the text, so none holds one.
    for (const QByteArray& line : lines)
        run.keywords.append(QString::fromUtf8(line).remove(QChar(u'\0')));
    return run;
}

void checkRecorded(const QByteArray& bytes, const QByteArray& current) {
    const Recorded r = Compare(bytes, current);
    if (!r.problem.isEmpty()) {
        FUZZ_CHECK(r.differences.isEmpty() && !r.problem.contains(u'\n'), describe(r));
    } else {
        // Read: the same as itself, and the comparison the other way round agrees.
        const Recorded itself = Compare(bytes, bytes);
        FUZZ_CHECK(itself.problem.isEmpty() && itself.differences.isEmpty(), describe(itself));
        const Recorded reversed = Compare(current, bytes);
        FUZZ_CHECK(reversed.problem.isEmpty(), describe(reversed));
        // The same settings are the same either way round; a setting only one side knows
        // is named when it is the file's.
        FUZZ_CHECK(!r.differences.isEmpty() || reversed.differences.isEmpty(),
                   describe(r) + QStringLiteral(" // ") + describe(reversed));
        for (const QString& difference : r.differences)
            FUZZ_CHECK(!difference.isEmpty(), describe(r));
    }
    // Only the first line is read: what follows it may be anything.
    const qsizetype end = bytes.indexOf('\n');
    if (end >= 0) {
        const QByteArray first = bytes.left(end + 1);
        FUZZ_CHECK(same(Compare(first, current), r), describe(r));
        FUZZ_CHECK(same(Compare(first + "{\"state\":0}\n\xff", current), r), describe(r));
    }
}

void checkComposed(const Run& a, const Run& b) {
    const QByteArray x = Compose(a.settings, a.keywords);
    const QByteArray y = Compose(b.settings, b.keywords);
    const Recorded r = Compare(x, y);
    FUZZ_CHECK(r.problem.isEmpty(), describe(r));
    FUZZ_CHECK(r.differences.isEmpty() == (x == y), Shown(x) + u' ' + Shown(y) + describe(r));
    FUZZ_CHECK(r.differences.contains(OtherKeywords) == (a.keywords != b.keywords), describe(r));
    const Recorded back = Compare(y, x);
    FUZZ_CHECK(back.problem.isEmpty() && back.differences.size() == r.differences.size(),
               describe(r) + describe(back));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> parts = SplitInput(input, "#STATE#\n", 2);
    const Run run = parts.size() == 2 ? runFrom(parts[0]) : Run{};
    const QByteArray& bytes = parts.last();
    const QByteArray current = Compose(run.settings, run.keywords);

    checkRecorded(bytes, current);

    // Against a run with the defaults and one keyword fewer.
    Run other;
    other.keywords = run.keywords.mid(0, run.keywords.size() - 1);
    checkComposed(run, other);
    return 0;
}
