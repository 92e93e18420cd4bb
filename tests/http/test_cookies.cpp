// The cookie store on its own, with the clock in the test's hand; test_http covers how
// its cookies reach the wire, apart from the bounds, whose wire test is here.
#include "core/net/CookieJar.h"
#include "core/net/HttpClient.h"
#include "support/FakeService.h"

#include <QTest>

namespace {

// Every store, lookup and expiry check below passes this as the current time, so whether a cookie
// lives depends only on the offsets a test adds to it.
constexpr qint64 Now = 1800000000; // 2027-01-15 08:00:00 UTC

// "c<first>=v c<first+1>=v ... c<end-1>=v" as names, for the tables below.
QByteArrayList names(int first, int end) {
    // Empty when end is at or below first; names(1, 3) gives {"c1", "c2"}, the form bounds() gives
    // its stored cookies.
    QByteArrayList list;
    for (int i = first; i < end; ++i)
        list.append("c" + QByteArray::number(i));
    return list;
}

// The Cookie header of a request head, its folded pieces joined back.
QByteArray cookieHeader(const QByteArray& head) {
    // Stays empty when the head has no Cookie line; a second Cookie line would replace the first.
    QByteArray value;
    // True while the lines read so far belong to the Cookie header, so continuation lines are
    // joined only to it.
    bool inCookie = false;
    for (QByteArray line : head.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        // The value starts at byte 8, just past "Cookie: ".
        if (line.startsWith("Cookie: ")) {
            value = line.mid(8);
            inCookie = true;
        } else if (inCookie && line.startsWith(' ')) {
            // The continuation's leading space is kept, which restores the blank that folding
            // broke at: "a=1;" and " b=2" join to "a=1; b=2".
            value += line;
        } else {
            inCookie = false;
        }
    }
    return value;
}

// The pairs the given cookies send: "n<first>=<value>; ..." up to end, none below 0.
QByteArray pairs(const char* prefix, int first, int end, const QByteArray& value) {
    // Gives an empty line when end is 0 or below first, which is what a request carries before any
    // cookie is stored.
    QByteArray line;
    // Clamping first to 0 lets callers pass i - 50 early on: pairs("n", -2, 2, "1") is "n0=1;
    // n1=1".
    for (int i = qMax(0, first); i < end; ++i) {
        if (!line.isEmpty())
            line += "; ";
        line += prefix + QByteArray::number(i) + '=' + value;
    }
    return line;
}

} // namespace

// Each slot that has a _data partner runs once for every row that partner adds.
class TestCookies : public QObject {
    Q_OBJECT

private slots:
    void dates_data();
    void dates();
    void matching_data();
    void matching();
    void expiryAsTimePasses();
    void replacedCookieKeepsItsPlace();
    void bounds_data();
    void bounds();
    void lineStaysBounded();
    void wireStaysBounded();
};

