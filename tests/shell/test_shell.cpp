// The application shell: window layout, menus, failure display, start and end.
#include "core/Failure.h"
#include "core/app/ShellText.h"
#include "core/app/StartOptions.h"
#include "core/model/CellGrid.h"
#include "core/model/TextBox.h"
#include "gui/Unit1.h"
#include "gui/shell/TApplication.h"
#include "gui/widgets/TComboBox.h"
#include "gui/widgets/TMemo.h"
#include "gui/widgets/TStringGrid.h"
#include "support/TestSupport.h"
#include "windowsupport/WindowSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

using namespace TestSupport;

namespace {

// Throws from inside an event handler, past any guard of the window's own.
class Thrower : public QObject {
protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User)
            throw Failure(QStringLiteral("Kaputt"));
        return QObject::event(event);
    }
};

QString accelerator(const QString& text) {
    const qsizetype amp = text.indexOf(u'&');
    return amp < 0 ? QString() : text.mid(amp + 1, 1).toUpper();
}

} // namespace

class TestShell : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startOptions_data();
    void startOptions();
    void fullStopRule_data();
    void fullStopRule();
    void applicationTitle_data();
    void applicationTitle();
    void acceleratorPool();
    void windowStartsAsDesigned();
    void controls_data();
    void controls();
    void tabOrder();
    void menus_data();
    void menus();
    void failureInHandlerReachesErrorDisplay();
    void failureInEventReachesErrorDisplay();
    void boxesCarryTheProgramFileName();
    void editorKeepsExactText_data();
    void editorKeepsExactText();
    void volumeOptionChangesNothing();
    void endingWritesNothing();
};

void TestShell::fullStopRule_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ends with full stop") << "Connection refused."
                                         << "Connection refused.";
    QTest::newRow("letter") << "Host not found"
                            << "Host not found.";
    QTest::newRow("digit") << "HTTP/1.1 503"
                           << "HTTP/1.1 503.";
    QTest::newRow("closing parenthesis") << "Fehler (5)"
                                         << "Fehler (5)";
    QTest::newRow("hyphen") << "x-"
                            << "x-";
    QTest::newRow("line break") << "Socket Error # 11002\r\n"
                                << "Socket Error # 11002\r\n";
    QTest::newRow("space") << "a "
                           << "a ";
    QTest::newRow("slash is above the stop") << "a/"
                                             << "a/.";
    QTest::newRow("umlaut") << u"Datei geöffnet ü"_qs << u"Datei geöffnet ü."_qs;
    QTest::newRow("empty") << QString() << QString();
}

void TestShell::fullStopRule() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ShellText::WithFullStop(message), shown);
}

void TestShell::applicationTitle_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("upper case with extension") << "/opt/x/SUCHFALKE.EXE"
                                               << "Suchfalke";
    QTest::newRow("lower case") << "/opt/x/suchfalke"
                                << "suchfalke";
    QTest::newRow("cut at first stop") << "/a.b/My.Tool.bin"
                                       << "My";
    QTest::newRow("mixed case") << "/x/KeyWORD"
                                << "Keyword";
}

void TestShell::applicationTitle() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(ShellText::ApplicationTitleFromPath(path), title);
}

void TestShell::acceleratorPool() {
    // Letters such as "Ü" are never in the pool; a taken letter is not taken twice;
    // digits come from the same pool.
    const QStringList captions{"Übertrag", "Ergebnisse", "Ende", "2. Lauf", "22", "!"};
    const QList<qsizetype> positions = ShellText::AcceleratorPositions(captions);
    QCOMPARE(positions, (QList<qsizetype>{1, 0, 1, 0, -1, -1}));
    QCOMPARE(ShellText::WithAccelerator("a&b", 2), QStringLiteral("a&&&b"));
}

