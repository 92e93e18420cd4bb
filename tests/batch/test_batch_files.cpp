// The batch program's output files, as a scheduler and a careful scripter meet them: targets
// that are no regular file, a full disk, two runs on one output, --resume after a run with
// other options, and the README's nightly recipes run as cron runs them.
#include "BatchProgram.h"

#include "support/FakeService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace BatchProgram;

namespace {

const QString StateSuffix = QStringLiteral(".suchfalke-batch");

// What a name is, links not followed.
struct Node {
    mode_t type = 0; // S_IFREG, S_IFIFO, ...; 0 when nothing is there
    dev_t device = 0;
    mode_t permissions = 0;
    QString linkTarget;
};

Node nodeAt(const QString& path) {
    struct stat st {};
    Node node;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return node;
    node.type = st.st_mode & S_IFMT;
    node.device = st.st_rdev;
    node.permissions = st.st_mode & 07777;
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    if (n > 0)
        node.linkTarget = QFile::decodeName(QByteArray(target, n));
    return node;
}

// Reads a FIFO from another thread until its writer is done, or gives up after a while
// (when the program never opens it).
class FifoReader {
public:
    explicit FifoReader(const QString& path) {
        m_thread = std::thread([this, name = QFile::encodeName(path)] {
            const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                return;
            bool seenWriter = false;
            for (int rounds = 0; rounds < 600 && !m_stop; ++rounds) {
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, 100);
                char buffer[4096];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    seenWriter = true;
                    std::lock_guard lock(m_mutex);
                    m_bytes.append(buffer, n);
                    rounds = 0;
                } else if (n == 0 && seenWriter) {
                    break;
                } else if (n == 0) {
                    ::usleep(20000);
                }
            }
            ::close(fd);
        });
    }
    ~FifoReader() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    QByteArray bytes() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    QByteArray m_bytes;
};

bool makeNode(const QString& path, mode_t type, dev_t device) {
    return ::mknod(QFile::encodeName(path).constData(), type | 0666, device) == 0;
}

bool makeSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()) + 1);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Keywords a .. and the service's answer for each: one suggestion "s-KEYWORD".
QStringList keywordsOf(int count) {
    QStringList keywords;
    for (int i = 0; i < count; ++i)
        keywords.append(QStringLiteral("kw%1").arg(i));
    return keywords;
}

QByteArray expectedCsv(const QStringList& keywords) {
    QByteArray csv = CsvHeader;
    for (int i = 0; i < keywords.size(); ++i)
        csv += Row(i, keywords[i], QStringLiteral("s-") + keywords[i]);
    return csv;
}

void enqueueAnswers(FakeService& fake, const QStringList& keywords) {
    for (const QString& keyword : keywords)
        fake.enqueue(Toolbar({QStringLiteral("s-") + keyword}));
}

} // namespace

class TestBatchFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();

    void outputTargets_data();
    void outputTargets();
    void fullDisk_data();
    void fullDisk();
    void concurrentRuns_data();
    void concurrentRuns();
    void sideBySide();
    void resumeRefusesAnotherRun_data();
    void resumeRefusesAnotherRun();
    void resumeTakesTheSameRun();
    void readmeRecipes_data();
    void readmeRecipes();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& name) const { return m_dir->path() + u'/' + name; }
    QString input(const QStringList& keywords, const QString& name = QStringLiteral("in.txt")) {
        const QString file = path(name);
        WriteAll(file, keywords.join(QStringLiteral("\r\n")).toLatin1() + "\r\n");
        return file;
    }
};

void TestBatchFiles::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("out")));
}

void TestBatchFiles::outputTargets_data() {
    QTest::addColumn<QString>("target"); // what the test puts at out/NAME
    QTest::addColumn<QString>("name");   // the -o value, relative to out/
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // how the error line begins after the name

    QTest::newRow("FIFO") << "fifo"
                          << "fifo" << 0 << "";
    QTest::newRow("character device (a twin of /dev/null)") << "null"
                                                            << "null" << 0 << "";
    QTest::newRow("-o - is standard output") << "none"
                                             << "-" << 0 << "";
    QTest::newRow("a link to /proc/self/fd/1, as /dev/stdout is") << "stdout link"
                                                                  << "stdout" << 0 << "";
    QTest::newRow("link to a regular file, mode 0640") << "link to file"
                                                       << "link" << 0 << "";
    QTest::newRow("link to a name not there yet") << "link to nothing"
                                                  << "link" << 0 << "";
    QTest::newRow("a folder") << "folder"
                              << "folder" << 1
                              << "Datei \"folder\" kann nicht erstellt werden. Is a directory.";
    QTest::newRow("a socket")
        << "socket"
        << "sock" << 1 << "Datei \"sock\" kann nicht erstellt werden. No such device or address.";
    QTest::newRow("block device (an unassigned number)")
        << "block"
        << "block" << 2
        << "Datei \"block\" ist ein Blockgerät; suchfalke-batch schreibt nicht auf Datenträger";
}

