// Projects: the project list, the keyword files, "Laden" and the completion of names.
#include "core/model/CellGrid.h"
#include "core/model/TextBox.h"
#include "core/projects/Projects.h"
#include "gui/Unit1.h"
#include "gui/shell/TApplication.h"
#include "gui/widgets/TComboBox.h"
#include "gui/widgets/TMemo.h"
#include "gui/widgets/TStringGrid.h"
#include "support/FakeService.h"
#include "support/TestSupport.h"
#include "windowsupport/WindowSupport.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocalServer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// One program directory with a window in it; runs go to a local fake service, so a
// run over keywords touches no network.
class Session {
public:
    explicit Session(bool open = true) {
        if (open)
            this->open();
    }

    void open() { form = MakeForm(service.hostAndPort()); }

    QStringList items() const {
        QStringList list;
        for (int i = 0; i < form->ComboBox1->count(); ++i)
            list.append(form->ComboBox1->itemText(i));
        return list;
    }
    QString name() const { return form->ComboBox1->currentText(); }
    void setName(const QString& name) const { form->ComboBox1->setEditText(name); }
    QString keywords() const { return form->Memo2->Lines()->text(); }

    // "Analyse" over the given keyword list; every keyword gets an empty answer.
    void run(const QString& keywords) {
        SetKeywords(*form, keywords);
        for (qsizetype i = 0; i < form->Memo2->Lines()->lineCount(); ++i)
            service.enqueue(FakeService::toolbarReply({}));
        form->Button3->click();
    }
    void load() const { form->Button4->click(); }

    // The name box as the user types into it: the line edit takes its completer's
    // signals only while it has the focus.
    QLineEdit* typing() const {
        form->show();
        form->activateWindow();
        form->ComboBox1->setFocus();
        if (!QTest::qWaitForWindowActive(form.get()) || !form->ComboBox1->lineEdit()->hasFocus())
            return nullptr;
        return form->ComboBox1->lineEdit();
    }

    // The run went past the store step.
    bool runWentOn() const {
        return !LanguageParam.isEmpty() || !form->StringGrid1->Cells()->cell(0, 0).isEmpty();
    }

    void mkdir(const QString& relative) const { QVERIFY(QDir().mkpath(dir.path(relative))); }

    ProgramDir dir;
    ShownBoxes boxes;
    FakeService service;
    std::unique_ptr<TForm1> form;
};

QString refusedReserved(const QString& shown) {
    return QStringLiteral("Der Projektname \"%1\" ist nicht zulässig, weil unter diesem Namen "
                          "die Projektliste gespeichert wird.")
        .arg(shown);
}

QString refusedFileName(const QString& shown) {
    return QStringLiteral("Der Projektname \"%1\" ist als Dateiname nicht zulässig. Er darf "
                          "weder \"/\" noch ein Nullzeichen enthalten und nicht \".\" oder "
                          "\"..\" lauten.")
        .arg(shown);
}

QString refusedControl(const QString& shown) {
    return QStringLiteral("Der Projektname \"%1\" ist als Dateiname nicht zulässig. Er darf "
                          "keine Zeilenumbrüche, Tabulatoren oder anderen Steuerzeichen "
                          "enthalten.")
        .arg(shown);
}

// Files as another user sees them: root may read every file whatever its mode, so for
// root the thread takes the file system rights of "nobody" while this lives.
class AsNobody {
public:
    AsNobody() {
        if (::geteuid() == 0)
            ::setfsuid(Nobody);
    }
    ~AsNobody() {
        if (::geteuid() == 0)
            ::setfsuid(0);
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;
    static constexpr uid_t Nobody = 65534;
};

QStringList entriesOf(const QString& path) {
    return QDir(path).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden, QDir::Name);
}

} // namespace