// Rows that must fail carry 0 seconds, a value dates() never compares.
void TestCookies::dates_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("seconds");

    QTest::newRow("RFC 1123") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << true
                              << qint64(784111777);
    QTest::newRow("RFC 850") << QByteArray("Sunday, 06-Nov-94 08:49:37 GMT") << true
                             << qint64(784111777);
    QTest::newRow("asctime") << QByteArray("Sun Nov  6 08:49:37 1994") << true << qint64(784111777);
    QTest::newRow("month in any case, no weekday")
        << QByteArray("6 NOVEMBER 1994 8:49:37") << true << qint64(784111777);
    QTest::newRow("epoch") << QByteArray("Thu, 01 Jan 1970 00:00:00 GMT") << true << qint64(0);
    QTest::newRow("leap day") << QByteArray("Tue, 29 Feb 2000 12:00:00 GMT") << true
                              << qint64(951825600);
    QTest::newRow("two-digit year 69 is 2069")
        << QByteArray("01-Jan-69 00:00:00 GMT") << true << qint64(3124224000);
    QTest::newRow("last second of 9999")
        << QByteArray("Fri, 31 Dec 9999 23:59:59 GMT") << true << qint64(253402300799);
    QTest::newRow("1601") << QByteArray("Mon, 01 Jan 1601 00:00:00 GMT") << true
                          << qint64(-11644473600);
    QTest::newRow("before 1601") << QByteArray("Sun, 31 Dec 1600 23:59:59 GMT") << false
                                 << qint64(0);
    QTest::newRow("no leap day in 2100")
        << QByteArray("Mon, 29 Feb 2100 00:00:00 GMT") << false << qint64(0);
    QTest::newRow("31 April") << QByteArray("31 Apr 2027 00:00:00") << false << qint64(0);
    QTest::newRow("hour 24") << QByteArray("Sun, 06 Nov 1994 24:00:00 GMT") << false << qint64(0);
    QTest::newRow("no time") << QByteArray("Sun, 06 Nov 1994") << false << qint64(0);
    QTest::newRow("no month") << QByteArray("06 Foo 1994 08:49:37") << false << qint64(0);
    QTest::newRow("ISO form") << QByteArray("1994-11-06T08:49:37Z") << false << qint64(0);
    QTest::newRow("five-digit year") << QByteArray("06 Nov 19940 08:49:37") << false << qint64(0);
    QTest::newRow("empty") << QByteArray() << false << qint64(0);
}

// Checks both the verdict of parseDate and, only when the text is valid, the seconds it wrote.
void TestCookies::dates() {
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(qint64, seconds);
    // Starts at -1, a value no valid row expects, so a parse that claims success without writing a
    // result fails the comparison.
    qint64 parsed = -1;
    QCOMPARE(CookieJar::parseDate(text, &parsed), valid);
    if (valid)
        QCOMPARE(parsed, seconds);
}

