// The batch program: driven as a process against the scripted service, and its run and
// options in process against a scripted fetch.
#include "batch/BatchFormat.h"
#include "batch/BatchOptions.h"
#include "batch/BatchOutput.h"
#include "batch/BatchRun.h"
#include "batch/BatchState.h"
#include "batch/Interruption.h"
#include "core/files/AnsiCodePage.h"
#include "core/net/HttpFailure.h"
#include "core/net/SocketError.h"
#include "support/FakeService.h"
#include "support/NginxServer.h"
#include "support/TestCa.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

const QByteArray CommonHeaders = "Accept: text/html, */*\r\n"
                                 "Accept-Encoding: identity\r\n"
                                 "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
const QByteArray CsvHeader = "Nummer,Original-KW,KW-1,KW-2,KW-3,KW-4,KW-5,KW-6,KW-7,KW-8,KW-9,"
                             "KW-10\r\n";

struct Finished {
    int code = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};

// The toolbar XML as the service may send it, with the texts as they stand (quotes too).
QByteArray toolbar(const QStringList& suggestions) {
    return FakeService::rawToolbarReply(suggestions);
}

QByteArray empty() {
    return toolbar({});
}

// The keyword of a request head, spaces back in place of "+".
QString queried(const QByteArray& head) {
    const qsizetype start = head.indexOf("&q=") + 3;
    const qsizetype end = head.indexOf("&hl=", start);
    QByteArray q = head.mid(start, end - start);
    q.replace('+', ' ');
    return QUrl::fromPercentEncoding(q);
}

QStringList queried(const FakeService& fake) {
    QStringList keywords;
    for (const QByteArray& head : fake.requests())
        keywords.append(queried(head));
    return keywords;
}

class Batch {
public:
    QProcess process;

    void start(const QStringList& arguments, const QByteArray& input = {},
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(SUCHFALKE_BATCH_PROGRAM), arguments);
        process.waitForStarted(10000);
        process.write(input);
        // Written now: a test may wait for the program without running events.
        while (process.bytesToWrite() > 0 && process.waitForBytesWritten(10000)) {
        }
        process.closeWriteChannel();
    }

    Finished finish(int timeoutMs = 60000) {
        Finished finished;
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
        }
        finished.crashed = process.exitStatus() != QProcess::NormalExit;
        finished.code = process.exitCode();
        finished.out = process.readAllStandardOutput();
        finished.err = process.readAllStandardError();
        return finished;
    }
};

Finished run(const QStringList& arguments, const QByteArray& input = {},
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    Batch batch;
    batch.start(arguments, input, environment);
    return batch.finish();
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The small list: umlauts, quotes and commas in keywords and suggestions.
const QStringList SmallList = {"schuhe", "rote schuhe", "größe, \"xl\""};
const QList<QStringList> SmallReplies = {
    {"schuhe damen", "schuhe herren"},
    {"rote schuhe \"lack\"", "rote schuhe, günstig", "rote schuhe ł"},
    {"größe xl", "größe xxl", "c", "d", "e", "f", "g", "h", "i", "j", "elfte"},
};

// A fetch that answers from a script, one entry a request: the suggestions, or a failure
// thrown in their place. Records the queries it was asked, as typed.
class Script {
public:
    using Answer = std::function<QStringList()>;
    QList<Answer> answers;
    QStringList asked;

    BatchRun::Fetch fetch() {
        return [this](const QString& keyword) {
            asked.append(keyword);
            if (asked.size() > answers.size())
                throw Failure(QStringLiteral("unscripted"));
            return answers[asked.size() - 1]();
        };
    }
};

Script::Answer found(const QStringList& suggestions) {
    return [suggestions] { return suggestions; };
}

Script::Answer status(int code, const QByteArray& reason, const QByteArray& retryAfter = {}) {
    return [=]() -> QStringList {
        throw HttpFailure::status("HTTP/1.1 " + QByteArray::number(code) + ' ' + reason, code, {},
                                  retryAfter);
    };
}

Script::Answer socketError(SocketError error) {
    return [error]() -> QStringList { throw HttpFailure::socket(error); };
}

Script::Answer smallAnswers(int i) {
    return found(SmallReplies[i]);
}

// Takes the first limit bytes, then refuses: a full disk, say.
class FullDevice : public QIODevice {
public:
    explicit FullDevice(qint64 limit) : m_limit(limit) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override {
        const qint64 n = qMin(size, m_limit - m_written);
        if (n <= 0)
            return -1;
        m_written += n;
        return n;
    }

private:
    qint64 m_limit;
    qint64 m_written = 0;
};

struct InProcess {
    BatchRun::Result result;
    QByteArray out;
};

BatchSettings settingsOf(const QStringList& arguments) {
    const BatchOptions::Parsed parsed =
        BatchOptions::Parse(QStringList{"suchfalke-batch"} + arguments);
    if (parsed.request != BatchOptions::Request::Run)
        qFatal("not a run: %s", qPrintable(parsed.text));
    return parsed.options.settings;
}

// The run in this process, its rows into a buffer.
InProcess runInProcess(const QStringList& arguments, const QStringList& keywords, Script& script) {
    const BatchSettings settings = settingsOf(arguments);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    BatchOutput output(settings);
    output.open(buffer);
    const BatchRun::Result result =
        BatchRun::Run(settings, keywords, script.fetch(), output, nullptr);
    output.close(result.complete());
    return {result, buffer.data()};
}

} // namespace

class TestBatch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void outputsByteForByte_data();
    void outputsByteForByte();
    void requestsAreTheWindows();
    void expansionOrder_data();
    void expansionOrder();
    void depthBreadthFirstOnce();
    void resumeAfterFailure_data();
    void resumeAfterFailure();
    void resumeAfterKill();
    void resumeRefusesAnotherRun();
    void resumeReadsBackEveryText_data();
    void resumeReadsBackEveryText();
    void retry_data();
    void retry();
    void maxQueriesAndDelay();
    void badUsage_data();
    void badUsage();
    void progress();
    void help();
    void overTls();

    void inProcessSameBytes_data() { outputsByteForByte_data(); }
    void inProcessSameBytes();
    void inProcessRetries_data();
    void inProcessRetries();
    void retryDelays_data();
    void retryDelays();
    void inProcessStopsWhenAsked();
    void inProcessResume_data();
    void inProcessResume();
    void inProcessMaxQueries();
    void inProcessWriteFailure();
    void optionRequests_data();
    void optionRequests();
    void optionValues();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& name) const { return m_dir->path() + u'/' + name; }
    QString smallInput() {
        const QString file = path("keywords.txt");
        writeAll(file, AnsiCodePage::Encode(SmallList.join(QStringLiteral("\r\n")) + "\r\n"));
        return file;
    }
};