class TestProjects : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void removeDuplicates_data();
    void removeDuplicates();
    void removeDuplicatesAsPasses_data();
    void removeDuplicatesAsPasses();
    void removeDuplicatesLongList();
    void firstStart();
    void startupLoadsListVerbatim_data();
    void startupLoadsListVerbatim();
    void startupReadFailure();
    void storeAndLoad_data();
    void storeAndLoad();
    void storeCleansList_data();
    void storeCleansList();
    void repeatedNameReplacesKeywordFile();
    void substitutedNameAfterRestart();
    void completion_data();
    void completion();
    void enterAddsNoItem();
    void loadReadsForeignFile_data();
    void loadReadsForeignFile();
    void loadChangesNothing_data();
    void loadChangesNothing();
    void loadOpeningFailure();
    void refusedNames_data();
    void refusedNames();
    void unreadListIsNeverReplaced_data();
    void unreadListIsNeverReplaced();
    void writeFailure_data();
    void writeFailure();
};

void TestProjects::removeDuplicates_data() {
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("empty") << QStringList() << QStringList();
    QTest::newRow("one") << QStringList{"a"} << QStringList{"a"};
    QTest::newRow("two equal") << QStringList{"a", "a"} << QStringList{"a"};
    QTest::newRow("first occurrence keeps its place")
        << QStringList{"b", "a", "b", "c", "a"} << QStringList{"b", "a", "c"};
    QTest::newRow("all the same") << QStringList{"x", "x", "x", "x", "x"} << QStringList{"x"};
    QTest::newRow("pairs") << QStringList{"a", "a", "b", "b", "a", "b"} << QStringList{"a", "b"};
    QTest::newRow("empty entries are equal")
        << QStringList{"", "a", "", "", "b", ""} << QStringList{"", "a", "b"};
    QTest::newRow("letter case counts") << QStringList{"Kaffee", "kaffee", "KAFFEE", "Kaffee"}
                                        << QStringList{"Kaffee", "kaffee", "KAFFEE"};
    QTest::newRow("nothing trimmed")
        << QStringList{"a", " a", "a ", "a"} << QStringList{"a", " a", "a "};
    // Composed and decomposed ü look the same but differ unit by unit.
    QTest::newRow("no normalisation")
        << QStringList{"\u00FC", "u\u0308", "\u00FC"} << QStringList{"\u00FC", "u\u0308"};
}

void TestProjects::removeDuplicates() {
    QFETCH(QStringList, list);
    QFETCH(QStringList, expected);
    QStringList byPasses = list;
    Projects::RemoveDuplicatesByPasses(byPasses);
    QCOMPARE(byPasses, expected);
    Projects::RemoveDuplicates(list);
    QCOMPARE(list, expected);
}

// Lists drawn from a few short texts, so that repeats of every kind turn up: runs, repeats
// at the very end, lists that shrink below the number of passes, texts that differ in one
// unit (case, a lone surrogate, a NUL, a trailing space).
void TestProjects::removeDuplicatesAsPasses_data() {
    QTest::addColumn<QStringList>("list");
    const QStringList alphabet{"",
                               "a",
                               "A",
                               "a ",
                               "ab",
                               QString(QChar(u'\0')),
                               QStringLiteral("\u00FC"),
                               QString(QChar(0xD800)),
                               QString(QChar(0xDC00)),
                               QStringLiteral("Projektname")};
    QRandomGenerator random(20261216);
    for (int row = 0; row < 300; ++row) {
        const int size = row < 20 ? row : int(random.bounded(1, 200));
        const int letters = 1 + int(random.bounded(alphabet.size()));
        QStringList list;
        for (int i = 0; i < size; ++i)
            list.append(alphabet[int(random.bounded(letters))]);
        QTest::addRow("random %d (%d entries of %d texts)", row, size, letters) << list;
    }
}

void TestProjects::removeDuplicatesAsPasses() {
    QFETCH(QStringList, list);
    QStringList expected = list;
    Projects::RemoveDuplicatesByPasses(expected);
    Projects::RemoveDuplicates(list);
    QCOMPARE(list, expected);
}

// 100,000 names, each twice; the passes would compare billions of pairs.
void TestProjects::removeDuplicatesLongList() {
    QStringList list;
    const int n = 100000;
    for (int i = 0; i < 2 * n; ++i)
        list.append(QStringLiteral("Projekt %1").arg(i % n));
    TestSupport::CpuTimer timer;
    Projects::RemoveDuplicates(list);
    QCOMPARE(list.size(), n);
    for (int i = 0; i < n; i += 997)
        QCOMPARE(list[i], QStringLiteral("Projekt %1").arg(i));
    // Generous: the point is linear against quadratic (about a minute), not speed.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
}

