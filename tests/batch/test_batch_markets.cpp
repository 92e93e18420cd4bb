// The batch program's text in and out, markets, modifier sets and provenance, run as users
// run it against a fake service that logs the raw requests; what it writes read back by
// Python's csv and openpyxl.

#include "BatchProgram.h"

#include "batch/map/MapPage.h"
#include "core/model/CellGrid.h"
#include "core/results/Results.h"
#include "support/FakeService.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

using namespace BatchProgram;

namespace {

// Keeps the request line of one logged request head: the bytes before the first CRLF, such as "GET
// /complete/search?... HTTP/1.1".
QByteArray firstLine(const QByteArray& head) {
    return head.left(head.indexOf("\r\n"));
}

// The fake's logged requests reduced to their request lines, in the order they arrived, so a
// comparison checks both what was asked and in which order.
QList<QByteArray> requestLines(const FakeService& fake) {
    QList<QByteArray> lines;
    for (const QByteArray& head : fake.requests())
        lines.append(firstLine(head));
    return lines;
}

// The request line a test expects for one query; the caller passes the query already
// percent-escaped, with any further parameters such as "&hl=DE" appended to it.
QByteArray get(const QByteArray& query) {
    return "GET /complete/search?output=toolbar&q=" + query + " HTTP/1.1";
}

// A reply with no suggestions, queued for every query whose answer a test does not look at, so the
// fake has one reply ready for each request.
QByteArray empty() {
    return Toolbar({});
}

// Runs a Python script (Debian's interpreter, where its packages are) with the arguments;
// its standard output as JSON, or an empty document when it fails.
QJsonDocument runPython(const QString& script, const QStringList& arguments) {
    // Script and arguments go after "-c", so the script reads its own arguments as sys.argv[1]
    // onwards.
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  QStringList{QStringLiteral("-c"), script} + arguments);
    // Waits up to two minutes. A timeout or a non-zero exit logs the script's standard error and
    // returns a null document, whose array() and object() are empty, so the later comparisons fail
    // instead of crashing.
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        qWarning() << process.readAllStandardError();
        return {};
    }
    // Output that is not JSON also gives a null document, with the same effect.
    return QJsonDocument::fromJson(process.readAllStandardOutput());
}

// Turns a JSON array of arrays into rows of strings. toString() gives "" for any value that is not
// a JSON string, so a numeric cell reads as empty; the allText flag of pythonXlsx is what catches
// such cells.
QList<QStringList> tableOf(const QJsonDocument& document) {
    QList<QStringList> rows;
    for (const QJsonValue& row : document.array()) {
        QStringList cells;
        for (const QJsonValue& cell : row.toArray())
            cells.append(cell.toString());
        rows.append(cells);
    }
    return rows;
}

// Python's csv module over the file: every record's values.
QList<QStringList> pythonCsv(const QString& file, const QString& encoding) {
    // newline='' leaves line endings and quoted line breaks to the csv reader. The encoding is
    // given under Python's name, e.g. "utf-8-sig", which also skips a leading byte-order mark.
    return tableOf(
        runPython(QStringLiteral("import csv, json, sys\n"
                                 "with open(sys.argv[1], newline='', encoding=sys.argv[2]) as f:\n"
                                 "    print(json.dumps(list(csv.reader(f))))\n"),
                  {file, encoding}));
}

// openpyxl over a workbook: every row of every sheet, empty cells as "", and whether every
// cell is a string, the header frozen and filtered.
struct Workbook {
    // Rows of all sheets one after another, each cell as text.
    QList<QStringList> rows;
    // True only if every non-empty cell of every sheet has openpyxl's string type 's'. All three
    // flags default to false, so a failed script verifies nothing.
    bool allText = false;
    // True only if every sheet's freeze_panes is 'A2', that is, the first row is frozen.
    bool frozen = false;
    // True only if every sheet has an auto-filter range.
    bool filtered = false;
};

Workbook pythonXlsx(const QString& file) {
    // The script starts its three flags as True and ANDs each sheet into them, so a workbook with
    // no sheets would report all three true with no rows.
    const QJsonDocument document = runPython(
        QStringLiteral(
            "import json, sys, openpyxl\n"
            "book = openpyxl.load_workbook(sys.argv[1])\n"
            "rows, text, frozen, filtered = [], True, True, True\n"
            "for sheet in book.worksheets:\n"
            "    frozen = frozen and sheet.freeze_panes == 'A2'\n"
            "    filtered = filtered and bool(sheet.auto_filter.ref)\n"
            "    for row in sheet.iter_rows():\n"
            "        text = text and all(c.value is None or c.data_type == 's' for c in row)\n"
            "        rows.append(['' if c.value is None else c.value for c in row])\n"
            "print(json.dumps({'rows': rows, 'text': text, 'frozen': frozen, "
            "'filtered': filtered}))\n"),
        {file});
    // On a failed script the object is empty: value() is undefined, every flag reads false and
    // rows stays empty.
    Workbook book;
    const QJsonObject object = document.object();
    book.rows = tableOf(QJsonDocument(object.value(QStringLiteral("rows")).toArray()));
    book.allText = object.value(QStringLiteral("text")).toBool();
    book.frozen = object.value(QStringLiteral("frozen")).toBool();
    book.filtered = object.value(QStringLiteral("filtered")).toBool();
    return book;
}