void TestCookies::matching_data() {
    QTest::addColumn<QByteArrayList>("setCookies"); // values stored one after the other
    QTest::addColumn<QByteArray>("setHost");
    QTest::addColumn<QByteArray>("setPath");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QByteArray>("line");

    const QByteArray www = "www.example.com";
    // Keeps the store host and path fixed, so each row states only what it sets and where it then
    // asks.
    const auto row = [&](const char* name, QByteArrayList set, QByteArray host, QByteArray path,
                         bool tls, QByteArray line) {
        QTest::newRow(name) << set << www << QByteArray("/complete/search") << host << path << tls
                            << line;
    };
    row("plain", {"a=1"}, www, "/complete", false, "a=1");
    // Blanks around the name and the value are trimmed and the inner space is kept: "  a \t=  1 2
    // " is sent as "a=1 2".
    row("blanks around name and value", {"  a \t=  1 2  ; Path=/"}, www, "/", false, "a=1 2");
    row("empty value kept", {"a="}, www, "/complete", false, "a=");
    row("no '=' ignored", {"a"}, www, "/", false, "");
    row("no name ignored", {"=1"}, www, "/", false, "");
    // The value is sent as it came, quotes included, and "b" on its own is an attribute with no
    // effect.
    row("value as it came", {"a=\"x y\"; b"}, www, "/complete", false, "a=\"x y\"");
    row("several on lines of their own", {"a=1; Path=/\nb=2; Path=/"}, www, "/", false, "a=1; b=2");
    row("host name in any case", {"a=1"}, "WWW.Example.COM", "/complete", false, "a=1");
    row("CR at the end of a line dropped", {"a=1\r\nb=2\r"}, www, "/complete", false, "a=1; b=2");
    row("tab inside a value kept", {"a=x\ty"}, www, "/complete", false, "a=x\ty");
    // Of the three stores only b=2 survives: 0x01 in a value and 0x7f in an attribute each refuse
    // the whole cookie, though a tab is kept.
    row("control character refuses the cookie", {"a=1\x01", "b=2", "c=3; Path=/\x7f"}, www,
        "/complete", false, "b=2");
    row("NUL refuses the cookie", {QByteArray("a=1\0", 4)}, www, "/complete", false, "");
    // "a=" plus 4,094 bytes is exactly 4,096 bytes, the longest line kept; one byte more in the
    // next row and it is ignored.
    row("line of 4,096 bytes kept", {"a=" + QByteArray(4094, 'x')}, www, "/complete", false,
        "a=" + QByteArray(4094, 'x'));
    row("line of 4,097 bytes ignored", {"a=" + QByteArray(4095, 'x')}, www, "/complete", false, "");
    // The whole line counts, attributes too: "a=1" (3) + "; Path=/" (8) + "; Comment=" (10) +
    // 4,076 is 4,097 bytes, one over.
    row("attributes count to the 4,096", {"a=1; Path=/; Comment=" + QByteArray(4076, 'x')}, www,
        "/complete", false, "");
    // A line refused for its length leaves the earlier cookie of the same name as it was.
    row("too long a line leaves the stored cookie", {"a=1", "a=" + QByteArray(4095, 'x')}, www,
        "/complete", false, "a=1");

    row("default path is the directory", {"a=1"}, www, "/complete/x", false, "a=1");
    // The default path /complete does not cover "/", the directory above it.
    row("default path, not above it", {"a=1"}, www, "/", false, "");
    row("Path attribute in any case", {"a=1; PATH=/"}, www, "/x", false, "a=1");
    row("Path not starting with '/' is the default", {"a=1; Path=x"}, www, "/x", false, "");
    row("last Path wins", {"a=1; Path=/x; Path=/"}, www, "/y", false, "a=1");
    row("path with trailing slash", {"a=1; Path=/x/"}, www, "/x/y", false, "a=1");
    row("path equal to the request's", {"a=1; Path=/x"}, www, "/x", false, "a=1");
    // A path matches only at a segment boundary: /x covers /x and /x/y but not /xy.
    row("path below, not inside a segment", {"a=1; Path=/x"}, www, "/xy", false, "");

    row("Domain with a leading dot", {"a=1; Domain=.Example.com"}, "img.example.com", "/complete",
        false, "a=1");
    row("Domain cookie to the domain itself", {"a=1; Domain=example.com"}, "example.com",
        "/complete", false, "a=1");
    // A Domain cookie reaches names ending in ".example.com" or equal to it, not names that merely
    // share the last bytes.
    row("Domain cookie not to a name that only ends alike", {"a=1; Domain=example.com"},
        "badexample.com", "/complete", false, "");
    row("Domain below the host refused", {"a=1; Domain=sub.www.example.com"}, "sub.www.example.com",
        "/complete", false, "");
    row("one-label Domain refused", {"a=1; Domain=com"}, "other.com", "/complete", false, "");
    row("empty Domain means the host", {"a=1; Domain="}, "img.example.com", "/complete", false, "");

    row("Secure not over plain HTTP", {"a=1; Secure"}, www, "/complete", false, "");
    row("Secure over TLS", {"a=1; secure"}, www, "/complete", true, "a=1");
    row("plain cookie over TLS too", {"a=1"}, www, "/complete", true, "a=1");

    // Max-Age decides over Expires: the 1970 date does not expire the cookie here, and in the next
    // row a far Expires does not save it from Max-Age=0.
    row("Max-Age wins over Expires", {"a=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT"},
        www, "/complete", false, "a=1");
    row("Max-Age=0 before a later Expires",
        {"a=1; Max-Age=0; Expires=Fri, 31 Dec 9999 23:59:59 GMT"}, www, "/complete", false, "");
    row("negative Max-Age", {"a=1; Max-Age=-5"}, www, "/complete", false, "");
    // A Max-Age too large for any integer still keeps the cookie alive at Now.
    row("huge Max-Age", {"a=1; Max-Age=99999999999999999999999"}, www, "/complete", false, "a=1");
    // A Max-Age that is not a plain integer is dropped and the cookie lives for the session.
    row("Max-Age that is no number is ignored", {"a=1; Max-Age=1e3"}, www, "/complete", false,
        "a=1");
    row("Expires that is no date is ignored", {"a=1; Expires=tomorrow"}, www, "/complete", false,
        "a=1");
    row("Expires in the past", {"a=1; expires=Sun, 06 Nov 1994 08:49:37 GMT"}, www, "/complete",
        false, "");

    row("set again replaces", {"a=1", "a=2"}, www, "/complete", false, "a=2");
    // Storing the same name with Max-Age=0 removes the stored cookie and leaves the others.
    row("expired set again removes", {"a=1", "b=2", "a=1; Max-Age=0"}, www, "/complete", false,
        "b=2");
    // A cookie is told apart by name, path and host or domain together, so here both are kept and
    // the longer path comes first.
    row("same name, other path: both", {"a=1; Path=/", "a=2; Path=/complete"}, www, "/complete",
        false, "a=2; a=1");
    row("same name, host and domain cookie: both", {"a=1", "a=2; Domain=example.com"}, www,
        "/complete", false, "a=1; a=2");
    // z and x share path "/", so they follow y, which has the longer path, in the order stored.
    row("longer path first, then in order stored",
        {"z=1; Path=/", "y=2; Path=/complete", "x=3; Path=/"}, www, "/complete/search", false,
        "y=2; z=1; x=3");

    QTest::newRow("IP host, own cookie")
        << QByteArrayList{"a=1"} << QByteArray("127.0.0.1") << QByteArray("/")
        << QByteArray("127.0.0.1") << QByteArray("/") << false << QByteArray("a=1");
    QTest::newRow("IP host, Domain of itself")
        << QByteArrayList{"a=1; Domain=127.0.0.1"} << QByteArray("127.0.0.1") << QByteArray("/")
        << QByteArray("127.0.0.1") << QByteArray("/") << false << QByteArray("a=1");
    // For an IP address no ending of it counts as a domain, only the whole address as in the row
    // above.
    QTest::newRow("IP host, Domain of its end refused")
        << QByteArrayList{"a=1; Domain=0.0.1"} << QByteArray("127.0.0.1") << QByteArray("/")
        << QByteArray("127.0.0.1") << QByteArray("/") << false << QByteArray();
    QTest::newRow("IPv6 host") << QByteArrayList{"a=1"} << QByteArray("[::1]") << QByteArray("/")
                               << QByteArray("[::1]") << QByteArray("/") << false
                               << QByteArray("a=1");
    QTest::newRow("a one-label host may set its own name")
        << QByteArrayList{"a=1; Domain=localhost"} << QByteArray("localhost") << QByteArray("/")
        << QByteArray("localhost") << QByteArray("/") << false << QByteArray("a=1");
}

