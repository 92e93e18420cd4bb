/*
 * Tests HttpClient and the pieces under it, the reply parser, header folding, the socket stream
 * and the connectors, mostly against a local FakeService that answers queued replies in order and
 * records each request head and connection. Data-driven slots take their rows from a _data
 * partner; most rows set up the fake, run one Get, then inspect the recorded heads, connection
 * counts and whether the client still holds a connection. Substitute connectors send any host to
 * the fake or fail name resolution or connecting on demand. Failures come as HttpFailure and are
 * turned into plain fields by attempt() or TestSupport::Fetch. Time-outs and stops are driven by a
 * port whose connects stall, a DelayedStop and a sandboxed resolver; a real nginx is used when
 * installed.
 */
#include "DelayedStop.h"
#include "ResolverSandbox.h"
#include "core/net/HttpClient.h"
#include "core/net/HttpConnector.h"
#include "core/net/HttpFailure.h"
#include "core/net/HttpReplyParser.h"
#include "core/net/HttpStream.h"
#include "core/net/HttpWire.h"
#include "core/net/StopSignal.h"
#include "core/net/WaitLimit.h"
#include "support/FakeService.h"
#include "support/NginxServer.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The fixed headers every request carries after Host, in this order; request() compares heads byte
// for byte, so any change here shows there.
const QByteArray CommonHeaders = "Accept: text/html, */*\r\n"
                                 "Accept-Encoding: identity\r\n"
                                 "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
// Failure messages are compared verbatim, CR LF inside them included.
const QString ClosedGracefully = "Connection Closed Gracefully.";
const QString ConnectionReset = "Socket Error # 10054\r\nConnection reset by peer.";
const QString LineTooLong = "Max line length exceeded.";

using TestSupport::Fetch;
using TestSupport::Outcome;

using Asked = QList<QPair<QByteArray, quint16>>;
using Kind = HttpFailure::Kind;
using State = HttpReplyParser::State;

// One GET: its body, or its failure's message and kind; and how long it took.
struct Attempt {
    QString body;
    // Set only when Get threw HttpFailure; any other exception leaves attempt() unhandled.
    bool failed = false;
    QString message;
    Kind kind{};
    SocketError socketError{};
    int status = 0;
    QByteArray location;
    QByteArray retryAfter;
    // Elapsed milliseconds for the whole Get, connect and waits included, failed or not.
    qint64 ms = 0;
};

// Catches only HttpFailure and copies its details, so a test can compare them after the client has
// gone on.
Attempt attempt(HttpClient& client, const QString& url) {
    Attempt outcome;
    QElapsedTimer timer;
    timer.start();
    try {
        outcome.body = client.Get(url);
    } catch (const HttpFailure& failure) {
        outcome.failed = true;
        outcome.message = failure.message();
        outcome.kind = failure.kind();
        outcome.socketError = failure.socketError();
        outcome.status = failure.status();
        outcome.location = failure.location();
        outcome.retryAfter = failure.retryAfter();
    }
    outcome.ms = timer.elapsed();
    return outcome;
}

const QString TimedOut = "Socket Error # 10060\r\nConnection timed out.";
const QString Stopped = "Socket Error # 10004\r\nInterrupted system call.";

// A port on 127.0.0.1 whose connects stall: it listens with no room in its queue, which
// one connection, never accepted, fills; further handshakes go unanswered.
class StalledPort {
public:
    // The address is all zero but for the loopback host, so bind takes port 0 and the system picks
    // a free port, which getsockname reads back into address.
    StalledPort() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 0);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // This connect fills the backlog of zero and is never accepted, so a later connect to the
        // port gets no answer.
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(m_filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Closing both ends releases the port.
    ~StalledPort() {
        ::close(m_filler);
        ::close(m_listener);
    }
    // Not copyable: a copy would close the same descriptors a second time.
    StalledPort(const StalledPort&) = delete;
    StalledPort& operator=(const StalledPort&) = delete;

    // The port is the one the system chose in the constructor.
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/s?q=a").arg(m_port); }

private:
    int m_listener = -1;
    int m_filler = -1;
    quint16 m_port = 0;
};

// What a parse ended in, for comparing.
QString parseEnding(HttpReplyParser& parser, State state) {
    const HttpReply& reply = parser.reply();
    QString ending;
    switch (state) {
    // An unfinished parse reports nothing about the head, so rows do not depend on how far it got.
    case State::Incomplete:
        return QStringLiteral("incomplete");
    case State::Failed:
        // The kind goes in as its number, followed by the failure message.
        ending = QStringLiteral("failed %1 %2")
                     .arg(int(parser.failure().kind()))
                     .arg(parser.failure().message());
        break;
    case State::Complete:
        ending = QStringLiteral("complete");
        break;
    }
    QStringList headers;
    for (const HttpHeader& header : reply.headers)
        headers.append(QString::fromLatin1(header.name + ": " + header.value));
    // Then the head so far: whether it is complete, the status line and the headers joined by '|'.
    return ending +
           QStringLiteral(" head %1 [%2] {%3}")
               .arg(parser.headComplete())
               .arg(QString::fromLatin1(reply.statusLine), headers.join(u'|')) +
           (state == State::Complete ? QStringLiteral(" body [%1] length %2 open %3 short %4")
                                           .arg(QString::fromLatin1(reply.body))
                                           .arg(reply.length)
                                           .arg(reply.keepOpen)
                                           .arg(reply.bodyCutShort)
                                     : QString());
}

// Any host name leads to the fake service; what was asked for is noted. No resolver runs.
class RoutingConnector : public HttpConnector {
public:
    // Takes the shared list so the test can read what was asked for after the client owns the
    // connector.
    RoutingConnector(quint16 port, std::shared_ptr<Asked> asked)
        : m_port(port), m_asked(std::move(asked)) {}
    int connectTo(const QByteArray& host, quint16 port, const WaitLimit& limit) override {
        m_asked->append({host, port});
        return PosixHttpConnector().connectTo("127.0.0.1", m_port, limit);
    }

private:
    quint16 m_port;
    std::shared_ptr<Asked> m_asked;
};

// The system's connector with name resolution or the connect call failing as told.
class FailingConnector : public PosixHttpConnector {
public:
    // Non-zero makes resolve return this value at once, with errno set to addrInfoErrno, as
    // EAI_SYSTEM needs.
    int addrInfoResult = 0;
    int addrInfoErrno = 0;
    // Non-zero makes every connect fail with this errno.
    int connectErrno = 0;
    // Counts resolve calls; shared so the count stays readable after the connector has moved into
    // the client.
    std::shared_ptr<int> resolved = std::make_shared<int>(0);

protected:
    // Counts the call before deciding, so even a failing resolve is seen.
    int resolve(const char* host, const char* service, const addrinfo* hints, addrinfo** result,
                const WaitLimit& limit) override {
        ++*resolved;
        if (addrInfoResult != 0) {
            errno = addrInfoErrno;
            return addrInfoResult;
        }
        return PosixHttpConnector::resolve(host, service, hints, result, limit);
    }
    int connectSocket(int fd, const sockaddr* address, socklen_t length) override {
        if (connectErrno != 0) {
            errno = connectErrno;
            return -1;
        }
        return PosixHttpConnector::connectSocket(fd, address, length);
    }
};

// The default list is for callers that do not check what was asked for.
void routeToFake(HttpClient& client, const FakeService& fake,
                 std::shared_ptr<Asked> asked = std::make_shared<Asked>()) {
    client.setConnector(std::make_unique<RoutingConnector>(fake.port(), std::move(asked)));
}

QByteArray ok(const QByteArray& body = "ok") {
    return FakeService::reply(200, "OK", body);
}

// The header lines of a request head, folded lines joined back.
QByteArrayList headerLines(const QByteArray& head) {
    QByteArrayList lines = head.split('\n');
    QByteArrayList headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].chopped(lines[i].endsWith('\r') ? 1 : 0);
        if (line.isEmpty())
            continue;
        if (line.startsWith(' ') && !headers.isEmpty())
            headers.last() += line;
        else
            headers.append(line);
    }
    return headers;
}

// The first Cookie header with its folded pieces joined, from byte 8 on; empty when the request
// had none.
QByteArray cookieHeader(const QByteArray& head) {
    for (const QByteArray& line : headerLines(head)) {
        if (line.startsWith("Cookie: "))
            return line.mid(8);
    }
    return {};
}

// Splitting on ';' and trimming makes the comparison blind to order and to the blanks around
// folds; duplicate pairs collapse.
QSet<QByteArray> cookiePairs(const QByteArray& cookieLine) {
    QSet<QByteArray> pairs;
    for (const QByteArray& pair : cookieLine.split(';'))
        pairs.insert(pair.trimmed());
    return pairs;
}

// Sends each part separately with a 20 ms pause, so the client must put the reply together from
// several reads.
QList<FakeService::Piece> withPauses(const QByteArrayList& parts) {
    QList<FakeService::Piece> pieces;
    for (const QByteArray& part : parts)
        pieces.append({part, 20});
    return pieces;
}

} // namespace

// Each slot that has a _data partner runs once for every row that partner adds.
class TestHttp : public QObject {
    Q_OBJECT
private slots:
    void replyParser_data();
    void replyParser();
    void replyParserLineLength();

    void request_data();
    void request();
    void headerFolding_data();
    void headerFolding();
    void newHostNewConnection();

    void connectionReuse_data();
    void connectionReuse();
    void idleConnectionClosedByServer_data();
    void idleConnectionClosedByServer();

    void framing_data();
    void framing();
    void status_data();
    void status();
    void charset_data();
    void charset();

    void brokenExchange_data();
    void brokenExchange();
    void lineLength_data();
    void lineLength();
    void connectionRefused();
    void connectorFailures_data();
    void connectorFailures();
    void badUrl_data();
    void badUrl();

