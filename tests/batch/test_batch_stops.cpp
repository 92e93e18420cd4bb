// The batch program stopped and watched: real signals at the moments that matter, kills
// at random moments, its progress on a real terminal, and what it says and returns when
// something is wrong.
#include "BatchProgram.h"

#include "support/FakeService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using namespace BatchProgram;

namespace {

const QString StateSuffix = QStringLiteral(".suchfalke-batch");

QStringList keywordsOf(int count) {
    QStringList keywords;
    for (int i = 0; i < count; ++i)
        keywords.append(QStringLiteral("kw%1").arg(i));
    return keywords;
}

QByteArray rowsOf(const QStringList& keywords, int count, const QString& suggestion = {}) {
    QByteArray rows;
    for (int i = 0; i < count; ++i)
        rows += Row(i, keywords[i], suggestion.isEmpty() ? "s-" + keywords[i] : suggestion);
    return rows;
}

// Whether the process has a handler of its own for the signal (SigCgt in its status).
bool catches(pid_t pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// The read end of a FIFO, open from the start, read only when asked.
class FifoHolder {
public:
    explicit FifoHolder(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~FifoHolder() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    // What the writer left, up to its end.
    QByteArray readAll() {
        QByteArray bytes;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return bytes;
            bytes.append(buffer, n);
        }
    }

private:
    int m_fd;
};

} // namespace

class TestBatchStops : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();

    void stopSignals_data();
    void stopSignals();
    void killedAtRandomMoments();
    void progressOnATerminal_data();
    void progressOnATerminal();
    void exitCodesAndMessages_data();
    void exitCodesAndMessages();
    void helpNamesTheCodes();
    void manualPage();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& name) const { return m_dir->path() + u'/' + name; }
    QString input(const QStringList& keywords) {
        const QString file = path("in.txt");
        WriteAll(file, keywords.join(QStringLiteral("\n")).toLatin1() + "\n");
        return file;
    }
};

void TestBatchStops::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestBatchStops::stopSignals_data() {
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QString>("output"); // "file", "resume", "stdout" or "fifo"
    QTest::addColumn<QList<int>>("sent");
    QTest::addColumn<int>("rows"); // rows the output holds afterwards; -1: a prefix of them
    QTest::addColumn<int>("code");

    QTest::newRow("SIGINT during a request with no answer, into a file")
        << "stalled"
        << "file" << QList<int>{SIGINT} << 2 << 130;
    QTest::newRow("SIGTERM during a request with no answer, resuming")
        << "stalled"
        << "resume" << QList<int>{SIGTERM} << 2 << 143;
    QTest::newRow("SIGINT during a request with no answer, to standard output")
        << "stalled"
        << "stdout" << QList<int>{SIGINT} << 2 << 130;
    QTest::newRow("SIGINT during a TLS handshake with a silent peer")
        << "tls"
        << "file" << QList<int>{SIGINT} << 0 << 130;
    // Two signals at once: the second ends the program while the first is being acted on.
    // Pending together, SIGINT is taken first: 143 says SIGTERM ended it, not the stop.
    QTest::newRow("SIGINT and SIGTERM at once, into a file")
        << "stalled"
        << "file" << QList<int>{SIGINT, SIGTERM} << 2 << 143;
    QTest::newRow("SIGINT and SIGTERM at once, resuming")
        << "stalled"
        << "resume" << QList<int>{SIGINT, SIGTERM} << 2 << 143;
    QTest::newRow("SIGINT while the reader of the FIFO stops reading")
        << "full fifo"
        << "fifo" << QList<int>{SIGINT} << -1 << 130;
    QTest::newRow("SIGTERM while the FIFO waits for its reader")
        << "no reader"
        << "fifo" << QList<int>{SIGTERM} << 0 << 143;
    QTest::newRow("SIGINT while the keyword list is still coming in")
        << "input open"
        << "file" << QList<int>{SIGINT} << 0 << 130;
}

