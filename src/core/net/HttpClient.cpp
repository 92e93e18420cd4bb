#include "core/net/HttpClient.h"

#include "core/net/CookieJar.h"
#include "core/net/HttpConnector.h"
#include "core/net/HttpFailure.h"
#include "core/net/HttpReplyParser.h"
#include "core/net/HttpStream.h"
#include "core/net/HttpWire.h"
#include "core/net/TlsStream.h"
#include "core/net/WaitLimit.h"

#include <QDateTime>

#include <unistd.h>

// The exchange, as the service and the users' habits expect it:
// - One connection, reused until the server closes it or a reply says "Connection: close"
//   (or "Proxy-Connection: close"). A connection the server closed while idle is noticed
//   before the next request, and a new one is opened.
// - Success is a 2xx reply without a Location line; any other reply fails with its status
//   line as the message, after its body has been read and dropped.
// - The reply is read as HttpReplyParser frames it; the body is never unpacked.
// - Optionally a time-out for every step, and a signal that stops a request in flight.
// - Text: UTF-8 when Content-Type names it, else one char per byte (Latin-1).
// - Cookies from every reply, failed ones included, kept in memory only.

namespace {

constexpr qsizetype ReceiveSize = 65536;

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
    QByteArray input;        // received on the connection and not yet taken by a reply
    bool peerClosed = false; // the server has closed the connection
    int timeoutMs = -1;
    const StopSignal* stop = nullptr;
    bool shortBodyFails = false;

    ~Private() { close(); }

    // For one step; each wait for reply bytes is a step of its own.
    WaitLimit limit() const { return WaitLimit(timeoutMs, stop); }

    void close() {
        stream.reset();
        input.clear();
        peerClosed = false;
    }

    // True when the server has closed or reset the connection, or sent bytes nobody asked
    // for, which would be taken for the start of the next reply.
    bool spoiled() const { return !input.isEmpty() || stream->spoiled(); }

    void connect(const HttpTarget& target) {
        if (stream && (target.host != connectedHost || target.port != connectedPort ||
                       target.tls != connectedTls || spoiled()))
            close();
        if (stream)
            return;
        const int fd = connector->connectTo(target.host, target.port, limit());
        if (target.tls) {
            if (!tlsContext) {
                try {
                    tlsContext = Tls::MakeContext(tlsSettings);
                } catch (...) {
                    ::close(fd);
                    throw;
                }
            }
            stream = Tls::OpenStream(fd, target.host, tlsContext, limit());
        } else {
            stream = Sockets::OpenStream(fd);
        }
        ++opened;
        connectedHost = target.host;
        connectedPort = target.port;
        connectedTls = target.tls;
    }

    // Receives more into input; notes when the server has closed the connection.
    void receive() {
        const qsizetype had = input.size();
        input.resize(had + ReceiveSize);
        qsizetype n = 0;
        try {
            n = stream->receive(input.data() + had, ReceiveSize, limit());
        } catch (...) {
            input.resize(had);
            throw;
        }
        input.resize(had + n);
        peerClosed = n == 0;
    }

    // Reads until the parser has the whole reply; cookies are stored as soon as its header
    // lines are complete, so that a reply that fails afterwards still sets them.
    HttpReply read(const HttpTarget& target, const QByteArray& path) {
        HttpReplyParser parser;
        bool stored = false;
        for (;;) {
            const HttpReplyParser::State state = parser.parse(input, peerClosed);
            if (!stored && parser.headComplete()) {
                storeCookies(parser.reply(), target, path);
                stored = true;
            }
            if (state == HttpReplyParser::State::Complete)
                break;
            if (state == HttpReplyParser::State::Failed)
                throw parser.failure();
            // What the parser has taken, once it is much, goes: a long chunked body is
            // then held once, in the reply.
            if (parser.taken() >= ReceiveSize && parser.taken() * 2 >= input.size()) {
                input.remove(0, parser.taken());
                parser.drop(parser.taken());
            }
            receive();
        }
        input.remove(0, parser.taken());
        return parser.takeReply();
    }

    void storeCookies(const HttpReply& reply, const HttpTarget& target, const QByteArray& path) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (const HttpHeader& header : reply.headers) {
            if (header.named("Set-Cookie") || header.named("Set-Cookie2"))
                cookies.store(header.value, target.host, path, now);
        }
    }
};

HttpClient::HttpClient(QObject* parent) : QObject(parent), d(std::make_unique<Private>()) {}

HttpClient::~HttpClient() = default;

QString HttpClient::Get(const QString& url) {
    const HttpTarget target = Http::TargetFromUrl(url);
    const QByteArray path = Http::CookiePath(target);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    d->cookies.dropExpired(now);
    const QByteArray request =
        Http::Request(target, d->cookies.cookieLine(target.host, path, target.tls, now));

    d->connect(target);
    HttpReply reply;
    try {
        d->stream->sendAll(request.constData(), request.size(), d->limit());
        reply = d->read(target, path);
    } catch (const Failure&) {
        d->close();
        throw;
    }
    if (!reply.keepOpen)
        d->close();

    if (!reply.success()) {
        const HttpHeader* location = reply.header("Location");
        const HttpHeader* retryAfter = reply.header("Retry-After");
        throw HttpFailure::status(reply.statusLine, reply.status,
                                  location ? location->value : QByteArray(),
                                  retryAfter ? retryAfter->value : QByteArray());
    }
    if (reply.bodyCutShort && d->shortBodyFails)
        throw HttpFailure::closed(HttpFailure::Kind::BodyCutShort);
    const HttpHeader* contentType = reply.header("Content-Type");
    if (contentType && Http::CharsetIsUtf8(contentType->value))
        return QString::fromUtf8(reply.body);
    return QString::fromLatin1(reply.body);
}

void HttpClient::setConnector(std::unique_ptr<HttpConnector> connector) {
    d->close();
    d->connector = connector ? std::move(connector) : std::make_unique<PosixHttpConnector>();
}

void HttpClient::setTimeout(int milliseconds) {
    d->timeoutMs = milliseconds;
}

void HttpClient::setStopSignal(const StopSignal* stop) {
    d->stop = stop;
}

void HttpClient::setShortBodyFails(bool fails) {
    d->shortBodyFails = fails;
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
