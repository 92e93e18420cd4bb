// Analysis runs through the real window against a scripted suggestion service.
#include "core/model/CellGrid.h"
#include "core/model/TextBox.h"
#include "gui/Unit1.h"
#include "gui/widgets/TMemo.h"
#include "gui/widgets/TStringGrid.h"
#include "support/FakeService.h"
#include "support/TestSupport.h"
#include "windowsupport/WindowSupport.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace TestSupport;

namespace {

const QString kTitle = QStringLiteral("Borvanti Suchfalke 0.1b");

QByteArray requestTarget(const QByteArray& request) {
    const QByteArray line = request.left(request.indexOf("\r\n"));
    const qsizetype first = line.indexOf(' ');
    return line.mid(first + 1, line.lastIndexOf(' ') - first - 1);
}

const QByteArray CommonHeaders = "Accept: text/html, */*\r\n"
                                 "Accept-Encoding: identity\r\n"
                                 "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

QByteArray body(const QByteArray& xml) {
    return FakeService::reply(200, "OK", xml, {"Content-Type: text/xml; charset=UTF-8"});
}

CellGrid& gridOf(TForm1& form) {
    return *form.StringGrid1->Cells();
}

QStringList storedRow(const CellGrid& grid, int row, int upTo) {
    QStringList texts;
    for (int c = 0; c < upTo; ++c)
        texts.append(grid.cell(c, row));
    return texts;
}

} // namespace

class TestAnalysis : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keywordsBecomeRequestsAndRows_data();
    void keywordsBecomeRequestsAndRows();
    void extraction_data();
    void extraction();
    void emptyBodyGivesEmptyDebugFile();
    void debugFileKeepsLastSuccessfulReply();
    void failureAtKeywordLeavesStateAsItWas();
    void firstRequestFailingKeepsFiveColumns();
    void unreachableServiceIsReported();
    void runsAccumulateAndNumberFromZero();
    void emptyKeywordListRunsNoRequest();
    void oneConnectionServesAllKeywords();
    void columnsFitTheirWidestText();
    void typedKeywordsOnTheWire_data();
    void typedKeywordsOnTheWire();
    void decodedSuggestionsEverywhere();
};

void TestAnalysis::keywordsBecomeRequestsAndRows_data() {
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QList<QByteArray>>("targets");
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QString>("caption");

    const QByteArray base = "/complete/search?output=toolbar&q=";
    QTest::newRow("two words") << "rote schuhe" << false
                               << QList<QByteArray>{base + "rote+schuhe&hl=DE"}
                               << QStringList{"rote schuhe"} << kTitle + " analysiere: rote+schuhe";
    QTest::newRow("every space a plus")
        << " a  b " << false << QList<QByteArray>{base + "+a++b+&hl=DE"} << QStringList{" a  b "}
        << kTitle + " analysiere: +a++b+";
    QTest::newRow("english") << "shoes" << true << QList<QByteArray>{base + "shoes&hl=EN"}
                             << QStringList{"shoes"} << kTitle + " analysiere: shoes";
    QTest::newRow("final line break adds no keyword, empty line does")
        << "a\r\n\r\nb\r\n"
        << false << QList<QByteArray>{base + "a&hl=DE", base + "&hl=DE", base + "b&hl=DE"}
        << QStringList{"a", "", "b"} << kTitle + " analysiere: b";
    QTest::newRow("percent-encoded, caption in plus form")
        << "h&m #1 50%?" << false << QList<QByteArray>{base + "h%26m+%231+50%25%3F&hl=DE"}
        << QStringList{"h&m #1 50%?"} << kTitle + " analysiere: h&m+#1+50%?";
    QTest::newRow("backslash encoded") << "a\\b" << false << QList<QByteArray>{base + "a%5Cb&hl=DE"}
                                       << QStringList{"a\\b"} << kTitle + " analysiere: a\\b";
    QTest::newRow("lone surrogate as U+FFFD")
        << QString("a") + QChar(0xD800) << false << QList<QByteArray>{base + "a%EF%BF%BD&hl=DE"}
        << QStringList{QString("a") + QChar(0xD800)} << kTitle + " analysiere: a" + QChar(0xD800);
    QTest::newRow("umlauts as UTF-8")
        << u"größe"_qs << false << QList<QByteArray>{base + "gr%C3%B6%C3%9Fe&hl=DE"}
        << QStringList{u"größe"_qs} << kTitle + u" analysiere: größe"_qs;
    QTest::newRow("same keyword twice")
        << "x\r\nx" << false << QList<QByteArray>{base + "x&hl=DE", base + "x&hl=DE"}
        << QStringList{"x", "x"} << kTitle + " analysiere: x";
    QTest::newRow("line longer than 4096")
        << QString(5000, u'k') << false
        << QList<QByteArray>{base + QByteArray(4096, 'k') + "&hl=DE"}
        << QStringList{QString(4096, u'k')} << kTitle + " analysiere: " + QString(4096, u'k');
}

