// The program as installed: `cmake --install` into a prefix of the user's choice (with a
// space and an umlaut in it), the launcher on the PATH, the desktop entry and the icon, and
// the installed executable started through its launcher, offscreen, from another folder:
// its program directory is its own folder, and a run's files land there and stay through
// a reinstall. Without a display it says so in one German line.
#include "core/app/DesktopSession.h"
#include "core/results/Results.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <map>

namespace {

// Defaults of -1 and crashed mean a process that never finished reads as failed; runProgram
// overwrites them only after a normal wait.
struct Finished {
    int exitCode = -1;
    bool crashed = true;
    QByteArray out;
    QByteArray err;
};

// Runs the program with exactly the given environment, in workingFolder when one is given, and
// waits up to timeoutMs (two minutes by default). On timeout it kills the process and returns the
// defaults with err starting "did not finish: ", so every caller's exit check fails and the
// message shows why.
Finished runProgram(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& environment, const QString& workingFolder = {},
                    int timeoutMs = 120000) {
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    process.start(program, arguments);
    Finished result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits again after kill so the process has ended before its error output is read and the
        // QProcess is destroyed.
        process.waitForFinished();
        result.err = "did not finish: " + process.readAllStandardError();
        return result;
    }
    result.exitCode = process.exitCode();
    // Derived from the exit status, not the code, so a process ended by a signal counts as crashed
    // even when exitCode reads 0.
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// An unopenable file gives "<missing>" rather than an empty array, so an existing empty file
// (expected for Installtest.txt) stays distinguishable from an absent one, and failed comparisons
// print the marker.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The environment of a desktop session's child, without any display.
QProcessEnvironment environmentWithoutDisplay() {
    // Starts from this test's own environment; QT_QPA_GENERIC_PLUGINS is removed too, so the
    // driver plugin loads only where filesLandInTheProgramFolder inserts it again.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE",
                             "QT_QPA_GENERIC_PLUGINS"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

// The value of a key of the desktop entry's main group.
QString entryValue(const QString& entry, const QString& key) {
    // The first line starting with "key=" anywhere in the text wins, with no trimming, so "Type =
    // Application" would not match; no such line gives an empty string.
    for (const QString& line : entry.split(u'\n'))
        if (line.startsWith(key + u'='))
            return line.mid(key.size() + 1);
    return QString();
}

// The one argument of an Exec value: its string escapes, its quotes, its escapes inside.
QString execProgram(const QString& exec) {
    // First pass undoes the string escapes: a backslash is dropped and the next character kept as
    // it is. A lone trailing backslash is kept. Example: the text "/a\\$b" in quotes becomes
    // "/a\$b" here, then "/a$b" after the second pass.
    QString unescaped;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        if (exec[i] == u'\\' && i + 1 < exec.size())
            ++i;
        unescaped.append(exec[i]);
    }
    // The marker can never equal program(), so the QCOMPARE in desktopEntry fails and shows the
    // raw value.
    if (!unescaped.startsWith(u'"') || !unescaped.endsWith(u'"'))
        return QStringLiteral("<not quoted: %1>").arg(unescaped);
    unescaped = unescaped.mid(1, unescaped.size() - 2);
    QString program;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        if (unescaped[i] == u'\\' && i + 1 < unescaped.size())
            ++i;
        else if (unescaped[i] == u'%' && i + 1 < unescaped.size() && unescaped[i + 1] == u'%')
            ++i;
        program.append(unescaped[i]);
    }
    return program;
}

} // namespace

// QtTest runs the slots in declaration order after initTestCase installs once into m_prefix.
// layout and withoutDisplay expect only the two executables in the program folder, so they rely on
// running before filesLandInTheProgramFolder creates its project files.
class TestInstall : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void layout();
    void desktopEntry();
    void withoutDisplay_data();
    void withoutDisplay();
    void missingDisplay_data();
    void missingDisplay();
    void filesLandInTheProgramFolder();

