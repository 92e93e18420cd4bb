// Results: CSV export, clearing the table and carrying the suggestions back.
#include "core/model/CellGrid.h"
#include "core/model/TextBox.h"
#include "core/results/Results.h"
#include "core/text/FormulaCells.h"
#include "gui/Unit1.h"
#include "gui/shell/TApplication.h"
#include "gui/widgets/TComboBox.h"
#include "gui/widgets/TMemo.h"
#include "gui/widgets/TStringGrid.h"
#include "support/FakeService.h"
#include "support/TestSupport.h"
#include "windowsupport/WindowSupport.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cstdio>
#include <locale.h>

using namespace TestSupport;

namespace {

// Set in a child process of this test: print the date text of that date and exit.
const char* const DateTextChild = "SUCHFALKE_DATE_TEXT_OF";

// The twelve header cells of a results table after extraction: number, keyword and ten suggestion
// columns.
const QStringList Headers{"Nummer", "Original-KW", "KW-1", "KW-2", "KW-3", "KW-4",
                          "KW-5",   "KW-6",        "KW-7", "KW-8", "KW-9", "KW-10"};

// A toolbar reply that carries the suggestions as they are, quotes included; the
// extraction takes the attribute text without decoding it.
QByteArray rawToolbarReply(const QStringList& suggestions) {
    return FakeService::rawToolbarReply(suggestions);
}

// One program directory with a window in it; runs go to a local fake service.
class Session {
public:
    // withProjectFolder false leaves out the projekte folder, so an export has nowhere to go; the
    // form is pointed at this session's fake service.
    explicit Session(bool withProjectFolder = true) {
        if (withProjectFolder)
            QDir().mkpath(dir.path("projekte"));
        form = MakeForm(service.hostAndPort());
    }

    // The grid and both memos are the form's own, so changes made through them show in the window.
    CellGrid& grid() const { return *form->StringGrid1->Cells(); }
    TextBox& keywords() const { return *form->Memo2->Lines(); }
    TextBox& collection() const { return *form->Memo3->Lines(); }

    // "Analyse" over the keywords, one scripted answer per keyword.
    void run(const QString& text, const QList<QByteArray>& answers) {
        SetKeywords(*form, text);
        // The answers are queued before the click, because the click runs the whole analysis and
        // the service hands them out in order.
        for (const QByteArray& answer : answers)
            service.enqueue(answer);
        form->Button3->click();
    }

    QString exportFolder() const { return dir.appDir() + "/projekte/export/"; }
    QStringList exportedFiles() const {
        // Folders count as entries too, so a folder standing in for the export file shows up.
        return QDir(exportFolder()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    }
    QByteArray exported() const {
        const QStringList files = exportedFiles();
        // Only a single entry is read; none or several give an empty array.
        return files.size() == 1 ? dir.read("projekte/export/" + files.front()) : QByteArray();
    }

    // Exports through the given item and checks the file name and the closing message.
    void exportWith(QAction* item, const QString& namePart) {
        // Clears earlier boxes so that only this export's messages are checked.
        boxes.clear();
        // The date is read before and after the trigger; if midnight falls in between, the file
        // may carry either date, and the earlier name is tried first.
        const QString before = Results::DateText(QDate::currentDate());
        item->trigger();
        const QString after = Results::DateText(QDate::currentDate());
        QCOMPARE(boxes.errors(), QStringList());
        QString fileName = namePart + "_" + before + ".csv";
        if (!QFileInfo::exists(exportFolder() + fileName))
            fileName = namePart + "_" + after + ".csv";
        QVERIFY2(QFileInfo(exportFolder() + fileName).isFile(), qPrintable(fileName));
        // ExportFile must hold the full path of the file that was written.
        QCOMPARE(ExportFile, exportFolder() + fileName);
        QCOMPARE(boxes.informations(), QStringList{"Analyseergebnisse unter: " + exportFolder() +
                                                   fileName + " gespeichert..."});
    }

    ProgramDir dir;
    ShownBoxes boxes;
    FakeService service;
    // Members are destroyed in reverse order, so the form goes before the service and the
    // directory it uses.
    std::unique_ptr<TForm1> form;
};

// What a user can see of the table.
struct TableState {
    int cols = 0;
    int rows = 0;
    QList<QStringList> cells;
    QList<int> widths;
    QModelIndexList selection;

