// What the batch program makes of replies that are not an answer: servers on 127.0.0.1
// that stall, close early, cut a body short, redirect to a block page, send an HTML page
// or ask for a later try by date; a name lookup that may work later (in a network
// namespace of the test's own); and the rules for them in process.
#include "BatchProgram.h"

#include "batch/BatchReply.h"
#include "batch/BatchRun.h"
#include "core/app/ShellText.h"
#include "core/net/HttpFailure.h"
#include "support/FakeService.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <QSharedPointer>

#include <memory>
#include <netdb.h>
#include <unistd.h>

using namespace BatchProgram;

namespace {

const QString StateSuffix = QStringLiteral(".suchfalke-batch");

// An HTTP date this many seconds from now, in one of the three forms.
QByteArray httpDate(qint64 seconds, const QString& form) {
    const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(seconds);
    const QLocale c = QLocale::c();
    if (form == "rfc850")
        return c.toString(at, QStringLiteral("dddd, dd-MMM-yy HH:mm:ss 'GMT'")).toLatin1();
    if (form == "asctime") {
        QString text = c.toString(at, QStringLiteral("ddd MMM d HH:mm:ss yyyy"));
        if (at.date().day() < 10)
            text.insert(8, u' ');
        return text.toLatin1();
    }
    return c.toString(at, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}

// A gzip stream of a toolbar reply, as a server that ignores Accept-Encoding sends it.
QByteArray gzipped() {
    return QByteArray::fromHex("1f8b0800000000000203b3b1afc8cd51284b2d2acecccfb35532d43350b2b7"
                               "b329c92fc8492d4bcdb1b371cecf05324b52834bd3d3538b4b808aec6c8ae1"
                               "6c8594c492445ba50a257d3b1b7d6c4af5e1260100c00c529969000000");
}

using FailurePointer = QSharedPointer<Failure>;

template <typename T> FailurePointer failure(T made) {
    return FailurePointer(new T(std::move(made)));
}

} // namespace

Q_DECLARE_METATYPE(FailurePointer)

class TestBatchReplies : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();

    void retriedFaults_data();
    void retriedFaults();
    void nameLookupThatMayWorkLater();
    void resumeAfterTimeOuts();

    void retryAfter_data();
    void retryAfter();
    void worthAnotherTry_data();
    void worthAnotherTry();
    void replyProblems_data();
    void replyProblems();
    void blockPage_data();
    void blockPage();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& name) const { return m_dir->path() + u'/' + name; }
};

void TestBatchReplies::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestBatchReplies::retriedFaults_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("minimumMs");   // the wait before the second try, at least
    QTest::addColumn<QString>("message"); // why the query failed, without a retry

    const QString unavailable = QStringLiteral("HTTP/1.1 503 Service Unavailable");
    const QString closed = QStringLiteral("Connection Closed Gracefully");
    const QString notSuggestions = QStringLiteral("Die Antwort ist keine Vorschlagsliste: ");
    QTest::newRow("Retry-After as an IMF-fixdate") << "imf" << 2500 << unavailable;
    QTest::newRow("Retry-After as an RFC 850 date") << "rfc850" << 2500 << unavailable;
    QTest::newRow("Retry-After as an asctime date") << "asctime" << 2500 << unavailable;
    QTest::newRow("closed before the status line") << "closed" << 900 << closed;
    QTest::newRow("a chunked body cut short") << "chunked cut" << 900 << closed;
    QTest::newRow("a body shorter than its Content-Length") << "short body" << 900 << closed;
    QTest::newRow("no answer within --timeout")
        << "stall" << 900 << "Socket Error # 10060\nConnection timed out";
    QTest::newRow("a redirect to the block page")
        << "sorry" << 900
        << "Der Dienst blockiert diesen Client (HTTP/1.1 302 Found, Umleitung auf "
           "https://www.google.com/sorry/index?continue=x)";
    QTest::newRow("200 with an HTML page")
        << "html" << 900 << notSuggestions + "eine HTML-Seite (\"Ungewöhnlicher Datenverkehr\")";
    QTest::newRow("200 with an empty body") << "empty" << 900 << notSuggestions + "leer";
    QTest::newRow("200 with a compressed body")
        << "gzip" << 900
        << notSuggestions + "komprimiert (gzip), obwohl keine Kompression "
                            "erbeten war";
}