// Nothing the user points at is replaced by something of another kind: a FIFO, a device
// or standard output is written to as it is, a link keeps pointing where it did and its
// target is replaced whole, keeping its mode; nothing is left beside.
void TestBatchFiles::outputTargets() {
    QFETCH(QString, target);
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(QString, message);
    const QString out = path(QStringLiteral("out"));
    const QString at = out + u'/' + name;
    const bool root = ::geteuid() == 0;
    if ((target == "null" || target == "block") && !root)
        QSKIP("making a device node needs root");
    if (target == "fifo")
        QVERIFY(::mkfifo(QFile::encodeName(at).constData(), 0644) == 0);
    else if (target == "null")
        QVERIFY(makeNode(at, S_IFCHR, makedev(1, 3)));
    else if (target == "block")
        QVERIFY(makeNode(at, S_IFBLK, makedev(240, 77)));
    else if (target == "stdout link")
        QVERIFY(QFile::link(QStringLiteral("/proc/self/fd/1"), at));
    else if (target == "link to file") {
        QVERIFY(WriteAll(out + "/target", "alt\r\n"));
        QVERIFY(::chmod(QFile::encodeName(out + "/target").constData(), 0640) == 0);
        QVERIFY(::symlink("target", QFile::encodeName(at).constData()) == 0);
    } else if (target == "link to nothing") {
        QVERIFY(::symlink("neu.csv", QFile::encodeName(at).constData()) == 0);
    } else if (target == "folder") {
        QVERIFY(QDir(out).mkdir(name));
        QVERIFY(WriteAll(at + "/bleibt", "x"));
    } else if (target == "socket") {
        QVERIFY(makeSocket(at));
    }
    const QStringList before = Entries(out);
    const Node node = nodeAt(at);

    const QStringList keywords = keywordsOf(3);
    FakeService fake;
    enqueueAnswers(fake, keywords);
    std::unique_ptr<FifoReader> reader;
    if (target == "fifo")
        reader = std::make_unique<FifoReader>(at);
    // In the output folder, so that a file named "-" would show.
    const Finished finished = Run({"-q", "--host", fake.hostAndPort(), "-o", name, input(keywords)},
                                  {}, QProcessEnvironment::systemEnvironment(), out);
    const QByteArray expected = expectedCsv(keywords);

    QCOMPARE(finished.code, code);
    if (code == 0) {
        QCOMPARE(finished.err, QByteArray());
        QCOMPARE(Queried(fake), keywords);
    } else {
        QCOMPARE(QString::fromUtf8(finished.err),
                 QStringLiteral("suchfalke-batch: ") + message + u'\n');
        QCOMPARE(fake.requests().size(), 0);
    }
    if (target == "fifo")
        QCOMPARE(reader->bytes(), expected);
    if (target == "none" || target == "stdout link")
        QCOMPARE(finished.out, expected);
    else
        QCOMPARE(finished.out, QByteArray());
    if (target == "link to file") {
        QCOMPARE(ReadAll(out + "/target"), expected);
        QCOMPARE(nodeAt(out + "/target").permissions, mode_t(0640));
    }
    if (target == "link to nothing") {
        QCOMPARE(ReadAll(out + "/neu.csv"), expected);
        QCOMPARE(nodeAt(out + "/neu.csv").type, mode_t(S_IFREG));
    }
    if (target == "folder")
        QCOMPARE(Entries(at), QStringList{"bleibt"});

    // The node itself is as it was, and nothing is left beside it.
    const Node after = nodeAt(at);
    QCOMPARE(after.type, node.type);
    QCOMPARE(after.device, node.device);
    QCOMPARE(after.linkTarget, node.linkTarget);
    QStringList expectedEntries = before;
    if (target == "link to nothing")
        expectedEntries = QStringList{"link", "neu.csv"};
    QCOMPARE(Entries(out), expectedEntries);
}