private:
    bool install(QString* why) const;
    QString programFolder() const { return m_prefix + QStringLiteral("/share/suchfalke"); }
    QString program() const { return programFolder() + QStringLiteral("/suchfalke"); }
    QString launcher() const { return m_prefix + QStringLiteral("/bin/suchfalke"); }

    // The prefix lives inside this temporary folder and goes away with it when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    QString m_prefix;
};

// Installs the build folder into m_prefix with the test's own environment; why receives the
// combined output for the failure message, and only a normal exit with code 0 counts as success.
bool TestInstall::install(QString* why) const {
    const Finished done =
        runProgram(QStringLiteral(SUCHFALKE_CMAKE),
                   {QStringLiteral("--install"), QStringLiteral(SUCHFALKE_BUILD_DIR),
                    QStringLiteral("--prefix"), m_prefix},
                   QProcessEnvironment::systemEnvironment());
    *why = QString::fromLocal8Bit(done.out + done.err);
    return !done.crashed && done.exitCode == 0;
}

void TestInstall::initTestCase() {
    QVERIFY(m_dir.isValid());
    // Spaces and a non-ASCII character in the prefix exercise quoting in the Exec line and local
    // 8-bit path encoding.
    m_prefix = m_dir.path() + QStringLiteral("/Pr\u00e4fix mit Leerzeichen");
    QString why;
    QVERIFY2(install(&why), qPrintable(why));
}

void TestInstall::layout() {
    const QFileInfo installed(program());
    QVERIFY(installed.isFile());
    QVERIFY(installed.isExecutable());
    // Nothing of the program's own data yet; the folder is the user's to write.
    QCOMPARE(QDir(programFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{"suchfalke", "suchfalke-batch"}));
    QVERIFY(QFileInfo(programFolder()).isWritable());

    // The launcher: a relative link, so that the prefix can move.
    const QFileInfo link(launcher());
    QVERIFY(link.isSymLink());
    // symLinkTarget resolves the link to an absolute path; whether the link text itself is
    // relative is checked separately below.
    QCOMPARE(QFile::symLinkTarget(launcher()), QFileInfo(program()).absoluteFilePath());
    // read_symlink returns the stored link text unresolved; encodeName gives the local bytes of
    // the non-ASCII path.
    QVERIFY(
        !std::filesystem::read_symlink(QFile::encodeName(launcher()).toStdString()).is_absolute());
    // The batch program beside it, with a launcher of its own.
    const QString batchLauncher =
        QFileInfo(launcher()).absolutePath() + QStringLiteral("/suchfalke-batch");
    QVERIFY(QFileInfo(batchLauncher).isSymLink());
    QCOMPARE(QFile::symLinkTarget(batchLauncher),
             QFileInfo(programFolder() + QStringLiteral("/suchfalke-batch")).absoluteFilePath());

    // The batch program's manual, where man looks below the prefix.
    QVERIFY(QFileInfo(m_prefix + QStringLiteral("/share/man/man1/suchfalke-batch.1")).isFile());

    // A missing or unreadable file leaves the image null.
    const QImage icon(m_prefix + QStringLiteral("/share/icons/hicolor/32x32/apps/suchfalke.png"));
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.size(), QSize(32, 32));
}

void TestInstall::desktopEntry() {
    const QString path = m_prefix + QStringLiteral("/share/applications/suchfalke.desktop");
    const QString entry = QString::fromUtf8(bytesOf(path));
    QVERIFY2(entry.startsWith(QStringLiteral("[Desktop Entry]\n")), qPrintable(entry));
    QCOMPARE(entryValue(entry, "Type"), QStringLiteral("Application"));
    QCOMPARE(entryValue(entry, "Icon"), QStringLiteral("suchfalke"));
    // The Exec line must name the installed program itself, not the launcher in bin.
    QCOMPARE(execProgram(entryValue(entry, "Exec")), program());

    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    // Skipping marks the rest of this slot skipped; the checks above have already run.
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed (bash scripts/install-deps.sh --test)");
    const Finished checked =
        runProgram(validator, {path}, QProcessEnvironment::systemEnvironment());
    QVERIFY2(!checked.crashed && checked.exitCode == 0, checked.out + checked.err);
    // Not even a hint or a warning.
    QCOMPARE(checked.out + checked.err, QByteArray());
}

