// Faults of the exchange met during a run through the real window. Each must end in the
// exchange's message or its result, and a failed run must leave exactly what a failure at
// that keyword leaves: the row with number and keyword as the last row, the earlier rows,
// the collection and the files, and a client that serves the next run.
#include "core/files/AnsiCodePage.h"
#include "core/model/CellGrid.h"
#include "core/model/TextBox.h"
#include "core/net/HttpClient.h"
#include "gui/Unit1.h"
#include "gui/widgets/TMemo.h"
#include "gui/widgets/TStringGrid.h"
#include "support/FakeService.h"
#include "support/TestSupport.h"
#include "windowsupport/WindowSupport.h"

#include <QPushButton>
#include <QTest>

using namespace TestSupport;

namespace {

const QString Title = QStringLiteral("Borvanti Suchfalke 0.1b");
const QStringList Keywords{"rote schuhe", "blaue  hose", "gelbe jacke x"};
const QString KeywordText = Keywords.join("\r\n") + "\r\n";

QString plusForm(QString keyword) {
    return keyword.replace(u' ', u'+');
}

QStringList suggestionsFor(int keyword) {
    return {QStringLiteral("vorschlag %1 a").arg(keyword),
            QStringLiteral("vorschlag %1 b").arg(keyword)};
}

// The debug file after a successful request: the reply one tag per line.
QByteArray reformatted(const QByteArray& xml) {
    QByteArray text = xml;
    text.replace("<", "\r\n<");
    text.replace(">", ">\r\n");
    return text;
}

QList<FakeService::Piece> piecesOf(const QByteArrayList& parts, int pauseMs) {
    QList<FakeService::Piece> pieces;
    for (const QByteArray& part : parts)
        pieces.append({part, pauseMs});
    return pieces;
}

// Every byte a piece of its own, or up to three, with a pause after each.
QList<FakeService::Piece> trickled(const QByteArray& reply, int pauseMs) {
    QList<FakeService::Piece> pieces;
    for (qsizetype at = 0, step = 1; at < reply.size(); at += step, step = step % 3 + 1)
        pieces.append({reply.mid(at, step), pauseMs});
    return pieces;
}

QByteArray chunked(const QByteArray& body, qsizetype chunk) {
    QByteArray framed = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=UTF-8\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n";
    for (qsizetype at = 0; at < body.size(); at += chunk) {
        const QByteArray part = body.mid(at, chunk);
        framed += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    return framed + "0\r\n\r\n";
}

QByteArray withContentLength(const QByteArray& body) {
    return FakeService::reply(200, "OK", body, {"Content-Type: text/xml; charset=UTF-8"});
}

QStringList storedRow(const CellGrid& grid, int row) {
    QStringList texts;
    for (int c = 0; c < 12; ++c)
        texts.append(grid.cell(c, row));
    return texts;
}

QStringList rowOf(int number, const QString& keyword, const QStringList& suggestions) {
    QStringList row{QString::number(number), keyword};
    row += suggestions;
    while (row.size() < 12)
        row.append(QString());
    return row;
}

enum Delivery { Whole, Trickled, WholeThenClose };

struct Run {
    ProgramDir dir;
    ShownBoxes boxes;
    FakeService service;
    std::unique_ptr<TForm1> form = MakeForm(service.hostAndPort());

    CellGrid& grid() const { return *form->StringGrid1->Cells(); }
    void analyse(const QString& keywords) const {
        SetKeywords(*form, keywords);
        form->Button3->click();
    }
};

} // namespace

class TestNetworkFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void failedRunLeavesItsState_data();
    void failedRunLeavesItsState();
    void slowAndLargeReplies_data();
    void slowAndLargeReplies();
    void idleConnectionClosedByServerIsReplaced_data();
    void idleConnectionClosedByServerIsReplaced();
};

