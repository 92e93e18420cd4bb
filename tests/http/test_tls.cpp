#include "DelayedStop.h"
#include "OpenSslHeap.h"
#include "TlsPeer.h"
#include "core/net/HttpClient.h"
#include "core/net/HttpConnector.h"
#include "core/net/HttpFailure.h"
#include "core/net/StopSignal.h"
#include "support/FakeService.h"
#include "support/NginxServer.h"
#include "support/TestCa.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

#include <optional>

namespace {

const QString Host = QStringLiteral("suchfalke.test");
const QString Refused = QStringLiteral("Error connecting with SSL.\r\ncertificate verify failed: ");

// Every host name leads to 127.0.0.1 on the port; no resolver runs.
class LoopbackConnector : public HttpConnector {
public:
    explicit LoopbackConnector(quint16 port) : m_port(port) {}
    int connectTo(const QByteArray&, quint16, const WaitLimit& limit) override {
        return PosixHttpConnector().connectTo("127.0.0.1", m_port, limit);
    }

private:
    quint16 m_port;
};

using TestSupport::Fetch;
using TestSupport::Outcome;

// A GET that is to fail: its kind and message, how long it took, and since the stop.
struct Failed {
    bool failed = false;
    HttpFailure::Kind kind{};
    QString message; // the body where it did not fail
    qint64 ms = -1;
    qint64 sinceStop = -1;
};

// A GET with a time-out, or stopped after 200 ms as the batch program's signal handler
// stops it.
Failed failedGet(HttpClient& client, const QString& url, int timeoutMs, bool stopped) {
    StopSignal stop;
    client.setTimeout(timeoutMs);
    client.setStopSignal(stopped ? &stop : nullptr);
    std::optional<DelayedStop> later;
    if (stopped)
        later.emplace(stop, 200, DelayedStop::By::Signal);
    Failed failed;
    QElapsedTimer timer;
    timer.start();
    try {
        failed.message = client.Get(url);
    } catch (const HttpFailure& failure) {
        failed.failed = true;
        failed.kind = failure.kind();
        failed.message = failure.message();
    }
    failed.ms = timer.elapsed();
    if (later)
        failed.sinceStop = later->msSinceRaised();
    client.setStopSignal(nullptr);
    return failed;
}

bool serve(NginxServer& nginx, const TestCa& ca, const QString& certificate, QString* error,
           const QByteArray& more = {}) {
    const QByteArray directives = "ssl_certificate " + ca.path(certificate + ".pem").toUtf8() +
                                  ";\nssl_certificate_key " +
                                  ca.path(certificate + ".key").toUtf8() + ";\n" + more;
    if (!nginx.start(directives, error, true))
        return false;
    QDir(nginx.root()).mkpath(QStringLiteral("complete"));
    QFile file(nginx.root() + QStringLiteral("/complete/search"));
    return file.open(QIODevice::WriteOnly) && file.write("<toplevel/>") > 0;
}

// Open file descriptors of the process: a failure that leaves a socket behind shows here.
int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot).size());
}

// Bytes that no TLS server would send, the same on every run.
QByteArray randomBytes(int count) {
    QRandomGenerator generator(22);
    QByteArray bytes(count, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// A record as a peer would send it: type, TLS 1.2 on the wire, the payload.
QByteArray record(char type, const QByteArray& payload) {
    return QByteArray(1, type) + "\x03\x03" + char(payload.size() >> 8) + char(payload.size()) +
           payload;
}

const QString Tls = QStringLiteral("Error connecting with SSL.");
const QString TimedOut = QStringLiteral("Socket Error # 10060\r\nConnection timed out.");
const QString Stopped = QStringLiteral("Socket Error # 10004\r\nInterrupted system call.");

} // namespace

Q_DECLARE_METATYPE(HttpFailure::Kind)

class TestTls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void verification_data();
    void verification();
    void addressCertificate_data();
    void addressCertificate();
    void keepAliveOverTls();
    void plainPortIsNoTls();
    void tls12Accepted();
    void silentPeer_data();
    void silentPeer();
    void misbehavingPeer_data();
    void misbehavingPeer();

private:
    // The server certificate for the test host, issued at the end of a chain of
    // intermediates: the chain file holds it and the intermediates, count in all.
    bool makeChain(int count, QString* error);
    QString chainFile(int count) const;

    TestCa m_ca;
};