void TestBatch::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    Interruption::Clear();
}

void TestBatch::outputsByteForByte_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray rows =
        "0,schuhe,\"schuhe damen\",\"schuhe herren\",,,,,,,,\r\n"
        "1,\"rote schuhe\",\"rote schuhe \"\"lack\"\"\",\"rote schuhe, "
        "günstig\",\"rote schuhe ł\",,,,,,,\r\n"
        "2,\"größe, \"\"xl\"\"\",\"größe xl\",\"größe xxl\",c,d,e,f,g,h,i,j\r\n";
    QTest::newRow("csv, Windows-1252")
        << QStringList{}
        << AnsiCodePage::Encode(QString::fromLatin1(CsvHeader) + QString::fromUtf8(rows));
    QTest::newRow("csv, UTF-8") << QStringList{"--encoding", "utf-8"}
                                << "\xEF\xBB\xBF" + CsvHeader + rows;
    QTest::newRow("jsonl")
        << QStringList{"--format", "jsonl"}
        << QByteArray(
               R"({"n":0,"keyword":"schuhe","suggestions":["schuhe damen","schuhe herren"],"depth":0)"
               R"(,"seed":"schuhe","query":"schuhe","set":"","modifier":"","parent":""})"
               "\n"
               R"({"n":1,"keyword":"rote schuhe","suggestions":["rote schuhe \"lack\"","rote schuhe, günstig","rote schuhe ł"],"depth":0)"
               R"(,"seed":"rote schuhe","query":"rote schuhe","set":"","modifier":"","parent":""})"
               "\n"
               R"({"n":2,"keyword":"größe, \"xl\"","suggestions":["größe xl","größe xxl","c","d","e","f","g","h","i","j","elfte"],"depth":0)"
               R"(,"seed":"größe, \"xl\"","query":"größe, \"xl\"","set":"","modifier":"","parent":""})"
               "\n");
}

void TestBatch::outputsByteForByte() {
    QFETCH(QStringList, options);
    QFETCH(QByteArray, expected);
    // Standard output and a file get the same bytes.
    for (const bool toFile : {false, true}) {
        FakeService fake;
        for (const QStringList& reply : SmallReplies)
            fake.enqueue(toolbar(reply));
        QStringList arguments = options;
        arguments << "-q"
                  << "--host" << fake.hostAndPort() << smallInput();
        if (toFile)
            arguments << "-o" << path("out");
        const Finished finished = run(arguments);
        QCOMPARE(finished.err, QByteArray());
        QCOMPARE(finished.code, 0);
        QCOMPARE(toFile ? readAll(path("out")) : finished.out, expected);
        QCOMPARE(queried(fake), SmallList);
    }
}

// The same request line, headers, connection and cookies as the window's.
void TestBatch::requestsAreTheWindows() {
    FakeService fake;
    fake.enqueue(FakeService::reply(200, "OK", FakeService::toolbarXml({}),
                                    {"Set-Cookie: NID=abc; Path=/"}));
    fake.enqueue(empty());
    const Finished finished = run({"-q", "--lang", "EN", "--host", fake.hostAndPort()},
                                  AnsiCodePage::Encode(QStringLiteral("rote schuhe\ngrüße\n")));
    QCOMPARE(finished.code, 0);
    const QByteArray host = "Host: " + fake.hostAndPort().toLatin1() + "\r\n";
    QCOMPARE(fake.requests(),
             QList<QByteArray>(
                 {"GET /complete/search?output=toolbar&q=rote+schuhe&hl=EN HTTP/1.1\r\n" + host +
                      CommonHeaders + "\r\n",
                  "GET /complete/search?output=toolbar&q=gr%C3%BC%C3%9Fe&hl=EN HTTP/1.1\r\n" +
                      host + CommonHeaders + "Cookie: NID=abc\r\n\r\n"}));
    QCOMPARE(fake.connectionCount(), 1);
}

void TestBatch::expansionOrder_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("expected");
    QStringList az = {"rad"};
    for (char c = 'a'; c <= 'z'; ++c)
        az << QStringLiteral("rad ") + c;
    for (char c = '0'; c <= '9'; ++c)
        az << QStringLiteral("rad ") + c;
    QTest::newRow("az EN") << QStringList{"--expand", "az", "-l", "EN"} << az;
    QTest::newRow("az") << QStringList{"--expand", "az"}
                        << az + QStringList{"rad ä", "rad ö", "rad ü", "rad ß"};
    const QStringList questionsDe{
        "rad",       "wie rad",     "was rad",   "warum rad",   "wo rad",      "wann rad",
        "wer rad",   "welche rad",  "kann rad",  "wieso rad",   "weshalb rad", "woher rad",
        "wohin rad", "wozu rad",    "womit rad", "welcher rad", "welches rad", "ist rad",
        "sind rad",  "gibt es rad", "darf rad",  "muss rad",    "soll rad",    "wird rad"};
    QTest::newRow("questions DE") << QStringList{"--expand", "questions"} << questionsDe;
    QTest::newRow("questions de-AT")
        << QStringList{"--expand", "questions", "-l", "de-AT"} << questionsDe;
    const QStringList questionsEn{"rad",       "how rad",  "what rad",  "why rad", "where rad",
                                  "when rad",  "who rad",  "which rad", "can rad", "are rad",
                                  "is rad",    "will rad", "does rad",  "do rad",  "should rad",
                                  "could rad", "would rad"};
    QTest::newRow("questions EN") << QStringList{"--expand", "questions", "-l", "EN"}
                                  << questionsEn;
    QTest::newRow("questions fr") << QStringList{"--expand", "questions", "-l", "fr"}
                                  << questionsEn;
    // Sets in the order given, then the file's own; a repeat is asked once.
    QTest::newRow("comparisons and custom")
        << QStringList{"--expand",  "comparisons,prepositions", "-l", "en", "--modifiers",
                       "@modifiers"}
        << QStringList{"rad",
                       "rad vs",
                       "rad or",
                       "rad and",
                       "rad like",
                       "rad versus",
                       "rad compared to",
                       "rad difference",
                       "rad better than",
                       "rad alternative",
                       "rad instead of",
                       "rad for",
                       "rad with",
                       "rad without",
                       "rad near",
                       "rad to",
                       "rad from",
                       "rad in",
                       "rad on",
                       "rad at",
                       "rad by",
                       "rad of",
                       "rad under",
                       "rad over",
                       "rad about",
                       "rad after",
                       "rad before",
                       "rad into",
                       "rad kaufen",
                       "günstige rad",
                       "beste rad für rad"};
}

