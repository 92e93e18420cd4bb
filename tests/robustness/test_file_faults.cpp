// File faults met by the real window: a program directory where nothing can be created, a
// project list file that is a folder, files that cannot be read, a disk that fills up
// during a write, and an export read back by a spreadsheet reader. Every writer must leave
// the earlier file whole and report the described message; no reader may hang.
#include "core/files/AnsiCodePage.h"
#include "core/model/CellGrid.h"
#include "core/model/TextBox.h"
#include "core/results/Results.h"
#include "gui/Unit1.h"
#include "gui/widgets/TComboBox.h"
#include "gui/widgets/TMemo.h"
#include "gui/widgets/TStringGrid.h"
#include "support/FakeService.h"
#include "support/TestSupport.h"
#include "windowsupport/WindowSupport.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace TestSupport;

namespace {

const QString Title = QStringLiteral("Borvanti Suchfalke 0.1b");

bool isRoot() {
    return ::geteuid() == 0;
}

// The error names the file as the system does: the doubled separator of the built path
// becomes one.
QString creationError(const QString& path) {
    return QStringLiteral("Datei \"%1\" kann nicht erstellt werden. ").arg(QDir::cleanPath(path));
}

QString openingError(const QString& path) {
    return QStringLiteral("Datei %1 kann nicht ge\u00f6ffnet werden. ").arg(path);
}

// Every file below the folder with its bytes.
QMap<QString, QByteArray> filesBelow(const QString& folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        files.insert(QDir(folder).relativeFilePath(path),
                     file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)"));
    }
    return files;
}

// A small tmpfs for one test, unmounted when it goes, also when the test has failed.
class Tmpfs {
public:
    Tmpfs(const QString& folder, int kib) : m_folder(QFile::encodeName(folder)) {
        m_options = "size=" + QByteArray::number(kib) + "k,mode=0755";
        if (::mount("tmpfs", m_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    m_options.constData()) != 0)
            m_error = QString::fromLocal8Bit(std::strerror(errno));
        else
            m_mounted = true;
    }
    ~Tmpfs() {
        if (m_mounted && ::umount2(m_folder.constData(), 0) != 0)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool mounted() const { return m_mounted; }
    QString error() const { return m_error; }
    bool makeReadOnly() {
        return ::mount("tmpfs", m_folder.constData(), "tmpfs",
                       MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, m_options.constData()) == 0;
    }

private:
    QByteArray m_folder;
    QByteArray m_options;
    QString m_error;
    bool m_mounted = false;
};

// A folder where nothing can be created or written, nor anywhere below it: a read-only
// tmpfs for root, whom permissions do not stop, else the write permission of every folder
// and file taken away (and given back afterwards).
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder) : m_folder(folder) {
        if (isRoot())
            m_tmpfs = std::make_unique<Tmpfs>(folder, 256);
    }
    ~ReadOnlyFolder() {
        for (const QString& path : m_locked) {
            const bool folder = QFileInfo(path).isDir();
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner |
                                            (folder ? QFile::ExeOwner : QFile::Permissions()));
        }
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // Whether the folder can be made read-only here at all.
    QString problem() const {
        if (m_tmpfs && !m_tmpfs->mounted())
            return QStringLiteral("cannot mount a tmpfs: ") + m_tmpfs->error();
        return QString();
    }
    bool lock() {
        if (m_tmpfs)
            return m_tmpfs->makeReadOnly();
        QStringList paths;
        QDirIterator it(m_folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(it.next());
        paths.append(m_folder); // last, so that nothing below is locked out first
        for (const QString& path : paths) {
            const bool folder = QFileInfo(path).isDir();
            if (!QFile::setPermissions(path, QFile::ReadOwner |
                                                 (folder ? QFile::ExeOwner : QFile::Permissions())))
                return false;
            m_locked.append(path);
        }
        return true;
    }

private:
    QString m_folder;
    QStringList m_locked;
    std::unique_ptr<Tmpfs> m_tmpfs;
};

// Reading as someone who may not: root reads every file whatever its mode, so for root
// the thread gives up its file system rights (setfsuid clears them) while this lives.
class WithoutFileRights {
public:
    WithoutFileRights() {
        if (isRoot())
            ::setfsuid(65534);
    }
    ~WithoutFileRights() {
        if (isRoot())
            ::setfsuid(0);
    }
    WithoutFileRights(const WithoutFileRights&) = delete;
    WithoutFileRights& operator=(const WithoutFileRights&) = delete;
};

