#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// The byte stream a request goes out on: a plain connected socket, or TLS on top of one.
// Every failure is thrown as Failure with the message the user sees.
class HttpStream {
public:
    virtual ~HttpStream() = default;
    virtual void sendAll(const char* data, qsizetype size) = 0;
    // Up to size bytes; 0 when the peer has closed the stream.
    virtual qsizetype receive(char* data, qsizetype size) = 0;
    // The peer has closed or reset the stream, or sent bytes nobody asked for.
    virtual bool spoiled() = 0;
};

// Takes over the connected socket fd and closes it.
std::unique_ptr<HttpStream> openSocketStream(int fd);

// What TLS checks a server against.
struct TlsSettings {
    // PEM file of the certificate authorities to trust; empty for the system's store.
    QString caFile;
};

class TlsContext;

// Shared setup of the TLS connections of one client: TLS 1.2 or newer, the peer's
// certificate checked against the trusted authorities.
std::shared_ptr<TlsContext> makeTlsContext(const TlsSettings& settings);

// Takes over the connected socket fd, and runs the handshake with SNI for host and a
// check of the certificate for host (a name, or an IPv4 address). Throws Failure when
// the handshake or the check fails; the socket is closed then.
std::unique_ptr<HttpStream> openTlsStream(int fd, const QByteArray& host,
                                          const std::shared_ptr<TlsContext>& context);