void TestBatch::expansionOrder() {
    QFETCH(QStringList, options);
    QFETCH(QStringList, expected);
    // A file of the user's own: kept as typed, blank lines skipped, UTF-8 without a mark.
    writeAll(path("modifiers.txt"),
             "kaufen\ng\xC3\xBCnstige {}\r\n  \nbeste {} f\xC3\xBCr {}\nvs\n");
    options.replaceInStrings(QStringLiteral("@modifiers"), path("modifiers.txt"));
    FakeService fake;
    for (int i = 0; i < expected.size(); ++i)
        fake.enqueue(empty());
    // The second "rad" is the same query: asked once.
    const Finished finished =
        run(options + QStringList{"-q", "--host", fake.hostAndPort()}, "rad\nrad\n");
    QCOMPARE(finished.err, QByteArray());
    QCOMPARE(finished.code, 0);
    QCOMPARE(queried(fake), expected);
    QCOMPARE(finished.out.count("\r\n"), expected.size() + 1);
}

// Level by level, in order of appearance, each query once; expansion only for the input.
void TestBatch::depthBreadthFirstOnce() {
    // Expansion is for the input keywords only: the next level asks the suggestions as
    // they are.
    FakeService fake;
    fake.enqueue(toolbar({"x"}));
    for (int i = 0; i < 24; ++i)
        fake.enqueue(empty());
    const Finished finished =
        run({"-q", "--depth", "1", "--expand", "questions", "--host", fake.hostAndPort()}, "a\n");
    QCOMPARE(finished.code, 0);
    QCOMPARE(queried(fake).mid(0, 9), QStringList({"a", "wie a", "was a", "warum a", "wo a",
                                                   "wann a", "wer a", "welche a", "kann a"}));
    QCOMPARE(queried(fake).size(), 25);
    QCOMPARE(queried(fake).last(), QStringLiteral("x"));

    FakeService plain;
    for (const QByteArray& reply : QList<QByteArray>{
             toolbar({"b", "c"}), toolbar({"a", "d"}), toolbar({"c", "e", "b"}),
             toolbar({"E", "f", "e"}), toolbar({"b", "g"}), toolbar({"h"}), toolbar({})})
        plain.enqueue(reply);
    const Finished levels =
        run({"-q", "--format", "jsonl", "--depth", "2", "--host", plain.hostAndPort()}, "a\nb\n");
    QCOMPARE(levels.err, QByteArray());
    QCOMPARE(levels.code, 0);
    // "E" is the query "e" again.
    QCOMPARE(queried(plain), QStringList({"a", "b", "c", "d", "e", "f"}));
    const QList<QByteArray> rows = levels.out.trimmed().split('\n');
    QCOMPARE(rows.size(), 6);
    const int depths[] = {0, 0, 1, 1, 2, 2};
    for (int i = 0; i < rows.size(); ++i) {
        QVERIFY2(rows[i].startsWith("{\"n\":" + QByteArray::number(i) + ","), rows[i].constData());
        QVERIFY2(rows[i].contains(",\"depth\":" + QByteArray::number(depths[i]) + ","),
                 rows[i].constData());
    }
}

void TestBatch::resumeAfterFailure_data() {
    QTest::addColumn<QStringList>("options");
    QTest::newRow("csv") << QStringList{};
    QTest::newRow("csv, UTF-8") << QStringList{"--encoding", "utf-8"};
    QTest::newRow("jsonl") << QStringList{"--format", "jsonl"};
}

// A run that fails at query k leaves the rows before k; --resume asks from k on, and the
// file then equals that of a run that never failed.
void TestBatch::resumeAfterFailure() {
    QFETCH(QStringList, options);
    options << "-q"
            << "--depth"
            << "1";
    const QList<QByteArray> replies = {toolbar({"größe xl", "rote schuhe"}),
                                       toolbar({"rote schuhe \"lack\"", "größe ł"}),
                                       toolbar({"x, y"}),
                                       toolbar({"z"}),
                                       toolbar({"größe l"}),
                                       empty(),
                                       empty()};
    const QString input = smallInput();

    FakeService whole;
    for (const QByteArray& reply : replies)
        whole.enqueue(reply);
    QCOMPARE(
        run(options + QStringList{"--host", whole.hostAndPort(), "-o", path("whole"), input}).code,
        0);
    const QStringList asked = queried(whole);
    QVERIFY2(whole.scriptLeft() == 0, qPrintable(asked.join('|')));

    // One service for every run: --resume continues only on the host that wrote the file.
    for (int k = 1; k < asked.size(); k += 3) {
        FakeService fake;
        const QStringList service{"--host", fake.hostAndPort()};
        for (int i = 0; i < k; ++i)
            fake.enqueue(replies[i]);
        fake.enqueue(FakeService::reply(500, "Internal Server Error", "no"));
        const QString out = path(QStringLiteral("part%1").arg(k));
        const Finished failed = run(options + service + QStringList{"-o", out, "--resume", input});
        QCOMPARE(failed.code, 1);
        QCOMPARE(failed.err, "suchfalke-batch: Abfrage \"" + asked[k].toUtf8() + "\" an " +
                                 fake.hostAndPort().toLatin1() +
                                 " fehlgeschlagen: HTTP/1.1 500 Internal Server Error.\n");
        const QByteArray part = readAll(out);
        QVERIFY(readAll(path("whole")).startsWith(part));
        QVERIFY(QFileInfo::exists(out + ".suchfalke-batch"));

        for (int i = k; i < replies.size(); ++i)
            fake.enqueue(replies[i]);
        const Finished resumed = run(options + service + QStringList{"-o", out, "--resume", input});
        QCOMPARE(resumed.code, 0);
        QCOMPARE(readAll(out), readAll(path("whole")));
        QCOMPARE(queried(fake).mid(k + 1), asked.mid(k));
        QVERIFY(!QFileInfo::exists(out + ".suchfalke-batch"));

        // Done is done: a further resume asks nothing.
        const int before = fake.requests().size();
        QCOMPARE(run(options + service + QStringList{"-o", out, "--resume", input}).code, 0);
        QCOMPARE(fake.requests().size(), before);
        QCOMPARE(readAll(out), readAll(path("whole")));
    }
}