    void cookieMatching_data();
    void cookieMatching();
    void cookiesOverSeveralRequests();
    void longCookieLineFolded();

    void statusDetails_data();
    void statusDetails();
    void shortBody_data();
    void shortBody();

    void replyTimeout_data();
    void replyTimeout();
    void connectTimeout();
    void sendTimeout();
    void stop_data();
    void stop();
    void stoppedBeforeRequest();
    void nameResolution_data();
    void nameResolution();

    void nginx();
};

// Rows give the bytes, whether the server has closed after them, and the ending parseEnding must
// produce.
void TestHttp::replyParser_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("closed"); // the server has closed after them
    QTest::addColumn<QString>("ending");

    const QByteArray head = "HTTP/1.1 200 OK\r\n";
    const QByteArray chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
    auto row = [](const char* name, const QByteArray& bytes, bool closed, const QString& ending) {
        QTest::newRow(name) << bytes << closed << ending;
    };
    // "HTTP/1.1 200 OK\r\n" (17) + "Content-Length: 2\r\n" (19) + "\r\n" (2) + "ok" (2) makes the
    // length 40 in the rows using this.
    const QString ok = "complete head 1 [HTTP/1.1 200 OK] {Content-Length: 2} body [ok] ";
    row("Content-Length", head + "Content-Length: 2\r\n\r\nok", false,
        ok + "length 40 open 1 short 0");
    // The start of a next reply after the body is not taken: the length stays 40.
    row("Content-Length, the next reply after it",
        head + "Content-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n", false,
        ok + "length 40 open 1 short 0");
    row("Content-Length, then the close", head + "Content-Length: 2\r\n\r\nok", true,
        ok + "length 40 open 0 short 0");
    row("Content-Length not reached yet", head + "Content-Length: 3\r\n\r\nok", false,
        "incomplete");
    // A close before Content-Length is reached still completes, with open 0 and short 1.
    row("Content-Length cut short by the close", head + "Content-Length: 3\r\n\r\nok", true,
        "complete head 1 [HTTP/1.1 200 OK] {Content-Length: 3} body [ok] length 40 open 0 short 1");
    row("up to the close, open", head + "\r\nall", false, "incomplete");
    row("up to the close", head + "\r\nall", true,
        "complete head 1 [HTTP/1.1 200 OK] {} body [all] length 22 open 0 short 0");
    // A 204 takes no body whatever its Content-Length says.
    row("204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 2\r\n\r\nok", false,
        "complete head 1 [HTTP/1.1 204 No Content] {Content-Length: 2} body [] length 46 open 1 "
        "short 0");
    // The length 81 runs to the blank line after the trailer and leaves "rest"; the quoted ';'
    // inside the extension does not end it.
    row("chunked, extensions, trailer",
        chunked + "2;x=\"a;b\"\r\nab\r\n1\r\nc\r\n0\r\nX-T: 1\r\n\r\nrest", false,
        "complete head 1 [HTTP/1.1 200 OK] {Transfer-Encoding: chunked} body [abc] length 81 open "
        "1 "
        "short 0");
    // A chunk size that is no hex number ends the body with what came before it and marks the
    // connection not to be kept: 47 bytes of head plus "2\r\nab\r\nzz\r\n" gives 58.
    row("unreadable chunk size", chunked + "2\r\nab\r\nzz\r\n", false,
        "complete head 1 [HTTP/1.1 200 OK] {Transfer-Encoding: chunked} body [ab] length 58 open 0 "
        "short 0");
    // The header value is trimmed of its blanks, and "close" counts in any case.
    row("Connection: close", head + "connection:  CLOSE \r\nContent-Length: 0\r\n\r\n", false,
        "complete head 1 [HTTP/1.1 200 OK] {connection: CLOSE|Content-Length: 0} body [] length 59 "
        "open 0 short 0");
    // The 100 reply with its header lines is passed over but counted: its 33 bytes plus the 40 of
    // the real reply give 73.
    row("100 passed over with its header lines",
        "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\n" + head + "Content-Length: 2\r\n\r\nok", false,
        ok + "length 73 open 1 short 0");
    // Folded lines join with one space and lose their trailing blank; a line with no colon and one
    // with an empty name are dropped.
    row("continuation lines, lines without a colon",
        head + "X-A: 1\r\n  2\r\n\tthree \r\nnonsense\r\n: empty\r\nContent-Length: 0\r\n\r\n",
        false,
        "complete head 1 [HTTP/1.1 200 OK] {X-A: 1 2 three|Content-Length: 0} body [] length 79 "
        "open 1 short 0");
    // LF alone ends a line; the parser takes a status code that is no number and leaves judging it
    // to the client.
    row("LF alone, status code no number", "HTTP/1.1 2x0 OK\nContent-Length: 0\n\n", false,
        "complete head 1 [HTTP/1.1 2x0 OK] {Content-Length: 0} body [] length 35 open 1 short 0");

    const QString closed = QStringLiteral("failed %1 Connection Closed Gracefully. head ");
    row("nothing before the close", "", true,
        closed.arg(int(Kind::ClosedBeforeStatusLine)) + "0 [] {}");
    row("closed inside the status line", "HTTP/1.1 20", true,
        closed.arg(int(Kind::ClosedBeforeStatusLine)) + "0 [] {}");
    // A close after a 100 reply fails as before the status line, though the 100 status line shows.
    row("closed after a 100 reply", "HTTP/1.1 100 Continue\r\n\r\n", true,
        closed.arg(int(Kind::ClosedBeforeStatusLine)) + "0 [HTTP/1.1 100 Continue] {}");
    row("closed among the header lines", head + "X-A: 1\r\nContent-Le", true,
        closed.arg(int(Kind::ClosedInsideHead)) + "0 [HTTP/1.1 200 OK] {X-A: 1}");
    row("closed inside a chunk", chunked + "5\r\nhel", true,
        closed.arg(int(Kind::ClosedInsideChunkedBody)) +
            "1 [HTTP/1.1 200 OK] {Transfer-Encoding: chunked}");
    row("closed in the trailer", chunked + "0\r\nX-T: 1\r\n", true,
        closed.arg(int(Kind::ClosedInsideChunkedBody)) +
            "1 [HTTP/1.1 200 OK] {Transfer-Encoding: chunked}");
}

// The reply read at once, and in pieces of every size up to its own, ends the same way.
void TestHttp::replyParser() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closed);
    QFETCH(QString, ending);

    HttpReplyParser whole;
    QCOMPARE(parseEnding(whole, whole.parse(bytes, closed)), ending);
    // In pieces, and in pieces with what the parser has taken dropped after every call.
    for (const bool dropping : {false, true}) {
        for (qsizetype piece = 1; piece <= bytes.size(); ++piece) {
            HttpReplyParser parser;
            State state = State::Incomplete;
            qsizetype dropped = 0;
            for (qsizetype given = 0; state == State::Incomplete && given < bytes.size();) {
                given = qMin(bytes.size(), given + piece);
                // The close is told only with the final piece, when every byte has been given.
                state = parser.parse(QByteArrayView(bytes).sliced(dropped, given - dropped),
                                     closed && given == bytes.size());
                if (dropping && state == State::Incomplete) {
                    dropped += parser.taken();
                    parser.drop(parser.taken());
                }
            }
            if (state == State::Incomplete && bytes.isEmpty())
                state = parser.parse(bytes, closed);
            QCOMPARE(parseEnding(parser, state), ending);
        }
    }
}

// A line over the limit fails as soon as it is bound to be one; a line of the limit does not.
void TestHttp::replyParserLineLength() {
    const QByteArray head = "HTTP/1.1 200 OK\r\n";
    const QByteArray header = "X-Long: " + QByteArray(Http::MaxLineLength - 8, 'x');
    for (const bool closed : {false, true}) {
        HttpReplyParser atLimit;
        const QByteArray reply = head + header + "\r\nContent-Length: 0\r\n\r\n";
        QCOMPARE(atLimit.parse(reply, closed), State::Complete);
        QCOMPARE(atLimit.reply().headers.first().value.size(), Http::MaxLineLength - 8);

        HttpReplyParser over;
        // One byte over fails with LineTooLong, closed or not.
        QCOMPARE(over.parse(head + header + "x\r\n", closed), State::Failed);
        QCOMPARE(over.failure().kind(), Kind::LineTooLong);
        QCOMPARE(over.failure().message(), QString("Max line length exceeded."));
    }
    // Without an LF: a CR may still end the line at the limit, one byte more cannot.
    HttpReplyParser waiting;
    // At the limit a trailing CR may still be followed by LF, so the parse waits; a byte other
    // than LF after the CR fails.
    QCOMPARE(waiting.parse(head + header + "\r", false), State::Incomplete);
    QCOMPARE(waiting.parse(head + header + "\rx", false), State::Failed);
    QCOMPARE(waiting.failure().kind(), Kind::LineTooLong);
    HttpReplyParser chunkSize;
    // A chunk size line two bytes over the limit with no line end can never end in time, so it
    // fails at once, after the head is complete.
    QCOMPARE(chunkSize.parse(head + "Transfer-Encoding: chunked\r\n\r\n" +
                                 QByteArray(Http::MaxLineLength + 2, '0'),
                             false),
             State::Failed);
    QCOMPARE(chunkSize.failure().kind(), Kind::LineTooLong);
    QVERIFY(chunkSize.headComplete());
}