void TestProjects::firstStart() {
    Session s;
    QVERIFY(s.items().isEmpty());
    QCOMPARE(s.name(), QStringLiteral("Projektname"));
    QVERIFY(s.boxes.all().isEmpty());
    // Start-up creates nothing.
    QVERIFY(entriesOf(s.dir.appDir()).isEmpty());
}

void TestProjects::startupLoadsListVerbatim_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("blanks and duplicates")
        << QByteArray("x\r\n\r\ny\r\nx\r\n\r\nz") << QStringList{"x", "", "y", "x", "", "z"};
    QTest::newRow("mixed line ends")
        << QByteArray("a\rb\nc\n\rd\r\n") << QStringList{"a", "b", "c", "", "d"};
    QTest::newRow("spaces stay") << QByteArray(" a \r\n\t\r\n") << QStringList{" a ", "\t"};
    QTest::newRow("utf-8 with bom")
        << QByteArray("\xEF\xBB\xBFK\xC3\xA4se\nTee\n") << QStringList{"K\u00E4se", "Tee"};
    QTest::newRow("ansi") << QByteArray("K\xE4se\r\n\x80uro")
                          << QStringList{"K\u00E4se", "\u20ACuro"};
    QTest::newRow("empty file") << QByteArray() << QStringList();
}

void TestProjects::startupLoadsListVerbatim() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, expected);
    Session s(false);
    s.dir.write("projekte/projekte.txt", file);
    s.open();
    QCOMPARE(s.items(), expected);
    QCOMPARE(s.name(), QStringLiteral("Projektname"));
    QVERIFY(s.boxes.all().isEmpty());
}

void TestProjects::startupReadFailure() {
    // A socket is a file that exists but cannot be opened, even for root.
    Session s(false);
    s.mkdir("projekte");
    QLocalServer socket;
    QVERIFY(socket.listen(s.dir.path("projekte/projekte.txt")));
    s.open();
    const QString path = s.dir.appDir() + "/projekte/projekte.txt";
    QCOMPARE(s.boxes.errors().size(), 1);
    QVERIFY2(
        s.boxes.errors().front().startsWith("Datei " + path + " kann nicht ge\u00F6ffnet werden. "),
        qPrintable(s.boxes.errors().front()));
    // Start-up went on: caption set, list empty, name as designed.
    QCOMPARE(s.form->windowTitle(), QStringLiteral("Borvanti Suchfalke 0.1b"));
    QVERIFY(s.items().isEmpty());
    QCOMPARE(s.name(), QStringLiteral("Projektname"));
}

void TestProjects::storeAndLoad_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QString>("keywordFile");
    QTest::addColumn<QByteArray>("listBytes");
    QTest::addColumn<QByteArray>("keywordBytes");
    QTest::addColumn<QString>("loaded");

    QTest::newRow("Projektname") << "Projektname"
                                 << "rote schuhe\r\nkaffee\r\n"
                                 << "projekte/Projektname.txt" << QByteArray("Projektname\r\n")
                                 << QByteArray("rote schuhe\r\nkaffee\r\n")
                                 << "rote schuhe\r\nkaffee\r\n";
    QTest::newRow("empty name") << ""
                                << "a\r\n"
                                << "projekte/.txt" << QByteArray("\r\n") << QByteArray("a\r\n")
                                << "a\r\n";
    QTest::newRow("empty keyword list")
        << "leer"
        << ""
        << "projekte/leer.txt" << QByteArray("leer\r\n") << QByteArray() << "";
    QTest::newRow("last line without line break")
        << "p"
        << "eins\r\nzwei"
        << "projekte/p.txt" << QByteArray("p\r\n") << QByteArray("eins\r\nzwei") << "eins\r\nzwei";
    QTest::newRow("umlauts in ansi") << "K\u00E4se"
                                     << "gr\u00FC\u00DFe"
                                     << "projekte/K\u00E4se.txt" << QByteArray("K\xE4se\r\n")
                                     << QByteArray("gr\xFC\xDF"
                                                   "e")
                                     << "gr\u00FC\u00DFe";
    QTest::newRow("outside the code page substituted")
        << "p"
        << "\u0141\u00F3d\u017A \u20AC \u2192 \U0001F600"
        << "projekte/p.txt" << QByteArray("p\r\n")
        << QByteArray("L\xF3"
                      "dz \x80 ? ?")
        << "L\u00F3dz \u20AC ? ?";
    QTest::newRow("backslash is a file name character")
        << "a\\b"
        << "x"
        << "projekte/a\\b.txt" << QByteArray("a\\b\r\n") << QByteArray("x") << "x";
    QTest::newRow("dots only") << "..."
                               << "x"
                               << "projekte/....txt" << QByteArray("...\r\n") << QByteArray("x")
                               << "x";
    QTest::newRow("projekte.txt is an ordinary name")
        << "projekte.txt"
        << "x"
        << "projekte/projekte.txt.txt" << QByteArray("projekte.txt\r\n") << QByteArray("x") << "x";
}