// A stop never waits for the network, and always leaves the output holding every row
// completed before it: SIGINT or SIGTERM ends the request in flight within a second (exit
// 130 or 143), a second signal ends the program at once and still leaves the rows.
void TestBatchStops::stopSignals() {
    QFETCH(QString, scene);
    QFETCH(QString, output);
    QFETCH(QList<int>, sent);
    QFETCH(int, rows);
    QFETCH(int, code);
    const QStringList keywords = keywordsOf(scene == "full fifo" ? 4000 : 4);
    FakeService fake;
    QStringList arguments{"-q", "--host", fake.hostAndPort()};
    if (scene != "input open")
        arguments << input(keywords);
    if (scene == "tls")
        arguments << "--https";
    const QString out = path("out.csv");
    const QString fifo = path("fifo");
    std::unique_ptr<FifoHolder> reader;
    if (output == "file" || output == "resume")
        arguments << "-o" << out;
    if (output == "resume")
        arguments << "--resume";
    if (output == "fifo") {
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0644) == 0);
        arguments << "-o" << fifo;
        if (scene == "full fifo")
            reader = std::make_unique<FifoHolder>(fifo);
    }
    if (scene == "stalled") {
        fake.enqueue(Toolbar({"s-kw0"}));
        fake.enqueue(Toolbar({"s-kw1"}));
        fake.enqueueHold();
    } else if (scene == "full fifo") {
        for (const QString& keyword : keywords)
            fake.enqueue(Toolbar({"s-" + keyword}));
    }

    Process batch;
    if (scene == "input open")
        batch.startOpen(arguments);
    else
        batch.start(arguments);
    // The moment: the third request out, the handshake begun, the pipe full, the FIFO open
    // waiting.
    if (scene == "stalled") {
        QVERIFY(fake.waitForRequests(3, 20000));
    } else if (scene == "tls") {
        QTRY_VERIFY_WITH_TIMEOUT(fake.connectionCount() == 1, 20000);
    } else if (scene == "full fifo") {
        // A pipe holds 64 KiB: the program waits for the reader well before the end.
        QVERIFY(fake.waitForRequests(1500, 60000));
        for (qsizetype before = -1; before != fake.requests().size();) {
            before = fake.requests().size();
            QTest::qWait(500);
        }
    }
    QTest::qWait(300);
    QVERIFY(batch.running());
    // On a busy machine the program may not have got as far as catching signals yet.
    const pid_t pid = pid_t(batch.pid());
    QTRY_VERIFY_WITH_TIMEOUT(catches(pid, SIGINT) && catches(pid, SIGTERM), 20000);
    QElapsedTimer clock;
    clock.start();
    // Back to back: two different signals never merge into one.
    for (const int signal : sent)
        ::kill(pid, signal);
    const Finished finished = batch.finish(30000);
    const qint64 stoppedMs = clock.elapsed();
    qInfo("ended %lld ms after the signal", stoppedMs);
    QVERIFY2(!finished.crashed, "ended by the signal itself");
    QCOMPARE(finished.code, code);
    // Within a second, with room for a busy machine; the request it stopped waited for ever.
    QVERIFY2(stoppedMs < 3000, qPrintable(QString::number(stoppedMs)));
    QCOMPARE(finished.err, QByteArray());

    const QByteArray expected = CsvHeader + rowsOf(keywords, qMax(rows, 0));
    if (output == "file" || output == "resume") {
        QCOMPARE(ReadAll(out), rows > 0 ? expected : QByteArray("(missing)"));
        // Unfinished: its state stays beside it, for --resume.
        QCOMPARE(QFileInfo::exists(out + StateSuffix), rows > 0);
        QStringList entries;
        if (scene != "input open")
            entries << "in.txt";
        if (rows > 0)
            entries << "out.csv"
                    << "out.csv" + StateSuffix;
        QCOMPARE(Entries(m_dir->path()), entries);
    } else if (output == "stdout") {
        QCOMPARE(finished.out, expected);
    } else if (scene == "full fifo") {
        // Complete rows, as many as the pipe took.
        const QByteArray got = reader->readAll();
        const QByteArray all = CsvHeader + rowsOf(keywords, int(keywords.size()));
        QVERIFY(got.size() > 60000);
        QVERIFY(all.startsWith(got));
        QVERIFY(got.endsWith("\r\n"));
        QVERIFY(fake.requests().size() < keywords.size());
    }
    if (output == "fifo") {
        struct stat st {};
        QVERIFY(::lstat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    }
}