// Rows give the URL, the expected request line, the Host header, and the host and port the
// connector must be asked for.
void TestHttp::request_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("requestLine");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("askedHost");
    QTest::addColumn<int>("askedPort");

    QTest::newRow("service") << "http://suggestqueries.google.com/complete/"
                                "search?output=toolbar&hl=de&q=rote+schuhe"
                             << QByteArray(
                                    "GET /complete/search?output=toolbar&hl=de&q=rote+schuhe")
                             << QByteArray("suggestqueries.google.com")
                             << QByteArray("suggestqueries.google.com") << 80;
    QTest::newRow("port 80 written")
        << "http://example.com:80/s?q=a" << QByteArray("GET /s?q=a") << QByteArray("example.com")
        << QByteArray("example.com") << 80;
    // A port other than 80 stays in Host, host as typed; the connector gets the host without the
    // port.
    QTest::newRow("other port, host as written")
        << "http://Example.COM:8080/s?q=a" << QByteArray("GET /s?q=a")
        << QByteArray("Example.COM:8080") << QByteArray("Example.COM") << 8080;
    QTest::newRow("no path") << "http://example.com" << QByteArray("GET /")
                             << QByteArray("example.com") << QByteArray("example.com") << 80;
    QTest::newRow("scheme in capitals")
        << "HTTP://example.com/s" << QByteArray("GET /s") << QByteArray("example.com")
        << QByteArray("example.com") << 80;
    // Backslashes turn into slashes everywhere, query included.
    QTest::newRow("backslashes") << "http:\\\\example.com\\complete\\search?q=a\\b"
                                 << QByteArray("GET /complete/search?q=a/b")
                                 << QByteArray("example.com") << QByteArray("example.com") << 80;
    // The fragment and percent escapes go out untouched.
    QTest::newRow("sent as typed")
        << "http://example.com/s?q=a&b=c#d%41?e+f" << QByteArray("GET /s?q=a&b=c#d%41?e+f")
        << QByteArray("example.com") << QByteArray("example.com") << 80;
    QTest::newRow("non-ASCII as UTF-8")
        << QString::fromUtf8("http://example.com/s?q=schühe+größe+€")
        << QByteArray("GET /s?q=sch%C3%BChe+gr%C3%B6%C3%9Fe+%E2%82%AC") << QByteArray("example.com")
        << QByteArray("example.com") << 80;
    // Control characters and NUL are percent-encoded, so CR LF in a URL cannot start a header line
    // of its own.
    QTest::newRow("control characters")
        << QString("http://example.com/s?q=a\r\nX-Injected: 1\t\x7f\x01") + QChar(0)
        << QByteArray("GET /s?q=a%0D%0AX-Injected:%201%09%7F%01%00") << QByteArray("example.com")
        << QByteArray("example.com") << 80;
    QTest::newRow("space") << "http://example.com/s?q=a b" << QByteArray("GET /s?q=a%20b")
                           << QByteArray("example.com") << QByteArray("example.com") << 80;
}

// Compares the whole head: request line, Host, the common headers and the blank line, with no
// Cookie since nothing was stored.
void TestHttp::request() {
    QFETCH(QString, url);
    QFETCH(QByteArray, requestLine);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, askedHost);
    QFETCH(int, askedPort);

    FakeService fake;
    HttpClient client;
    auto asked = std::make_shared<Asked>();
    routeToFake(client, fake, asked);
    fake.enqueue(ok());
    QCOMPARE(client.Get(url), QString("ok"));

    QCOMPARE(fake.requests().size(), 1);
    QCOMPARE(fake.requests().first(),
             requestLine + " HTTP/1.1\r\nHost: " + host + "\r\n" + CommonHeaders + "\r\n");
    QCOMPARE(*asked, (Asked{{askedHost, quint16(askedPort)}}));
}

// Rows give a header line, the longest a folded line may be, and the expected result with CR LF at
// each fold.
void TestHttp::headerFolding_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QByteArray>("folded");

    const QByteArray full(1024, 'a');
    QTest::newRow("short") << QByteArray("Cookie: a=1; b=2") << 1024
                           << QByteArray("Cookie: a=1; b=2");
    QTest::newRow("exactly the limit") << full << 1024 << full;
    // "Cookie: a=1;" is 12 bytes and " b=2;" would make 17, more than 14, so the fold goes at the
    // blank, which begins the continuation.
    QTest::newRow("after a space")
        << QByteArray("Cookie: a=1; b=2; c=3") << 14 << QByteArray("Cookie: a=1;\r\n b=2; c=3");
    // After a comma the comma stays on the first line and a blank begins the continuation.
    QTest::newRow("after a comma")
        << QByteArray("Accept: aaaa,bbbb,cccc") << 14 << QByteArray("Accept: aaaa,\r\n bbbb,cccc");
    QTest::newRow("never inside quotes")
        << QByteArray(R"(X: "a, b c",dd ee)") << 10 << QByteArray("X: \"a, b c\",\r\n dd ee");
    // When no fold fits the limit, the first place after it is taken.
    QTest::newRow("no place within the limit")
        << QByteArray("X: aaaaaaaaaaaa bb") << 8 << QByteArray("X: aaaaaaaaaaaa\r\n bb");
    QTest::newRow("no place at all")
        << QByteArray("X: aaaaaaaaaaaaaaaa") << 8 << QByteArray("X: aaaaaaaaaaaaaaaa");
    // With a limit of 10, "C: a=1;" folds before b, and " b=2; c=3;" is exactly 10; the extra
    // blanks are dropped.
    QTest::newRow("several pieces, blanks dropped") << QByteArray("C: a=1;   b=2; c=3; d=4") << 10
                                                    << QByteArray("C: a=1;\r\n b=2; c=3;\r\n d=4");
}

void TestHttp::headerFolding() {
    QFETCH(QByteArray, line);
    QFETCH(int, limit);
    QFETCH(QByteArray, folded);
    QCOMPARE(Http::FoldHeaderLine(line, limit), folded);
}

// A different host or a different port each needs a connection of its own, so three requests give
// three connects.
void TestHttp::newHostNewConnection() {
    FakeService fake;
    HttpClient client;
    auto asked = std::make_shared<Asked>();
    routeToFake(client, fake, asked);
    for (int i = 0; i < 3; ++i)
        fake.enqueue(ok());
    client.Get("http://a.example.com/1");
    client.Get("http://b.example.com/2");
    client.Get("http://b.example.com:81/3");
    QCOMPARE(*asked, (Asked{{"a.example.com", 80}, {"b.example.com", 80}, {"b.example.com", 81}}));
    QCOMPARE(fake.connectionCount(), 3);
}

// The failure column holds the status line a non-2xx reply fails with; staysOpen is whether the
// connection may serve the next request.
void TestHttp::connectionReuse_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("staysOpen");

    const QByteArray failed = "HTTP/1.1 503 Service Unavailable";
    QTest::newRow("keep-alive") << ok() << QString() << true;
    // An HTTP/1.0 reply with no Connection header is kept open too.
    QTest::newRow("HTTP/1.0 reply")
        << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok") << QString() << true;
    QTest::newRow("Connection: keep-alive")
        << FakeService::reply(200, "OK", "ok", {"Connection: keep-alive"}) << QString() << true;
    QTest::newRow("Connection: close")
        << FakeService::reply(200, "OK", "ok", {"Connection: close"}) << QString() << false;
    QTest::newRow("Connection: Close with spaces")
        << FakeService::reply(200, "OK", "ok", {"connection:   Close  "}) << QString() << false;
    // Proxy-Connection: close ends the connection as Connection: close does.
    QTest::newRow("Proxy-Connection: CLOSE")
        << FakeService::reply(200, "OK", "ok", {"Proxy-Connection:  CLOSE "}) << QString() << false;
    // A failed reply leaves the connection open unless it says close.
    QTest::newRow("failed reply") << FakeService::reply(503, "Service Unavailable", "busy")
                                  << QString(failed) << true;
    QTest::newRow("failed reply, Connection: close")
        << FakeService::reply(503, "Service Unavailable", "busy", {"Connection: close"})
        << QString(failed) << false;
    QTest::newRow("204, Connection: close")
        << QByteArray("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n") << QString() << false;
}

// Two more requests show the reuse: one connection serves all three if the first stayed open,
// otherwise the second opens a new one and the third reuses it.
void TestHttp::connectionReuse() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, failure);
    QFETCH(bool, staysOpen);

    FakeService fake;
    HttpClient client;
    fake.enqueue(reply);
    QCOMPARE(Fetch(client, fake.url("/1")).failure, failure);
    QCOMPARE(client.isConnected(), staysOpen);

    fake.enqueue(ok("two"));
    fake.enqueue(ok("three"));
    QCOMPARE(client.Get(fake.url("/2")), QString("two"));
    QCOMPARE(client.Get(fake.url("/3")), QString("three"));
    const int connections = staysOpen ? 1 : 2;
    QCOMPARE(fake.connectionCount(), connections);
    QCOMPARE(client.connectionCount(), connections);
    QCOMPARE(fake.requests().size(), 3);
    // The Host header of the first request is the fake's host and port as the URL gave them.
    QVERIFY(
        fake.requests().first().contains("\r\nHost: " + fake.hostAndPort().toLatin1() + "\r\n"));
}

void TestHttp::idleConnectionClosedByServer_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("failure");

    QTest::newRow("after success") << ok() << QString();
    QTest::newRow("after failure")
        << FakeService::reply(404, "Not Found", "") << QString("HTTP/1.1 404 Not Found");
}

// The server closes the connection after answering; the client must notice while idle and connect
// anew for the next request.
void TestHttp::idleConnectionClosedByServer() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, failure);

    FakeService fake;
    HttpClient client;
    fake.enqueue(reply, true);
    QCOMPARE(Fetch(client, fake.url()).failure, failure);
    // Retries for a while, as noticing the close may take until the client looks at the socket.
    QTRY_VERIFY(!client.isConnected());

    fake.enqueue(ok("again"));
    QCOMPARE(client.Get(fake.url()), QString("again"));
    QCOMPARE(fake.connectionCount(), 2);
}