void TestProjects::storeAndLoad() {
    QFETCH(QString, name);
    QFETCH(QString, keywords);
    QFETCH(QString, keywordFile);
    QFETCH(QByteArray, listBytes);
    QFETCH(QByteArray, keywordBytes);
    QFETCH(QString, loaded);

    Session s;
    s.setName(name);
    s.run(keywords);
    QCOMPARE(s.boxes.errors(), QStringList());
    QVERIFY(s.runWentOn());
    QCOMPARE(s.items(), QStringList{name});
    QCOMPARE(s.name(), name);
    QCOMPARE(s.dir.read("projekte/projekte.txt"), listBytes);
    QVERIFY(QFileInfo(s.dir.path(keywordFile)).isFile());
    QCOMPARE(s.dir.read(keywordFile), keywordBytes);
    // Only the list file and the keyword file: no leftovers of the atomic replacement.
    QCOMPARE(entriesOf(s.dir.path("projekte")).size(), 2);

    // "Laden" brings the stored keywords back and touches nothing else.
    SetKeywords(*s.form, "vorher");
    s.form->Memo3->Lines()->setText("vorschlag\r\n");
    const int rows = s.form->StringGrid1->Cells()->rowCount();
    s.load();
    QVERIFY(s.boxes.all().isEmpty());
    QCOMPARE(s.keywords(), loaded);
    QCOMPARE(s.items(), QStringList{name});
    QCOMPARE(s.name(), name);
    QCOMPARE(s.form->Memo3->Lines()->text(), QStringLiteral("vorschlag\r\n"));
    QCOMPARE(s.form->StringGrid1->Cells()->rowCount(), rows);
}

void TestProjects::storeCleansList_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QByteArray>("written");

    const QByteArray messy("x\r\n\r\ny\r\nx\r\n\r\nz\r\n");
    QTest::newRow("known name") << messy << "y" << QStringList{"x", "", "y", "z"}
                                << QByteArray("x\r\n\r\ny\r\nz\r\n");
    QTest::newRow("new name at the end") << messy << "neu" << QStringList{"x", "", "y", "z", "neu"}
                                         << QByteArray("x\r\n\r\ny\r\nz\r\nneu\r\n");
    QTest::newRow("empty name keeps the first blank")
        << messy << "" << QStringList{"x", "", "y", "z"} << QByteArray("x\r\n\r\ny\r\nz\r\n");
    QTest::newRow("names differing in case")
        << QByteArray("Kaffee\r\n") << "kaffee" << QStringList{"Kaffee", "kaffee"}
        << QByteArray("Kaffee\r\nkaffee\r\n");
    QTest::newRow("first start") << QByteArray() << "Projektname" << QStringList{"Projektname"}
                                 << QByteArray("Projektname\r\n");
}

void TestProjects::storeCleansList() {
    QFETCH(QByteArray, file);
    QFETCH(QString, name);
    QFETCH(QStringList, expected);
    QFETCH(QByteArray, written);

    Session s(false);
    if (!file.isEmpty())
        s.dir.write("projekte/projekte.txt", file);
    s.open();
    s.setName(name);
    s.run("k\r\n");
    QCOMPARE(s.boxes.errors(), QStringList());
    QCOMPARE(s.items(), expected);
    QCOMPARE(s.name(), name);
    QCOMPARE(s.dir.read("projekte/projekte.txt"), written);

    // The next start offers the cleaned list.
    s.form.reset();
    s.open();
    QCOMPARE(s.items(), expected);
}