// A reader stuck in opening a FIFO waits for a writer for ever, and a writer for a reader.
// After a grace time this opens the other end (a reader's end stays open until the end, so
// that a released writer's text has somewhere to go), so the stuck side gets free and the
// test ends; whether it had to is the finding.
class FifoRelease {
public:
    enum Stuck { Reader, Writer };
    FifoRelease(const QString& fifo, int graceMs, Stuck stuck = Reader)
        : m_fifo(QFile::encodeName(fifo)) {
        m_thread = std::thread([this, graceMs, stuck] {
            std::unique_lock lock(m_mutex);
            if (m_done.wait_for(lock, std::chrono::milliseconds(graceMs),
                                [this] { return m_over; }))
                return;
            int kept = -1;
            while (!m_over) {
                const int mode = stuck == Reader ? O_WRONLY : O_RDONLY;
                const int fd = ::open(m_fifo.constData(), mode | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    m_released = true;
                    if (stuck == Writer && kept < 0)
                        kept = fd;
                    else
                        ::close(fd);
                }
                m_done.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_over; });
            }
            if (kept >= 0)
                ::close(kept);
        });
    }
    ~FifoRelease() { finish(); }

    // Stops the release; true when a reader or writer had to be released.
    bool finish() {
        {
            std::lock_guard lock(m_mutex);
            m_over = true;
        }
        m_done.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_released;
    }

private:
    QByteArray m_fifo;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_over = false;
    std::atomic<bool> m_released = false;
    std::thread m_thread;
};

// Fills the file system that holds the folder up to the last page, or leaves some pages.
bool fill(const QString& folder, int pagesLeft, QString* why) {
    QFile filler(folder + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *why = filler.errorString();
        return false;
    }
    const QByteArray page(4096, 'f');
    while (filler.write(page) == page.size()) {
    }
    const qint64 whole = filler.size() / 4096 * 4096;
    if (!filler.resize(qMax<qint64>(0, whole - qint64(pagesLeft) * 4096))) {
        *why = filler.errorString();
        return false;
    }
    return true;
}

QStringList storedRow(const CellGrid& grid, int row) {
    QStringList texts;
    for (int c = 0; c < 12; ++c)
        texts.append(grid.cell(c, row));
    return texts;
}

QStringList rowOf(int number, const QString& keyword, const QStringList& suggestions = {}) {
    QStringList row{QString::number(number), keyword};
    row += suggestions;
    while (row.size() < 12)
        row.append(QString());
    return row;
}

struct Session {
    ProgramDir dir;
    ShownBoxes boxes;
    FakeService service;
    std::unique_ptr<TForm1> form;

    void open() { form = MakeForm(service.hostAndPort()); }
    CellGrid& grid() const { return *form->StringGrid1->Cells(); }
    QString exportPath() const {
        return dir.appDir() + "/projekte/export/Projektname_" +
               Results::DateText(QDate::currentDate()) + ".csv";
    }
    void analyse(const QString& keywords, const QByteArray& reply) {
        SetKeywords(*form, keywords);
        service.enqueue(reply);
        form->Button3->click();
    }
    void exportResults() const { form->speichernCSV1->trigger(); }
};

// What a failed command must not have touched.
struct RunState {
    QList<QStringList> rows;
    int colCount = 0;
    QString caption;
    QString languageParam;
    qsizetype requests = 0;

    static RunState of(const Session& s) {
        RunState state;
        for (int r = 0; r < s.grid().rowCount(); ++r)
            state.rows.append(storedRow(s.grid(), r));
        state.colCount = s.grid().colCount();
        state.caption = s.form->windowTitle();
        state.languageParam = LanguageParam;
        state.requests = s.service.requests().size();
        return state;
    }
    bool operator==(const RunState&) const = default;
};

enum KeptFile { ProjectList, KeywordFile, DebugFile, CsvExport };
enum Target { Folder, Fifo, Socket, LinkToFifo, LinkToDevice, LinkToFolder, LinkToLinkToDevice };