// Rows give the parts the server sends, whether it closes afterwards, the body expected and
// whether the connection stays usable.
void TestHttp::framing_data() {
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("staysOpen");

    const QByteArray head = "HTTP/1.1 200 OK\r\n";
    const QByteArray chunkedHead = head + "Transfer-Encoding: chunked\r\n\r\n";
    QTest::newRow("Content-Length") << QByteArrayList{head + "Content-Length: 5\r\n\r\nhello"}
                                    << false << QByteArray("hello") << true;
    QTest::newRow("Content-Length 0")
        << QByteArrayList{head + "Content-Length: 0\r\n\r\n"} << false << QByteArray() << true;
    QTest::newRow("chunked") << QByteArrayList{chunkedHead +
                                               "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"}
                             << false << QByteArray("hello world") << true;
    QTest::newRow("Chunked")
        << QByteArrayList{head + "transfer-encoding: Chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n"} << false
        << QByteArray("ab") << true;
    // Only the chunked framing is removed; the three bytes of the body come back as they were.
    QTest::newRow("gzip, chunked is not unpacked")
        << QByteArrayList{head +
                          "Transfer-Encoding: gzip, chunked\r\n\r\n3\r\n\x1f\x8b\x08\r\n0\r\n\r\n"}
        << false << QByteArray("\x1f\x8b\x08") << true;
    QTest::newRow("chunk extensions, capitals, trailers")
        << QByteArrayList{chunkedHead +
                          "A;name=\"v;w\"\r\n0123456789\r\n1 ; x\r\n!\r\n0\r\nX-Trailer: 1\r\n\r\n"}
        << false << QByteArray("0123456789!") << true;
    // With both framings the chunked one decides and Content-Length 3 is ignored.
    QTest::newRow("chunked wins over Content-Length")
        << QByteArrayList{head + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 "5\r\nhello\r\n0\r\n\r\n"}
        << false << QByteArray("hello") << true;
    // 493e0 is 300000 in hex, the size of each chunk.
    QTest::newRow("large chunks") << QByteArrayList{chunkedHead + "493e0\r\n" +
                                                    QByteArray(300000, 'x') + "\r\n493e0\r\n" +
                                                    QByteArray(300000, 'y') + "\r\n0\r\n\r\n"}
                                  << false << QByteArray(300000, 'x') + QByteArray(300000, 'y')
                                  << true;
    // With no length and no chunks the body runs to the close, and the connection is gone
    // afterwards.
    QTest::newRow("up to the close")
        << QByteArrayList{head + "\r\nall of it"} << true << QByteArray("all of it") << false;
    QTest::newRow("closed before Content-Length is complete")
        << QByteArrayList{head + "Content-Length: 100\r\n\r\nshort"} << true << QByteArray("short")
        << false;
    QTest::newRow("204 has no body")
        << QByteArrayList{"HTTP/1.1 204 No Content\r\n\r\n"} << false << QByteArray() << true;
    QTest::newRow("100 Continue passed over")
        << QByteArrayList{"HTTP/1.1 100 Continue\r\nContent-Length: 0\r\n\r\n" + head +
                          "Content-Length: 2\r\n\r\nok"}
        << false << QByteArray("ok") << true;
    QTest::newRow("LF line ends") << QByteArrayList{"HTTP/1.1 200 OK\nContent-Length: 2\n\nok"}
                                  << false << QByteArray("ok") << true;
    // Pieces split the status line, a header name, a chunk size and its line end, so each of them
    // must wait for the next read.
    QTest::newRow("chunked in pieces")
        << QByteArrayList{"HTTP/1.1 2",      "00 OK\r\nTransfer-Encoding: chu",
                          "nked\r\n\r\n5\r", "\nhel",
                          "lo\r\n0\r\n",     "\r\n"}
        << false << QByteArray("hello") << true;
    QTest::newRow("Content-Length in pieces")
        << QByteArrayList{head + "Content-Length: 10\r", "\n\r\n01234", "56789"} << false
        << QByteArray("0123456789") << true;
}

// Each reply, split by withPauses, must come back as the body and leave the connection as the row
// says.
void TestHttp::framing() {
    QFETCH(QByteArrayList, pieces);
    QFETCH(bool, closeAfter);
    QFETCH(QByteArray, body);
    QFETCH(bool, staysOpen);

    FakeService fake;
    HttpClient client;
    fake.enqueuePieces(withPauses(pieces),
                       closeAfter ? FakeService::Ending::Close : FakeService::Ending::KeepOpen);
    QCOMPARE(client.Get(fake.url()), QString::fromLatin1(body));
    QCOMPARE(client.isConnected(), staysOpen);

    // The reply must have been taken whole, no more and no less.
    fake.enqueue(ok("next"));
    QCOMPARE(client.Get(fake.url()), QString("next"));
    QCOMPARE(fake.connectionCount(), staysOpen ? 1 : 2);
}

// A failing row expects the status line itself, as received, as the message.
void TestHttp::status_data() {
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QByteArrayList>("headers");
    QTest::addColumn<QString>("failure");

    auto fails = [](const char* name, const QByteArray& line, const QByteArrayList& headers = {}) {
        QTest::newRow(name) << line << headers << QString::fromLatin1(line);
    };
    auto succeeds = [](const char* name, const QByteArray& line) {
        QTest::newRow(name) << line << QByteArrayList() << QString();
    };
    succeeds("200", "HTTP/1.1 200 OK");
    succeeds("201", "HTTP/1.1 201 Created");
    succeeds("299", "HTTP/1.1 299 Odd");
    succeeds("no reason", "HTTP/1.0 200");
    succeeds("spaces between words", "HTTP/1.1  200  OK");
    fails("199", "HTTP/1.1 199 Odd");
    // A 2xx reply with a Location header fails as a redirect would.
    fails("200 with Location", "HTTP/1.1 200 OK", {"location: /elsewhere"});
    fails("300", "HTTP/1.1 300 Multiple Choices");
    fails("301", "HTTP/1.1 301 Moved Permanently", {"Location: http://example.com/"});
    fails("302", "HTTP/1.1 302 Found", {"Location: /other"});
    fails("304", "HTTP/1.1 304 Not Modified");
    fails("401", "HTTP/1.1 401 Unauthorized", {"WWW-Authenticate: Basic realm=\"x\""});
    fails("407", "HTTP/1.1 407 Proxy Authentication Required",
          {"Proxy-Authenticate: Basic realm=\"x\""});
    fails("503", "HTTP/1.1 503 Service Unavailable");
    // Trailing blanks of the status line stay in the message.
    fails("trailing spaces kept", "HTTP/1.1 503 Busy  ");
    fails("code not a number", "HTTP/1.1 OK 200");
    fails("code with letters", "HTTP/1.1 2OO OK");
    fails("negative code", "HTTP/1.1 -200 OK");
    fails("one word", "Hello");
}

// Every reply carries a 7-byte body, returned only when the status is accepted.
void TestHttp::status() {
    QFETCH(QByteArray, statusLine);
    QFETCH(QByteArrayList, headers);
    QFETCH(QString, failure);

    FakeService fake;
    HttpClient client;
    QByteArray reply = statusLine + "\r\n";
    for (const QByteArray& header : headers)
        reply += header + "\r\n";
    fake.enqueue(reply + "Content-Length: 7\r\n\r\npayload");
    const Outcome outcome = Fetch(client, fake.url());
    QCOMPARE(outcome.failure, failure);
    QCOMPARE(outcome.body, failure.isEmpty() ? QString("payload") : QString());

    // The body of a failed reply is read and dropped; the connection stays usable.
    fake.enqueue(ok("next"));
    QCOMPARE(client.Get(fake.url()), QString("next"));
    QCOMPARE(fake.connectionCount(), 1);
}

// Only a UTF-8 charset is decoded as UTF-8; every other case gives one character per byte of the
// same value.
void TestHttp::charset_data() {
    QTest::addColumn<QByteArray>("contentType"); // empty: no Content-Type line
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");

    const QByteArray utf8 = "Gr\xC3\xB6\xC3\x9F"
                            "e";
    const QString decoded = QString::fromUtf8("Größe");
    const QString bytewise = QString::fromLatin1(utf8);
    QTest::newRow("UTF-8") << QByteArray("text/xml; charset=UTF-8") << utf8 << decoded;
    QTest::newRow("utf-8") << QByteArray("text/xml; charset=utf-8") << utf8 << decoded;
    QTest::newRow("UTF8") << QByteArray("text/xml; charset=UTF8") << utf8 << decoded;
    QTest::newRow("name in any case") << QByteArray("text/xml; ChArSeT=utf-8") << utf8 << decoded;
    QTest::newRow("quoted") << QByteArray("text/xml; charset=\"utf-8\"; x=1") << utf8 << decoded;
    QTest::newRow("spaces around =") << QByteArray("text/xml; charset = utf-8") << utf8 << decoded;
    QTest::newRow("more parameters")
        << QByteArray("text/xml;charset=utf-8 ;format=x") << utf8 << decoded;
    // The charset name is searched for anywhere in the header, so xcharset matches as well.
    QTest::newRow("found anywhere") << QByteArray("text/xml; xcharset=utf-8") << utf8 << decoded;
    QTest::newRow("ISO-8859-1") << QByteArray("text/xml; charset=ISO-8859-1") << utf8 << bytewise;
    // Bytes 0x80 and 0xe4 become U+0080 and U+00E4, not the characters a table for that charset
    // would give.
    QTest::newRow("windows-1252 read bytewise")
        << QByteArray("text/html; charset=windows-1252") << QByteArray("\x80\xe4")
        << QString::fromUtf16(u"\u0080\u00e4");
    QTest::newRow("utf-16") << QByteArray("text/xml; charset=utf-16") << utf8 << bytewise;
    QTest::newRow("almost UTF-8") << QByteArray("text/xml; charset=utf-8x") << utf8 << bytewise;
    QTest::newRow("no charset") << QByteArray("text/xml") << utf8 << bytewise;
    QTest::newRow("no Content-Type") << QByteArray() << utf8 << bytewise;
}