void TestProjects::repeatedNameReplacesKeywordFile() {
    Session s(false);
    s.dir.write("projekte/projekte.txt", "A\r\nB\r\n");
    s.dir.write("projekte/A.txt", "alt\r\nalt\r\nalt\r\n");
    s.open();
    s.setName("A");
    s.run("neu");
    QCOMPARE(s.items(), (QStringList{"A", "B"}));
    QCOMPARE(s.dir.read("projekte/projekte.txt"), QByteArray("A\r\nB\r\n"));
    QCOMPARE(s.dir.read("projekte/A.txt"), QByteArray("neu"));
}

void TestProjects::substitutedNameAfterRestart() {
    // The list file holds the name in the code page, the keyword file's name is the name
    // as typed: after a restart the entry no longer names that file.
    Session s;
    s.setName("\u0141\u00F3d\u017A");
    s.run("x");
    QVERIFY(QFileInfo(s.dir.path("projekte/\u0141\u00F3d\u017A.txt")).isFile());
    QCOMPARE(s.dir.read("projekte/projekte.txt"), QByteArray("L\xF3"
                                                             "dz\r\n"));
    s.form.reset();
    s.open();
    QCOMPARE(s.items(), QStringList{"L\u00F3dz"});
}

void TestProjects::completion_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("stored"); // the list after a run at that moment

    const QStringList list{"Kaffee", "tee", "Teekanne"};
    QTest::newRow("kaf") << "kaf"
                         << "kaffee"
                         << "fee" << (list + QStringList{"kaffee"});
    QTest::newRow("typed case stays") << "KAF"
                                      << "KAFfee"
                                      << "fee" << (list + QStringList{"KAFfee"});
    QTest::newRow("next key continues") << "kaff"
                                        << "kaffee"
                                        << "ee" << (list + QStringList{"kaffee"});
    QTest::newRow("next key replaces the rest") << "kafx"
                                                << "kafx"
                                                << "" << (list + QStringList{"kafx"});
    QTest::newRow("first match in list order") << "t"
                                               << "tee"
                                               << "ee" << list;
    QTest::newRow("exact item") << "Kaffee"
                                << "Kaffee"
                                << "" << list;
    QTest::newRow("no match") << "zu"
                              << "zu"
                              << "" << (list + QStringList{"zu"});
}

void TestProjects::completion() {
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(QString, selected);
    QFETCH(QStringList, stored);

    Session s(false);
    s.dir.write("projekte/projekte.txt", "Kaffee\r\ntee\r\nTeekanne\r\n");
    s.open();
    QLineEdit* edit = s.typing();
    QVERIFY(edit);
    edit->clear();
    QTest::keyClicks(edit, typed);
    QCOMPARE(s.name(), text);
    QCOMPARE(edit->selectedText(), selected);
    // Completion never changes the list itself.
    QCOMPARE(s.items(), (QStringList{"Kaffee", "tee", "Teekanne"}));

    // A run at this moment stores the name as shown.
    s.run("");
    QCOMPARE(s.items(), stored);
}

void TestProjects::enterAddsNoItem() {
    Session s(false);
    s.dir.write("projekte/projekte.txt", "Kaffee\r\n");
    s.open();
    QLineEdit* edit = s.typing();
    QVERIFY(edit);

    edit->clear();
    QTest::keyClicks(edit, "Tee");
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(s.items(), QStringList{"Kaffee"});
    QCOMPARE(s.name(), QStringLiteral("Tee"));

    edit->clear();
    QTest::keyClicks(edit, "kaf");
    QTest::keyClick(edit, Qt::Key_Enter);
    QCOMPARE(s.items(), QStringList{"Kaffee"});
    // The typed part keeps its case also when Enter follows the completion.
    QCOMPARE(s.name(), QStringLiteral("kaffee"));
    QVERIFY(s.boxes.all().isEmpty());
    QCOMPARE(entriesOf(s.dir.path("projekte")), QStringList{"projekte.txt"});
    QCOMPARE(s.dir.read("projekte/projekte.txt"), QByteArray("Kaffee\r\n"));
}

