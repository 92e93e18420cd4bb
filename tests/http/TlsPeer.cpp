/*
 * A scripted TLS server for client tests: TlsScript records steps, and TlsPeer accepts loopback
 * connections on its own thread and plays each with the next queued script. OpenSSL runs over
 * memory BIOs, so each step decides which of the server's bytes reach the socket, whether whole,
 * cut or held back. Connection serves one socket at a time: steps call OpenSSL, then drain its
 * output into plain sends, and refill its input from recv. A wake pipe, written once by the
 * destructor, ends every blocking poll on the peer's thread. The log, the connection count and the
 * script queue are shared with the test thread under one mutex.
 */
#include "TlsPeer.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

TlsScript& TlsScript::version(Version version) {
    m_version = version;
    return *this;
}

TlsScript& TlsScript::certificate(const QString& chainFile, const QString& keyFile) {
    m_chainFile = chainFile;
    m_keyFile = keyFile;
    return *this;
}

TlsScript& TlsScript::readHello() {
    m_steps.append({Step::Do::ReadHello, {}});
    return *this;
}

TlsScript& TlsScript::sendPlain(const QByteArray& bytes) {
    m_steps.append({Step::Do::SendPlain, bytes});
    return *this;
}

TlsScript& TlsScript::handshake() {
    m_steps.append({Step::Do::Handshake, {}});
    return *this;
}

// cutTo lands in Step::count; -1 sends the stopping record whole, and n sends its first n bytes,
// header included.
TlsScript& TlsScript::handshakeTo(Until until, int cutTo) {
    m_steps.append({Step::Do::HandshakeTo, {}, until, cutTo});
    return *this;
}

TlsScript& TlsScript::readRequest() {
    m_steps.append({Step::Do::ReadRequest, {}});
    return *this;
}

// Until is only a placeholder here, filled so that dropFromEnd can follow it into count.
TlsScript& TlsScript::send(const QByteArray& bytes, int dropFromEnd) {
    m_steps.append({Step::Do::Send, bytes, Until::ServerHello, dropFromEnd});
    return *this;
}

TlsScript& TlsScript::renegotiate() {
    m_steps.append({Step::Do::Renegotiate, {}});
    return *this;
}

// Both paths go into bytes joined by a newline, which renegotiate() splits again. A path that
// itself holds a newline would split wrongly.
TlsScript& TlsScript::renegotiateAs(const QString& chainFile, const QString& keyFile) {
    m_steps.append({Step::Do::Renegotiate, chainFile.toUtf8() + '\n' + keyFile.toUtf8()});
    return *this;
}

TlsScript& TlsScript::helloRequest() {
    m_steps.append({Step::Do::HelloRequest, {}});
    return *this;
}

// count holds milliseconds here, not a number of messages.
TlsScript& TlsScript::keyUpdatesFor(int ms) {
    m_steps.append({Step::Do::KeyUpdates, {}, Until::ServerHello, ms});
    return *this;
}

TlsScript& TlsScript::keyUpdate(int times) {
    m_steps.append({Step::Do::KeyUpdate, {}, Until::ServerHello, times});
    return *this;
}

TlsScript& TlsScript::close() {
    m_steps.append({Step::Do::Close, {}});
    return *this;
}

TlsScript& TlsScript::reset() {
    m_steps.append({Step::Do::Reset, {}});
    return *this;
}

TlsScript& TlsScript::abandon() {
    m_steps.append({Step::Do::Abandon, {}});
    return *this;
}

TlsScript& TlsScript::hold() {
    m_steps.append({Step::Do::Hold, {}});
    return *this;
}