void TestHttp::charset() {
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);

    FakeService fake;
    HttpClient client;
    QByteArrayList headers;
    if (!contentType.isEmpty())
        headers.append("Content-Type: " + contentType);
    fake.enqueue(FakeService::reply(200, "OK", body, headers));
    QCOMPARE(client.Get(fake.url()), text);
}

// The row lambda derives the message from the kind: the reset message for Socket, the graceful
// close message otherwise.
void TestHttp::brokenExchange_data() {
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<Kind>("kind");

    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    auto row = [](const char* name, const QByteArrayList& pieces, bool reset, Kind kind) {
        QTest::newRow(name) << pieces << reset
                            << (kind == Kind::Socket ? ConnectionReset : ClosedGracefully) << kind;
    };
    row("reset before the status line", {}, true, Kind::Socket);
    row("closed before the status line", {}, false, Kind::ClosedBeforeStatusLine);
    row("closed inside the status line", {"HTTP/1.1 20"}, false, Kind::ClosedBeforeStatusLine);
    row("closed inside the header", {"HTTP/1.1 200 OK\r\nContent-Le"}, false,
        Kind::ClosedInsideHead);
    row("closed before the empty line", {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n"}, false,
        Kind::ClosedInsideHead);
    row("closed inside a chunk size", {chunked + "5"}, false, Kind::ClosedInsideChunkedBody);
    row("closed inside a chunk", {chunked + "5\r\nhel"}, false, Kind::ClosedInsideChunkedBody);
    row("closed between chunks", {chunked + "5\r\nhello\r\n"}, false,
        Kind::ClosedInsideChunkedBody);
    row("closed in the trailer", {chunked + "5\r\nhello\r\n0\r\n"}, false,
        Kind::ClosedInsideChunkedBody);
    row("reset inside the body", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf"}, true,
        Kind::Socket);
    row("reset inside a chunk", {chunked + "5\r\nhel"}, true, Kind::Socket);
}

// The server sends its parts, then closes or resets; the client must fail with the right kind and
// message and not repeat the request.
void TestHttp::brokenExchange() {
    QFETCH(QByteArrayList, pieces);
    QFETCH(bool, reset);
    QFETCH(QString, failure);
    QFETCH(Kind, kind);

    FakeService fake;
    HttpClient client;
    // The failing request goes out on a reused connection, as it would in a long run.
    fake.enqueue(ok("first"));
    QCOMPARE(client.Get(fake.url("/1")), QString("first"));
    fake.enqueuePieces(withPauses(pieces),
                       reset ? FakeService::Ending::Reset : FakeService::Ending::Close);
    const Attempt failed = attempt(client, fake.url("/2"));
    QCOMPARE(failed.message, failure);
    QCOMPARE(failed.kind, kind);
    if (kind == Kind::Socket)
        QCOMPARE(failed.socketError, SocketError::ConnectionReset);
    // After the failure the connection is dropped, so the next request opens a second one.
    QVERIFY(!client.isConnected());
    QCOMPARE(fake.connectionCount(), 1); // no second try
    QCOMPARE(fake.requests().size(), 2);

    fake.enqueue(ok("after"));
    QCOMPARE(client.Get(fake.url("/3")), QString("after"));
    QCOMPARE(fake.connectionCount(), 2);
}

// hold keeps the connection silent and open after the bytes, so a failure can only come from the
// bytes themselves, not from a close.
void TestHttp::lineLength_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("hold"); // no more bytes, no close
    QTest::addColumn<QString>("failure");

    const QByteArray status = "HTTP/1.1 200 ";
    const QByteArray header = "X-Long: ";
    const QByteArray size = "2;";
    // A line of exactly length bytes before its CR LF, filled with x after start.
    auto line = [](const QByteArray& start, int length) {
        return start + QByteArray(length - start.size(), 'x') + "\r\n";
    };
    const QByteArray body = "Content-Length: 2\r\n\r\nok";
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 16,384 bytes pass and 16,385 fail, for the status line, a header line and a chunk size line
    // alike.
    QTest::newRow("status line of 16384") << line(status, 16384) + body << false << QString();
    QTest::newRow("status line of 16385") << line(status, 16385) + body << false << LineTooLong;
    QTest::newRow("header line of 16384")
        << "HTTP/1.1 200 OK\r\n" + line(header, 16384) + body << false << QString();
    QTest::newRow("header line of 16385")
        << "HTTP/1.1 200 OK\r\n" + line(header, 16385) + body << false << LineTooLong;
    QTest::newRow("chunk size line of 16384") << chunked + line(size, 16384) + "ok\r\n0\r\n\r\n"
                                              << false << QString();
    QTest::newRow("chunk size line of 16385") << chunked + line(size, 16385) + "ok\r\n0\r\n\r\n"
                                              << false << LineTooLong;
    // 16,386 bytes without LF cannot become a line short enough: no need to wait for more.
    QTest::newRow("endless line") << "HTTP/1.1 200 OK\r\n" + line(header, 16386).chopped(2) << true
                                  << LineTooLong;
}

// Any line too long costs the connection; a line at the limit keeps it.
void TestHttp::lineLength() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, hold);
    QFETCH(QString, failure);

    FakeService fake;
    HttpClient client;
    fake.enqueuePieces({{reply, 0}},
                       hold ? FakeService::Ending::Hold : FakeService::Ending::KeepOpen);
    if (failure.isEmpty()) {
        QCOMPARE(client.Get(fake.url()), QString("ok"));
    } else {
        const Attempt failed = attempt(client, fake.url());
        QCOMPARE(failed.message, failure);
        QCOMPARE(failed.kind, Kind::LineTooLong);
    }
    QCOMPARE(client.isConnected(), failure.isEmpty());
}

// Binding without listen holds a free port that refuses every connect and that no other socket can
// take while holder is open.
void TestHttp::connectionRefused() {
    // A port bound without listening refuses connections, and nobody else can take it.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QCOMPARE(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);

    HttpClient client;
    const QString url = QStringLiteral("http://127.0.0.1:%1/s?q=a").arg(ntohs(address.sin_port));
    // A refused connect counts as no connection at all.
    QCOMPARE(Fetch(client, url).failure, QString("Socket Error # 10061\r\nConnection refused."));
    QCOMPARE(client.connectionCount(), 0);
    QVERIFY(!client.isConnected());
    ::close(holder);
}

// Resolving rows fix what getaddrinfo returns and errno; connecting rows fix only the errno of
// connect. Each expects the exact message text.
void TestHttp::connectorFailures_data() {
    QTest::addColumn<int>("addrInfoResult");
    QTest::addColumn<int>("addrInfoErrno");
    QTest::addColumn<int>("connectErrno");
    QTest::addColumn<QString>("failure");

    auto resolving = [](const char* name, int result, int err, const char* failure) {
        QTest::newRow(name) << result << err << 0 << QString(failure);
    };
    auto connecting = [](const char* name, int err, const char* failure) {
        QTest::newRow(name) << 0 << 0 << err << QString(failure);
    };
    resolving("EAI_NONAME", EAI_NONAME, 0, "Socket Error # 11001\r\nHost not found.");
    resolving("EAI_NODATA", EAI_NODATA, 0, "Socket Error # 11001\r\nHost not found.");
    resolving("EAI_AGAIN", EAI_AGAIN, 0, "Socket Error # 11002\r\n");
    resolving("EAI_FAIL", EAI_FAIL, 0, "Socket Error # 11003\r\n");
    resolving("EAI_ADDRFAMILY", EAI_ADDRFAMILY, 0, "Socket Error # 11004\r\n");
    resolving("EAI_MEMORY", EAI_MEMORY, 0, "Socket Error # 10055\r\nNo buffer space available.");
    resolving("EAI_SYSTEM", EAI_SYSTEM, EMFILE, "Socket Error # 10024\r\nToo many open files.");
    connecting("ECONNREFUSED", ECONNREFUSED, "Socket Error # 10061\r\nConnection refused.");
    connecting("ETIMEDOUT", ETIMEDOUT, "Socket Error # 10060\r\nConnection timed out.");
    connecting("EHOSTUNREACH", EHOSTUNREACH, "Socket Error # 10065\r\nNo route to host.");
    connecting("ENETUNREACH", ENETUNREACH, "Socket Error # 10051\r\nNetwork is unreachable.");
    connecting("ENETDOWN", ENETDOWN, "Socket Error # 10050\r\nNetwork is down.");
    connecting("EHOSTDOWN", EHOSTDOWN, "Socket Error # 10064\r\nHost is down.");
    connecting("ECONNRESET", ECONNRESET, "Socket Error # 10054\r\nConnection reset by peer.");
    // EPIPE gives the same message as ECONNRESET, and EPERM the same as EACCES.
    connecting("EPIPE", EPIPE, "Socket Error # 10054\r\nConnection reset by peer.");
    connecting("ECONNABORTED", ECONNABORTED,
               "Socket Error # 10053\r\nSoftware caused connection abort.");
    connecting("ENETRESET", ENETRESET, "Socket Error # 10052\r\nNet dropped connection or reset.");
    connecting("ENOBUFS", ENOBUFS, "Socket Error # 10055\r\nNo buffer space available.");
    connecting("EACCES", EACCES, "Socket Error # 10013\r\nAccess denied.");
    connecting("EPERM", EPERM, "Socket Error # 10013\r\nAccess denied.");
    // An errno with no message of its own here still gives the message of its own number.
    connecting("other errno", EADDRNOTAVAIL,
               "Socket Error # 10099\r\nCannot assign requested address.");
}