    // Reads two rows past the row count and 14 columns, so text left beyond the counts also counts
    // as a change.
    static TableState of(const TForm1& form) {
        const CellGrid& grid = *form.StringGrid1->Cells();
        TableState s;
        s.cols = grid.colCount();
        s.rows = grid.rowCount();
        for (int r = 0; r < s.rows + 2; ++r) {
            QStringList row;
            for (int c = 0; c < 14; ++c)
                row.append(grid.cell(c, r));
            s.cells.append(row);
        }
        for (int c = 0; c < 14; ++c)
            s.widths.append(grid.colWidth(c));
        // The selection is part of the state, so an export that moved it would be noticed.
        s.selection = form.StringGrid1->selectionModel()->selectedIndexes();
        return s;
    }
    // Two states are equal only when every field matches.
    bool operator==(const TableState&) const = default;
};

void fill(CellGrid& grid, const QList<QStringList>& rows, int colCount) {
    // Clears every existing row first, so no old text survives outside the new rows.
    for (int r = 0; r < grid.rowCount(); ++r)
        grid.clearRow(r);
    grid.setColCount(colCount);
    grid.setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        // Cells past colCount are still written; they stay in the grid, hidden.
        for (int c = 0; c < rows[r].size(); ++c)
            grid.setCell(c, r, rows[r][c]);
    }
}

// The locales the date tests need, built from the system's locale sources.
class BuiltLocales {
public:
    // Returns false with the reason in why instead of failing, so only the tests that need these
    // locales are skipped.
    bool build(QString* why) {
        const QString localedef = QStandardPaths::findExecutable("localedef");
        if (localedef.isEmpty()) {
            *why = "localedef is not installed";
            return false;
        }
        // Two locales: one with a numeric date pattern, one whose pattern holds letters and
        // spaces.
        for (const char* name : {"de_DE", "ko_KR"}) {
            if (!QFileInfo::exists(QStringLiteral("/usr/share/i18n/locales/") + name)) {
                *why =
                    QStringLiteral("locale source %1 missing (Debian package locales)").arg(name);
                return false;
            }
            // Each locale is compiled into the temporary folder as name.UTF-8, the name a child
            // with LOCPATH set to that folder looks up.
            const QString target = m_dir.path() + "/" + name + ".UTF-8";
            QProcess p;
            p.start(localedef, {"-i", name, "-f", "UTF-8", target});
            // Success is judged by the LC_TIME file existing, not by the exit code.
            p.waitForFinished(60000);
            if (!QFileInfo::exists(target + "/LC_TIME")) {
                *why = QStringLiteral("localedef failed for %1: %2")
                           .arg(name, QString::fromLocal8Bit(p.readAllStandardError()));
                return false;
            }
        }
        return true;
    }
    QString path() const { return m_dir.path(); }

private:
    // The compiled locales live as long as the test object and are removed with it.
    QTemporaryDir m_dir;
};

} // namespace

class TestResults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void namePart_data();
    void namePart();
    void dateText_data();
    void dateText();
    void dateTextLeavesLocaleAlone();

    void exportBeforeAnyRun();
    void exportFiveColumnsBeforeExtraction();
    void exportAfterRun_data();
    void exportAfterRun();
    void exportDirectTable();
    void exportSameNameReplaces();
    void exportFileNames_data();
    void exportFileNames();
    void exportFailure_data();
    void exportFailure();
    void independentReader();

    void clearing_data();
    void clearing();
    void clearingBeforeAnyRun();
    void transfer();
    void transferAfterRuns();

private:
    BuiltLocales m_locales;
    bool m_haveLocales = false;
    QString m_whyNoLocales;
};

void TestResults::initTestCase() {
    // Built once before any test; dateText skips its built rows when this fails.
    m_haveLocales = m_locales.build(&m_whyNoLocales);
}