void TestNetworkFaults::failedRunLeavesItsState_data() {
    QTest::addColumn<int>("failAt"); // the keyword whose request meets the fault
    QTest::addColumn<QByteArrayList>("parts");
    QTest::addColumn<int>("ending"); // FakeService::Ending once the parts are sent
    QTest::addColumn<QString>("shown");

    const auto keepOpen = int(FakeService::Ending::KeepOpen);
    const auto close = int(FakeService::Ending::Close);
    const auto reset = int(FakeService::Ending::Reset);
    const QString resetByPeer = QStringLiteral("Socket Error # 10054\r\nConnection reset by peer.");
    const QString closedGracefully = QStringLiteral("Connection Closed Gracefully.");
    const QString tooLong = QStringLiteral("Max line length exceeded.");

    const QByteArray xml = FakeService::toolbarXml(suggestionsFor(9));
    const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray status = "HTTP/1.1 200 OK\r\n";
    auto line = [](const QByteArray& start, qsizetype length) {
        return start + QByteArray(length - start.size(), 'x') + "\r\n";
    };

    QTest::newRow("reset in the middle of a body")
        << 1 << QByteArrayList{"HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n" + xml.left(60)}
        << reset << resetByPeer;
    QTest::newRow("reset in the middle of a chunk")
        << 2 << QByteArrayList{chunkedHead + "400\r\n" + xml.left(60)} << reset << resetByPeer;
    QTest::newRow("close inside a chunk")
        << 1 << QByteArrayList{chunkedHead + "100\r\n" + xml.left(60)} << close << closedGracefully;
    QTest::newRow("close inside a chunk size line, first keyword")
        << 0 << QByteArrayList{chunkedHead + "1"} << close << closedGracefully;
    QTest::newRow("close after the last chunk's data")
        << 1 << QByteArrayList{chunkedHead + "5\r\nhallo\r\n"} << close << closedGracefully;
    QTest::newRow("header line of 16,385 characters")
        << 1 << QByteArrayList{status + line("X-Pad: ", 16385) + "Content-Length: 2\r\n\r\nok"}
        << keepOpen << tooLong;
    QTest::newRow("status line of 16,385 characters, first keyword")
        << 0 << QByteArrayList{line(status.chopped(2) + " ", 16385) + "Content-Length: 2\r\n\r\nok"}
        << keepOpen << tooLong;
    QTest::newRow("chunk size line of 16,385 characters")
        << 2 << QByteArrayList{chunkedHead + line("2;", 16385) + "ok\r\n0\r\n\r\n"} << keepOpen
        << tooLong;
    QTest::newRow("status line that is not HTTP, then the head")
        << 1 << QByteArrayList{"<html><body>Fehler</body></html>\r\n\r\n<p>mehr</p>"} << close
        << QStringLiteral("<html><body>Fehler</body></html>.");
    QTest::newRow("status line without a code")
        << 1 << QByteArrayList{"HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\nok"} << keepOpen
        << QStringLiteral("HTTP/1.1 OK.");
    QTest::newRow("a banner of another protocol, then close")
        << 2 << QByteArrayList{"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"} << close << closedGracefully;
    QTest::newRow("binary bytes without a line end, then close")
        << 1 << QByteArrayList{QByteArray("\x16\x03\x01\x00\x2a\x02\x00\x00\x26\x03\x03", 11)}
        << close << closedGracefully;
    // The request goes out on the kept connection, and the server closes it unanswered.
    QTest::newRow("kept-alive connection closed as the next request arrives")
        << 1 << QByteArrayList{} << close << closedGracefully;
    QTest::newRow("kept-alive connection reset as the next request arrives")
        << 2 << QByteArrayList{} << reset << resetByPeer;
}

void TestNetworkFaults::failedRunLeavesItsState() {
    QFETCH(int, failAt);
    QFETCH(QByteArrayList, parts);
    QFETCH(int, ending);
    QFETCH(QString, shown);

    Run run;
    for (int k = 0; k < failAt; ++k)
        run.service.enqueue(FakeService::toolbarReply(suggestionsFor(k)));
    // The pause lets the client take what came before the connection breaks.
    run.service.enqueuePieces(piecesOf(parts, 50), FakeService::Ending(ending));
    run.analyse(KeywordText);

    QCOMPARE(run.boxes.errors(), QStringList{shown});
    // No later keyword was asked for, and nothing was asked twice.
    QCOMPARE(run.service.requests().size(), failAt + 1);

    const CellGrid& grid = run.grid();
    QCOMPARE(grid.rowCount(), failAt + 2);
    QCOMPARE(grid.colCount(), failAt == 0 ? 5 : 12);
    QStringList collected;
    for (int k = 0; k < failAt; ++k) {
        QCOMPARE(storedRow(grid, k + 1), rowOf(k, Keywords[k], suggestionsFor(k)));
        collected += suggestionsFor(k);
    }
    QCOMPARE(storedRow(grid, failAt + 1), rowOf(failAt, Keywords[failAt], {}));
    QCOMPARE(run.form->windowTitle(),
             failAt == 0 ? Title : Title + " analysiere: " + plusForm(Keywords[failAt - 1]));
    QCOMPARE(CurrentKeyword, plusForm(Keywords[failAt]));
    QCOMPARE(LanguageParam, QStringLiteral("&hl=DE"));
    QCOMPARE(run.form->Memo3->Lines()->text(),
             collected.isEmpty() ? QString() : collected.join("\r\n") + "\r\n");
    QVERIFY(run.form->Memo1->Lines()->text().isEmpty());

    // What was written before the failure stays whole.
    QCOMPARE(run.dir.read("projekte/projekte.txt"), QByteArray("Projektname\r\n"));
    QCOMPARE(run.dir.read("projekte/Projektname.txt"), KeywordText.toLatin1());
    if (failAt == 0)
        QVERIFY(!run.dir.exists("debug/tmp.txt"));
    else
        QCOMPARE(run.dir.read("debug/tmp.txt"),
                 reformatted(FakeService::toolbarXml(suggestionsFor(failAt - 1))));

    // The client is ready for the next run, which writes over the failed row.
    run.boxes.clear();
    run.service.enqueue(FakeService::toolbarReply({"danach"}));
    run.analyse("danach");
    QCOMPARE(run.boxes.errors(), QStringList{});
    QCOMPARE(grid.rowCount(), failAt + 3);
    QCOMPARE(storedRow(grid, failAt + 1), rowOf(0, "danach", {"danach"}));
    QCOMPARE(run.form->Memo3->Lines()->text(), QStringLiteral("danach\r\n"));
}