const std::pair<const char*, int> KeptFiles[] = {{"project list", ProjectList},
                                                 {"keyword file", KeywordFile},
                                                 {"debug file", DebugFile},
                                                 {"CSV export", CsvExport}};

// The kept file's path as the program builds it.
QString keptPath(const Session& s, int file) {
    switch (file) {
    case ProjectList:
        return s.dir.appDir() + "/projekte/projekte.txt";
    case KeywordFile:
        return s.dir.appDir() + "/projekte/Projektname.txt";
    case DebugFile:
        return s.dir.appDir() + "/debug/tmp.txt";
    default:
        return s.exportPath();
    }
}

// The command that writes the kept file: an analysis run, or an export after one.
void writeKeptFile(Session& s, int file) {
    s.analyse("k", FakeService::toolbarReply({"neu"}));
    if (file == CsvExport)
        s.exportResults();
}

// The names in a folder, whatever they are.
QStringList namesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                  QDir::NoDotAndDotDot);
}

// A device node to link to. Root gets one of its own, a twin of /dev/null in the test's
// folder, so that even a writer that wrongly replaced the node could not harm the machine;
// others cannot make one, and cannot replace anything in /dev either.
QString deviceNode(const QString& folder) {
    if (!isRoot())
        return QStringLiteral("/dev/null");
    const QString node = folder + QStringLiteral("/null");
    if (::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        return QStringLiteral("/dev/null");
    return node;
}

// A listening-free socket file: bound, never listening, closed when this goes.
class SocketFile {
public:
    explicit SocketFile(const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(name.size()) >= sizeof(address.sun_path))
            return;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 &&
            ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~SocketFile() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;
    bool made() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

struct Node {
    mode_t mode = 0;
    ino_t inode = 0;
    dev_t device = 0;
    dev_t rdev = 0;
    bool operator==(const Node&) const = default;
    static Node at(const QString& path) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return {};
        return {st.st_mode, st.st_ino, st.st_dev, st.st_rdev};
    }
};

enum Setup { ProjekteIsAFile, DebugIsAFile, ReadOnlyProgramDir, ReadOnlyDebugFolder };
enum Command { Run, Export };

} // namespace

class TestFileFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nothingCanBeCreated_data();
    void nothingCanBeCreated();
    void projectListFileIsAFolder();
    void unreadableFile_data();
    void unreadableFile();
    void diskFillsDuringWrite_data();
    void diskFillsDuringWrite();
    void exportReadsBackAsWritten();
    void nonRegularFileIsLeftAlone_data();
    void nonRegularFileIsLeftAlone();
    void linkToRegularFileGoesOnWorking_data();
    void linkToRegularFileGoesOnWorking();
};

void TestFileFaults::nothingCanBeCreated_data() {
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("failing"); // the file whose creation fails, "" for the export

    QTest::newRow("projekte is a file: run")
        << int(ProjekteIsAFile) << int(Run) << "/projekte/projekte.txt";
    QTest::newRow("projekte is a file: export") << int(ProjekteIsAFile) << int(Export) << "";
    QTest::newRow("debug is a file: run") << int(DebugIsAFile) << int(Run) << "/debug/tmp.txt";
    QTest::newRow("read-only program directory: run")
        << int(ReadOnlyProgramDir) << int(Run) << "/projekte/projekte.txt";
    QTest::newRow("read-only program directory: export")
        << int(ReadOnlyProgramDir) << int(Export) << "";
    QTest::newRow("read-only debug folder: run")
        << int(ReadOnlyDebugFolder) << int(Run) << "/debug/tmp.txt";
}

