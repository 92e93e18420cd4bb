#pragma once

#include <QByteArray>

#include <netdb.h>
#include <sys/socket.h>

// Opens the TCP connection for a request. The client takes it through this seam so that
// tests can stand in for name resolution and routing.
class HttpConnector {
public:
    virtual ~HttpConnector() = default;
    // Returns a connected, blocking stream socket; throws HttpFailure.
    virtual int connectTo(const QByteArray& host, quint16 port) = 0;
};

// IPv4 only: getaddrinfo(), then connect() to each address in turn. No time-out of its
// own: a connect lasts as long as the system's attempt.
class PosixHttpConnector : public HttpConnector {
public:
    int connectTo(const QByteArray& host, quint16 port) override;

protected:
    // Seams for tests. resolve() returns what getaddrinfo() returns, and a result that
    // freeaddrinfo() can release; connectSocket() returns 0, or -1 with errno set.
    virtual int resolve(const char* host, const char* service, const addrinfo* hints,
                        addrinfo** result);
    virtual int connectSocket(int fd, const sockaddr* address, socklen_t length);
};
