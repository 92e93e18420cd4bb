#include "core/net/HttpFailure.h"

// The texts the exchange's failures have always had, in the words of the HTTP component
// the program's users know.
namespace {

const char* const ClosedGracefully = "Connection Closed Gracefully.";
const char* const LineTooLong = "Max line length exceeded.";
const char* const TlsFailed = "Error connecting with SSL.";

} // namespace

HttpFailure HttpFailure::url(QString message) {
    return HttpFailure(Kind::Url, std::move(message));
}

HttpFailure HttpFailure::nameResolution(int result, int err) {
    HttpFailure failure(Kind::NameResolution, Sockets::ErrorMessageForAddrInfo(result, err));
    failure.m_socketError = Sockets::ErrorForAddrInfo(result, err);
    return failure;
}

HttpFailure HttpFailure::hostNotFound() {
    HttpFailure failure(Kind::NameResolution, Sockets::ErrorMessage(SocketError::HostNotFound));
    failure.m_socketError = SocketError::HostNotFound;
    return failure;
}

HttpFailure HttpFailure::socket(int err) {
    HttpFailure failure(Kind::Socket, Sockets::ErrorMessageForErrno(err));
    failure.m_socketError = Sockets::ErrorForErrno(err);
    return failure;
}

HttpFailure HttpFailure::socket(SocketError error) {
    HttpFailure failure(Kind::Socket, Sockets::ErrorMessage(error));
    failure.m_socketError = error;
    return failure;
}

HttpFailure HttpFailure::tls(const QString& detail) {
    QString message = QString::fromLatin1(TlsFailed);
    if (!detail.isEmpty())
        message += QStringLiteral("\r\n") + detail;
    return HttpFailure(Kind::Tls, message);
}

HttpFailure HttpFailure::timedOut() {
    HttpFailure failure(Kind::TimedOut, Sockets::ErrorMessage(SocketError::TimedOut));
    failure.m_socketError = SocketError::TimedOut;
    return failure;
}

HttpFailure HttpFailure::stopped() {
    HttpFailure failure(Kind::Stopped, Sockets::ErrorMessage(SocketError::Interrupted));
    failure.m_socketError = SocketError::Interrupted;
    return failure;
}

HttpFailure HttpFailure::closed(Kind kind) {
    return HttpFailure(kind, QString::fromLatin1(ClosedGracefully));
}

HttpFailure HttpFailure::lineTooLong() {
    return HttpFailure(Kind::LineTooLong, QString::fromLatin1(LineTooLong));
}

HttpFailure HttpFailure::status(const QByteArray& statusLine, int status, QByteArray location,
                                QByteArray retryAfter) {
    HttpFailure failure(Kind::Status, QString::fromLatin1(statusLine));
    failure.m_status = status;
    failure.m_location = std::move(location);
    failure.m_retryAfter = std::move(retryAfter);
    return failure;
}