void TestFileFaults::nothingCanBeCreated() {
    QFETCH(int, setup);
    QFETCH(int, command);
    QFETCH(QString, failing);

    Session s;
    std::unique_ptr<ReadOnlyFolder> readOnly;
    if (setup == ProjekteIsAFile)
        s.dir.write("projekte", "kein Ordner");
    if (setup == DebugIsAFile)
        s.dir.write("debug", "kein Ordner");
    if (setup == ReadOnlyProgramDir)
        readOnly = std::make_unique<ReadOnlyFolder>(s.dir.appDir());
    if (setup == ReadOnlyDebugFolder) {
        QVERIFY(QDir().mkpath(s.dir.path("debug")));
        readOnly = std::make_unique<ReadOnlyFolder>(s.dir.path("debug"));
    }
    if (readOnly && !readOnly->problem().isEmpty())
        QSKIP(qPrintable(readOnly->problem()));
    s.open();
    QCOMPARE(s.boxes.all().size(), 0);

    // Files of an earlier run and export, which the failing command must leave whole.
    if (readOnly) {
        s.analyse("vorher", FakeService::toolbarReply({"alt"}));
        s.exportResults();
        QCOMPARE(s.boxes.errors(), QStringList{});
        QVERIFY(readOnly->lock());
        s.boxes.clear();
    }
    QMap<QString, QByteArray> filesBefore = filesBelow(s.dir.appDir());
    s.form->Memo3->Lines()->setText("alt\r\n");
    const RunState before = RunState::of(s);

    const QByteArray reply = FakeService::toolbarReply({"neu"});
    if (command == Run)
        s.analyse("eins x", reply);
    else
        s.exportResults();

    const QString path = failing.isEmpty() ? s.exportPath() : s.dir.appDir() + failing;
    QCOMPARE(s.boxes.errors().size(), 1);
    QVERIFY2(s.boxes.errors().front().startsWith(creationError(path)),
             qPrintable(s.boxes.errors().front()));
    QVERIFY(s.boxes.errors().front().size() > creationError(path).size() + 1);
    QCOMPARE(s.boxes.informations(), QStringList{});

    QMap<QString, QByteArray> filesAfter = filesBelow(s.dir.appDir());
    if (command == Export) {
        QCOMPARE(ExportFile, path);
        QVERIFY(RunState::of(s) == before);
    } else if (failing == "/projekte/projekte.txt") {
        // The store step failed: only the collection was emptied and the scroll bars set.
        QVERIFY(RunState::of(s) == before);
        QVERIFY(s.form->Memo3->Lines()->text().isEmpty());
        QVERIFY(s.form->Memo2->Lines()->scrollBars());
    } else {
        // The debug file failed at the first keyword: its row stays the last one, without
        // suggestions; the buffer holds the reply and nothing was extracted.
        const int last = s.grid().rowCount() - 1;
        QCOMPARE(s.grid().rowCount(), before.rows.size());
        QCOMPARE(storedRow(s.grid(), last), rowOf(0, "eins x"));
        QCOMPARE(s.form->windowTitle(), before.caption);
        QCOMPARE(CurrentKeyword, QStringLiteral("eins+x"));
        QVERIFY(s.form->Memo3->Lines()->text().isEmpty());
        QVERIFY(s.form->Memo1->Lines()->text().contains("\r\n<CompleteSuggestion>\r\n"));
        // The store step had gone through.
        QCOMPARE(filesAfter.take("projekte/Projektname.txt"), QByteArray("eins x"));
        QCOMPARE(filesAfter.take("projekte/projekte.txt"), QByteArray("Projektname\r\n"));
        filesBefore.remove("projekte/Projektname.txt");
        filesBefore.remove("projekte/projekte.txt");
    }
    // Nothing else written, nothing left behind.
    QCOMPARE(filesAfter, filesBefore);
}

void TestFileFaults::projectListFileIsAFolder() {
    // "Exists" means a file: a folder of that name is no project list.
    Session s;
    QVERIFY(QDir().mkpath(s.dir.path("projekte/projekte.txt")));
    s.dir.write("projekte/projekte.txt/darin.txt", "bleibt");
    s.open();
    QCOMPARE(s.boxes.all().size(), 0);
    QCOMPARE(s.form->ComboBox1->count(), 0);
    QCOMPARE(s.form->windowTitle(), Title);

    // Storing cannot replace the folder; the run ends with the creation error.
    s.analyse("k", FakeService::toolbarReply({"x"}));
    const QString path = s.dir.appDir() + "/projekte/projekte.txt";
    QCOMPARE(s.boxes.errors().size(), 1);
    QVERIFY2(s.boxes.errors().front().startsWith(creationError(path)),
             qPrintable(s.boxes.errors().front()));
    QCOMPARE(s.dir.read("projekte/projekte.txt/darin.txt"), QByteArray("bleibt"));
    QCOMPARE(s.service.requests().size(), 0);
}

