#include "core/net/HttpStream.h"

#include "core/net/HttpFailure.h"
#include "core/net/HttpSocket.h"
#include "core/net/OpenSsl.h"

#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool readable(int fd) {
    pollfd watched{fd, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&watched, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready != 0;
}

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
                throwSocketError(errno);
            sent += n;
        }
    }

    qsizetype receive(char* data, qsizetype size) override {
        ssize_t n;
        do
            n = ::recv(m_fd, data, size_t(size), 0);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            throwSocketError(errno);
        return n;
    }

    bool spoiled() override {
        if (!readable(m_fd))
            return false;
        char byte;
        const ssize_t peeked = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return !(peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
    }

private:
    int m_fd;
};

const char* const TlsFailed = "Error connecting with SSL.";

// Loaded by the first TLS context; every other call comes after one exists.
const OpenSsl::Api& api() {
    return *OpenSsl::Load(nullptr);
}

// The first error OpenSSL queued for this thread, as text; the queue is emptied.
QString openSslError() {
    const unsigned long code = api().ERR_get_error();
    api().ERR_clear_error();
    if (code == 0)
        return QString();
    const char* reason = api().ERR_reason_error_string(code);
    return QString::fromLatin1(reason ? reason : "unknown error");
}

[[noreturn]] void tlsFailure(const QString& detail) {
    QString message = QString::fromLatin1(TlsFailed);
    if (!detail.isEmpty())
        message += QStringLiteral("\r\n") + detail;
    throw Failure(message);
}

} // namespace

class TlsContext {
public:
    explicit TlsContext(const TlsSettings& settings) : m_ctx(newContext()) {
        if (!m_ctx)
            tlsFailure(openSslError());
        api().SSL_CTX_ctrl(m_ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
        api().SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
        // A server that ends a body by closing without close_notify is common; the body
        // is framed by HTTP, so the missing alert is no truncation attack here.
        api().SSL_CTX_set_options(m_ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
        api().SSL_CTX_ctrl(m_ctx, SSL_CTRL_MODE, SSL_MODE_AUTO_RETRY, nullptr);
        const bool loaded =
            settings.caFile.isEmpty()
                ? api().SSL_CTX_set_default_verify_paths(m_ctx) == 1
                : api().SSL_CTX_load_verify_locations(
                      m_ctx, QFile::encodeName(settings.caFile).constData(), nullptr) == 1;
        if (!loaded) {
            const QString detail = openSslError();
            api().SSL_CTX_free(m_ctx);
            tlsFailure(detail);
        }
    }
    ~TlsContext() { api().SSL_CTX_free(m_ctx); }
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* get() const { return m_ctx; }

private:
    static SSL_CTX* newContext() {
        QString missing;
        if (!OpenSsl::Load(&missing))
            tlsFailure(missing);
        return api().SSL_CTX_new(api().TLS_client_method());
    }

    SSL_CTX* m_ctx;
};

namespace {

class TlsStream : public HttpStream {
public:
    TlsStream(int fd, SSL* ssl, std::shared_ptr<TlsContext> context)
        : m_fd(fd), m_ssl(ssl), m_context(std::move(context)) {}
    ~TlsStream() override {
        api().SSL_free(m_ssl);
        ::close(m_fd);
    }

    void sendAll(const char* data, qsizetype size) override {
        qsizetype sent = 0;
        while (sent < size) {
            errno = 0;
            const int n =
                api().SSL_write(m_ssl, data + sent, int(qMin<qsizetype>(size - sent, 1 << 30)));
            if (n > 0) {
                sent += n;
                continue;
            }
            fail(n);
        }
    }

    qsizetype receive(char* data, qsizetype size) override {
        for (;;) {
            errno = 0;
            const int n = api().SSL_read(m_ssl, data, int(qMin<qsizetype>(size, 1 << 30)));
            if (n > 0)
                return n;
            const int error = api().SSL_get_error(m_ssl, n);
            if (error == SSL_ERROR_ZERO_RETURN)
                return 0;
            if (error == SSL_ERROR_SYSCALL && errno == 0 && api().ERR_peek_error() == 0)
                return 0; // closed without a word
            fail(n);
        }
    }

    bool spoiled() override {
        if (api().SSL_pending(m_ssl) > 0)
            return true;
        if (!readable(m_fd))
            return false;
        // Records may be only TLS housekeeping (session tickets); a peek without waiting
        // tells them from data and from a close.
        const int flags = ::fcntl(m_fd, F_GETFL);
        ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
        char byte;
        const int n = api().SSL_peek(m_ssl, &byte, 1);
        const int error = n > 0 ? SSL_ERROR_NONE : api().SSL_get_error(m_ssl, n);
        ::fcntl(m_fd, F_SETFL, flags);
        api().ERR_clear_error();
        return error != SSL_ERROR_WANT_READ;
    }

private:
    // An interrupted call is repeated; everything else is the stream's end.
    void fail(int result) {
        const int error = api().SSL_get_error(m_ssl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            api().ERR_clear_error();
            return;
        }
        if (error == SSL_ERROR_SYSCALL && errno != 0) {
            api().ERR_clear_error();
            throwSocketError(errno);
        }
        tlsFailure(openSslError());
    }

    int m_fd;
    SSL* m_ssl;
    std::shared_ptr<TlsContext> m_context;
};

} // namespace

std::unique_ptr<HttpStream> openSocketStream(int fd) {
    return std::make_unique<SocketStream>(fd);
}

std::shared_ptr<TlsContext> makeTlsContext(const TlsSettings& settings) {
    return std::make_shared<TlsContext>(settings);
}

std::unique_ptr<HttpStream> openTlsStream(int fd, const QByteArray& host,
                                          const std::shared_ptr<TlsContext>& context) {
    api().ERR_clear_error();
    SSL* ssl = api().SSL_new(context->get());
    if (!ssl) {
        ::close(fd);
        tlsFailure(openSslError());
    }
    // From here the stream owns both, also when the handshake fails.
    auto stream = std::make_unique<TlsStream>(fd, ssl, context);
    api().SSL_set_fd(ssl, fd);
    in_addr address{};
    const bool numeric = ::inet_pton(AF_INET, host.constData(), &address) == 1;
    if (numeric) {
        api().X509_VERIFY_PARAM_set1_ip_asc(api().SSL_get0_param(ssl), host.constData());
    } else {
        api().SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                       const_cast<char*>(host.constData()));
        api().SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        api().SSL_set1_host(ssl, host.constData());
    }
    for (;;) {
        errno = 0;
        const int result = api().SSL_connect(ssl);
        if (result == 1)
            return stream;
        const int error = api().SSL_get_error(ssl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            continue;
        const long verified = api().SSL_get_verify_result(ssl);
        if (verified != X509_V_OK) {
            api().ERR_clear_error();
            tlsFailure(QStringLiteral("certificate verify failed: ") +
                       QString::fromLatin1(api().X509_verify_cert_error_string(verified)));
        }
        if (error == SSL_ERROR_SYSCALL && errno != 0) {
            api().ERR_clear_error();
            throwSocketError(errno);
        }
        tlsFailure(openSslError());
    }
}