void TestProjects::loadReadsForeignFile_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected");

    QTest::newRow("utf-8 with bom and lf") << QByteArray("\xEF\xBB\xBFgr\xC3\xBC\xC3\x9F"
                                                         "e\nzwei\n")
                                           << "gr\u00FC\u00DFe\r\nzwei\r\n";
    QTest::newRow("lone cr") << QByteArray("a\rb") << "a\r\nb";
    QTest::newRow("ansi") << QByteArray("\x80 f\xFCr") << "\u20AC f\u00FCr";
    QTest::newRow("0 bytes empties the list") << QByteArray() << "";
}

void TestProjects::loadReadsForeignFile() {
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    Session s;
    s.dir.write("projekte/fremd.txt", file);
    s.setName("fremd");
    SetKeywords(*s.form, "vorher\r\n");
    s.load();
    QVERIFY(s.boxes.all().isEmpty());
    QCOMPARE(s.keywords(), expected);
    // A typed name enters the list only with the next run.
    QVERIFY(s.items().isEmpty());
}

void TestProjects::loadChangesNothing_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");

    QTest::newRow("no project folder") << ""
                                       << "p";
    QTest::newRow("no keyword file") << "projekte"
                                     << "p";
    QTest::newRow("path names a folder") << "projekte/p.txt"
                                         << "p";
    QTest::newRow("empty name, no file") << "projekte"
                                         << "";
}

void TestProjects::loadChangesNothing() {
    QFETCH(QString, folder);
    QFETCH(QString, name);
    Session s;
    if (!folder.isEmpty())
        s.mkdir(folder);
    s.setName(name);
    SetKeywords(*s.form, "bleibt\r\n");
    s.load();
    QVERIFY(s.boxes.all().isEmpty());
    QCOMPARE(s.keywords(), QStringLiteral("bleibt\r\n"));
    QCOMPARE(s.name(), name);
}

void TestProjects::loadOpeningFailure() {
    Session s;
    s.mkdir("projekte");
    QLocalServer socket;
    QVERIFY(socket.listen(s.dir.path("projekte/p.txt")));
    s.setName("p");
    SetKeywords(*s.form, "bleibt");
    s.load();
    const QString path = s.dir.appDir() + "/projekte/p.txt";
    QCOMPARE(s.boxes.errors().size(), 1);
    QVERIFY2(
        s.boxes.errors().front().startsWith("Datei " + path + " kann nicht ge\u00F6ffnet werden. "),
        qPrintable(s.boxes.errors().front()));
    QCOMPARE(s.keywords(), QStringLiteral("bleibt"));
}

void TestProjects::refusedNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");

    for (const char* reserved : {"projekte", "PROJEKTE", "Projekte", "pRoJeKtE"})
        QTest::newRow(reserved) << QString::fromLatin1(reserved) << refusedReserved(reserved);
    QTest::newRow("leaves the folder") << "../../x" << refusedFileName("../../x");
    QTest::newRow("into a subfolder") << "export/x" << refusedFileName("export/x");
    QTest::newRow("absolute") << "/tmp/x" << refusedFileName("/tmp/x");
    QTest::newRow("trailing slash") << "x/" << refusedFileName("x/");
    QTest::newRow("dot") << "." << refusedFileName(".");
    QTest::newRow("dot dot") << ".." << refusedFileName("..");
    QTest::newRow("nul") << QString::fromUtf16(u"a\0b", 3) << refusedFileName("a\u2400b");
    // A line break would split the name's entry of the list file in two.
    QTest::newRow("CR LF") << "abc\r\ndef" << refusedControl("abc\u240D\u240Adef");
    QTest::newRow("LF") << "abc\ndef" << refusedControl("abc\u240Adef");
    QTest::newRow("CR") << "abc\rdef" << refusedControl("abc\u240Ddef");
    QTest::newRow("LF at the end") << "abc\n" << refusedControl("abc\u240A");
    QTest::newRow("tab") << "a\tb" << refusedControl("a\u2409b");
    QTest::newRow("escape") << "a\x1B" << refusedControl("a\u241B");
    QTest::newRow("delete") << "a\x7F" << refusedControl("a\u2421");
    QTest::newRow("next line (C1)") << u"a\u0085b"_qs << refusedControl("a\uFFFDb");
    QTest::newRow("line separator") << u"a\u2028b"_qs << refusedControl("a\uFFFDb");
}