void TestBatchFiles::fullDisk_data() {
    QTest::addColumn<QString>("where"); // "tmpfs" (a full one) or "full" (a twin of /dev/full)
    QTest::addColumn<bool>("resume");
    QTest::addColumn<QStringList>("options");

    QTest::newRow("replacing a file on a full tmpfs") << "tmpfs" << false << QStringList{};
    QTest::newRow("replacing a jsonl file on a full tmpfs")
        << "tmpfs" << false << QStringList{"--format", "jsonl"};
    QTest::newRow("appending with --resume on a full tmpfs") << "tmpfs" << true << QStringList{};
    QTest::newRow("the header into a twin of /dev/full") << "full" << false << QStringList{};
}

// A full disk never costs the last good output: the old file stays byte for byte unless
// the new one was written whole and is on disk; an append that fails leaves the file
// ending in a complete row, and --resume later completes it. The message names the file
// and the system's reason, and the exit code is 1.
void TestBatchFiles::fullDisk() {
    QFETCH(QString, where);
    QFETCH(bool, resume);
    QFETCH(QStringList, options);
    const bool jsonl = options.contains("jsonl");
    QStringList keywords;
    for (int i = 0; i < 120; ++i)
        keywords.append(QStringLiteral("schuhe nummer %1").arg(i, 3, 10, QChar(u'0')));
    QStringList suggestions;
    for (int k = 0; k < 10; ++k)
        suggestions.append(QStringLiteral("vorschlag %1").arg(k));
    const QString list = input(keywords);
    FakeService fake;
    auto answerAll = [&](int count) {
        for (int i = 0; i < count; ++i)
            fake.enqueue(Toolbar(suggestions));
    };

    if (where == "full") {
        if (::geteuid() != 0)
            QSKIP("making a device node needs root");
        const QString full = path("out/full");
        QVERIFY(makeNode(full, S_IFCHR, makedev(1, 7)));
        answerAll(1);
        const Finished finished =
            Run(QStringList{"-q", "--host", fake.hostAndPort(), "-o", full, list} + options);
        QCOMPARE(finished.code, 1);
        QCOMPARE(QString::fromUtf8(finished.err),
                 QStringLiteral("suchfalke-batch: Datei \"%1\" kann nicht geschrieben werden. No "
                                "space left on device.\n")
                     .arg(full));
        QCOMPARE(fake.requests().size(), 0);
        QCOMPARE(nodeAt(full).type, mode_t(S_IFCHR));
        QCOMPARE(Entries(path("out")), QStringList{"full"});
        return;
    }

    QString why;
    if (!CanUnshareMounts(&why))
        QSKIP(qPrintable(why));

    // The output of the whole run, and an earlier output: complete for a replacement, the
    // first rows of this run (with its state) for an append.
    const QString whole = path("whole");
    answerAll(keywords.size());
    QCOMPARE(Run(QStringList{"-q", "--host", fake.hostAndPort(), "-o", whole, list} + options).code,
             0);
    const QByteArray wholeBytes = ReadAll(whole);
    QVERIFY(wholeBytes.size() > 3 * 4096);
    const QString earlier = path("earlier");
    if (resume) {
        answerAll(10);
        fake.enqueue(FakeService::reply(500, "Internal Server Error", ""));
        QCOMPARE(
            Run(QStringList{"-q", "--host", fake.hostAndPort(), "-o", earlier, "--resume", list} +
                options)
                .code,
            1);
    } else {
        QVERIFY(WriteAll(earlier,
                         jsonl ? QByteArray(R"({"n":0,"keyword":"alt","suggestions":[],"depth":0})"
                                            "\n")
                               : CsvHeader + "0,alt,,,,,,,,,,\r\n"));
        QVERIFY(::chmod(QFile::encodeName(earlier).constData(), 0640) == 0);
    }
    const QByteArray earlierBytes = ReadAll(earlier);
    const QByteArray earlierState = ReadAll(earlier + StateSuffix);

    // In a mount namespace of the test's own: a tmpfs of 64 KiB, filled up to its last
    // page (appending: to the end of the file's last page), the program run on it, then
    // for an append the room made again and the run resumed. What the disk holds is copied
    // out before the namespace goes.
    const QString disk = path("disk");
    const QString after = path("after");
    QVERIFY(QDir().mkpath(disk));
    QVERIFY(QDir().mkpath(after));
    QVERIFY(QDir().mkpath(after + "/resumed"));
    const QString program = Path();
    QStringList arguments =
        QStringList{"-q", "--host", fake.hostAndPort(), "-o", disk + "/out", list} + options;
    if (resume)
        arguments << "--resume";
    // Every answer alike: however many the runs on the full disk take.
    answerAll(2 * keywords.size());
    QString quoted;
    for (const QString& argument : arguments)
        quoted += QStringLiteral(" '") + argument + u'\'';
    QString script = QStringLiteral("set -u\n"
                                    "D='%1'\n"
                                    "mount -t tmpfs -o size=64k,mode=0755 tmpfs \"$D\" || exit 90\n"
                                    "cp -p '%2' \"$D/out\"\n")
                         .arg(disk, earlier);
    if (resume)
        script += QStringLiteral("cp '%1%2' \"$D/out%2\"\n").arg(earlier, StateSuffix);
    script +=
        QStringLiteral("yes 0123456789abcdefghijklmnopqrstuvwxyz > \"$D/filler\" 2>/dev/null\n");
    if (!resume)
        script += QStringLiteral("truncate -s -4096 \"$D/filler\"\n");
    script += QStringLiteral("'%1'%2 > '%3/stdout' 2> '%3/stderr'\n"
                             "echo $? > '%3/code'\n"
                             "cp -a \"$D/.\" '%3/'\n"
                             "ls -A \"$D\" > '%3/listing'\n")
                  .arg(program, quoted, after);
    if (resume) {
        script += QStringLiteral("rm \"$D/filler\"\n"
                                 "'%1'%2 > '%3/resumed/stdout' 2> '%3/resumed/stderr'\n"
                                 "echo $? > '%3/resumed/code'\n"
                                 "cp -a \"$D/.\" '%3/resumed/'\n"
                                 "ls -A \"$D\" > '%3/resumed/listing'\n")
                      .arg(program, quoted, after);
    }
    QVERIFY(WriteAll(path("script.sh"), script.toUtf8()));
    const Finished namespaced = RunOther(
        QStringLiteral("unshare"), {"-m", "--propagation", "private", "sh", path("script.sh")});
    QVERIFY2(namespaced.code == 0, namespaced.err.constData());

    QCOMPARE(ReadAll(after + "/code"), QByteArray("1\n"));
    QCOMPARE(QString::fromUtf8(ReadAll(after + "/stderr")),
             QStringLiteral("suchfalke-batch: Datei \"%1/out\" kann nicht geschrieben werden. "
                            "No space left on device.\n")
                 .arg(disk));
    const QByteArray left = ReadAll(after + "/out");
    if (resume) {
        // Every row appended before the disk was full, and not a byte of the next.
        QVERIFY(left.size() > earlierBytes.size());
        QVERIFY(wholeBytes.startsWith(left));
        QVERIFY(left.endsWith(jsonl ? "}\n" : "\r\n"));
        QCOMPARE(ReadAll(after + "/out" + StateSuffix), earlierState);
        QCOMPARE(ReadAll(after + "/listing"), "filler\nout\nout" + StateSuffix.toUtf8() + "\n");

        QCOMPARE(ReadAll(after + "/resumed/code"), QByteArray("0\n"));
        QCOMPARE(ReadAll(after + "/resumed/stderr"), QByteArray());
        QCOMPARE(ReadAll(after + "/resumed/out"), wholeBytes);
        QCOMPARE(ReadAll(after + "/resumed/listing"), QByteArray("out\n"));
    } else {
        QCOMPARE(left, earlierBytes);
        QCOMPARE(nodeAt(after + "/out").permissions, mode_t(0640));
        // No piece of the new file beside it.
        QCOMPARE(ReadAll(after + "/listing"), QByteArray("filler\nout\n"));
    }
}