void TestResults::namePart_data() {
    // The rows show that NamePart removes dot, colon, hyphen, slash and quote, and keeps
    // everything else, spaces and backslashes included.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    // "Monitor-Test 2.0" loses its hyphen and dot.
    QTest::newRow("example") << "Monitor-Test 2.0"
                             << "MonitorTest 20";
    QTest::newRow("Projektname") << "Projektname"
                                 << "Projektname";
    QTest::newRow("all removed characters") << "a.b:c-d/e\"f"
                                            << "abcdef";
    // A name made only of removed characters leaves an empty name part.
    QTest::newRow("only removed characters") << "./:-\""
                                             << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("others stay") << " K\u00E4se\\*?<>| "
                                 << " K\u00E4se\\*?<>| ";
}

void TestResults::namePart() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(Results::NamePart(name), expected);
}

void TestResults::dateText_data() {
    // Each row gives the child's environment, a date and the exact text DateText prints; built
    // marks rows that need the locales from BuiltLocales.
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("built");

    const QDate dec14(2026, 12, 14);
    const QDate jan5(2026, 1, 5);
    // In C the text is month, day and two-digit year with no separators: 14 Dec 2026 gives 12, 14,
    // 26.
    QTest::newRow("C") << QStringList{"LC_TIME=C"} << dec14 << "121426" << false;
    // No leading zeros: 5 Jan 2026 gives 1, 5, 26.
    QTest::newRow("C, no leading zeros") << QStringList{"LC_TIME=C"} << jan5 << "1526" << false;
    QTest::newRow("C, two-digit year")
        << QStringList{"LC_TIME=C"} << QDate(2005, 3, 4) << "3405" << false;
    QTest::newRow("POSIX") << QStringList{"LC_TIME=POSIX"} << jan5 << "1526" << false;
    QTest::newRow("C.UTF-8") << QStringList{"LANG=C.UTF-8"} << jan5 << "1526" << false;
    QTest::newRow("nothing set") << QStringList() << jan5 << "1526" << false;
    // A locale that is not installed gives the same text as C.
    QTest::newRow("locale not installed")
        << QStringList{"LC_TIME=xx_XX.UTF-8"} << jan5 << "1526" << false;

    QTest::newRow("de_DE") << QStringList{"LC_TIME=de_DE.UTF-8"} << dec14 << "14122026" << true;
    // de_DE puts the day first with leading zeros and a four-digit year, separators dropped: 5 Jan
    // 2026 gives 05, 01, 2026.
    QTest::newRow("de_DE, leading zeros")
        << QStringList{"LC_TIME=de_DE.UTF-8"} << jan5 << "05012026" << true;
    QTest::newRow("de_DE through LANG")
        << QStringList{"LANG=de_DE.UTF-8"} << dec14 << "14122026" << true;
    // LC_TIME wins over LANG, and LC_ALL wins over LC_TIME, as the C library resolves them.
    QTest::newRow("LC_TIME before LANG")
        << QStringList{"LANG=de_DE.UTF-8", "LC_TIME=C"} << dec14 << "121426" << true;
    QTest::newRow("LC_ALL before LC_TIME")
        << QStringList{"LC_ALL=de_DE.UTF-8", "LC_TIME=C"} << dec14 << "14122026" << true;
    // Letters and spaces of the pattern stay.
    QTest::newRow("ko_KR") << QStringList{"LC_TIME=ko_KR.UTF-8"} << dec14
                           << "2026\uB144 12\uC6D4 14\uC77C" << true;
}