// Trailing empty cells as openpyxl leaves them out of a row's width: compared without.
QList<QStringList> trimmed(QList<QStringList> rows) {
    // The list is taken by value, so the caller's rows stay as they were. Example: {"0", "shoes",
    // "", ""} becomes {"0", "shoes"}; a row of only empty cells becomes an empty row.
    for (QStringList& row : rows) {
        while (!row.isEmpty() && row.last().isEmpty())
            row.removeLast();
    }
    return rows;
}

// A small run with provenance: a seed with a question, one level deeper.
struct SmallRun {
    // Seed "shoes" expanded with the English question set, then one level of its suggestions. The
    // fake answers in request order, so the list in replies() must follow the order in which the
    // program asks.
    QStringList arguments{"-q", "--expand", "questions", "-l", "en", "--depth", "1"};
    QByteArray input = "shoes\n";
    // shoes -> 2, how shoes -> 1, the others none; then "shoes sale" -> 1, "how shoes fit" none.
    QList<QByteArray> replies() const {
        QList<QByteArray> replies{Toolbar({"shoes sale", "=1+1 shoes"}),
                                  Toolbar({"how shoes fit"})};
        // Empty replies for the fifteen remaining question queries; with "shoes" and "how shoes"
        // they make the seventeen queries of level 0 (n 0 to 16 in the jsonl rows).
        for (int i = 0; i < 15; ++i)
            replies.append(empty());
        // Level 1 asks "shoes sale", then "=1+1 shoes", then "how shoes fit" (rows 17 to 19 of the
        // wide workbook); only the first gets a suggestion. Twenty queries in all.
        replies.append(Toolbar({"shoes sale łódź"}));
        replies.append(empty());
        replies.append(empty());
        return replies;
    }
};

// The long layout's header, German like the program's other output.
const QStringList LongHeader{"Seed",  "Abfrage", "Gruppe",   "Modifikator",
                             "Ebene", "Rang",    "Vorschlag"};
// SmallRun in the long layout: one row per suggestion with its depth and its rank in the reply, so
// the eighteen queries without suggestions add no rows. The formula text stands raw; csv tests
// prefix it with "'".
const QList<QStringList> SmallLong{
    LongHeader,
    {"shoes", "shoes", "", "", "0", "1", "shoes sale"},
    {"shoes", "shoes", "", "", "0", "2", "=1+1 shoes"},
    {"shoes", "how shoes", "questions", "how", "0", "1", "how shoes fit"},
    {"shoes", "shoes sale", "", "", "1", "1", "shoes sale łódź"},
};

} // namespace

// Runs the batch program as a separate process against FakeService and checks the request lines,
// the output bytes and the files left in the test's temporary directory.
class TestBatchMarkets : public QObject {
    Q_OBJECT

private slots:
    void init();
    void whatIsAsked_data();
    void whatIsAsked();
    void entitiesInReplies();
    void provenanceInJsonl();
    void longLayout_data();
    void longLayout();
    void formulaCellsStayText_data();
    void formulaCellsStayText();
    void workbooks_data();
    void workbooks();
    void workbookThroughAFifo();
    void exactNextLevelAfterKills_data();
    void exactNextLevelAfterKills();
    void harvestSummary();
    void mapFromEarlierOutputs_data();
    void mapFromEarlierOutputs();
    void mapOfARun();

private:
    // Replaced by init() before each test function and data row; replacing it removes the previous
    // directory with its files, so Entries() sees only what the current row wrote.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& name) const { return m_dir->path() + u'/' + name; }
    // Queues all twenty SmallRun replies before starting, then runs with SmallRun's arguments, the
    // fake's address and `more`, with "shoes" piped in. The extra options must not change the
    // number or order of queries, or the replies fall out of step.
    Finished runSmall(const QStringList& more, FakeService& fake) {
        const SmallRun small;
        for (const QByteArray& reply : small.replies())
            fake.enqueue(reply);
        return Run(small.arguments + QStringList{"--host", fake.hostAndPort()} + more, small.input);
    }
};

