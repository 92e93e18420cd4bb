/*
 * Turns the batch program's arguments into BatchOptions, using Qt's parser with German texts put
 * in place of its English headings and errors. Parse handles parse errors, help and version first,
 * before any value is checked. After that a Reader reads each option in turn, keeping only the
 * first refusal. Checks that span options follow (encoding against format, resume against output,
 * --from against the options that ask). Reading goes on after a bad value, and a single check at
 * the end turns any refusal into BadUsage with a pointer to --help.
 */
#include "batch/BatchOptions.h"

#include "core/app/StartOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <initializer_list>
#include <limits>

namespace {

// One accepted spelling of a choice option and the value it stands for; the typed text is lowered
// before comparing, so a name with a capital letter could never match.
template <typename Value> struct Choice {
    const char* name; // lower case
    Value value;
};

// The values of a parsed command line, option by option. The first refusal is kept: it is
// the one the user sees.
class Reader {
public:
    // Keeps a reference to the parser, so the parser must outlive the Reader.
    explicit Reader(const QCommandLineParser& parser) : m_parser(parser) {}

    const QString& refusal() const { return m_refusal; }
    // Later messages are dropped, which lets every option still be read and given a fallback value
    // after the first bad one.
    void refuse(const QString& message) {
        if (m_refusal.isEmpty())
            m_refusal = message;
    }

    // The value of a choice option, any case; refusal is the message with %1 for the text.
    template <typename Value>
    Value choice(const QCommandLineOption& option, std::initializer_list<Choice<Value>> choices,
                 const char* refusal) {
        // Kept unlowered so the refusal quotes the text exactly as typed.
        const QString text = m_parser.value(option);
        const QString name = text.toLower();
        // Matching is exact after lowering: "JSONL" becomes "jsonl" and matches, but " csv" with a
        // space does not.
        for (const Choice<Value>& choice : choices) {
            if (name == QLatin1String(choice.name))
                return choice.value;
        }
        // On no match the first choice is returned as the fallback, so every list given here needs
        // at least one entry.
        refuse(QString::fromUtf8(refusal).arg(text));
        return choices.begin()->value;
    }