void TestNetworkFaults::slowAndLargeReplies_data() {
    QTest::addColumn<QList<QByteArray>>("replies"); // one per keyword
    QTest::addColumn<int>("delivery");
    QTest::addColumn<QList<QStringList>>("suggestions");
    QTest::addColumn<QByteArray>("lastBody"); // the last reply's body, unframed

    const QList<QStringList> two{{"langsam a", "langsam b"}, {u"tr\u00f6pfchen"_qs}};
    QList<QByteArray> lengths, chunks;
    for (const QStringList& suggestions : two) {
        lengths.append(FakeService::toolbarReply(suggestions));
        chunks.append(chunked(FakeService::toolbarXml(suggestions), 7));
    }
    const QByteArray lastXml = FakeService::toolbarXml(two.back());
    QTest::newRow("tiny pieces with pauses") << lengths << int(Trickled) << two << lastXml;
    QTest::newRow("tiny chunks in tiny pieces with pauses")
        << chunks << int(Trickled) << two << lastXml;

    // 20 MB between the first suggestion and the last one.
    const QByteArray filler =
        QByteArray("Lorem ipsum dolor sit amet, ").repeated(20 * 1024 * 1024 / 28);
    const QByteArray large = FakeService::toolbarXml({"vorne"}).replace(
                                 "</toplevel>", "<filler>" + filler + "</filler></toplevel>") +
                             FakeService::toolbarXml({"hinten"});
    const QList<QStringList> ends{{"vorne", "hinten"}};
    QTest::newRow("20 MB body with its length")
        << QList<QByteArray>{withContentLength(large)} << int(Whole) << ends << large;
    QTest::newRow("20 MB body in chunks of 64 KiB")
        << QList<QByteArray>{chunked(large, 65536)} << int(Whole) << ends << large;
    QTest::newRow("20 MB body up to the close")
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=UTF-8\r\n\r\n" +
                             large}
        << int(WholeThenClose) << ends << large;
}

void TestNetworkFaults::slowAndLargeReplies() {
    QFETCH(QList<QByteArray>, replies);
    QFETCH(int, delivery);
    QFETCH(QList<QStringList>, suggestions);
    QFETCH(QByteArray, lastBody);

    Run run;
    QStringList keywords, collected;
    for (qsizetype k = 0; k < replies.size(); ++k) {
        keywords.append(QStringLiteral("wort %1").arg(k));
        if (delivery == Trickled)
            run.service.enqueuePieces(trickled(replies[k], 2));
        else
            run.service.enqueue(replies[k], delivery == WholeThenClose);
        collected += suggestions[k];
    }
    run.analyse(keywords.join("\r\n"));

    QCOMPARE(run.boxes.errors(), QStringList{});
    const CellGrid& grid = run.grid();
    QCOMPARE(grid.rowCount(), int(replies.size()) + 2);
    for (qsizetype k = 0; k < replies.size(); ++k)
        QCOMPARE(storedRow(grid, int(k) + 1), rowOf(int(k), keywords[k], suggestions[k]));
    QCOMPARE(run.form->Memo3->Lines()->text(), collected.join("\r\n") + "\r\n");
    QCOMPARE(run.form->windowTitle(), Title + " analysiere: " + plusForm(keywords.back()));

    // The debug file holds the last reply whole, one tag per line, in the code page.
    const QByteArray expected = AnsiCodePage::Encode(QString::fromUtf8(reformatted(lastBody)));
    const QByteArray debug = run.dir.read("debug/tmp.txt");
    QCOMPARE(debug.size(), expected.size());
    QVERIFY(debug == expected);
}

void TestNetworkFaults::idleConnectionClosedByServerIsReplaced_data() {
    QTest::addColumn<int>("ending");
    QTest::newRow("closed") << int(FakeService::Ending::Close);
    QTest::newRow("reset") << int(FakeService::Ending::Reset);
}

void TestNetworkFaults::idleConnectionClosedByServerIsReplaced() {
    QFETCH(int, ending);

    // The server ends the kept-alive connection between two runs, after a complete reply
    // that did not announce it; the next request finds it closed and opens a new one.
    Run run;
    run.service.enqueuePieces({{FakeService::toolbarReply({"eins"}), 0}},
                              FakeService::Ending(ending));
    run.analyse("eins");
    QCOMPARE(run.boxes.errors(), QStringList{});
    QTRY_VERIFY(!run.form->IdHTTP1->isConnected());

    run.service.enqueue(FakeService::toolbarReply({"zwei"}));
    run.analyse("zwei");
    QCOMPARE(run.boxes.errors(), QStringList{});
    QCOMPARE(run.service.connectionCount(), 2);
    QCOMPARE(run.service.requests().size(), 2);
    QCOMPARE(storedRow(run.grid(), 1), rowOf(0, "eins", {"eins"}));
    QCOMPARE(storedRow(run.grid(), 2), rowOf(0, "zwei", {"zwei"}));
}

QTEST_MAIN(TestNetworkFaults)
#include "test_network_faults.moc"