// QtTest calls init() before every test function and again before each data row, so every row
// starts in an empty directory.
void TestBatchMarkets::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Each row: options, input piped to standard input, and the exact request lines expected. Without
// -l every query carries hl=DE.
void TestBatchMarkets::whatIsAsked_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("input"); // piped in
    QTest::addColumn<QList<QByteArray>>("lines");

    // Characters that mean something in a URL are expected percent-escaped, "&" as %26, "+" as
    // %2B, "%" as %25, "#" as %23.
    QTest::newRow("h&m") << QStringList{} << QByteArray("h&m\n") << QList{get("h%26m&hl=DE")};
    QTest::newRow("c++") << QStringList{} << QByteArray("c++\n") << QList{get("c%2B%2B&hl=DE")};
    QTest::newRow("100%") << QStringList{} << QByteArray("100%\n") << QList{get("100%25&hl=DE")};
    QTest::newRow("a#b") << QStringList{} << QByteArray("a#b\n") << QList{get("a%23b&hl=DE")};
    QTest::newRow("a\\b") << QStringList{} << QByteArray("a\\b\n") << QList{get("a%5Cb&hl=DE")};
    QTest::newRow("a space stays +")
        << QStringList{} << QByteArray("rote schuhe\n") << QList{get("rote+schuhe&hl=DE")};
    QTest::newRow("UTF-8 from a pipe")
        << QStringList{} << QByteArray("sch\xC3\xB6n\n") << QList{get("sch%C3%B6n&hl=DE")};
    QTest::newRow("emoji from a pipe") << QStringList{} << QByteArray("emoji \xF0\x9F\x98\x80\n")
                                       << QList{get("emoji+%F0%9F%98%80&hl=DE")};
    // A piped byte that is not valid UTF-8 is expected to give the same request line as the UTF-8
    // row above.
    QTest::newRow("Windows-1252 from a pipe")
        << QStringList{} << QByteArray("sch\xF6n\n") << QList{get("sch%C3%B6n&hl=DE")};
    // The length 8 is needed because the literal holds NUL bytes, which would end a plain C
    // string. The input starts with the byte-order mark.
    QTest::newRow("UTF-16 with its mark")
        << QStringList{} << QByteArray("\xFF\xFEs\0\xF6\0\n\0", 8) << QList{get("s%C3%B6&hl=DE")};
    // Expected casing of hl: "de" and "en" go out upper-case, while "fr" and "pt-BR" stay as
    // given; a country is sent as gl, upper-cased ("br" becomes BR).
    QTest::newRow("-l de as DE") << QStringList{"-l", "de"} << QByteArray("x\n")
                                 << QList{get("x&hl=DE")};
    QTest::newRow("-l en as EN") << QStringList{"-l", "en"} << QByteArray("x\n")
                                 << QList{get("x&hl=EN")};
    QTest::newRow("--lang fr --country CH") << QStringList{"--lang", "fr", "--country", "CH"}
                                            << QByteArray("x\n") << QList{get("x&hl=fr&gl=CH")};
    QTest::newRow("pt-BR, country in lower case")
        << QStringList{"-l", "pt-BR", "--country", "br"} << QByteArray("x\n")
        << QList{get("x&hl=pt-BR&gl=BR")};
    // Five lines that differ only in case and in surrounding spaces count as one key: one request,
    // spelled like the first line.
    QTest::newRow("repeats by their key, first spelling asked")
        << QStringList{} << QByteArray("Schuhe\nschuhe\n schuhe\nschuhe  \nSCHUHE\n")
        << QList{get("Schuhe&hl=DE")};
    // Lines of only whitespace, including a multi-byte one, produce no request; only "b" is asked.
    QTest::newRow("blank lines skipped")
        << QStringList{} << QByteArray("\n   \n\t\n\xC2\xA0\nb\n") << QList{get("b&hl=DE")};
    // Two byte spellings of one word, precomposed and with a combining mark, are one query, asked
    // in the precomposed form.
    QTest::newRow("NFC: composed and decomposed are one") << QStringList{}
                                                          << QByteArray("gr\xC3\xBC\xC3\x9F"
                                                                        "e\ngru\xCC\x88\xC3\x9F"
                                                                        "e\n")
                                                          << QList{get("gr%C3%BC%C3%9Fe&hl=DE")};
    // With -l fr the comparison set still uses English words: the seed first, then ten queries,
    // each with one word appended.
    QTest::newRow("French lists are the English ones")
        << QStringList{"-l", "fr", "--expand", "comparisons"} << QByteArray("a\n")
        << QList{get("a&hl=fr"),
                 get("a+vs&hl=fr"),
                 get("a+or&hl=fr"),
                 get("a+and&hl=fr"),
                 get("a+like&hl=fr"),
                 get("a+versus&hl=fr"),
                 get("a+compared+to&hl=fr"),
                 get("a+difference&hl=fr"),
                 get("a+better+than&hl=fr"),
                 get("a+alternative&hl=fr"),
                 get("a+instead+of&hl=fr")};
}

