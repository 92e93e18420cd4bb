// The HTTP reply reader fed arbitrary bytes. Every GET ends in a body or in one of the
// exchange's failure messages, and what goes out stays a clean request whatever the
// replies before it carried (cookies included).
//
// Input: the replies of up to three connections, separated by Separator. Each connection
// is a socket pair whose far end holds its reply and is shut down for writing, so every
// reply is finite and closed; libFuzzer's -timeout catches a GET that does not end.
#include "core/Failure.h"
#include "core/net/HttpClient.h"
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
constexpr qsizetype MaxLineLength = 16384;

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
// lines up to the empty line, 100 replies passed over, in the order the client reads them.
// A line is too long when its LF comes after 16,384 characters (a CR before the LF not
// counted), or when 16,386 bytes have come without any LF.
bool headTooLong(const QByteArray& reply) {
    qsizetype position = 0;
    bool statusLine = true;
    bool passedOver = false;
    for (;;) {
        const qsizetype lf = reply.indexOf('\n', position);
        if (lf < 0)
            return reply.size() - position > MaxLineLength + 1;
        const qsizetype end = lf - (lf > position && reply[lf - 1] == '\r' ? 1 : 0);
        const QByteArray line = reply.mid(position, end - position);
        if (line.size() > MaxLineLength)
            return true;
        position = lf + 1;
        if (statusLine) {
            passedOver = httpStatusCode(line) == 100;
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
        if (line.size() > MaxLineLength)
            return true;
    }
    return false;
}

// A failure's message is one of the exchange's, or a status line exactly as received.
void checkFailure(const QString& message, const QByteArray& reply, bool exhausted) {
    if (message.startsWith(QLatin1String("Socket Error # "))) {
        // Nothing here can break a socket pair; only running out of connections fails so.
        FUZZ_CHECK(exhausted, Shown(message));
        FUZZ_CHECK(message == QStringLiteral("Socket Error # 10061\r\nConnection refused."),
                   Shown(message));
        return;
    }
    FUZZ_CHECK(!exhausted, Shown(message));
    if (message == QLatin1String("Max line length exceeded.")) {
        FUZZ_CHECK(hasLongLine(reply), Shown(reply.left(200)));
        return;
    }
    if (message == QLatin1String("Connection Closed Gracefully."))
        return;
    const QByteArray line = message.toLatin1();
    FUZZ_CHECK(QString::fromLatin1(line) == message, Shown(message));
    FUZZ_CHECK(!line.contains('\n') && line.size() <= MaxLineLength, Shown(message));
    FUZZ_CHECK(linesOf(reply).contains(line) || linesOf(reply).contains(line + '\r'),
               Shown(message) + QStringLiteral(" in ") + Shown(reply.left(400)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> replies = SplitInput(input, Separator, 3);

    HttpClient client;
    auto owned = std::make_unique<SocketPairConnector>(replies);
    SocketPairConnector* connector = owned.get();
    client.setConnector(std::move(owned));

    // One GET more than there are replies: the last one finds no connection to open.
    for (qsizetype get = 0; get <= replies.size(); ++get) {
        const int openedBefore = connector->opened();
        QString failure;
        bool failed = false;
        QString body;
        try {
            body = client.Get(Url);
        } catch (const Failure& caught) {
            failed = true;
            failure = caught.message();
        }
        // Each reply ends with its peer's close, so every GET needs a connection of its own.
        const bool exhausted = get == replies.size();
        FUZZ_CHECK(exhausted ? connector->opened() == openedBefore
                             : connector->opened() == openedBefore + 1,
                   QStringLiteral("connections: %1").arg(connector->opened()));
        const QByteArray& reply = exhausted ? QByteArray() : replies[get];
        if (failed) {
            checkFailure(failure, reply, exhausted);
            FUZZ_CHECK(!client.isConnected(), Shown(failure));
        } else {
            FUZZ_CHECK(!exhausted, Shown(body));
            FUZZ_CHECK(body.size() <= reply.size(), Shown(body.left(200)));
        }
        if (!exhausted) {
            FUZZ_CHECK(!headTooLong(reply) || failure == QLatin1String("Max line length exceeded."),
                       Shown(failure));
            checkRequest(connector->sent(int(get)));
        }
    }
    return 0;
}