void TestTls::initTestCase() {
    if (NginxServer::executable().isEmpty())
        QSKIP("nginx is not installed at /usr/sbin/nginx");
    if (!TestCa::available())
        QSKIP("the openssl tool is not installed");
    QString error;
    const QString names = "DNS:" + Host + ",IP:127.0.0.1";
    QVERIFY2(m_ca.makeAuthority("testca", &error), qPrintable(error));
    QVERIFY2(m_ca.makeAuthority("otherca", &error), qPrintable(error));
    QVERIFY2(m_ca.issue("good", "testca", names, false, &error), qPrintable(error));
    QVERIFY2(m_ca.issue("wronghost", "testca", "DNS:other.test,IP:127.0.0.2", false, &error),
             qPrintable(error));
    QVERIFY2(m_ca.issue("expired", "testca", names, true, &error), qPrintable(error));
    QVERIFY2(m_ca.issue("unknownca", "otherca", names, false, &error), qPrintable(error));
    // Each of the chain's authorities issues the next; they issue the long chains' ends.
    QVERIFY2(m_ca.makeIntermediates("link", "testca", 101, &error), qPrintable(error));
    QVERIFY2(makeChain(100, &error), qPrintable(error));
    QVERIFY2(makeChain(102, &error), qPrintable(error));
}

bool TestTls::makeChain(int count, QString* error) {
    const QString name = QStringLiteral("chain%1").arg(count);
    if (!m_ca.issue(name, QStringLiteral("link%1").arg(count - 1), "DNS:" + Host + ",IP:127.0.0.1",
                    false, error))
        return false;
    QByteArray chain;
    for (int i = count - 1; i >= 0; --i) {
        QFile file(i == count - 1 ? m_ca.path(name + ".pem")
                                  : m_ca.path(QStringLiteral("link%1.pem").arg(i + 1)));
        if (!file.open(QIODevice::ReadOnly)) {
            *error = file.fileName() + ": " + file.errorString();
            return false;
        }
        chain += file.readAll();
    }
    QFile file(chainFile(count));
    if (!file.open(QIODevice::WriteOnly) || file.write(chain) != chain.size()) {
        *error = file.fileName() + ": " + file.errorString();
        return false;
    }
    return true;
}

QString TestTls::chainFile(int count) const {
    return m_ca.path(QStringLiteral("chain%1-chain.pem").arg(count));
}

void TestTls::verification_data() {
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("failure"); // empty: the body arrives

    QTest::newRow("good") << "good"
                          << "";
    QTest::newRow("wrong host") << "wronghost" << Refused + "hostname mismatch";
    QTest::newRow("expired") << "expired" << Refused + "certificate has expired";
    QTest::newRow("unknown authority")
        << "unknownca" << Refused + "unable to get local issuer certificate";
}

void TestTls::verification() {
    QFETCH(QString, certificate);
    QFETCH(QString, failure);
    NginxServer nginx;
    QString error;
    QVERIFY2(serve(nginx, m_ca, certificate, &error), qPrintable(error));

    HttpClient client;
    client.setConnector(std::make_unique<LoopbackConnector>(nginx.port()));
    client.setCaFile(m_ca.path("testca.pem"));
    const Outcome outcome =
        Fetch(client, QStringLiteral("https://%1/complete/search?q=a").arg(Host));
    QCOMPARE(outcome.failure.toLower(), failure.toLower());
    if (failure.isEmpty()) {
        QCOMPARE(outcome.body, QStringLiteral("<toplevel/>"));
        QTRY_COMPARE(nginx.accessLog().size(), 1);
    } else {
        // Refused before anything was sent, and not tried again in plain text.
        QVERIFY(!client.isConnected());
        QTest::qWait(200);
        QCOMPARE(nginx.accessLog(), QStringList());
    }
}