void TestAnalysis::keywordsBecomeRequestsAndRows() {
    QFETCH(QString, keywords);
    QFETCH(bool, english);
    QFETCH(QList<QByteArray>, targets);
    QFETCH(QStringList, cells);
    QFETCH(QString, caption);

    ProgramDir dir;
    ShownBoxes boxes;
    FakeService service;
    for (qsizetype i = 0; i < targets.size(); ++i)
        service.enqueue(FakeService::toolbarReply({}));
    auto form = MakeForm(service.hostAndPort());
    if (english)
        form->EN->setChecked(true);
    SetKeywords(*form, keywords);
    form->Button3->click();

    QCOMPARE(boxes.errors(), QStringList{});
    QList<QByteArray> sent;
    for (const QByteArray& request : service.requests())
        sent.append(requestTarget(request));
    QCOMPARE(sent, targets);

    const CellGrid& grid = gridOf(*form);
    QCOMPARE(grid.rowCount(), cells.size() + 2);
    QCOMPARE(grid.rowTexts(0), (QStringList{"Nummer", "Original-KW", "KW-1", "KW-2", "KW-3", "KW-4",
                                            "KW-5", "KW-6", "KW-7", "KW-8", "KW-9", "KW-10"}));
    for (int i = 0; i < cells.size(); ++i) {
        QCOMPARE(grid.cell(0, i + 1), QString::number(i));
        QCOMPARE(grid.cell(1, i + 1), cells[i]);
    }
    QCOMPARE(grid.rowTexts(grid.rowCount() - 1), QStringList(12, QString()));
    QCOMPARE(form->windowTitle(), caption);
    QCOMPARE(LanguageParam, english ? QStringLiteral("&hl=EN") : QStringLiteral("&hl=DE"));
    QVERIFY(form->Memo2->Lines()->scrollBars());
    QCOMPARE(form->Memo2->Lines()->text(), keywords);
}

