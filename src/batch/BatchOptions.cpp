#include "batch/BatchOptions.h"

#include "core/Failure.h"
#include "core/app/StartOptions.h"

#include <QCommandLineParser>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void usage(const QString& message) {
    throw Failure(message + QStringLiteral("\n(suchfalke-batch --help zeigt die Optionen)"));
}

// A whole number from low on, else the usage failure for the option.
qint64 number(const QString& text, const char* option, qint64 low) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < low || value > std::numeric_limits<int>::max())
        usage(QStringLiteral("Ungültiger Wert für --%1: \"%2\" (erwartet eine ganze Zahl ab %3)")
                  .arg(QString::fromLatin1(option), text)
                  .arg(low));
    return value;
}

} // namespace

BatchOptions ParseBatchOptions(const QStringList& arguments, const QString& defaultHost) {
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
    const QCommandLineOption https(QStringLiteral("https"),
                                   QStringLiteral("TLS zu Port 443, Zertifikat und Hostname "
                                                  "werden geprüft."));
    const QCommandLineOption host(QStringLiteral("host"),
                                  QStringLiteral("Der Dienst (Vorgabe %1).").arg(defaultHost),
                                  QStringLiteral("HOST[:PORT]"), defaultHost);
    const QCommandLineOption quiet(
        {QStringLiteral("q"), QStringLiteral("quiet")},
        QStringLiteral("Kein Fortschritt auf der Standardfehlerausgabe."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Die Version."));
    for (const QCommandLineOption* option :
         {&help, &lang, &output, &format, &encoding, &expand, &depth, &maxQueries, &delay, &retry,
          &resume, &https, &host, &quiet, &version})
        parser.addOption(*option);
    parser.addPositionalArgument(QStringLiteral("DATEI"),
                                 QStringLiteral("Keyword-Liste; fehlt sie oder ist sie \"-\", "
                                                "die Standardeingabe."),
                                 QStringLiteral("[DATEI]"));

    if (!parser.parse(arguments)) {
        if (!parser.unknownOptionNames().isEmpty()) {
            const QString name = parser.unknownOptionNames().first();
            usage(QStringLiteral("Unbekannte Option: %1%2")
                      .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name));
        }
        usage(QStringLiteral("Ungültiger Aufruf: %1").arg(parser.errorText()));
    }
    if (parser.isSet(help)) {
        // Qt's own headings are English; the rest of the text is ours.
        QString text = parser.helpText();
        text.replace(QStringLiteral("Usage: "), QStringLiteral("Aufruf: "));
        text.replace(QStringLiteral(" [options] "), QStringLiteral(" [Optionen] "));
        text.replace(QStringLiteral("\nOptions:\n"), QStringLiteral("\nOptionen:\n"));
        text.replace(QStringLiteral("\nArguments:\n"), QStringLiteral("\nArgumente:\n"));
        std::fputs(text.toLocal8Bit().constData(), stdout);
        std::exit(0);
    }
    if (parser.isSet(version))
        parser.showVersion();

    BatchOptions options;
    BatchRun::Settings& settings = options.settings;
    const QString language = parser.value(lang).toUpper();
    if (language != QStringLiteral("DE") && language != QStringLiteral("EN"))
        usage(QStringLiteral("Ungültige Sprache: \"%1\" (erwartet DE oder EN)")
                  .arg(parser.value(lang)));
    settings.english = language == QStringLiteral("EN");

    const QString formatName = parser.value(format).toLower();
    if (formatName == QStringLiteral("jsonl"))
        settings.format = BatchRun::Format::Jsonl;
    else if (formatName != QStringLiteral("csv"))
        usage(QStringLiteral("Ungültiges Format: \"%1\" (erwartet csv oder jsonl)")
                  .arg(parser.value(format)));

    const QString encodingName = parser.value(encoding).toLower();
    if (encodingName == QStringLiteral("utf-8") || encodingName == QStringLiteral("utf8"))
        settings.utf8 = true;
    else if (encodingName != QStringLiteral("cp1252"))
        usage(QStringLiteral("Ungültige Kodierung: \"%1\" (erwartet cp1252 oder utf-8)")
                  .arg(parser.value(encoding)));
    if (parser.isSet(encoding) && settings.format == BatchRun::Format::Jsonl && !settings.utf8)
        usage(QStringLiteral("jsonl ist immer UTF-8; --encoding gilt nur für csv"));

    if (parser.isSet(expand)) {
        const QString name = parser.value(expand).toLower();
        if (name == QStringLiteral("az"))
            settings.expansion = BatchRun::Expansion::Az;
        else if (name == QStringLiteral("questions"))
            settings.expansion = BatchRun::Expansion::Questions;
        else
            usage(QStringLiteral("Ungültige Erweiterung: \"%1\" (erwartet az oder questions)")
                      .arg(parser.value(expand)));
    }

    settings.depth = int(number(parser.value(depth), "depth", 0));
    if (parser.isSet(maxQueries))
        settings.maxQueries = number(parser.value(maxQueries), "max-queries", 0);
    settings.delayMs = int(number(parser.value(delay), "delay", 0));
    settings.retries = int(number(parser.value(retry), "retry", 0));

    settings.https = parser.isSet(https);
    settings.host = parser.value(host);
    if (const QString error = StartOptions::CheckHost(settings.host); !error.isEmpty())
        usage(error);

    options.output = parser.value(output);
    if (parser.isSet(output) && options.output.isEmpty())
        usage(QStringLiteral("Leerer Dateiname für --output"));
    options.resume = parser.isSet(resume);
    if (options.resume && options.output.isEmpty())
        usage(QStringLiteral("--resume braucht --output DATEI"));
    options.quiet = parser.isSet(quiet);

    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        usage(QStringLiteral("Nur eine Eingabedatei: \"%1\" ist zu viel").arg(positional[1]));
    if (!positional.isEmpty() && positional[0] != QStringLiteral("-"))
        options.input = positional[0];
    return options;
}
