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
    return HttpFailure(Kind::NameResolution, Sockets::ErrorMessageForAddrInfo(result, err),
                       Sockets::ErrorForAddrInfo(result, err));
}

HttpFailure HttpFailure::hostNotFound() {
    return HttpFailure(Kind::NameResolution, Sockets::ErrorMessage(SocketError::HostNotFound),
                       SocketError::HostNotFound);
}

HttpFailure HttpFailure::socket(int err) {
    return HttpFailure(Kind::Socket, Sockets::ErrorMessageForErrno(err),
                       Sockets::ErrorForErrno(err));
}

HttpFailure HttpFailure::socket(SocketError error) {
    return HttpFailure(Kind::Socket, Sockets::ErrorMessage(error), error);
}

HttpFailure HttpFailure::tls(const QString& detail) {
    QString message = QString::fromLatin1(TlsFailed);
    if (!detail.isEmpty())
        message += QStringLiteral("\r\n") + detail;
    return HttpFailure(Kind::Tls, message);
}

HttpFailure HttpFailure::timedOut() {
    return HttpFailure(Kind::TimedOut, Sockets::ErrorMessage(SocketError::TimedOut),
                       SocketError::TimedOut);
}

// A stop ends a wait as Windows ends a blocking call that is cancelled.
HttpFailure HttpFailure::stopped() {
    return HttpFailure(Kind::Stopped, Sockets::ErrorMessage(SocketError::Interrupted),
                       SocketError::Interrupted);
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