void TestTls::addressCertificate_data() {
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("failure");
    QTest::newRow("address in the certificate") << "good"
                                                << "";
    QTest::newRow("another address") << "wronghost" << Refused + "IP address mismatch";
}

// A URL with an address, through the system's own connector: the certificate must name
// that address.
void TestTls::addressCertificate() {
    QFETCH(QString, certificate);
    QFETCH(QString, failure);
    NginxServer nginx;
    QString error;
    QVERIFY2(serve(nginx, m_ca, certificate, &error), qPrintable(error));
    HttpClient client;
    client.setCaFile(m_ca.path("testca.pem"));
    const Outcome outcome =
        Fetch(client, QStringLiteral("https://127.0.0.1:%1/complete/search").arg(nginx.port()));
    QCOMPARE(outcome.failure.toLower(), failure.toLower());
    QCOMPARE(outcome.body, failure.isEmpty() ? QStringLiteral("<toplevel/>") : QString());
}

void TestTls::keepAliveOverTls() {
    NginxServer nginx;
    QString error;
    // Only a client that names the host (SNI) gets an answer.
    QVERIFY2(serve(nginx, m_ca, "good", &error,
                   "location /few/ { keepalive_requests 2; }\n"
                   "if ($ssl_server_name != \"suchfalke.test\") { return 421; }"),
             qPrintable(error));
    QDir(nginx.root()).mkpath("few");
    QFile few(nginx.root() + "/few/search");
    QVERIFY(few.open(QIODevice::WriteOnly) && few.write("few") == 3);
    few.close();

    HttpClient client;
    client.setConnector(std::make_unique<LoopbackConnector>(nginx.port()));
    client.setCaFile(m_ca.path("testca.pem"));
    const QString url = QStringLiteral("https://%1/complete/search?q=").arg(Host);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(client.Get(url + QString::number(i)), QStringLiteral("<toplevel/>"));
    QCOMPARE(client.connectionCount(), 1);
    QVERIFY(client.isConnected());
    QTRY_COMPARE(nginx.accessLog().size(), 5);
    const QStringList log = nginx.accessLog();
    for (int i = 0; i < log.size(); ++i) {
        const QStringList fields = log[i].split(' ');
        QCOMPARE(fields[0], log[0].split(' ')[0]);
        QCOMPARE(fields[1], QString::number(i + 1));
    }

    // nginx closes after every second request here: a new connection, then on as before.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(client.Get(QStringLiteral("https://%1/few/search").arg(Host)),
                 QStringLiteral("few"));
    QCOMPARE(client.connectionCount(), 3);
}

// A TLS request to a port that speaks plain HTTP fails clearly; no plain request follows.
void TestTls::plainPortIsNoTls() {
    NginxServer nginx;
    QString error;
    QVERIFY2(nginx.start("", &error), qPrintable(error));
    HttpClient client;
    client.setConnector(std::make_unique<LoopbackConnector>(nginx.port()));
    client.setCaFile(m_ca.path("testca.pem"));
    const Outcome outcome = Fetch(client, QStringLiteral("https://%1/").arg(Host));
    QVERIFY2(outcome.failure.startsWith(QStringLiteral("Error connecting with SSL.")),
             qPrintable(outcome.failure));
    QCOMPARE(outcome.body, QString());
    QVERIFY(!client.isConnected());
}

void TestTls::tls12Accepted() {
    NginxServer nginx;
    QString error;
    QVERIFY2(serve(nginx, m_ca, "good", &error, "ssl_protocols TLSv1.2;"), qPrintable(error));
    HttpClient client;
    client.setConnector(std::make_unique<LoopbackConnector>(nginx.port()));
    client.setCaFile(m_ca.path("testca.pem"));
    QCOMPARE(Fetch(client, QStringLiteral("https://%1/complete/search").arg(Host)).body,
             QStringLiteral("<toplevel/>"));
}

