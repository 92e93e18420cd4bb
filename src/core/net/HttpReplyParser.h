#pragma once

#include "core/net/HttpFailure.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace Http {

// The longest status, header or chunk-size line a reply may have.
constexpr qsizetype MaxLineLength = 16384;

} // namespace Http

struct HttpHeader {
    QByteArray name;  // trimmed
    QByteArray value; // trimmed; continuation lines joined to it with one space

    // Header names are compared in any case.
    bool named(const char* other) const { return name.compare(other, Qt::CaseInsensitive) == 0; }
};

// A reply as read off the connection.
struct HttpReply {
    QByteArray statusLine; // without its line end
    int status = -1;       // Http::StatusCode() of the status line
    QList<HttpHeader> headers;
    QByteArray body;       // as the reply frames it, never unpacked
    qsizetype length = 0;  // bytes it took, 100 replies before it included
    bool keepOpen = false; // the connection can carry the next request
    // The server closed the connection before the body of the announced Content-Length
    // was complete; body holds what came.
    bool bodyCutShort = false;

    // The first header line of that name (any case), or null.
    const HttpHeader* header(const char* name) const;
    // 2xx without a Location line.
    bool success() const;
};

// Reads one reply from the bytes received so far on a connection, as the exchange frames
// it:
// - Lines end at LF; a CR before it is dropped. A status, header or chunk-size line over
//   Http::MaxLineLength fails, and so do more bytes than that without any LF.
// - 100 replies are passed over with their header lines.
// - Body: chunked when Transfer-Encoding contains "chunked" (any case), else as long as
//   Content-Length, else up to the close; 204 has none. A close before the Content-Length
//   is reached ends the body there; a close before the status line, among the header
//   lines or inside a chunked body fails. A chunk size that cannot be read ends the body
//   with what came, and the connection is not used again.
// - The connection stays open unless the server closed it or a Connection or
//   Proxy-Connection line says "close" (any case).
//
// parse() is called again as more bytes come; it keeps its place, so every byte is looked
// at once however the reply is split. The caller may drop the bytes the parser has taken
// (drop()), so that a long body need not stay in its buffer twice.
class HttpReplyParser {
public:
    enum class State { Incomplete, Complete, Failed };

    // bytes: everything received for this reply so far, less what was dropped; each call's
    // bytes begin with the previous call's. peerClosed: no more bytes will come. With
    // peerClosed the result is never Incomplete.
    State parse(QByteArrayView bytes, bool peerClosed);

    // How many of the bytes the parser has taken; once Complete, those of the reply.
    qsizetype taken() const { return m_position; }
    // The caller has dropped the first count bytes (at most taken()): the next call's bytes
    // begin after them.
    void drop(qsizetype count);

    // Complete: the reply. Otherwise what has been read of it; its status line and header
    // lines are final once headComplete().
    const HttpReply& reply() const { return m_reply; }
    HttpReply takeReply() { return std::move(m_reply); }
    bool headComplete() const { return m_headComplete; }
    // Failed: why.
    const HttpFailure& failure() const { return *m_failure; }

private:
    enum class Phase {
        StatusLine,
        Headers,
        ChunkSize,
        ChunkData,
        ChunkEnd,
        Trailer,
        Sized,
        ToClose,
        Done,
        Failed,
    };
    enum class Line { Taken, Incomplete, Failed };

    Line takeLine(QByteArrayView bytes, bool peerClosed, QByteArray* line);
    void headerLine(const QByteArray& line);
    void beginBody();
    void chunkSize(const QByteArray& line);
    State finish(bool peerClosed);
    State fail(HttpFailure failure);

    Phase m_phase = Phase::StatusLine;
    qsizetype m_dropped = 0;  // bytes the caller dropped
    qsizetype m_position = 0; // first byte not yet taken, after the dropped ones
    qsizetype m_scanned = 0;  // bytes from m_position on known to hold no LF
    qint64 m_left = 0;        // of the chunk, or of the Content-Length body
    bool m_headComplete = false;
    bool m_unusable = false; // the chunks cannot be found any more
    HttpReply m_reply;
    std::optional<HttpFailure> m_failure;
};