void TestFileFaults::unreadableFile_data() {
    QTest::addColumn<bool>("atStartUp"); // the project list at start-up, else "Laden"
    QTest::addColumn<bool>("fifo");      // a FIFO, else a file without read permission

    QTest::newRow("project list without read permission") << true << false;
    QTest::newRow("keyword file without read permission") << false << false;
    QTest::newRow("project list that is a FIFO") << true << true;
    QTest::newRow("keyword file that is a FIFO") << false << true;
}

void TestFileFaults::unreadableFile() {
    QFETCH(bool, atStartUp);
    QFETCH(bool, fifo);

    Session s;
    QVERIFY(QDir().mkpath(s.dir.path("projekte")));
    const QString relative = atStartUp ? "projekte/projekte.txt" : "projekte/Projektname.txt";
    const QString file = s.dir.path(relative);
    if (fifo) {
        QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0644) == 0);
    } else {
        s.dir.write(relative, "geheim\r\n");
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0) == 0);
    }
    // Someone without rights must still get as far as the file.
    for (const QString& folder : {s.dir.appDir() + "..", s.dir.appDir(), s.dir.path("projekte")})
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    if (!atStartUp)
        s.open();

    // Both readers fail with the opening error, the program goes on as it was.
    std::optional<FifoRelease> release;
    if (fifo)
        release.emplace(file, 3000);
    {
        WithoutFileRights reader;
        if (atStartUp) {
            s.open();
        } else {
            SetKeywords(*s.form, "bleibt\r\n");
            s.form->Button4->click();
        }
    }
    if (release) {
        const bool released = release->finish();
        QVERIFY2(!released, "the reader waited for a writer of the FIFO");
    }

    const QString path = s.dir.appDir() + "/" + relative;
    QCOMPARE(s.boxes.errors().size(), 1);
    QVERIFY2(s.boxes.errors().front().startsWith(openingError(path)),
             qPrintable(s.boxes.errors().front()));
    // The system's reason follows.
    QVERIFY(s.boxes.errors().front().size() > openingError(path).size() + 1);
    if (atStartUp) {
        QCOMPARE(s.form->ComboBox1->count(), 0);
        QCOMPARE(s.form->windowTitle(), Title);
    } else {
        QCOMPARE(s.form->Memo2->Lines()->text(), QStringLiteral("bleibt\r\n"));
    }
}

void TestFileFaults::diskFillsDuringWrite_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("pagesLeft"); // free pages left on the full disk
    QTest::addColumn<QString>("failing");

    // Nothing left: the first file of the run, the project list, cannot be written.
    QTest::newRow("project list") << int(Run) << 0 << "projekte/projekte.txt";
    QTest::newRow("CSV export") << int(Export) << 0 << "";
    // Room for the two small project files, not for the large reply.
    QTest::newRow("debug file") << int(Run) << 2 << "debug/tmp.txt";
}

void TestFileFaults::diskFillsDuringWrite() {
    QFETCH(int, command);
    QFETCH(int, pagesLeft);
    QFETCH(QString, failing);

    if (!isRoot())
        QSKIP("mounting the small tmpfs that fills up needs root");
    Session s;
    Tmpfs disk(s.dir.appDir(), 256);
    if (!disk.mounted())
        QSKIP(qPrintable("cannot mount a tmpfs: " + disk.error()));
    s.open();

    // The earlier files: a run and its export.
    s.analyse("vorher", FakeService::toolbarReply({"alt"}));
    s.exportResults();
    QCOMPARE(s.boxes.errors(), QStringList{});
    s.boxes.clear();
    QString why;
    QVERIFY2(fill(s.dir.appDir(), pagesLeft, &why), qPrintable(why));
    QMap<QString, QByteArray> filesBefore = filesBelow(s.dir.appDir());
    const RunState before = RunState::of(s);

    // 40 KB of suggestions, ten pages of debug file.
    QStringList many;
    for (int i = 0; i < 400; ++i)
        many.append(QStringLiteral("vorschlag %1 mit etwas Text").arg(i, 3, 10, QChar(u'0')));
    if (command == Run)
        s.analyse("neu", FakeService::toolbarReply(many));
    else
        s.exportResults();

    // Every earlier file whole, no piece of a new one left behind; with room for them, the
    // two small project files of the run were written before the debug file failed.
    QMap<QString, QByteArray> filesAfter = filesBelow(s.dir.appDir());
    if (failing == "debug/tmp.txt") {
        QCOMPARE(filesAfter.take("projekte/projekte.txt"), QByteArray("Projektname\r\n"));
        QCOMPARE(filesAfter.take("projekte/Projektname.txt"), QByteArray("neu"));
        filesBefore.remove("projekte/projekte.txt");
        filesBefore.remove("projekte/Projektname.txt");
    }
    QCOMPARE(filesAfter, filesBefore);

    QCOMPARE(s.boxes.errors(), QStringList{"Stream-Schreibfehler."});
    QCOMPARE(s.boxes.informations(), QStringList{});
    if (failing == "debug/tmp.txt") {
        // A failure at the first keyword: its row stays the last one, the buffer holds the
        // reply, nothing was extracted.
        QCOMPARE(storedRow(s.grid(), s.grid().rowCount() - 1), rowOf(0, "neu"));
        QCOMPARE(s.grid().rowCount(), before.rows.size());
        QVERIFY(s.form->Memo1->Lines()->text().contains("vorschlag 399"));
        QVERIFY(s.form->Memo3->Lines()->text().isEmpty());
    } else {
        QVERIFY(RunState::of(s) == before);
    }
    if (command == Export)
        QCOMPARE(ExportFile, s.exportPath());
}

