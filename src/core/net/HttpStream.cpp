#include "core/net/HttpStream.h"

#include "core/net/HttpFailure.h"
#include "core/net/WaitLimit.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The socket blocks: a wait without a bound is one blocking call, as cheap as it gets.
// With a bound the stream waits first and then takes what is there without blocking.
class SocketStream : public HttpStream {
public:
    explicit SocketStream(int fd) : m_fd(fd) { Sockets::SetBlocking(fd, true); }
    ~SocketStream() override { ::close(m_fd); }

    void sendAll(const char* data, qsizetype size, const WaitLimit& limit) override {
        const int flags = MSG_NOSIGNAL | (limit.bounded() ? MSG_DONTWAIT : 0);
        qsizetype sent = 0;
        while (sent < size) {
            limit.check();
            const ssize_t n = ::send(m_fd, data + sent, size_t(size - sent), flags);
            if (n >= 0)
                sent += n;
            else if (errno == EAGAIN || errno == EWOULDBLOCK)
                limit.wait(m_fd, POLLOUT);
            else if (errno != EINTR)
                throw HttpFailure::socket(errno);
        }
    }

    qsizetype receive(char* data, qsizetype size, const WaitLimit& limit) override {
        for (;;) {
            if (limit.bounded())
                limit.wait(m_fd, POLLIN);
            const ssize_t n = ::recv(m_fd, data, size_t(size), limit.bounded() ? MSG_DONTWAIT : 0);
            if (n >= 0)
                return n;
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                throw HttpFailure::socket(errno);
        }
    }

    bool spoiled() override {
        if (!Sockets::Readable(m_fd))
            return false;
        char byte;
        const ssize_t peeked = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return !(peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
    }

private:
    int m_fd;
};

} // namespace

namespace Sockets {

std::unique_ptr<HttpStream> OpenStream(int fd) {
    return std::make_unique<SocketStream>(fd);
}

void SetBlocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && bool(flags & O_NONBLOCK) == blocking)
        ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

bool Readable(int fd) {
    pollfd watched{fd, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&watched, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready != 0;
}

} // namespace Sockets