void TestTls::silentPeer_data() {
    QTest::addColumn<bool>("inHandshake"); // else after it, waiting for the reply
    QTest::addColumn<bool>("stopped");     // else the time-out ends it

    QTest::newRow("handshake, time-out") << true << false;
    QTest::newRow("handshake, stopped") << true << true;
    QTest::newRow("reply, time-out") << false << false;
    QTest::newRow("reply, stopped") << false << true;
}

// A peer that takes the connection and falls silent: in the handshake (it never answers
// the ClientHello), or after it (nginx passes the request on to a service that never
// answers). The time-out, or a signal, ends the wait.
void TestTls::silentPeer() {
    QFETCH(bool, inHandshake);
    QFETCH(bool, stopped);

    FakeService silent; // answers no ClientHello, and holds the request nginx passes on
    silent.enqueueHold();
    NginxServer nginx;
    QString error;
    QVERIFY2(serve(nginx, m_ca, "good", &error,
                   QStringLiteral("location /complete/ { proxy_pass http://%1; }")
                       .arg(silent.hostAndPort())
                       .toUtf8()),
             qPrintable(error));
    HttpClient client;
    client.setConnector(
        std::make_unique<LoopbackConnector>(inHandshake ? silent.port() : nginx.port()));
    client.setCaFile(m_ca.path("testca.pem"));
    constexpr int Timeout = 500;
    const Failed failed =
        failedGet(client, QStringLiteral("https://%1/complete/search?q=a").arg(Host),
                  stopped ? -1 : Timeout, stopped);
    if (stopped) {
        QCOMPARE(failed.kind, HttpFailure::Kind::Stopped);
        QCOMPARE(failed.message,
                 QStringLiteral("Socket Error # 10004\r\nInterrupted system call."));
        QVERIFY2(failed.sinceStop >= 0 && failed.sinceStop < 1000,
                 qPrintable(QString::number(failed.sinceStop)));
    } else {
        QCOMPARE(failed.kind, HttpFailure::Kind::TimedOut);
        QCOMPARE(failed.message, QStringLiteral("Socket Error # 10060\r\nConnection timed out."));
        QVERIFY2(failed.ms >= Timeout && failed.ms < Timeout + 2000,
                 qPrintable(QString::number(failed.ms)));
    }
    QVERIFY(!client.isConnected());
    // After the handshake the request went out and reached the silent service.
    QCOMPARE(silent.waitForRequests(1, inHandshake ? 0 : 5000), !inHandshake);
}