void TestFileFaults::exportReadsBackAsWritten() {
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty())
        QSKIP("python3 is not installed");

    // Suggestions for queries in other scripts carry look-alikes of CSV syntax, which the
    // code page writes as the plain characters: a full-width comma as ",", a modifier
    // letter double prime as a double quote.
    const QStringList suggestions{u"kaffee\uff0ctee"_qs, u"\u02bazitat\u02ba"_qs,
                                  u"preis \u201e5\u201c, neu"_qs, "danach"};
    Session s;
    s.open();
    s.analyse("k", FakeService::toolbarReply(suggestions));
    s.exportResults();
    QCOMPARE(s.boxes.errors(), QStringList{});

    QProcess reader;
    reader.start(python, {"-c",
                          "import csv, json, sys\n"
                          "with open(sys.argv[1], newline='', encoding='cp1252') as f:\n"
                          "    sys.stdout.write(json.dumps(list(csv.reader(f))))\n",
                          s.exportPath()});
    QVERIFY(reader.waitForFinished(30000));
    QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
    const QJsonArray rows = QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
    QCOMPARE(rows.size(), 3);
    QStringList read;
    for (const QJsonValue& cell : rows[1].toArray())
        read.append(cell.toString());

    // What a spreadsheet shows is what the file holds: every text as the code page wrote it.
    QStringList written;
    for (const QString& cell : rowOf(0, "k", suggestions))
        written.append(AnsiCodePage::Decode(AnsiCodePage::Encode(cell)));
    QCOMPARE(read, written);
}

void TestFileFaults::nonRegularFileIsLeftAlone_data() {
    QTest::addColumn<int>("file");
    QTest::addColumn<int>("target");

    const std::pair<const char*, int> targets[] = {
        {"folder", Folder},
        {"FIFO", Fifo},
        {"socket", Socket},
        {"link to a FIFO", LinkToFifo},
        {"link to a device", LinkToDevice},
        {"link to a folder", LinkToFolder},
        {"link to a link to a device", LinkToLinkToDevice}};
    for (const auto& [fileName, file] : KeptFiles)
        for (const auto& [targetName, target] : targets)
            QTest::addRow("%s is a %s", fileName, targetName) << file << target;
}