// Killed in the middle of a request (and with a row cut short), resuming gives the file
// of an uninterrupted run.
void TestBatch::resumeAfterKill() {
    const QString input = smallInput();
    FakeService whole;
    for (const QStringList& reply : SmallReplies)
        whole.enqueue(toolbar(reply));
    QCOMPARE(run({"-q", "--host", whole.hostAndPort(), "-o", path("whole"), input}).code, 0);

    FakeService fake;
    fake.enqueue(toolbar(SmallReplies[0]));
    fake.enqueue(toolbar(SmallReplies[1]));
    fake.enqueueHold();
    Batch batch;
    batch.start({"-q", "--host", fake.hostAndPort(), "-o", path("out"), "--resume", input});
    QVERIFY(fake.waitForRequests(3, 20000));
    batch.process.kill();
    batch.finish();
    const QByteArray part = readAll(path("out"));
    QCOMPARE(part.count("\r\n"), 3);
    // As if the kill had come in the middle of writing a row.
    writeAll(path("out"), part + "2,\"gr");

    fake.enqueue(toolbar(SmallReplies[2]));
    const Finished resumed =
        run({"-q", "--host", fake.hostAndPort(), "-o", path("out"), "--resume", input});
    QCOMPARE(resumed.code, 0);
    QCOMPARE(readAll(path("out")), readAll(path("whole")));
    QCOMPARE(queried(fake).mid(3), QStringList{SmallList[2]});

    // Killed while the header was being written (its state gone with the completed run).
    writeAll(path("out"), CsvHeader.left(11));
    for (const QStringList& reply : SmallReplies)
        fake.enqueue(toolbar(reply));
    QCOMPARE(run({"-q", "--host", fake.hostAndPort(), "-o", path("out"), "--resume", input}).code,
             0);
    QCOMPARE(readAll(path("out")), readAll(path("whole")));
}

void TestBatch::resumeRefusesAnotherRun() {
    writeAll(path("out"), CsvHeader + "0,hose,,,,,,,,,,\r\n");
    FakeService fake;
    const Finished finished =
        run({"-q", "--host", fake.hostAndPort(), "-o", path("out"), "--resume", smallInput()});
    QCOMPARE(finished.code, 2);
    QVERIFY2(finished.err.contains("Zeile 2"), finished.err.constData());
    QCOMPARE(fake.requests().size(), 0);
    QCOMPARE(readAll(path("out")), CsvHeader + "0,hose,,,,,,,,,,\r\n");

    // Rows beyond what this run asks: from another run.
    writeAll(path("out"), CsvHeader + "0,schuhe,,,,,,,,,,\r\n1,mehr,,,,,,,,,,\r\n");
    const Finished longer =
        run({"-q", "--host", fake.hostAndPort(), "-o", path("out"), "--resume"}, "schuhe\n");
    QCOMPARE(longer.code, 2);
    QVERIFY2(longer.err.contains("mehr Zeilen"), longer.err.constData());
    QCOMPARE(fake.requests().size(), 0);

    // Nor a file without a single line end, unless it is the beginning of an output.
    writeAll(path("other"), "irgendwas");
    QCOMPARE(
        run({"-q", "--host", fake.hostAndPort(), "-o", path("other"), "--resume", smallInput()})
            .code,
        2);
    QCOMPARE(readAll(path("other")), QByteArray("irgendwas"));

    writeAll(path("other"), "irgendwas\r\n");
    QCOMPARE(
        run({"-q", "--host", fake.hostAndPort(), "-o", path("other"), "--resume", smallInput()})
            .code,
        2);
    QCOMPARE(readAll(path("other")), QByteArray("irgendwas\r\n"));
}

void TestBatch::retry_data() {
    QTest::addColumn<QList<QByteArray>>("script"); // before the 200
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("minimumMs");
    QTest::addColumn<QByteArray>("err");

    const QByteArray unavailable = FakeService::reply(503, "Service Unavailable", "later");
    QTest::newRow("503 then 200") << QList<QByteArray>{unavailable} << 1 << 0 << 900
                                  << QByteArray();
    QTest::newRow("503 without retry")
        << QList<QByteArray>{unavailable} << 0 << 1 << 0
        << QByteArray("suchfalke-batch: Abfrage \"dann\" an HOST fehlgeschlagen: HTTP/1.1 503 "
                      "Service Unavailable.\n");
    QTest::newRow("429 with Retry-After")
        << QList<QByteArray>{FakeService::reply(429, "Too Many Requests", "", {"Retry-After: 2"})}
        << 2 << 0 << 1900 << QByteArray();
    QTest::newRow("backoff doubles")
        << QList<QByteArray>{unavailable, unavailable} << 2 << 0 << 2900 << QByteArray();
    QTest::newRow("tries used up") << QList<QByteArray>{unavailable, unavailable} << 1 << 1 << 900
                                   << QByteArray("suchfalke-batch: Abfrage \"dann\" an HOST "
                                                 "fehlgeschlagen (2 Versuche): HTTP/1.1 503 "
                                                 "Service Unavailable.\n");
    QTest::newRow("404 is final") << QList<QByteArray>{FakeService::reply(404, "Not Found", "")}
                                  << 3 << 1 << 0
                                  << QByteArray("suchfalke-batch: Abfrage \"dann\" an HOST "
                                                "fehlgeschlagen: HTTP/1.1 404 Not Found.\n");
    QTest::newRow("reset then 200")
        << QList<QByteArray>{QByteArray("reset")} << 1 << 0 << 900 << QByteArray();
}

void TestBatch::retry() {
    QFETCH(QList<QByteArray>, script);
    QFETCH(int, retries);
    QFETCH(int, code);
    QFETCH(int, minimumMs);
    QFETCH(QByteArray, err);
    FakeService fake;
    fake.enqueue(toolbar({"vorher"}));
    for (const QByteArray& reply : script) {
        if (reply == "reset")
            fake.enqueueReset();
        else
            fake.enqueue(reply);
    }
    fake.enqueue(toolbar({"endlich"}));
    QElapsedTimer clock;
    clock.start();
    const Finished finished = run({"-q", "--retry", QString::number(retries), "--host",
                                   fake.hostAndPort(), "-o", path("out")},
                                  "erst\ndann\n");
    QVERIFY(clock.elapsed() >= minimumMs);
    QCOMPARE(finished.err, QByteArray(err).replace("HOST", fake.hostAndPort().toLatin1()));
    QCOMPARE(finished.code, code);
    const QByteArray first = "0,erst,vorher,,,,,,,,,\r\n";
    QCOMPARE(readAll(path("out")),
             CsvHeader + first + (code == 0 ? "1,dann,endlich,,,,,,,,,\r\n" : ""));
    // The first keyword's request, then every try for the second.
    QCOMPARE(queried(fake).size(),
             1 + (code == 0 ? script.size() + 1 : qMin<int>(script.size(), retries + 1)));
}

void TestBatch::maxQueriesAndDelay() {
    FakeService fake;
    for (int i = 0; i < 3; ++i)
        fake.enqueue(empty());
    QElapsedTimer clock;
    clock.start();
    const Finished finished = run({"-q", "--max-queries", "3", "--delay", "400", "--host",
                                   fake.hostAndPort(), "--format", "jsonl"},
                                  "a\nb\nc\nd\ne\n");
    QVERIFY(clock.elapsed() >= 800);
    QCOMPARE(finished.code, 0);
    QCOMPARE(finished.out.count('\n'), 3);
    QCOMPARE(queried(fake), QStringList({"a", "b", "c"}));
}