void TestResults::dateText() {
    QFETCH(QStringList, environment);
    QFETCH(QDate, date);
    QFETCH(QString, expected);
    QFETCH(bool, built);
    if (built && !m_haveLocales)
        QSKIP(qPrintable("cannot build the test locales: " + m_whyNoLocales));

    // The locale is the process's own, so each case runs in a child of this test.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Inherited locale settings are removed, so only the row's own entries count.
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG", "LANGUAGE", "LOCPATH"})
        env.remove(name);
    // LOCPATH is set whenever the locales were built, C rows included, so they are judged with it
    // present.
    if (m_haveLocales)
        env.insert("LOCPATH", m_locales.path());
    for (const QString& entry : environment)
        env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    // This variable makes main print the date text and exit instead of running the tests.
    env.insert(DateTextChild, date.toString(Qt::ISODate));

    QProcess child;
    child.setProcessEnvironment(env);
    // The child is this same test program, started with no arguments.
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), expected);
}

void TestResults::dateTextLeavesLocaleAlone() {
    // uselocale with a null locale only asks for the thread's locale; LC_GLOBAL_LOCALE means
    // DateText left no thread locale behind.
    const QByteArray before = std::setlocale(LC_TIME, nullptr);
    const QString text = Results::DateText(QDate(2026, 12, 14));
    QVERIFY(!text.isEmpty());
    QCOMPARE(QByteArray(std::setlocale(LC_TIME, nullptr)), before);
    QCOMPARE(uselocale(locale_t(nullptr)), LC_GLOBAL_LOCALE);
}

void TestResults::exportBeforeAnyRun() {
    Session s;
    const TableState before = TableState::of(*s.form);
    s.exportWith(s.form->speichernCSV1, "Projektname");
    // A fresh form has two empty rows of five columns, so each line is four commas.
    QCOMPARE(s.exported(), QByteArray(",,,,\r\n,,,,\r\n"));
    QVERIFY(TableState::of(*s.form) == before);
    // The popup twin does the same.
    s.exportWith(s.form->ErgebnissespeichernCSV1, "Projektname");
    QCOMPARE(s.exported(), QByteArray(",,,,\r\n,,,,\r\n"));
    // The second export on the same day uses the same name and replaces the first file.
    QCOMPARE(s.exportedFiles().size(), 1);
}

void TestResults::exportFiveColumnsBeforeExtraction() {
    Session s;
    // A run over no keywords still writes the five-column header and leaves an empty row below it.
    s.run("", {});
    QCOMPARE(s.grid().colCount(), 5);
    s.exportWith(s.form->speichernCSV1, "Projektname");
    QCOMPARE(s.exported(), QByteArray("Nummer,Original-KW,KW-1,KW-2,KW-3\r\n,,,,\r\n"));

    // A first request that fails leaves five columns too.
    s.run("monitor", {FakeService::reply(503, "Service Unavailable", "")});
    QCOMPARE(s.boxes.errors().size(), 1);
    QCOMPARE(s.grid().colCount(), 5);
    s.exportWith(s.form->speichernCSV1, "Projektname");
    // The failed run wrote its keyword row, but no suggestion columns were added.
    QCOMPARE(s.exported(), QByteArray("Nummer,Original-KW,KW-1,KW-2,KW-3\r\n0,monitor,,,\r\n"));
}

void TestResults::exportAfterRun_data() {
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QList<QStringList>>("suggestions");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray header =
        "Nummer,Original-KW,KW-1,KW-2,KW-3,KW-4,KW-5,KW-6,KW-7,KW-8,KW-9,KW-10\r\n";
    QTest::newRow("worked example")
        << "monitor 24"
        << QList<QStringList>{{"monitor 24 zoll", "monitor 24\" gebraucht, g\u00FCnstig"}}
        << header + "0,\"monitor 24\",\"monitor 24 zoll\",\"monitor 24\"\" gebraucht, "
                    "g\xFCnstig\",,,,,,,,\r\n"
                    ",,,,,,,,,,,\r\n";

    QStringList ten;
    for (int i = 1; i <= 10; ++i)
        ten.append(QStringLiteral("tee %1").arg(i));
    QByteArray tenLine = "1,tee";
    for (const QString& t : ten)
        tenLine += ",\"" + t.toLatin1() + "\"";
    QTest::newRow("three keywords, n + 2 lines")
        << "kaffee\r\ntee\r\n\r\n"
        << QList<QStringList>{{"kaffee;bohnen"}, ten, {}}
        << header + "0,kaffee,kaffee;bohnen,,,,,,,,,\r\n" + tenLine + "\r\n" +
               "2,,,,,,,,,,,\r\n,,,,,,,,,,,\r\n";
    // Suggestions a spreadsheet would take for formulas are kept as text.
    QTest::newRow("formula cells")
        << "wetter" << QList<QStringList>{{"=1+1", "-10 grad", "@home", "+49 30", "a=b"}}
        << header + "0,wetter,'=1+1,\"'-10 grad\",'@home,\"'+49 30\",a=b,,,,,\r\n"
                    ",,,,,,,,,,,\r\n";
}