void TestInstall::withoutDisplay_data() {
    QTest::addColumn<QString>("display"); // "" for none
    QTest::addColumn<QString>("line");

    // Every variable looks unset, matching the environment the program gets in the first row; the
    // expected lines come from DesktopSession rather than written-out text.
    const auto env = [](const char*) { return QString(); };
    QTest::newRow("no display") << "" << DesktopSession::MissingDisplay({"suchfalke"}, env);
    // A local display number nobody serves: the attempt stays on this machine.
    QTest::newRow("display not reachable")
        << ":4711" << DesktopSession::UnreachableDisplay(QStringLiteral(":4711"));
}

void TestInstall::withoutDisplay() {
    QFETCH(QString, display);
    QFETCH(QString, line);

    QProcessEnvironment environment = environmentWithoutDisplay();
    if (!display.isEmpty())
        environment.insert("DISPLAY", display);
    // The working folder is the temporary folder, not the program folder, so any file a failed
    // start wrote would have to appear there or in the program folder.
    const Finished done = runProgram(launcher(), {}, environment, m_dir.path());
    QVERIFY(!done.crashed);
    QCOMPARE(done.exitCode, 1);
    // Exactly one line on standard error and nothing on standard output.
    QCOMPARE(QString::fromLocal8Bit(done.err), line + u'\n');
    QCOMPARE(done.out, QByteArray());
    // Guards both rows against an expected line that is empty or lacks the German opening.
    QVERIFY(line.startsWith(QStringLiteral("Suchfalke kann nicht starten: ")));
    // A failed start leaves the program folder as installed.
    QCOMPARE(QDir(programFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{"suchfalke", "suchfalke-batch"}));
}

void TestInstall::missingDisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<bool>("missing");

    QTest::newRow("nothing set") << QStringList{"suchfalke"} << QStringList{} << true;
    QTest::newRow("X display") << QStringList{"suchfalke"} << QStringList{"DISPLAY=:0"} << false;
    QTest::newRow("Wayland display")
        << QStringList{"suchfalke"} << QStringList{"WAYLAND_DISPLAY=wayland-0"} << false;
    QTest::newRow("empty DISPLAY") << QStringList{"suchfalke"} << QStringList{"DISPLAY="} << true;
    QTest::newRow("offscreen chosen")
        << QStringList{"suchfalke"} << QStringList{"QT_QPA_PLATFORM=offscreen"} << false;
    QTest::newRow("xcb chosen") << QStringList{"suchfalke"} << QStringList{"QT_QPA_PLATFORM=xcb"}
                                << true;
    QTest::newRow("xcb with options")
        << QStringList{"suchfalke"} << QStringList{"QT_QPA_PLATFORM=xcb:nomitshm"} << true;
    QTest::newRow("wayland, then offscreen")
        << QStringList{"suchfalke"} << QStringList{"QT_QPA_PLATFORM=wayland;offscreen"} << false;
    QTest::newRow("-platform offscreen")
        << QStringList{"suchfalke", "-platform", "offscreen"} << QStringList{} << false;
    QTest::newRow("-platform xcb over offscreen")
        << QStringList{"suchfalke", "-platform", "xcb"} << QStringList{"QT_QPA_PLATFORM=offscreen"}
        << true;
}

void TestInstall::missingDisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(bool, missing);

    std::map<QString, QString> values;
    for (const QString& entry : environment)
        values[entry.section(u'=', 0, 0)] = entry.section(u'=', 1);
    // Absent and empty variables both read as an empty string, which is why "empty DISPLAY"
    // expects the same as "nothing set".
    const QString line = DesktopSession::MissingDisplay(arguments, [&](const char* name) {
        const auto found = values.find(QString::fromLatin1(name));
        return found == values.end() ? QString() : found->second;
    });
    // A non-empty line means the display counts as missing.
    QCOMPARE(!line.isEmpty(), missing);
    QVERIFY(!line.contains(u'\n'));
}