namespace {

constexpr int RecordHeader = 5;
constexpr unsigned char ChangeCipherSpec = 20;
constexpr unsigned char Handshake = 22;
constexpr unsigned char ApplicationData = 23;
constexpr unsigned char ServerHelloMessage = 2;
constexpr unsigned char CertificateMessage = 11;

// The length a record header at bytes[at] announces, or -1 while the header is incomplete.
qsizetype recordLength(const QByteArray& bytes, qsizetype at) {
    if (bytes.size() - at < RecordHeader)
        return -1;
    return qsizetype(quint8(bytes[at + 3])) << 8 | quint8(bytes[at + 4]);
}

// Where the server's flight reaches the point: the start and end of the record that holds
// it, among the whole records in flight. False while it has not come.
bool findStop(const QByteArray& flight, TlsScript::Version version, TlsScript::Until until,
              qsizetype* start, qsizetype* end) {
    // In TLS 1.3 only records after the ServerHello are counted as encrypted, so an
    // ApplicationData record before it never counts as one.
    bool helloSeen = false;
    int encrypted = 0;
    for (qsizetype at = 0;;) {
        const qsizetype length = recordLength(flight, at);
        // The scan starts again from byte 0 on every call, and it stops at the first record that
        // is still incomplete. So a stop is found only once its record has fully arrived.
        if (length < 0 || flight.size() - at - RecordHeader < length)
            return false;
        const unsigned char type = quint8(flight[at]);
        // An empty record has no message byte, so it gets 0, which matches no message type.
        const unsigned char message = length > 0 ? quint8(flight[at + RecordHeader]) : 0;
        bool found = false;
        if (type == Handshake && message == ServerHelloMessage) {
            helloSeen = true;
            found = until == TlsScript::Until::ServerHello;
        } else if (until == TlsScript::Until::Certificate) {
            if (version == TlsScript::Version::Tls12)
                found = type == Handshake && message == CertificateMessage;
            else // EncryptedExtensions, then Certificate, each a record of its own
                found = helloSeen && type == ApplicationData && ++encrypted == 2;
        }
        if (found) {
            *start = at;
            *end = at + RecordHeader + length;
            return true;
        }
        at += RecordHeader + length;
    }
}

QString openSslError() {
    // Only the earliest queued error gives the reason. Clearing the rest keeps stale errors out of
    // the next report.
    const unsigned long code = ::ERR_get_error();
    ::ERR_clear_error();
    const char* reason = code ? ::ERR_reason_error_string(code) : nullptr;
    return reason ? QString::fromLatin1(reason) : QStringLiteral("no error queued");
}

// One connection, run on the peer's thread. The server's SSL object reads from and writes
// to memory; what goes over the socket is up to the steps.
class Connection {
public:
    // fd is the non-blocking client socket, and wake is the read end of the peer's wake pipe.
    // script must outlive the connection.
    Connection(int fd, int wake, const TlsScript& script, SSL_CTX* context)
        : m_fd(fd), m_wake(wake), m_script(script), m_ssl(::SSL_new(context)),
          m_in(::BIO_new(::BIO_s_mem())), m_out(::BIO_new(::BIO_s_mem())) {
        ::SSL_set_bio(m_ssl, m_in, m_out); // the SSL object owns both from here
        ::SSL_set_accept_state(m_ssl);
        // The callback below has only the SSL pointer, so the app data is how it finds this
        // Connection.
        SSL_set_app_data(m_ssl, this);
        ::SSL_set_info_callback(m_ssl, [](const SSL* ssl, int where, int value) {
            auto* connection = static_cast<Connection*>(SSL_get_app_data(ssl));
            if (where & SSL_CB_HANDSHAKE_DONE)
                ++connection->m_handshakesDone;
            // SSL_CB_READ_ALERT is SSL_CB_READ and SSL_CB_ALERT together, so both bits must be
            // set. Testing with a plain & would also take write alerts and other read events.
            if ((where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT)
                connection->m_alerts +=
                    QStringLiteral(" [alert from the client: %1]")
                        .arg(QString::fromLatin1(::SSL_alert_desc_string_long(value)));
        });
    }
    ~Connection() { ::SSL_free(m_ssl); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // How the connection ends once run() is done.
    enum class Ending { Close, Reset, Abandon, Hold };

    // The steps, or the good server's answers when there are none. Returns what happened.
    QString run(Ending* ending) {
        *ending = Ending::Close;
        // A script with no steps, including a default one made when the queue was empty, plays the
        // good server.
        if (m_script.steps().isEmpty())
            return serve();
        int done = 0;
        // An ending step returns at once with its Ending, so any steps after it never run. done
        // counts only the steps that worked.
        for (const TlsScript::Step& step : m_script.steps()) {
            switch (step.what) {
            case TlsScript::Step::Do::Close:
                return QStringLiteral("%1 steps, then closed%2").arg(done).arg(note());
            case TlsScript::Step::Do::Reset:
                *ending = Ending::Reset;
                return QStringLiteral("%1 steps, then reset%2").arg(done).arg(note());
            case TlsScript::Step::Do::Abandon:
                *ending = Ending::Abandon;
                return QStringLiteral("%1 steps, then abandoned%2").arg(done).arg(note());
            case TlsScript::Step::Do::Hold:
                *ending = Ending::Hold;
                return QStringLiteral("%1 steps, then held%2").arg(done).arg(note());
            default:
                break;
            }
            // The step number in the message counts from 1, so "step 3 failed" means two steps
            // worked.
            if (!perform(step))
                return QStringLiteral("step %1 failed: %2%3").arg(done + 1).arg(m_why, m_alerts);
            ++done;
        }
        // Running out of steps ends the connection the same way as an explicit close().
        return QStringLiteral("%1 steps, then closed%2").arg(done).arg(note());
    }

    QString note() const {
        // m_why carries either the last failure's reason or a note such as the KeyUpdate count.
        return m_why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m_why);
    }

private:
    QString serve() {
        if (!handshake())
            return QStringLiteral("good server: handshake failed: ") + m_why + m_alerts;
        int answered = 0;
        // The loop ends at the first failed read or send, usually when the client closes. m_why
        // then says why, and that reason goes into the log.
        while (readRequest() && sendRecords(TlsPeer::goodReply(), 0))
            ++answered;
        return QStringLiteral("good server: %1 answered, then %2").arg(answered).arg(m_why);
    }

    bool perform(const TlsScript::Step& step) {
        using Do = TlsScript::Step::Do;
        switch (step.what) {
        case Do::ReadHello:
            return readHello();
        case Do::SendPlain:
            return sendPlain(step.bytes);
        case Do::Handshake:
            return handshake();
        case Do::HandshakeTo:
            return handshakeTo(step.until, step.count);
        case Do::ReadRequest:
            return readRequest();
        case Do::Send:
            return sendRecords(step.bytes, step.count);
        case Do::Renegotiate:
            return renegotiate(true, step.bytes);
        case Do::HelloRequest:
            return renegotiate(false, {});
        case Do::KeyUpdate:
            return keyUpdate(step.count);
        case Do::KeyUpdates:
            return keyUpdatesFor(step.count);
        case Do::Close:
        case Do::Reset:
        case Do::Abandon:
        case Do::Hold:
            // run() returns before any ending step gets here; perform() treats them as a failure
            // with no reason.
            break;
        }
        return false;
    }

    // Keeps the reason for the log and returns false, so callers can write "return fail(...)".
    bool fail(const QString& why) {
        m_why = why;
        return false;
    }

    // Until fd is ready for events; false once the peer is ending.
    bool waitFor(short events) {
        // The wake pipe is watched next to the socket with no timeout. Once the destructor has
        // written to it, every wait ends with a failure, even one that has only just started.
        for (;;) {
            pollfd watched[2] = {{m_fd, events, 0}, {m_wake, POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return fail(QString::fromLocal8Bit(std::strerror(errno)));
            }
            // The wake is checked before the socket's readiness, so ending takes priority even
            // when the client has data waiting.
            if (watched[1].revents)
                return fail(QStringLiteral("the peer ends"));
            return true;
        }
    }

    // Some bytes from the socket, appended to plain.
    bool receivePlain(QByteArray* plain) {
        char buffer[16384];
        for (;;) {
            if (!waitFor(POLLIN))
                return false;
            // The socket is non-blocking, so a poll wake-up can still give EAGAIN. The loop then
            // polls again instead of failing.
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                plain->append(buffer, n);
                return true;
            }
            // A return of 0 means the client sent its FIN. It counts as a failure so that the
            // current step ends.
            if (n == 0)
                return fail(QStringLiteral("closed by the client"));
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return fail(QString::fromLocal8Bit(std::strerror(errno)));
        }
    }

    // An empty buffer sends nothing and succeeds, which is common after a drain() with nothing in
    // it.
    bool sendPlain(const QByteArray& bytes) {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n =
                ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n >= 0)
                sent += n;
            else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!waitFor(POLLOUT))
                    return false;
            } else if (errno != EINTR)
                return fail(QString::fromLocal8Bit(std::strerror(errno)));
        }
        return true;
    }

    // What came from the client, for OpenSSL to read.
    bool fill() {
        // At least one recv's worth of bytes is moved into OpenSSL's input BIO. It blocks until
        // the client sends something or the peer ends.
        QByteArray bytes;
        if (!receivePlain(&bytes))
            return false;
        ::BIO_write(m_in, bytes.constData(), int(bytes.size()));
        return true;
    }

    // What OpenSSL has written since the last call.
    QByteArray drain() {
        QByteArray bytes;
        char buffer[16384];
        int n;
        // An empty memory BIO makes BIO_read return a value of 0 or less, and that ends the loop.
        while ((n = ::BIO_read(m_out, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, n);
        return bytes;
    }

    // Called after every OpenSSL call, so whatever it queued, such as handshake records, alerts or
    // tickets, reaches the client before the next wait.
    bool flush() { return sendPlain(drain()); }

    // After a call that returned result: whether OpenSSL just wants more from the client,
    // which then has been given to it.
    bool moreFromClient(int result) {
        // Any other result, such as a protocol error or a closed TLS session, fails with OpenSSL's
        // reason.
        if (::SSL_get_error(m_ssl, result) != SSL_ERROR_WANT_READ)
            return fail(openSslError());
        ::ERR_clear_error();
        return fill();
    }

    bool readHello() {
        // The bytes stay local and are dropped, so OpenSSL never sees this ClientHello. The loop
        // runs until the first record, with its 5-byte header and announced body, is all there.
        QByteArray bytes;
        while (recordLength(bytes, 0) < 0 || bytes.size() < RecordHeader + recordLength(bytes, 0)) {
            if (!receivePlain(&bytes))
                return false;
        }
        return true;
    }

    bool handshake() {
        for (;;) {
            // Output is flushed before the result is checked, so a failed handshake still sends
            // its alert to the client.
            const int result = ::SSL_do_handshake(m_ssl);
            if (!flush())
                return false;
            if (result == 1)
                return true;
            if (!moreFromClient(result))
                return false;
        }
    }

    bool handshakeTo(TlsScript::Until until, int cutTo) {
        // sent marks how much of flight is already on the socket. Each pass sends only the new
        // bytes, until the stopping record appears.
        QByteArray flight; // every byte the server has written, sent or not
        qsizetype sent = 0;
        for (;;) {
            const int result = ::SSL_do_handshake(m_ssl);
            flight += drain();
            qsizetype start = 0;
            qsizetype end = 0;
            if (findStop(flight, m_script.protocol(), until, &start, &end)) {
                // For example, with the stopping record at start 200 and cutTo 10, bytes up to 210
                // go out: that record's header and 5 body bytes. Nothing after it is ever sent.
                const qsizetype upTo = cutTo < 0 ? end : start + cutTo;
                return sendPlain(flight.mid(sent, upTo - sent));
            }
            if (!sendPlain(flight.mid(sent)))
                return false;
            sent = flight.size();
            // When the handshake completes without the stop being found, the script's point never
            // came, so the step fails.
            if (result == 1)
                return fail(QStringLiteral("the handshake ended before the point"));
            if (!moreFromClient(result))
                return false;
        }
    }

    bool readRequest() {
        for (;;) {
            // A head already buffered from earlier reads is taken without reading again. Only the
            // head, up to and including the blank line, is removed, and any later bytes wait for
            // the next call.
            const qsizetype end = m_request.indexOf("\r\n\r\n");
            if (end >= 0) {
                m_request.remove(0, end + 4);
                return true;
            }
            char buffer[16384];
            const int n = ::SSL_read(m_ssl, buffer, sizeof buffer);
            // SSL_read can queue records of its own, such as TLS 1.3 session tickets or key-update
            // answers, so they are flushed each pass.
            if (!flush())
                return false;
            if (n > 0)
                m_request.append(buffer, n);
            else if (!moreFromClient(n))
                return false;
        }
    }

    bool sendRecords(const QByteArray& bytes, int dropFromEnd) {
        // With a memory BIO, a successful SSL_write takes all the bytes at once. Any shorter
        // result counts as a failure.
        if (::SSL_write(m_ssl, bytes.constData(), int(bytes.size())) != int(bytes.size()))
            return fail(openSslError());
        const QByteArray records = drain();
        // For example, records 120 bytes long with dropFromEnd 7 send 113 bytes, so the last
        // record arrives incomplete.
        return sendPlain(records.left(records.size() - dropFromEnd));
    }

    bool renegotiate(bool answered, const QByteArray& certificate) {
        // An empty bytes field means the same certificate, and the client may resume the session.
        if (!certificate.isEmpty()) {
            // No ticket and no session cache: the client cannot resume, the handshake is a
            // full one and shows the certificate.
            const QList<QByteArray> files = certificate.split('\n');
            ::SSL_set_options(m_ssl, SSL_OP_NO_TICKET);
            ::SSL_CTX_set_session_cache_mode(::SSL_get_SSL_CTX(m_ssl),
                                             SSL_SESS_CACHE_OFF | SSL_SESS_CACHE_NO_INTERNAL);
            if (::SSL_use_certificate_chain_file(m_ssl, files[0].constData()) != 1 ||
                ::SSL_use_PrivateKey_file(m_ssl, files[1].constData(), SSL_FILETYPE_PEM) != 1)
                return fail(openSslError());
        }
        if (::SSL_renegotiate(m_ssl) != 1)
            return fail(openSslError());
        ::SSL_do_handshake(m_ssl); // sends the HelloRequest
        if (!flush())
            return false;
        if (!answered)
            return true;
        // The client answers with a ClientHello; the new handshake runs inside SSL_read.
        // (SSL_renegotiate_pending() stays on after one that resumed the session.)
        const int before = m_handshakesDone;
        for (;;) {
            char buffer[16384];
            const int n = ::SSL_read(m_ssl, buffer, sizeof buffer);
            if (!flush())
                return false;
            // Application data that arrives during the renegotiation is kept for a later
            // readRequest() rather than lost.
            if (n > 0)
                m_request.append(buffer, n);
            else if (m_handshakesDone > before)
                return true;
            else if (!moreFromClient(n))
                return false;
        }
    }

    bool keyUpdate(int times) {
        for (int i = 0; i < times; ++i) {
            // SSL_key_update only schedules the message, and SSL_do_handshake writes it. A times
            // of 0 sends nothing and succeeds.
            if (::SSL_key_update(m_ssl, SSL_KEY_UPDATE_REQUESTED) != 1 ||
                ::SSL_do_handshake(m_ssl) != 1)
                return fail(openSslError());
            if (!flush())
                return false;
        }
        return true;
    }

    // What the client answers is never read; its updates pile up unread in the socket.
    bool keyUpdatesFor(int ms) {
        // The deadline is checked only between updates. A flush that waits on a full socket can
        // run past ms, and it ends only when space frees up or the peer ends.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            if (!keyUpdate(1))
                return false;
            // The count adds up across KeyUpdates steps in one connection, and the note reports
            // the total.
            ++m_keyUpdates;
        }
        m_why = QStringLiteral("%1 KeyUpdates sent").arg(m_keyUpdates);
        return true;
    }

    int m_fd;
    int m_wake;
    // A reference to the script owned by State::run's loop, which outlives this Connection.
    const TlsScript& m_script;
    SSL* m_ssl;
    BIO* m_in;
    BIO* m_out;
    QByteArray m_request; // decrypted from the client, not yet taken as a request head
    QString m_why;
    // Each alert the client sent, appended in order and shown in the log after a failure.
    QString m_alerts;
    int m_keyUpdates = 0;
    int m_handshakesDone = 0; // OpenSSL counts a HelloRequest sent as one too
};