void TestResults::exportAfterRun() {
    QFETCH(QString, keywords);
    QFETCH(QList<QStringList>, suggestions);
    QFETCH(QByteArray, expected);

    Session s;
    QList<QByteArray> answers;
    for (const QStringList& list : suggestions)
        answers.append(rawToolbarReply(list));
    s.run(keywords, answers);
    QCOMPARE(s.boxes.errors(), QStringList());
    // The header, one row per keyword and the empty last row.
    QCOMPARE(s.grid().rowCount(), int(suggestions.size()) + 2);

    const TableState before = TableState::of(*s.form);
    s.exportWith(s.form->speichernCSV1, "Projektname");
    QCOMPARE(s.exported(), expected);
    // Exporting must leave cells, widths and selection exactly as they were.
    QVERIFY(TableState::of(*s.form) == before);
}

void TestResults::exportDirectTable() {
    Session s;
    CellGrid& grid = s.grid();
    fill(grid,
         {Headers,
          {"0", "\u0141\u00F3d\u017A", "\u20AC \u2192", "\U0001F600", "x", "", "", "", "", "", "",
           "", "beyond the column count"},
          {}},
         12);
    // Written after the column count is already twelve and before it drops to five, so it lies
    // beyond the count.
    grid.setCell(7, 2, "hidden"); // beyond the column count of a five-column table
    grid.setColCount(5);
    // A selection is set so the later comparison shows the export leaves it alone.
    s.form->StringGrid1->selectionModel()->select(s.form->StringGrid1->model()->index(1, 2),
                                                  QItemSelectionModel::Select);
    const TableState before = TableState::of(*s.form);

    s.exportWith(s.form->speichernCSV1, "Projektname");
    // Substituted in the code page; only the counted columns are written.
    QCOMPARE(s.exported(), QByteArray("Nummer,Original-KW,KW-1,KW-2,KW-3\r\n"
                                      "0,L\xF3"
                                      "dz,\"\x80 ?\",?,x\r\n"
                                      ",,,,\r\n"));
    QVERIFY(TableState::of(*s.form) == before);
}

void TestResults::exportSameNameReplaces() {
    Session s;
    // The first export is longer, so a file that was only overwritten in place would keep its
    // tail.
    fill(s.grid(), {{"erste", "Fassung, lang", "", "", ""}, {}}, 5);
    s.exportWith(s.form->speichernCSV1, "Projektname");
    QCOMPARE(s.exported(), QByteArray("erste,\"Fassung, lang\",,,\r\n,,,,\r\n"));

    fill(s.grid(), {{"zweite"}, {}}, 2);
    s.exportWith(s.form->ErgebnissespeichernCSV1, "Projektname");
    QCOMPARE(s.exportedFiles().size(), 1);
    // Two columns give one comma per line; nothing of the first file remains.
    QCOMPARE(s.exported(), QByteArray("zweite,\r\n,\r\n"));
}

void TestResults::exportFileNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("namePart");

    QTest::newRow("Projektname") << "Projektname"
                                 << "Projektname";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("only removed characters") << "-./:\""
                                             << "";
    QTest::newRow("example") << "Monitor-Test 2.0"
                             << "MonitorTest 20";
    QTest::newRow("backslash and umlaut") << "a\\b K\u00E4se"
                                          << "a\\b K\u00E4se";
}

