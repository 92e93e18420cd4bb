// The real program run by a second user, "nobody", whose project list it may write but
// not read: the list is never replaced. Driven through the X server, as that user meets it.
#include "support/FakeService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t Nobody = 65534;

bool xdotool(const QStringList& arguments, QByteArray* out = nullptr) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(10000))
        return false;
    if (out)
        *out = process.readAllStandardOutput().trimmed();
    return process.exitCode() == 0;
}

// The window whose title is exactly the given one, once it is shown.
QByteArray waitForWindow(const QString& title, int timeoutMs = 10000) {
    QByteArray id;
    (void)QTest::qWaitFor(
        [&] {
            QByteArray found;
            if (!xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}, &found))
                return false;
            id = found.split('\n').first();
            return !id.isEmpty();
        },
        timeoutMs);
    return id;
}

bool gone(const QByteArray& id) {
    return QTest::qWaitFor(
        [&] {
            return !xdotool({"getwindowname", QString::fromLatin1(id)});
        },
        5000);
}

} // namespace

class TestSecondUser : public QObject {
    Q_OBJECT
private slots:
    void unreadableListIsKept_data();
    void unreadableListIsKept();
};

void TestSecondUser::unreadableListIsKept_data() {
    QTest::addColumn<int>("runs");
    QTest::newRow("one run") << 1;
    QTest::newRow("two runs") << 2;
}

void TestSecondUser::unreadableListIsKept() {
    QFETCH(int, runs);
    if (::geteuid() != 0)
        QSKIP("needs root to start the program as another user");

    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString appDir = base.path() + "/programm";
    QVERIFY(QDir().mkpath(appDir + "/projekte"));
    QVERIFY(QFile::copy(QStringLiteral(SUCHFALKE_PROGRAM), appDir + "/suchfalke"));
    const QByteArray list = QFile::encodeName(appDir + "/projekte/projekte.txt");
    {
        QFile file(QString::fromLocal8Bit(list));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Alt\r\nBeh\r\n");
    }
    QCOMPARE(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
    for (const QString& path : {appDir, appDir + "/projekte", appDir + "/suchfalke"})
        QCOMPARE(::chown(QFile::encodeName(path).constData(), Nobody, Nobody), 0);
    QCOMPARE(::chown(list.constData(), Nobody, Nobody), 0);
    QCOMPARE(::chmod(list.constData(), 0200), 0);

    FakeService service;
    QProcess program;
    program.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
            ::_exit(126);
    });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", appDir);
    environment.remove("XDG_RUNTIME_DIR");
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(appDir);
    program.start(appDir + "/suchfalke", {"--host", service.hostAndPort()});
    QVERIFY(program.waitForStarted(5000));

    // Start-up: the reading error in a box of its own, then the window.
    QByteArray box = waitForWindow("suchfalke");
    QVERIFY2(!box.isEmpty(), program.readAllStandardError().constData());
    QVERIFY(xdotool({"windowfocus", "--sync", box}));
    QVERIFY(xdotool({"key", "Return"}));
    QVERIFY(gone(box));
    const QByteArray window = waitForWindow("Borvanti Suchfalke 0.1b");
    QVERIFY(!window.isEmpty());

    for (int run = 0; run < runs; ++run) {
        // Keywords into the list, Tab to "Analyse", Enter.
        QVERIFY(xdotool({"windowfocus", "--sync", window}));
        QVERIFY(xdotool({"mousemove", "--window", window, "100", "170", "click", "1"}));
        QVERIFY(xdotool({"type", "kaffee"}));
        QVERIFY(xdotool({"key", "Tab", "Return"}));
        box = waitForWindow("suchfalke");
        QVERIFY2(!box.isEmpty(), "no error box for the store step");
        QVERIFY(xdotool({"windowfocus", "--sync", box}));
        QVERIFY(xdotool({"key", "Return"}));
        QVERIFY(gone(box));
    }
    program.terminate();
    QVERIFY(program.waitForFinished(5000));

    // Nothing reached the service, nothing was written, the list is as it was.
    QCOMPARE(service.requests().size(), 0);
    QFile file(QString::fromLocal8Bit(list));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("Alt\r\nBeh\r\n"));
    QVERIFY(!QFile::exists(appDir + "/projekte/Projektname.txt"));
    QCOMPARE(QDir(appDir + "/projekte").entryList(QDir::Files | QDir::Hidden),
             QStringList{"projekte.txt"});
}

QTEST_GUILESS_MAIN(TestSecondUser)
#include "test_second_user.moc"
