#include "core/net/HttpClient.h"

#include "core/net/HttpFailure.h"
#include "core/net/HttpSocket.h"
#include "core/net/HttpStream.h"
#include "core/net/HttpWire.h"

#include "core/net/CookieJar.h"

#include <QDateTime>
#include <QList>

// The exchange, as the service and the users' habits expect it:
// - One connection, reused until the server closes it or a reply says "Connection: close"
//   (or "Proxy-Connection: close"). A connection the server closed while idle is noticed
//   before the next request, and a new one is opened.
// - Success is a 2xx reply without a Location line; any other reply fails with its status
//   line as the message, after its body has been read and dropped.
// - Body: chunked, else Content-Length, else up to the close. Never unpacked.
// - Text: UTF-8 when Content-Type names it, else one char per byte (Latin-1).
// - Cookies from every reply, failed ones included, kept in memory only.

namespace {

constexpr qsizetype MaxLineLength = 16384;
constexpr qsizetype ReceiveSize = 65536;

const char* const ClosedGracefully = "Connection Closed Gracefully.";
const char* const LineTooLong = "Max line length exceeded.";

struct Header {
    QByteArray name;
    QByteArray value;
};

bool named(const Header& header, const char* name) {
    return header.name.compare(name, Qt::CaseInsensitive) == 0;
}

struct Reply {
    QByteArray statusLine;
    int status = -1;
    QList<Header> headers;
    QByteArray body;
    bool peerClosed = false; // the body ended with the connection
    bool unusable = false;   // the connection cannot carry another reply

    const Header* header(const char* name) const {
        for (const Header& header : headers) {
            if (named(header, name))
                return &header;
        }
        return nullptr;
    }

    bool asksToClose() const {
        for (const Header& header : headers) {
            if ((named(header, "Connection") || named(header, "Proxy-Connection")) &&
                header.value.compare("close", Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }

    bool chunked() const {
        for (const Header& header : headers) {
            if (named(header, "Transfer-Encoding") && header.value.toLower().contains("chunked"))
                return true;
        }
        return false;
    }

    // -1 where there is none or it is no number.
    qint64 contentLength() const {
        const Header* length = header("Content-Length");
        if (!length)
            return -1;
        bool ok = false;
        const qint64 value = length->value.toLongLong(&ok);
        return ok && value >= 0 ? value : -1;
    }
};

// Header lines go out as 7-bit ASCII; a control character from a stored cookie must not
// break the request apart.
QByteArray asciiOnly(QByteArray text) {
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || (byte < 0x20 && byte != '\t') || byte == 0x7F)
            c = '?';
    }
    return text;
}

QByteArray headerLine(const char* name, const QByteArray& value) {
    return httpFoldHeaderLine(name + QByteArray(": ") + asciiOnly(value)) + "\r\n";
}

// The path that cookies are matched against: without query or fragment.
QByteArray cookiePath(const HttpTarget& target) {
    qsizetype pathEnd = target.pathAndQuery.size();
    for (const char end : {'?', '#'}) {
        const qsizetype at = target.pathAndQuery.indexOf(end);
        if (at >= 0 && at < pathEnd)
            pathEnd = at;
    }
    return target.pathAndQuery.left(pathEnd);
}

} // namespace

struct HttpClient::Private {
    std::unique_ptr<HttpConnector> connector = std::make_unique<PosixHttpConnector>();
    CookieJar cookies;
    std::unique_ptr<HttpStream> stream;
    TlsSettings tlsSettings;
    std::shared_ptr<TlsContext> tlsContext; // made at the first TLS connection
    QByteArray connectedHost;
    quint16 connectedPort = 0;
    bool connectedTls = false;
    int opened = 0;
    QByteArray input;       // received and not yet taken
    qsizetype position = 0; // of the first byte in input not yet taken

    ~Private() { close(); }

    qsizetype available() const { return input.size() - position; }

    void close() {
        stream.reset();
        input.clear();
        position = 0;
    }

    // True when the server has closed or reset the connection, or sent bytes nobody asked
    // for, which would be taken for the start of the next reply.
    bool spoiled() const { return available() > 0 || stream->spoiled(); }

    void connect(const HttpTarget& target) {
        if (stream && (target.host != connectedHost || target.port != connectedPort ||
                       target.tls != connectedTls || spoiled()))
            close();
        if (stream)
            return;
        const int fd = connector->connectTo(target.host, target.port);
        if (target.tls) {
            if (!tlsContext)
                tlsContext = makeTlsContext(tlsSettings);
            stream = openTlsStream(fd, target.host, tlsContext);
        } else {
            stream = openSocketStream(fd);
        }
        ++opened;
        connectedHost = target.host;
        connectedPort = target.port;
        connectedTls = target.tls;
    }

    void send(const QByteArray& request) { stream->sendAll(request.constData(), request.size()); }

    // Receives more; false when the server has closed the connection.
    bool receive() {
        if (position == input.size()) {
            input.clear();
            position = 0;
        } else if (position >= ReceiveSize && position * 2 >= input.size()) {
            input.remove(0, position);
            position = 0;
        }
        const qsizetype had = input.size();
        input.resize(had + ReceiveSize);
        qsizetype n = 0;
        try {
            n = stream->receive(input.data() + had, ReceiveSize);
        } catch (...) {
            input.resize(had);
            throw;
        }
        input.resize(had + n);
        return n > 0;
    }