// Killed with SIGKILL at random moments and resumed each time, the file ends up as an
// uninterrupted run writes it, with nothing left beside it.
void TestBatchStops::killedAtRandomMoments() {
    const QStringList keywords = keywordsOf(40);
    const QString list = input(keywords);
    const QString out = path("out.csv");
    FakeService fake;
    // Every answer alike: a killed request takes one from the script.
    for (int i = 0; i < 200; ++i) {
        const QByteArray reply = Toolbar({"s"});
        fake.enqueuePieces({{reply.left(40), 15}, {reply.mid(40), 15}});
    }
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    int kills = 0;
    bool done = false;
    for (int attempt = 0; attempt < 60 && !done; ++attempt) {
        Process batch;
        batch.start({"-q", "--host", fake.hostAndPort(), "--resume", "-o", out, list});
        const int afterMs = int(random.bounded(20, 400));
        if (batch.process.waitForFinished(afterMs)) {
            const Finished finished = batch.finish();
            QCOMPARE(finished.code, 0);
            done = true;
            break;
        }
        batch.process.kill();
        batch.finish();
        ++kills;
        // Whatever moment it was, the file ends in a complete row (or is being begun).
        const QByteArray part = ReadAll(out);
        if (part != "(missing)")
            QVERIFY((CsvHeader + rowsOf(keywords, 40, "s"))
                        .startsWith(part.left(part.lastIndexOf("\r\n") + 2)));
    }
    qInfo("%d kills", kills);
    QVERIFY(kills > 0);
    // On a busy machine the kills may come faster than the rows: one run left to finish.
    if (!done) {
        Process batch;
        batch.start({"-q", "--host", fake.hostAndPort(), "--resume", "-o", out, list});
        QCOMPARE(batch.finish().code, 0);
    }
    QCOMPARE(ReadAll(out), CsvHeader + rowsOf(keywords, 40, "s"));
    QCOMPARE(Entries(m_dir->path()), (QStringList{"in.txt", "out.csv"}));
}

void TestBatchStops::progressOnATerminal_data() {
    QTest::addColumn<QString>("term"); // TERM, "-" for none
    QTest::addColumn<QString>("scene");

    QTest::newRow("rows and the bar on one terminal") << "xterm"
                                                      << "rows";
    QTest::newRow("TERM=dumb") << "dumb"
                               << "rows";
    QTest::newRow("no TERM") << "-"
                             << "rows";
    QTest::newRow("resumed rows do not make the rate jump") << "xterm"
                                                            << "resumed";
    QTest::newRow("the closing line after --max-queries") << "xterm"
                                                          << "max-queries";
}