void TestShell::windowStartsAsDesigned() {
    ProgramDir dir;
    ShownBoxes boxes;
    auto form = MakeForm();
    QCOMPARE(form->windowTitle(), QStringLiteral("Borvanti Suchfalke 0.1b"));
    QCOMPARE(AppTitle, QStringLiteral("Borvanti Suchfalke 0.1b"));
    QCOMPARE(AppDir, dir.appDir());
    QVERIFY(AppDir.endsWith(u'/'));
    QCOMPARE(Form1, form.get());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCOMPARE(form->centralWidget()->size(), QSize(647, 356));
    QCOMPARE(form->PageControl1->size(), QSize(647, 356));
    QCOMPARE(form->PageControl1->currentWidget(), form->TabSheet1);
    QCOMPARE(form->PageControl1->tabText(0), QStringLiteral("allgem. Angaben"));
    QCOMPARE(form->PageControl1->tabText(1), QStringLiteral("Analyseergebnisse"));
    QCOMPARE(form->ComboBox1->currentText(), QStringLiteral("Projektname"));
    QCOMPARE(form->ComboBox1->count(), 0);
    QCOMPARE(form->ComboBox1->maxVisibleItems(), 8);
    QVERIFY(form->DE->isChecked());
    QVERIFY(!form->EN->isChecked());
    QVERIFY(!form->volumen_check->isChecked());
    const CellGrid& grid = *form->StringGrid1->Cells();
    QCOMPARE(grid.colCount(), 5);
    QCOMPARE(grid.rowCount(), 2);
    QCOMPARE(grid.rowTexts(0), QStringList(5, QString()));
    QVERIFY(form->Memo1->Lines()->text().isEmpty());
    QVERIFY(form->Memo2->Lines()->text().isEmpty());
    QVERIFY(form->Memo3->Lines()->text().isEmpty());
    QVERIFY(!form->Memo2->Lines()->scrollBars());
    QVERIFY(form->StringGrid1->editTriggers() == QAbstractItemView::NoEditTriggers);
    QVERIFY(boxes.all().isEmpty());
    // Nothing is created at start.
    QVERIFY(!dir.exists("projekte"));
}

void TestShell::controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("shown");
    QTest::newRow("Label1") << "Label1"
                            << "TabSheet1" << QRect(16, 34, 68, 13) << "Keyword-Liste" << true;
    QTest::newRow("Label2") << "Label2"
                            << "TabSheet1" << QRect(207, 82, 61, 13) << "Sprachewahl" << true;
    QTest::newRow("Button1") << "Button1"
                             << "TabSheet1" << QRect(444, 3, 75, 25) << "Button1" << false;
    QTest::newRow("Button2") << "Button2"
                             << "TabSheet1" << QRect(444, 34, 75, 25) << "Button2" << false;
    QTest::newRow("Memo2") << "Memo2"
                           << "TabSheet1" << QRect(16, 53, 185, 199) << "" << true;
    QTest::newRow("Button3") << "Button3"
                             << "TabSheet1" << QRect(207, 51, 75, 25) << "Analyse" << true;
    QTest::newRow("DE") << "DE"
                        << "TabSheet1" << QRect(216, 101, 113, 17) << "Deutsch" << true;
    QTest::newRow("EN") << "EN"
                        << "TabSheet1" << QRect(216, 121, 113, 17) << "Englisch" << true;
    QTest::newRow("ComboBox1") << "ComboBox1"
                               << "TabSheet1" << QRect(16, 10, 185, 21) << "" << true;
    QTest::newRow("Button4") << "Button4"
                             << "TabSheet1" << QRect(207, 8, 75, 25) << "Laden" << true;
    QTest::newRow("Memo3") << "Memo3"
                           << "TabSheet1" << QRect(354, 142, 185, 89) << "" << false;
    QTest::newRow("volumen_check")
        << "volumen_check"
        << "TabSheet1" << QRect(216, 144, 97, 17) << "inkl. \"Volumen\"" << true;
    QTest::newRow("Memo1") << "Memo1"
                           << "ClientArea" << QRect(232, 72, 407, 201) << "" << true;
}

