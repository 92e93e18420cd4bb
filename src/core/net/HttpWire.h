#pragma once

#include <QByteArray>
#include <QString>

// The text rules of the HTTP exchange, apart from any socket.

// What a request needs from a URL "http://host[:port]/path?query" (or "https://").
struct HttpTarget {
    bool tls = false;        // "https://"
    QByteArray host;         // as written in the URL
    quint16 port = 80;       // 443 by default with TLS
    QByteArray hostHeader;   // host, and ":port" for a port other than the scheme's
    QByteArray pathAndQuery; // from the first "/" after the host to the end, at least "/"
};

namespace Http {

// Backslashes become "/"; the URL is otherwise sent as typed, except that spaces, control
// characters and everything outside 7-bit ASCII (as UTF-8 bytes) are percent-encoded, so
// only printable ASCII reaches the request. Throws HttpFailure (Url) for a URL that is not
// "http://" or "https://" or whose port is not a number from 1 to 65535.
HttpTarget TargetFromUrl(const QString& url);

// The path that cookies are matched against: without query or fragment.
QByteArray CookiePath(const HttpTarget& target);

// The GET request for the target, with a Cookie line last where cookies is not empty:
// printable 7-bit ASCII, long lines folded, ending with the empty line.
QByteArray Request(const HttpTarget& target, const QByteArray& cookies);

// Folds a header line longer than limit: breaks after a space, tab or comma outside double
// quotes so that the pieces stay within limit where possible; each further piece goes on a
// line of its own beginning with one space. The pieces are joined with CR LF.
QByteArray FoldHeaderLine(const QByteArray& line, int limit = 1024);

// The second space-separated word of a status line as a decimal number, else -1.
int StatusCode(const QByteArray& statusLine);

// Whether a Content-Type value names UTF-8 as its charset ("UTF-8" or "UTF8", any case).
bool CharsetIsUtf8(const QByteArray& contentType);

} // namespace Http
