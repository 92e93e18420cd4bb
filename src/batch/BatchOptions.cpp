#include "batch/BatchOptions.h"

#include "core/app/StartOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <initializer_list>
#include <limits>

namespace {

template <typename Value> struct Choice {
    const char* name; // lower case
    Value value;
};

// The values of a parsed command line, option by option. The first refusal is kept: it is
// the one the user sees.
class Reader {
public:
    explicit Reader(const QCommandLineParser& parser) : m_parser(parser) {}

    const QString& refusal() const { return m_refusal; }
    void refuse(const QString& message) {
        if (m_refusal.isEmpty())
            m_refusal = message;
    }

    // The value of a choice option, any case; refusal is the message with %1 for the text.
    template <typename Value>
    Value choice(const QCommandLineOption& option, std::initializer_list<Choice<Value>> choices,
                 const char* refusal) {
        const QString text = m_parser.value(option);
        const QString name = text.toLower();
        for (const Choice<Value>& choice : choices) {
            if (name == QLatin1String(choice.name))
                return choice.value;
        }
        refuse(QString::fromUtf8(refusal).arg(text));
        return choices.begin()->value;
    }

    // A whole number from low on.
    qint64 number(const QCommandLineOption& option, qint64 low) {
        const QString text = m_parser.value(option);
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        if (!ok || value < low || value > std::numeric_limits<int>::max()) {
            refuse(
                QStringLiteral("Ungültiger Wert für --%1: \"%2\" (erwartet eine ganze Zahl ab %3)")
                    .arg(option.names().constLast(), text)
                    .arg(low));
            return low;
        }
        return value;
    }

private:
    const QCommandLineParser& m_parser;
    QString m_refusal;
};

// Qt's own headings are English; the rest of the text is ours.
QString helpText(const QCommandLineParser& parser) {
    QString text = parser.helpText();
    text.replace(QStringLiteral("Usage: "), QStringLiteral("Aufruf: "));
    text.replace(QStringLiteral(" [options] "), QStringLiteral(" [Optionen] "));
    text.replace(QStringLiteral("\nOptions:\n"), QStringLiteral("\nOptionen:\n"));
    text.replace(QStringLiteral("\nArguments:\n"), QStringLiteral("\nArgumente:\n"));
    return text;
}

BatchOptions::Parsed badUsage(const QString& message) {
    return {BatchOptions::Request::BadUsage,
            {},
            message + QStringLiteral("\n(suchfalke-batch --help zeigt die Optionen)")};
}

} // namespace