void TestAnalysis::extraction_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QString>("collected");

    QTest::newRow("two suggestions")
        << body("<?xml version=\"1.0\"?><toplevel><CompleteSuggestion><suggestion data=\"rote "
                "schuhe "
                "damen\"/></CompleteSuggestion><CompleteSuggestion><suggestion data=\"rote schuhe "
                "herren\"/></CompleteSuggestion></toplevel>")
        << QStringList{"rote schuhe damen", "rote schuhe herren"}
        << "rote schuhe damen\r\nrote schuhe herren\r\n";
    QTest::newRow("no suggestions in an HTML page")
        << body("<html><body>Fehler</body></html>") << QStringList{} << "";
    QTest::newRow("plain text") << body("nothing here") << QStringList{} << "";
    QTest::newRow("references decoded")
        << body("<CompleteSuggestion><suggestion data=\"h&amp;m "
                "&quot;x&quot; &#8364;&#x20AC;\"/></CompleteSuggestion>")
        << QStringList{u"h&m \"x\" €€"_qs} << u"h&m \"x\" €€\r\n"_qs;
    QTest::newRow("what is no reference stays")
        << body("<CompleteSuggestion><suggestion data=\"&nbsp; &amp &#0; &#xD800; "
                "&#13;&#10;\"/></CompleteSuggestion>")
        << QStringList{"&nbsp; &amp &#0; &#xD800; &#13;&#10;"}
        << "&nbsp; &amp &#0; &#xD800; &#13;&#10;\r\n";
    QTest::newRow("CR LF between the tags")
        << body("<CompleteSuggestion>\r\n  <suggestion data=\"x\"/></CompleteSuggestion>")
        << QStringList{"  "} << "  \r\n";
    QTest::newRow("LF alone between the tags shifts nothing")
        << body("<CompleteSuggestion>\n<suggestion data=\"x\"/></CompleteSuggestion>")
        << QStringList{"x"} << "x\r\n";
    QTest::newRow("a > inside the text ends the line")
        << body("<CompleteSuggestion><suggestion data=\"a>b\"/></CompleteSuggestion>")
        << QStringList{"a>"} << "a>\r\n";
    QTest::newRow("opener and closer in any case")
        << body("<CompleteSuggestion><SUGGESTION Data=\"x\"/></CompleteSuggestion>")
        << QStringList{"x"} << "x\r\n";
    QTest::newRow("opening tag in another case or with attribute is not recognised")
        << body("<completesuggestion><suggestion data=\"a\"/></completesuggestion>"
                "<CompleteSuggestion x=\"1\"><suggestion data=\"b\"/></CompleteSuggestion>"
                "<CompleteSuggestion ><suggestion data=\"c\"/></CompleteSuggestion>")
        << QStringList{} << "";
    QTest::newRow("another element right after the opening tag")
        << body("<CompleteSuggestion><num_queries int=\"5\"/><suggestion "
                "data=\"x\"/></CompleteSuggestion>")
        << QStringList{"<num_queries int=\"5"} << "<num_queries int=\"5\r\n";
    QTest::newRow("opening tag at the very end")
        << body("<CompleteSuggestion>") << QStringList{""} << "\r\n";
    QTest::newRow("Latin-1 without charset")
        << FakeService::reply(200, "OK",
                              "<CompleteSuggestion><suggestion data=\"gr\xF6\xDF"
                              "e\"/>")
        << QStringList{u"größe"_qs} << u"größe\r\n"_qs;
    QTest::newRow("UTF-8 with charset")
        << body("<CompleteSuggestion><suggestion data=\"gr\xC3\xB6\xC3\x9F"
                "e\"/>")
        << QStringList{u"größe"_qs} << u"größe\r\n"_qs;
}

void TestAnalysis::extraction() {
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, cells);
    QFETCH(QString, collected);

    ProgramDir dir;
    ShownBoxes boxes;
    FakeService service;
    service.enqueue(reply);
    auto form = MakeForm(service.hostAndPort());
    SetKeywords(*form, "k");
    form->Button3->click();

    QCOMPARE(boxes.errors(), QStringList{});
    const CellGrid& grid = gridOf(*form);
    QCOMPARE(grid.colCount(), 12);
    QCOMPARE(grid.rowCount(), 3);
    QStringList expected{"0", "k"};
    expected += cells;
    while (expected.size() < 12)
        expected.append(QString());
    QCOMPARE(storedRow(grid, 1, 12), expected);
    QCOMPARE(form->Memo3->Lines()->text(), collected);
}

void TestAnalysis::emptyBodyGivesEmptyDebugFile() {
    ProgramDir dir;
    ShownBoxes boxes;
    FakeService service;
    service.enqueue("HTTP/1.1 204 No Content\r\n\r\n");
    auto form = MakeForm(service.hostAndPort());
    SetKeywords(*form, "k");
    form->Button3->click();
    QCOMPARE(boxes.errors(), QStringList{});
    QVERIFY(form->Memo1->Lines()->text().isEmpty());
    QVERIFY(dir.exists("debug/tmp.txt"));
    QCOMPARE(dir.read("debug/tmp.txt"), QByteArray());
    QCOMPARE(gridOf(*form).colCount(), 12);
    QCOMPARE(gridOf(*form).cell(2, 1), QString());
}

void TestAnalysis::debugFileKeepsLastSuccessfulReply() {
    ProgramDir dir;
    ShownBoxes boxes;
    FakeService service;
    service.enqueue(FakeService::reply(200, "OK", "<a>\xFC</a>"));
    service.enqueue(FakeService::reply(404, "Not Found", "<html>weg</html>"));
    auto form = MakeForm(service.hostAndPort());
    SetKeywords(*form, "eins\r\nzwei");
    form->Button3->click();
    QCOMPARE(boxes.errors(), QStringList{"HTTP/1.1 404 Not Found."});
    // One tag per line, in the ANSI code page, exactly as the buffer held it.
    QCOMPARE(dir.read("debug/tmp.txt"), QByteArray("\r\n<a>\r\n\xFC\r\n</a>\r\n"));
    // The failed request emptied the buffer.
    QVERIFY(form->Memo1->Lines()->text().isEmpty());
}