void TestProjects::refusedNames() {
    QFETCH(QString, name);
    QFETCH(QString, message);

    Session s(false);
    s.dir.write("projekte/projekte.txt", "Alt\r\n");
    s.open();
    const QStringList before = entriesOf(s.dir.appDir());
    const QStringList parentBefore = entriesOf(s.dir.appDir() + "..");
    s.setName(name);

    s.run("k\r\n");
    QCOMPARE(s.boxes.errors(), QStringList{message});
    QVERIFY(!s.runWentOn());
    // Neither in the list nor in any file, so it is not offered again.
    QCOMPARE(s.items(), QStringList{"Alt"});
    QCOMPARE(s.dir.read("projekte/projekte.txt"), QByteArray("Alt\r\n"));
    QCOMPARE(entriesOf(s.dir.path("projekte")), QStringList{"projekte.txt"});
    QCOMPARE(entriesOf(s.dir.appDir()), before);
    QCOMPARE(entriesOf(s.dir.appDir() + ".."), parentBefore);

    // "Laden" says the same and changes nothing.
    s.boxes.clear();
    SetKeywords(*s.form, "bleibt");
    s.load();
    QCOMPARE(s.boxes.errors(), QStringList{message});
    QCOMPARE(s.keywords(), QStringLiteral("bleibt"));
    QCOMPARE(s.items(), QStringList{"Alt"});
}

void TestProjects::writeFailure_data() {
    QTest::addColumn<QString>("blocker");     // made a folder, or a file when it has no ".txt"
    QTest::addColumn<QString>("failing");     // the file that cannot be created
    QTest::addColumn<QByteArray>("listFile"); // the list file afterwards
    QTest::addColumn<QStringList>("items");

    // The list file was written before the keyword file failed and stays written.
    QTest::newRow("keyword file") << "projekte/Neu.txt"
                                  << "projekte/Neu.txt" << QByteArray("Alt\r\nNeu\r\n")
                                  << QStringList{"Alt", "Neu"};
    // The list file fails first; the earlier keyword file stays whole.
    QTest::newRow("list file") << "projekte/projekte.txt"
                               << "projekte/projekte.txt" << QByteArray() << QStringList{"Neu"};
    QTest::newRow("project folder is a file")
        << "projekte"
        << "projekte/projekte.txt" << QByteArray() << QStringList{"Neu"};
}

void TestProjects::writeFailure() {
    QFETCH(QString, blocker);
    QFETCH(QString, failing);
    QFETCH(QByteArray, listFile);
    QFETCH(QStringList, items);

    Session s(false);
    if (blocker == "projekte") {
        s.dir.write("projekte", "kein Ordner");
    } else {
        s.mkdir(blocker);
        if (blocker != "projekte/projekte.txt")
            s.dir.write("projekte/projekte.txt", "Alt\r\n");
        else
            s.dir.write("projekte/Neu.txt", "alte Keywords\r\n");
    }
    s.open();
    s.setName("Neu");
    s.run("neue Keywords\r\n");

    // The path is built with a doubled separator after the program directory; the error
    // names the file as the system does, with one.
    const QString path = s.dir.appDir() + "/" + failing;
    QVERIFY(path.contains("//projekte/"));
    const QString shown = QDir::cleanPath(path);
    QVERIFY(!shown.contains("//"));
    QCOMPARE(s.boxes.errors().size(), 1);
    QVERIFY2(
        s.boxes.errors().front().startsWith("Datei \"" + shown + "\" kann nicht erstellt werden. "),
        qPrintable(s.boxes.errors().front()));
    QVERIFY(!s.runWentOn());
    QCOMPARE(s.items(), items);

    if (blocker == "projekte") {
        QCOMPARE(s.dir.read("projekte"), QByteArray("kein Ordner"));
    } else if (blocker == "projekte/projekte.txt") {
        QVERIFY(QFileInfo(s.dir.path(blocker)).isDir());
        QCOMPARE(s.dir.read("projekte/Neu.txt"), QByteArray("alte Keywords\r\n"));
    } else {
        QCOMPARE(s.dir.read("projekte/projekte.txt"), listFile);
        QVERIFY(QFileInfo(s.dir.path(blocker)).isDir());
    }
    // No half-written leftovers beside the files.
    if (QFileInfo(s.dir.path("projekte")).isDir()) {
        const QStringList left = entriesOf(s.dir.path("projekte"));
        QCOMPARE(left.size(), 2);
    }
}