// Stores each value in turn at Now, then asks for the line of the given request.
void TestCookies::matching() {
    QFETCH(QByteArrayList, setCookies);
    QFETCH(QByteArray, setHost);
    QFETCH(QByteArray, setPath);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, path);
    QFETCH(bool, tls);
    QFETCH(QByteArray, line);

    CookieJar jar;
    for (const QByteArray& value : setCookies)
        jar.store(value, setHost, setPath, Now);
    QCOMPARE(jar.cookieLine(host, path, tls, Now), line);
    // Dropping what has expired at the same moment must not change the line: a cookie still sent
    // was not counted as expired.
    jar.dropExpired(Now);
    QCOMPARE(jar.cookieLine(host, path, tls, Now), line); // nothing applying was dropped
}

// Walks one cookie of each lifetime past its end and checks that lookups and dropExpired agree.
void TestCookies::expiryAsTimePasses() {
    CookieJar jar;
    jar.store("short=1; Max-Age=60", "h.example", "/", Now);
    jar.store("dated=2; Expires=Fri, 15 Jan 2027 09:00:00 GMT", "h.example", "/", Now);
    jar.store("session=3", "h.example", "/", Now);
    // Max-Age=60 from Now is still sent at Now + 59 and no longer at Now + 60.
    QCOMPARE(jar.cookieLine("h.example", "/", false, Now + 59), "short=1; dated=2; session=3");
    QCOMPARE(jar.cookieLine("h.example", "/", false, Now + 60), "dated=2; session=3");
    // At Now + 3599 only the Max-Age cookie has expired and goes; the Expires cookie lasts until
    // Now + 3600, as the next step shows.
    jar.dropExpired(Now + 3599);
    QCOMPARE(jar.size(), 2);
    jar.dropExpired(Now + 3600);
    QCOMPARE(jar.size(), 1);
    // A cookie with neither Max-Age nor Expires never expires by time, a year on it is still sent.
    QCOMPARE(jar.cookieLine("h.example", "/", false, Now + 3600 * 24 * 365), "session=3");
    jar.clear();
    QCOMPARE(jar.size(), 0);
}

