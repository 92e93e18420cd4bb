#pragma once

#include "core/Failure.h"

#include <QByteArray>

// Failures of the exchange that a caller may want to tell apart (to try again, say).
// The message stays exactly what the window shows.

// A reply that is not a success: the message is its status line.
class HttpStatusFailure : public Failure {
public:
    HttpStatusFailure(const QByteArray& statusLine, int status, QByteArray retryAfter)
        : Failure(QString::fromLatin1(statusLine)), m_status(status),
          m_retryAfter(std::move(retryAfter)) {}

    int status() const noexcept { return m_status; }
    // The reply's Retry-After value, empty where it has none.
    const QByteArray& retryAfter() const noexcept { return m_retryAfter; }

private:
    int m_status;
    QByteArray m_retryAfter;
};

// A socket error, with its Windows Sockets number (10054 a reset, 10061 refused).
class SocketFailure : public Failure {
public:
    SocketFailure(QString message, int code) : Failure(std::move(message)), m_code(code) {}

    int code() const noexcept { return m_code; }

private:
    int m_code;
};
