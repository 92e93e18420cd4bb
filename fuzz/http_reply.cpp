// The HTTP reply parser fed arbitrary bytes, and the client over it.
//
// Input: the replies of up to three connections, separated by Separator; each reply is
// followed by the server's close.
//
// The parser, on each reply:
// - With the close it always ends, in a reply or in one of the exchange's failures; a line
//   over the limit fails exactly where a plain reading of the lines meets one.
// - However the bytes are split over calls, and whatever of them it had taken is dropped
//   between calls, it ends as it does on all of them at once.
// - A reply is made of the bytes it took: its status line is one of the lines, a body
//   that is not chunked is the last bytes it took.
//
// The client, over a socket pair per connection (what the parser alone cannot show):
// every GET ends as the parser says it must, each connection serves one reply, and what
// goes out stays a clean request whatever the replies before it set as cookies.
#include "core/Failure.h"
#include "core/net/HttpClient.h"
#include "core/net/HttpFailure.h"
#include "core/net/HttpReplyParser.h"
#include "core/net/HttpWire.h"
#include "fuzz/FuzzSupport.h"

#include <memory>

namespace {

const QByteArray Separator = "\n#NEXT-CONNECTION#\n";
const QString Url = QStringLiteral("http://fuzz.test/complete/search?output=toolbar&q=a+b&hl=DE");
const QByteArray RequestHead = "GET /complete/search?output=toolbar&q=a+b&hl=DE HTTP/1.1\r\n"
                               "Host: fuzz.test\r\n"
                               "Accept: text/html, */*\r\n"
                               "Accept-Encoding: identity\r\n"
                               "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
const QString ClosedGracefully = QStringLiteral("Connection Closed Gracefully.");
const QString LineTooLong = QStringLiteral("Max line length exceeded.");

bool printable(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x20 && byte < 0x7F) || byte == '\t';
}

// One request: the fixed head, at most a Cookie line folded into pieces that each begin
// with a space, the empty line, nothing after it; every byte printable 7-bit ASCII.
void checkRequest(const QByteArray& request) {
    FUZZ_CHECK(request.startsWith(RequestHead), Shown(request));
    FUZZ_CHECK(request.endsWith("\r\n\r\n"), Shown(request));
    const QByteArray rest =
        request.mid(RequestHead.size(), request.size() - RequestHead.size() - 2);
    if (rest.isEmpty())
        return;
    FUZZ_CHECK(rest.startsWith("Cookie: ") && rest.endsWith("\r\n"), Shown(request));
    const QList<QByteArray> lines = rest.chopped(2).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (i + 1 < lines.size()) {
            FUZZ_CHECK(line.endsWith('\r'), Shown(request));
            line.chop(1);
        }
        FUZZ_CHECK(i == 0 || line.startsWith(' '), Shown(request));
        for (const char c : line)
            FUZZ_CHECK(printable(c), Shown(request));
    }
}

QList<QByteArray> linesOf(const QByteArray& reply) {
    QList<QByteArray> lines = reply.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].endsWith('\r'))
            lines[i].chop(1);
    }
    return lines;
}

// Whether reading the head must meet a line over the limit: the status line and the header
// lines up to the empty line, 100 replies passed over, in the order they are read. A line
// is too long when its LF comes after Http::MaxLineLength characters (a CR before the LF
// not counted), or when two bytes more than that have come without any LF.
bool headTooLong(const QByteArray& reply) {
    qsizetype position = 0;
    bool statusLine = true;
    bool passedOver = false;
    for (;;) {
        const qsizetype lf = reply.indexOf('\n', position);
        if (lf < 0)
            return reply.size() - position > Http::MaxLineLength + 1;
        const qsizetype end = lf - (lf > position && reply[lf - 1] == '\r' ? 1 : 0);
        const QByteArray line = reply.mid(position, end - position);
        if (line.size() > Http::MaxLineLength)
            return true;
        position = lf + 1;
        if (statusLine) {
            passedOver = Http::StatusCode(line) == 100;
            statusLine = false;
        } else if (line.isEmpty()) {
            if (!passedOver)
                return false;
            statusLine = true;
        }
    }
}

bool hasLongLine(const QByteArray& reply) {
    for (const QByteArray& line : linesOf(reply)) {
        if (line.size() > Http::MaxLineLength)
            return true;
    }
    return false;
}

// What one parse ended in, comparable.
struct Ending {
    HttpReplyParser::State state = HttpReplyParser::State::Incomplete;
    HttpReply reply;
    QString failure;
    HttpFailure::Kind kind{};
    bool headComplete = false;
};

