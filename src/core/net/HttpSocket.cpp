#include "core/net/HttpSocket.h"

#include "core/net/HttpFailure.h"
#include "core/net/SocketError.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace {

// Where errno has a Windows Sockets counterpart.
std::optional<SocketError> windowsSocketsError(int err) {
    switch (err) {
    case ECONNREFUSED:
        return SocketError::ConnectionRefused;
    case ETIMEDOUT:
        return SocketError::TimedOut;
    case EHOSTUNREACH:
        return SocketError::HostUnreachable;
    case ENETUNREACH:
        return SocketError::NetworkUnreachable;
    case ENETDOWN:
        return SocketError::NetworkDown;
    case EHOSTDOWN:
        return SocketError::HostDown;
    case ECONNRESET:
    case EPIPE: // sending after the peer reset or closed; Windows reports a reset there
        return SocketError::ConnectionReset;
    case ECONNABORTED:
        return SocketError::ConnectionAborted;
    case ENOBUFS:
    case ENOMEM:
        return SocketError::NoBufferSpace;
    case EACCES:
    case EPERM:
        return SocketError::AccessDenied;
    case ENETRESET:
        return SocketError::NetworkReset;
    default:
        return std::nullopt;
    }
}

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

QString socketErrorMessage(int code) {
    const std::string_view text = SocketErrorText(code);
    return QStringLiteral("Socket Error # %1\r\n").arg(code) +
           QString::fromLatin1(text.data(), qsizetype(text.size()));
}

QString socketErrorMessage(SocketError error) {
    return socketErrorMessage(static_cast<int>(error));
}

QString socketErrorMessageForErrno(int err) {
    if (const auto error = windowsSocketsError(err))
        return socketErrorMessage(*error);
    // No Windows counterpart: 10000 + errno with the system's English text. The
    // untranslated text keeps the message the same whatever the user's locale.
    const char* text = ::strerrordesc_np(err);
    return QString::asprintf("Socket Error # %d\r\n%s.", 10000 + err,
                             text ? text : "Unknown error");
}

int socketErrorCodeForErrno(int err) {
    const auto error = windowsSocketsError(err);
    return error ? static_cast<int>(*error) : 10000 + err;
}

void throwSocketError(int err) {
    throw SocketFailure(socketErrorMessageForErrno(err), socketErrorCodeForErrno(err));
}

QString socketErrorMessageForAddrInfo(int result, int err) {
    switch (result) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
        return socketErrorMessage(SocketError::HostNotFound);
    case EAI_AGAIN:
        return socketErrorMessage(SocketError::TryAgain);
    case EAI_FAIL:
        return socketErrorMessage(SocketError::NoRecovery);
    case EAI_MEMORY:
        return socketErrorMessage(SocketError::NoBufferSpace);
    case EAI_SYSTEM:
        return socketErrorMessageForErrno(err);
    default:
        return socketErrorMessage(SocketError::NoData);
    }
}

int PosixHttpConnector::connectTo(const QByteArray& host, quint16 port) {
    // An empty name would make getaddrinfo() pick the local host.
    if (host.isEmpty())
        throw Failure(socketErrorMessage(SocketError::HostNotFound));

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
        throw Failure(socketErrorMessageForAddrInfo(result, errno));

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
    throwSocketError(err);
}

int PosixHttpConnector::resolve(const char* host, const char* service, const addrinfo* hints,
                                addrinfo** result) {
    return ::getaddrinfo(host, service, hints, result);
}

int PosixHttpConnector::connectSocket(int fd, const sockaddr* address, socklen_t length) {
    return ::connect(fd, address, length);
}
