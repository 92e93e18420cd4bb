#include "core/net/HttpSocket.h"

#include "core/net/HttpFailure.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace {

const char* windowsSocketsText(int code) {
    switch (code) {
    case 10013:
        return "Access denied.";
    case 10050:
        return "Network is down.";
    case 10051:
        return "Network is unreachable.";
    case 10052:
        return "Net dropped connection or reset.";
    case 10053:
        return "Software caused connection abort.";
    case 10054:
        return "Connection reset by peer.";
    case 10055:
        return "No buffer space available.";
    case 10060:
        return "Connection timed out.";
    case 10061:
        return "Connection refused.";
    case 10064:
        return "Host is down.";
    case 10065:
        return "No route to host.";
    case 11001:
        return "Host not found.";
    default:
        return "";
    }
}

// 0 where errno has no Windows Sockets counterpart.
int windowsSocketsCode(int err) {
    switch (err) {
    case ECONNREFUSED:
        return 10061;
    case ETIMEDOUT:
        return 10060;
    case EHOSTUNREACH:
        return 10065;
    case ENETUNREACH:
        return 10051;
    case ENETDOWN:
        return 10050;
    case EHOSTDOWN:
        return 10064;
    case ECONNRESET:
    case EPIPE: // sending after the peer reset or closed; Windows reports a reset there
        return 10054;
    case ECONNABORTED:
        return 10053;
    case ENOBUFS:
    case ENOMEM:
        return 10055;
    case EACCES:
    case EPERM:
        return 10013;
    case ENETRESET:
        return 10052;
    default:
        return 0;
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
    return QString::asprintf("Socket Error # %d\r\n%s", code, windowsSocketsText(code));
}

QString socketErrorMessageForErrno(int err) {
    if (const int code = windowsSocketsCode(err))
        return socketErrorMessage(code);
    // No Windows counterpart: 10000 + errno with the system's English text. The
    // untranslated text keeps the message the same whatever the user's locale.
    const char* text = ::strerrordesc_np(err);
    return QString::asprintf("Socket Error # %d\r\n%s.", 10000 + err,
                             text ? text : "Unknown error");
}

int socketErrorCodeForErrno(int err) {
    const int code = windowsSocketsCode(err);
    return code ? code : 10000 + err;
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
        return socketErrorMessage(11001);
    case EAI_AGAIN:
        return socketErrorMessage(11002);
    case EAI_FAIL:
        return socketErrorMessage(11003);
    case EAI_MEMORY:
        return socketErrorMessage(10055);
    case EAI_SYSTEM:
        return socketErrorMessageForErrno(err);
    default:
        return socketErrorMessage(11004);
    }
}

int PosixHttpConnector::connectTo(const QByteArray& host, quint16 port) {
    // An empty name would make getaddrinfo() pick the local host.
    if (host.isEmpty())
        throw Failure(socketErrorMessage(11001));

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
