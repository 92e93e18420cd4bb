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

Service ParseService(const QStringList& arguments, const QString& defaultHost) {
    QCommandLineParser parser;
    const QCommandLineOption https(QStringLiteral("https"));
    const QCommandLineOption host(QStringLiteral("host"), QString(), QStringLiteral("HOST[:PORT]"));
    parser.addOption(https);
    parser.addOption(host);
    // Options of others (Qt's own, say) are no concern here.
    parser.parse(arguments);
    Service service{defaultHost, parser.isSet(https)};
    if (parser.isSet(host) && !parser.value(host).isEmpty()) {
        service.host = parser.value(host);
        if (const QString error = CheckHost(service.host); !error.isEmpty())
            throw Failure(error);
    } else if (parser.isSet(host) || arguments.contains(QStringLiteral("--host"))) {
        throw Failure(QStringLiteral("Fehlender Wert für Option --host"));
    }
    return service;
}

} // namespace StartOptions