void TestBatchFiles::concurrentRuns_data() {
    QTest::addColumn<QString>("first");  // the -o value of the run started first
    QTest::addColumn<QString>("second"); // of the second one
    QTest::addColumn<bool>("resume");
    QTest::addColumn<bool>("together"); // started at the same moment

    QTest::newRow("the same file") << "out.csv"
                                   << "out.csv" << false << false;
    QTest::newRow("the same file, both resuming") << "out.csv"
                                                  << "out.csv" << true << false;
    QTest::newRow("through a link and by its name") << "link"
                                                    << "out.csv" << false << false;
    QTest::newRow("started together") << "out.csv"
                                      << "out.csv" << false << true;
    QTest::newRow("started together, both resuming") << "out.csv"
                                                     << "out.csv" << true << true;
}

// Overlapping cron runs: while one run writes an output, a second run on it ends at once
// with exit code 2 and a message, asks nothing and changes nothing; the first completes.
void TestBatchFiles::concurrentRuns() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, resume);
    QFETCH(bool, together);
    const QString out = path("out");
    QVERIFY(::symlink("out.csv", QFile::encodeName(out + "/link").constData()) == 0);
    const QStringList keywords = keywordsOf(4);
    const QString list = input(keywords);
    FakeService fake;
    // Slow answers: the run that gets the output lasts about two seconds.
    for (const QString& keyword : keywords) {
        const QByteArray reply = Toolbar({QStringLiteral("s-") + keyword});
        fake.enqueuePieces({{reply.left(10), 500}, {reply.mid(10), 0}});
    }
    QStringList common{"-q", "--host", fake.hostAndPort(), list};
    if (resume)
        common << "--resume";

    Process a;
    Process b;
    a.start(common + QStringList{"-o", first}, {}, QProcessEnvironment::systemEnvironment(), out);
    if (!together)
        QVERIFY(fake.waitForRequests(1, 10000));
    b.start(common + QStringList{"-o", second}, {}, QProcessEnvironment::systemEnvironment(), out);
    // The refused run ends while the other still runs.
    Process* winner = &a;
    Process* loser = &b;
    QElapsedTimer clock;
    clock.start();
    while ((a.running() && b.running()) && clock.elapsed() < 20000)
        QTest::qWait(10);
    if (!a.running() && b.running()) {
        winner = &b;
        loser = &a;
    }
    QVERIFY2(winner->running(), "both runs ended: none of them was refused");
    const Finished refused = loser->finish();
    const Finished done = winner->finish();
    QCOMPARE(done.code, 0);
    QCOMPARE(refused.code, 2);
    QVERIFY2(refused.err.contains("wird gerade von einem anderen Lauf von suchfalke-batch "
                                  "geschrieben") &&
                 refused.err.contains("dieser Lauf ändert nichts"),
             refused.err.constData());
    QCOMPARE(ReadAll(out + "/out.csv"), expectedCsv(keywords));
    QCOMPARE(Queried(fake), keywords);
    // The lock goes with the run that held it.
    QCOMPARE(Entries(out), (QStringList{"link", "out.csv"}));
}

