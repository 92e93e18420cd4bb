// Text handed over by another program on the desktop: its line ends are line breaks in the
// keyword list, and text copied out of it carries LF line ends. The other program is a
// separate X client that owns the clipboard or the selection, or from which the text is
// dragged.
#include "core/model/CellGrid.h"
#include "core/model/TextBox.h"
#include "gui/Unit1.h"
#include "gui/shell/TApplication.h"
#include "gui/widgets/TMemo.h"
#include "gui/widgets/TStringGrid.h"
#include "support/FakeService.h"
#include "support/TestSupport.h"
#include "windowsupport/WindowSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QWindow>

using namespace TestSupport;

namespace {

enum Way { CtrlV, ShiftInsert, MiddleClick, Drop };

// The other program, owning the text until it is stopped.
class OtherProgram {
public:
    bool start(Way way, const QString& text, const QPoint& at = {}) {
        QStringList arguments{way == MiddleClick ? "selection"
                              : way == Drop      ? "drag"
                                                 : "clipboard",
                              QString::fromLatin1(text.toUtf8().toHex())};
        if (way == Drop)
            arguments << QString::number(at.x()) << QString::number(at.y());
        m_process.start(QStringLiteral(SUCHFALKE_CLIPBOARD_OWNER), arguments);
        if (!m_process.waitForStarted(5000))
            return false;
        return QTest::qWaitFor([&] { return m_process.readAllStandardOutput().contains("ready"); },
                               5000);
    }
    ~OtherProgram() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(2000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }

private:
    QProcess m_process;
};

// Real input events, through the X server.
bool xdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

QString keywordsOfRequests(const FakeService& service) {
    QStringList keywords;
    for (const QByteArray& head : service.requests()) {
        const QByteArray line = head.left(head.indexOf("\r\n"));
        const qsizetype q = line.indexOf("&q=");
        const qsizetype hl = line.indexOf("&hl=");
        keywords.append(QString::fromLatin1(line.mid(q + 3, hl - q - 3)));
    }
    return keywords.join(u'|');
}

} // namespace

class TestPaste : public QObject {
    Q_OBJECT
private slots:
    void init() { QApplication::clipboard()->clear(); }
    void pastedLineEndsAreLineBreaks_data();
    void pastedLineEndsAreLineBreaks();
    void copiedTextCarriesLf_data();
    void copiedTextCarriesLf();
};

void TestPaste::pastedLineEndsAreLineBreaks_data() {
    QTest::addColumn<int>("way");
    QTest::addColumn<QString>("handed");  // what the other program hands over
    QTest::addColumn<QString>("text");    // the keyword list afterwards
    QTest::addColumn<QString>("queries"); // the keywords the run sends, one request each

    const struct {
        const char* name;
        Way way;
    } ways[] = {{"Ctrl+V", CtrlV},
                {"Shift+Insert", ShiftInsert},
                {"middle click", MiddleClick},
                {"drag and drop", Drop}};
    for (const auto& way : ways) {
        QTest::addRow("%s, LF", way.name) << int(way.way) << "eins\nzwei\ndrei"
                                          << "eins\r\nzwei\r\ndrei"
                                          << "eins|zwei|drei";
        QTest::addRow("%s, LF at the end", way.name) << int(way.way) << "rote schuhe\nkaffee\n"
                                                     << "rote schuhe\r\nkaffee\r\n"
                                                     << "rote+schuhe|kaffee";
        QTest::addRow("%s, CR", way.name) << int(way.way) << "eins\rzwei"
                                          << "eins\r\nzwei"
                                          << "eins|zwei";
        QTest::addRow("%s, mixed, empty line kept", way.name) << int(way.way) << "a\r\nb\n\nc\rd"
                                                              << "a\r\nb\r\n\r\nc\r\nd"
                                                              << "a|b||c|d";
    }
}

