// The batch program's command line from arbitrary arguments. The options are taken from
// the program's own help text, so that an option added later is fuzzed and checked with
// no change here. For every command line: it is refused with a German message, or it
// asks for help or the version, or it gives options that hold together; "--name value"
// and "--name=value" mean the same; an option after a command line that runs still
// counts (help, version, an unknown option); and the state a run would record is one
// line of JSON that compares equal to itself.
//
// Input: one argument a line. A line starting with byte 1 is the long name of option k
// (k the next byte), 2 its short name, 3 a value (a choice of some option's "<a|b>", or a
// number), 4 "--name=" and the rest of the line; any other line is the argument's UTF-8.
#include "batch/BatchOptions.h"
#include "batch/BatchState.h"
#include "fuzz/FuzzSupport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

struct Option {
    QString longName;  // without "--"
    QString shortName; // without "-", may be empty
    bool takesValue = false;
};

struct Known {
    QList<Option> options;
    QStringList values; // every choice named in a "<a|b>", and some numbers
};

const Known& known() {
    static const Known table = [] {
        Known k;
        const BatchOptions::Parsed help =
            BatchOptions::Parse({QStringLiteral("suchfalke-batch"), QStringLiteral("--help")});
        FUZZ_CHECK(help.request == BatchOptions::Request::Help, help.text);
        static const QRegularExpression line(
            QStringLiteral("^  (?:-([^-\\s]), )?--([A-Za-z0-9-]+)(?: <([^>]*)>)?"));
        for (const QString& text : help.text.split(u'\n')) {
            const QRegularExpressionMatch match = line.match(text);
            if (!match.hasMatch())
                continue;
            k.options.append({match.captured(2), match.captured(1), match.hasCaptured(3)});
            const QString placeholder = match.captured(3);
            if (placeholder.contains(u'|'))
                k.values += placeholder.split(u'|');
        }
        FUZZ_CHECK(k.options.size() >= 10, help.text);
        k.values += {QStringLiteral("0"),          QStringLiteral("1"),
                     QStringLiteral("-1"),         QStringLiteral("2147483647"),
                     QStringLiteral("2147483648"), QStringLiteral("-"),
                     QStringLiteral("out.csv"),    QStringLiteral("127.0.0.1:8080"),
                     QStringLiteral(""),           QStringLiteral("--")};
        return k;
    }();
    return table;
}

// "--" goes with any of an option's names, "-l" as well as "--l".
const Option* longOption(const QString& argument) {
    if (!argument.startsWith(QStringLiteral("--")))
        return nullptr;
    const QStringView name = QStringView(argument).sliced(2);
    for (const Option& option : known().options) {
        if (name == option.longName || (!option.shortName.isEmpty() && name == option.shortName))
            return &option;
    }
    return nullptr;
}

const Option* shortOption(const QString& argument) {
    if (argument.size() != 2 || argument[0] != u'-')
        return nullptr;
    for (const Option& option : known().options) {
        if (option.shortName == argument.mid(1))
            return &option;
    }
    return nullptr;
}

QStringList argumentsFrom(const QByteArray& input) {
    const Known& k = known();
    QStringList arguments{QStringLiteral("suchfalke-batch")};
    for (const QByteArray& line : SplitInput(input, "\n", 24)) {
        const auto pick = [&](qsizetype n) {
            return line.size() > 1 ? static_cast<unsigned char>(line[1]) % n : 0;
        };
        const Option& option = k.options[pick(k.options.size())];
        switch (line.isEmpty() ? 0 : line[0]) {
        case 1:
            arguments.append(QStringLiteral("--") + option.longName);
            break;
        case 2:
            arguments.append(option.shortName.isEmpty() ? QStringLiteral("--") + option.longName
                                                        : u'-' + option.shortName);
            break;
        case 3:
            arguments.append(k.values[pick(k.values.size())]);
            break;
        case 4:
            arguments.append(QStringLiteral("--") + option.longName + u'=' +
                             QString::fromUtf8(line.mid(2)));
            break;
        default:
            // As QCoreApplication reads a UTF-8 command line.
            arguments.append(QString::fromUtf8(line));
            break;
        }
    }
    return arguments;
}

QString describe(const QStringList& arguments) {
    QString shown;
    for (const QString& argument : arguments)
        shown += u'[' + Shown(argument) + u']';
    return shown;
}

// What a parsed command line asks for, as one text: two that are the same give the same.
QString summary(const BatchOptions::Parsed& parsed) {
    const BatchOptions& o = parsed.options;
    return QString::number(int(parsed.request)) + u'|' + parsed.text + u'|' + o.input + u'|' +
           o.output + u'|' + QString::number(o.resume) + QString::number(o.quiet) +
           QString::number(o.settings.maxQueries) + u',' + QString::number(o.settings.delayMs) +
           u',' + QString::number(o.settings.retries) + u',' +
           QString::number(o.settings.timeoutMs) + u'|' +
           QString::fromUtf8(BatchState::Compose(o.settings, {}));
}