// Storing a name again takes the new value and lifetime but keeps the cookie's place in the line.
void TestCookies::replacedCookieKeepsItsPlace() {
    CookieJar jar;
    jar.store("a=1", "h.example", "/", Now);
    jar.store("b=2", "h.example", "/", Now);
    jar.store("a=3; Max-Age=100", "h.example", "/", Now);
    QCOMPARE(jar.cookieLine("h.example", "/", false, Now), "a=3; b=2");
    // The replacement's Max-Age=100 counts from its own store, so at Now + 100 only b is left.
    QCOMPARE(jar.cookieLine("h.example", "/", false, Now + 100), "b=2");
}

// Each step stores COUNT cookies "c<FIRST>=v" ... one after the other from HOST, with the
// attributes after them, or ("send HOST PATH") asks for a request's Cookie line. kept: the
// names stored at the end, in the order they were first stored.
void TestCookies::bounds_data() {
    QTest::addColumn<QByteArrayList>("steps");
    QTest::addColumn<QByteArrayList>("kept");

    // Exactly 50 fit in one domain, none pushed out.
    QTest::newRow("50 per domain") << QByteArrayList{"www.example.com 50 0"} << names(0, 50);
    QTest::newRow("the 51st pushes out the first")
        << QByteArrayList{"www.example.com 51 0"} << names(1, 51);
    QTest::newRow("10,000 one by one leave the last 50")
        << QByteArrayList{"www.example.com 10000 0"} << names(9950, 10000);
    // c0 is stored at /a and c1..c49 at /b, 50 in all; sending to /a uses c0, so the two new
    // cookies push out c1 and c2, the least recently used.
    QTest::newRow("sending counts as use")
        << QByteArrayList{"www.example.com 1 0 Path=/a", "www.example.com 49 1 Path=/b",
                          "send www.example.com /a", "www.example.com 2 50 Path=/b"}
        << QByteArrayList{"c0"} + names(3, 52);
    // A send uses every cookie of the line in line order, so c0, sent first, is the least recently
    // used and goes first.
    QTest::newRow("sent in line order: the first sent goes first")
        << QByteArrayList{"www.example.com 50 0", "send www.example.com /", "www.example.com 1 50"}
        << names(1, 51);
    // Storing c0 again counts as using it, so c50 pushes out c1, and c0 still sorts first by
    // creation time.
    QTest::newRow("storing again counts as use, the place in the line stays")
        << QByteArrayList{"www.example.com 50 0", "www.example.com 1 0", "www.example.com 1 50"}
        << QByteArrayList{"c0"} + names(2, 51);
    // Max-Age=0 removes c0, so c50 fits without pushing anything out.
    QTest::newRow("an expired cookie frees its place")
        << QByteArrayList{"www.example.com 50 0", "www.example.com 1 0 Max-Age=0",
                          "www.example.com 1 50"}
        << names(1, 51);
    // 20 + 20 + 20 cookies from two hosts and their domain make 60 against one limit of 50, so the
    // oldest 10, c0..c9, go.
    QTest::newRow("hosts and their domain share the 50")
        << QByteArrayList{"www.example.com 20 0", "img.example.com 20 20",
                          "www.example.com 20 40 Domain=example.com"}
        << names(10, 60);
    QTest::newRow("a deeper host shares them too")
        << QByteArrayList{"a.b.example.com 30 0", "example.com 30 30"} << names(10, 60);
    // Five separate domains, loopback and a one-label name among them, keep 50 each: 250 in all,
    // nothing lost.
    QTest::newRow("other domains keep 50 of their own")
        << QByteArrayList{"www.example.com 50 0", "www.example.org 50 50", "example.net 50 100",
                          "127.0.0.1 50 150", "localhost 50 200"}
        << names(0, 250);

    // d0.test to d60.test store 50 each, c0..c3049 numbered on without a gap, so d<k> holds
    // c<50k>..c<50k+49>.
    QByteArrayList sixtyOne;
    for (int k = 0; k < 61; ++k)
        sixtyOne.append("d" + QByteArray::number(k) + ".test 50 " + QByteArray::number(50 * k));
    // 3,050 cookies against the jar's 3,000 push out the 50 least recently used, d0's c0..c49.
    QTest::newRow("3,000 in all, the least recently used first") << sixtyOne << names(50, 3050);
    // The send to d0 just before the last domain's cookies makes d1's c50..c99 the least recently
    // used instead.
    QByteArrayList sentLately = sixtyOne.mid(0, 60);
    sentLately << "send d0.test /" << sixtyOne.last();
    QTest::newRow("3,000 in all, a cookie sent lately stays")
        << sentLately << names(0, 50) + names(100, 3050);
    // Storing c0 again makes it recent; the 50 pushed out are c1..c49 and then c50.
    QByteArrayList storedLately = sixtyOne.mid(0, 60);
    storedLately << "d0.test 1 0" << sixtyOne.last();
    QTest::newRow("3,000 in all, a cookie stored again lately stays")
        << storedLately << QByteArrayList{"c0"} + names(51, 3050);
}