void TestAnalysis::failureAtKeywordLeavesStateAsItWas() {
    ProgramDir dir;
    ShownBoxes boxes;
    FakeService service;
    service.enqueue(FakeService::toolbarReply({"eins a", "eins b"}));
    service.enqueue(FakeService::reply(503, "Service Unavailable", "busy"));
    auto form = MakeForm(service.hostAndPort());
    SetKeywords(*form, "eins x\r\nzwei x\r\ndrei x");
    form->Button3->click();

    QCOMPARE(boxes.errors(), QStringList{"HTTP/1.1 503 Service Unavailable."});
    QCOMPARE(service.requests().size(), 2);
    const CellGrid& grid = gridOf(*form);
    QCOMPARE(grid.rowCount(), 3);
    QCOMPARE(storedRow(grid, 1, 4), (QStringList{"0", "eins x", "eins a", "eins b"}));
    QCOMPARE(storedRow(grid, 2, 12), (QStringList{"1", "zwei x"} + QStringList(10, QString())));
    QCOMPARE(form->windowTitle(), kTitle + " analysiere: eins+x");
    QCOMPARE(CurrentKeyword, QStringLiteral("zwei+x"));
    QCOMPARE(form->Memo3->Lines()->text(), QStringLiteral("eins a\r\neins b\r\n"));
    QVERIFY(dir.exists("projekte/projekte.txt"));

    // The next run writes its first keyword over the failed row.
    service.enqueue(FakeService::toolbarReply({"neu"}));
    SetKeywords(*form, "neu");
    form->Button3->click();
    QCOMPARE(grid.rowCount(), 4);
    QCOMPARE(storedRow(grid, 2, 3), (QStringList{"0", "neu", "neu"}));
}

void TestAnalysis::firstRequestFailingKeepsFiveColumns() {
    ProgramDir dir;
    ShownBoxes boxes;
    FakeService service;
    service.enqueue(FakeService::reply(301, "Moved Permanently", "", {"Location: /elsewhere"}));
    auto form = MakeForm(service.hostAndPort());
    SetKeywords(*form, "k");
    form->Button3->click();
    QCOMPARE(boxes.errors(), QStringList{"HTTP/1.1 301 Moved Permanently."});
    const CellGrid& grid = gridOf(*form);
    QCOMPARE(grid.colCount(), 5);
    QCOMPARE(grid.rowCount(), 2);
    QCOMPARE(grid.rowTexts(1), (QStringList{"0", "k", "", "", ""}));
    // The header cells beyond the column count are stored all the same.
    QCOMPARE(grid.cell(11, 0), QStringLiteral("KW-10"));
    QCOMPARE(form->windowTitle(), kTitle);
}

void TestAnalysis::unreachableServiceIsReported() {
    ProgramDir dir;
    ShownBoxes boxes;
    quint16 freePort = 0;
    {
        FakeService probe;
        freePort = probe.port();
    }
    auto form = MakeForm(QStringLiteral("127.0.0.1:%1").arg(freePort));
    SetKeywords(*form, "k");
    form->Button3->click();
    QCOMPARE(boxes.errors(), QStringList{"Socket Error # 10061\r\nConnection refused."});
    QCOMPARE(gridOf(*form).rowCount(), 2);
}

void TestAnalysis::runsAccumulateAndNumberFromZero() {
    ProgramDir dir;
    ShownBoxes boxes;
    FakeService service;
    for (int i = 0; i < 5; ++i)
        service.enqueue(FakeService::toolbarReply({QStringLiteral("s%1").arg(i)}));
    auto form = MakeForm(service.hostAndPort());
    SetKeywords(*form, "a\r\nb\r\nc");
    form->Button3->click();
    SetKeywords(*form, "d\r\ne");
    form->Button3->click();
    QCOMPARE(boxes.errors(), QStringList{});
    const CellGrid& grid = gridOf(*form);
    QCOMPARE(grid.rowCount(), 7);
    QStringList numbers, keywords;
    for (int r = 1; r < 6; ++r) {
        numbers.append(grid.cell(0, r));
        keywords.append(grid.cell(1, r));
    }
    QCOMPARE(numbers, (QStringList{"0", "1", "2", "0", "1"}));
    QCOMPARE(keywords, (QStringList{"a", "b", "c", "d", "e"}));
    QCOMPARE(grid.cell(0, 0), QStringLiteral("Nummer"));
    // The collection holds the last run only.
    QCOMPARE(form->Memo3->Lines()->text(), QStringLiteral("s3\r\ns4\r\n"));
}