// Different outputs in one folder are different runs: both go ahead.
void TestBatchFiles::sideBySide() {
    const QString out = path("out");
    const QStringList keywords = keywordsOf(2);
    FakeService one;
    FakeService two;
    for (FakeService* fake : {&one, &two}) {
        for (const QString& keyword : keywords) {
            const QByteArray reply = Toolbar({QStringLiteral("s-") + keyword});
            fake->enqueuePieces({{reply.left(10), 400}, {reply.mid(10), 0}});
        }
    }
    Process a;
    Process b;
    a.start({"-q", "--host", one.hostAndPort(), "-o", "eins.csv", input(keywords)}, {},
            QProcessEnvironment::systemEnvironment(), out);
    b.start({"-q", "--host", two.hostAndPort(), "-o", "zwei.csv", input(keywords)}, {},
            QProcessEnvironment::systemEnvironment(), out);
    QCOMPARE(a.finish().code, 0);
    QCOMPARE(b.finish().code, 0);
    QCOMPARE(ReadAll(out + "/eins.csv"), expectedCsv(keywords));
    QCOMPARE(ReadAll(out + "/zwei.csv"), expectedCsv(keywords));
    QCOMPARE(Entries(out), (QStringList{"eins.csv", "zwei.csv"}));
}

void TestBatchFiles::resumeRefusesAnotherRun_data() {
    QTest::addColumn<QStringList>("changed"); // options added to the first run's
    QTest::addColumn<QString>("change");      // "other host", "more keywords", "no state", ...
    QTest::addColumn<QString>("message");     // what the refusal says, within it

    QTest::newRow("-l EN") << QStringList{"-l", "EN"} << ""
                           << "(-l DE statt EN)";
    QTest::newRow("another host") << QStringList{} << "other host"
                                  << "(--host 127.0.0.1:";
    QTest::newRow("--https") << QStringList{"--https"} << ""
                             << "(ohne --https statt mit)";
    QTest::newRow("--depth 1") << QStringList{"--depth", "1"} << ""
                               << "(--depth 0 statt 1)";
    QTest::newRow("--expand az") << QStringList{"--expand", "az"} << ""
                                 << "(--expand keine statt az)";
    QTest::newRow("-l EN and --depth 1") << QStringList{"-l", "EN", "--depth", "1"} << ""
                                         << "(-l DE statt EN, --depth 0 statt 1)";
    QTest::newRow("another keyword list") << QStringList{} << "more keywords"
                                          << "(eine andere Keyword-Liste)";
    QTest::newRow("the state beside is gone")
        << QStringList{} << "no state"
        << "hat keinen Zustand (out.csv.suchfalke-batch) mehr";
    QTest::newRow("-l fr") << QStringList{"-l", "fr"} << ""
                           << "(-l DE statt fr)";
    QTest::newRow("--country AT") << QStringList{"--country", "at"} << ""
                                  << "(--country keins statt AT)";
    QTest::newRow("--layout long") << QStringList{"--layout", "long"} << ""
                                   << "(--layout wide statt long)";
    QTest::newRow("--expand az,questions") << QStringList{"--expand", "az,questions"} << ""
                                           << "(--expand keine statt az,questions)";
    QTest::newRow("--modifiers") << QStringList{} << "modifiers"
                                 << "(andere Modifikatoren (--modifiers))";
    QTest::newRow("a state of a later version") << QStringList{} << "later state"
                                                << "von einer neueren Version (3) geschrieben";
    QTest::newRow("a state of an earlier version")
        << QStringList{} << "earlier state"
        << "von einer älteren Version (1) geschrieben, die Wiederholungen anders erkannte";
}

