#include "core/net/HttpConnector.h"

#include "core/net/HttpFailure.h"
#include "core/net/WaitLimit.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// One getaddrinfo() on a thread of its own, so that the caller can stop waiting for it:
// getaddrinfo() itself takes no time-out and cannot be interrupted. A lookup given up on
// finishes alone and frees what it found.
struct Lookup {
    std::string host;
    std::string service;
    addrinfo hints{};
    int done[2] = {-1, -1}; // readable once it has finished

    std::mutex mutex;
    int result = 0;
    int err = 0;
    addrinfo* found = nullptr;

    ~Lookup() {
        if (found)
            ::freeaddrinfo(found);
        ::close(done[0]);
        ::close(done[1]);
    }

    void run() {
        errno = 0;
        addrinfo* list = nullptr;
        const int returned = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        const int saved = errno;
        {
            std::lock_guard lock(mutex);
            result = returned;
            err = saved;
            found = list;
        }
        const char byte = 1;
        while (::write(done[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }
};

int boundedGetAddrInfo(const char* host, const char* service, const addrinfo* hints,
                       addrinfo** result, const WaitLimit& limit) {
    auto lookup = std::make_shared<Lookup>();
    lookup->host = host;
    lookup->service = service;
    lookup->hints = *hints;
    if (::pipe2(lookup->done, O_CLOEXEC | O_NONBLOCK) != 0)
        return ::getaddrinfo(host, service, hints, result);
    try {
        std::thread([lookup] { lookup->run(); }).detach();
    } catch (const std::system_error&) { // no thread to be had: wait as without a bound
        return ::getaddrinfo(host, service, hints, result);
    }
    limit.wait(lookup->done[0], POLLIN);
    std::lock_guard lock(lookup->mutex);
    *result = std::exchange(lookup->found, nullptr);
    errno = lookup->err;
    return lookup->result;
}

// The outcome of a connect that went on in the background: 0, or -1 with errno set.
int finishConnect(int fd, const WaitLimit& limit) {
    limit.wait(fd, POLLOUT);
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

int PosixHttpConnector::connectTo(const QByteArray& host, quint16 port, const WaitLimit& limit) {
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
    const int result = resolve(host.constData(), service.constData(), &hints, &found, limit);
    if (result != 0)
        throw HttpFailure::nameResolution(result, errno);
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);

    int err = ECONNREFUSED;
    for (const addrinfo* address = found; address; address = address->ai_next) {
        const int fd =
            ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                     address->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int connected;
        try {
            connected = connectSocket(fd, address->ai_addr, address->ai_addrlen);
            if (connected != 0 && (errno == EINPROGRESS || errno == EINTR))
                connected = finishConnect(fd, limit);
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (connected == 0) {
            // A request is one send; a long one must not wait for the ACK of its first part.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        err = errno;
        ::close(fd);
    }
    throw HttpFailure::socket(err);
}

int PosixHttpConnector::resolve(const char* host, const char* service, const addrinfo* hints,
                                addrinfo** result, const WaitLimit& limit) {
    if (!limit.bounded())
        return ::getaddrinfo(host, service, hints, result);
    return boundedGetAddrInfo(host, service, hints, result, limit);
}

int PosixHttpConnector::connectSocket(int fd, const sockaddr* address, socklen_t length) {
    return ::connect(fd, address, length);
}