// Progress on a real terminal (a pty through script(1)) with the rows on the same
// terminal: the bar never shares a line with a row, no control sequences where TERM
// cannot show them, a rate that neither the first row nor rows taken over from the file
// make jump, and a closing line that sums the run up.
void TestBatchStops::progressOnATerminal() {
    QFETCH(QString, term);
    QFETCH(QString, scene);
    const QString script = QStandardPaths::findExecutable("script");
    if (script.isEmpty())
        QSKIP("script (bsdutils) is not installed");
    const QStringList keywords = keywordsOf(scene == "resumed" ? 43 : 5);
    FakeService fake;
    QStringList arguments{"--host", fake.hostAndPort(), input(keywords)};
    int asked = 5;
    if (scene == "resumed") {
        // 40 rows of an unfinished run, with its state.
        for (int i = 0; i < 40; ++i)
            fake.enqueue(Toolbar({"s"}));
        QCOMPARE(Run({"-q", "--host", fake.hostAndPort(), "--resume", "--max-queries", "40", "-o",
                      path("out.csv"), input(keywords)})
                     .code,
                 0);
        arguments << "--resume"
                  << "-o" << path("out.csv");
        asked = 3;
    }
    if (scene == "max-queries") {
        arguments << "--max-queries"
                  << "2";
        asked = 2;
    }
    for (int i = 0; i < asked; ++i) {
        const QByteArray reply = Toolbar({"s"});
        fake.enqueuePieces({{reply.left(30), 350}, {reply.mid(30), 0}});
    }
    QString command = u'\'' + Path() + u'\'';
    for (const QString& argument : arguments)
        command += QStringLiteral(" '") + argument + u'\'';
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (term == "-")
        environment.remove("TERM");
    else
        environment.insert("TERM", term);
    const Finished finished = RunOther(script, {"-qefc", command, "/dev/null"}, environment);
    QCOMPARE(finished.code, 0);
    const QByteArray shown = finished.out;
    const QStringList screen = Screen(shown);

    if (term != "xterm") {
        QVERIFY2(!shown.contains('\x1b'), shown.constData());
        // Plain lines: no bar drawn over itself.
        QVERIFY2(!shown.contains("\r["), shown.constData());
    } else {
        QVERIFY2(shown.contains("\x1b[K") && shown.contains("] "), shown.constData());
    }
    if (scene == "rows") {
        // On the screen: the header, every row whole on its line, the progress lines that
        // are not cleared (none on a terminal that shows the bar), the closing line.
        QStringList expected{QString::fromLatin1(CsvHeader.trimmed())};
        for (int i = 0; i < 5; ++i)
            expected << QString::fromLatin1(Row(i, keywords[i], "s").trimmed());
        QStringList rowsShown = screen;
        rowsShown.removeIf([](const QString& line) {
            return line.contains(QStringLiteral(" Abfragen, ")) &&
                   !line.startsWith(QStringLiteral("suchfalke-batch: "));
        });
        QCOMPARE(rowsShown.mid(0, 6), expected);
        QCOMPARE(rowsShown.size(), 7);
        QVERIFY2(rowsShown[6].startsWith(QStringLiteral("suchfalke-batch: Fertig: 5 Abfragen "
                                                        "gestellt, 5 Zeilen geschrieben, 5 "
                                                        "Vorschläge, 0 Fehlversuche wiederholt, "
                                                        "Dauer 0:0")),
                 qPrintable(rowsShown[6]));
        if (term == "xterm")
            QCOMPARE(screen.size(), 7);
    }
    // Every rate shown: never more than the service gave (about three a second).
    static const QRegularExpression rate(QStringLiteral("([0-9]+(?:[.,][0-9]+)?)/s"));
    for (const QRegularExpressionMatch& match : rate.globalMatch(QString::fromUtf8(shown))) {
        const double value = match.captured(1).replace(u',', u'.').toDouble();
        QVERIFY2(value < 10, qPrintable(match.captured(0)));
    }
    if (scene == "resumed") {
        QVERIFY(shown.contains("?/s"));
        QCOMPARE(ReadAll(path("out.csv")), CsvHeader + rowsOf(keywords, 43, "s"));
    }
    if (scene == "max-queries") {
        static const QRegularExpression closing(QStringLiteral(
            "^suchfalke-batch: Beendet nach --max-queries: 2 Abfragen gestellt, 2 Zeilen "
            "geschrieben, 2 Vorschläge, 0 Fehlversuche wiederholt, Dauer 0:0[0-9]; 3 Abfragen "
            "offen \\(mit --resume fortsetzen\\)$"));
        QVERIFY2(closing.match(screen.last()).hasMatch(), qPrintable(screen.last()));
    }
}

void TestBatchStops::exitCodesAndMessages_data() {
    QTest::addColumn<QStringList>("arguments"); // "HOST" for the service, "DIR" the folder
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // standard error, "HOST" and "DIR" as above

    const QString help = QStringLiteral("\n(suchfalke-batch --help zeigt die Optionen)\n");
    QTest::newRow("a value missing after --output")
        << QStringList{"--output"} << "" << 2
        << "suchfalke-batch: Der Option --output fehlt ihr Wert" + help;
    QTest::newRow("a value missing after -o")
        << QStringList{"-q", "-o"} << "" << 2
        << "suchfalke-batch: Der Option -o fehlt ihr Wert" + help;
    QTest::newRow("a value for an option that takes none")
        << QStringList{"--quiet=ja"} << "" << 2
        << "suchfalke-batch: Die Option --quiet nimmt keinen Wert" + help;
    QTest::newRow("the header cannot be written (a twin of /dev/full)")
        << QStringList{"-q", "--host", "HOST", "-o", "DIR/full"} << "full" << 1
        << "suchfalke-batch: Datei \"DIR/full\" kann nicht geschrieben werden. No space left on "
           "device.\n";
    QTest::newRow("the output's folder is missing")
        << QStringList{"-q", "--host", "HOST", "-o", "DIR/nirgends/out.csv"} << "" << 1
        << "suchfalke-batch: Datei \"DIR/nirgends/out.csv\" kann nicht erstellt werden. No such "
           "file or directory.\n";
    QTest::newRow("a failed request names the query and the host")
        << QStringList{"-q", "--host", "HOST"} << "500" << 1
        << "suchfalke-batch: Abfrage \"a\" an HOST fehlgeschlagen: HTTP/1.1 500 Internal Server "
           "Error.\n";
    QTest::newRow("--timeout is a number")
        << QStringList{"--timeout", "bald"} << "" << 2
        << "suchfalke-batch: Ungültiger Wert für --timeout: \"bald\" (erwartet eine ganze Zahl ab "
           "0)" +
               help;
}