void TestResults::exportFileNames() {
    QFETCH(QString, name);
    QFETCH(QString, namePart);
    Session s;
    // The combo box text is the project name the file name is built from.
    s.form->ComboBox1->setEditText(name);
    s.exportWith(s.form->speichernCSV1, namePart);
    QCOMPARE(s.exportedFiles().size(), 1);
    QVERIFY(s.exportedFiles().front().startsWith(namePart + "_"));
}

void TestResults::exportFailure_data() {
    QTest::addColumn<QString>("setup");

    QTest::newRow("no project folder") << "none";
    QTest::newRow("export folder is a file") << "export file";
    QTest::newRow("export file is a folder") << "target folder";
}

void TestResults::exportFailure() {
    QFETCH(QString, setup);
    // No projekte folder, so in the "none" row the export has no folder to write into.
    Session s(false);
    const QString fileName = "Projektname_" + Results::DateText(QDate::currentDate()) + ".csv";
    if (setup == "export file")
        s.dir.write("projekte/export", "kein Ordner");
    else if (setup == "target folder")
        QDir().mkpath(s.dir.path("projekte/export/" + fileName));
    const TableState before = TableState::of(*s.form);

    s.form->speichernCSV1->trigger();
    const QString path = s.dir.appDir() + "/projekte/export/" + fileName;
    // ExportFile holds the path even though nothing was written.
    QCOMPARE(ExportFile, path);
    QCOMPARE(s.boxes.informations(), QStringList());
    QCOMPARE(s.boxes.errors().size(), 1);
    // The information box would keep the path as built; the error names the file as the
    // system does.
    const QString shown = QDir::cleanPath(path);
    // appDir ends in a slash, so the built path has a double slash, which cleanPath removes.
    QVERIFY(path.contains("//projekte/") && !shown.contains("//"));
    QVERIFY2(
        s.boxes.errors().front().startsWith("Datei \"" + shown + "\" kann nicht erstellt werden. "),
        qPrintable(s.boxes.errors().front()));
    QVERIFY(!QFileInfo(path).isFile());
    QVERIFY(TableState::of(*s.form) == before);
    if (setup == "none")
        QVERIFY(!s.dir.exists("projekte"));
}

void TestResults::independentReader() {
    // The file is checked by Python's csv module, a reader with no code in common with this one.
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty())
        QSKIP("python3 is not installed");

    const QList<QStringList> table{
        Headers,
        {"0", "monitor 24", "monitor 24\" gebraucht, g\u00FCnstig", "\"", "\"\"", ",", " lead",
         "trail ", "a\r\nb", "c\rd", "e\nf", "tab\there"},
        {"1", "\u00C4rger \u00FCber \u00D6l", "\u00DF", "\u20AC 5", "\u201Aq\u2018\u201C\u201D",
         ";", "\u00A0", "", "x", "", "", "y"},
        {},
        {"\"start", "end\"", "mi\"d\"dle", "\"\"\"", ", ,", "\r\n", "  ", "", "", "", "", "\u2026"},
        {"", "", "", "", "", "", "", "", "", "", "", "z"},
        {"=1+1", "+1", "-1", "@SUM(A1)", "\t=1", "\r=1", "'=1", "''-1", "'", "a=1", "=", "-"},
    };
    // Twelve columns and one row per table row; the empty row stays empty.
    CellGrid grid(12, int(table.size()));
    for (int r = 0; r < table.size(); ++r) {
        for (int c = 0; c < table[r].size(); ++c)
            grid.setCell(c, r, table[r][c]);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("table.csv");
    // The reader opens the file as cp1252, so the test passes only if the file is in that code
    // page with no mark in front.
    Results::SaveGridToCsv(grid, path);

    QProcess reader;
    reader.start(python, {"-c",
                          "import csv, json, sys\n"
                          "with open(sys.argv[1], newline='', encoding='cp1252') as f:\n"
                          "    sys.stdout.write(json.dumps(list(csv.reader(f))))\n",
                          path});
    QVERIFY(reader.waitForFinished(30000));
    QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
    const QJsonArray rows = QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
    // Every grid row, the empty one too, must come back as a line.
    QCOMPARE(rows.size(), table.size());
    for (int r = 0; r < table.size(); ++r) {
        const QJsonArray cells = rows[r].toArray();
        // Each line has all twelve cells, trailing empty ones included.
        QCOMPARE(cells.size(), 12);
        // What the spreadsheet gets: a formula cell with a single quote before it.
        for (int c = 0; c < 12; ++c)
            QCOMPARE(cells[c].toString(), FormulaCells::Neutralised(grid.cell(c, r)));
    }
}

