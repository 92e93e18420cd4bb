#include "core/net/HttpStream.h"

#include "core/net/HttpFailure.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class SocketStream : public HttpStream {
public:
    explicit SocketStream(int fd) : m_fd(fd) {}
    ~SocketStream() override { ::close(m_fd); }

    void sendAll(const char* data, qsizetype size) override {
        qsizetype sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(m_fd, data + sent, size_t(size - sent), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw HttpFailure::socket(errno);
            sent += n;
        }
    }

    qsizetype receive(char* data, qsizetype size) override {
        ssize_t n;
        do
            n = ::recv(m_fd, data, size_t(size), 0);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            throw HttpFailure::socket(errno);
        return n;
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

bool Readable(int fd) {
    pollfd watched{fd, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&watched, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready != 0;
}

} // namespace Sockets