void checkRun(const BatchOptions& options, const QString& shown) {
    const BatchSettings& s = options.settings;
    FUZZ_CHECK(!options.resume || !options.output.isEmpty(), shown);
    FUZZ_CHECK(options.output != QStringLiteral("-") && options.input != QStringLiteral("-"),
               shown);
    FUZZ_CHECK(s.depth >= 0 && s.delayMs >= 0 && s.retries >= 0 && s.maxQueries >= -1, shown);
    FUZZ_CHECK(s.timeoutMs == -1 || (s.timeoutMs >= 1000 && s.timeoutMs <= 24 * 3600 * 1000),
               shown);
    FUZZ_CHECK(!s.service.host.isEmpty(), shown);

    const QByteArray state = BatchState::Compose(s, {QStringLiteral("kw")});
    FUZZ_CHECK(state.endsWith('\n') && state.count('\n') == 1, Shown(state));
    QJsonParseError error{};
    FUZZ_CHECK(QJsonDocument::fromJson(state, &error).isObject(), Shown(state));
    const BatchState::Recorded same = BatchState::Compare(state, state);
    FUZZ_CHECK(same.problem.isEmpty() && same.differences.isEmpty(), Shown(state));
}

// "--name value" written as "--name=value" for every long option that takes a value; only
// where every short option stands alone, so that which argument is a value is plain.
bool joined(const QStringList& arguments, QStringList* out) {
    out->clear();
    out->append(arguments.first());
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QStringLiteral("--")) {
            *out += arguments.mid(i);
            return true;
        }
        if (argument.startsWith(u'-') && !argument.startsWith(QStringLiteral("--")) &&
            argument.size() > 2)
            return false;
        const Option* option = longOption(argument);
        if (!option)
            option = shortOption(argument);
        if (option && option->takesValue && i + 1 < arguments.size()) {
            const bool isLong = argument.startsWith(QStringLiteral("--"));
            out->append(isLong ? argument + u'=' + arguments[i + 1] : argument);
            if (!isLong)
                out->append(arguments[i + 1]);
            ++i;
            continue;
        }
        out->append(argument);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static int argc = 1;
    static char name[] = "suchfalke-batch";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("suchfalke-batch"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1b"));
    known();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList arguments = argumentsFrom(input);
    const QString shown = describe(arguments);
    const BatchOptions::Parsed parsed = BatchOptions::Parse(arguments);
    using Request = BatchOptions::Request;

    switch (parsed.request) {
    case Request::BadUsage: {
        const QString hint = QStringLiteral("\n(suchfalke-batch --help zeigt die Optionen)");
        FUZZ_CHECK(parsed.text.endsWith(hint) && parsed.text.size() > hint.size(), shown);
        // Qt's English never reaches the user.
        for (const char* english : {"Unknown option", "Missing value", "Unexpected value"})
            FUZZ_CHECK(!parsed.text.contains(QLatin1String(english)), parsed.text);
        break;
    }
    case Request::Help:
        FUZZ_CHECK(parsed.text.startsWith(QStringLiteral("Aufruf: ")), parsed.text);
        break;
    case Request::Version:
        FUZZ_CHECK(parsed.text == QStringLiteral("suchfalke-batch 0.1b\n"), parsed.text);
        break;
    case Request::Run:
        checkRun(parsed.options, shown);
        break;
    }

    QStringList other;
    if (joined(arguments, &other) && other != arguments) {
        const BatchOptions::Parsed again = BatchOptions::Parse(other);
        FUZZ_CHECK(summary(again) == summary(parsed),
                   shown + QStringLiteral(" / ") + describe(other) + u'\n' + Shown(summary(again)) +
                       u'\n' + Shown(summary(parsed)));
    }

    // After a command line that runs, a further option is still read as one.
    if (parsed.request == Request::Run && !arguments.contains(QStringLiteral("--"))) {
        const auto after = [&](const char* argument) {
            return BatchOptions::Parse(arguments + QStringList{QString::fromLatin1(argument)});
        };
        FUZZ_CHECK(after("--help").request == Request::Help, shown);
        FUZZ_CHECK(after("--version").request == Request::Version, shown);
        const BatchOptions::Parsed unknown = after("--kein-solches");
        FUZZ_CHECK(unknown.request == Request::BadUsage &&
                       unknown.text.startsWith(QStringLiteral("Unbekannte Option: --kein-solches")),
                   shown + u' ' + unknown.text);
    }
    return 0;
}