void TestResults::clearing_data() {
    // Five columns is the table before any run; twelve columns with 500 rows is a table after a
    // long run.
    QTest::addColumn<int>("colCount");
    QTest::addColumn<int>("rowCount");

    QTest::newRow("five columns") << 5 << 4;
    QTest::newRow("after many rows") << 12 << 500;
}

void TestResults::clearing() {
    QFETCH(int, colCount);
    QFETCH(int, rowCount);
    Session s;
    CellGrid& grid = s.grid();
    grid.setColCount(colCount);
    grid.setRowCount(rowCount);
    for (int r = 0; r < rowCount; ++r) {
        // All twelve columns are filled even when the count is five, so clearing must reach hidden
        // cells too.
        for (int c = 0; c < 12; ++c)
            grid.setCell(c, r, QStringLiteral("r%1c%2").arg(r).arg(c));
    }
    // Column widths are set to check that clearing keeps them.
    grid.setColWidth(1, 173);
    grid.setColWidth(11, 99);
    // State outside the table, which clearing must leave alone.
    s.collection().setText("vorschlag\r\n");
    SetKeywords(*s.form, "keyword\r\n");
    CurrentKeyword = "k";
    ExportFile = "e";

    // The menu item and its popup twin clear in the same way; the second runs on a table that is
    // already cleared.
    for (QAction* item : {s.form->lschen1, s.form->Ergebnisselschen1}) {
        item->trigger();
        QCOMPARE(grid.rowCount(), 2);
        QCOMPARE(grid.colCount(), colCount);
        // Column 0 was never widened and stays at the default, while the set widths survive.
        QCOMPARE(grid.colWidth(0), CellGrid::DefaultColWidth);
        QCOMPARE(grid.colWidth(1), 173);
        QCOMPARE(grid.colWidth(11), 99);
        // Also the rows beyond the new row count and the columns beyond the column count.
        grid.setRowCount(rowCount);
        grid.setColCount(12);
        for (int r = 0; r < rowCount; ++r) {
            for (int c = 0; c < 12; ++c)
                QVERIFY(grid.cell(c, r).isEmpty());
        }
        // Restores the counts so the next item starts from the cleared table.
        grid.setRowCount(2);
        grid.setColCount(colCount);
    }
    QCOMPARE(s.collection().text(), QStringLiteral("vorschlag\r\n"));
    QCOMPARE(s.keywords().text(), QStringLiteral("keyword\r\n"));
    QCOMPARE(CurrentKeyword, QStringLiteral("k"));
    QCOMPARE(ExportFile, QStringLiteral("e"));
    QVERIFY(s.boxes.all().isEmpty());
}

void TestResults::clearingBeforeAnyRun() {
    Session s;
    s.form->lschen1->trigger();
    QCOMPARE(s.grid().rowCount(), 2);
    QCOMPARE(s.grid().colCount(), 5);
    s.exportWith(s.form->speichernCSV1, "Projektname");
    QCOMPARE(s.exported(), QByteArray(",,,,\r\n,,,,\r\n"));

    // The next run writes its header and first keyword from the top again.
    s.run("a\r\nb", {rawToolbarReply({"a1"}), rawToolbarReply({"b1"})});
    // Clears the table after a two-keyword run, before the next run starts.
    s.form->lschen1->trigger();
    s.run("c", {rawToolbarReply({"c1"})});
    // The header, the one keyword row and the empty last row, numbered from 0 again.
    QCOMPARE(s.grid().rowCount(), 3);
    QCOMPARE(s.grid().rowTexts(0), Headers);
    QCOMPARE(s.grid().cell(0, 1), QStringLiteral("0"));
    QCOMPARE(s.grid().cell(1, 1), QStringLiteral("c"));
    QCOMPARE(s.grid().cell(2, 1), QStringLiteral("c1"));
}