    // A whole number from low on.
    qint64 number(const QCommandLineOption& option, qint64 low) {
        // For an option that is not set this is its default ("0" for --delay, "30" for --timeout).
        // --max-queries has no default and is only read when set.
        const QString text = m_parser.value(option);
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        // toLongLong fails on empty text, signs with nothing after them and non-digits. The upper
        // bound is int's maximum because most callers cast the result to int. Example: "--delay
        // -5" fails the low bound of 0, is refused, and 0 is returned.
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
    // The replacements rely on Qt's exact English wording; any text that differs from it is left
    // in English.
    QString text = parser.helpText();
    text.replace(QStringLiteral("Usage: "), QStringLiteral("Aufruf: "));
    text.replace(QStringLiteral(" [options] "), QStringLiteral(" [Optionen] "));
    text.replace(QStringLiteral("\nOptions:\n"), QStringLiteral("\nOptionen:\n"));
    text.replace(QStringLiteral("\nArguments:\n"), QStringLiteral("\nArgumente:\n"));
    // The exit codes and examples are appended after Qt's own option list.
    text += QStringLiteral(
        "\nExit-Codes:\n"
        "  0    fertig: jede Abfrage gestellt, oder so viele, wie --max-queries erlaubt\n"
        "  1    eine Abfrage ist endgültig fehlgeschlagen (die Zeilen davor bleiben), oder\n"
        "       die Ausgabe ließ sich nicht schreiben\n"
        "  2    falscher Aufruf, unlesbare Eingabe, --resume abgelehnt, oder ein anderer Lauf\n"
        "       schreibt gerade in dieselbe Ausgabe\n"
        "  130  durch SIGINT (Strg+C) beendet, 143 durch SIGTERM; die Ausgabe hält jede\n"
        "       fertige Zeile\n"
        "\nBeispiele:\n"
        "  suchfalke-batch -q --delay 500 --retry 5 --resume -o kw-$(date +%F).csv seeds.txt\n"
        "  suchfalke-batch -l fr --country CH --expand questions,prepositions --format xlsx \\\n"
        "      -o mots.xlsx seeds.txt\n"
        "  suchfalke-batch --expand questions,prepositions,comparisons --depth 1 \\\n"
        "      --format html -o karte.html seeds.txt\n"
        "  suchfalke-batch --from kw.jsonl --format html -o karte.html\n"
        "\nMehr dazu: man suchfalke-batch\n");
    return text;
}

// Qt's parser words its errors in English; they are said again in German.
QString parseError(const QCommandLineParser& parser) {
    // Unknown options are reported before any other error. A one-letter name gets a single dash:
    // "x" gives "-x", "foo" gives "--foo".
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().first();
        return QStringLiteral("Unbekannte Option: %1%2")
            .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
    }
    // Compiled once, these patterns match Qt's error text as a whole. The capture is the option as
    // Qt quotes it; any other error falls back to a generic message.
    static const QRegularExpression missing(QStringLiteral("^Missing value after '(.*)'\\.$"));
    static const QRegularExpression unexpected(
        QStringLiteral("^Unexpected value after '(.*)'\\.$"));
    const QString error = parser.errorText();
    QRegularExpressionMatch match = missing.match(error);
    if (match.hasMatch())
        return QStringLiteral("Der Option %1 fehlt ihr Wert").arg(match.captured(1));
    match = unexpected.match(error);
    if (match.hasMatch())
        return QStringLiteral("Die Option %1 nimmt keinen Wert").arg(match.captured(1));
    return QStringLiteral("Ungültiger Aufruf");
}

// The request's "hl": de and en in any case as the window sends them, any other tag as given
// (it goes into the request, so only letters, digits and "-"). Empty when it is none.
QString languageOf(const QString& text) {
    // "de", "DE" or "De" all become "DE", and likewise for en; other tags are kept as typed, so
    // "pt-BR" stays "pt-BR".
    if (text.compare(QLatin1String("de"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("DE");
    if (text.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("EN");
    // A primary tag of two to eight letters, then subtags of one to eight letters or digits:
    // "pt-BR" and "zh-Hant-TW" pass, while "x", "de_AT" and "fr-" fail and give an empty result.
    static const QRegularExpression tag(QStringLiteral("^[A-Za-z]{2,8}(?:-[A-Za-z0-9]{1,8})*$"));
    return text.size() <= 35 && tag.match(text).hasMatch() ? text : QString();
}

// Two ASCII letters, upper-cased: "ch" gives "CH"; "CHE" or "D1" give an empty result, which the
// caller refuses.
QString countryOf(const QString& text) {
    static const QRegularExpression code(QStringLiteral("^[A-Za-z]{2}$"));
    return code.match(text).hasMatch() ? text.toUpper() : QString();
}

// Bad usage carries default options and the message with the --help hint appended.
BatchOptions::Parsed badUsage(const QString& message) {
    return {BatchOptions::Request::BadUsage,
            {},
            message + QStringLiteral("\n(suchfalke-batch --help zeigt die Optionen)")};
}

} // namespace

// Options are added in the order the help lists them. Every value is read before the refusal is
// looked at, so only the first problem in reading order is reported.
BatchOptions::Parsed BatchOptions::Parse(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Fragt für jedes Keyword (eines je Zeile, aus DATEI oder der Standardeingabe) die "
        "Suchvorschläge ab\nund schreibt eine Zeile je Abfrage."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Diese Hilfe."));
    const QCommandLineOption lang(
        {QStringLiteral("l"), QStringLiteral("lang")},
        QStringLiteral("Sprache der Vorschläge: ein Sprachcode des Dienstes (de, en, fr, pl, "
                       "pt-BR …; Vorgabe DE). Die Modifikatorlisten sind deutsch für de und "
                       "de-…, sonst englisch."),
        QStringLiteral("CODE"), QStringLiteral("DE"));
    const QCommandLineOption country(
        QStringLiteral("country"),
        QStringLiteral("Land der Vorschläge, zwei Buchstaben (DE, AT, CH …); ohne: keins."),
        QStringLiteral("CC"));
    const QCommandLineOption output(
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Ausgabe in DATEI: eine Datei wird am Ende ersetzt (mit --resume "
                       "ergänzt), ein Gerät oder eine FIFO direkt beschrieben; \"-\" oder ohne "
                       "-o: Standardausgabe."),
        QStringLiteral("DATEI"));
    const QCommandLineOption format(
        QStringLiteral("format"),
        QStringLiteral("csv (Vorgabe), jsonl, xlsx (Arbeitsmappe, alle Zellen Text) oder html "
                       "(die Keyword-Karte)."),
        QStringLiteral("csv|jsonl|xlsx|html"), QStringLiteral("csv"));
    const QCommandLineOption layout(
        QStringLiteral("layout"),
        QStringLiteral("wide (Vorgabe): eine Zeile je Abfrage, für csv wie der Export des "
                       "Fensters; long: eine Zeile je Vorschlag (Seed, Abfrage, Gruppe, "
                       "Modifikator, Ebene, Rang, Vorschlag)."),
        QStringLiteral("wide|long"), QStringLiteral("wide"));
    const QCommandLineOption encoding(QStringLiteral("encoding"),
                                      QStringLiteral("Für csv: cp1252 (Vorgabe) oder utf-8."),
                                      QStringLiteral("cp1252|utf-8"), QStringLiteral("cp1252"));
    const QCommandLineOption expand(
        QStringLiteral("expand"),
        QStringLiteral("Jedes Keyword zusätzlich mit den Modifikatoren der Gruppen, durch "
                       "Kommas getrennt: az (\" a\" … \" z\", \" 0\" … \" 9\"; deutsch auch ä, ö, "
                       "ü, ß), questions (Fragewörter davor), prepositions, comparisons."),
        QStringLiteral("GRUPPEN"));
    const QCommandLineOption modifiers(
        QStringLiteral("modifiers"),
        QStringLiteral("Eigene Modifikatoren aus DATEI, einer je Zeile: \"{}\" steht für das "
                       "Keyword (\"{} kaufen\", \"beste {} für kinder\"), sonst folgt der "
                       "Modifikator dem Keyword."),
        QStringLiteral("DATEI"));
    const QCommandLineOption from(
        QStringLiteral("from"),
        QStringLiteral("Mit --format html: die Karte aus einer früheren Ausgabe in DATEI (jsonl "
                       "oder csv von suchfalke-batch, oder der CSV-Export des Fensters), ohne "
                       "eine Abfrage."),
        QStringLiteral("DATEI"));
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
        QStringLiteral("Bei 408, 429, 5xx, Sperrseite, unbrauchbarer Antwort, abgelehnter, "
                       "abgebrochener oder zu früh geschlossener Verbindung, Zeitüberschreitung "
                       "oder vorübergehend gescheiterter Namensauflösung bis zu N weitere "
                       "Versuche, mit wachsender Pause (1 s, 2 s, 4 s … höchstens 60 s; "
                       "Retry-After gilt bis zu einer Stunde; Vorgabe 0)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("Höchstens SEKUNDEN für Verbindungsaufbau, TLS-Handschlag und jedes "
                       "Warten auf Antwortbytes (Vorgabe 30; 0: ohne Grenze)."),
        QStringLiteral("SEKUNDEN"), QStringLiteral("30"));
    const QCommandLineOption resume(
        QStringLiteral("resume"),
        QStringLiteral("Mit --output: vorhandene Zeilen behalten, nur Fehlendes abfragen "
                       "(csv und jsonl)."));
    // Created before the parser is filled so that addTo below can register its options and read
    // can take their values after parsing.
    const StartOptions::ServiceOptions service;
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("Kein Fortschritt und keine Schlusszeile auf der "
                                                  "Standardfehlerausgabe."));
    const QCommandLineOption verbose(
        {QStringLiteral("v"), QStringLiteral("verbose")},
        QStringLiteral("Nach dem Lauf je Seed: wie viele verschiedene Vorschläge, und wie viele "
                       "davon unter mehr als einer Abfrage kamen."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Die Version."));
    for (const QCommandLineOption* option :
         {&help, &lang, &country, &output, &format, &layout, &encoding, &expand, &modifiers, &from,
          &depth, &maxQueries, &delay, &retry, &timeout, &resume})
        parser.addOption(*option);
    // Added between the asking options and -q, -v and --version, which is where the help lists
    // them.
    service.addTo(parser);
    parser.addOption(quiet);
    parser.addOption(verbose);
    parser.addOption(version);
    parser.addPositionalArgument(QStringLiteral("DATEI"),
                                 QStringLiteral("Keyword-Liste; fehlt sie oder ist sie \"-\", "
                                                "die Standardeingabe."),
                                 QStringLiteral("[DATEI]"));

    // A parse error wins over --help: "--help --bogus" reports the unknown option.
    if (!parser.parse(arguments))
        return badUsage(parseError(parser));
    // Help and version return before any value is checked, so a bad --lang beside --help goes
    // unnoticed.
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
    // --lang defaults to "DE", so it always has a text; an empty result means the typed tag failed
    // languageOf.
    settings.language = languageOf(parser.value(lang));
    if (settings.language.isEmpty())
        read.refuse(QStringLiteral("Ungültige Sprache: \"%1\" (erwartet einen Sprachcode wie de, "
                                   "en, fr, pt-BR)")
                        .arg(parser.value(lang)));
    // Only a given --country is checked; without it settings.country is left as the settings hold
    // it.
    if (parser.isSet(country)) {
        settings.country = countryOf(parser.value(country));
        if (settings.country.isEmpty())
            read.refuse(QStringLiteral("Ungültiges Land: \"%1\" (erwartet zwei Buchstaben wie DE, "
                                       "AT, CH)")
                            .arg(parser.value(country)));
    }
    // The first entry in each list here is also the fallback after a refusal; for format that is
    // csv and for layout wide.
    settings.format = read.choice<BatchSettings::Format>(format,
                                                         {{"csv", BatchSettings::Format::Csv},
                                                          {"jsonl", BatchSettings::Format::Jsonl},
                                                          {"xlsx", BatchSettings::Format::Xlsx},
                                                          {"html", BatchSettings::Format::Html}},
                                                         "Ungültiges Format: \"%1\" (erwartet csv, "
                                                         "jsonl, xlsx oder html)");
    // "wide" selects the layout named Export.
    settings.layout = read.choice<BatchSettings::Layout>(
        layout, {{"wide", BatchSettings::Layout::Export}, {"long", BatchSettings::Layout::Long}},
        "Ungültiges Layout: \"%1\" (erwartet wide oder long)");
    // "utf8" is accepted as a second spelling of utf-8.
    settings.encoding = read.choice<Csv::Encoding>(encoding,
                                                   {{"cp1252", Csv::Encoding::Ansi},
                                                    {"utf-8", Csv::Encoding::Utf8},
                                                    {"utf8", Csv::Encoding::Utf8}},
                                                   "Ungültige Kodierung: \"%1\" (erwartet cp1252 "
                                                   "oder utf-8)");
    // Only an explicit --encoding is checked: the cp1252 default with jsonl passes, "--encoding
    // utf-8" passes, and "--encoding cp1252" is refused.
    if (parser.isSet(encoding) && settings.format == BatchSettings::Format::Jsonl &&
        settings.encoding != Csv::Encoding::Utf8)
        read.refuse(QStringLiteral("jsonl ist immer UTF-8; --encoding gilt nur für csv"));
    // For the formats wholeFile() reports, any explicit --encoding is refused, utf-8 included.
    if (parser.isSet(encoding) && settings.wholeFile())
        read.refuse(QStringLiteral("--encoding gilt nur für csv"));
    if (parser.isSet(layout) && settings.format == BatchSettings::Format::Html)
        read.refuse(QStringLiteral("--layout gilt nicht für --format html: die Karte zeigt jeden "
                                   "Vorschlag mit seiner Herkunft"));
    // ParseSets reports a problem through the error string; the sets it returned are still stored,
    // but the refusal stops the run.
    if (parser.isSet(expand)) {
        QString error;
        settings.sets = Modifiers::ParseSets(parser.value(expand), &error);
        if (!error.isEmpty())
            read.refuse(error);
    }
    // Only the file name is kept here. "--modifiers ''" is refused, while leaving the option out
    // gives an empty name meaning no file.
    options.modifiers = parser.value(modifiers);
    if (parser.isSet(modifiers) && options.modifiers.isEmpty())
        read.refuse(QStringLiteral("Leerer Dateiname für --modifiers"));

    // The int casts cannot overflow because number caps every value at int's maximum;
    // --max-queries stays qint64 but has the same cap.
    settings.depth = int(read.number(depth, 0));
    if (parser.isSet(maxQueries))
        settings.maxQueries = read.number(maxQueries, 0);
    settings.delayMs = int(read.number(delay, 0));
    settings.retries = int(read.number(retry, 0));
    const qint64 seconds = read.number(timeout, 0);
    // Zero becomes -1, meaning no limit; otherwise the seconds turn into milliseconds, capped at a
    // day. For example, 30 gives 30000 and 100000 gives 86400000. The product fits qint64 because
    // seconds is at most int's maximum.
    settings.timeoutMs = seconds == 0 ? -1 : int(qMin<qint64>(seconds * 1000, 24 * 3600 * 1000));

    QString hostRefused;
    settings.service = service.read(parser, &hostRefused);
    if (!hostRefused.isEmpty())
        read.refuse(hostRefused);

    // The empty-name check comes before "-" is cleared, so "-o ''" is refused while "-o -" means
    // standard output.
    options.output = parser.value(output);
    if (parser.isSet(output) && options.output.isEmpty())
        read.refuse(QStringLiteral("Leerer Dateiname für --output"));
    if (options.output == QStringLiteral("-"))
        options.output.clear();
    options.resume = parser.isSet(resume);
    // Checked after the clearing, so "--resume -o -" is refused as well as --resume without -o.
    if (options.resume && options.output.isEmpty())
        read.refuse(QStringLiteral("--resume braucht --output DATEI"));
    // For a workbook or a map the message names which of the two cannot be resumed.
    if (options.resume && settings.wholeFile())
        read.refuse(QStringLiteral("--resume geht nur mit csv oder jsonl: %1 entsteht erst am Ende "
                                   "des Laufs als Ganzes und lässt sich nicht fortsetzen")
                        .arg(settings.format == BatchSettings::Format::Xlsx
                                 ? QStringLiteral("eine Arbeitsmappe")
                                 : QStringLiteral("die Karte")));
    options.quiet = parser.isSet(quiet);
    options.verbose = parser.isSet(verbose);
    // -q and -v are refused together.
    if (options.quiet && options.verbose)
        read.refuse(QStringLiteral("-q und -v schließen einander aus"));

    options.from = parser.value(from);
    if (parser.isSet(from)) {
        if (options.from.isEmpty())
            read.refuse(QStringLiteral("Leerer Dateiname für --from"));
        if (settings.format != BatchSettings::Format::Html)
            read.refuse(QStringLiteral("--from geht nur mit --format html: es macht die Karte "
                                       "einer früheren Ausgabe"));
        // It asks nothing: what would change the queries has no place beside it.
        for (const QCommandLineOption* asking : {&expand, &modifiers, &depth, &maxQueries}) {
            if (parser.isSet(*asking))
                read.refuse(QStringLiteral("--from fragt nichts ab: --%1 gilt hier nicht")
                                .arg(asking->names().constLast()));
        }
        // Any keyword list is refused here, even "-".
        if (!parser.positionalArguments().isEmpty())
            read.refuse(QStringLiteral("--from nimmt keine Keyword-Liste: \"%1\" ist zu viel")
                            .arg(parser.positionalArguments().constFirst()));
    }

    const QStringList positional = parser.positionalArguments();
    // A second positional argument is refused and named in the message.
    if (positional.size() > 1)
        read.refuse(QStringLiteral("Nur eine Eingabedatei: \"%1\" ist zu viel").arg(positional[1]));
    // "-" leaves input empty, which means standard input, as does giving no list at all.
    if (!positional.isEmpty() && positional[0] != QStringLiteral("-"))
        options.input = positional[0];

    // This is the single exit for refusals; the options read so far are thrown away.
    if (!read.refusal().isEmpty())
        return badUsage(read.refusal());
    return {Request::Run, std::move(options), {}};
}
