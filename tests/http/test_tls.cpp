#include "DelayedStop.h"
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
    HttpFailure::Kind kind{};
    QString message;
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
        client.Get(url);
        failed.message = QStringLiteral("(no failure)");
    } catch (const HttpFailure& failure) {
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

} // namespace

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

private:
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

QTEST_GUILESS_MAIN(TestTls)
#include "test_tls.moc"