void TestBatch::badUsage_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no such file") << QStringList{"/nonexistent/liste.txt"}
                                  << QByteArray("Datei /nonexistent/liste.txt kann nicht "
                                                "geöffnet werden. No such file or directory");
    QTest::newRow("a directory") << QStringList{"/"}
                                 << QByteArray("Datei / kann nicht geöffnet werden. Is a "
                                               "directory");
    QTest::newRow("unknown option")
        << QStringList{"--tief", "2"} << QByteArray("Unbekannte Option: --tief");
    QTest::newRow("depth -1") << QStringList{"--depth", "-1"}
                              << QByteArray("Ungültiger Wert für --depth: \"-1\"");
    QTest::newRow("depth text") << QStringList{"--depth", "zwei"}
                                << QByteArray("Ungültiger Wert für --depth: \"zwei\"");
    QTest::newRow("format") << QStringList{"--format", "xml"}
                            << QByteArray("Ungültiges Format: \"xml\"");
    QTest::newRow("language") << QStringList{"-l", "f&r"}
                              << QByteArray("Ungültige Sprache: \"f&r\"");
    QTest::newRow("language too long")
        << QStringList{"-l", "de-abcdefgh-abcdefgh-abcdefgh-abcdefgh"}
        << QByteArray("Ungültige Sprache: \"de-abcdefgh");
    QTest::newRow("language with a space")
        << QStringList{"-l", "de AT"} << QByteArray("Ungültige Sprache: \"de AT\"");
    QTest::newRow("country") << QStringList{"--country", "DEU"}
                             << QByteArray("Ungültiges Land: \"DEU\"");
    QTest::newRow("set") << QStringList{"--expand", "az,farben"}
                         << QByteArray("Unbekannte Modifikatorgruppe: \"farben\"");
    QTest::newRow("layout") << QStringList{"--layout", "breit"}
                            << QByteArray("Ungültiges Layout: \"breit\"");
    QTest::newRow("resume of a workbook")
        << QStringList{"--format", "xlsx", "--resume", "-o", "x.xlsx"}
        << QByteArray("--resume geht nur mit csv oder jsonl: eine Arbeitsmappe");
    QTest::newRow("--from without html")
        << QStringList{"--from", "kw.jsonl"} << QByteArray("--from geht nur mit --format html");
    QTest::newRow("--from with a keyword list")
        << QStringList{"--from", "kw.jsonl", "--format", "html", "seeds.txt"}
        << QByteArray("--from nimmt keine Keyword-Liste: \"seeds.txt\" ist zu viel");
    QTest::newRow("--from with --expand")
        << QStringList{"--from", "kw.jsonl", "--format", "html", "--expand", "az"}
        << QByteArray("--from fragt nichts ab: --expand gilt hier nicht");
    const QString notAnOutput = QFINDTESTDATA("CMakeLists.txt");
    QTest::newRow("--from a file that is none")
        << QStringList{"--from", notAnOutput, "--format", "html"}
        << ("Datei " + notAnOutput.toUtf8() + ": Zeile 1: ");
    QTest::newRow("resume of a map")
        << QStringList{"--format", "html", "--resume", "-o", "k.html"}
        << QByteArray("--resume geht nur mit csv oder jsonl: die Karte");
    QTest::newRow("no such modifiers file")
        << QStringList{"--modifiers", "/nonexistent/mod.txt"}
        << QByteArray("Datei /nonexistent/mod.txt kann nicht geöffnet werden.");
    QTest::newRow("resume without output")
        << QStringList{"--resume"} << QByteArray("--resume braucht --output DATEI");
    QTest::newRow("host with a path")
        << QStringList{"--host", "evil.test/x?"} << QByteArray("Ungültiger Host: \"evil.test/x?\"");
    QTest::newRow("port") << QStringList{"--host", "a.test:70000"}
                          << QByteArray("Ungültiger Port: \"70000\"");
    QTest::newRow("missing value") << QStringList{"--delay"} << QByteArray("--delay");
}

void TestBatch::badUsage() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    FakeService fake;
    const Finished finished = run(arguments + QStringList{"-q"}, "a\n");
    QCOMPARE(finished.code, 2);
    QCOMPARE(finished.out, QByteArray());
    QVERIFY2(finished.err.startsWith("suchfalke-batch: ") && finished.err.contains(message),
             finished.err.constData());
    QCOMPARE(fake.requests().size(), 0);
}

void TestBatch::progress() {
    FakeService fake;
    fake.enqueue(empty());
    fake.enqueue(empty());
    const Finished shown = run({"--host", fake.hostAndPort()}, "a\nb\n");
    QCOMPARE(shown.code, 0);
    // Not a terminal: plain lines, then the closing line.
    QVERIFY2(shown.err.startsWith("1/2 Abfragen, ?/s, noch ?\n") &&
                 shown.err.endsWith("suchfalke-batch: Fertig: 2 Abfragen gestellt, 2 Zeilen "
                                    "geschrieben, 0 Vorschläge, 0 Fehlversuche wiederholt, Dauer "
                                    "0:00\n"),
             shown.err.constData());
    QVERIFY(!shown.err.contains('\r'));
    fake.enqueue(empty());
    QCOMPARE(run({"--quiet", "--host", fake.hostAndPort()}, "c\n").err, QByteArray());
}

void TestBatch::help() {
    const Finished finished = run({"--help"});
    QCOMPARE(finished.code, 0);
    QVERIFY2(finished.out.startsWith("Aufruf: ") && finished.out.contains("\nOptionen:\n") &&
                 finished.out.contains("--max-queries <N>") &&
                 finished.out.contains("--host <HOST[:PORT]>"),
             finished.out.constData());
}

