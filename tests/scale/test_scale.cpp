// Inputs of unusual size: every step stays linear in its input and a text too large for a
// text box ends with the text box's own failure. The limits on CPU time are generous; they
// separate linear from quadratic work, they do not measure speed.
#include "core/Failure.h"
#include "core/analysis/Suggestions.h"
#include "core/model/CellGrid.h"
#include "core/model/TextBox.h"
#include "core/net/CookieJar.h"
#include "core/projects/Projects.h"
#include "gui/Unit1.h"
#include "gui/widgets/TComboBox.h"
#include "gui/widgets/TMemo.h"
#include "gui/widgets/TStringGrid.h"
#include "support/FakeService.h"
#include "support/TestSupport.h"
#include "windowsupport/WindowSupport.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

using namespace TestSupport;

namespace {

const QString Capacity = QStringLiteral("Text überschreitet Memo-Kapazität");

QString reformatByReplacing(const QString& reply) {
    QString text = reply;
    text.replace(u'<', QStringLiteral("\r\n<"));
    text.replace(u'>', QStringLiteral(">\r\n"));
    return text;
}

} // namespace

class TestScale : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reformat_data();
    void reformat();
    void reformatBeyondCapacityFails_data();
    void reformatBeyondCapacityFails();
    void runWithReplyTooLargeForBuffer();
    void manySuggestionsInOneRow();
    void hugeLineThroughLaden();
    void longProjectListThenAnalyse();
    void manyCookiesFromOneService();
};

void TestScale::reformat_data() {
    QTest::addColumn<QString>("reply");
    QTest::newRow("empty") << QString();
    QTest::newRow("no tags") << QStringLiteral("plain text");
    QTest::newRow("element") << QStringLiteral("<a>b</a>");
    QTest::newRow("stray brackets") << QStringLiteral(">><<a<>");
    QTest::newRow("line breaks stay") << QStringLiteral("<a>\r\n<b>\n\r");
    QTest::newRow("nul inside") << QStringLiteral("<a>") + QChar(u'\0') + QStringLiteral("<b>");
    QTest::newRow("toolbar reply")
        << QString::fromUtf8(FakeService::toolbarXml({"eins", "zwei & drei", "<vier>"}));
}

// The same text as replacing the brackets one after the other.
void TestScale::reformat() {
    QFETCH(QString, reply);
    QCOMPARE(Suggestions::Reformat(reply), reformatByReplacing(reply));
}

void TestScale::reformatBeyondCapacityFails_data() {
    QTest::addColumn<qsizetype>("tags");
    QTest::addColumn<qsizetype>("plain");
    QTest::addColumn<bool>("nulAfterTags");
    QTest::addColumn<bool>("fails");
    // Every tag adds two characters.
    const qsizetype cap = TextBox::Capacity;
    QTest::newRow("exactly full") << qsizetype(1000) << cap - 3000 << false << false;
    QTest::newRow("one over") << qsizetype(1000) << cap - 2999 << false << true;
    QTest::newRow("over, but only after a NUL") << qsizetype(1000) << cap << true << false;
}

void TestScale::reformatBeyondCapacityFails() {
    QFETCH(qsizetype, tags);
    QFETCH(qsizetype, plain);
    QFETCH(bool, nulAfterTags);
    QFETCH(bool, fails);
    QString reply = QString(tags, u'<');
    if (nulAfterTags)
        reply += QChar(u'\0');
    reply += QString(plain, u'x');
    try {
        const QString text = Suggestions::Reformat(reply);
        QVERIFY(!fails);
        QCOMPARE(text.size(), reply.size() + 2 * tags);
        QCOMPARE(text.left(6), QStringLiteral("\r\n<\r\n<"));
    } catch (const Failure& failure) {
        QVERIFY(fails);
        QCOMPARE(failure.message(), Capacity);
    }
}

// A reply of 52 MB dense with tags fits the buffer as it comes but not reformatted: the
// run ends at once with the text box's failure, and the debug file keeps the last reply
// that fitted.
void TestScale::runWithReplyTooLargeForBuffer() {
    ProgramDir dir;
    ShownBoxes boxes;
    FakeService service;
    service.enqueue(FakeService::toolbarReply({"klein"}));
    QByteArray tags;
    tags.reserve(52'000'000);
    while (tags.size() + 7 <= 52'000'000)
        tags += "<i></i>";
    service.enqueue(FakeService::reply(200, "OK", tags, {"Content-Type: text/xml"}));
    auto form = MakeForm(service.hostAndPort());
    SetKeywords(*form, QStringLiteral("erst\r\ngross\r\ndanach\r\n"));
    CpuTimer timer;
    form->Button3->click();
    QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
    // The error display adds its full stop.
    QCOMPARE(boxes.errors(), QStringList{Capacity + u'.'});
    QCOMPARE(service.requests().size(), 2);
    const QByteArray debug = dir.read(QStringLiteral("/debug/tmp.txt"));
    QVERIFY(debug.contains("<suggestion data=\"klein\"/>"));
    // The first keyword's row is complete; the second has its number and text only.
    const CellGrid& grid = *form->StringGrid1->Cells();
    QCOMPARE(grid.cell(2, 1), QStringLiteral("klein"));
    QCOMPARE(grid.cell(1, 2), QStringLiteral("gross"));
    QVERIFY(grid.cell(2, 2).isEmpty());
}