// --resume continues only the run that wrote the file: any option that changes what is
// asked or how it is written refuses it with exit code 2, before a request, and leaves
// the file and its state as they were.
void TestBatchFiles::resumeRefusesAnotherRun() {
    QFETCH(QStringList, changed);
    QFETCH(QString, change);
    QFETCH(QString, message);
    const QString out = path("out");
    const QStringList keywords = keywordsOf(3);
    QString list = input(keywords);
    FakeService fake;
    fake.enqueue(Toolbar({"s-kw0"}));
    fake.enqueue(FakeService::reply(500, "Internal Server Error", ""));
    const QStringList first{"-q", "--host", fake.hostAndPort(), "--resume", "-o", "out.csv"};
    const Finished failed =
        Run(first + QStringList{list}, {}, QProcessEnvironment::systemEnvironment(), out);
    QCOMPARE(failed.code, 1);
    const QString state = out + "/out.csv" + StateSuffix;
    QCOMPARE(ReadAll(out + "/out.csv"), CsvHeader + Row(0, "kw0", "s-kw0"));
    const bool hadState = QFileInfo::exists(state);

    FakeService other;
    QStringList again = first + changed;
    if (change == "other host")
        again << "--host" << other.hostAndPort();
    else if (change == "more keywords")
        list = input(keywords + QStringList{"kw9"}, "mehr.txt");
    else if (change == "no state")
        QFile::remove(state);
    else if (change == "later state")
        QVERIFY(WriteAll(state, R"({"settings":{},"state":"suchfalke-batch-state","version":3})"
                                "\n"));
    else if (change == "earlier state")
        QVERIFY(WriteAll(state, R"({"settings":{},"state":"suchfalke-batch-state","version":1})"
                                "\n"));
    else if (change == "modifiers") {
        QVERIFY(WriteAll(out + "/mod.txt", "{} kaufen\n"));
        again << "--modifiers"
              << "mod.txt";
    }
    const QByteArray fileBefore = ReadAll(out + "/out.csv");
    const QByteArray stateBefore = ReadAll(state);
    fake.enqueue(Toolbar({"s-kw1"}));
    fake.enqueue(Toolbar({"s-kw2"}));
    const Finished refused =
        Run(again + QStringList{list}, {}, QProcessEnvironment::systemEnvironment(), out);
    QCOMPARE(refused.code, 2);
    QVERIFY(hadState);
    QVERIFY2(refused.err.startsWith("suchfalke-batch: Datei ") &&
                 refused.err.contains(message.toUtf8()) && refused.err.count('\n') == 1,
             refused.err.constData());
    QCOMPARE(fake.requests().size(), 2);
    QCOMPARE(other.requests().size(), 0);
    QCOMPARE(ReadAll(out + "/out.csv"), fileBefore);
    QCOMPARE(ReadAll(state), stateBefore);
    QCOMPARE(QFileInfo::exists(state), change != "no state");
}