// Each of these replies is a failure with a clear message, never a row without
// suggestions; under --retry it is tried again after the backoff, or as long as the
// reply's Retry-After says, in either of its forms.
void TestBatchReplies::retriedFaults() {
    QFETCH(QString, fault);
    QFETCH(int, minimumMs);
    QFETCH(QString, message);
    for (const int retries : {1, 0}) {
        FakeService fake;
        fake.enqueue(Toolbar({"vorher"}));
        if (fault == "imf" || fault == "rfc850" || fault == "asctime")
            fake.enqueue(FakeService::reply(503, "Service Unavailable", "",
                                            {"Retry-After: " + httpDate(4, fault)}));
        else if (fault == "closed")
            fake.enqueueClose();
        else if (fault == "chunked cut")
            fake.enqueuePieces({{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 "40\r\n<?xml version=\"1.0\"?><toplevel><Complete",
                                 0}},
                               FakeService::Ending::Close);
        else if (fault == "short body")
            fake.enqueuePieces({{"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n"
                                 "<?xml version=\"1.0\"?><toplevel><Complete",
                                 0}},
                               FakeService::Ending::Close);
        else if (fault == "stall")
            fake.enqueueHold();
        else if (fault == "sorry")
            fake.enqueue(FakeService::reply(
                302, "Found", "", {"Location: https://www.google.com/sorry/index?continue=x"}));
        else if (fault == "html")
            fake.enqueue(FakeService::reply(
                200, "OK",
                "<!DOCTYPE html><html><head><title>Ungewöhnlicher Datenverkehr</title></head>"
                "<body>Bitte bestätigen</body></html>",
                {"Content-Type: text/html; charset=UTF-8"}));
        else if (fault == "empty")
            fake.enqueue(FakeService::reply(200, "OK", ""));
        else if (fault == "gzip")
            fake.enqueue(FakeService::reply(200, "OK", gzipped(),
                                            {"Content-Type: text/xml", "Content-Encoding: gzip"}));
        fake.enqueue(Toolbar({"endlich"}));
        QElapsedTimer clock;
        clock.start();
        QStringList arguments{"-q",           "--retry",          QString::number(retries),
                              "--host",       fake.hostAndPort(), "-o",
                              path("out.csv")};
        if (fault == "stall")
            arguments << "--timeout"
                      << "1";
        const Finished finished = Run(arguments, "erst\ndann\n");
        const QByteArray first = CsvHeader + Row(0, "erst", "vorher");
        if (retries == 1) {
            QCOMPARE(finished.err, QByteArray());
            QCOMPARE(finished.code, 0);
            QVERIFY2(clock.elapsed() >= minimumMs, qPrintable(QString::number(clock.elapsed())));
            QCOMPARE(ReadAll(path("out.csv")), first + Row(1, "dann", "endlich"));
            QCOMPARE(Queried(fake), (QStringList{"erst", "dann", "dann"}));
        } else {
            QCOMPARE(QString::fromUtf8(finished.err),
                     "suchfalke-batch: " +
                         ShellText::WithFullStop(
                             QStringLiteral("Abfrage \"dann\" an %1 fehlgeschlagen: %2")
                                 .arg(fake.hostAndPort(), message)) +
                         u'\n');
            QCOMPARE(finished.code, 1);
            QCOMPARE(ReadAll(path("out.csv")), first);
            QCOMPARE(Queried(fake), (QStringList{"erst", "dann"}));
        }
    }
}

// A lookup that fails for now (no DNS server to be had, in a network namespace of the
// test's own: nothing leaves the machine) is tried again.
void TestBatchReplies::nameLookupThatMayWorkLater() {
    if (::geteuid() != 0)
        QSKIP("a network namespace of the test's own needs root");
    if (QStandardPaths::findExecutable("unshare").isEmpty())
        QSKIP("unshare (util-linux) is not installed");
    const Finished finished = RunOther(
        "unshare",
        {"-n", Path(), "--retry", "1", "--host", "suchfalke-test.example", "-o", path("out.csv")},
        QProcessEnvironment::systemEnvironment(), "a\n");
    QCOMPARE(finished.code, 1);
    const QString err = QString::fromUtf8(finished.err);
    QVERIFY2(err.startsWith(QStringLiteral("suchfalke-batch: Abfrage \"a\" an "
                                           "suchfalke-test.example fehlgeschlagen: Socket Error "
                                           "# 11002; Versuch 2 von 2 in 1 s\n")),
             qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("\nsuchfalke-batch: Abfrage \"a\" an "
                                         "suchfalke-test.example fehlgeschlagen (2 Versuche): "
                                         "Socket Error # 11002.\n")),
             qPrintable(err));
    QVERIFY2(err.endsWith(QStringLiteral("1 Fehlversuch wiederholt, Dauer 0:01; 1 Abfrage "
                                         "offen\n")),
             qPrintable(err));
}