void TestAnalysis::emptyKeywordListRunsNoRequest() {
    ProgramDir dir;
    ShownBoxes boxes;
    FakeService service;
    auto form = MakeForm(service.hostAndPort());
    form->Memo3->Lines()->setText("alt\r\n");
    form->EN->setChecked(true);
    form->Button3->click();
    QCOMPARE(boxes.errors(), QStringList{});
    QCOMPARE(service.connectionCount(), 0);
    QVERIFY(form->Memo3->Lines()->text().isEmpty());
    QCOMPARE(LanguageParam, QStringLiteral("&hl=EN"));
    const CellGrid& grid = gridOf(*form);
    QCOMPARE(grid.rowCount(), 2);
    QCOMPARE(grid.colCount(), 5);
    QCOMPARE(grid.cell(1, 0), QStringLiteral("Original-KW"));
    QCOMPARE(form->windowTitle(), kTitle);
    QVERIFY(dir.exists("projekte/Projektname.txt"));
}

void TestAnalysis::oneConnectionServesAllKeywords() {
    ProgramDir dir;
    ShownBoxes boxes;
    FakeService service;
    service.enqueue(FakeService::toolbarReply({"a"}));
    service.enqueue(FakeService::toolbarReply({"b"}));
    service.enqueue(FakeService::toolbarReply({"c"}));
    auto form = MakeForm(service.hostAndPort());
    SetKeywords(*form, "1\r\n2");
    form->Button3->click();
    SetKeywords(*form, "3");
    form->Button3->click();
    QCOMPARE(boxes.errors(), QStringList{});
    QCOMPARE(service.requests().size(), 3);
    QCOMPARE(service.connectionCount(), 1);
}

void TestAnalysis::columnsFitTheirWidestText() {
    ProgramDir dir;
    ShownBoxes boxes;
    FakeService service;
    const QString longText = QStringLiteral("eine recht lange Suchanfrage mit vielen Worten");
    service.enqueue(FakeService::toolbarReply({longText, "kurz"}));
    auto form = MakeForm(service.hostAndPort());
    SetKeywords(*form, "k");
    form->Button3->click();
    const CellGrid& grid = gridOf(*form);
    // Texts measure as the grid's font draws them: the laid-out advance, to the pixel.
    const QFontMetricsF metrics(form->StringGrid1->font());
    QCOMPARE(grid.measure(longText), qRound(metrics.horizontalAdvance(longText)));
    QCOMPARE(grid.measure(u"漢字"_qs), qRound(metrics.horizontalAdvance(u"漢字"_qs)));
    QCOMPARE(grid.colWidth(2), grid.measure(longText) + 6);
    // "Original-KW" in the header row is measured like any other cell.
    const int header = grid.measure(QStringLiteral("Original-KW"));
    QCOMPARE(grid.colWidth(1), header > 40 ? header + 6 : 64);
    // Columns whose texts are all narrow keep the default.
    QCOMPARE(grid.colWidth(3), grid.measure("kurz") > 40 ? -1 : 64);
    QCOMPARE(grid.colWidth(11), 64);
    QCOMPARE(form->StringGrid1->columnWidth(2), grid.colWidth(2) + 1);
}

// Keywords typed into the shown window go out percent-encoded, with the request line and
// header lines otherwise as before; the caption and CurrentKeyword keep the plus form. The
// same table is the batch program's (tests/text): both send the same bytes.
void TestAnalysis::typedKeywordsOnTheWire_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("plus");

    QTest::newRow("h&m") << "h&m" << QByteArray("h%26m") << "h&m";
    QTest::newRow("c++") << "c++" << QByteArray("c%2B%2B") << "c++";
    QTest::newRow("100%") << "100%" << QByteArray("100%25") << "100%";
    QTest::newRow("a#b") << "a#b" << QByteArray("a%23b") << "a#b";
    QTest::newRow("a\\b") << "a\\b" << QByteArray("a%5Cb") << "a\\b";
    QTest::newRow("schön") << u"schön"_qs << QByteArray("sch%C3%B6n") << u"schön"_qs;
    QTest::newRow("rote schuhe") << "rote schuhe" << QByteArray("rote+schuhe") << "rote+schuhe";
    // In the plus form the two look alike; on the wire they differ.
    QTest::newRow("a typed + and a space") << "a+ b" << QByteArray("a%2B+b") << "a++b";
}