// What does not change what is asked or how it is written may differ: pauses, tries,
// time-out, progress and the number of queries a run may ask. A complete file whose state
// went with the run that completed it is done: resuming it asks nothing.
void TestBatchFiles::resumeTakesTheSameRun() {
    const QString out = path("out");
    const QStringList keywords = keywordsOf(4);
    const QString list = input(keywords);
    FakeService fake;
    fake.enqueue(Toolbar({"s-kw0"}));
    const QStringList common{"--host", fake.hostAndPort(), "--resume", "-o", "out.csv", list};
    QCOMPARE(Run(QStringList{"-q", "--max-queries", "1"} + common, {},
                 QProcessEnvironment::systemEnvironment(), out)
                 .code,
             0);
    QVERIFY(QFileInfo::exists(out + "/out.csv" + StateSuffix));
    fake.enqueue(Toolbar({"s-kw1"}));
    fake.enqueue(Toolbar({"s-kw2"}));
    fake.enqueue(Toolbar({"s-kw3"}));
    const Finished resumed =
        Run(QStringList{"--delay", "50", "--retry", "3", "--timeout", "9", "--max-queries", "10"} +
                common,
            {}, QProcessEnvironment::systemEnvironment(), out);
    QCOMPARE(resumed.code, 0);
    QCOMPARE(ReadAll(out + "/out.csv"), expectedCsv(keywords));
    QCOMPARE(Queried(fake), keywords);
    QCOMPARE(Entries(out), QStringList{"out.csv"});

    const Finished again =
        Run(QStringList{"-q"} + common, {}, QProcessEnvironment::systemEnvironment(), out);
    QCOMPARE(again.code, 0);
    QCOMPARE(again.err, QByteArray());
    QCOMPARE(fake.requests().size(), 4);
    QCOMPARE(ReadAll(out + "/out.csv"), expectedCsv(keywords));
    QCOMPARE(Entries(out), QStringList{"out.csv"});
}

void TestBatchFiles::readmeRecipes_data() {
    // One letter a run of the crontab line: N the first run of a night, I the same but
    // stopped by a SIGTERM during its second request, A a later run of the same night.
    QTest::addColumn<QString>("runs");

    QTest::newRow("two nights") << "N N";
    QTest::newRow("a night interrupted, continued and done") << "I A A";
    QTest::newRow("an interrupted night, then the next night") << "I N";
}

