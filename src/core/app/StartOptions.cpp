#include "core/app/StartOptions.h"

#include "core/Failure.h"

#include <QCommandLineParser>

namespace StartOptions {

QString CheckHost(const QString& value) {
    const qsizetype colon = value.indexOf(u':');
    const QString name = colon < 0 ? value : value.left(colon);
    const auto refused = [&] {
        return QStringLiteral("Ungültiger Host: \"%1\" (erwartet HOST oder HOST:PORT)").arg(value);
    };
    if (name.isEmpty() || name.size() > 253 || name.startsWith(u'.') || name.startsWith(u'-'))
        return refused();
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                             (u >= u'0' && u <= u'9') || u == u'-' || u == u'.';
        if (!allowed)
            return refused();
    }
    if (colon >= 0) {
        const QString port = value.mid(colon + 1);
        bool digits = !port.isEmpty() && port.size() <= 5;
        for (const QChar c : port)
            digits = digits && c >= u'0' && c <= u'9';
        const uint number = digits ? port.toUInt() : 0;
        if (number < 1 || number > 65535)
            return QStringLiteral("Ungültiger Port: \"%1\" (erwartet 1 bis 65535)").arg(port);
    }
    return QString();
}

ServiceOptions::ServiceOptions(const QString& defaultHost)
    : m_https(QStringLiteral("https"),
              QStringLiteral("TLS zu Port 443, Zertifikat und Hostname werden geprüft.")),
      m_host(QStringLiteral("host"), QStringLiteral("Der Dienst (Vorgabe %1).").arg(defaultHost),
             QStringLiteral("HOST[:PORT]")),
      m_defaultHost(defaultHost) {}

void ServiceOptions::addTo(QCommandLineParser& parser) const {
    parser.addOption(m_https);
    parser.addOption(m_host);
}

Service ServiceOptions::read(const QCommandLineParser& parser, QString* error) const {
    // No default value in the option: the window tells a missing value from none given.
    Service service{parser.isSet(m_host) ? parser.value(m_host) : m_defaultHost,
                    parser.isSet(m_https)};
    if (const QString refused = CheckHost(service.host); !refused.isEmpty())
        *error = refused;
    return service;
}

Service ParseService(const QStringList& arguments, const QString& defaultHost) {
    QCommandLineParser parser;
    const ServiceOptions options(defaultHost);
    options.addTo(parser);
    // Options of others (Qt's own, say) are no concern here.
    parser.parse(arguments);
    // An empty value, or none at all (the parse then fails), is a missing one.
    if (parser.isSet(options.host()) ? parser.value(options.host()).isEmpty()
                                     : arguments.contains(QStringLiteral("--host")))
        throw Failure(QStringLiteral("Fehlender Wert für Option --host"));
    QString error;
    const Service service = options.read(parser, &error);
    if (!error.isEmpty())
        throw Failure(error);
    return service;
}

} // namespace StartOptions