// Replays the steps of a bounds_data row and compares the surviving names in the order they were
// created.
void TestCookies::bounds() {
    QFETCH(QByteArrayList, steps);
    QFETCH(QByteArrayList, kept);

    CookieJar jar;
    for (const QByteArray& step : steps) {
        // A step reads as host, count, first number, then attributes; a "send" step reads as send,
        // host, path.
        const QByteArrayList words = step.split(' ');
        if (words[0] == "send") {
            jar.cookieLine(words[1], words[2], false, Now);
            continue;
        }
        const QByteArray attributes = words.mid(3).join(' ');
        const int first = words[2].toInt();
        for (int i = first; i < first + words[1].toInt(); ++i) {
            QByteArray line = "c" + QByteArray::number(i) + "=v";
            if (!attributes.isEmpty())
                line += "; " + attributes;
            jar.store(line, words[0], "/", Now);
            // Checked after every store, so the jar never holds more than 3,000 cookies even for a
            // moment.
            QVERIFY(jar.size() <= 3000);
        }
    }
    QList<CookieJar::Cookie> cookies = jar.cookies();
    // Sorting by creation time gives the order the cookies were first stored, which replacing a
    // cookie keeps.
    std::sort(cookies.begin(), cookies.end(),
              [](const auto& a, const auto& b) { return a.created < b.created; });
    QByteArrayList stored;
    for (const CookieJar::Cookie& cookie : cookies)
        stored.append(cookie.name);
    QCOMPARE(stored, kept);
    QCOMPARE(jar.size(), kept.size());
}