// One empty reply per expected request, so the fake holds exactly enough.
void TestBatchMarkets::whatIsAsked() {
    QFETCH(QStringList, options);
    QFETCH(QByteArray, input);
    QFETCH(QList<QByteArray>, lines);
    FakeService fake;
    for (qsizetype i = 0; i < lines.size(); ++i)
        fake.enqueue(empty());
    const Finished finished =
        Run(options + QStringList{"-q", "--format", "jsonl", "--host", fake.hostAndPort()}, input);
    QCOMPARE(finished.err, QByteArray());
    QCOMPARE(finished.code, 0);
    QCOMPARE(requestLines(fake), lines);
    // jsonl writes one line per query, so the newline count equals the number of requests.
    QCOMPARE(finished.out.count('\n'), lines.size());
}

// The service escapes "&" and quotes in its attributes: the rows hold the texts, and the
// next level asks them.
void TestBatchMarkets::entitiesInReplies() {
    // The reply holds entity-escaped texts. The expected suggestions are decoded exactly once:
    // "&amp;amp;" becomes "&amp;", while the unknown "&bogus;" stays as it is.
    FakeService fake;
    fake.enqueue(Toolbar(
        {"h&amp;m jacke", "zoll 24&quot;", "&#8364; preis", "a &amp;amp; b", "&bogus; bleibt"}));
    // Five empty replies for the five level-1 queries of the five suggestions.
    for (int i = 0; i < 5; ++i)
        fake.enqueue(empty());
    const Finished finished =
        Run({"-q", "--format", "jsonl", "--depth", "1", "--host", fake.hostAndPort()}, "h&m\n");
    QCOMPARE(finished.code, 0);
    const QJsonObject first =
        QJsonDocument::fromJson(finished.out.left(finished.out.indexOf('\n'))).object();
    QCOMPARE(first.value("suggestions").toArray(),
             QJsonArray({"h&m jacke", "zoll 24\"", "€ preis", "a &amp; b", "&bogus; bleibt"}));
    // Level 1 asks the decoded texts, escaped again for the URL: the quote as %22, the literal
    // "&amp;" left by the single decode as %26amp%3B.
    QCOMPARE(requestLines(fake),
             (QList<QByteArray>{get("h%26m&hl=DE"), get("h%26m+jacke&hl=DE"),
                                get("zoll+24%22&hl=DE"), get("%E2%82%AC+preis&hl=DE"),
                                get("a+%26amp%3B+b&hl=DE"), get("%26bogus%3B+bleibt&hl=DE")}));
}

// Every jsonl row says where its query came from, exactly as the map reads it.
void TestBatchMarkets::provenanceInJsonl() {
    FakeService fake;
    // The same twenty queries as SmallRun, written as jsonl to standard output.
    const Finished finished = runSmall({"--format", "jsonl"}, fake);
    QCOMPARE(finished.err, QByteArray());
    QCOMPARE(finished.code, 0);
    const QList<QByteArray> rows = finished.out.split('\n');
    // Splitting on '\n' gives twenty rows plus the empty piece after the final newline.
    QCOMPARE(rows.size(), 21); // 20 queries and the end
    // Compared as bytes, so the key order and escaping of every field are fixed. A seed row has
    // empty set, modifier and parent.
    QCOMPARE(rows[0],
             QByteArray(R"({"n":0,"keyword":"shoes","suggestions":["shoes sale","=1+1 shoes"],)"
                        R"("depth":0,"seed":"shoes","query":"shoes","set":"","modifier":"",)"
                        R"("parent":""})"));
    QCOMPARE(rows[1], QByteArray(R"({"n":1,"keyword":"how shoes","suggestions":["how shoes fit"],)"
                                 R"("depth":0,"seed":"shoes","query":"how shoes",)"
                                 R"("set":"questions","modifier":"how","parent":""})"));
    // The last question query: no suggestions, still a row.
    QCOMPARE(rows[16], QByteArray(R"({"n":16,"keyword":"would shoes","suggestions":[],"depth":0,)"
                                  R"("seed":"shoes","query":"would shoes","set":"questions",)"
                                  R"("modifier":"would","parent":""})"));
    // The first level-1 row; its parent holds the same text as its keyword.
    QCOMPARE(rows[17], QByteArray(R"({"n":17,"keyword":"shoes sale","suggestions":)"
                                  R"(["shoes sale łódź"],"depth":1,"seed":"shoes",)"
                                  R"("query":"shoes sale","set":"","modifier":"",)"
                                  R"("parent":"shoes sale"})"));
}

void TestBatchMarkets::longLayout_data() {
    QTest::addColumn<QStringList>("options");
    // Windows-1252 is the default, so that row passes no --encoding; "utf-8-sig" also reads a file
    // that starts with a byte-order mark.
    QTest::addColumn<QString>("encoding"); // as Python names it, "jsonl" for jsonl
    QTest::newRow("csv, Windows-1252") << QStringList{} << "cp1252";
    QTest::newRow("csv, UTF-8") << QStringList{"--encoding", "utf-8"} << "utf-8-sig";
    QTest::newRow("jsonl") << QStringList{"--format", "jsonl"} << "jsonl";
}

