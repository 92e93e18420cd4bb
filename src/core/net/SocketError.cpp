#include "core/net/SocketError.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <optional>

namespace {

// Where errno has a Windows Sockets counterpart.
std::optional<SocketError> windowsSocketsError(int err) {
    switch (err) {
    case EINTR:
        return SocketError::Interrupted;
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

} // namespace

namespace Sockets {

QString ErrorMessage(SocketError error) {
    const int code = static_cast<int>(error);
    const std::string_view text = ErrorText(code);
    return QStringLiteral("Socket Error # %1\r\n").arg(code) +
           QString::fromLatin1(text.data(), qsizetype(text.size()));
}

SocketError ErrorForErrno(int err) {
    const auto error = windowsSocketsError(err);
    return error ? *error : SocketError(10000 + err);
}

QString ErrorMessageForErrno(int err) {
    if (const auto error = windowsSocketsError(err))
        return ErrorMessage(*error);
    // No Windows counterpart: 10000 + errno with the system's English text. The
    // untranslated text keeps the message the same whatever the user's locale.
    const char* text = ::strerrordesc_np(err);
    return QString::asprintf("Socket Error # %d\r\n%s.", 10000 + err,
                             text ? text : "Unknown error");
}

SocketError ErrorForAddrInfo(int result, int err) {
    switch (result) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
        return SocketError::HostNotFound;
    case EAI_AGAIN:
        return SocketError::TryAgain;
    case EAI_FAIL:
        return SocketError::NoRecovery;
    case EAI_MEMORY:
        return SocketError::NoBufferSpace;
    case EAI_SYSTEM:
        return ErrorForErrno(err);
    default:
        return SocketError::NoData;
    }
}

QString ErrorMessageForAddrInfo(int result, int err) {
    if (result == EAI_SYSTEM)
        return ErrorMessageForErrno(err);
    return ErrorMessage(ErrorForAddrInfo(result, err));
}

} // namespace Sockets