void TestAnalysis::typedKeywordsOnTheWire() {
    QFETCH(QString, typed);
    QFETCH(QByteArray, query);
    QFETCH(QString, plus);

    ProgramDir dir;
    ShownBoxes boxes;
    FakeService service;
    service.enqueue(FakeService::toolbarReply({"x"}));
    auto form = MakeForm(service.hostAndPort());
    form->show();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QTest::mouseClick(form->Memo2->viewport(), Qt::LeftButton, {},
                      form->Memo2->viewport()->rect().center());
    TypeText(QApplication::focusWidget(), typed);
    QCOMPARE(form->Memo2->Lines()->text(), typed);
    QTest::mouseClick(form->Button3, Qt::LeftButton);

    QCOMPARE(boxes.errors(), QStringList{});
    QCOMPARE(service.requests(),
             QList<QByteArray>{"GET /complete/search?output=toolbar&q=" + query +
                               "&hl=DE HTTP/1.1\r\nHost: " + service.hostAndPort().toLatin1() +
                               "\r\n" + CommonHeaders + "\r\n"});
    QCOMPARE(gridOf(*form).cell(1, 1), typed);
    QCOMPARE(CurrentKeyword, plus);
    QCOMPARE(form->windowTitle(), kTitle + " analysiere: " + plus);
}

// The service's escapes are gone from the grid, the collection, the export and the next
// level; the debug file keeps the reply as it came.
void TestAnalysis::decodedSuggestionsEverywhere() {
    ProgramDir dir;
    ShownBoxes boxes;
    FakeService service;
    service.enqueue(body("<toplevel><CompleteSuggestion><suggestion data=\"h&amp;m jacke\"/>"
                         "</CompleteSuggestion><CompleteSuggestion><suggestion data=\"zoll "
                         "24&quot;\"/></CompleteSuggestion><CompleteSuggestion><suggestion "
                         "data=\"&#8364; preis\"/></CompleteSuggestion></toplevel>"));
    service.enqueue(FakeService::toolbarReply({}));
    service.enqueue(FakeService::toolbarReply({}));
    service.enqueue(FakeService::toolbarReply({}));
    auto form = MakeForm(service.hostAndPort());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    SetKeywords(*form, "k");
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    QCOMPARE(boxes.errors(), QStringList{});

    const CellGrid& grid = gridOf(*form);
    QCOMPARE(storedRow(grid, 1, 5),
             (QStringList{"0", "k", "h&m jacke", "zoll 24\"", u"€ preis"_qs}));
    QCOMPARE(form->Memo3->Lines()->text(), u"h&m jacke\r\nzoll 24\"\r\n€ preis\r\n"_qs);
    const QByteArray debug = dir.read("debug/tmp.txt");
    QVERIFY(debug.contains("<suggestion data=\"h&amp;m jacke\"/>"));
    QVERIFY(debug.contains("<suggestion data=\"zoll 24&quot;\"/>"));
    QVERIFY(debug.contains("<suggestion data=\"&#8364; preis\"/>"));

    ExportFile = dir.path("export.csv");
    form->SaveGridToCsv();
    const QByteArray csv = dir.read("export.csv");
    QVERIFY2(csv.contains("\r\n0,k,\"h&m jacke\",\"zoll 24\"\"\",\"\x80 preis\",,"),
             csv.constData());

    form->bertragErgebnisseProjekt1->trigger();
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    QCOMPARE(boxes.errors(), QStringList{});
    QList<QByteArray> asked;
    for (const QByteArray& request : service.requests().mid(1))
        asked.append(requestTarget(request));
    const QByteArray base = "/complete/search?output=toolbar&q=";
    QCOMPARE(asked, (QList<QByteArray>{base + "h%26m+jacke&hl=DE", base + "zoll+24%22&hl=DE",
                                       base + "%E2%82%AC+preis&hl=DE"}));
}

QTEST_MAIN(TestAnalysis)
#include "test_analysis.moc"