// A server context for the script's protocol and certificate; null with the reason in why.
SSL_CTX* makeContext(const TlsScript& script, QString* why) {
    // Both version bounds are set to the script's one protocol, so no other version can be
    // negotiated.
    SSL_CTX* context = ::SSL_CTX_new(::TLS_server_method());
    const int version =
        script.protocol() == TlsScript::Version::Tls12 ? TLS1_2_VERSION : TLS1_3_VERSION;
    if (!context || ::SSL_CTX_set_min_proto_version(context, version) != 1 ||
        ::SSL_CTX_set_max_proto_version(context, version) != 1 ||
        ::SSL_CTX_use_certificate_chain_file(
            context, QFile::encodeName(script.chainFile()).constData()) != 1 ||
        ::SSL_CTX_use_PrivateKey_file(context, QFile::encodeName(script.keyFile()).constData(),
                                      SSL_FILETYPE_PEM) != 1) {
        *why = openSslError();
        ::SSL_CTX_free(context);
        return nullptr;
    }
    // OpenSSL 3 takes the ClientHello that answers the server's own HelloRequest for a
    // renegotiation the client started, and ignores it unless allowed.
    ::SSL_CTX_set_options(context, SSL_OP_ALLOW_CLIENT_RENEGOTIATION);
    return context;
}

} // namespace