// One row per suggestion, rank 1 first; a query without suggestions has none.
void TestBatchMarkets::longLayout() {
    QFETCH(QStringList, options);
    QFETCH(QString, encoding);
    FakeService fake;
    const Finished finished =
        runSmall(options + QStringList{"--layout", "long", "-o", path("long")}, fake);
    QCOMPARE(finished.err, QByteArray());
    QCOMPARE(finished.code, 0);
    QList<QStringList> expected = SmallLong;
    // Characters the code page lacks come back as near letters, so only the level-1 suggestion
    // changes.
    if (encoding == "cp1252")
        expected[4][6] = "shoes sale lódz"; // as the code page writes it
    if (encoding != "jsonl") {
        // A formula cell is kept as text, the way spreadsheets keep it.
        expected[2][6] = "'=1+1 shoes";
        QCOMPARE(pythonCsv(path("long"), encoding), expected);
        return;
    }
    // Jsonl has no header: four rows plus the empty piece after the last newline give five parts,
    // as many as expected's header and four rows.
    const QList<QByteArray> lines = ReadAll(path("long")).split('\n');
    QCOMPARE(lines.size(), expected.size());
    // The long jsonl row's key order, fixed as bytes.
    QCOMPARE(lines[3], QByteArray(R"({"seed":"shoes","query":"shoes sale","set":"","modifier":"",)"
                                  R"("depth":1,"rank":1,"suggestion":"shoes sale łódź"})"));
    // Line i - 1 is compared with expected[i], since expected starts with the header. Depth and
    // rank are JSON numbers and become text here to match the csv cells.
    for (qsizetype i = 1; i < expected.size(); ++i) {
        const QJsonObject row = QJsonDocument::fromJson(lines[i - 1]).object();
        QStringList cells;
        for (const char* key : {"seed", "query", "set", "modifier"})
            cells.append(row.value(key).toString());
        cells << QString::number(row.value("depth").toInt())
              << QString::number(row.value("rank").toInt()) << row.value("suggestion").toString();
        QCOMPARE(cells, expected[i]);
    }
}

void TestBatchMarkets::formulaCellsStayText_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("encoding");
    QTest::newRow("Windows-1252") << QStringList{} << "cp1252";
    QTest::newRow("UTF-8") << QStringList{"--encoding", "utf-8"} << "utf-8-sig";
}

// A suggestion a spreadsheet would take for a formula reaches Python's csv with the "'"
// that keeps it text, and --resume reads it back as the service sent it.
void TestBatchMarkets::formulaCellsStayText() {
    QFETCH(QStringList, options);
    QFETCH(QString, encoding);
    // Texts starting with "=", "+", "-" and "@", the characters a spreadsheet may read as the
    // start of a formula.
    const QStringList formulas{"=1+1", "+49 30 123", "-2", "@SUMME(A1)", "=HYPERLINK(\"x\")"};
    FakeService fake;
    QStringList raw;
    // The service sends quotes as &quot;, so the reply holds them escaped, as entitiesInReplies
    // shows.
    for (const QString& formula : formulas)
        raw.append(QString(formula).replace("\"", "&quot;"));
    fake.enqueue(Toolbar(raw));
    // One reply for the seed, one empty reply for each of the five level-1 queries.
    for (int i = 0; i < formulas.size(); ++i)
        fake.enqueue(empty());
    const QStringList common =
        options + QStringList{"-q",       "--host", fake.hostAndPort(), "--depth", "1",
                              "--resume", "-o",     path("f.csv")};
    // Stopped after the first query, then resumed: the next level asks the texts.
    QCOMPARE(Run(common + QStringList{"--max-queries", "1"}, "=x\n").code, 0);
    QCOMPARE(Run(common, "=x\n").code, 0);
    QStringList asked = Queried(fake);
    // The seed was asked once over both runs, then each formula once; the fake holds no more than
    // these six replies.
    QCOMPARE(asked, QStringList{"=x"} + formulas);
    const QList<QStringList> rows = pythonCsv(path("f.csv"), encoding);
    // Header, the seed's row and one row per level-1 query: seven rows.
    QCOMPARE(rows.size(), 2 + formulas.size());
    // The seed's row: its number 0, its keyword and every suggestion, each behind "'".
    QStringList first{"0", "'=x"};
    for (const QString& formula : formulas)
        first.append(u'\'' + formula);
    QCOMPARE(rows[1].mid(0, first.size()), first);
    // Level-1 rows numbered 1 to 5; only the number and the quoted keyword are compared, since
    // these queries had no suggestions.
    for (int i = 0; i < formulas.size(); ++i)
        QCOMPARE(rows[2 + i].mid(0, 2), (QStringList{QString::number(i + 1), u'\'' + formulas[i]}));
}

void TestBatchMarkets::workbooks_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("toStdout");
    QTest::newRow("wide, into a file") << "wide" << false;
    QTest::newRow("long, into a file") << "long" << false;
    QTest::newRow("long, to standard output") << "long" << true;
}

