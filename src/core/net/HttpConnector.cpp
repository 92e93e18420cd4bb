#include "core/net/HttpConnector.h"

#include "core/net/HttpFailure.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace {

int waitForConnect(int fd) {
    // An interrupted connect() goes on in the background; its outcome shows once the
    // socket becomes writable.
    pollfd watched{fd, POLLOUT, 0};
    while (::poll(&watched, 1, -1) < 0) {
        if (errno != EINTR)
            return -1;
    }
    int err = 0;
    socklen_t length = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0)
        return -1;
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

} // namespace

int PosixHttpConnector::connectTo(const QByteArray& host, quint16 port) {
    // An empty name would make getaddrinfo() pick the local host.
    if (host.isEmpty())
        throw HttpFailure::hostNotFound();

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port);
    errno = 0;
    const int result = resolve(host.constData(), service.constData(), &hints, &found);
    if (result != 0)
        throw HttpFailure::nameResolution(result, errno);

    int err = ECONNREFUSED;
    for (const addrinfo* address = found; address; address = address->ai_next) {
        const int fd =
            ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int connected = connectSocket(fd, address->ai_addr, address->ai_addrlen);
        if (connected != 0 && errno == EINTR)
            connected = waitForConnect(fd);
        if (connected == 0) {
            ::freeaddrinfo(found);
            // A request is one send; a long one must not wait for the ACK of its first part.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        err = errno;
        ::close(fd);
    }
    ::freeaddrinfo(found);
    throw HttpFailure::socket(err);
}

int PosixHttpConnector::resolve(const char* host, const char* service, const addrinfo* hints,
                                addrinfo** result) {
    return ::getaddrinfo(host, service, hints, result);
}

int PosixHttpConnector::connectSocket(int fd, const sockaddr* address, socklen_t length) {
    return ::connect(fd, address, length);
}