struct TlsPeer::State {
    // These descriptors are made by the constructor, used by the peer's thread, and closed by the
    // destructor after the join.
    int listenFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    quint16 port = 0;
    QString chainFile;
    QString keyFile;

    // Guards scripts, connections and log, which both the test thread and the peer's thread use.
    mutable std::mutex mutex;
    std::deque<TlsScript> scripts;
    int connections = 0;
    QStringList log;

    std::vector<int> held; // every connection's socket, peer thread only, until the end
    std::thread thread;

    void run();
};

TlsPeer::TlsPeer(const QString& chainFile, const QString& keyFile) : d(std::make_unique<State>()) {
    d->chainFile = chainFile;
    d->keyFile = keyFile;
    d->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (d->listenFd < 0)
        qFatal("TlsPeer: socket: %s", std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(d->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(d->listenFd, 16) != 0)
        qFatal("TlsPeer: bind/listen: %s", std::strerror(errno));
    socklen_t length = sizeof address;
    ::getsockname(d->listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    d->port = ntohs(address.sin_port);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        qFatal("TlsPeer: pipe: %s", std::strerror(errno));
    d->wakeRead = wake[0];
    d->wakeWrite = wake[1];
    // The thread starts last, after every field it reads has been set.
    d->thread = std::thread([state = d.get()] { state->run(); });
}

TlsPeer::~TlsPeer() {
    // Never read, so every later poll of the peer's thread sees it.
    const char stop = 1;
    // The pipe is non-blocking, and this one byte is the only write to it. The write is retried
    // only when a signal interrupts it.
    while (::write(d->wakeWrite, &stop, 1) < 0 && errno == EINTR) {
    }
    // Held sockets are closed only after the join, because the peer's thread fills held until it
    // returns.
    d->thread.join();
    for (const int fd : d->held)
        ::close(fd);
    ::close(d->listenFd);
    ::close(d->wakeRead);
    ::close(d->wakeWrite);
}

quint16 TlsPeer::port() const {
    return d->port;
}

void TlsPeer::enqueue(const TlsScript& script) {
    std::lock_guard lock(d->mutex);
    d->scripts.push_back(script);
}

int TlsPeer::connectionCount() const {
    std::lock_guard lock(d->mutex);
    return d->connections;
}

QStringList TlsPeer::log() const {
    std::lock_guard lock(d->mutex);
    return d->log;
}

QByteArray TlsPeer::goodBody() {
    // The body is longer than 40 bytes, so goodReplyStart() and goodReplyRest() split goodReply()
    // inside the body.
    return R"(<?xml version="1.0"?><toplevel><CompleteSuggestion><suggestion data="tls peer"/>)"
           R"(</CompleteSuggestion></toplevel>)";
}

QByteArray TlsPeer::goodReply() {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-Length: " +
           QByteArray::number(goodBody().size()) + "\r\n\r\n" + goodBody();
}

QByteArray TlsPeer::goodReplyStart() {
    // Everything but the last 40 bytes; together with goodReplyRest() it rebuilds goodReply()
    // exactly.
    return goodReply().chopped(40);
}

QByteArray TlsPeer::goodReplyRest() {
    return goodReply().right(40);
}

void TlsPeer::State::run() {
    for (;;) {
        pollfd watched[2] = {{wakeRead, POLLIN, 0}, {listenFd, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            qFatal("TlsPeer: poll: %s", std::strerror(errno));
        }
        // A wake takes priority over a pending connection, so the loop ends even with clients
        // still waiting in the backlog.
        if (watched[0].revents)
            return;
        // One connection is served at a time. Others wait in the listen backlog until run() of the
        // current one returns.
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        TlsScript script;
        int number;
        {
            std::lock_guard lock(mutex);
            // Every accepted connection is numbered and counted, even when no script is queued.
            // Then the default script plays the good server.
            number = ++connections;
            if (!scripts.empty()) {
                script = std::move(scripts.front());
                scripts.pop_front();
            }
        }
        // A script that names no certificate uses the peer's own chain and key.
        if (script.chainFile().isEmpty())
            script.certificate(chainFile, keyFile);
        QString what;
        auto ending = Connection::Ending::Close;
        if (SSL_CTX* context = makeContext(script, &what)) {
            Connection connection(fd, wakeRead, script, context);
            what = connection.run(&ending);
            ::SSL_CTX_free(context);
        } else {
            what = QStringLiteral("no server context: ") + what;
        }
        // Reset and Abandon close at once: an SO_LINGER of zero seconds makes close() send RST,
        // and a plain close() sends FIN.
        if (ending == Connection::Ending::Reset || ending == Connection::Ending::Abandon) {
            if (ending == Connection::Ending::Reset) {
                const linger abortive{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            }
            ::close(fd);
        } else {
            // Closed as FIN only, and the socket kept until the end: closing it with bytes
            // of the client unread would reset the connection instead.
            if (ending == Connection::Ending::Close)
                ::shutdown(fd, SHUT_WR);
            // A held socket, whether half-closed or not, stays open until the destructor. Then the
            // client sees no reset for bytes it sends later.
            held.push_back(fd);
        }
        std::lock_guard lock(mutex);
        // The entry is added only after the socket's ending is done, so a test that sees it can
        // rely on that ending.
        log.append(QStringLiteral("connection %1: %2").arg(number).arg(what));
    }
}
