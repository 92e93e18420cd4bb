#include "support/FakeService.h"

#include <QtGlobal>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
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

namespace {

struct Answer {
    QList<FakeService::Piece> pieces;
    FakeService::Ending ending = FakeService::Ending::KeepOpen;
};

struct Connection {
    int fd = -1;
    QByteArray pending;
    bool held = false;
};

Answer unscripted() {
    return {{{"HTTP/1.1 500 Unscripted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 0}},
            FakeService::Ending::Close};
}

} // namespace

struct FakeService::State {
    int listenFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    quint16 port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::deque<Answer> script;
    QList<QByteArray> requests;
    int connections = 0;

    std::thread thread;
    std::vector<Connection> open; // server thread only

    void run();
    bool serve(Connection& connection); // false once the connection is closed
    bool sendAll(int fd, const QByteArray& bytes);
    bool pause(int ms);
    bool stopping() const;
    void push(Answer answer);
};

FakeService::FakeService() : d(std::make_unique<State>()) {
    d->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (d->listenFd < 0)
        qFatal("FakeService: socket: %s", std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(d->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(d->listenFd, 16) != 0)
        qFatal("FakeService: bind/listen: %s", std::strerror(errno));
    socklen_t length = sizeof address;
    ::getsockname(d->listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    d->port = ntohs(address.sin_port);

    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        qFatal("FakeService: pipe: %s", std::strerror(errno));
    d->wakeRead = wake[0];
    d->wakeWrite = wake[1];
    d->thread = std::thread([state = d.get()] { state->run(); });
}

FakeService::~FakeService() {
    // The byte is never read, so every later poll of the server thread sees it.
    const char stop = 1;
    while (::write(d->wakeWrite, &stop, 1) < 0 && errno == EINTR) {
    }
    d->thread.join();
    for (const Connection& connection : d->open)
        ::close(connection.fd);
    ::close(d->listenFd);
    ::close(d->wakeRead);
    ::close(d->wakeWrite);
}

quint16 FakeService::port() const {
    return d->port;
}

QString FakeService::hostAndPort() const {
    return QStringLiteral("127.0.0.1:%1").arg(d->port);
}

QString FakeService::url(const QString& pathAndQuery) const {
    return QStringLiteral("http://") + hostAndPort() + pathAndQuery;
}

void FakeService::enqueue(const QByteArray& rawReply, bool closeAfter) {
    d->push({{{rawReply, 0}}, closeAfter ? Ending::Close : Ending::KeepOpen});
}

void FakeService::enqueueClose() {
    d->push({{}, Ending::Close});
}

void FakeService::enqueueReset() {
    d->push({{}, Ending::Reset});
}

void FakeService::enqueueHold() {
    d->push({{}, Ending::Hold});
}

void FakeService::enqueuePieces(const QList<Piece>& pieces, Ending ending) {
    d->push({pieces, ending});
}

QList<QByteArray> FakeService::requests() const {
    std::lock_guard lock(d->mutex);
    return d->requests;
}

int FakeService::connectionCount() const {
    std::lock_guard lock(d->mutex);
    return d->connections;
}

int FakeService::scriptLeft() const {
    std::lock_guard lock(d->mutex);
    return int(d->script.size());
}

bool FakeService::waitForRequests(int count, int timeoutMs) const {
    std::unique_lock lock(d->mutex);
    return d->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return d->requests.size() >= count; });
}

QByteArray FakeService::reply(int status, const QByteArray& reason, const QByteArray& body,
                              const QList<QByteArray>& extraHeaderLines) {
    QByteArray raw = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    for (const QByteArray& line : extraHeaderLines)
        raw += line + "\r\n";
    raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    return raw + body;
}

QByteArray FakeService::toolbarXml(const QStringList& suggestions) {
    QByteArray xml = R"(<?xml version="1.0"?><toplevel>)";
    for (const QString& suggestion : suggestions) {
        QString escaped = suggestion;
        escaped.replace('&', "&amp;")
            .replace('"', "&quot;")
            .replace('<', "&lt;")
            .replace('>', "&gt;");
        xml += R"(<CompleteSuggestion><suggestion data=")" + escaped.toUtf8() +
               R"("/></CompleteSuggestion>)";
    }
    return xml + "</toplevel>";
}