// A service that sets a new cookie with every reply, and a reply setting many: every
// request's line holds the 50 used last, in the order they were stored.
void TestCookies::lineStaysBounded() {
    // One cookie stored per round: before n<i> is stored the line holds the 50 stored before it,
    // all of path "/" and so in store order.
    CookieJar jar;
    for (int i = 0; i < 10000; ++i) {
        QCOMPARE(jar.cookieLine("www.example.com", "/complete/search", false, Now),
                 pairs("n", i - 50, i, "1"));
        jar.store("n" + QByteArray::number(i) + "=1; Path=/", "www.example.com", "/complete/search",
                  Now);
    }
    QByteArrayList many;
    for (int i = 0; i < 10000; ++i)
        many.append("m" + QByteArray::number(i) + "=" + QByteArray(4000, 'x'));
    // 10,000 cookies in one store, a line each, leave only the last 50, and the n cookies are all
    // pushed out.
    jar.store(many.join('\n'), "www.example.com", "/complete/search", Now);
    const QByteArray line = jar.cookieLine("www.example.com", "/complete/search", false, Now);
    QCOMPARE(line, pairs("m", 9950, 10000, QByteArray(4000, 'x')));
    QCOMPARE(jar.size(), 50);
}

// The same over the wire, against a server on 127.0.0.1 that sets 10,000 cookies one per
// reply, then 10,000 in one reply, among them some too long to keep.
void TestCookies::wireStaysBounded() {
    // Same bounds as lineStaysBounded, but the cookies come through HttpClient from Set-Cookie
    // headers and the line is read from the requests the fake service recorded.
    FakeService fake;
    HttpClient client;
    const QByteArray value(64, 'v');
    const int n = 10000;
    // Reply i sets n<i>, so request i, sent before that reply arrives, carries n<i-50>..n<i-1>.
    for (int i = 0; i < n; ++i)
        fake.enqueue(FakeService::reply(
            200, "OK", "ok", {"Set-Cookie: n" + QByteArray::number(i) + "=" + value + "; Path=/"}));
    QList<QByteArray> many;
    for (int i = 0; i < n; ++i) {
        // Every thousandth cookie, m999, m1999 and so on, gets 5,000 bytes, too long to keep; the
        // rest have 4,000.
        const QByteArray big = i % 1000 == 999 ? QByteArray(5000, 'y') : QByteArray(4000, 'x');
        many.append("Set-Cookie: m" + QByteArray::number(i) + "=" + big);
    }
    fake.enqueue(FakeService::reply(200, "OK", "ok", many));
    // One more reply answers the last request, which shows what the big reply left behind.
    fake.enqueue(FakeService::reply(200, "OK", "ok"));

    // n requests for the n single-cookie replies, one for the big reply and one for the last, n +
    // 2 in all.
    for (int i = 0; i <= n + 1; ++i)
        QCOMPARE(client.Get(fake.url("/complete/search?q=" + QString::number(i))), QString("ok"));
    const QList<QByteArray> requests = fake.requests();
    QCOMPARE(requests.size(), n + 2);
    qsizetype longest = 0;
    // Also covers request n, sent before the big reply, which still carries the last 50 n cookies.
    for (int i = 0; i <= n; ++i) {
        const QByteArray line = cookieHeader(requests[i]);
        longest = qMax(longest, line.size());
        if (line != pairs("n", i - 50, i, value))
            QFAIL(qPrintable(QStringLiteral("request %1: %2").arg(i).arg(line.left(200))));
    }
    // m999, m1999, ... were too long; the last 50 of the others are kept.
    QByteArrayList last;
    // Counting down from 9,999, which is one of the skipped ones, gives m9949..m9998, 50 names.
    for (int i = n - 1; last.size() < 50; --i) {
        if (i % 1000 != 999)
            last.prepend("m" + QByteArray::number(i) + "=" + QByteArray(4000, 'x'));
    }
    const QByteArray line = cookieHeader(requests[n + 1]);
    QCOMPARE(line, last.join("; "));
    // Only reports the sizes; nothing is asserted on them.
    qInfo("Cookie line: at most %lld bytes with one cookie per reply, %lld after 10,000 in one",
          static_cast<long long>(longest), static_cast<long long>(line.size()));
}

QTEST_GUILESS_MAIN(TestCookies)
#include "test_cookies.moc"