// A workbook read back cell by cell by openpyxl: all text, header frozen and filtered.
void TestBatchMarkets::workbooks() {
    QFETCH(QString, layout);
    QFETCH(bool, toStdout);
    FakeService fake;
    const QString file = path("k.xlsx");
    // An earlier file stands where the workbook goes; the run must replace it.
    QVERIFY(WriteAll(file, "alt"));
    const Finished finished =
        runSmall({"--format", "xlsx", "--layout", layout, "-o", toStdout ? "-" : file}, fake);
    QCOMPARE(finished.err, QByteArray());
    QCOMPARE(finished.code, 0);
    // Output sent to standard output is saved to the same path, so both cases are read back in the
    // same way.
    if (toStdout)
        QVERIFY(WriteAll(file, finished.out));
    QList<QStringList> expected = SmallLong;
    if (layout == "wide") {
        // The wide layout: one row per query with number, keyword and up to ten suggestions; the
        // question queries follow in the order SmallRun asks them, numbered 2 to 16.
        expected = {{"Nummer", "Original-KW", "KW-1", "KW-2", "KW-3", "KW-4", "KW-5", "KW-6",
                     "KW-7", "KW-8", "KW-9", "KW-10"},
                    {"0", "shoes", "shoes sale", "=1+1 shoes"},
                    {"1", "how shoes", "how shoes fit"}};
        const QStringList words{"what", "why",  "where", "when", "who",    "which", "can",  "are",
                                "is",   "will", "does",  "do",   "should", "could", "would"};
        for (qsizetype i = 0; i < words.size(); ++i)
            expected.append(QStringList{QString::number(i + 2), words[i] + " shoes"});
        expected.append(QStringList{"17", "shoes sale", "shoes sale łódź"});
        expected.append(QStringList{"18", "=1+1 shoes"});
        expected.append(QStringList{"19", "how shoes fit"});
    }
    const Workbook book = pythonXlsx(file);
    // openpyxl pads short rows to the sheet's width with empty cells, so they are trimmed before
    // comparing.
    QCOMPARE(trimmed(book.rows), expected);
    QVERIFY(book.allText);
    QVERIFY(book.frozen);
    QVERIFY(book.filtered);
    // Only the workbook is left in the directory, with no temporary or state file beside it.
    QCOMPARE(Entries(m_dir->path()), QStringList{"k.xlsx"});
}