// The driver plugin, named by QT_QPA_GENERIC_PLUGINS and found under QT_PLUGIN_PATH, operates the
// offscreen window and writes its report to the path given by SUCHFALKE_DRIVER_REPORT.
void TestInstall::filesLandInTheProgramFolder() {
    // Started through the launcher on the PATH, from a folder of its own.
    const QString elsewhere = m_dir.path() + QStringLiteral("/anderswo");
    QVERIFY(QDir().mkpath(elsewhere));
    const QString report = m_dir.path() + QStringLiteral("/report.json");
    QProcessEnvironment environment = environmentWithoutDisplay();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QT_PLUGIN_PATH", QStringLiteral(SUCHFALKE_DRIVER_PLUGINS));
    environment.insert("QT_QPA_GENERIC_PLUGINS", "suchfalkedriver");
    environment.insert("SUCHFALKE_DRIVER_REPORT", report);
    const Finished done = runProgram(launcher(), {}, environment, elsewhere);
    QVERIFY2(!done.crashed, done.err.constData());
    // The driver ends the program through its quit action; exit code 3 means the window's controls
    // were not found.
    QCOMPARE(done.exitCode, 0);

    // A missing report reads as "<missing>", which does not parse, so the object is empty and
    // "found" is false, with the raw bytes in the message.
    const QJsonObject result = QJsonDocument::fromJson(bytesOf(report)).object();
    QVERIFY2(result.value("found").toBool(), bytesOf(report).constData());
    // The window carries the program's icon, one image of 32 x 32.
    QCOMPARE(result.value("iconSizes").toArray(), QJsonArray{"32x32"});
    const QJsonArray boxes = result.value("boxes").toArray();
    // Exactly one message box, the export's information box; any extra box would be an unexpected
    // warning or error.
    QCOMPARE(boxes.size(), 1);
    // The information box names the export by the path as built from the program folder.
    const QString exportName =
        QStringLiteral("Installtest_") + Results::DateText(QDate::currentDate()) + ".csv";
    // The expected text keeps the doubled slash after the program folder exactly as the program
    // builds it.
    QCOMPARE(boxes[0].toObject().value("text").toString(),
             QStringLiteral("Analyseergebnisse unter: ") + programFolder() +
                 QStringLiteral("//projekte/export/") + exportName +
                 QStringLiteral(" gespeichert..."));

    // Reads the three files afresh on each call so their contents can be compared before and after
    // the reinstall.
    const auto stored = [this, exportName] {
        return std::map<QString, QByteArray>{
            {"projekte/projekte.txt", bytesOf(programFolder() + "/projekte/projekte.txt")},
            {"projekte/Installtest.txt", bytesOf(programFolder() + "/projekte/Installtest.txt")},
            {"export", bytesOf(programFolder() + "/projekte/export/" + exportName)}};
    };
    const auto files = stored();
    // The project list holds the typed name with a CRLF ending; the project's own file exists but
    // is empty because the keyword list was empty.
    QCOMPARE(files.at("projekte/projekte.txt"), QByteArray("Installtest\r\n"));
    QCOMPARE(files.at("projekte/Installtest.txt"), QByteArray());
    QVERIFY2(files.at("export").startsWith("Nummer,Original-KW,"), files.at("export").constData());
    // Nothing lands in the working folder the program was started from.
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});

    // A new build installed over it keeps them.
    QString why;
    QVERIFY2(install(&why), qPrintable(why));
    // Every file keeps identical bytes through the reinstall; a deleted one would read as
    // "<missing>" and differ.
    QVERIFY(stored() == files);
}

// The test itself needs no GUI application; the program's windows run only in the child processes.
QTEST_GUILESS_MAIN(TestInstall)
#include "test_install.moc"
