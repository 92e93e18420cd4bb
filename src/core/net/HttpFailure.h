#pragma once

#include "core/Failure.h"
#include "core/net/SocketError.h"

#include <QByteArray>

// A failed GET. The message is what the window shows; the kind, and the details that go
// with it, let a caller decide what to do (try again, give up, stop) without reading the
// message. Every text of the exchange's failures is composed here.
class HttpFailure : public Failure {
public:
    enum class Kind {
        Url,                     // the URL names no HTTP or HTTPS host and port
        NameResolution,          // socketError(): HostNotFound, TryAgain (may work later), ...
        Socket,                  // connecting, sending or receiving failed: socketError()
        Tls,                     // the TLS handshake, the certificate check or a record failed
        TimedOut,                // the client's time-out passed (socketError() is TimedOut)
        Stopped,                 // stopped from outside while it waited
        ClosedBeforeStatusLine,  // closed by the server before the status line was complete
        ClosedInsideHead,        // closed by the server among the header lines
        ClosedInsideChunkedBody, // closed by the server inside a chunked body or its trailer
        BodyCutShort,            // closed before the Content-Length body was complete
        LineTooLong,             // a status, header or chunk-size line over the limit
        Status,                  // not a success: status(), location(), retryAfter()
    };

    Kind kind() const noexcept { return m_kind; }
    // For NameResolution, Socket and TimedOut; a number without a name is 10000 + errno.
    SocketError socketError() const noexcept { return m_socketError; }
    // For Status: the status code (-1 where the status line has none), and the values
    // of the reply's Location and Retry-After header lines, empty where it has none.
    int status() const noexcept { return m_status; }
    const QByteArray& location() const noexcept { return m_location; }
    const QByteArray& retryAfter() const noexcept { return m_retryAfter; }

    // "Unknown Protocol", "Invalid port: 8o".
    static HttpFailure url(QString message);
    // What getaddrinfo() returned; err is errno, used for EAI_SYSTEM.
    static HttpFailure nameResolution(int result, int err);
    static HttpFailure hostNotFound();
    // An errno value left by a socket call.
    static HttpFailure socket(int err);
    static HttpFailure socket(SocketError error);
    // "Error connecting with SSL.", and CR LF and the detail where there is one.
    static HttpFailure tls(const QString& detail);
    static HttpFailure timedOut();
    static HttpFailure stopped();
    // One of the Closed kinds or BodyCutShort: "Connection Closed Gracefully."
    static HttpFailure closed(Kind kind);
    static HttpFailure lineTooLong();
    // The message is the status line as received.
    static HttpFailure status(const QByteArray& statusLine, int status, QByteArray location,
                              QByteArray retryAfter);

private:
    HttpFailure(Kind kind, QString message, SocketError error = {})
        : Failure(std::move(message)), m_kind(kind), m_socketError(error) {}

    Kind m_kind;
    SocketError m_socketError{};
    int m_status = 0;
    QByteArray m_location;
    QByteArray m_retryAfter;
};