// A FIFO is written through, never replaced.
void TestBatchMarkets::workbookThroughAFifo() {
    const QString fifo = path("fifo");
    // The FIFO must exist before the run, so the program finds it at the output path.
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    // The reader starts first, since opening a FIFO for writing blocks until a reader opens it;
    // cat copies everything it reads into read.xlsx.
    QProcess reader;
    reader.setStandardOutputFile(path("read.xlsx"));
    reader.start("cat", {fifo});
    QVERIFY(reader.waitForStarted());
    FakeService fake;
    const Finished finished = runSmall({"--format", "xlsx", "-o", fifo}, fake);
    QCOMPARE(finished.code, 0);
    // cat ends when the writer closes the FIFO.
    QVERIFY(reader.waitForFinished(10000));
    // Wide layout by default: the header and twenty query rows.
    QCOMPARE(pythonXlsx(path("read.xlsx")).rows.size(), 21);
    struct stat st {};
    // lstat does not follow links: the path must still be the FIFO, not a regular file moved over
    // it.
    QVERIFY(::lstat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
}

void TestBatchMarkets::exactNextLevelAfterKills_data() {
    QTest::addColumn<QStringList>("options");
    QTest::newRow("csv, Windows-1252") << QStringList{};
    QTest::newRow("long csv") << QStringList{"--layout", "long"};
    QTest::newRow("long jsonl") << QStringList{"--layout", "long", "--format", "jsonl"};
}

// The code page cannot hold "łódź" or "😀", and a csv row keeps ten suggestions: the next
// level still asks the exact texts, and runs killed at random moments and resumed write
// what an uninterrupted run writes, leaving nothing beside.
void TestBatchMarkets::exactNextLevelAfterKills() {
    QFETCH(QStringList, options);
    QStringList keywords;
    // Twelve seeds, kw0 to kw11, read from a file rather than a pipe.
    for (int i = 0; i < 12; ++i)
        keywords.append(QStringLiteral("kw%1").arg(i));
    QVERIFY(WriteAll(path("in.txt"), keywords.join('\n').toUtf8() + '\n'));
    // Eleven suggestions, one more than a csv row keeps, two of them outside the code page.
    const QStringList suggestions{"łódź hotel", "emoji 😀", "c", "d", "e",    "f",
                                  "g",          "h",       "i", "j", "elfte"};
    const QByteArray reply = Toolbar(suggestions);

    // Every query gets the same reply, and level 1 asks each suggestion once for all seeds: 12 +
    // 11 = 23 queries.
    FakeService whole;
    for (int i = 0; i < keywords.size() + suggestions.size(); ++i)
        whole.enqueue(reply);
    const QString expectedFile = path("whole");
    QCOMPARE(Run(options + QStringList{"-q", "--depth", "1", "--host", whole.hostAndPort(), "-o",
                                       expectedFile, path("in.txt")})
                 .code,
             0);
    QCOMPARE(Queried(whole), keywords + suggestions);

    FakeService fake;
    // Each reply is served as two pieces, split at byte 40. Killed runs ask some queries again, so
    // 400 replies leave room for that.
    for (int i = 0; i < 400; ++i)
        fake.enqueuePieces({{reply.left(40), 10}, {reply.mid(40), 10}});
    const QString out = path("out");
    // Seeded from the global generator, so the kill moments differ from run to run.
    QRandomGenerator random(QRandomGenerator::global()->generate());
    int kills = 0;
    bool done = false;
    // Up to 80 attempts. Each waits between 20 and 299 ms (bounded excludes the upper end); a run
    // that ends in time must succeed, one that doesn't is killed and reaped through finish().
    for (int attempt = 0; attempt < 80 && !done; ++attempt) {
        Process batch;
        batch.start(options + QStringList{"-q", "--depth", "1", "--host", fake.hostAndPort(),
                                          "--resume", "-o", out, path("in.txt")});
        if (batch.process.waitForFinished(int(random.bounded(20, 300)))) {
            QCOMPARE(batch.finish().code, 0);
            done = true;
        } else {
            batch.process.kill();
            batch.finish();
            ++kills;
        }
    }
    // At least one kill, so the resume path has really been taken.
    QVERIFY(kills > 0);
    // On a busy machine the kills may come faster than the rows: one run left to finish.
    if (!done) {
        Process batch;
        batch.start(options + QStringList{"-q", "--depth", "1", "--host", fake.hostAndPort(),
                                          "--resume", "-o", out, path("in.txt")});
        QCOMPARE(batch.finish().code, 0);
    }
    // The resumed output matches the uninterrupted run byte for byte, and no state or temporary
    // file is left beside it.
    QCOMPARE(ReadAll(out), ReadAll(expectedFile));
    QCOMPARE(Entries(m_dir->path()), (QStringList{"in.txt", "out", "whole"}));

    // The night's later runs find the file complete and its state gone: nothing asked,
    // nothing changed, and done (a kill after the state went, but before the end, too).
    FakeService later;
    // This fake has no replies queued, so any request would go unanswered.
    const Finished again =
        Run(options + QStringList{"-q", "--depth", "1", "--host", later.hostAndPort(), "--resume",
                                  "-o", out, path("in.txt")});
    QCOMPARE(again.code, 0);
    QCOMPARE(Queried(later), QStringList());
    QCOMPARE(ReadAll(out), ReadAll(expectedFile));
    QCOMPARE(Entries(m_dir->path()), (QStringList{"in.txt", "out", "whole"}));
}

// With -v, after the closing line: each seed's different suggestions, and how many of
// them came under more than one query.
void TestBatchMarkets::harvestSummary() {
    // A modifier file with the single modifier "x": each seed is asked plain and with it, four
    // queries.
    QVERIFY(WriteAll(path("m.txt"), "x\n"));
    FakeService fake;
    // The expected counts hold only if seed "a"'s two queries take the first two replies. "A 2"
    // counts as the same suggestion as "a 2", and "a 2" appears under both of a's queries: 3
    // distinct, 1 shared.
    fake.enqueue(Toolbar({"a 1", "a 2", "A 2"}));
    fake.enqueue(Toolbar({"a 2", "a 3"}));
    fake.enqueue(Toolbar({"b 1"}));
    fake.enqueue(empty());
    const Finished finished =
        Run({"-v", "--modifiers", path("m.txt"), "--host", fake.hostAndPort(), "-o", path("o.csv")},
            "a\nb\n");
    QCOMPARE(finished.code, 0);
    QStringList lines = QString::fromUtf8(finished.err).split('\n');
    // Standard error ends with a newline, so the last split piece is empty.
    QCOMPARE(lines.takeLast(), QString());
    // The last three lines of standard error; a count of one takes the singular wording.
    QCOMPARE(lines.mid(lines.size() - 3),
             (QStringList{
                 "suchfalke-batch: Seed \"a\": 3 verschiedene Vorschläge, 1 davon unter mehr als "
                 "einer Abfrage",
                 "suchfalke-batch: Seed \"b\": 1 verschiedener Vorschlag, 0 davon unter mehr als "
                 "einer Abfrage",
                 "suchfalke-batch: Zusammen: 4 verschiedene Vorschläge, 1 davon unter mehr als "
                 "einer Abfrage"}));
}

void TestBatchMarkets::mapFromEarlierOutputs_data() {
    // "window" is a marker for the row that writes the earlier file with the window's CSV code; it
    // is never passed to the program.
    QTest::addColumn<QStringList>("options"); // of the run that wrote the earlier output
    QTest::addColumn<bool>("english");
    QTest::newRow("jsonl") << QStringList{"--format", "jsonl"} << false;
    QTest::newRow("jsonl, -l EN") << QStringList{"--format", "jsonl"} << true;
    QTest::newRow("csv") << QStringList{} << false;
    QTest::newRow("long csv") << QStringList{"--layout", "long", "--encoding", "utf-8"} << false;
    QTest::newRow("long jsonl") << QStringList{"--layout", "long", "--format", "jsonl"} << false;
    QTest::newRow("the window's export") << QStringList{"window"} << false;
}

// --from makes the page of an earlier output and asks the service nothing: the page is the
// one the map writes of those bytes.
void TestBatchMarkets::mapFromEarlierOutputs() {
    QFETCH(QStringList, options);
    QFETCH(bool, english);
    const QString earlier = path("earlier");
    // Window row: the earlier file comes from Results::SaveGridToCsv instead of a batch run.
    if (options == QStringList{"window"}) {
        // Saved by the window's own CSV code, its empty last row included.
        const QList<QStringList> rows{Results::HeaderTexts(),
                                      {"0", "monitor 24", "monitor 24\" gebraucht, günstig"},
                                      {"1", "=1+1", "@kaffee", "kaffeemühle"},
                                      {}};
        // Twelve columns, one per header text of the wide layout, and one grid row per list entry,
        // the empty last one included; setCell takes the column first.
        CellGrid grid(12, int(rows.size()));
        for (int r = 0; r < rows.size(); ++r) {
            for (int c = 0; c < rows[r].size(); ++c)
                grid.setCell(c, r, rows[r][c]);
        }
        Results::SaveGridToCsv(grid, earlier);
    } else {
        FakeService fake;
        QCOMPARE(runSmall(options + QStringList{"-o", earlier}, fake).code, 0);
    }
    // The expected page is built in this process from the same bytes and the same language, so the
    // program's page must match it byte for byte.
    const QByteArray bytes = ReadAll(earlier);
    QBuffer expected;
    expected.open(QIODevice::WriteOnly);
    MapPage::WriteFromFile(bytes, english ? MapPage::Language::English : MapPage::Language::German,
                           &expected);

    // No replies are queued, so the program must not ask the service anything.
    FakeService silent;
    QStringList arguments{"-q",   "--host", silent.hostAndPort(), "--from", earlier, "--format",
                          "html", "-o",     path("karte.html")};
    if (english)
        arguments << "-l"
                  << "en";
    const Finished finished = Run(arguments);
    QCOMPARE(finished.err, QByteArray());
    QCOMPARE(finished.code, 0);
    QCOMPARE(silent.requests().size(), 0);
    QCOMPARE(ReadAll(path("karte.html")), expected.buffer());
    // Besides the earlier output, only the page is written.
    QCOMPARE(Entries(m_dir->path()), (QStringList{"earlier", "karte.html"}));
}

// A run with --format html writes the page of its own rows, through the same output rules:
// a file replaced whole (mode kept), standard output written through.
void TestBatchMarkets::mapOfARun() {
    FakeService first;
    // A jsonl run of the same queries gives the rows the page is built from.
    QCOMPARE(runSmall({"--format", "jsonl", "-o", path("run.jsonl")}, first).code, 0);
    QBuffer expected;
    expected.open(QIODevice::WriteOnly);
    // English, because SmallRun passes -l en.
    MapPage::WriteFromFile(ReadAll(path("run.jsonl")), MapPage::Language::English, &expected);
    // The level-1 suggestion reached the page, so the page is not empty of rows.
    QVERIFY(expected.buffer().contains("how shoes fit"));

    const QString page = path("karte.html");
    // An existing page with mode 0600 must be replaced whole, and its mode must survive the
    // replacement.
    QVERIFY(WriteAll(page, "alt"));
    QVERIFY(::chmod(QFile::encodeName(page).constData(), 0600) == 0);
    FakeService second;
    const Finished toFile = runSmall({"--format", "html", "-o", page}, second);
    QCOMPARE(toFile.err, QByteArray());
    QCOMPARE(toFile.code, 0);
    QCOMPARE(ReadAll(page), expected.buffer());
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(page).constData(), &st) == 0);
    // Only the permission bits are compared; the file type bits are masked out.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QCOMPARE(Entries(m_dir->path()), (QStringList{"karte.html", "run.jsonl"}));

    FakeService third;
    // To standard output the same page bytes are written straight through.
    const Finished toStdout = runSmall({"--format", "html", "-o", "-"}, third);
    QCOMPARE(toStdout.code, 0);
    QCOMPARE(toStdout.out, expected.buffer());
}

// Runs the tests without a GUI application object, under QCoreApplication.
QTEST_GUILESS_MAIN(TestBatchMarkets)

#include "test_batch_markets.moc"