// Over TLS with the certificate checked against the store the system's OpenSSL uses
// (aimed at the test's own authority through SSL_CERT_FILE).
void TestBatch::overTls() {
    if (NginxServer::executable().isEmpty())
        QSKIP("nginx is not installed at /usr/sbin/nginx");
    if (!TestCa::available())
        QSKIP("the openssl tool is not installed");
    TestCa ca;
    QString error;
    QVERIFY2(ca.makeAuthority("testca", &error), qPrintable(error));
    QVERIFY2(ca.issue("good", "testca", "IP:127.0.0.1", false, &error), qPrintable(error));
    NginxServer nginx;
    QVERIFY2(nginx.start("ssl_certificate " + ca.path("good.pem").toUtf8() +
                             ";\nssl_certificate_key " + ca.path("good.key").toUtf8() + ";\n",
                         &error, true),
             qPrintable(error));
    QDir(nginx.root()).mkpath("complete");
    writeAll(
        nginx.root() + "/complete/search",
        R"(<toplevel><CompleteSuggestion><suggestion data="über"/></CompleteSuggestion></toplevel>)");

    QProcessEnvironment trusting = QProcessEnvironment::systemEnvironment();
    trusting.insert("SSL_CERT_FILE", ca.path("testca.pem"));
    const QString host = QStringLiteral("127.0.0.1:%1").arg(nginx.port());
    const Finished finished =
        run({"-q", "--https", "--host", host, "--format", "jsonl"}, "a\nb\n", trusting);
    QCOMPARE(finished.err, QByteArray());
    QCOMPARE(finished.code, 0);
    QCOMPARE(finished.out,
             QByteArray(R"({"n":0,"keyword":"a","suggestions":["über"],"depth":0)"
                        R"(,"seed":"a","query":"a","set":"","modifier":"","parent":""})"
                        "\n"
                        R"({"n":1,"keyword":"b","suggestions":["über"],"depth":0)"
                        R"(,"seed":"b","query":"b","set":"","modifier":"","parent":""})"
                        "\n"));
    QTRY_COMPARE(nginx.accessLog().size(), 2);
    QCOMPARE(nginx.accessLog()[1].split(' ')[1], QStringLiteral("2")); // one connection

    QProcessEnvironment distrusting = QProcessEnvironment::systemEnvironment();
    distrusting.insert("SSL_CERT_FILE", ca.path("none.pem"));
    distrusting.insert("SSL_CERT_DIR", ca.path("nowhere"));
    const Finished refused = run({"-q", "--https", "--host", host}, "a\n", distrusting);
    QCOMPARE(refused.code, 1);
    QCOMPARE(refused.err, "suchfalke-batch: Abfrage \"a\" an " + host.toLatin1() +
                              " fehlgeschlagen: Error connecting with SSL.\ncertificate verify "
                              "failed: unable to get local issuer certificate.\n");
    QCOMPARE(nginx.accessLog().size(), 2);
}

void TestBatch::resumeReadsBackEveryText_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("U+FEFF first") << QStringLiteral("\uFEFF\u00FCber");
    QTest::newRow("U+FEFF alone") << QStringLiteral("\uFEFF");
    QTest::newRow("U+FEFF inside") << QStringLiteral("a\uFEFFb\uFEFF");
    QTest::newRow("controls and quotes") << QStringLiteral("\u0001\t\"x\"\\\r\n");
}

// What a jsonl row holds comes back as it was when a run resumes from it: the next level
// is built from it, so a lost character would ask other queries.
void TestBatch::resumeReadsBackEveryText() {
    QFETCH(QString, text);
    BatchSettings settings;
    settings.format = BatchSettings::Format::Jsonl;
    const QByteArray bytes = BatchFormat::Row(settings, 0, text, {text, QStringLiteral("b")}, 0);
    const BatchFormat::EarlierOutput earlier = BatchFormat::ReadEarlier(bytes, settings);
    const qsizetype complete = earlier.completeLength;
    const QList<BatchFormat::EarlierRow>& back = earlier.rows;
    QCOMPARE(earlier.refusal, QString());
    QCOMPARE(complete, bytes.size());
    QCOMPARE(back.size(), 1);
    QCOMPARE(back[0].keyword, text);
    QCOMPARE(back[0].recorded, (QStringList{text, QStringLiteral("b")}));
}

// The run in process writes what the program writes, and asks for the plus forms.
void TestBatch::inProcessSameBytes() {
    QFETCH(QStringList, options);
    QFETCH(QByteArray, expected);
    Script script;
    for (int i = 0; i < SmallReplies.size(); ++i)
        script.answers.append(smallAnswers(i));
    const InProcess run = runInProcess(options, SmallList, script);
    QCOMPARE(run.result.outcome, BatchRun::Outcome::Done);
    QCOMPARE(run.result.message, QString());
    QCOMPARE(run.out, expected);
    QCOMPARE(script.asked, QStringList({"schuhe", "rote schuhe", "größe, \"xl\""}));
}

void TestBatch::inProcessRetries_data() {
    QTest::addColumn<QList<Script::Answer>>("before"); // the answers before the suggestions
    QTest::addColumn<int>("retries");
    QTest::addColumn<QString>("failure"); // empty when the run is done
    QTest::addColumn<int>("asked");

    QTest::newRow("503 then found")
        << QList<Script::Answer>{status(503, "Service Unavailable", "0")} << 1 << QString() << 2;
    QTest::newRow("503 without retries")
        << QList<Script::Answer>{status(503, "Service Unavailable", "0")} << 0
        << "HTTP/1.1 503 Service Unavailable" << 1;
    QTest::newRow("tries used up") << QList<Script::Answer>{status(429, "Too Many Requests", "0"),
                                                            status(429, "Too Many Requests", "0")}
                                   << 1 << "HTTP/1.1 429 Too Many Requests" << 2;
    QTest::newRow("404 is final") << QList<Script::Answer>{status(404, "Not Found")} << 3
                                  << "HTTP/1.1 404 Not Found" << 1;
    QTest::newRow("a time-out is tried again")
        << QList<Script::Answer>{socketError(SocketError::TimedOut)} << 3 << QString() << 2;
    QTest::newRow("a reply too long is final") << QList<Script::Answer>{[]() -> QStringList {
        throw Failure(QStringLiteral("Text überschreitet Memo-Kapazität"));
    }} << 3 << "Text überschreitet Memo-Kapazität"
                                               << 1;
}

// Retried failures are asked again as often as allowed; the rows before a failure stay.
void TestBatch::inProcessRetries() {
    QFETCH(QList<Script::Answer>, before);
    QFETCH(int, retries);
    QFETCH(QString, failure);
    QFETCH(int, asked);
    Script script;
    script.answers = QList<Script::Answer>{found({"vorher"})} + before + QList{found({"x"})};
    const InProcess run = runInProcess({"--retry", QString::number(retries), "--format", "jsonl"},
                                       {"erst", "dann"}, script);
    QCOMPARE(run.result.outcome,
             failure.isEmpty() ? BatchRun::Outcome::Done : BatchRun::Outcome::Failed);
    // The message names the query, the host and the tries.
    const QString tries = asked > 1 ? QStringLiteral(" (%1 Versuche)").arg(asked) : QString();
    QCOMPARE(run.result.message,
             failure.isEmpty() ? QString()
                               : QStringLiteral("Abfrage \"dann\" an suggestqueries.google.com "
                                                "fehlgeschlagen%1: %2")
                                     .arg(tries, failure));
    QCOMPARE(script.asked.size(), 1 + asked);
    QByteArray rows = R"({"n":0,"keyword":"erst","suggestions":["vorher"],"depth":0)"
                      R"(,"seed":"erst","query":"erst","set":"","modifier":"","parent":""})"
                      "\n";
    if (failure.isEmpty())
        rows += R"({"n":1,"keyword":"dann","suggestions":["x"],"depth":0)"
                R"(,"seed":"dann","query":"dann","set":"","modifier":"","parent":""})"
                "\n";
    QCOMPARE(run.out, rows);
}

