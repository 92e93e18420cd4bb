#pragma once

#include <QCommandLineOption>
#include <QString>
#include <QStringList>

class QCommandLineParser;

// The service options that the window and the batch program both take.
namespace StartOptions {

// The suggestion service both programs ask unless told otherwise.
inline constexpr char DefaultHost[] = "suggestqueries.google.com";

struct Service {
    QString host;       // "host" or "host:port"
    bool https = false; // TLS, to port 443 unless the host names a port
};

// Checks a "HOST[:PORT]" value: a host name of letters, digits, "-" and "." (or an IPv4
// address), a port from 1 to 65535. Returns the error text, empty when it is fine.
QString CheckHost(const QString& value);

// "--https" and "--host HOST[:PORT]", defined once for both programs' parsers.
class ServiceOptions {
public:
    explicit ServiceOptions(const QString& defaultHost = QString::fromLatin1(DefaultHost));

    void addTo(QCommandLineParser& parser) const;
    const QCommandLineOption& host() const { return m_host; }
    // The service that a parsed command line names; error receives the refusal of the host
    // (CheckHost), else stays as it was.
    Service read(const QCommandLineParser& parser, QString* error) const;

private:
    QCommandLineOption m_https;
    QCommandLineOption m_host;
    QString m_defaultHost;
};

// Reads "--https" and "--host HOST[:PORT]" (also "--host=HOST[:PORT]") from a program's
// arguments, the program's name first; other arguments are left to others. Throws
// Failure for a host that CheckHost refuses or a missing value.
Service ParseService(const QStringList& arguments, const QString& defaultHost);

} // namespace StartOptions