// Time-outs that outlast the tries end the run; --resume then ends it as an uninterrupted
// run would have.
void TestBatchReplies::resumeAfterTimeOuts() {
    QStringList keywords;
    for (int i = 0; i < 6; ++i)
        keywords << QStringLiteral("kw%1").arg(i);
    const QString list = path("in.txt");
    QVERIFY(WriteAll(list, keywords.join(u'\n').toLatin1() + '\n'));
    FakeService fake;
    fake.enqueue(Toolbar({"s-kw0"}));
    fake.enqueue(Toolbar({"s-kw1"}));
    fake.enqueueHold();
    fake.enqueueHold();
    const QStringList arguments{"-q", "--timeout",     "1",      "--retry",
                                "1",  "--resume",      "--host", fake.hostAndPort(),
                                "-o", path("out.csv"), list};
    const Finished failed = Run(arguments);
    QCOMPARE(failed.code, 1);
    QVERIFY2(failed.err.contains("fehlgeschlagen (2 Versuche): Socket Error # 10060"),
             failed.err.constData());
    QCOMPARE(ReadAll(path("out.csv")), CsvHeader + Row(0, "kw0", "s-kw0") + Row(1, "kw1", "s-kw1"));
    for (int i = 2; i < keywords.size(); ++i)
        fake.enqueue(Toolbar({"s-" + keywords[i]}));
    const Finished resumed = Run(arguments);
    QCOMPARE(resumed.code, 0);
    QByteArray whole = CsvHeader;
    for (int i = 0; i < keywords.size(); ++i)
        whole += Row(i, keywords[i], "s-" + keywords[i]);
    QCOMPARE(ReadAll(path("out.csv")), whole);
    QVERIFY(!QFileInfo::exists(path("out.csv") + StateSuffix));
    QCOMPARE(Queried(fake), (QStringList{"kw0", "kw1", "kw2", "kw2", "kw2", "kw3", "kw4", "kw5"}));
}

void TestBatchReplies::retryAfter_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("ms");

    // Sun, 06 Nov 1994 08:49:37 GMT, 5 s after "now".
    QTest::newRow("seconds") << QByteArray("7") << qint64(7000);
    QTest::newRow("seconds with spaces") << QByteArray(" 7 ") << qint64(7000);
    QTest::newRow("seconds, at most an hour") << QByteArray("99999") << qint64(3600000);
    QTest::newRow("negative seconds") << QByteArray("-1") << qint64(-1);
    QTest::newRow("IMF-fixdate") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << qint64(5000);
    QTest::newRow("RFC 850") << QByteArray("Sunday, 06-Nov-94 08:49:37 GMT") << qint64(5000);
    QTest::newRow("asctime") << QByteArray("Sun Nov  6 08:49:37 1994") << qint64(5000);
    QTest::newRow("a date in the past") << QByteArray("Sun, 06 Nov 1994 08:49:30 GMT") << qint64(0);
    QTest::newRow("a date, at most an hour")
        << QByteArray("Sun, 06 Nov 1994 18:49:37 GMT") << qint64(3600000);
    QTest::newRow("neither") << QByteArray("bald") << qint64(-1);
    QTest::newRow("empty") << QByteArray() << qint64(-1);
}

void TestBatchReplies::retryAfter() {
    QFETCH(QByteArray, value);
    QFETCH(qint64, ms);
    QCOMPARE(BatchRun::RetryAfterMs(value, 784111777 - 5), ms);
}

void TestBatchReplies::worthAnotherTry_data() {
    QTest::addColumn<FailurePointer>("failure");
    QTest::addColumn<qint64>("ms"); // before the second try; -1 for none

    using Kind = HttpFailure::Kind;
    QTest::newRow("closed before the status line")
        << failure(HttpFailure::closed(Kind::ClosedBeforeStatusLine)) << qint64(1000);
    QTest::newRow("closed among the header lines")
        << failure(HttpFailure::closed(Kind::ClosedInsideHead)) << qint64(1000);
    QTest::newRow("closed inside a chunked body")
        << failure(HttpFailure::closed(Kind::ClosedInsideChunkedBody)) << qint64(1000);
    QTest::newRow("a body cut short")
        << failure(HttpFailure::closed(Kind::BodyCutShort)) << qint64(1000);
    QTest::newRow("the time-out") << failure(HttpFailure::timedOut()) << qint64(1000);
    QTest::newRow("a lookup that may work later")
        << failure(HttpFailure::nameResolution(EAI_AGAIN, 0)) << qint64(1000);
    QTest::newRow("a network that is down")
        << failure(HttpFailure::socket(SocketError::NetworkUnreachable)) << qint64(1000);
    QTest::newRow("408") << failure(
                                HttpFailure::status("HTTP/1.1 408 Request Timeout", 408, {}, {}))
                         << qint64(1000);
    QTest::newRow("the block page")
        << failure(ReplyFailure(ReplyFailure::Kind::Blocked, QStringLiteral("gesperrt")))
        << qint64(1000);
    QTest::newRow("no suggestion list")
        << failure(ReplyFailure(ReplyFailure::Kind::NotSuggestions, QStringLiteral("leer")))
        << qint64(1000);
    QTest::newRow("a host that does not exist")
        << failure(HttpFailure::hostNotFound()) << qint64(-1);
    QTest::newRow("a certificate refused")
        << failure(HttpFailure::tls(QStringLiteral("certificate verify failed"))) << qint64(-1);
    QTest::newRow("stopped") << failure(HttpFailure::stopped()) << qint64(-1);
    QTest::newRow("a line too long") << failure(HttpFailure::lineTooLong()) << qint64(-1);
    QTest::newRow("access denied")
        << failure(HttpFailure::socket(SocketError::AccessDenied)) << qint64(-1);
    QTest::newRow("a redirect elsewhere")
        << failure(HttpFailure::status("HTTP/1.1 302 Found", 302, "https://example.org/", {}))
        << qint64(-1);
    QTest::newRow("a reply too long for the buffer")
        << failure(Failure(QStringLiteral("Text überschreitet Memo-Kapazität"))) << qint64(-1);
}