void TestPaste::pastedLineEndsAreLineBreaks() {
    QFETCH(int, way);
    QFETCH(QString, handed);
    QFETCH(QString, text);
    QFETCH(QString, queries);

    ProgramDir dir;
    ShownBoxes boxes;
    FakeService service;
    for (int i = 0; i < queries.count(u'|') + 1; ++i)
        service.enqueue(FakeService::toolbarReply({"vorschlag"}));
    auto form = MakeForm(service.hostAndPort());
    form->show();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QWidget* viewport = form->Memo2->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, viewport->rect().center());
    QVERIFY(form->Memo2->hasFocus());

    OtherProgram other;
    const QPoint target = viewport->mapToGlobal(viewport->rect().center());
    QVERIFY(other.start(Way(way), handed, target + QPoint(0, 150)));
    // Once this program has heard that it no longer owns what it copied last.
    QVERIFY(QTest::qWaitFor([] {
        return !QApplication::clipboard()->ownsClipboard() &&
               !QApplication::clipboard()->ownsSelection();
    }));
    // And once the other program answers for what it owns: a first answer under the
    // sanitizers on a busy machine may take longer than Qt waits for one in a paste.
    if (Way(way) != Drop) {
        const QClipboard::Mode mode =
            Way(way) == MiddleClick ? QClipboard::Selection : QClipboard::Clipboard;
        QVERIFY(QTest::qWaitFor(
            [mode] {
                const QMimeData* data = QApplication::clipboard()->mimeData(mode);
                return data && !data->formats().isEmpty();
            },
            30000));
    }
    switch (Way(way)) {
    case CtrlV:
        QTest::keyClick(form->Memo2, Qt::Key_V, Qt::ControlModifier);
        break;
    case ShiftInsert:
        QTest::keyClick(form->Memo2, Qt::Key_Insert, Qt::ShiftModifier);
        break;
    case MiddleClick:
        QVERIFY(xdotool(
            {"mousemove", QString::number(target.x()), QString::number(target.y()), "click", "2"}));
        break;
    case Drop: {
        const QPoint from = target + QPoint(30, 170);
        QVERIFY(xdotool(
            {"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"}));
        for (int step = 1; step <= 10; ++step) {
            const QPoint at = from + (target - from) * step / 10;
            QVERIFY(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}));
            QTest::qWait(30);
        }
        QTest::qWait(100);
        QVERIFY(xdotool({"mouseup", "1"}));
        break;
    }
    }
    QVERIFY(QTest::qWaitFor([&] { return !form->Memo2->Lines()->text().isEmpty(); }, 15000));
    QCOMPARE(form->Memo2->Lines()->text(), text);
    QCOMPARE(form->Memo2->EditorText(), text);

    // One request per line, one row per keyword in the table and in the export.
    form->Button3->click();
    QCOMPARE(boxes.errors(), QStringList());
    QCOMPARE(keywordsOfRequests(service), queries);
    const int keywords = int(queries.count(u'|')) + 1;
    QCOMPARE(form->StringGrid1->Cells()->rowCount(), keywords + 2);
    form->speichernCSV1->trigger();
    QCOMPARE(boxes.informations().size(), 1);
    QFile csv(ExportFile);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = csv.readAll().split('\n');
    // Header, the keywords, the empty last row; each ends with CR LF.
    QCOMPARE(rows.size(), keywords + 3);
    QCOMPARE(rows.last(), QByteArray());
}

void TestPaste::copiedTextCarriesLf_data() {
    QTest::addColumn<QString>("text");  // the keyword list's exact text
    QTest::addColumn<QString>("plain"); // what other programs get
    QTest::newRow("lines") << "eins\r\nzwei\r\ndrei"
                           << "eins\nzwei\ndrei";
    QTest::newRow("line break at the end") << "a\r\n"
                                           << "a\n";
    QTest::newRow("empty lines") << "a\r\n\r\nb"
                                 << "a\n\nb";
}

// Copied out, other programs see lines; pasted back into a text box of ours, the text is
// the same again.
void TestPaste::copiedTextCarriesLf() {
    QFETCH(QString, text);
    QFETCH(QString, plain);

    ProgramDir dir;
    auto form = MakeForm();
    form->show();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    form->Memo2->Lines()->setText(text);
    QTest::mouseClick(form->Memo2->viewport(), Qt::LeftButton);
    QTest::keyClick(form->Memo2, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(form->Memo2, Qt::Key_C, Qt::ControlModifier);

    // Read by another program, through the X server.
    QProcess reader;
    reader.start(QStringLiteral(SUCHFALKE_CLIPBOARD_OWNER), {"print", "-"});
    QVERIFY(reader.waitForStarted(5000));
    QVERIFY(QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 5000));
    QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()), plain);

    QTest::keyClick(form->Memo2, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(form->Memo2, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(form->Memo2->Lines()->text(), text + text);
}

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    TestPaste test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_paste.moc"
