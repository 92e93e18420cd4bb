#include "core/net/HttpReplyParser.h"

#include "core/net/HttpWire.h"

#include <cstring>

namespace {

bool asksToClose(const HttpReply& reply) {
    for (const HttpHeader& header : reply.headers) {
        if ((header.named("Connection") || header.named("Proxy-Connection")) &&
            header.value.compare("close", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool chunked(const HttpReply& reply) {
    for (const HttpHeader& header : reply.headers) {
        if (header.named("Transfer-Encoding") && header.value.toLower().contains("chunked"))
            return true;
    }
    return false;
}

// -1 where there is none or it is no number.
qint64 contentLength(const HttpReply& reply) {
    const HttpHeader* length = reply.header("Content-Length");
    if (!length)
        return -1;
    bool ok = false;
    const qint64 value = length->value.toLongLong(&ok);
    return ok && value >= 0 ? value : -1;
}

} // namespace

const HttpHeader* HttpReply::header(const char* name) const {
    for (const HttpHeader& header : headers) {
        if (header.named(name))
            return &header;
    }
    return nullptr;
}

bool HttpReply::success() const {
    return status >= 200 && status <= 299 && !header("Location");
}

HttpReplyParser::State HttpReplyParser::parse(QByteArrayView bytes, bool peerClosed) {
    QByteArray line;
    for (;;) {
        switch (m_phase) {
        case Phase::StatusLine:
        case Phase::Headers:
        case Phase::ChunkSize:
        case Phase::ChunkEnd:
        case Phase::Trailer: {
            const Line taken = takeLine(bytes, peerClosed, &line);
            if (taken == Line::Failed)
                return State::Failed;
            if (taken == Line::Incomplete)
                return State::Incomplete;
            break;
        }
        case Phase::ChunkData: {
            const qint64 available = bytes.size() - m_position;
            const qsizetype n = qsizetype(qMin(m_left, available));
            m_reply.body.append(bytes.data() + m_position, n);
            m_position += n;
            m_left -= n;
            if (m_left > 0) {
                if (peerClosed)
                    return fail(HttpFailure::closed(HttpFailure::Kind::ClosedInsideChunkedBody));
                return State::Incomplete;
            }
            m_phase = Phase::ChunkEnd;
            continue;
        }
        case Phase::Sized: {
            const qint64 available = bytes.size() - m_position;
            if (available < m_left && !peerClosed)
                return State::Incomplete;
            const qsizetype n = qsizetype(qMin(m_left, available));
            m_reply.body = bytes.sliced(m_position, n).toByteArray();
            m_position += n;
            m_reply.bodyCutShort = n < m_left;
            return finish(peerClosed);
        }
        case Phase::ToClose:
            if (!peerClosed)
                return State::Incomplete;
            m_reply.body = bytes.sliced(m_position).toByteArray();
            m_position = bytes.size();
            return finish(peerClosed);
        case Phase::Done:
            return State::Complete;
        case Phase::Failed:
            return State::Failed;
        }

        // A line was taken.
        switch (m_phase) {
        case Phase::StatusLine:
            m_reply.statusLine = line;
            m_reply.status = Http::StatusCode(line);
            m_reply.headers.clear();
            m_phase = Phase::Headers;
            break;
        case Phase::Headers:
            if (!line.isEmpty())
                headerLine(line);
            else if (m_reply.status == 100)
                m_phase = Phase::StatusLine;
            else
                beginBody();
            break;
        case Phase::ChunkSize:
            chunkSize(line);
            break;
        case Phase::ChunkEnd: // the line end after the data, whatever it holds
            m_phase = Phase::ChunkSize;
            break;
        case Phase::Trailer: // trailer lines are not used
            if (line.isEmpty())
                return finish(peerClosed);
            break;
        default:
            break;
        }
        if (m_phase == Phase::Done)
            return finish(peerClosed);
    }
}

HttpReplyParser::Line HttpReplyParser::takeLine(QByteArrayView bytes, bool peerClosed,
                                                QByteArray* line) {
    const char* const start = bytes.data() + m_position;
    const qsizetype available = bytes.size() - m_position;
    const void* lf = available > m_scanned
                         ? std::memchr(start + m_scanned, '\n', size_t(available - m_scanned))
                         : nullptr;
    if (lf) {
        const qsizetype at = static_cast<const char*>(lf) - start;
        qsizetype length = at;
        if (length > 0 && start[length - 1] == '\r')
            --length;
        if (length > Http::MaxLineLength) {
            fail(HttpFailure::lineTooLong());
            return Line::Failed;
        }
        *line = QByteArray(start, length);
        m_position += at + 1;
        m_scanned = 0;
        return Line::Taken;
    }
    m_scanned = available;
    if (available > Http::MaxLineLength + 1) { // even a CR at the end leaves it too long
        fail(HttpFailure::lineTooLong());
        return Line::Failed;
    }
    if (!peerClosed)
        return Line::Incomplete;
    switch (m_phase) {
    case Phase::StatusLine:
        fail(HttpFailure::closed(HttpFailure::Kind::ClosedBeforeStatusLine));
        break;
    case Phase::Headers:
        fail(HttpFailure::closed(HttpFailure::Kind::ClosedInsideHead));
        break;
    default:
        fail(HttpFailure::closed(HttpFailure::Kind::ClosedInsideChunkedBody));
        break;
    }
    return Line::Failed;
}

void HttpReplyParser::headerLine(const QByteArray& line) {
    if ((line[0] == ' ' || line[0] == '\t') && !m_reply.headers.isEmpty()) {
        m_reply.headers.last().value += ' ' + line.trimmed();
        return;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
        m_reply.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
}

void HttpReplyParser::beginBody() {
    m_headComplete = true;
    if (m_reply.status == 204) {
        m_phase = Phase::Done;
    } else if (chunked(m_reply)) {
        m_phase = Phase::ChunkSize;
    } else if (const qint64 length = contentLength(m_reply); length >= 0) {
        m_left = length;
        m_phase = Phase::Sized;
    } else {
        m_phase = Phase::ToClose;
    }
}

void HttpReplyParser::chunkSize(const QByteArray& line) {
    QByteArray size = line;
    const qsizetype extension = size.indexOf(';');
    if (extension >= 0)
        size.truncate(extension);
    bool ok = false;
    const qint64 length = size.trimmed().toLongLong(&ok, 16);
    if (!ok || length < 0) {
        // The chunks cannot be found any more; keep what came and drop the connection.
        m_unusable = true;
        m_phase = Phase::Done;
    } else if (length == 0) {
        m_phase = Phase::Trailer;
    } else {
        m_left = length;
        m_phase = Phase::ChunkData;
    }
}

void HttpReplyParser::drop(qsizetype count) {
    Q_ASSERT(count >= 0 && count <= m_position);
    m_position -= count;
    m_dropped += count;
}

HttpReplyParser::State HttpReplyParser::finish(bool peerClosed) {
    m_phase = Phase::Done;
    m_reply.length = m_dropped + m_position;
    m_reply.keepOpen = !peerClosed && !m_unusable && !asksToClose(m_reply);
    return State::Complete;
}

HttpReplyParser::State HttpReplyParser::fail(HttpFailure failure) {
    m_failure = std::move(failure);
    m_phase = Phase::Failed;
    return State::Failed;
}