void TestBatch::retryDelays_data() {
    QTest::addColumn<int>("code"); // an HTTP status, or a socket error number
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<int>("attempt");
    QTest::addColumn<qint64>("ms");

    QTest::newRow("503, first") << 503 << QByteArray() << 1 << qint64(1000);
    QTest::newRow("503, third") << 503 << QByteArray() << 3 << qint64(4000);
    QTest::newRow("500, at most a minute") << 500 << QByteArray() << 40 << qint64(60000);
    QTest::newRow("429, Retry-After") << 429 << QByteArray(" 7 ") << 1 << qint64(7000);
    QTest::newRow("Retry-After, at most an hour")
        << 503 << QByteArray("99999") << 1 << qint64(3600000);
    QTest::newRow("Retry-After in the past")
        << 503 << QByteArray("Wed, 21 Oct 2015 07:28:00 +0000") << 1 << qint64(0);
    QTest::newRow("Retry-After unreadable") << 503 << QByteArray("bald") << 2 << qint64(2000);
    QTest::newRow("404") << 404 << QByteArray() << 1 << qint64(-1);
    QTest::newRow("600") << 600 << QByteArray() << 1 << qint64(-1);
    QTest::newRow("reset") << int(SocketError::ConnectionReset) << QByteArray() << 2
                           << qint64(2000);
    QTest::newRow("refused") << int(SocketError::ConnectionRefused) << QByteArray() << 1
                             << qint64(1000);
    QTest::newRow("timed out") << int(SocketError::TimedOut) << QByteArray() << 1 << qint64(1000);
    QTest::newRow("host not found")
        << int(SocketError::HostNotFound) << QByteArray() << 1 << qint64(-1);
}

void TestBatch::retryDelays() {
    QFETCH(int, code);
    QFETCH(QByteArray, retryAfter);
    QFETCH(int, attempt);
    QFETCH(qint64, ms);
    if (code < 1000)
        QCOMPARE(
            BatchRun::RetryDelayMs(HttpFailure::status("HTTP/1.1", code, {}, retryAfter), attempt),
            ms);
    else
        QCOMPARE(BatchRun::RetryDelayMs(HttpFailure::socket(SocketError(code)), attempt), ms);
    QCOMPARE(BatchRun::RetryDelayMs(Failure(QStringLiteral("other")), 1), qint64(-1));
}

// A stop asked for during a request: that request's row is written and no other request
// goes out; during a wait before a retry: the run ends there.
void TestBatch::inProcessStopsWhenAsked() {
    Script script;
    script.answers = {found({"eins"}),
                      [] {
                          Interruption::Request(SIGINT);
                          return QStringList{"zwei"};
                      },
                      found({"drei"})};
    const InProcess run = runInProcess({"-q"}, {"a", "b", "c"}, script);
    QCOMPARE(run.result.outcome, BatchRun::Outcome::Interrupted);
    QCOMPARE(run.out, CsvHeader + "0,a,eins,,,,,,,,,\r\n1,b,zwei,,,,,,,,,\r\n");
    QCOMPARE(script.asked, QStringList({"a", "b"}));

    Interruption::Clear();
    Script waiting;
    waiting.answers = {[]() -> QStringList {
        Interruption::Request(SIGINT);
        throw HttpFailure::status("HTTP/1.1 503 Service Unavailable", 503, {}, "60");
    }};
    QElapsedTimer clock;
    clock.start();
    const InProcess cut = runInProcess({"--retry", "3"}, {"a", "b"}, waiting);
    QVERIFY(clock.elapsed() < 30000);
    QCOMPARE(cut.result.outcome, BatchRun::Outcome::Interrupted);
    QCOMPARE(cut.out, CsvHeader);
    QCOMPARE(waiting.asked, QStringList({"a"}));
}

void TestBatch::inProcessResume_data() {
    QTest::addColumn<QByteArray>("earlier");
    QTest::addColumn<QStringList>("answers"); // one suggestion each
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("after");

    const QByteArray first = CsvHeader + "0,a,x,,,,,,,,,\r\n";
    // "a" is asked already: not again on the next level.
    const QByteArray whole = first + "1,b,a,,,,,,,,,\r\n2,x,z,,,,,,,,,\r\n";
    QTest::newRow("nothing yet") << QByteArray() << QStringList{"x", "a", "z"}
                                 << int(BatchRun::Outcome::Done) << QString() << whole;
    QTest::newRow("one row, and one cut short")
        << first + "1,b," << QStringList{"a", "z"} << int(BatchRun::Outcome::Done) << QString()
        << whole;
    QTest::newRow("all rows") << whole << QStringList{} << int(BatchRun::Outcome::Done) << QString()
                              << whole;
    const QByteArray other = CsvHeader + "0,hose,,,,,,,,,,\r\n";
    QTest::newRow("another input")
        << other << QStringList{} << int(BatchRun::Outcome::Mismatch)
        << "Zeile 2 gehört zu einer anderen Eingabe oder anderen Optionen" << other;
    const QByteArray longer = whole + "3,mehr,,,,,,,,,,\r\n";
    QTest::newRow("more rows") << longer << QStringList{} << int(BatchRun::Outcome::Mismatch)
                               << "Die Datei hat mehr Zeilen, als dieser Lauf Abfragen hat (3)"
                               << longer;
}

// Resuming: the rows of the file answer the first queries, and the next level is built
// from them; rows of another run end it before any request.
void TestBatch::inProcessResume() {
    QFETCH(QByteArray, earlier);
    QFETCH(QStringList, answers);
    QFETCH(int, outcome);
    QFETCH(QString, message);
    QFETCH(QByteArray, after);
    const QString out = path("out.csv");
    const BatchSettings settings = settingsOf({"--depth", "1"});
    if (!earlier.isEmpty())
        writeAll(out, earlier);
    // Rows of an unfinished run have its state beside them.
    if (earlier.count("\r\n") > 1 && !earlier.endsWith("2,x,z,,,,,,,,,\r\n"))
        writeAll(out + ".suchfalke-batch", BatchState::Compose(settings, {"a", "b"}));
    Script script;
    for (const QString& answer : answers)
        script.answers.append(found({answer}));
    BatchOutput output(settings);
    output.claim(out);
    output.open(true, BatchState::Compose(settings, {"a", "b"}));
    const BatchRun::Result result =
        BatchRun::Run(settings, {"a", "b"}, script.fetch(), output, nullptr);
    output.close(result.complete());
    QCOMPARE(int(result.outcome), outcome);
    QCOMPARE(result.message, message);
    QCOMPARE(script.asked.size(), answers.size());
    QCOMPARE(readAll(out), after);
}