void TestHttp::connectorFailures() {
    QFETCH(int, addrInfoResult);
    QFETCH(int, addrInfoErrno);
    QFETCH(int, connectErrno);
    QFETCH(QString, failure);

    auto connector = std::make_unique<FailingConnector>();
    connector->addrInfoResult = addrInfoResult;
    connector->addrInfoErrno = addrInfoErrno;
    connector->connectErrno = connectErrno;
    HttpClient client;
    client.setConnector(std::move(connector));
    // A connect failure needs an address: the numeric one resolves without a lookup.
    const QString url = addrInfoResult ? "http://suggestqueries.google.com/complete/search?q=a"
                                       : "http://127.0.0.1:1/complete/search?q=a";
    const Attempt failed = attempt(client, url);
    QCOMPARE(failed.message, failure);
    QCOMPARE(failed.kind, addrInfoResult ? Kind::NameResolution : Kind::Socket);
    // The number in the message is the one a caller sees.
    QCOMPARE(QString::number(int(failed.socketError)),
             failure.section(u' ', 3, 3).section(u'\r', 0, 0));
    QCOMPARE(client.connectionCount(), 0);
    QVERIFY(!client.isConnected());
}

// Each bad URL must fail before any lookup; a URL with no host fails as host not found.
void TestHttp::badUrl_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("failure");

    QTest::newRow("ftp") << "ftp://example.com/"
                         << "Unknown Protocol";
    QTest::newRow("https, port 0") << "https://example.com:0/"
                                   << "Invalid port: 0";
    QTest::newRow("scheme without slashes") << "https:example.com/"
                                            << "Unknown Protocol";
    QTest::newRow("no scheme") << "example.com/s"
                               << "Unknown Protocol";
    QTest::newRow("port not a number") << "http://example.com:8o/"
                                       << "Invalid port: 8o";
    QTest::newRow("port too large") << "http://example.com:65536/"
                                    << "Invalid port: 65536";
    QTest::newRow("port 0") << "http://example.com:0/"
                            << "Invalid port: 0";
    QTest::newRow("no host") << "http:///s?q=a"
                             << "Socket Error # 11001\r\nHost not found.";
}

// The connector fails every lookup with EAI_FAIL, whose message differs from all the expected
// ones, and counts calls so the test can show none happened.
void TestHttp::badUrl() {
    QFETCH(QString, url);
    QFETCH(QString, failure);

    // Nothing here may reach the resolver: the connector would fail it loudly.
    auto connector = std::make_unique<FailingConnector>();
    connector->addrInfoResult = EAI_FAIL;
    // Copied before the connector moves into the client, so the count stays readable.
    const std::shared_ptr<int> resolved = connector->resolved;
    HttpClient client;
    client.setConnector(std::move(connector));
    const Attempt failed = attempt(client, url);
    QCOMPARE(failed.message, failure);
    // Only the URL with no host fails as NameResolution; the others fail as Url.
    QCOMPARE(failed.kind, url.startsWith("http:///") ? Kind::NameResolution : Kind::Url);
    QCOMPARE(*resolved, 0);
}

// Rows set cookies with one reply and check the Cookie line of one later request; an empty cookie
// means the request must carry none.
void TestHttp::cookieMatching_data() {
    QTest::addColumn<QString>("setUrl");
    QTest::addColumn<int>("setStatus");
    QTest::addColumn<QByteArrayList>("setCookies");
    QTest::addColumn<QString>("getUrl");
    QTest::addColumn<QByteArray>("cookie"); // empty: no Cookie line

    const QString www = "http://www.example.com/";
    const QByteArrayList plain{"Set-Cookie: a=1"};
    QTest::newRow("same host") << www << 200 << plain << www + "s?q=x" << QByteArray("a=1");
    // Cookies are taken from failed replies and redirects as well.
    QTest::newRow("from a failed reply") << www << 503 << plain << www << QByteArray("a=1");
    QTest::newRow("from a redirect")
        << www << 302 << QByteArrayList{"Location: /x", "Set-Cookie: a=1"} << www
        << QByteArray("a=1");
    QTest::newRow("header name in any case")
        << www << 200 << QByteArrayList{"set-COOKIE: a=1"} << www << QByteArray("a=1");
    // Set-Cookie2 is taken as Set-Cookie.
    QTest::newRow("Set-Cookie2") << www << 200 << QByteArrayList{"SET-COOKIE2: a=1"} << www
                                 << QByteArray("a=1");
    QTest::newRow("longer path first")
        << www << 200
        << QByteArrayList{"Set-Cookie: a=1; Path=/", "Set-Cookie: b=2; Path=/complete"}
        << www + "complete/search?q=x" << QByteArray("b=2; a=1");
    QTest::newRow("path is a prefix")
        << www << 200 << QByteArrayList{"Set-Cookie: a=1; Path=/complete"}
        << www + "complete/search" << QByteArray("a=1");
    QTest::newRow("other path") << www << 200 << QByteArrayList{"Set-Cookie: a=1; Path=/complete"}
                                << www + "other" << QByteArray();
    QTest::newRow("path prefix inside a segment")
        << www << 200 << QByteArrayList{"Set-Cookie: a=1; Path=/comp"} << www + "complete"
        << QByteArray();
    QTest::newRow("default path, below it") << www + "complete/search?q=1" << 200 << plain
                                            << www + "complete/other" << QByteArray("a=1");
    QTest::newRow("default path, elsewhere")
        << www + "complete/search?q=1" << 200 << plain << www + "other" << QByteArray();
    QTest::newRow("expired")
        << www << 200 << QByteArrayList{"Set-Cookie: a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}
        << www << QByteArray();
    QTest::newRow("Max-Age=0") << www << 200 << QByteArrayList{"Set-Cookie: a=1; Max-Age=0"} << www
                               << QByteArray();
    QTest::newRow("not expired yet")
        << www << 200 << QByteArrayList{"Set-Cookie: a=1; Max-Age=3600"} << www
        << QByteArray("a=1");
    QTest::newRow("secure only") << www << 200 << QByteArrayList{"Set-Cookie: a=1; Secure"} << www
                                 << QByteArray();
    QTest::newRow("domain cookie to another host of it")
        << www << 200 << QByteArrayList{"Set-Cookie: a=1; Domain=example.com"}
        << "http://suggest.example.com/" << QByteArray("a=1");
    QTest::newRow("host cookie not to another host")
        << www << 200 << plain << "http://suggest.example.com/" << QByteArray();
    QTest::newRow("domain of another site refused")
        << www << 200 << QByteArrayList{"Set-Cookie: a=1; Domain=example.org"}
        << "http://www.example.org/" << QByteArray();
    // The port plays no part in which cookies a request gets.
    QTest::newRow("port does not matter")
        << "http://www.example.com:8080/" << 200 << plain << www << QByteArray("a=1");
    QTest::newRow("loopback address") << "http://127.0.0.1:8080/" << 200 << plain
                                      << "http://127.0.0.1:8080/s" << QByteArray("a=1");
}

// Every host leads to the one fake, so cookies set by one name can be checked on a request to
// another.
void TestHttp::cookieMatching() {
    QFETCH(QString, setUrl);
    QFETCH(int, setStatus);
    QFETCH(QByteArrayList, setCookies);
    QFETCH(QString, getUrl);
    QFETCH(QByteArray, cookie);

    FakeService fake;
    HttpClient client;
    routeToFake(client, fake);
    fake.enqueue(FakeService::reply(setStatus, "Whatever", "", setCookies));
    // Only a 200 reply may succeed; the row's reason text is never checked.
    QCOMPARE(Fetch(client, setUrl).failure.isEmpty(), setStatus == 200);
    // The first request of all carries no cookie.
    QVERIFY(!fake.requests().last().contains("Cookie"));
    fake.enqueue(ok());
    QCOMPARE(client.Get(getUrl), QString("ok"));
    QCOMPARE(cookieHeader(fake.requests().last()), cookie);
}

// Four requests: cookies set on the first, changed by a failed second, checked on the third, then
// cleared before the fourth.
void TestHttp::cookiesOverSeveralRequests() {
    FakeService fake;
    HttpClient client;
    fake.enqueue(FakeService::reply(200, "OK", "", {"Set-Cookie: a=1", "Set-Cookie: b=2"}));
    // A failed reply still stores c and expires a.
    fake.enqueue(FakeService::reply(
        503, "Service Unavailable", "",
        {"Set-Cookie: c=3", "Set-Cookie: a=gone; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}));
    fake.enqueue(ok());
    fake.enqueue(ok());
    client.Get(fake.url("/s?q=1"));
    QCOMPARE(Fetch(client, fake.url("/s?q=2")).failure,
             QString("HTTP/1.1 503 Service Unavailable"));
    client.Get(fake.url("/s?q=3"));
    client.clearCookies();
    client.Get(fake.url("/s?q=4"));

    const QList<QByteArray> requests = fake.requests();
    QCOMPARE(cookiePairs(cookieHeader(requests[1])), (QSet<QByteArray>{"a=1", "b=2"}));
    const QByteArray third = requests[2];
    QCOMPARE(cookiePairs(cookieHeader(third)), (QSet<QByteArray>{"b=2", "c=3"}));
    const QByteArray start = "GET /s?q=3 HTTP/1.1\r\nHost: " + fake.hostAndPort().toLatin1() +
                             "\r\n" + CommonHeaders + "Cookie: ";
    // Request line, Host, three common headers, the Cookie line and the blank line make 7 line
    // ends, so the Cookie line comes last and unfolded.
    QVERIFY2(third.startsWith(start) && third.endsWith("\r\n\r\n") && third.count("\r\n") == 7,
             third.constData()); // the Cookie line comes last
    QVERIFY(!requests[3].contains("Cookie"));
}

// 40 cookies of 43 or 44 bytes each make a Cookie line well over 1,024 bytes, which must be
// folded.
void TestHttp::longCookieLineFolded() {
    FakeService fake;
    HttpClient client;
    QByteArrayList setCookies;
    QSet<QByteArray> pairs;
    for (int i = 0; i < 40; ++i) {
        const QByteArray pair = "k" + QByteArray::number(i) + '=' + QByteArray(40, 'a' + i % 26);
        setCookies.append("Set-Cookie: " + pair);
        pairs.insert(pair);
    }
    fake.enqueue(FakeService::reply(200, "OK", "", setCookies));
    fake.enqueue(ok());
    client.Get(fake.url());
    client.Get(fake.url());

    const QByteArray head = fake.requests().last();
    // Starts at User-Agent, the last of the common headers, so after it only Cookie lines follow.
    const QByteArray afterAgent = head.mid(head.indexOf("User-Agent: "));
    QByteArrayList lines = afterAgent.split('\n');
    // Splitting at LF leaves an empty piece after the final LF and "\r" for the blank line.
    QCOMPARE(lines.takeLast(), QByteArray()); // the request ends with the empty line
    QCOMPARE(lines.takeLast(), QByteArray("\r"));
    lines.removeFirst();
    QVERIFY(lines.size() >= 2);
    QVERIFY(lines.first().startsWith("Cookie: "));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        QVERIFY(line.endsWith('\r'));
        line.chop(1);
        QVERIFY2(line.size() <= 1024, line.constData());
        QVERIFY2(!line.endsWith(' '), line.constData());
        // Each continuation begins with exactly one blank.
        if (i > 0)
            QVERIFY2(line.startsWith(' ') && line[1] != ' ', line.constData());
    }
    QCOMPARE(cookiePairs(cookieHeader(head)), pairs);
    // Joined back, the pairs are still separated by "; ".
    QVERIFY(cookieHeader(head).contains("; k"));
}

// Rows give a reply head and the status code, Location and Retry-After the failure must carry.
void TestHttp::statusDetails_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QByteArray>("retryAfter");

    QTest::newRow("block page") << QByteArray("HTTP/1.1 302 Found\r\nLocation: "
                                              "https://www.example.com/sorry/index?continue=x")
                                << 302
                                << QByteArray("https://www.example.com/sorry/index?continue=x")
                                << QByteArray();
    // Retry-After is given trimmed of its blanks.
    QTest::newRow("busy, seconds")
        << QByteArray("HTTP/1.1 503 Service Unavailable\r\nRetry-After:  120 ") << 503
        << QByteArray() << QByteArray("120");
    QTest::newRow("too many, a date")
        << QByteArray(
               "HTTP/1.1 429 Too Many Requests\r\nRetry-After: Fri, 31 Dec 1999 23:59:59 GMT")
        << 429 << QByteArray() << QByteArray("Fri, 31 Dec 1999 23:59:59 GMT");
    QTest::newRow("200 with Location") << QByteArray("HTTP/1.1 200 OK\r\nlocation: /elsewhere")
                                       << 200 << QByteArray("/elsewhere") << QByteArray();
    // With no code the status is -1.
    QTest::newRow("no code") << QByteArray("HTTP/1.1 OK") << -1 << QByteArray() << QByteArray();
}

// Every row fails by its status, and the message is the status line up to its CR.
void TestHttp::statusDetails() {
    QFETCH(QByteArray, head);
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, retryAfter);

    FakeService fake;
    HttpClient client;
    fake.enqueue(head + "\r\nContent-Length: 4\r\n\r\nbody");
    const Attempt failed = attempt(client, fake.url());
    QCOMPARE(failed.kind, Kind::Status);
    QCOMPARE(failed.message, QString::fromLatin1(head.split('\r').first()));
    QCOMPARE(failed.status, status);
    QCOMPARE(failed.location, location);
    QCOMPARE(failed.retryAfter, retryAfter);
}

// fails is passed to setShortBodyFails; with it false a short body is returned as the reply.
void TestHttp::shortBody_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("fails"); // setShortBodyFails
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<Kind>("kind");

    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const QByteArray busy = "HTTP/1.1 503 Busy\r\n";
    QTest::newRow("taken as the body") << ok << false << "short" << QString() << Kind{};
    QTest::newRow("refused") << ok << true << QString() << ClosedGracefully << Kind::BodyCutShort;
    // A non-2xx reply fails by its status before a short body counts.
    QTest::newRow("a failed reply fails by its status")
        << busy << true << QString() << QString("HTTP/1.1 503 Busy") << Kind::Status;
}

