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
#include <sys/socket.h>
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

// OpenSSL's own text for one of its TLS reasons.
QString openSslReason(int reason) {
    const char* text = ::ERR_reason_error_string(ERR_PACK(ERR_LIB_SSL, 0, reason));
    return QString::fromLatin1(text ? text : "unknown error");
}

// OpenSSL's socket BIO writes with write(), which raises SIGPIPE on a connection the peer
// has reset, and that ends the process: OpenSSL writes on its own while it reads (alerts,
// the answer to a KeyUpdate, a renegotiation), so a peer that asks for something and
// closes would kill the program. This one is the socket BIO with send(MSG_NOSIGNAL).
int sendWithoutSignal(BIO* bio, const char* data, int size) {
    int fd = -1;
    BIO_get_fd(bio, &fd);
    errno = 0;
    const int sent = int(::send(fd, data, size_t(size), MSG_NOSIGNAL));
    BIO_clear_retry_flags(bio);
    if (sent <= 0 && ::BIO_sock_should_retry(sent))
        BIO_set_retry_write(bio);
    return sent;
}

BIO_METHOD* socketWithoutSignal() {
    static BIO_METHOD* const method = [] {
        const BIO_METHOD* socket = ::BIO_s_socket();
        BIO_METHOD* made = ::BIO_meth_new(
            ::BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "socket");
        if (made) {
            ::BIO_meth_set_write(made, sendWithoutSignal);
            ::BIO_meth_set_read(made, ::BIO_meth_get_read(socket));
            ::BIO_meth_set_ctrl(made, ::BIO_meth_get_ctrl(socket));
            ::BIO_meth_set_create(made, ::BIO_meth_get_create(socket));
            ::BIO_meth_set_destroy(made, ::BIO_meth_get_destroy(socket));
        }
        return made; // kept for the process's lifetime
    }();
    return method;
}

// The start of what a peer sent instead of TLS, for the message: its first line, where it
// is printable text.
QString answerStart(const QByteArray& bytes) {
    constexpr qsizetype Shown = 60;
    QByteArray line = bytes.left(bytes.indexOf('\n') < 0 ? bytes.size() : bytes.indexOf('\n'));
    if (line.endsWith('\r'))
        line.chop(1);
    for (const char c : line) {
        if (c < 0x20 || c > 0x7e)
            return QString();
    }
    if (line.size() > Shown)
        line = line.left(Shown) + "...";
    return QString::fromLatin1(line);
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
        // is framed by HTTP, so the missing alert is no truncation attack here. A close
        // inside a record is one; the stream tells them apart.
        ::SSL_CTX_set_options(m_ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
        // SSL_read returns after every record that holds no data (a KeyUpdate, a session
        // ticket, a renegotiation's message), so that between two of them the stop signal
        // and the time-out are checked: a peer that sends nothing else holds it no longer.
        ::SSL_CTX_clear_mode(m_ctx, SSL_MODE_AUTO_RETRY);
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

// Throws the failure of an OpenSSL call on ssl that returned result; the error queue is
// emptied. A certificate refused, also in a renegotiation, names the check that failed.
[[noreturn]] void throwFailure(SSL* ssl, int result) {
    const int error = ::SSL_get_error(ssl, result);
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

class TlsStream : public HttpStream {
public:
    TlsStream(int fd, SSL* ssl, std::shared_ptr<TlsContext> context)
        : m_fd(fd), m_ssl(ssl), m_context(std::move(context)) {}
    ~TlsStream() override {
        ::SSL_free(m_ssl);
        ::close(m_fd);
    }

    // Keeps the header of the first record that arrives, to tell a peer that speaks no TLS.
    void watchFirstRecord() {
        ::SSL_set_msg_callback_arg(m_ssl, this);
        ::SSL_set_msg_callback(m_ssl, [](int written, int, int type, const void* bytes, size_t size,
                                         SSL*, void* stream) {
            auto* self = static_cast<TlsStream*>(stream);
            if (!written && type == SSL3_RT_HEADER && self->m_firstRecord.isEmpty())
                self->m_firstRecord = QByteArray(static_cast<const char*>(bytes), qsizetype(size));
        });
    }
    void stopWatching() { ::SSL_set_msg_callback(m_ssl, nullptr); }

    // The handshake's failure; "wrong version number" says more where the peer's first
    // bytes are no TLS record at all (a plain HTTP server, an SSH server on the port).
    [[noreturn]] void throwHandshakeFailure(int result) {
        const int error = ::SSL_get_error(m_ssl, result);
        if (error == SSL_ERROR_ZERO_RETURN) // closed in the middle of the handshake
            throw HttpFailure::tls(openSslReason(SSL_R_UNEXPECTED_EOF_WHILE_READING));
        const unsigned long first = ::ERR_peek_error();
        if (ERR_GET_LIB(first) == ERR_LIB_SSL &&
            ERR_GET_REASON(first) == SSL_R_WRONG_VERSION_NUMBER && m_firstRecord.size() >= 3 &&
            !isRecordHeader(m_firstRecord)) {
            ::ERR_clear_error();
            char more[128];
            const ssize_t peeked = ::recv(m_fd, more, sizeof more, MSG_PEEK | MSG_DONTWAIT);
            const QString start =
                answerStart(m_firstRecord + QByteArray(more, peeked > 0 ? peeked : 0));
            throw HttpFailure::tls(
                openSslReason(SSL_R_WRONG_VERSION_NUMBER) +
                (start.isEmpty()
                     ? QStringLiteral(" (the server does not answer in TLS)")
                     : QStringLiteral(" (the server does not answer in TLS: \"%1\")").arg(start)));
        }
        throwFailure(m_ssl, result);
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
            if (error == SSL_ERROR_ZERO_RETURN ||
                (error == SSL_ERROR_SYSCALL && errno == 0 && ::ERR_peek_error() == 0)) {
                // Closed, with close_notify or without a word. Where the close cut a record
                // short, its first bytes are still there: the reply lost bytes it had.
                if (::SSL_has_pending(m_ssl))
                    throw HttpFailure::tls(openSslReason(SSL_R_UNEXPECTED_EOF_WHILE_READING));
                return 0;
            }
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
        throwFailure(m_ssl, result);
    }

    // A content type TLS defines (change_cipher_spec to heartbeat) and major version 3.
    static bool isRecordHeader(const QByteArray& header) {
        return header[0] >= 20 && header[0] <= 24 && header[1] == 3;
    }

    int m_fd;
    SSL* m_ssl;
    std::shared_ptr<TlsContext> m_context;
    QByteArray m_firstRecord; // its header, while the handshake runs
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
    BIO_METHOD* method = socketWithoutSignal();
    BIO* bio = method ? ::BIO_new(method) : nullptr;
    if (!bio)
        throw HttpFailure::tls(openSslError());
    BIO_set_fd(bio, fd, BIO_NOCLOSE);
    ::SSL_set_bio(ssl, bio, bio);
    stream->watchFirstRecord();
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
        if (result == 1) {
            stream->stopWatching();
            return stream;
        }
        const int error = ::SSL_get_error(ssl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            ::ERR_clear_error();
            limit.wait(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT);
            continue;
        }
        stream->throwHandshakeFailure(result);
    }
}

} // namespace Tls