void TestProjects::unreadListIsNeverReplaced_data() {
    QTest::addColumn<QString>("before"); // what happens to the list file before the run
    QTest::addColumn<bool>("stops");
    QTest::addColumn<QByteArray>("listAfter"); // the list file after the run
    QTest::addColumn<QStringList>("items");

    QTest::newRow("still unreadable: the run stops, nothing is written")
        << "" << true << QByteArray("Alt\r\nBeh\r\n") << QStringList();
    QTest::newRow("readable by now: its names are kept")
        << "readable" << false << QByteArray("Alt\r\nBeh\r\nNeu\r\n")
        << QStringList{"Alt", "Beh", "Neu"};
    QTest::newRow("removed meanwhile: created as before")
        << "removed" << false << QByteArray("Neu\r\n") << QStringList{"Neu"};
}

// The user may write the list but not read it: start-up shows the reading error and goes
// on with an empty list, and a run never writes that empty list over the file.
void TestProjects::unreadListIsNeverReplaced() {
    QFETCH(QString, before);
    QFETCH(bool, stops);
    QFETCH(QByteArray, listAfter);
    QFETCH(QStringList, items);

    Session s(false);
    s.dir.write("projekte/projekte.txt", "Alt\r\nBeh\r\n");
    const QByteArray folder = QFile::encodeName(s.dir.path("projekte"));
    const QByteArray list = QFile::encodeName(s.dir.path("projekte/projekte.txt"));
    // The program directory, the project folder and the list belong to nobody, who may
    // write the list but not read it; the folders above may be passed through.
    for (QString dir = s.dir.appDir(); dir.size() > 1 && dir != "/tmp/";
         dir = QFileInfo(dir + "..").canonicalFilePath() + "/")
        QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
    QCOMPARE(
        ::chown(QFile::encodeName(s.dir.appDir()).constData(), AsNobody::Nobody, AsNobody::Nobody),
        0);
    QCOMPARE(::chown(folder.constData(), AsNobody::Nobody, AsNobody::Nobody), 0);
    QCOMPARE(::chown(list.constData(), AsNobody::Nobody, AsNobody::Nobody), 0);
    QCOMPARE(::chmod(list.constData(), 0200), 0);

    AsNobody nobody;
    QVERIFY2(!QFile(s.dir.path("projekte/projekte.txt")).open(QIODevice::ReadOnly),
             "the list can still be read");
    s.open();
    const QString path = s.dir.appDir() + "/projekte/projekte.txt";
    const QString unreadable = "Datei " + path + " kann nicht ge\u00F6ffnet werden. ";
    QCOMPARE(s.boxes.errors().size(), 1);
    QVERIFY2(s.boxes.errors().front().startsWith(unreadable), qPrintable(s.boxes.errors().front()));
    QVERIFY(s.items().isEmpty());
    s.boxes.clear();

    if (before == "readable")
        QCOMPARE(::chmod(list.constData(), 0600), 0);
    else if (before == "removed")
        QCOMPARE(::unlink(list.constData()), 0);
    s.setName("Neu");
    s.run("k\r\n");

    if (stops) {
        QCOMPARE(s.boxes.errors().size(), 1);
        QVERIFY2(s.boxes.errors().front().startsWith(unreadable),
                 qPrintable(s.boxes.errors().front()));
        QVERIFY(!s.runWentOn());
        QVERIFY(!QFileInfo::exists(s.dir.path("projekte/Neu.txt")));
        // A second run does the same: still nothing lost.
        s.boxes.clear();
        s.run("k\r\n");
        QCOMPARE(s.boxes.errors().size(), 1);
    } else {
        QCOMPARE(s.boxes.errors(), QStringList());
        QVERIFY(s.runWentOn());
        QCOMPARE(s.dir.read("projekte/Neu.txt"), QByteArray("k\r\n"));
    }
    QCOMPARE(s.items(), items);
    ::setfsuid(0);
    QCOMPARE(s.dir.read("projekte/projekte.txt"), listAfter);
}

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    TestProjects test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_projects.moc"