// A server that closes before the body of its Content-Length is complete.
void TestHttp::shortBody() {
    QFETCH(QByteArray, head);
    QFETCH(bool, fails);
    QFETCH(QString, body);
    QFETCH(QString, failure);
    QFETCH(Kind, kind);

    FakeService fake;
    HttpClient client;
    client.setShortBodyFails(fails);
    // Content-Length 100 but five bytes, then a close.
    fake.enqueue(head + "Content-Length: 100\r\n\r\nshort", true);
    const Attempt outcome = attempt(client, fake.url());
    QCOMPARE(outcome.body, body);
    QCOMPARE(outcome.message, failure);
    if (outcome.failed)
        QCOMPARE(outcome.kind, kind);
    QVERIFY(!client.isConnected());

    // A whole body is taken with the setting too.
    fake.enqueue(FakeService::reply(200, "OK", "whole"));
    QCOMPARE(client.Get(fake.url()), QString("whole"));
}

// Each wait for bytes is bounded by the time-out, not the reply as a whole.
void TestHttp::replyTimeout_data() {
    QTest::addColumn<QList<FakeService::Piece>>("pieces"); // then the server falls silent
    QTest::addColumn<bool>("timesOut");
    QTest::addColumn<bool>("setsCookie"); // the head with its cookie came before the stall

    const QByteArray head = "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\n";
    QTest::newRow("no answer") << QList<FakeService::Piece>() << true << false;
    QTest::newRow("stalls inside the head")
        << QList<FakeService::Piece>{{head + "Content-", 0}} << true << false;
    QTest::newRow("stalls inside the body")
        << QList<FakeService::Piece>{{head + "Content-Length: 10\r\n\r\nhalf", 0}} << true << true;
    QTest::newRow("stalls inside a chunked body")
        << QList<FakeService::Piece>{{head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhe", 0}}
        << true << true;
    // Each wait is bounded, not the whole reply: a slow reply that keeps coming is no stall.
    QTest::newRow("trickles, each pause within the time-out")
        << QList<FakeService::Piece>{{"HTTP/1.1 200 OK\r\n", 150},
                                     {"Set-Cookie: a=1\r\n", 150},
                                     {"Content-Length: 10\r\n\r\n", 150},
                                     {"trick", 150},
                                     {"les..", 150}}
        << false << true;
}

// Sends the pieces, then holds the connection silent or keeps it open, and checks the result and
// what the next request carries.
void TestHttp::replyTimeout() {
    QFETCH(QList<FakeService::Piece>, pieces);
    QFETCH(bool, timesOut);
    QFETCH(bool, setsCookie);

    FakeService fake;
    HttpClient client;
    constexpr int Timeout = 400;
    client.setTimeout(Timeout);
    fake.enqueuePieces(pieces,
                       timesOut ? FakeService::Ending::Hold : FakeService::Ending::KeepOpen);
    const Attempt outcome = attempt(client, fake.url("/1"));
    if (timesOut) {
        QCOMPARE(outcome.message, TimedOut);
        QCOMPARE(outcome.kind, Kind::TimedOut);
        QCOMPARE(outcome.socketError, SocketError::TimedOut);
        // Not before the time-out, and within two seconds after it.
        QVERIFY2(outcome.ms >= Timeout && outcome.ms < Timeout + 2000,
                 qPrintable(QString::number(outcome.ms)));
        QVERIFY(!client.isConnected());
    } else {
        QCOMPARE(outcome.message, QString());
        QCOMPARE(outcome.body, QString("trickles.."));
        // Longer than the time-out in all, which only per-wait bounds allow.
        QVERIFY(outcome.ms > Timeout);
    }

    // After a time-out the next request goes out on a connection of its own, with the
    // cookie of a head that had come whole.
    fake.enqueue(ok("next"));
    QCOMPARE(client.Get(fake.url("/2")), QString("next"));
    QCOMPARE(fake.connectionCount(), timesOut ? 2 : 1);
    // A cookie counts once its head has come whole, even if the body then stalls.
    QCOMPARE(cookieHeader(fake.requests().last()), setsCookie ? QByteArray("a=1") : QByteArray());
}

// A connect that gets no answer is bounded by the same time-out and is not counted as a
// connection.
void TestHttp::connectTimeout() {
    StalledPort stalled;
    HttpClient client;
    client.setTimeout(300);
    const Attempt outcome = attempt(client, stalled.url());
    QCOMPARE(outcome.message, TimedOut);
    QCOMPARE(outcome.kind, Kind::TimedOut);
    QVERIFY2(outcome.ms >= 300 && outcome.ms < 2300, qPrintable(QString::number(outcome.ms)));
    QCOMPARE(client.connectionCount(), 0);
}

// A peer that takes nothing: sending waits for room in the socket, bounded as every wait.
void TestHttp::sendTimeout() {
    // Run twice: once bounded by 300 ms, once with no time limit and a stop raised by a thread
    // after 200 ms.
    for (const bool byStop : {false, true}) {
        int ends[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        // A small send buffer and a peer that never reads make 8 MiB far too much to send.
        const int small = 4096;
        ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        const std::unique_ptr<HttpStream> stream = Sockets::OpenStream(ends[0]);
        const QByteArray request(8 << 20, 'x');
        StopSignal stop;
        std::optional<DelayedStop> later;
        if (byStop)
            later.emplace(stop, 200, DelayedStop::By::Thread);
        // -1 means no time limit, so only the stop can end the wait.
        const WaitLimit limit = byStop ? WaitLimit(-1, &stop) : WaitLimit(300, nullptr);
        QString failure;
        Kind kind{};
        try {
            stream->sendAll(request.constData(), request.size(), limit);
        } catch (const HttpFailure& caught) {
            failure = caught.message();
            kind = caught.kind();
        }
        QCOMPARE(failure, byStop ? Stopped : TimedOut);
        QCOMPARE(kind, byStop ? Kind::Stopped : Kind::TimedOut);
        // The stop must be noticed within a second of being raised.
        if (later)
            QVERIFY(later->msSinceRaised() < 1000);
        ::close(ends[1]);
    }
}

// Where the request is waiting when the stop comes.
enum class Waits { InConnect, ForTheStatusLine, InsideTheBody };

// Each wait is stopped both by a thread raising the signal and by a signal; the last row shows a
// stop acting long before a 60 s time-out.
void TestHttp::stop_data() {
    QTest::addColumn<Waits>("waits");
    QTest::addColumn<DelayedStop::By>("by");
    QTest::addColumn<int>("timeout");

    for (const auto by : {DelayedStop::By::Thread, DelayedStop::By::Signal}) {
        const char* how = by == DelayedStop::By::Thread ? "raised" : "signal";
        QTest::addRow("%s, in connect", how) << Waits::InConnect << by << -1;
        QTest::addRow("%s, for the status line", how) << Waits::ForTheStatusLine << by << -1;
        QTest::addRow("%s, inside the body", how) << Waits::InsideTheBody << by << -1;
    }
    QTest::newRow("stop before the time-out")
        << Waits::ForTheStatusLine << DelayedStop::By::Signal << 60000;
}

// Stopped from outside while it waits; noticed at once, also with no time-out at all.
void TestHttp::stop() {
    QFETCH(Waits, waits);
    QFETCH(DelayedStop::By, by);
    QFETCH(int, timeout);

    FakeService fake;
    StalledPort stalled;
    HttpClient client;
    StopSignal stop;
    client.setStopSignal(&stop);
    client.setTimeout(timeout);
    QString url = fake.url("/1");
    // The stalled port holds the connect; enqueueHold holds the status line; the last case holds
    // after part of the body, with a cookie in the head.
    if (waits == Waits::InConnect)
        url = stalled.url();
    else if (waits == Waits::ForTheStatusLine)
        fake.enqueueHold();
    else
        fake.enqueuePieces(
            {{"HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nContent-Length: 9\r\n\r\nhal", 0}},
            FakeService::Ending::Hold);
    Attempt outcome;
    {
        // Raises the stop 200 ms after this point; its scope ends once the attempt has returned.
        DelayedStop later(stop, 200, by);
        outcome = attempt(client, url);
        QVERIFY2(later.msSinceRaised() >= 0 && later.msSinceRaised() < 1000,
                 qPrintable(QString::number(later.msSinceRaised())));
    }
    QCOMPARE(outcome.message, Stopped);
    QCOMPARE(outcome.kind, Kind::Stopped);
    QVERIFY(!client.isConnected());

    // Raised, it stops every request from now on; unset, requests go out again.
    QCOMPARE(attempt(client, fake.url("/2")).kind, Kind::Stopped);
    client.setStopSignal(nullptr);
    fake.enqueue(ok("again"));
    QCOMPARE(client.Get(fake.url("/3")), QString("again"));
    // Only when the head came whole before the stop was its cookie kept.
    QCOMPARE(cookieHeader(fake.requests().last()),
             waits == Waits::InsideTheBody ? QByteArray("a=1") : QByteArray());
}

// A stop raised before the request keeps it from connecting at all.
void TestHttp::stoppedBeforeRequest() {
    FakeService fake;
    HttpClient client;
    StopSignal stop;
    stop.raise();
    client.setStopSignal(&stop);
    const Attempt outcome = attempt(client, fake.url());
    QCOMPARE(outcome.kind, Kind::Stopped);
    QCOMPARE(client.connectionCount(), 0);
    QCOMPARE(fake.connectionCount(), 0);
}

// Rows give the DNS answer, the time-out, whether a stop is raised, and the expected message, kind
// and socket error.
void TestHttp::nameResolution_data() {
    QTest::addColumn<ResolverSandbox::Answer>("answer");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<SocketError>("socketError");

    using Answer = ResolverSandbox::Answer;
    // The try-again message has no text after its number.
    const QString again = "Socket Error # 11002\r\n";
    const QString notFound = "Socket Error # 11001\r\nHost not found.";
    QTest::newRow("no answer, time-out")
        << Answer::Silent << 500 << false << TimedOut << Kind::TimedOut << SocketError::TimedOut;
    QTest::newRow("no answer, stopped")
        << Answer::Silent << -1 << true << Stopped << Kind::Stopped << SocketError::Interrupted;
    QTest::newRow("server failure") << Answer::ServerFailure << 10000 << false << again
                                    << Kind::NameResolution << SocketError::TryAgain;
    QTest::newRow("server failure, no time-out") << Answer::ServerFailure << -1 << false << again
                                                 << Kind::NameResolution << SocketError::TryAgain;
    QTest::newRow("no such name") << Answer::NoSuchName << 10000 << false << notFound
                                  << Kind::NameResolution << SocketError::HostNotFound;
    QTest::newRow("no such name, no time-out") << Answer::NoSuchName << -1 << false << notFound
                                               << Kind::NameResolution << SocketError::HostNotFound;
}

// The system's resolver against a DNS server that fails or falls silent, in a sandbox.
void TestHttp::nameResolution() {
    QFETCH(ResolverSandbox::Answer, answer);
    QFETCH(int, timeout);
    QFETCH(bool, stopped);
    QFETCH(QString, failure);
    QFETCH(Kind, kind);
    QFETCH(SocketError, socketError);

    QString result;
    QString error;
    const bool ran = ResolverSandbox::Run(
        answer,
        [&] {
            HttpClient client;
            client.setTimeout(timeout);
            StopSignal stop;
            if (stopped)
                client.setStopSignal(&stop);
            std::optional<DelayedStop> later;
            if (stopped)
                later.emplace(stop, 300, DelayedStop::By::Thread);
            const Attempt outcome =
                attempt(client, "http://suggest.suchfalke.test/complete/search?q=a");
            const qint64 sinceStop = later ? later->msSinceRaised() : -1;
            // Numbers first, separated by blanks, then the message after '|', since the message
            // itself holds blanks and CR LF.
            return QStringLiteral("%1 %2 %3 %4|%5")
                .arg(int(outcome.kind))
                .arg(int(outcome.socketError))
                .arg(outcome.ms)
                .arg(sinceStop)
                .arg(outcome.message);
        },
        &result, &error);
    // Skipped, not failed, where no sandbox can be made.
    if (!ran)
        QSKIP(qPrintable("no sandbox for name resolution here: " + error));
    const QStringList numbers = result.section(u'|', 0, 0).split(u' ');
    QCOMPARE(result.section(u'|', 1), failure);
    QCOMPARE(numbers[0].toInt(), int(kind));
    QCOMPARE(numbers[1].toInt(), int(socketError));
    // Within two seconds of the time-out, and a stop within a second of being raised.
    if (kind == Kind::TimedOut)
        QVERIFY2(numbers[2].toInt() >= timeout && numbers[2].toInt() < timeout + 2000,
                 qPrintable(result));
    if (stopped)
        QVERIFY2(numbers[3].toInt() >= 0 && numbers[3].toInt() < 1000, qPrintable(result));
}

// Serves files from a real nginx and checks that one connection carries many requests whole, and
// that a server close ends reuse.
void TestHttp::nginx() {
    if (NginxServer::executable().isEmpty())
        QSKIP("nginx is not installed at /usr/sbin/nginx");
    NginxServer nginx;
    QString error;
    // Under /few/ the server allows two requests per connection.
    QVERIFY2(nginx.start("location /few/ { keepalive_requests 2; }", &error), qPrintable(error));

    const QByteArray small = FakeService::toolbarXml(
        {QString::fromUtf8("rote schuhe größe 38"), "rote schuhe damen", "rote & \"schuhe\""});
    QStringList many;
    // 40,000 suggestions make a reply far larger than the small ones.
    for (int i = 0; i < 40000; ++i)
        many.append(QString::fromUtf8("vorschlag nummer %1 für große dateien").arg(i));
    const QByteArray big = FakeService::toolbarXml(many);
    QVERIFY(QDir(nginx.root()).mkpath("complete") && QDir(nginx.root()).mkpath("few"));
    for (const auto& [path, content] :
         {std::pair{"/complete/search", small}, std::pair{"/big.xml", big},
          std::pair{"/few/search", small}}) {
        QFile file(nginx.root() + path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    }

    HttpClient client;
    QStringList uris;
    for (int i = 1; i <= 5; ++i)
        uris.append(QStringLiteral("/complete/search?output=toolbar&hl=de&q=wort+%1").arg(i));
    uris.append("/big.xml");
    uris.append("/complete/search?output=toolbar&hl=de&q=schluss");
    for (const QString& uri : uris)
        QCOMPARE(client.Get(nginx.url(uri)), QString::fromUtf8(uri == "/big.xml" ? big : small));
    // Seven requests, the big one among them, over one connection.
    QCOMPARE(client.connectionCount(), 1);

    // nginx's own view: one connection carried every request, each answered whole.
    QTRY_COMPARE(nginx.accessLog().size(), uris.size());
    const QStringList log = nginx.accessLog();
    const QString connection = log.first().section(' ', 0, 0);
    for (int i = 0; i < log.size(); ++i) {
        const QByteArray& sent = uris[i] == "/big.xml" ? big : small;
        // Each line must hold the same connection, the request's number on it, 200, the bytes of
        // the file and the URI.
        QCOMPARE(log[i], QStringLiteral("%1 %2 200 %3 %4")
                             .arg(connection)
                             .arg(i + 1)
                             .arg(sent.size())
                             .arg(uris[i]));
    }

    // Here nginx ends every second exchange with "Connection: close".
    for (int i = 0; i < 3; ++i)
        QCOMPARE(client.Get(nginx.url("/few/search")), QString::fromUtf8(small));
    // The three /few/ requests need one new connection, and the client ends with none open.
    QCOMPARE(client.connectionCount(), 2);
    QVERIFY(!client.isConnected());
}

QTEST_GUILESS_MAIN(TestHttp)
#include "test_http.moc"