void TestBatch::inProcessMaxQueries() {
    Script script;
    for (int i = 0; i < 5; ++i)
        script.answers.append(found({}));
    const InProcess run = runInProcess({"--max-queries", "2", "--format", "jsonl"},
                                       {"a", "b", "c", "d", "e"}, script);
    QCOMPARE(run.result.outcome, BatchRun::Outcome::Done);
    QCOMPARE(run.out.count('\n'), 2);
    QCOMPARE(script.asked, QStringList({"a", "b"}));
}

// An output that cannot take a row ends the run with the write failure.
void TestBatch::inProcessWriteFailure() {
    const BatchSettings settings = settingsOf({});
    FullDevice device(CsvHeader.size() + 20);
    BatchOutput output(settings);
    output.open(device);
    Script script;
    script.answers = {found({"eins"}), found({"eine lange Zeile, die nicht mehr passt"}),
                      found({})};
    const BatchRun::Result result =
        BatchRun::Run(settings, {"a", "b", "c"}, script.fetch(), output, nullptr);
    QCOMPARE(result.outcome, BatchRun::Outcome::Failed);
    QCOMPARE(result.message, QStringLiteral("Stream-Schreibfehler"));
    QCOMPARE(script.asked, QStringList({"a", "b"}));
}

void TestBatch::optionRequests_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("text"); // the text begins with it

    QTest::newRow("run") << QStringList{"liste.txt"} << int(BatchOptions::Request::Run) << "";
    QTest::newRow("help") << QStringList{"-h"} << int(BatchOptions::Request::Help) << "Aufruf: ";
    QTest::newRow("help before bad values")
        << QStringList{"--depth", "x", "--help"} << int(BatchOptions::Request::Help) << "Aufruf: ";
    QTest::newRow("version") << QStringList{"--version"} << int(BatchOptions::Request::Version)
                             << QCoreApplication::applicationName() + u' ';
    QTest::newRow("the first refusal")
        << QStringList{"--depth", "zwei", "--format", "xml"} << int(BatchOptions::Request::BadUsage)
        << "Ungültiges Format: \"xml\"";
    QTest::newRow("encoding for jsonl")
        << QStringList{"--format", "jsonl", "--encoding", "cp1252"}
        << int(BatchOptions::Request::BadUsage)
        << "jsonl ist immer UTF-8; --encoding gilt nur für csv\n(suchfalke-batch --help zeigt "
           "die Optionen)";
    QTest::newRow("two inputs") << QStringList{"a.txt", "b.txt"}
                                << int(BatchOptions::Request::BadUsage)
                                << "Nur eine Eingabedatei: \"b.txt\" ist zu viel";
    QTest::newRow("empty output") << QStringList{"-o", ""} << int(BatchOptions::Request::BadUsage)
                                  << "Leerer Dateiname für --output";
    QTest::newRow("retry too large")
        << QStringList{"--retry", "2147483648"} << int(BatchOptions::Request::BadUsage)
        << "Ungültiger Wert für --retry: \"2147483648\" (erwartet eine ganze Zahl ab 0)";
    QTest::newRow("an empty host") << QStringList{"--host="} << int(BatchOptions::Request::BadUsage)
                                   << "Ungültiger Host: \"\"";
}

// The parser returns what the command line asks for, and never ends the program itself.
void TestBatch::optionRequests() {
    QFETCH(QStringList, arguments);
    QFETCH(int, request);
    QFETCH(QString, text);
    const BatchOptions::Parsed parsed =
        BatchOptions::Parse(QStringList{"suchfalke-batch"} + arguments);
    QCOMPARE(int(parsed.request), request);
    QVERIFY2(text.isEmpty() ? parsed.text.isEmpty() : parsed.text.startsWith(text),
             qPrintable(parsed.text));
}

void TestBatch::optionValues() {
    const BatchOptions::Parsed plain = BatchOptions::Parse({"suchfalke-batch"});
    QCOMPARE(plain.options.settings.service.host, QStringLiteral("suggestqueries.google.com"));
    QVERIFY(!plain.options.settings.service.https);
    QCOMPARE(plain.options.settings.language, QStringLiteral("DE"));
    QCOMPARE(plain.options.settings.country, QString());
    QCOMPARE(plain.options.settings.layout, BatchSettings::Layout::Export);
    QCOMPARE(plain.options.settings.format, BatchSettings::Format::Csv);
    QCOMPARE(plain.options.settings.encoding, Csv::Encoding::Ansi);
    QVERIFY(plain.options.settings.sets.isEmpty());
    QCOMPARE(plain.options.settings.maxQueries, qint64(-1));
    QCOMPARE(plain.options.input, QString());
    QCOMPARE(plain.options.output, QString());

    // Choices in any case.
    const BatchOptions::Parsed chosen = BatchOptions::Parse({"suchfalke-batch",
                                                             "-l",
                                                             "en",
                                                             "--format",
                                                             "JSONL",
                                                             "--expand",
                                                             "Questions",
                                                             "--depth",
                                                             "2",
                                                             "--max-queries",
                                                             "0",
                                                             "--delay",
                                                             "5",
                                                             "--retry",
                                                             "3",
                                                             "--https",
                                                             "--host",
                                                             "a.test:8443",
                                                             "-o",
                                                             "x.jsonl",
                                                             "--resume",
                                                             "-q",
                                                             "-"});
    QCOMPARE(chosen.request, BatchOptions::Request::Run);
    const BatchSettings& settings = chosen.options.settings;
    QCOMPARE(settings.language, QStringLiteral("EN"));
    QCOMPARE(settings.format, BatchSettings::Format::Jsonl);
    QCOMPARE(settings.sets, QList<Modifiers::Set>{Modifiers::Set::Questions});
    QCOMPARE(settings.depth, 2);
    QCOMPARE(settings.maxQueries, qint64(0));
    QCOMPARE(settings.delayMs, 5);
    QCOMPARE(settings.retries, 3);
    QCOMPARE(settings.service.host, QStringLiteral("a.test:8443"));
    QVERIFY(settings.service.https);
    QCOMPARE(chosen.options.output, QStringLiteral("x.jsonl"));
    QVERIFY(chosen.options.resume);
    QVERIFY(chosen.options.quiet);
    QCOMPARE(chosen.options.input, QString());

    for (const char* name : {"UTF8", "utf-8", "Utf-8"})
        QCOMPARE(
            BatchOptions::Parse({"suchfalke-batch", "--encoding", name}).options.settings.encoding,
            Csv::Encoding::Utf8);
}

QTEST_GUILESS_MAIN(TestBatch)

#include "test_batch.moc"