// Which failures may pass when the query is asked again.
void TestBatchReplies::worthAnotherTry() {
    QFETCH(FailurePointer, failure);
    QFETCH(qint64, ms);
    QCOMPARE(BatchRun::RetryDelayMs(*failure, 1), ms);
}

void TestBatchReplies::replyProblems_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("problem"); // the start of it; empty for a suggestion list

    QTest::newRow("suggestions") << QString::fromUtf8(FakeService::toolbarXml({"a", "b"}))
                                 << QString();
    QTest::newRow("none, in an empty root") << "<toplevel/>" << QString();
    QTest::newRow("none, with a declaration")
        << "<?xml version=\"1.0\"?><toplevel></toplevel>" << QString();
    QTest::newRow("line breaks and a byte-order mark around it")
        << QString(QChar(0xFEFF)) + "\r\n<?xml version=\"1.0\"?>\n<toplevel>\n</toplevel>\r\n"
        << QString();
    QTest::newRow("empty") << ""
                           << "leer";
    QTest::newRow("white space") << " \r\n\t"
                                 << "nur Leerraum";
    QTest::newRow("gzip") << QString::fromLatin1("\x1f\x8b\x08\x00") << "komprimiert (gzip)";
    QTest::newRow("HTML with a title") << "<!doctype html><html><title>Sorry…</title>"
                                       << "eine HTML-Seite (\"Sorry…\")";
    QTest::newRow("HTML") << "<HTML><body>nein</body></HTML>"
                          << "eine HTML-Seite";
    QTest::newRow("cut short") << "<?xml version=\"1.0\"?><toplevel><CompleteSuggestion>"
                               << "unvollständig: sie endet ohne </toplevel>";
    QTest::newRow("a declaration cut short") << "<?xml vers"
                                             << "unvollständig";
    QTest::newRow("JSON") << "{\"suggestions\":[]}"
                          << "keine Vorschlagsliste: \"{\"suggestions\":[]}\"";
    QTest::newRow("another root") << "<toplevelx></toplevelx>"
                                  << "keine Vorschlagsliste";
    QTest::newRow("text") << "Service Unavailable"
                          << "keine Vorschlagsliste";
}

void TestBatchReplies::replyProblems() {
    QFETCH(QString, body);
    QFETCH(QString, problem);
    const QString found = BatchReply::Problem(body);
    if (problem.isEmpty())
        QCOMPARE(found, QString());
    else
        QVERIFY2(found.startsWith(problem), qPrintable(found));
}

void TestBatchReplies::blockPage_data() {
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<bool>("blocked");

    QTest::newRow("Google's") << QByteArray("https://www.google.com/sorry/index?continue=x&q=y")
                              << true;
    QTest::newRow("another host of it")
        << QByteArray("https://ipv4.google.com/sorry/IndexRedirect?continue=x") << true;
    QTest::newRow("a path only") << QByteArray("/sorry/index") << true;
    QTest::newRow("a search") << QByteArray("https://www.google.com/search?q=sorry") << false;
    QTest::newRow("consent") << QByteArray("https://consent.google.com/ml?continue=x") << false;
}

void TestBatchReplies::blockPage() {
    QFETCH(QByteArray, location);
    QFETCH(bool, blocked);
    QCOMPARE(BatchReply::IsBlockPage(location), blocked);
}

QTEST_GUILESS_MAIN(TestBatchReplies)

#include "test_batch_replies.moc"