void TestTls::misbehavingPeer_data() {
    QTest::addColumn<TlsScript>("script"); // the first connection's
    QTest::addColumn<int>("timeoutMs");    // the client's; -1 none
    QTest::addColumn<bool>("stopped");     // by the stop signal, raised after 200 ms
    QTest::addColumn<HttpFailure::Kind>("kind");
    QTest::addColumn<QString>("failure"); // empty: the good reply's body arrives

    using Until = TlsScript::Until;
    using Kind = HttpFailure::Kind;
    const auto v12 = TlsScript::Version::Tls12;
    const TlsScript replied = TlsScript().handshake().readRequest();
    const QByteArray start = TlsPeer::goodReplyStart();
    const QByteArray rest = TlsPeer::goodReplyRest();

    // Garbage where the ServerHello belongs.
    QTest::newRow("random bytes")
        << TlsScript().readHello().sendPlain(randomBytes(64)).close() << -1 << false << Kind::Tls
        << Tls + "\r\nwrong version number (the server does not answer in TLS)";
    QTest::newRow("plain HTTP reply")
        << TlsScript()
               .readHello()
               .sendPlain("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                          "Connection: close\r\n\r\n")
               .close()
        << -1 << false << Kind::Tls
        << Tls + "\r\nwrong version number (the server does not answer in TLS: "
                 "\"HTTP/1.1 400 Bad Request\")";
    QTest::newRow("SSH banner")
        << TlsScript().sendPlain("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n").hold() << -1 << false
        << Kind::Tls
        << Tls + "\r\nwrong version number (the server does not answer "
                 "in TLS: \"SSH-2.0-OpenSSH_9.2p1 Debian-2\")";
    QTest::newRow("fatal alert")
        << TlsScript().readHello().sendPlain(record(21, "\x02\x28")).close() << -1 << false
        << Kind::Tls << Tls + "\r\nsslv3 alert handshake failure";

    QTest::newRow("ServerHello malformed")
        << TlsScript()
               .readHello()
               .sendPlain(record(22, QByteArray("\x02\0\0\x04\x03\x03\0\0", 8)))
               .hold()
        << -1 << false << Kind::Tls << Tls + "\r\nlength mismatch";

    // Records cut short.
    QTest::newRow("ServerHello cut, close")
        << TlsScript().handshakeTo(Until::ServerHello, 45).close() << -1 << false << Kind::Tls
        << Tls + "\r\nunexpected eof while reading";
    QTest::newRow("reply record cut, close")
        << TlsScript(replied).send(start).send(rest, 20).close() << -1 << false << Kind::Tls
        << Tls + "\r\nunexpected eof while reading";
    QTest::newRow("reply record cut, hold, time-out")
        << TlsScript(replied).send(start).send(rest, 20).hold() << 500 << false << Kind::TimedOut
        << TimedOut;
    QTest::newRow("reply record cut, hold, stopped")
        << TlsScript(replied).send(start).send(rest, 20).hold() << -1 << true << Kind::Stopped
        << Stopped;

    // Stalled in the handshake.
    for (const bool stop : {false, true}) {
        const char* how = stop ? "stopped" : "time-out";
        const int timeout = stop ? -1 : 500;
        const Kind kind = stop ? Kind::Stopped : Kind::TimedOut;
        const QString failure = stop ? Stopped : TimedOut;
        QTest::addRow("after ServerHello, TLS 1.3, %s", how)
            << TlsScript().handshakeTo(Until::ServerHello).hold() << timeout << stop << kind
            << failure;
        QTest::addRow("after ServerHello, TLS 1.2, %s", how)
            << TlsScript().version(v12).handshakeTo(Until::ServerHello).hold() << timeout << stop
            << kind << failure;
        QTest::addRow("after certificate, TLS 1.3, %s", how)
            << TlsScript().handshakeTo(Until::Certificate).hold() << timeout << stop << kind
            << failure;
        QTest::addRow("after certificate, TLS 1.2, %s", how)
            << TlsScript().version(v12).handshakeTo(Until::Certificate).hold() << timeout << stop
            << kind << failure;
    }

    // Long chains: OpenSSL's verify depth of 100 lets 100 authorities stand between the
    // server's certificate and the trusted one.
    QTest::newRow("chain of 100") << TlsScript(replied)
                                         .certificate(chainFile(100), m_ca.path("chain100.key"))
                                         .send(TlsPeer::goodReply())
                                  << -1 << false << Kind::Tls << QString();
    QTest::newRow("chain of 102")
        << TlsScript().certificate(chainFile(102), m_ca.path("chain102.key")).handshake() << -1
        << false << Kind::Tls << Refused + "certificate chain too long";

    // Renegotiation in the middle of the reply.
    QTest::newRow("HelloRequest, TLS 1.2")
        << TlsScript().version(v12).handshake().readRequest().send(start).renegotiate().send(rest)
        << -1 << false << Kind::Tls << QString();
    QTest::newRow("HelloRequest, another host's certificate, TLS 1.2")
        << TlsScript()
               .version(v12)
               .handshake()
               .readRequest()
               .send(start)
               .renegotiateAs(m_ca.path("wronghost.pem"), m_ca.path("wronghost.key"))
               .send(rest)
        << -1 << false << Kind::Tls << Refused + "hostname mismatch";
    QTest::newRow("KeyUpdate, TLS 1.3") << TlsScript(replied).send(start).keyUpdate().send(rest)
                                        << -1 << false << Kind::Tls << QString();
    // Each requested update is answered at once: after the peer has closed, the answer
    // meets a reset, which no longer raises SIGPIPE.
    QTest::newRow("KeyUpdates, then close, TLS 1.3")
        << TlsScript(replied).send(start).keyUpdate(3).abandon() << -1 << false << Kind::Socket
        << QStringLiteral("Socket Error # 10054\r\nConnection reset by peer.");
    QTest::newRow("HelloRequest ignored, TLS 1.2, time-out")
        << TlsScript().version(v12).handshake().readRequest().send(start).helloRequest().hold()
        << 500 << false << Kind::TimedOut << TimedOut;
    QTest::newRow("KeyUpdates for 3 s, TLS 1.3, time-out")
        << TlsScript(replied).send(start).keyUpdatesFor(3000).send(rest) << 500 << false
        << Kind::TimedOut << TimedOut;
    QTest::newRow("KeyUpdates for 3 s, TLS 1.3, stopped")
        << TlsScript(replied).send(start).keyUpdatesFor(3000).send(rest) << -1 << true
        << Kind::Stopped << Stopped;
}

// A peer that misbehaves in the TLS layer: the GET ends as the row says, soon and without
// a trace (no socket left open), and the next GET of the same client, on a new connection
// to the same peer now serving well, gets its answer.
void TestTls::misbehavingPeer() {
    QFETCH(TlsScript, script);
    QFETCH(int, timeoutMs);
    QFETCH(bool, stopped);
    QFETCH(HttpFailure::Kind, kind);
    QFETCH(QString, failure);

    const int descriptors = openDescriptors();
    {
        TlsPeer peer(m_ca.path("good.pem"), m_ca.path("good.key"));
        peer.enqueue(script);
        HttpClient client;
        client.setConnector(std::make_unique<LoopbackConnector>(peer.port()));
        client.setCaFile(m_ca.path("testca.pem"));
        const QString url = QStringLiteral("https://%1/complete/search?q=a").arg(Host);
        const qint64 heapBefore = OpenSslHeap::inUse();
        OpenSslHeap::resetPeak();
        const Failed first = failedGet(client, url, timeoutMs, stopped);
        // What it took, for the record; the bounds follow.
        qInfo("%s in %lld ms%s, the client's OpenSSL heap at most %lld KiB more: %s",
              first.failed ? "failed" : "answered", first.ms,
              first.sinceStop >= 0
                  ? qPrintable(QStringLiteral(" (%1 ms after the stop)").arg(first.sinceStop))
                  : "",
              OpenSslHeap::counting() ? (OpenSslHeap::peak() - heapBefore) / 1024 : -1,
              qPrintable(QString(first.message).replace("\r\n", " / ").left(120)));
        const QString log = peer.log().join(u'\n');
        if (failure.isEmpty()) {
            QVERIFY2(!first.failed, qPrintable(first.message + '\n' + log));
            QCOMPARE(first.message, QString::fromUtf8(TlsPeer::goodBody()));
            // The peer closes after its script; the client is to see that before it asks
            // again rather than send on the closed connection.
            QTRY_VERIFY2(!peer.log().isEmpty(), qPrintable(log));
        } else {
            QVERIFY2(first.failed, qPrintable(first.message));
            QCOMPARE(first.message, failure);
            QCOMPARE(first.kind, kind);
            QVERIFY(!client.isConnected());
        }
        if (stopped)
            QVERIFY2(first.sinceStop >= 0 && first.sinceStop < 1000,
                     qPrintable(QString::number(first.sinceStop)));
        else if (timeoutMs >= 0)
            QVERIFY2(first.ms >= timeoutMs && first.ms < timeoutMs + 2000,
                     qPrintable(QString::number(first.ms)));
        else
            QVERIFY2(first.ms < 5000, qPrintable(QString::number(first.ms)));

        // The next GET is bounded too, but not by the row's short time-out: a handshake
        // under the sanitizers on a busy machine may take longer than that.
        const Failed next = failedGet(client, url, timeoutMs >= 0 ? 30000 : -1, false);
        QVERIFY2(!next.failed, qPrintable(next.message + '\n' + peer.log().join(u'\n')));
        QCOMPARE(next.message, QString::fromUtf8(TlsPeer::goodBody()));
        QCOMPARE(peer.connectionCount(), 2);
    }
    QCOMPARE(openDescriptors(), descriptors);
}

QTEST_GUILESS_MAIN(TestTls)
#include "test_tls.moc"