void TestShell::controls() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(bool, shown);
    ProgramDir dir;
    auto form = MakeForm();
    auto* widget = form->findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(!widget->isHidden(), shown);
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        QCOMPARE(button->text(), caption);
    if (auto* label = qobject_cast<QLabel*>(widget))
        QCOMPARE(label->text(), caption);
}

void TestShell::tabOrder() {
    ProgramDir dir;
    auto form = MakeForm();
    const QStringList expected{"Button1", "Button2",   "Memo2",   "Button3", "DE",
                               "EN",      "ComboBox1", "Button4", "Memo3",   "volumen_check"};
    QWidget* widget = form->Button1;
    for (qsizetype i = 1; i < expected.size(); ++i) {
        // Step over the inner widgets of the combo box and the text boxes.
        QWidget* next = widget->nextInFocusChain();
        while (next && next->parentWidget() != form->TabSheet1)
            next = next->nextInFocusChain();
        QVERIFY(next);
        QCOMPARE(next->objectName(), expected[i]);
        widget = next;
    }
    // The page's buttons, the grid and the page control lie above the response buffer.
    QVERIFY(form->PageControl1->geometry().contains(form->Memo1->geometry()));
    QVERIFY(form->centralWidget()->children().indexOf(form->PageControl1) >
            form->centralWidget()->children().indexOf(form->Memo1));
}

void TestShell::menus_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("letter");
    QTest::newRow("Datei1") << "Datei1"
                            << "Datei"
                            << "D";
    QTest::newRow("ools1") << "ools1"
                           << "Tools"
                           << "T";
    QTest::newRow("Beenden1") << "Beenden1"
                              << "Beenden"
                              << "B";
    QTest::newRow("Ergebnisse1") << "Ergebnisse1"
                                 << "Ergebnisse"
                                 << "E";
    QTest::newRow("lschen1") << "lschen1" << u"löschen"_qs << "L";
    QTest::newRow("speichernCSV1") << "speichernCSV1"
                                   << "speichern (CSV)"
                                   << "S";
    QTest::newRow("Ergebnisselschen1") << "Ergebnisselschen1" << u"Ergebnisse löschen"_qs << "E";
    QTest::newRow("ErgebnissespeichernCSV1") << "ErgebnissespeichernCSV1"
                                             << "Ergebnisse speichern (CSV)"
                                             << "R";
    QTest::newRow("bertragErgebnisseProjekt1")
        << "bertragErgebnisseProjekt1" << u"Übertrag: Ergebnisse => Projekt"_qs << "B";
}

void TestShell::menus() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, letter);
    ProgramDir dir;
    auto form = MakeForm();
    QString text;
    if (auto* menu = form->findChild<QMenu*>(name))
        text = menu->menuAction()->text();
    else if (auto* action = form->findChild<QAction*>(name))
        text = action->text();
    else
        QFAIL(qPrintable(name));
    QCOMPARE(QString(text).remove(u'&'), caption);
    QCOMPARE(accelerator(text), letter);
}

void TestShell::failureInHandlerReachesErrorDisplay() {
    ShownBoxes boxes;
    TApplication::RunGuarded([] { throw Failure(QStringLiteral("Host not found")); });
    TApplication::RunGuarded([] { throw Failure(QStringLiteral("Connection refused.")); });
    TApplication::RunGuarded([] {});
    QCOMPARE(boxes.errors(), (QStringList{"Host not found.", "Connection refused."}));
    QCOMPARE(boxes.all().first().caption, MessageBoxes::ApplicationTitle());
}

void TestShell::failureInEventReachesErrorDisplay() {
    ShownBoxes boxes;
    Thrower thrower;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    QCOMPARE(boxes.errors(), QStringList{"Kaputt."});
}