BatchOptions::Parsed BatchOptions::Parse(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Fragt für jedes Keyword (eines je Zeile, aus DATEI oder der Standardeingabe) die "
        "Suchvorschläge ab\nund schreibt eine Zeile je Abfrage."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Diese Hilfe."));
    const QCommandLineOption lang({QStringLiteral("l"), QStringLiteral("lang")},
                                  QStringLiteral("Sprache DE oder EN (Vorgabe DE)."),
                                  QStringLiteral("DE|EN"), QStringLiteral("DE"));
    const QCommandLineOption output(
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Ausgabe in DATEI (am Ende ersetzt, mit --resume ergänzt); sonst "
                       "Standardausgabe."),
        QStringLiteral("DATEI"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("csv (Vorgabe) oder jsonl."),
                                    QStringLiteral("csv|jsonl"), QStringLiteral("csv"));
    const QCommandLineOption encoding(QStringLiteral("encoding"),
                                      QStringLiteral("Für csv: cp1252 (Vorgabe) oder utf-8."),
                                      QStringLiteral("cp1252|utf-8"), QStringLiteral("cp1252"));
    const QCommandLineOption expand(
        QStringLiteral("expand"),
        QStringLiteral("Jedes Keyword zusätzlich mit \" a\" … \" z\", \" 0\" … \" 9\" (az) oder "
                       "nach den Fragewörtern (questions)."),
        QStringLiteral("az|questions"));
    const QCommandLineOption depth(QStringLiteral("depth"),
                                   QStringLiteral("Vorschläge bis zu N Ebenen tief erneut "
                                                  "abfragen (Vorgabe 0)."),
                                   QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption maxQueries(QStringLiteral("max-queries"),
                                        QStringLiteral("Nach N Abfragen aufhören."),
                                        QStringLiteral("N"));
    const QCommandLineOption delay(QStringLiteral("delay"),
                                   QStringLiteral("Pause zwischen Abfragen in ms (Vorgabe 0)."),
                                   QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption retry(
        QStringLiteral("retry"),
        QStringLiteral("Bei 429, 5xx, Verbindungsabbruch oder -ablehnung bis zu N weitere "
                       "Versuche (Vorgabe 0)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption resume(
        QStringLiteral("resume"),
        QStringLiteral("Mit --output: vorhandene Zeilen behalten, nur Fehlendes abfragen."));
    const StartOptions::ServiceOptions service;
    const QCommandLineOption quiet(
        {QStringLiteral("q"), QStringLiteral("quiet")},
        QStringLiteral("Kein Fortschritt auf der Standardfehlerausgabe."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Die Version."));
    for (const QCommandLineOption* option : {&help, &lang, &output, &format, &encoding, &expand,
                                             &depth, &maxQueries, &delay, &retry, &resume})
        parser.addOption(*option);
    service.addTo(parser);
    parser.addOption(quiet);
    parser.addOption(version);
    parser.addPositionalArgument(QStringLiteral("DATEI"),
                                 QStringLiteral("Keyword-Liste; fehlt sie oder ist sie \"-\", "
                                                "die Standardeingabe."),
                                 QStringLiteral("[DATEI]"));

    if (!parser.parse(arguments)) {
        if (!parser.unknownOptionNames().isEmpty()) {
            const QString name = parser.unknownOptionNames().first();
            return badUsage(
                QStringLiteral("Unbekannte Option: %1%2")
                    .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name));
        }
        return badUsage(QStringLiteral("Ungültiger Aufruf: %1").arg(parser.errorText()));
    }
    if (parser.isSet(help))
        return {Request::Help, {}, helpText(parser)};
    if (parser.isSet(version))
        return {Request::Version,
                {},
                QCoreApplication::applicationName() + u' ' +
                    QCoreApplication::applicationVersion() + u'\n'};

    Reader read(parser);
    BatchOptions options;
    BatchSettings& settings = options.settings;
    settings.english = read.choice<bool>(lang, {{"de", false}, {"en", true}},
                                         "Ungültige Sprache: \"%1\" (erwartet DE oder EN)");
    settings.format = read.choice<BatchSettings::Format>(
        format, {{"csv", BatchSettings::Format::Csv}, {"jsonl", BatchSettings::Format::Jsonl}},
        "Ungültiges Format: \"%1\" (erwartet csv oder jsonl)");
    settings.encoding = read.choice<Csv::Encoding>(encoding,
                                                   {{"cp1252", Csv::Encoding::Ansi},
                                                    {"utf-8", Csv::Encoding::Utf8},
                                                    {"utf8", Csv::Encoding::Utf8}},
                                                   "Ungültige Kodierung: \"%1\" (erwartet cp1252 "
                                                   "oder utf-8)");
    if (parser.isSet(encoding) && settings.format == BatchSettings::Format::Jsonl &&
        settings.encoding != Csv::Encoding::Utf8)
        read.refuse(QStringLiteral("jsonl ist immer UTF-8; --encoding gilt nur für csv"));
    if (parser.isSet(expand))
        settings.expansion = read.choice<BatchSettings::Expansion>(
            expand,
            {{"az", BatchSettings::Expansion::Az},
             {"questions", BatchSettings::Expansion::Questions}},
            "Ungültige Erweiterung: \"%1\" (erwartet az oder questions)");

    settings.depth = int(read.number(depth, 0));
    if (parser.isSet(maxQueries))
        settings.maxQueries = read.number(maxQueries, 0);
    settings.delayMs = int(read.number(delay, 0));
    settings.retries = int(read.number(retry, 0));

    QString hostRefused;
    settings.service = service.read(parser, &hostRefused);
    if (!hostRefused.isEmpty())
        read.refuse(hostRefused);

    options.output = parser.value(output);
    if (parser.isSet(output) && options.output.isEmpty())
        read.refuse(QStringLiteral("Leerer Dateiname für --output"));
    options.resume = parser.isSet(resume);
    if (options.resume && options.output.isEmpty())
        read.refuse(QStringLiteral("--resume braucht --output DATEI"));
    options.quiet = parser.isSet(quiet);

    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        read.refuse(QStringLiteral("Nur eine Eingabedatei: \"%1\" ist zu viel").arg(positional[1]));
    if (!positional.isEmpty() && positional[0] != QStringLiteral("-"))
        options.input = positional[0];

    if (!read.refusal().isEmpty())
        return badUsage(read.refusal());
    return {Request::Run, std::move(options), {}};
}