Ending endingOf(HttpReplyParser& parser, HttpReplyParser::State state) {
    Ending ending;
    ending.state = state;
    ending.headComplete = parser.headComplete();
    if (state == HttpReplyParser::State::Failed) {
        ending.failure = parser.failure().message();
        ending.kind = parser.failure().kind();
    }
    ending.reply = parser.reply();
    return ending;
}

bool sameHeaders(const QList<HttpHeader>& a, const QList<HttpHeader>& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].value != b[i].value)
            return false;
    }
    return true;
}

QString describe(const Ending& ending) {
    return QStringLiteral("state %1, failure '%2', status %3, body %4 bytes, length %5, open %6")
        .arg(int(ending.state))
        .arg(Shown(ending.failure))
        .arg(ending.reply.status)
        .arg(ending.reply.body.size())
        .arg(ending.reply.length)
        .arg(ending.reply.keepOpen);
}

void checkSame(const Ending& a, const Ending& b) {
    const QString both = describe(a) + QStringLiteral(" / ") + describe(b);
    FUZZ_CHECK(a.state == b.state && a.failure == b.failure && a.kind == b.kind, both);
    FUZZ_CHECK(a.headComplete == b.headComplete, both);
    FUZZ_CHECK(a.reply.statusLine == b.reply.statusLine && a.reply.status == b.reply.status, both);
    FUZZ_CHECK(sameHeaders(a.reply.headers, b.reply.headers), both);
    if (a.state != HttpReplyParser::State::Complete)
        return;
    FUZZ_CHECK(a.reply.body == b.reply.body && a.reply.length == b.reply.length, both);
    FUZZ_CHECK(a.reply.keepOpen == b.reply.keepOpen, both);
    FUZZ_CHECK(a.reply.bodyCutShort == b.reply.bodyCutShort, both);
}

bool chunkedReply(const HttpReply& reply) {
    for (const HttpHeader& header : reply.headers) {
        if (header.name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0 &&
            header.value.toLower().contains("chunked"))
            return true;
    }
    return false;
}

