// Workbooks of the batch program, read back cell by cell by a reader of another author
// (openpyxl, python3-openpyxl), and by LibreOffice where it is installed.
#include "batch/XlsxWriter.h"
#include "core/Failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <thread>

namespace {

// Prints every sheet of the workbook as JSON: name, frozen pane, filter range and every
// cell's value and type.
const char* const ReadBack = R"(
import json, sys, openpyxl
from openpyxl.utils.escape import unescape
book = openpyxl.load_workbook(sys.argv[1])
sheets = []
for sheet in book.worksheets:
    # openpyxl leaves the format's escapes ("_x000D_") in the texts it reads; Excel and
    # LibreOffice take them out, as openpyxl's own unescape does.
    rows = [[{"v": unescape(cell.value) if isinstance(cell.value, str) else cell.value,
              "t": cell.data_type} for cell in row] for row in sheet.iter_rows()]
    sheets.append({"name": sheet.title, "freeze": sheet.freeze_panes,
                   "filter": sheet.auto_filter.ref, "rows": rows})
print(json.dumps(sheets))
)";

// An empty result means no interpreter, and haveOpenpyxl then reports false without starting a
// process.
QString python() {
    // Debian's own interpreter, where python3-openpyxl installs, before any other in PATH.
    if (QFileInfo::exists(QStringLiteral("/usr/bin/python3")))
        return QStringLiteral("/usr/bin/python3");
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// Imports openpyxl in a child process; only a normal exit with code 0 within a minute counts, so a
// crash, a timeout and a missing module all mean no reader.
bool haveOpenpyxl() {
    if (python().isEmpty())
        return false;
    QProcess probe;
    probe.start(python(), {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
    return probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

// A timeout, a failing script or output that is not JSON gives an empty array, and the comparisons
// of the calling test then fail.
QJsonArray readBack(const QString& path) {
    QProcess reader;
    reader.start(python(), {QStringLiteral("-c"), QString::fromLatin1(ReadBack), path});
    if (!reader.waitForFinished(120000) || reader.exitCode() != 0) {
        qWarning() << reader.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
}

// The rows of the first sheet of a workbook that arrived as bytes, read back from a file.
QJsonArray firstSheetRows(const QByteArray& workbook, const QString& path) {
    // A failed open or a short write returns an empty array without starting Python.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(workbook) != workbook.size())
        return {};
    file.close();
    // Only the rows of sheet 0 are returned; names, panes and filters are not looked at.
    return readBack(path)[0].toObject().value(QStringLiteral("rows")).toArray();
}

// Values that are not strings, such as the null of an empty cell, come out as "", so empty and
// missing cells both compare equal to "".
QStringList rowTexts(const QJsonArray& row) {
    QStringList texts;
    for (const QJsonValue& cell : row)
        texts.append(cell.toObject().value(QStringLiteral("v")).toString());
    return texts;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // An empty array when the file cannot be opened, so a missing file fails the comparisons that
    // follow.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The first row of every sheet in these tests.
const QStringList Header{"Seed", "Abfrage", "Vorschlag"};

} // namespace

// initTestCase runs once before everything else and sets m_reader, which each later slot checks
// before reading a workbook back.
class TestXlsx : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cellsReadBackExactly_data();
    void cellsReadBackExactly();
    void headerFrozenAndFiltered();
    void longRunsGoOnToFurtherSheets();
    void bytesToASink();
    void throughAFifo();
    void fileReplacedLinkWrittenThrough();
    void unfinishedTouchesNothing();
    void unwritablePathFails();
    void libreOfficeOpensIt();

private:
    // Holds every workbook the tests write; a failed creation fails initTestCase.
    QTemporaryDir m_dir;
    // When false, the tests still write their workbooks and check what they can without a reader,
    // then skip the read-back.
    bool m_reader = false;
};

void TestXlsx::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_reader = haveOpenpyxl();
    if (!m_reader)
        qWarning("python3-openpyxl is missing: the workbooks are written but not read back "
                 "(bash scripts/install-deps.sh --test installs it)");
}

// One workbook holds every text of the table, a row each, and is read back once.
void TestXlsx::cellsReadBackExactly_data() {
    // The cell column carries the read-back text cell, with the row's first and last values added
    // as "first" and "last".
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QJsonObject>("cell");

    // expected stays null when the text must read back unchanged; the loop below fills it in from
    // text.
    struct Case {
        const char* name;
        QString text;
        QString expected;
    };
    // Every text reads back as written, but for the cut ones.
    QList<Case> cases{
        {"umlauts", u"schön größe"_qs, {}},
        {"emoji", u"emoji 😀"_qs, {}},
        {"quotes", "zoll 24\" 'x'", {}},
        {"markup", "<b> & &amp;", {}},
        // Text, never a formula or a number: nothing needs a quote before it.
        {"=", "=1+1", {}},
        {"+", "+49 30", {}},
        {"-", "-5", {}},
        {"@", "@SUM(A1)", {}},
        {"0", "0", {}},
        {"leading zeros", "007", {}},
        {"exponent", "1e5", {}},
        {"TRUE", "TRUE", {}},
        {"date", "2024-01-31", {}},
        {"quote first", "'=1", {}},
        {"tab", "\tTab", {}},
        {"CR", "a\rb", {}},
        {"LF", "a\nb", {}},
        {"spaces at the ends", "  x  ", {}},
        {"escape look-alike", "_x0041_ _x00e9_", {}},
        {"look-alike before a control", "_x000D\r_x0001\x01", {}},
        {"underscores", "__x_ _xABC_ _xABCD a_b_", {}},
        {"control characters", "a\x01\x1f\x0bz", {}},
        {"non-characters", u"a\uFFFE\uFFFFb"_qs, {}},
        {"the most a cell holds", QString(XlsxWriter::MaxCellLength, u'x'), {}},
        {"one more is cut", QString(XlsxWriter::MaxCellLength + 1, u'y'),
         QString(XlsxWriter::MaxCellLength, u'y')},
        // What is written escaped counts as libxlsxwriter counts it.
        {"an escape across the limit", QString(XlsxWriter::MaxCellLength - 2, u'x') + "\x01y",
         QString(XlsxWriter::MaxCellLength - 2, u'x')},
        // An emoji across the limit is left out whole, not halved.
        {"cut before a character's second half",
         QString(XlsxWriter::MaxCellLength - 1, u'z') + u"😀"_qs + "tail",
         QString(XlsxWriter::MaxCellLength - 1, u'z')},
    };
    // isNull, not isEmpty: the brace-initialised QString is null, which marks "unchanged" apart
    // from an expected empty text.
    for (Case& c : cases) {
        if (c.expected.isNull())
            c.expected = c.text;
    }

    // The workbook is written and read back inside the data function, so Python runs once for the
    // whole table and each row carries its cell ready.
    const QString path = m_dir.filePath(QStringLiteral("cells.xlsx"));
    {
        XlsxWriter writer(path, {Header});
        // Each row holds the case name, the text and "after": the name shows the row lines up with
        // its case, and "after" shows a cut text did not spill into the next cell.
        for (const Case& c : cases)
            writer.addRow({QString::fromLatin1(c.name), c.text, QStringLiteral("after")});
        writer.finish();
        // Counts the cases whose expected text differs from the written one; cutCells must give
        // exactly that number.
        qint64 cut = 0;
        for (const Case& c : cases)
            cut += c.expected != c.text;
        QCOMPARE(writer.cutCells(), cut);
    }
    QJsonArray rows;
    if (m_reader) {
        const QJsonArray sheets = readBack(path);
        QCOMPARE(sheets.size(), 1);
        rows = sheets[0].toObject().value(QStringLiteral("rows")).toArray();
        // One more row than cases, for the header.
        QCOMPARE(rows.size(), cases.size() + 1);
    }
    for (qsizetype i = 0; i < cases.size(); ++i) {
        // Index i + 1 skips the header; with no reader the cell stays empty, and the test skips
        // before using it.
        const QJsonArray cells = rows.isEmpty() ? QJsonArray() : rows[i + 1].toArray();
        QJsonObject cell;
        if (!cells.isEmpty()) {
            cell = cells[1].toObject();
            cell.insert(QStringLiteral("first"), cells[0].toObject().value(QStringLiteral("v")));
            cell.insert(QStringLiteral("last"), cells[2].toObject().value(QStringLiteral("v")));
        }
        QTest::newRow(cases[i].name) << cases[i].text << cases[i].expected << cell;
    }
}

// Checks the row's name column against the data tag first, so a shifted row fails at once, and the
// cell type "s" before the text, so a cell turned into a number or formula is reported as such.
void TestXlsx::cellsReadBackExactly() {
    QFETCH(QString, expected);
    QFETCH(QJsonObject, cell);
    if (!m_reader)
        QSKIP("python3-openpyxl is missing");
    QCOMPARE(cell.value(QStringLiteral("first")).toString(),
             QString::fromLatin1(QTest::currentDataTag()));
    QCOMPARE(cell.value(QStringLiteral("t")).toString(), QStringLiteral("s"));
    const QString got = cell.value(QStringLiteral("v")).toString();
    // Sizes are compared first, so a cut of the wrong length shows up as two plain numbers, not as
    // two long strings.
    QCOMPARE(got.size(), expected.size());
    QCOMPARE(got, expected);
    QCOMPARE(cell.value(QStringLiteral("last")).toString(), QStringLiteral("after"));
}

// rows() counts data rows only, 3 here, while the filter range A1:C4 takes in the header as well.
void TestXlsx::headerFrozenAndFiltered() {
    const QString path = m_dir.filePath(QStringLiteral("frozen.xlsx"));
    XlsxWriter writer(path, {Header});
    writer.addRow({"a", "b", "c"});
    writer.addRow({"d", "", "f"}); // an empty cell stays empty
    // A short row reads back three columns wide, and rowTexts gives "" for the missing cells.
    writer.addRow({"g"});
    writer.finish();
    QCOMPARE(writer.rows(), qint64(3));
    if (!m_reader)
        QSKIP("python3-openpyxl is missing");
    const QJsonArray sheets = readBack(path);
    QCOMPARE(sheets.size(), 1);
    const QJsonObject sheet = sheets[0].toObject();
    QCOMPARE(sheet.value(QStringLiteral("name")).toString(), QStringLiteral("Analyseergebnisse"));
    QCOMPARE(sheet.value(QStringLiteral("freeze")).toString(), QStringLiteral("A2"));
    QCOMPARE(sheet.value(QStringLiteral("filter")).toString(), QStringLiteral("A1:C4"));
    const QJsonArray rows = sheet.value(QStringLiteral("rows")).toArray();
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rowTexts(rows[0].toArray()), Header);
    QCOMPARE(rowTexts(rows[2].toArray()), (QStringList{"d", "", "f"}));
    // An empty string is written as no value at all: openpyxl reads null, not "".
    QVERIFY(rows[2].toArray()[1].toObject().value(QStringLiteral("v")).isNull());
    QCOMPARE(rowTexts(rows[3].toArray()), (QStringList{"g", "", ""}));
}

void TestXlsx::longRunsGoOnToFurtherSheets() {
    const QString path = m_dir.filePath(QStringLiteral("sheets.xlsx"));
    // Three sheets for five rows means each sheet holds at most three rows with its header, so the
    // data rows spread as two, two and one.
    XlsxWriter writer(path, {Header, QStringLiteral("Analyseergebnisse"), 3});
    for (int i = 1; i <= 5; ++i)
        writer.addRow({QString::number(i), "q", "s"});
    writer.finish();
    if (!m_reader)
        QSKIP("python3-openpyxl is missing");
    const QJsonArray sheets = readBack(path);
    QCOMPARE(sheets.size(), 3);
    const QStringList names{"Analyseergebnisse", "Analyseergebnisse (2)", "Analyseergebnisse (3)"};
    QStringList firsts;
    // Every sheet repeats the header, the frozen pane and a filter ending at its own last row.
    for (int s = 0; s < 3; ++s) {
        const QJsonObject sheet = sheets[s].toObject();
        QCOMPARE(sheet.value(QStringLiteral("name")).toString(), names[s]);
        QCOMPARE(sheet.value(QStringLiteral("freeze")).toString(), QStringLiteral("A2"));
        const QJsonArray rows = sheet.value(QStringLiteral("rows")).toArray();
        QCOMPARE(rowTexts(rows[0].toArray()), Header);
        QCOMPARE(sheet.value(QStringLiteral("filter")).toString(),
                 QStringLiteral("A1:C%1").arg(rows.size()));
        for (qsizetype r = 1; r < rows.size(); ++r)
            firsts.append(rowTexts(rows[r].toArray()).first());
    }
    // The rows continue across sheets in order, none lost or repeated.
    QCOMPARE(firsts, (QStringList{"1", "2", "3", "4", "5"}));
}

void TestXlsx::bytesToASink() {
    QByteArray bytes;
    int pieces = 0;
    {
        // Given a callable instead of a path, the writer hands the workbook over in pieces;
        // joined, they make the whole file.
        XlsxWriter writer(
            [&](const QByteArray& piece) {
                bytes += piece;
                ++pieces;
            },
            {Header});
        writer.addRow({"rote schuhe", "rote schuhe a", "rote schuhe adidas"});
        writer.finish();
    }
    QVERIFY(pieces >= 1);
    // An xlsx file is a ZIP archive, so the bytes must open with the ZIP local-header signature.
    QVERIFY(bytes.startsWith("PK\x03\x04"));
    if (!m_reader)
        QSKIP("python3-openpyxl is missing");
    const QJsonArray rows = firstSheetRows(bytes, m_dir.filePath(QStringLiteral("sink.xlsx")));
    QCOMPARE(rowTexts(rows[1].toArray()),
             (QStringList{"rote schuhe", "rote schuhe a", "rote schuhe adidas"}));
}

// A FIFO named as the output is written through and stays a FIFO.
void TestXlsx::throughAFifo() {
    const QString fifo = m_dir.filePath(QStringLiteral("pipe.xlsx"));
    // mkfifo returns 0 on success; the FIFO stands where the output file would go.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QByteArray received;
    // Opening a FIFO blocks until the other end is opened too, so the reader has to run on its own
    // thread while the writer opens the path.
    std::thread reader([&] {
        QFile in(fifo);
        if (in.open(QIODevice::ReadOnly))
            received = in.readAll();
    });
    {
        XlsxWriter writer(fifo, {Header});
        writer.addRow({"a", "b", "c"});
        writer.finish();
    }
    // The reader is joined only after the writer's scope has ended, once readAll has reached end
    // of file.
    reader.join();
    struct stat st {};
    // lstat checks the path itself: it must still be a FIFO and not a regular file put in its
    // place.
    QCOMPARE(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
    QVERIFY(received.startsWith("PK\x03\x04"));
    if (!m_reader)
        QSKIP("python3-openpyxl is missing");
    const QJsonArray rows =
        firstSheetRows(received, m_dir.filePath(QStringLiteral("from-pipe.xlsx")));
    QCOMPARE(rowTexts(rows[1].toArray()), (QStringList{"a", "b", "c"}));
}

// The link must still be a link after writing, and the new workbook must reach the file it points
// to, replacing the old text.
void TestXlsx::fileReplacedLinkWrittenThrough() {
    const QString target = m_dir.filePath(QStringLiteral("target.xlsx"));
    const QString link = m_dir.filePath(QStringLiteral("link.xlsx"));
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old contents, much longer than nothing at all");
    old.close();
    QVERIFY(QFile::link(target, link));
    {
        XlsxWriter writer(link, {Header});
        writer.addRow({"x", "y", "z"});
        writer.finish();
    }
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(readFile(target).startsWith("PK\x03\x04"));
}

// Neither writer calls finish before it goes out of scope: the existing file keeps its bytes, and
// the new path is never created.
void TestXlsx::unfinishedTouchesNothing() {
    const QString kept = m_dir.filePath(QStringLiteral("kept.xlsx"));
    const QString fresh = m_dir.filePath(QStringLiteral("fresh.xlsx"));
    QFile file(kept);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("earlier");
    file.close();
    {
        XlsxWriter one(kept, {Header});
        one.addRow({"a"});
        XlsxWriter two(fresh, {Header});
        two.addRow({"b"});
    }
    QCOMPARE(readFile(kept), QByteArray("earlier"));
    QVERIFY(!QFileInfo::exists(fresh));
}

// Construction and addRow sit outside the try block, so they must not throw; the failure for the
// missing folders comes from finish, with a message that starts by naming the path.
void TestXlsx::unwritablePathFails() {
    const QString path = m_dir.filePath(QStringLiteral("no/such/folder/out.xlsx"));
    XlsxWriter writer(path, {Header});
    writer.addRow({"a"});
    try {
        writer.finish();
        QFAIL("no failure");
    } catch (const Failure& failure) {
        QVERIFY2(failure.message().startsWith(
                     QStringLiteral("Datei \"%1\" kann nicht erstellt werden. ").arg(path)),
                 qPrintable(failure.message()));
    }
}

// LibreOffice is too large to install for the tests; where it is there anyway, it must
// open the workbook with every cell as written.
void TestXlsx::libreOfficeOpensIt() {
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        QSKIP("LibreOffice (soffice) is not installed");
    const QString path = m_dir.filePath(QStringLiteral("office.xlsx"));
    // Formula-looking text, number-looking text, non-ASCII and a field that needs CSV quoting.
    const QStringList cells{"=1+1", "0", "-5", "@x", u"schön 😀"_qs, "a,b \"c\""};
    {
        XlsxWriter writer(path, {QStringList{"A", "B", "C", "D", "E", "F"}});
        writer.addRow(cells);
        writer.finish();
    }
    // A fresh profile in its own temporary directory, removed when the test ends.
    QTemporaryDir profile;
    QProcess office;
    office.start(soffice,
                 {QStringLiteral("-env:UserInstallation=file://") + profile.path(),
                  QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                  QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true"),
                  QStringLiteral("--outdir"), m_dir.path(), path});
    QVERIFY(office.waitForFinished(180000));
    const QByteArray csv = readFile(m_dir.filePath(QStringLiteral("office.csv")));
    QCOMPARE(QString::fromUtf8(csv).split(QStringLiteral("\n")).value(1).trimmed(),
             u"=1+1,0,-5,@x,schön 😀,\"a,b \"\"c\"\"\""_qs);
}

QTEST_GUILESS_MAIN(TestXlsx)
#include "test_xlsx.moc"