void TestShell::startOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("failure");
    const QString built = TForm1::DefaultSuggestHost;
    QTest::newRow("none") << QStringList{} << built << false << "";
    QTest::newRow("https") << QStringList{"--https"} << built << true << "";
    QTest::newRow("host and port") << QStringList{"--host", "suggest.example.org:8443", "--https"}
                                   << "suggest.example.org:8443" << true << "";
    QTest::newRow("host=") << QStringList{"--host=127.0.0.1"} << "127.0.0.1" << false << "";
    QTest::newRow("others left alone")
        << QStringList{"--sonstwas", "datei.txt"} << built << false << "";
    QTest::newRow("a path is no host")
        << QStringList{"--host", "a.test/evil?q="} << "" << false
        << "Ungültiger Host: \"a.test/evil?q=\" (erwartet HOST oder HOST:PORT)";
    QTest::newRow("port out of range") << QStringList{"--host", "a.test:0"} << "" << false
                                       << "Ungültiger Port: \"0\" (erwartet 1 bis 65535)";
    QTest::newRow("no value") << QStringList{"--host"} << "" << false
                              << "Fehlender Wert für Option --host";
}

void TestShell::startOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, host);
    QFETCH(bool, https);
    QFETCH(QString, failure);
    try {
        const StartOptions::Service service = StartOptions::ParseService(
            QStringList{"suchfalke"} + arguments, TForm1::DefaultSuggestHost);
        QCOMPARE(QString(), failure);
        QCOMPARE(service.host, host);
        QCOMPARE(service.https, https);
    } catch (const Failure& refused) {
        QCOMPARE(refused.message(), failure);
    }
}

void TestShell::boxesCarryTheProgramFileName() {
    ProgramDir dir(QStringLiteral("KEYTOOL.bin"));
    ShownBoxes boxes;
    auto form = MakeForm();
    MessageBoxes::ShowInformation(QStringLiteral("Hallo"));
    TApplication::RunGuarded([] { throw Failure(QStringLiteral("x")); });
    QCOMPARE(boxes.all().size(), 2);
    QCOMPARE(boxes.all()[0].caption, QStringLiteral("Keytool"));
    QCOMPARE(boxes.all()[0].kind, MessageBoxes::Kind::Information);
    QCOMPARE(boxes.all()[1].caption, QStringLiteral("Keytool"));
    QCOMPARE(form->windowTitle(), QStringLiteral("Borvanti Suchfalke 0.1b"));
}

void TestShell::editorKeepsExactText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("blocks");
    QTest::newRow("CR LF is a line break") << "a\r\nb\r\n" << 3;
    QTest::newRow("lone CR and LF stay in their line") << "a\rb\nc" << 1;
    QTest::newRow("LF CR") << "a\n\rb" << 1;
    QTest::newRow("empty") << "" << 1;
}

void TestShell::editorKeepsExactText() {
    QFETCH(QString, text);
    QFETCH(int, blocks);

    // Typing into the shown keyword list keeps the lone breaks it already held.
    ProgramDir dir;
    auto form = MakeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->Memo2->Lines()->setText(text);
    QCOMPARE(form->Memo2->EditorText(), text);
    QCOMPARE(form->Memo2->document()->blockCount(), blocks);
    form->Memo2->moveCursor(QTextCursor::End);
    QTest::keyClicks(form->Memo2, "x");
    QCOMPARE(form->Memo2->Lines()->text(), text + u'x');
}

void TestShell::volumeOptionChangesNothing() {
    ProgramDir dir;
    ShownBoxes boxes;
    auto form = MakeForm();
    form->volumen_check->click();
    QVERIFY(form->volumen_check->isChecked());
    form->volumen_check->click();
    QCOMPARE(form->windowTitle(), QStringLiteral("Borvanti Suchfalke 0.1b"));
    QVERIFY(boxes.all().isEmpty());
    QVERIFY(QDir(dir.appDir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void TestShell::endingWritesNothing() {
    ProgramDir dir;
    ShownBoxes boxes;
    auto form = MakeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    bool quit = false;
    auto connection = connect(qApp, &QCoreApplication::aboutToQuit, [&] { quit = true; });
    // The end is requested by posting; the loop then stops.
    QTimer::singleShot(0, form->Beenden1, &QAction::trigger);
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(quit);
    disconnect(connection);
    QVERIFY(QDir(dir.appDir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    QVERIFY(boxes.all().isEmpty());
}

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    TestShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_shell.moc"