// The crontab line of the README, run as cron runs it (sh -c, "\%" taken as "%") with the program
// and the date on PATH in the test's hands: every night collects into a file of its own, an
// interrupted night is continued by the next run of the same night, and a night that is done asks
// nothing more.
void TestBatchFiles::readmeRecipes() {
    QFETCH(QString, runs);
    const QString readme = qEnvironmentVariable("SUCHFALKE_SOURCE_DIR") + "/README.md";
    const QString text = QString::fromUtf8(ReadAll(readme));
    const qsizetype section = text.indexOf(QStringLiteral("\n## The batch program"));
    QVERIFY(section >= 0);
    const qsizetype end = text.indexOf(QStringLiteral("\n## "), section + 5);
    static const QRegularExpression cronLine(
        QStringLiteral("^    (?:\\S+\\s+){5}(suchfalke-batch .*)$"),
        QRegularExpression::MultilineOption);
    QStringList lines;
    for (const QRegularExpressionMatch& match :
         cronLine.globalMatch(text.mid(section, end - section)))
        lines.append(match.captured(1));
    QCOMPARE(lines.size(), 1);
    QString command = lines[0];
    // Where the README keeps its files, the test's folder.
    QVERIFY(command.contains(QStringLiteral("/srv/kw/")));
    command.replace(QStringLiteral("/srv/kw/"), path("kw") + u'/');
    QVERIFY(QDir().mkpath(path("kw")));
    // cron: "\%" is a "%", a "%" alone would end the command.
    QString shell;
    for (qsizetype i = 0; i < command.size(); ++i) {
        if (command[i] == u'\\' && i + 1 < command.size() && command[i + 1] == u'%') {
            shell += u'%';
            ++i;
        } else {
            QVERIFY2(command[i] != u'%', qPrintable(command));
            shell += command[i];
        }
    }

    // The program aimed at the test's service, the date the test's night.
    const QString bin = path("bin");
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(WriteAll(bin + "/suchfalke-batch", "#!/bin/sh\necho $$ > \"$TEST_PID\"\nexec '" +
                                                   QFile::encodeName(Path()) +
                                                   "' --host \"$TEST_HOST\" \"$@\"\n"));
    QVERIFY(WriteAll(bin + "/date", "#!/bin/sh\n[ \"$1\" = '+%F' ] && exec echo \"$TEST_DAY\"\n"
                                    "exec /bin/date \"$@\"\n"));
    for (const char* name : {"/suchfalke-batch", "/date"})
        QVERIFY(::chmod(QFile::encodeName(bin + name).constData(), 0755) == 0);

    const QStringList keywords = keywordsOf(5);
    QVERIFY(WriteAll(path("kw/seeds.txt"), keywords.join("\n").toLatin1() + "\n"));
    FakeService fake;
    QProcessEnvironment cron;
    cron.insert("PATH", bin + ":/usr/bin:/bin");
    cron.insert("HOME", m_dir->path());
    cron.insert("SHELL", "/bin/sh");
    cron.insert("LOGNAME", "root");
    cron.insert("TEST_HOST", fake.hostAndPort());
    cron.insert("TEST_PID", path("pid"));

    int day = 0;
    int answered = 0; // keywords of the night's file
    QStringList asked;
    for (const QString& run : runs.split(u' ')) {
        if (run != "A") {
            ++day;
            answered = 0;
        }
        const QString date = QStringLiteral("2026-05-%1").arg(day, 2, 10, QChar(u'0'));
        cron.insert("TEST_DAY", date);
        QProcess job;
        job.setProcessEnvironment(cron);
        job.setWorkingDirectory(m_dir->path());
        if (run == "I") {
            // The program gets a SIGTERM during its second request (as at a shutdown).
            enqueueAnswers(fake, keywords.mid(0, 1));
            fake.enqueueHold();
            job.start("/bin/sh", {"-c", shell});
            QVERIFY(fake.waitForRequests(int(asked.size()) + 2, 20000));
            ::kill(pid_t(ReadAll(path("pid")).trimmed().toInt()), SIGTERM);
            QVERIFY(job.waitForFinished(20000));
            QCOMPARE(job.exitStatus(), QProcess::NormalExit);
            QCOMPARE(job.exitCode(), 143);
            asked += keywords.mid(0, 2);
            answered = 1;
            const QString file = path("kw/kw-" + date + ".csv");
            QCOMPARE(ReadAll(file), CsvHeader + Row(0, "kw0", "s-kw0"));
            QVERIFY(QFileInfo::exists(file + StateSuffix));
            continue;
        }
        enqueueAnswers(fake, keywords.mid(answered));
        asked += keywords.mid(answered);
        job.start("/bin/sh", {"-c", shell});
        QVERIFY(job.waitForFinished(60000));
        QVERIFY2(job.exitStatus() == QProcess::NormalExit && job.exitCode() == 0,
                 job.readAllStandardError().constData());
        // Nothing on standard error: cron mails nothing for a good night.
        QCOMPARE(job.readAllStandardError(), QByteArray());
        answered = int(keywords.size());
        QCOMPARE(Queried(fake), asked);
    }

    QStringList expected;
    for (int d = 1; d <= day; ++d)
        expected << QStringLiteral("kw-2026-05-%1.csv").arg(d, 2, 10, QChar(u'0'));
    expected << "seeds.txt";
    if (runs.endsWith("I N"))
        expected.insert(1, QStringLiteral("kw-2026-05-01.csv") + StateSuffix);
    QCOMPARE(Entries(path("kw")), expected);
    for (int d = 1; d <= day; ++d) {
        const QByteArray bytes =
            ReadAll(path(QStringLiteral("kw/kw-2026-05-%1.csv").arg(d, 2, 10, QChar(u'0'))));
        if (runs.endsWith("I N") && d == 1)
            QCOMPARE(bytes, CsvHeader + Row(0, "kw0", "s-kw0"));
        else
            QCOMPARE(bytes, expectedCsv(keywords));
    }
}

QTEST_GUILESS_MAIN(TestBatchFiles)

#include "test_batch_files.moc"
