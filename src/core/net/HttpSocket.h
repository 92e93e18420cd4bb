#pragma once

#include <QByteArray>
#include <QString>

#include "core/net/SocketError.h"

#include <netdb.h>
#include <sys/socket.h>

// Socket failures read as users of the program know them from Windows:
// "Socket Error # N" CR LF and the Windows Sockets text for N.

// The message for a Windows Sockets error number; the text is empty for numbers
// Windows gives none.
QString socketErrorMessage(int code);
QString socketErrorMessage(SocketError error);
// The message for an errno value left by a socket call.
QString socketErrorMessageForErrno(int err);
// The Windows Sockets number for an errno value: its counterpart, else 10000 + errno.
int socketErrorCodeForErrno(int err);
// The failure for an errno value left by a socket call.
[[noreturn]] void throwSocketError(int err);
// The message for a getaddrinfo() result; err is errno, used for EAI_SYSTEM.
QString socketErrorMessageForAddrInfo(int result, int err);

// Opens the TCP connection for a request. The client takes it through this seam so that
// tests can stand in for name resolution and routing.
class HttpConnector {
public:
    virtual ~HttpConnector() = default;
    // Returns a connected, blocking stream socket; throws Failure.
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
