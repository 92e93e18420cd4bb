#include "core/net/TlsStream.h"

#include "core/net/HttpFailure.h"
#include "core/net/WaitLimit.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace {

// The first error OpenSSL queued for this thread, as text; the queue is emptied.
QString openSslError() {
    const unsigned long code = ::ERR_get_error();
    ::ERR_clear_error();
    if (code == 0)
        return QString();
    const char* reason = ::ERR_reason_error_string(code);
    return QString::fromLatin1(reason ? reason : "unknown error");
}

} // namespace

class TlsContext {
public:
    explicit TlsContext(const TlsSettings& settings) : m_ctx(::SSL_CTX_new(::TLS_client_method())) {
        if (!m_ctx)
            throw HttpFailure::tls(openSslError());
        ::SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
        ::SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
        // A server that ends a body by closing without close_notify is common; the body
        // is framed by HTTP, so the missing alert is no truncation attack here.
        ::SSL_CTX_set_options(m_ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
        const bool loaded =
            settings.caFile.isEmpty()
                ? ::SSL_CTX_set_default_verify_paths(m_ctx) == 1
                : ::SSL_CTX_load_verify_locations(
                      m_ctx, QFile::encodeName(settings.caFile).constData(), nullptr) == 1;
        if (!loaded) {
            const QString detail = openSslError();
            ::SSL_CTX_free(m_ctx);
            throw HttpFailure::tls(detail);
        }
    }
    ~TlsContext() { ::SSL_CTX_free(m_ctx); }
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* get() const { return m_ctx; }

private:
    SSL_CTX* m_ctx;
};

namespace {

class TlsStream : public HttpStream {
public:
    TlsStream(int fd, SSL* ssl, std::shared_ptr<TlsContext> context)
        : m_fd(fd), m_ssl(ssl), m_context(std::move(context)) {}
    ~TlsStream() override {
        ::SSL_free(m_ssl);
        ::close(m_fd);
    }

    void sendAll(const char* data, qsizetype size, const WaitLimit& limit) override {
        qsizetype sent = 0;
        while (sent < size) {
            limit.check();
            errno = 0;
            const int n =
                ::SSL_write(m_ssl, data + sent, int(qMin<qsizetype>(size - sent, 1 << 30)));
            if (n > 0)
                sent += n;
            else
                waitOrFail(n, limit);
        }
    }

    qsizetype receive(char* data, qsizetype size, const WaitLimit& limit) override {
        for (;;) {
            limit.check();
            errno = 0;
            const int n = ::SSL_read(m_ssl, data, int(qMin<qsizetype>(size, 1 << 30)));
            if (n > 0)
                return n;
            const int error = ::SSL_get_error(m_ssl, n);
            if (error == SSL_ERROR_ZERO_RETURN)
                return 0;
            if (error == SSL_ERROR_SYSCALL && errno == 0 && ::ERR_peek_error() == 0)
                return 0; // closed without a word
            waitOrFail(n, limit);
        }
    }

    bool spoiled() override {
        if (::SSL_pending(m_ssl) > 0)
            return true;
        if (!Sockets::Readable(m_fd))
            return false;
        // Records may be only TLS housekeeping (session tickets); a peek, which does not
        // wait on the socket, tells them from data and from a close.
        char byte;
        const int n = ::SSL_peek(m_ssl, &byte, 1);
        const int error = n > 0 ? SSL_ERROR_NONE : ::SSL_get_error(m_ssl, n);
        ::ERR_clear_error();
        return error != SSL_ERROR_WANT_READ;
    }

private:
    // Waits for the socket where OpenSSL wants to read or write more; everything else is
    // the stream's end.
    void waitOrFail(int result, const WaitLimit& limit) {
        const int error = ::SSL_get_error(m_ssl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            ::ERR_clear_error();
            limit.wait(m_fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT);
            return;
        }
        if (error == SSL_ERROR_SYSCALL && errno != 0) {
            ::ERR_clear_error();
            throw HttpFailure::socket(errno);
        }
        throw HttpFailure::tls(openSslError());
    }

    int m_fd;
    SSL* m_ssl;
    std::shared_ptr<TlsContext> m_context;
};

} // namespace

namespace Tls {

std::shared_ptr<TlsContext> MakeContext(const TlsSettings& settings) {
    return std::make_shared<TlsContext>(settings);
}

std::unique_ptr<HttpStream> OpenStream(int fd, const QByteArray& host,
                                       const std::shared_ptr<TlsContext>& context,
                                       const WaitLimit& limit) {
    Sockets::SetBlocking(fd, false);
    ::ERR_clear_error();
    SSL* ssl = ::SSL_new(context->get());
    if (!ssl) {
        ::close(fd);
        throw HttpFailure::tls(openSslError());
    }
    // From here the stream owns both, also when the handshake fails.
    auto stream = std::make_unique<TlsStream>(fd, ssl, context);
    ::SSL_set_fd(ssl, fd);
    in_addr address{};
    const bool numeric = ::inet_pton(AF_INET, host.constData(), &address) == 1;
    if (numeric) {
        ::X509_VERIFY_PARAM_set1_ip_asc(::SSL_get0_param(ssl), host.constData());
    } else {
        ::SSL_set_tlsext_host_name(ssl, host.constData());
        ::SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        ::SSL_set1_host(ssl, host.constData());
    }
    for (;;) {
        limit.check();
        errno = 0;
        const int result = ::SSL_connect(ssl);
        if (result == 1)
            return stream;
        const int error = ::SSL_get_error(ssl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            ::ERR_clear_error();
            limit.wait(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT);
            continue;
        }
        const long verified = ::SSL_get_verify_result(ssl);
        if (verified != X509_V_OK) {
            ::ERR_clear_error();
            throw HttpFailure::tls(QStringLiteral("certificate verify failed: ") +
                                   QString::fromLatin1(::X509_verify_cert_error_string(verified)));
        }
        if (error == SSL_ERROR_SYSCALL && errno != 0) {
            ::ERR_clear_error();
            throw HttpFailure::socket(errno);
        }
        throw HttpFailure::tls(openSslError());
    }
}

} // namespace Tls