// 0 done, 1 a request or a write failed, 2 what the user has to change first; every
// message German, naming the file or the host.
void TestBatchStops::exitCodesAndMessages() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, setup);
    QFETCH(int, code);
    QFETCH(QString, message);
    FakeService fake;
    if (setup == "full") {
        if (::geteuid() != 0)
            QSKIP("making a device node needs root");
        QVERIFY(::mknod(QFile::encodeName(path("full")).constData(), S_IFCHR | 0666,
                        makedev(1, 7)) == 0);
    }
    if (setup == "500")
        fake.enqueue(FakeService::reply(500, "Internal Server Error", ""));
    for (QString& argument : arguments) {
        argument.replace(QStringLiteral("HOST"), fake.hostAndPort());
        argument.replace(QStringLiteral("DIR"), m_dir->path());
    }
    message.replace(QStringLiteral("HOST"), fake.hostAndPort());
    message.replace(QStringLiteral("DIR"), m_dir->path());
    const Finished finished = Run(arguments, "a\n");
    QCOMPARE(finished.code, code);
    QCOMPARE(QString::fromUtf8(finished.err), message);
    QCOMPARE(finished.out, setup == "500" ? CsvHeader : QByteArray());
}

void TestBatchStops::helpNamesTheCodes() {
    const Finished finished = Run({"--help"});
    QCOMPARE(finished.code, 0);
    const QString text = QString::fromUtf8(finished.out);
    for (const char* part :
         {"\nExit-Codes:\n", "\n  0    fertig", "\n  1    eine Abfrage", "\n  2    falscher Aufruf",
          "\n  130  durch SIGINT", "143 durch SIGTERM", "\nBeispiele:\n  suchfalke-batch ",
          "--timeout <SEKUNDEN>", "man suchfalke-batch"})
        QVERIFY2(text.contains(QString::fromUtf8(part)), part);
}

// The manual page renders without a warning, and names every option the program takes.
void TestBatchStops::manualPage() {
    const QString page = qEnvironmentVariable("SUCHFALKE_SOURCE_DIR") + "/dist/suchfalke-batch.1";
    QVERIFY(QFileInfo::exists(page));
    const QString groff = QStandardPaths::findExecutable("groff");
    if (groff.isEmpty())
        QSKIP("groff is not installed");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", "C.UTF-8");
    const Finished rendered =
        RunOther(groff, {"-man", "-Tutf8", "-ww", "-z", "-rCHECKSTYLE=3", page}, environment);
    QCOMPARE(rendered.code, 0);
    QCOMPARE(rendered.err, QByteArray());
    const Finished text = RunOther(groff, {"-man", "-Tutf8", "-P", "-cbou", page}, environment);
    QCOMPARE(text.code, 0);
    const QString manual = QString::fromUtf8(text.out);
    const Finished help = Run({"--help"});
    static const QRegularExpression option(QStringLiteral("(--[a-z-]+)"));
    for (const QRegularExpressionMatch& match : option.globalMatch(QString::fromUtf8(help.out)))
        QVERIFY2(manual.contains(match.captured(1)), qPrintable(match.captured(1)));
    for (const char* part : {"EXIT STATUS", "130", "143", "suchfalke-batch"})
        QVERIFY2(manual.contains(QString::fromUtf8(part)), part);
}

QTEST_GUILESS_MAIN(TestBatchStops)

#include "test_batch_stops.moc"