    QByteArray take(qsizetype count) {
        const QByteArray taken = input.mid(position, count);
        position += taken.size();
        return taken;
    }

    // A line up to LF, without the LF and a CR before it.
    QByteArray readLine() {
        qsizetype scanned = 0; // relative to position, which receive() may move
        for (;;) {
            const qsizetype lf = input.indexOf('\n', position + scanned);
            if (lf >= 0) {
                qsizetype end = lf;
                if (end > position && input[end - 1] == '\r')
                    --end;
                if (end - position > MaxLineLength)
                    throw Failure(LineTooLong);
                const QByteArray line = take(end - position);
                position = lf + 1;
                return line;
            }
            scanned = available();
            if (scanned > MaxLineLength + 1) // even a CR at the end leaves it too long
                throw Failure(LineTooLong);
            if (!receive())
                throw Failure(ClosedGracefully);
        }
    }

    // Up to count bytes; fewer when the server closes first.
    QByteArray readUpTo(qint64 count, bool* closed) {
        while (available() < count) {
            if (!receive()) {
                *closed = true;
                break;
            }
        }
        return take(qsizetype(qMin<qint64>(count, available())));
    }

    QByteArray readToClose() {
        while (receive()) {
        }
        return take(available());
    }

    void readHead(Reply& reply) {
        do {
            reply.statusLine = readLine();
            reply.status = httpStatusCode(reply.statusLine);
            reply.headers.clear();
            for (QByteArray line = readLine(); !line.isEmpty(); line = readLine()) {
                if ((line[0] == ' ' || line[0] == '\t') && !reply.headers.isEmpty()) {
                    reply.headers.last().value += ' ' + line.trimmed();
                    continue;
                }
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    reply.headers.append(
                        {line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
        } while (reply.status == 100);
    }

    QByteArray readChunked(Reply& reply) {
        QByteArray body;
        for (;;) {
            QByteArray size = readLine();
            const qsizetype extension = size.indexOf(';');
            if (extension >= 0)
                size.truncate(extension);
            bool ok = false;
            const qint64 length = size.trimmed().toLongLong(&ok, 16);
            if (!ok || length < 0) {
                // The chunks cannot be found any more; keep what came and drop the connection.
                reply.unusable = true;
                return body;
            }
            if (length == 0)
                break;
            bool closed = false;
            body += readUpTo(length, &closed);
            if (closed)
                throw Failure(ClosedGracefully);
            readLine(); // the line end after the data
        }
        while (!readLine().isEmpty()) { // trailer lines, not used
        }
        return body;
    }

    void readBody(Reply& reply) {
        if (reply.status == 204)
            return;
        if (reply.chunked()) {
            reply.body = readChunked(reply);
        } else if (const qint64 length = reply.contentLength(); length >= 0) {
            reply.body = readUpTo(length, &reply.peerClosed);
        } else {
            reply.body = readToClose();
            reply.peerClosed = true;
        }
    }

    void storeCookies(const Reply& reply, const HttpTarget& target, const QByteArray& path) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (const Header& header : reply.headers) {
            if (named(header, "Set-Cookie") || named(header, "Set-Cookie2"))
                cookies.store(header.value, target.host, path, now);
        }
    }
};

HttpClient::HttpClient(QObject* parent) : QObject(parent), d(std::make_unique<Private>()) {}

HttpClient::~HttpClient() = default;

QString HttpClient::Get(const QString& url) {
    const HttpTarget target = httpTargetFromUrl(url);
    const QByteArray path = cookiePath(target);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    d->cookies.dropExpired(now);

    QByteArray request = "GET " + target.pathAndQuery + " HTTP/1.1\r\n";
    request += headerLine("Host", target.hostHeader);
    request += headerLine("Accept", "text/html, */*");
    request += headerLine("Accept-Encoding", "identity");
    request += headerLine("User-Agent", "Mozilla/3.0 (compatible; Indy Library)");
    if (const QByteArray cookies = d->cookies.cookieLine(target.host, path, target.tls, now);
        !cookies.isEmpty())
        request += headerLine("Cookie", cookies);
    request += "\r\n";

    d->connect(target);
    Reply reply;
    try {
        d->send(request);
        d->readHead(reply);
        d->storeCookies(reply, target, path);
        d->readBody(reply);
    } catch (const Failure&) {
        d->close();
        throw;
    }
    if (reply.peerClosed || reply.unusable || reply.asksToClose())
        d->close();

    if (reply.status < 200 || reply.status > 299 || reply.header("Location")) {
        const Header* retryAfter = reply.header("Retry-After");
        throw HttpStatusFailure(reply.statusLine, reply.status,
                                retryAfter ? retryAfter->value : QByteArray());
    }
    const Header* contentType = reply.header("Content-Type");
    if (contentType && httpCharsetIsUtf8(contentType->value))
        return QString::fromUtf8(reply.body);
    return QString::fromLatin1(reply.body);
}

void HttpClient::setConnector(std::unique_ptr<HttpConnector> connector) {
    d->close();
    d->connector = connector ? std::move(connector) : std::make_unique<PosixHttpConnector>();
}

void HttpClient::setCaFile(const QString& path) {
    d->close();
    d->tlsSettings.caFile = path;
    d->tlsContext.reset();
}

bool HttpClient::isConnected() const {
    return d->stream && !d->spoiled();
}

int HttpClient::connectionCount() const {
    return d->opened;
}

void HttpClient::clearCookies() {
    d->cookies.clear();
}
