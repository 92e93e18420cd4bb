#include "core/net/HttpClient.h"
#include "core/net/HttpConnector.h"
#include "support/NginxServer.h"
#include "support/TestCa.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

const QString Host = QStringLiteral("suchfalke.test");
const QString Refused = QStringLiteral("Error connecting with SSL.\r\ncertificate verify failed: ");

// Every host name leads to 127.0.0.1 on the port; no resolver runs.
class LoopbackConnector : public HttpConnector {
public:
    explicit LoopbackConnector(quint16 port) : m_port(port) {}
    int connectTo(const QByteArray&, quint16) override {
        return PosixHttpConnector().connectTo("127.0.0.1", m_port);
    }

private:
    quint16 m_port;
};

using TestSupport::Fetch;
using TestSupport::Outcome;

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

QTEST_GUILESS_MAIN(TestTls)
#include "test_tls.moc"