// Cells far beyond the column count are all kept, and storing them does not copy the row
// for every cell.
void TestScale::manySuggestionsInOneRow() {
    CellGrid grid(12, 3);
    grid.setMeasurer([](const QString& text) { return int(text.size()); });
    const int n = 200000;
    CpuTimer timer;
    for (int c = 2; c < n + 2; ++c)
        grid.setCell(c, 1, QString::number(c));
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    for (int c = 2; c < n + 2; c += 9973)
        QCOMPARE(grid.cell(c, 1), QString::number(c));
    QCOMPARE(grid.cell(n + 1, 1), QString::number(n + 1));
    QVERIFY(grid.cell(n + 2, 1).isEmpty());
    QCOMPARE(grid.rowTexts(1).size(), 12);
    QCOMPARE(grid.rowTexts(1).last(), QStringLiteral("11"));
}

// A keyword file of one 60-million-character line: read whole, its line read as its first
// 4096 characters.
void TestScale::hugeLineThroughLaden() {
    ProgramDir dir;
    const qsizetype n = 60'000'000;
    QByteArray line(n, 'k');
    line[0] = 'A';
    line[n - 1] = 'Z';
    dir.write(QStringLiteral("/projekte/gross.txt"), line);
    line.clear();
    TextBox keywords;
    CpuTimer timer;
    Projects::LoadProject(dir.appDir(), QStringLiteral("gross"), keywords);
    QCOMPARE(keywords.lineCount(), qsizetype(1));
    const QString first = keywords.line(0);
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(first.size(), TextBox::MaxLineLength);
    QVERIFY(first.startsWith(u'A'));
    QCOMPARE(keywords.text().size(), n);
    QVERIFY(keywords.text().endsWith(u'Z'));
}

// A project list of 100,000 names, a quarter of them repeated: "Analyse" stores the list
// with every repeat gone and the new name at its end, without comparing every pair.
void TestScale::longProjectListThenAnalyse() {
    ProgramDir dir;
    ShownBoxes boxes;
    const int n = 100000;
    QByteArray file;
    QStringList expected;
    for (int i = 0; i < n; ++i) {
        const int name = i % 4 == 3 ? i - 3 : i;
        file += "Projekt " + QByteArray::number(name) + "\r\n";
        if (i % 4 != 3)
            expected.append(QStringLiteral("Projekt %1").arg(name));
    }
    dir.write(QStringLiteral("/projekte/projekte.txt"), file);
    auto form = MakeForm(QStringLiteral("127.0.0.1:9"));
    QCOMPARE(form->ComboBox1->count(), n);
    form->ComboBox1->setEditText(QStringLiteral("neu"));
    expected.append(QStringLiteral("neu"));
    CpuTimer timer;
    form->Button3->click();
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(boxes.errors().isEmpty());
    const QByteArray written = dir.read(QStringLiteral("/projekte/projekte.txt"));
    QCOMPARE(written, (expected.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1());
    QCOMPARE(form->ComboBox1->count(), expected.size());
    QCOMPARE(form->ComboBox1->itemText(int(expected.size()) - 1), QStringLiteral("neu"));
}

// A service that sets a new cookie with every reply: storing, replacing and sending them
// stays linear in their number, in a store whose bounds let them all in, and in one with
// the usual bounds, where every request's line stays at 50 cookies.
void TestScale::manyCookiesFromOneService() {
    const int n = 100000;
    const qint64 now = 1800000000;
    CpuTimer timer;
    CookieJar bounded;
    for (int i = 0; i < n; ++i) {
        if (i % 100 == 0)
            QVERIFY(bounded.cookieLine("www.example.com", "/complete", false, now).count(';') < 50);
        bounded.store("c" + QByteArray::number(i) + "=1; Path=/", "www.example.com", "/", now);
    }
    QCOMPARE(bounded.size(), qsizetype(50));

    CookieJar jar(CookieJar::Limits{n, n, 4096});
    for (int i = 0; i < n; ++i)
        jar.store("c" + QByteArray::number(i) + "=1; Path=/", "www.example.com", "/", now);
    for (int i = 0; i < n; ++i)
        jar.store("c" + QByteArray::number(i) + "=2; Path=/", "www.example.com", "/", now);
    jar.dropExpired(now);
    const QByteArray line = jar.cookieLine("www.example.com", "/complete", false, now);
    // About 10 s of CPU under the sanitizers; quadratic work takes many times that.
    QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(jar.size(), qsizetype(n));
    QVERIFY(line.startsWith("c0=2; c1=2; c2=2; "));
    QVERIFY(line.endsWith("; c99999=2"));
    QCOMPARE(line.count(';'), n - 1);
}
QTEST_MAIN(TestScale)
#include "test_scale.moc"