void TestFileFaults::nonRegularFileIsLeftAlone() {
    QFETCH(int, file);
    QFETCH(int, target);

    Session s;
    for (const char* folder : {"projekte/export", "debug", "anderswo"})
        QVERIFY(QDir().mkpath(s.dir.path(folder)));
    s.open();
    const QString path = keptPath(s, file);
    const QString elsewhere = s.dir.path("anderswo");

    // What stands at the file's name, or at the end of its links: it must stay as it is.
    const bool link = target >= LinkToFifo;
    QString thing = link ? elsewhere + "/ziel" : path;
    std::unique_ptr<SocketFile> socket;
    switch (target) {
    case Folder:
    case LinkToFolder:
        QVERIFY(QDir().mkpath(thing));
        s.dir.write(QDir(s.dir.appDir()).relativeFilePath(thing) + "/darin.txt", "bleibt");
        break;
    case Fifo:
    case LinkToFifo:
        QVERIFY(::mkfifo(QFile::encodeName(thing).constData(), 0644) == 0);
        break;
    case Socket:
        socket = std::make_unique<SocketFile>(thing);
        if (!socket->made())
            QSKIP("cannot bind a socket file at the kept file's path");
        break;
    default:
        thing = deviceNode(elsewhere);
        break;
    }
    QString linkTarget = thing;
    if (target == LinkToLinkToDevice) {
        linkTarget = elsewhere + "/zwischen";
        QVERIFY(QFile::link(thing, linkTarget));
    }
    if (link)
        QVERIFY(QFile::link(linkTarget, path));
    const Node before = Node::at(thing);
    const QStringList namesBefore = namesIn(QFileInfo(path).path());
    const QStringList elsewhereBefore = namesIn(elsewhere);

    const bool fifo = target == Fifo || target == LinkToFifo;
    std::optional<FifoRelease> release;
    if (fifo)
        release.emplace(thing, 3000, FifoRelease::Writer);
    writeKeptFile(s, file);
    if (release) {
        const bool released = release->finish();
        QVERIFY2(!released, "the writer waited for a reader of the FIFO");
    }

    QCOMPARE(s.boxes.errors().size(), 1);
    QVERIFY2(s.boxes.errors().front().startsWith(creationError(path)),
             qPrintable(s.boxes.errors().front()));
    QVERIFY(s.boxes.errors().front().size() > creationError(path).size() + 1);
    QCOMPARE(s.boxes.informations(), QStringList{});

    // Untouched: the same node, the links as they were, nothing put beside it.
    QVERIFY(Node::at(thing) == before);
    if (link)
        QCOMPARE(QFile::symLinkTarget(path), QFileInfo(linkTarget).absoluteFilePath());
    // Beside the keyword file, the run's first step wrote the project list.
    QStringList namesAfter = namesIn(QFileInfo(path).path());
    if (file == KeywordFile)
        namesAfter.removeOne("projekte.txt");
    QCOMPARE(namesAfter, namesBefore);
    QCOMPARE(namesIn(elsewhere), elsewhereBefore);
    if (target == Folder || target == LinkToFolder)
        QCOMPARE(namesIn(thing), QStringList{"darin.txt"});
    QVERIFY(S_ISCHR(Node::at("/dev/null").mode));
    // The run stops at the file: no request when a project file failed.
    if (file == ProjectList || file == KeywordFile)
        QCOMPARE(s.service.requests().size(), 0);
}

void TestFileFaults::linkToRegularFileGoesOnWorking_data() {
    QTest::addColumn<int>("file");
    for (const auto& [name, file] : KeptFiles)
        QTest::newRow(name) << file;
}

void TestFileFaults::linkToRegularFileGoesOnWorking() {
    QFETCH(int, file);

    Session s;
    for (const char* folder : {"projekte/export", "debug", "anderswo"})
        QVERIFY(QDir().mkpath(s.dir.path(folder)));
    s.open();
    const QString path = keptPath(s, file);
    const QString target = s.dir.path("anderswo/ziel.txt");
    const QByteArray old(200, 'a');
    s.dir.write("anderswo/ziel.txt", old);
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
    QVERIFY(QFile::link(target, path));

    writeKeptFile(s, file);

    QCOMPARE(s.boxes.errors(), QStringList{});
    // Still the link, its target replaced whole, with the target's permissions.
    QCOMPARE(QFile::symLinkTarget(path), target);
    const QByteArray written = s.dir.read("anderswo/ziel.txt");
    QVERIFY(!written.contains(old.left(20)));
    if (file == ProjectList)
        QCOMPARE(written, QByteArray("Projektname\r\n"));
    if (file == KeywordFile)
        QCOMPARE(written, QByteArray("k"));
    if (file == DebugFile || file == CsvExport)
        QVERIFY2(written.contains("neu"), written.constData());
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(target).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    QCOMPARE(namesIn(s.dir.path("anderswo")), QStringList{"ziel.txt"});
}

QTEST_MAIN(TestFileFaults)
#include "test_file_faults.moc"