void TestResults::transfer() {
    Session s;
    // Before any run the collection is empty.
    SetKeywords(*s.form, "alt\r\n");
    // Copies the collection memo into the keywords memo; before any run the collection is empty,
    // so the keywords become empty.
    s.form->bertragErgebnisseProjekt1->trigger();
    QCOMPARE(s.keywords().text(), QString());

    // The whole text, repeats and all, replaces the keywords; twice gives the same.
    s.collection().setText("x\r\ny\r\nx\r\n");
    SetKeywords(*s.form, "alt\r\nalt2");
    // The transfer must not touch the table.
    const TableState table = TableState::of(*s.form);
    for (int i = 0; i < 2; ++i) {
        s.form->bertragErgebnisseProjekt1->trigger();
        QCOMPARE(s.keywords().text(), QStringLiteral("x\r\ny\r\nx\r\n"));
        QCOMPARE(s.collection().text(), QStringLiteral("x\r\ny\r\nx\r\n"));
    }
    QVERIFY(TableState::of(*s.form) == table);
    QVERIFY(s.boxes.all().isEmpty());
    // The transfer stores nothing.
    QVERIFY(!s.dir.exists("projekte/Projektname.txt"));
}

void TestResults::transferAfterRuns() {
    Session s;
    // A run over an empty list empties the collection.
    s.collection().setText("alt\r\n");
    // The empty run clears the "alt" that was in the collection.
    s.run("", {});
    SetKeywords(*s.form, "k");
    s.form->bertragErgebnisseProjekt1->trigger();
    QCOMPARE(s.keywords().text(), QString());

    // A run that fails at its second keyword: the suggestions of the first.
    s.run("eins\r\nzwei\r\ndrei",
          {rawToolbarReply({"eins a", "tee"}), FakeService::reply(503, "Service Unavailable", "")});
    QCOMPARE(s.boxes.errors().size(), 1);
    s.form->bertragErgebnisseProjekt1->trigger();
    // Each suggestion of the first keyword is on its own line ending in CR LF; the failed keywords
    // add nothing.
    QCOMPARE(s.keywords().text(), QStringLiteral("eins a\r\ntee\r\n"));

    // The same suggestion for two keywords comes over twice; the final line break
    // gives the next run no empty keyword.
    s.form->lschen1->trigger();
    s.run("a\r\nb", {rawToolbarReply({"tee"}), rawToolbarReply({"tee", "kanne"})});
    s.form->bertragErgebnisseProjekt1->trigger();
    QCOMPARE(s.keywords().text(), QStringLiteral("tee\r\ntee\r\nkanne\r\n"));
    s.form->lschen1->trigger();
    // The three lines give exactly three keywords; scriptLeft 0 shows all three answers were used
    // and no fourth request was made.
    s.run(s.keywords().text(), {rawToolbarReply({}), rawToolbarReply({}), rawToolbarReply({})});
    // The error count stays at the one from the failed run, so empty replies raise no new error.
    QCOMPARE(s.boxes.errors().size(), 1);
    // The header, three keyword rows and the empty last row.
    QCOMPARE(s.grid().rowCount(), 5);
    QCOMPARE(s.service.scriptLeft(), 0);
}

int main(int argc, char** argv) {
    // Child mode prints DateText for the ISO date and returns before any application or test is
    // made.
    if (qEnvironmentVariableIsSet(DateTextChild)) {
        const QDate date = QDate::fromString(qEnvironmentVariable(DateTextChild), Qt::ISODate);
        // The text is written as UTF-8 bytes, which the parent decodes again.
        std::fputs(Results::DateText(date).toUtf8().constData(), stdout);
        return 0;
    }
    // All test cases run inside one TApplication, made before qExec.
    TApplication application(argc, argv);
    TestResults test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_results.moc"