bool asksToClose(const HttpReply& reply) {
    for (const HttpHeader& header : reply.headers) {
        if ((header.name.compare("Connection", Qt::CaseInsensitive) == 0 ||
             header.name.compare("Proxy-Connection", Qt::CaseInsensitive) == 0) &&
            header.value.compare("close", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The reply read as it ends with the server's close; checked against the reading of its
// lines and the bytes it came from.
Ending checkParse(const QByteArray& bytes) {
    HttpReplyParser whole;
    const Ending closed = endingOf(whole, whole.parse(bytes, true));
    FUZZ_CHECK(closed.state != HttpReplyParser::State::Incomplete, describe(closed));
    FUZZ_CHECK(!headTooLong(bytes) || closed.failure == LineTooLong, describe(closed));

    if (closed.state == HttpReplyParser::State::Failed) {
        using Kind = HttpFailure::Kind;
        const Kind kind = closed.kind;
        if (kind == Kind::LineTooLong) {
            FUZZ_CHECK(closed.failure == LineTooLong, describe(closed));
            FUZZ_CHECK(hasLongLine(bytes), Shown(bytes.left(200)));
        } else {
            FUZZ_CHECK(kind == Kind::ClosedBeforeStatusLine || kind == Kind::ClosedInsideHead ||
                           kind == Kind::ClosedInsideChunkedBody,
                       describe(closed));
            FUZZ_CHECK(closed.failure == ClosedGracefully, describe(closed));
            FUZZ_CHECK(closed.headComplete == (kind == Kind::ClosedInsideChunkedBody),
                       describe(closed));
        }
        return closed;
    }

    const HttpReply& reply = closed.reply;
    FUZZ_CHECK(closed.headComplete, describe(closed));
    FUZZ_CHECK(reply.length <= bytes.size() && reply.body.size() <= reply.length, describe(closed));
    FUZZ_CHECK(reply.status != 100 && reply.status == Http::StatusCode(reply.statusLine),
               describe(closed));
    FUZZ_CHECK(!reply.statusLine.contains('\n') && reply.statusLine.size() <= Http::MaxLineLength,
               Shown(reply.statusLine));
    FUZZ_CHECK(linesOf(bytes).contains(reply.statusLine), Shown(reply.statusLine));
    FUZZ_CHECK(!reply.keepOpen, describe(closed)); // the server has closed
    if (reply.status == 204)
        FUZZ_CHECK(reply.body.isEmpty(), describe(closed));
    if (!chunkedReply(reply))
        FUZZ_CHECK(bytes.mid(reply.length - reply.body.size(), reply.body.size()) == reply.body,
                   describe(closed));
    if (reply.bodyCutShort)
        FUZZ_CHECK(reply.length == bytes.size(), describe(closed));
    return closed;
}

// The same bytes in pieces of sizes the bytes themselves choose, the close only at the
// end: the parser ends as it does on all of them at once.
void checkInPieces(const QByteArray& bytes, const Ending& closed) {
    HttpReplyParser whole;
    const Ending open = endingOf(whole, whole.parse(bytes, false));

    HttpReplyParser parser;
    quint32 seed = quint32(bytes.size()) * 2654435761u;
    for (const char c : bytes.left(16))
        seed = seed * 31 + quint8(c);
    qsizetype given = 0;
    qsizetype dropped = 0; // what the parser had taken, dropped now and then as the client does
    HttpReplyParser::State state = HttpReplyParser::State::Incomplete;
    while (state == HttpReplyParser::State::Incomplete && given < bytes.size()) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype step =
            (seed >> 16) % 4 == 0 ? 1 + (seed >> 8) % 2048 : 1 + (seed >> 8) % 16;
        given = qMin(bytes.size(), given + step);
        state = parser.parse(QByteArrayView(bytes).sliced(dropped, given - dropped), false);
        if (state == HttpReplyParser::State::Incomplete && (seed >> 4) % 3 == 0) {
            FUZZ_CHECK(parser.taken() <= given - dropped, describe(endingOf(parser, state)));
            dropped += parser.taken();
            parser.drop(parser.taken());
        }
    }
    if (state != HttpReplyParser::State::Incomplete) {
        checkSame(endingOf(parser, state), open);
        // With the close the same reply, only not kept open.
        Ending reopened = closed;
        reopened.reply.keepOpen = open.reply.keepOpen;
        checkSame(reopened, open);
        if (open.reply.keepOpen)
            FUZZ_CHECK(!asksToClose(open.reply), describe(open));
        return;
    }
    FUZZ_CHECK(open.state == HttpReplyParser::State::Incomplete, describe(open));
    checkSame(endingOf(parser, parser.parse(QByteArrayView(bytes).sliced(dropped), true)), closed);
}

// What the client must make of the reply: the body as text, or the failure's message.
QString expectedOutcome(const Ending& ending) {
    if (ending.state == HttpReplyParser::State::Failed)
        return QStringLiteral("failed: ") + ending.failure;
    const HttpReply& reply = ending.reply;
    if (!reply.success())
        return QStringLiteral("failed: ") + QString::fromLatin1(reply.statusLine);
    const HttpHeader* contentType = reply.header("Content-Type");
    if (contentType && Http::CharsetIsUtf8(contentType->value))
        return QString::fromUtf8(reply.body);
    return QString::fromLatin1(reply.body);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> replies = SplitInput(input, Separator, 3);

    QStringList expected;
    for (const QByteArray& reply : replies) {
        const Ending closed = checkParse(reply);
        checkInPieces(reply, closed);
        expected.append(expectedOutcome(closed));
    }

    HttpClient client;
    auto owned = std::make_unique<SocketPairConnector>(replies);
    SocketPairConnector* connector = owned.get();
    client.setConnector(std::move(owned));

    // One GET more than there are replies: the last one finds no connection to open.
    for (qsizetype get = 0; get <= replies.size(); ++get) {
        const int openedBefore = connector->opened();
        QString outcome;
        bool failed = false;
        try {
            outcome = client.Get(Url);
        } catch (const Failure& failure) {
            failed = true;
            outcome = QStringLiteral("failed: ") + failure.message();
        }
        // Each reply ends with its peer's close, so every GET needs a connection of its own.
        const bool exhausted = get == replies.size();
        FUZZ_CHECK(exhausted ? connector->opened() == openedBefore
                             : connector->opened() == openedBefore + 1,
                   QStringLiteral("connections: %1").arg(connector->opened()));
        if (failed)
            FUZZ_CHECK(!client.isConnected(), Shown(outcome));
        if (exhausted) {
            FUZZ_CHECK(outcome ==
                           QStringLiteral("failed: Socket Error # 10061\r\nConnection refused."),
                       Shown(outcome));
            continue;
        }
        FUZZ_CHECK(outcome == expected[get], Shown(outcome.left(200)) + QStringLiteral(" / ") +
                                                 Shown(expected[get].left(200)));
        checkRequest(connector->sent(int(get)));
    }
    return 0;
}
