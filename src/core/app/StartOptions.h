#pragma once

#include <QString>
#include <QStringList>

// The service options that the window and the batch program both take.
namespace StartOptions {

struct Service {
    QString host;       // "host" or "host:port"
    bool https = false; // TLS, to port 443 unless the host names a port
};

// Checks a "HOST[:PORT]" value: a host name of letters, digits, "-" and "." (or an IPv4
// address), a port from 1 to 65535. Returns the error text, empty when it is fine.
QString CheckHost(const QString& value);

// Reads "--https" and "--host HOST[:PORT]" (also "--host=HOST[:PORT]") from a program's
// arguments, the program's name first; other arguments are left to others. Throws
// Failure for a host that CheckHost refuses or a missing value.
Service ParseService(const QStringList& arguments, const QString& defaultHost);

} // namespace StartOptions
