#pragma once

#include <QByteArray>

#include <netdb.h>
#include <sys/socket.h>

class WaitLimit;

// Opens the TCP connection for a request. The client takes it through this seam so that
// tests can stand in for name resolution and routing.
class HttpConnector {
public:
    virtual ~HttpConnector() = default;
    // Returns a connected stream socket; its waits (name resolution included) go through
    // limit. Throws HttpFailure.
    virtual int connectTo(const QByteArray& host, quint16 port, const WaitLimit& limit) = 0;
};

// IPv4 only: getaddrinfo(), then connect() to each address in turn. Without a bound in
// the limit it has no time-out of its own: a connect lasts as long as the system's attempt.
class PosixHttpConnector : public HttpConnector {
public:
    int connectTo(const QByteArray& host, quint16 port, const WaitLimit& limit) override;

protected:
    // Seams for tests. resolve() returns what getaddrinfo() returns, and a result that
    // freeaddrinfo() can release; connectSocket() is connect() on a socket that does not
    // block: 0, or -1 with errno set (EINPROGRESS while it goes on).
    virtual int resolve(const char* host, const char* service, const addrinfo* hints,
                        addrinfo** result, const WaitLimit& limit);
    virtual int connectSocket(int fd, const sockaddr* address, socklen_t length);
};
