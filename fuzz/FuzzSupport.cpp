/*
 * Helpers shared by the fuzz targets: failure reports that abort, text made from raw bytes in
 * three encodings, splitting an input into a bounded number of parts, one scratch folder per
 * process, and escaped renderings for messages. SocketPairConnector answers connection requests
 * locally: each connectTo takes the next scripted reply, puts it whole into the far end of a new
 * socket pair, and returns the near end. sent(i) later reads back what the client wrote on
 * connection i.
 */
#include "fuzz/FuzzSupport.h"

#include "core/net/HttpFailure.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

void FuzzFail(const char* check, const char* file, int line, const QString& detail) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, check,
                 detail.toUtf8().constData());
    std::abort();
}

QString TextFromBytes(const uint8_t* data, size_t size, TextForm form) {
    const auto* chars = reinterpret_cast<const char*>(data);
    switch (form) {
    case TextForm::Utf8:
        return QString::fromUtf8(chars, qsizetype(size));
    case TextForm::Latin1:
        return QString::fromLatin1(chars, qsizetype(size));
    // Reads little-endian pairs, so bytes 0x41 0x00 give 'A'; an odd last byte is dropped, so 5
    // bytes make 2 characters.
    case TextForm::Utf16: {
        QString text(qsizetype(size / 2), Qt::Uninitialized);
        for (size_t i = 0; i + 1 < size; i += 2)
            text[qsizetype(i / 2)] = QChar(char16_t(data[i] | data[i + 1] << 8));
        return text;
    }
    }
    return QString();
}

QString TextFromInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return QString();
    // The first byte modulo 3 picks the form: 3 gives UTF-8, 4 Latin-1, 5 UTF-16; an empty input
    // gives a null text.
    return TextFromBytes(data + 1, size - 1, TextForm(data[0] % 3));
}

QList<QByteArray> SplitInput(const QByteArray& input, const QByteArray& separator, int maxParts) {
    QList<QByteArray> parts;
    qsizetype start = 0;
    // The last part keeps the remainder, separators included: "a\nb\nc" with maxParts 2 gives "a"
    // and "b\nc"; with no separator, or maxParts of 1 or less, the whole input is one part, and an
    // empty input gives one empty part.
    while (parts.size() + 1 < maxParts) {
        const qsizetype at = input.indexOf(separator, start);
        if (at < 0)
            break;
        parts.append(input.mid(start, at - start));
        start = at + separator.size();
    }
    parts.append(input.mid(start));
    return parts;
}

QString ScratchDir() {
    // Made once, on the first call, and removed with its contents when the process ends.
    static const QTemporaryDir dir = [] {
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        if (shm.isDir() && shm.isWritable())
            return QTemporaryDir(QStringLiteral("/dev/shm/suchfalke-fuzz-XXXXXX"));
        return QTemporaryDir();
    }();
    if (!dir.isValid())
        FuzzFail("scratch folder", __FILE__, __LINE__, dir.errorString());
    return dir.path();
}

QString Shown(const QString& text) {
    QString shown;
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'\\')
            shown += c;
        else
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
    }
    return shown;
}

QString Shown(const QByteArray& bytes) {
    QString shown;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\')
            shown += QChar(byte);
        else
            shown += QStringLiteral("\\x%1").arg(byte, 2, 16, QChar(u'0'));
    }
    return shown;
}

SocketPairConnector::SocketPairConnector(QList<QByteArray> replies)
    : m_replies(std::move(replies)) {}

SocketPairConnector::~SocketPairConnector() {
    for (const int peer : m_peers)
        ::close(peer);
}

int SocketPairConnector::connectTo(const QByteArray&, quint16, const WaitLimit&) {
    // Connection i gets reply i; one call past the number of replies marks the connector exhausted
    // and throws instead of opening anything.
    if (m_peers.size() >= size_t(m_replies.size())) {
        m_exhausted = true;
        throw HttpFailure::socket(SocketError::ConnectionRefused);
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        FuzzFail("socketpair", __FILE__, __LINE__, QString::fromLatin1(std::strerror(errno)));
    const int client = ends[0];
    const int peer = ends[1];
    m_peers.push_back(peer);
    m_sent.emplace_back();

    // The whole reply goes in before the client reads; the inputs are far below the
    // buffer, and a reply that does not fit would only be cut short, still finite.
    ::fcntl(peer, F_SETFL, O_NONBLOCK);
    const QByteArray& reply = m_replies[qsizetype(m_peers.size() - 1)];
    qsizetype written = 0;
    while (written < reply.size()) {
        const ssize_t n =
            ::send(peer, reply.constData() + written, size_t(reply.size() - written), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // The peer is non-blocking, so a full buffer ends the loop with an error instead of
        // hanging.
        if (n <= 0)
            break;
        written += n;
    }
    ::shutdown(peer, SHUT_WR);
    // The destructor closes only the peer ends; the client end is handed to the caller.
    return client;
}

// Drains, without waiting, whatever the client has written since the last call and adds it to what
// earlier calls read, so repeated calls return a growing total; it stops when nothing is pending
// or the client has closed.
QByteArray SocketPairConnector::sent(int i) {
    QByteArray& sent = m_sent[size_t(i)];
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(m_peers[size_t(i)], buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent.append(buffer, n);
    }
    return sent;
}