QByteArray FakeService::toolbarReply(const QStringList& suggestions) {
    return reply(200, "OK", toolbarXml(suggestions), {"Content-Type: text/xml; charset=UTF-8"});
}

QByteArray FakeService::rawToolbarReply(const QStringList& suggestions) {
    QByteArray xml = R"(<?xml version="1.0"?><toplevel>)";
    for (const QString& suggestion : suggestions)
        xml += R"(<CompleteSuggestion><suggestion data=")" + suggestion.toUtf8() +
               R"("/></CompleteSuggestion>)";
    xml += "</toplevel>";
    return reply(200, "OK", xml, {"Content-Type: text/xml; charset=UTF-8"});
}

void FakeService::State::push(Answer answer) {
    std::lock_guard lock(mutex);
    script.push_back(std::move(answer));
}

bool FakeService::State::stopping() const {
    pollfd wake{wakeRead, POLLIN, 0};
    return ::poll(&wake, 1, 0) > 0;
}

void FakeService::State::run() {
    for (;;) {
        std::vector<pollfd> watched{{wakeRead, POLLIN, 0}, {listenFd, POLLIN, 0}};
        for (const Connection& connection : open)
            watched.push_back({connection.fd, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            qFatal("FakeService: poll: %s", std::strerror(errno));
        }
        if (watched[0].revents)
            return;
        // Back to front, so that erasing keeps the remaining indices valid.
        for (size_t i = open.size(); i-- > 0;) {
            if (watched[i + 2].revents && !serve(open[i]))
                open.erase(open.begin() + i);
            if (stopping())
                return;
        }
        if (watched[1].revents & POLLIN) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                open.push_back({fd, {}, false});
                std::lock_guard lock(mutex);
                ++connections;
            }
        }
    }
}

bool FakeService::State::serve(Connection& connection) {
    char buffer[65536];
    ssize_t received;
    do
        received = ::recv(connection.fd, buffer, sizeof buffer, 0);
    while (received < 0 && errno == EINTR);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    if (received <= 0) {
        ::close(connection.fd);
        return false;
    }
    if (connection.held)
        return true;
    connection.pending.append(buffer, received);

    for (;;) {
        const qsizetype end = connection.pending.indexOf("\r\n\r\n");
        if (end < 0)
            return true;
        const QByteArray head = connection.pending.left(end + 4);
        connection.pending.remove(0, end + 4);
        Answer answer;
        {
            std::lock_guard lock(mutex);
            requests.append(head);
            if (script.empty()) {
                answer = unscripted();
            } else {
                answer = std::move(script.front());
                script.pop_front();
            }
        }
        arrived.notify_all();

        for (const Piece& piece : answer.pieces) {
            if (!sendAll(connection.fd, piece.bytes) || !pause(piece.pauseAfterMs)) {
                ::close(connection.fd);
                return false;
            }
        }
        switch (answer.ending) {
        case Ending::KeepOpen:
            break;
        case Ending::Close:
            ::close(connection.fd);
            return false;
        case Ending::Reset: {
            const linger abortive{1, 0};
            ::setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            ::close(connection.fd);
            return false;
        }
        case Ending::Hold:
            connection.held = true;
            connection.pending.clear();
            return true;
        }
    }
}

bool FakeService::State::sendAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        pollfd watched[2] = {{fd, POLLOUT, 0}, {wakeRead, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0 && errno != EINTR)
            return false;
        if (watched[1].revents)
            return false;
    }
    return true;
}

bool FakeService::State::pause(int ms) {
    if (ms <= 0)
        return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        pollfd wake{wakeRead, POLLIN, 0};
        const int ready = ::poll(&wake, 1, int(left.count()));
        if (ready > 0)
            return false;
    }
}
