// The window as a user meets it: shown on a real display, driven by real key and mouse
// events, checked by what shows and what reaches the files.
#include "core/model/TextBox.h"
#include "gui/Unit1.h"
#include "gui/shell/MessageBoxes.h"
#include "gui/shell/TApplication.h"
#include "gui/widgets/TComboBox.h"
#include "gui/widgets/TMemo.h"
#include "gui/widgets/TStringGrid.h"
#include "support/FakeService.h"
#include "support/TestSupport.h"
#include "windowsupport/WindowSupport.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>

using namespace TestSupport;

namespace {

enum FocusMove { ClickAnalyse, ClickLaden, TabKey, ClickKeywords, BackTab, OtherPage, OtherWindow };

struct Window {
    ProgramDir dir;
    ShownBoxes boxes;
    std::unique_ptr<TForm1> form;

    explicit Window(const QByteArray& projectList = {}) {
        if (!projectList.isEmpty())
            dir.write("projekte/projekte.txt", projectList);
    }
    bool open(const QString& host = QStringLiteral("127.0.0.1:1")) {
        form = MakeForm(host);
        form->show();
        form->activateWindow();
        return QTest::qWaitForWindowActive(form.get());
    }
    QLineEdit* nameEdit() const { return form->ComboBox1->lineEdit(); }
    // Clicks into the name box, empties it by keys and types text, each key sent where
    // the keyboard focus is.
    void typeName(const QString& text) const {
        QTest::mouseClick(nameEdit(), Qt::LeftButton);
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(focus, Qt::Key_Delete);
        QTest::keyClicks(focus, text);
    }
    void clickKeywords() const {
        QTest::mouseClick(form->Memo2->viewport(), Qt::LeftButton, {},
                          form->Memo2->viewport()->rect().center());
    }
};

// The message box open right now, once it is on the screen.
QMessageBox* waitForBox() {
    QMessageBox* box = nullptr;
    (void)QTest::qWaitFor([&] {
        box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return box && box->isVisible();
    });
    return box;
}

} // namespace

class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void init() { QApplication::clipboard()->clear(); }

    void focusLeavesTypedName_data();
    void focusLeavesTypedName();
    void ladenUsesTypedName();
    void keywordListKeepsExactText_data();
    void keywordListKeepsExactText();
    void marksShowWhereLineBreaksStand_data();
    void marksShowWhereLineBreaksStand();
    void messageBoxesArePlainAndPlaced_data();
    void messageBoxesArePlainAndPlaced();
    void captionShowsKeywordExactly_data();
    void captionShowsKeywordExactly();
    void completionAsTyped_data();
    void completionAsTyped();
    void qtTextsAreGerman();
    void windowFontStaysInTheWindow();
    void coveredBufferIsNotRefreshed();
};

void TestWindow::focusLeavesTypedName_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("move");
    QTest::addColumn<QString>("name");
    QTest::newRow("completed, Tab") << "kaf" << int(TabKey) << "kaffee";
    QTest::newRow("completed, Shift+Tab") << "kaf" << int(BackTab) << "kaffee";
    QTest::newRow("completed, click keyword list") << "kaf" << int(ClickKeywords) << "kaffee";
    QTest::newRow("completed, click Laden") << "kaf" << int(ClickLaden) << "kaffee";
    QTest::newRow("completed, click Analyse") << "kaf" << int(ClickAnalyse) << "kaffee";
    QTest::newRow("completed, other page") << "kaf" << int(OtherPage) << "kaffee";
    QTest::newRow("completed, other window") << "kaf" << int(OtherWindow) << "kaffee";
    QTest::newRow("typed other case, Tab") << "KAFFEE" << int(TabKey) << "KAFFEE";
    QTest::newRow("typed other case, click Analyse") << "KAFFEE" << int(ClickAnalyse) << "KAFFEE";
}

void TestWindow::focusLeavesTypedName() {
    QFETCH(QString, typed);
    QFETCH(int, move);
    QFETCH(QString, name);

    Window w("Kaffee\r\n");
    w.dir.write("projekte/Kaffee.txt", "alt\r\n");
    QVERIFY(w.open());
    w.typeName(typed);
    QCOMPARE(w.nameEdit()->text(), name);

    switch (FocusMove(move)) {
    case TabKey:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        break;
    case BackTab:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        break;
    case ClickKeywords:
        w.clickKeywords();
        break;
    case ClickLaden:
        QTest::mouseClick(w.form->Button4, Qt::LeftButton);
        break;
    case ClickAnalyse:
        QTest::mouseClick(w.form->Button3, Qt::LeftButton);
        break;
    case OtherPage: {
        auto* tabs = w.form->PageControl1->findChild<QTabBar*>();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
        QCOMPARE(w.form->PageControl1->currentIndex(), 1);
        QCOMPARE(w.form->ComboBox1->currentText(), name);
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
        w.clickKeywords();
        break;
    }
    case OtherWindow: {
        QWidget other;
        other.resize(100, 100);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QCOMPARE(w.form->ComboBox1->currentText(), name);
        other.close();
        w.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
        w.clickKeywords();
        break;
    }
    }
    QVERIFY(!w.nameEdit()->hasFocus() && !w.form->ComboBox1->hasFocus());
    QCOMPARE(w.form->ComboBox1->currentText(), name);

    // A run stores under the name as shown and leaves the other project alone.
    if (move != ClickAnalyse)
        QTest::mouseClick(w.form->Button3, Qt::LeftButton);
    QCOMPARE(w.form->ComboBox1->currentText(), name);
    QCOMPARE(w.dir.read("projekte/projekte.txt"), ("Kaffee\r\n" + name + "\r\n").toUtf8());
    QCOMPARE(w.dir.read("projekte/Kaffee.txt"), QByteArray("alt\r\n"));
    QVERIFY(w.dir.exists("projekte/" + name + ".txt"));
    QVERIFY(w.boxes.all().isEmpty());
}

void TestWindow::ladenUsesTypedName() {
    Window w("Kaffee\r\n");
    w.dir.write("projekte/Kaffee.txt", "alt\r\n");
    QVERIFY(w.open());
    w.typeName("KAFFEE");
    QTest::mouseClick(w.form->Button4, Qt::LeftButton);
    QCOMPARE(w.form->ComboBox1->currentText(), QStringLiteral("KAFFEE"));
    // No file of that name: nothing is loaded.
    QCOMPARE(w.form->Memo2->Lines()->text(), QString());
    QCOMPARE(w.form->Memo2->EditorText(), QString());
}

void TestWindow::keywordListKeepsExactText_data() {
    QTest::addColumn<QByteArray>("file");   // keyword file brought in with "Laden"
    QTest::addColumn<QString>("preset");    // the text box's text set as a transfer sets it
    QTest::addColumn<QString>("clipboard"); // pasted with Ctrl+V, if not empty
    QTest::addColumn<QString>("keys"); // typed after that; "\n" presses Shift+Enter, "\b" Backspace
    QTest::addColumn<int>("back");     // Left presses before typing
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("stored"); // the keyword file the next run writes

    QTest::newRow("no-break spaces survive typing")
        << QByteArray("rote\xA0schuhe\r\nkaffee\xA0") << ""
        << ""
        << "x" << 0 << u"rote\u00A0schuhe\r\nkaffee\u00A0x"_qs
        << QByteArray("rote\xA0schuhe\r\nkaffee\xA0x");
    QTest::newRow("pasted separators stay characters")
        << QByteArray() << "" << u"a\u2028b\u2029c\u00A0d"_qs << "e" << 0
        << u"a\u2028b\u2029c\u00A0de"_qs
        << QByteArray("a?b?c\xA0"
                      "de");
    QTest::newRow("typed control pictures stay themselves")
        << QByteArray() << ""
        << "" << u"a\u240Db\u240Ac"_qs << 0 << u"a\u240Db\u240Ac"_qs << QByteArray("a?b?c");
    // A lone CR or LF inside a line (carried over from a reply) stays a character.
    QTest::newRow("lone CR and LF in the text stay")
        << QByteArray() << "a\rb\nc\r\nd"
        << ""
        << "" << 0 << "a\rb\nc\r\nd" << QByteArray("a\rb\nc\r\nd");
    QTest::newRow("typed right after a lone CR")
        << QByteArray() << "a\rb"
        << "" << u"\u240Dx"_qs << 1 << u"a\r\u240Dxb"_qs << QByteArray("a\r?xb");
    QTest::newRow("typed after a lone LF at the end") << QByteArray() << "a\n"
                                                      << ""
                                                      << "y" << 0 << "a\ny" << QByteArray("a\ny");
    const QByteArray longLine(40000, 'a');
    QTest::newRow("a long line stays one line")
        << longLine << ""
        << ""
        << "x" << 0 << QString(longLine + "x") << QByteArray(longLine + "x");
    QTest::newRow("Enter inside a long line")
        << longLine << ""
        << ""
        << "\n"
        << 100 << QString(longLine.left(39900) + "\r\n" + longLine.left(100))
        << QByteArray(longLine.left(39900) + "\r\n" + longLine.left(100));
    QTest::newRow("Backspace inside a long line")
        << longLine + "b"
        << ""
        << ""
        << "\b" << 40001 - 16384 << QString(longLine.left(39999) + "b")
        << QByteArray(longLine.left(39999) + "b");
    QTest::newRow("Shift+Enter is a line break") << QByteArray("a") << ""
                                                 << ""
                                                 << "\nb" << 0 << "a\r\nb" << QByteArray("a\r\nb");
}

void TestWindow::keywordListKeepsExactText() {
    QFETCH(QByteArray, file);
    QFETCH(QString, preset);
    QFETCH(QString, clipboard);
    QFETCH(QString, keys);
    QFETCH(int, back);
    QFETCH(QString, text);
    QFETCH(QByteArray, stored);

    Window w;
    if (!file.isEmpty())
        w.dir.write("projekte/Projektname.txt", file);
    QVERIFY(w.open());
    if (!file.isEmpty())
        QTest::mouseClick(w.form->Button4, Qt::LeftButton);
    if (!preset.isEmpty())
        SetKeywords(*w.form, preset);
    w.clickKeywords();
    QVERIFY(w.form->Memo2->hasFocus());
    QTest::keyClick(w.form->Memo2, Qt::Key_End, Qt::ControlModifier);
    if (!clipboard.isEmpty()) {
        QApplication::clipboard()->setText(clipboard);
        QTest::keyClick(w.form->Memo2, Qt::Key_V, Qt::ControlModifier);
    }
    for (int i = 0; i < back; ++i)
        QTest::keyClick(w.form->Memo2, Qt::Key_Left);
    for (const QChar c : keys) {
        if (c == u'\n')
            QTest::keyClick(w.form->Memo2, Qt::Key_Return, Qt::ShiftModifier);
        else if (c == u'\b')
            QTest::keyClick(w.form->Memo2, Qt::Key_Backspace);
        else
            TypeText(w.form->Memo2, QString(c));
    }
    QCOMPARE(w.form->Memo2->Lines()->text(), text);
    QCOMPARE(w.form->Memo2->EditorText(), text);

    // Copied out and pasted back, the text is the same again; other programs get its
    // lines with LF line ends.
    QTest::keyClick(w.form->Memo2, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w.form->Memo2, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString(text).replace("\r\n", "\n"));
    QTest::keyClick(w.form->Memo2, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(w.form->Memo2->Lines()->text(), text);

    // The run stores exactly that (no keyword reaches the wire: the host refuses).
    QTest::mouseClick(w.form->Button3, Qt::LeftButton);
    QCOMPARE(w.dir.read("projekte/Projektname.txt"), stored);
}

void TestWindow::marksShowWhereLineBreaksStand_data() {
    QTest::addColumn<QString>("pasted"); // set as a transfer sets it
    QTest::addColumn<int>("marks");
    QTest::newRow("lone CR") << "a\rb" << 1;
    QTest::newRow("lone LF") << "a\nb" << 1;
    QTest::newRow("LF CR") << "a\n\rb" << 2;
    QTest::newRow("paragraph separator") << u"a\u2029b"_qs << 1;
    QTest::newRow("none") << "ab" << 0;
}

void TestWindow::marksShowWhereLineBreaksStand() {
    QFETCH(QString, pasted);
    QFETCH(int, marks);

    Window w;
    QVERIFY(w.open());
    w.clickKeywords();
    SetKeywords(*w.form, pasted);
    QCOMPARE(w.form->Memo2->Lines()->text(), pasted);
    // One row on the screen, each mark with a width of its own beside the letters.
    QCOMPARE(w.form->Memo2->document()->blockCount(), 1);
    w.form->Memo2->repaint();
    const QTextLayout* layout = w.form->Memo2->document()->firstBlock().layout();
    QVERIFY(layout && layout->lineCount() == 1);
    const qreal letters = QFontMetricsF(w.form->Memo2->font()).horizontalAdvance("ab");
    const qreal width = layout->lineAt(0).naturalTextWidth();
    QVERIFY2(width >= letters + marks * 6 && width <= letters + marks * 40 + 1,
             qPrintable(QString::number(width)));
}

void TestWindow::messageBoxesArePlainAndPlaced_data() {
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("name"); // for an export through the menu; else a direct box
    QTest::addColumn<QString>("message");
    QTest::newRow("export, tag in the name") << false << "Test <b>neu"
                                             << "";
    QTest::newRow("export, long name") << false << QString(60, u'x') + "&amp;<i>"
                                       << "";
    QTest::newRow("error with tags") << true << ""
                                     << "HTTP/1.1 500 <b>Fehler</b>";
    QTest::newRow("information with entity") << false << ""
                                             << "a &lt; b <br> c";
}

void TestWindow::messageBoxesArePlainAndPlaced() {
    QFETCH(bool, error);
    QFETCH(QString, name);
    QFETCH(QString, message);

    ProgramDir dir;
    dir.write("projekte/projekte.txt", "");
    auto form = MakeForm();
    form->show();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // The real boxes, not a recorder.
    const MessageBoxes::Presenter previous = MessageBoxes::SetPresenter({});

    QString expected;
    QString labelText;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::Warning;
    QStringList buttons;
    QRect frame;
    bool seen = false;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = waitForBox();
        if (!box)
            return;
        QTest::qWait(50);
        seen = true;
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        labelText = label ? label->text() : QString();
        format = label ? label->textFormat() : Qt::AutoText;
        icon = box->icon();
        for (QAbstractButton* button : box->buttons())
            buttons.append(button->text());
        frame = box->geometry();
        QTest::keyClick(box, Qt::Key_Return);
    });
    if (!name.isEmpty()) {
        form->ComboBox1->setEditText(name);
        form->speichernCSV1->trigger();
        expected = "Analyseergebnisse unter: " + ExportFile + " gespeichert...";
    } else if (error) {
        MessageBoxes::ShowError(message);
        expected = message + u'.';
    } else {
        MessageBoxes::ShowInformation(message);
        expected = message;
    }
    MessageBoxes::SetPresenter(previous);

    QVERIFY(seen);
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(labelText, expected);
    QCOMPARE(icon, error ? QMessageBox::Critical : QMessageBox::NoIcon);
    QCOMPARE(buttons, QStringList{"OK"});
    if (!error) {
        const QPoint centre = form->screen()->geometry().center();
        QVERIFY2(qAbs(frame.center().x() - centre.x()) <= 1 &&
                     qAbs(frame.center().y() - centre.y()) <= 1,
                 qPrintable(QStringLiteral("box at %1,%2 %3x%4")
                                .arg(frame.x())
                                .arg(frame.y())
                                .arg(frame.width())
                                .arg(frame.height())));
    }
}

void TestWindow::captionShowsKeywordExactly_data() {
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("caption");
    QTest::newRow("marker inside") << "x[*]y"
                                   << "x[*]y";
    QTest::newRow("marker alone") << "[*]"
                                  << "[*]";
    QTest::newRow("two markers") << "a[*][*]b"
                                 << "a[*][*]b";
    QTest::newRow("space becomes plus") << "a [*]"
                                        << "a+[*]";
}

void TestWindow::captionShowsKeywordExactly() {
    QFETCH(QString, keyword);
    QFETCH(QString, caption);

    FakeService service;
    service.enqueue(FakeService::toolbarReply({"eins"}));
    Window w;
    QVERIFY(w.open(service.hostAndPort()));
    w.clickKeywords();
    QTest::keyClicks(w.form->Memo2, keyword);
    QTest::mouseClick(w.form->Button3, Qt::LeftButton);
    QVERIFY(w.boxes.all().isEmpty());
    const QString shown = "Borvanti Suchfalke 0.1b analysiere: " + caption;
    QCOMPARE(w.form->windowHandle()->title(), shown);
    QCOMPARE(w.form->caption(), shown);
}

void TestWindow::completionAsTyped_data() {
    QTest::addColumn<QString>("keys"); // ~ opens the list, < Left, > Shift+End, ^ Home,
                                       // v Down, - Backspace
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("index");
    QTest::newRow("plain") << "kaf"
                           << "kaffee"
                           << "fee" << 0;
    QTest::newRow("typed while the list is open") << "~kaf"
                                                  << "kaffee"
                                                  << "fee" << 0;
    QTest::newRow("open list, no match") << "~zu"
                                         << "zu"
                                         << "" << -1;
    QTest::newRow("selection in the middle") << "kafxyz<<<>f"
                                             << "kaffee"
                                             << "ee" << 0;
    // Without a match the item chosen before stays chosen.
    QTest::newRow("caret in the middle, whole text searched") << "te^T"
                                                              << "Ttee"
                                                              << "" << 1;
    QTest::newRow("Down moves on from the match") << "tv"
                                                  << "Teekanne"
                                                  << "" << 2;
    QTest::newRow("Down from the first match") << "kv"
                                               << "tee"
                                               << "" << 1;
    QTest::newRow("Backspace leaves no item selected") << "kaf-"
                                                       << "kaf"
                                                       << "" << -1;
}

void TestWindow::completionAsTyped() {
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(QString, selected);
    QFETCH(int, index);

    Window w("Kaffee\r\ntee\r\nTeekanne\r\n");
    QVERIFY(w.open());
    w.typeName(QString());
    QWidget* target = QApplication::focusWidget();
    QCOMPARE(target, w.form->ComboBox1);
    for (const QChar c : keys) {
        switch (c.unicode()) {
        case u'~':
            QTest::keyClick(target, Qt::Key_F4);
            QVERIFY(QTest::qWaitFor([&] { return w.form->ComboBox1->view()->isVisible(); }));
            target = w.form->ComboBox1->view();
            break;
        case u'<':
            QTest::keyClick(target, Qt::Key_Left);
            break;
        case u'>':
            QTest::keyClick(target, Qt::Key_End, Qt::ShiftModifier);
            break;
        case u'^':
            QTest::keyClick(target, Qt::Key_Home);
            break;
        case u'v':
            QTest::keyClick(target, Qt::Key_Down);
            break;
        case u'-':
            QTest::keyClick(target, Qt::Key_Backspace);
            break;
        default:
            QTest::keyClicks(target, QString(c));
        }
    }
    QCOMPARE(w.nameEdit()->text(), text);
    QCOMPARE(w.nameEdit()->selectedText(), selected);
    QCOMPARE(w.form->ComboBox1->currentIndex(), index);
    if (target == w.form->ComboBox1->view() && index >= 0)
        QCOMPARE(w.form->ComboBox1->view()->currentIndex().row(), index);
}

void TestWindow::qtTextsAreGerman() {
    QVERIFY2(TApplication::LoadQtTranslations(), "Qt's German translations are not installed");
    Window w;
    QVERIFY(w.open());
    QWidget* viewport = w.form->Memo2->viewport();
    const QPoint at = viewport->rect().center();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &menuEvent);
    QMenu* menu = nullptr;
    QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator())
            texts.append(action->text().section(u'\t', 0, 0));
    }
    QTest::keyClick(menu, Qt::Key_Escape);
    QCOMPARE(texts, (QStringList{"&Rückgängig", "Wieder&herstellen", "&Ausschneiden", "&Kopieren",
                                 "Einf&ügen", "Löschen", "Alles auswählen"}));
}

// Every control draws in Tahoma; message boxes, the menu bar and the menus keep the
// desktop's font.
void TestWindow::windowFontStaysInTheWindow() {
    const QFont desktop = QApplication::font();
    Window w;
    QVERIFY(w.open());
    QCOMPARE(QApplication::font(), desktop);
    TForm1& f = *w.form;
    for (QWidget* control :
         QList<QWidget*>{f.Memo1, f.Memo2, f.Memo3, f.ComboBox1, f.Button3, f.Button4, f.Label1,
                         f.DE, f.volumen_check, f.PageControl1, f.StringGrid1})
        QCOMPARE(QFontInfo(control->font()).family(), QStringLiteral("Tahoma"));
    QCOMPARE(QFontInfo(f.Memo2->document()->defaultFont()).family(), QStringLiteral("Tahoma"));
    QCOMPARE(f.PopupMenu1->font(), QApplication::font(f.PopupMenu1));
    QCOMPARE(f.Datei1->font(), QApplication::font(f.Datei1));
    QCOMPARE(QFontInfo(f.MainMenu1->font()).family(), QFontInfo(f.Datei1->font()).family());
    QVERIFY(QFontInfo(f.PopupMenu1->font()).family() != QStringLiteral("Tahoma"));
}

void TestWindow::coveredBufferIsNotRefreshed() {
    FakeService service;
    for (int i = 0; i < 3; ++i)
        service.enqueue(FakeService::toolbarReply({"eins", "zwei"}));
    Window w;
    QVERIFY(w.open(service.hostAndPort()));
    w.clickKeywords();
    QTest::keyClicks(w.form->Memo2, "a");
    QTest::keyClick(w.form->Memo2, Qt::Key_Return);
    QTest::keyClicks(w.form->Memo2, "b");
    QTest::mouseClick(w.form->Button3, Qt::LeftButton);
    QVERIFY(w.boxes.all().isEmpty());
    // The reply buffer lies under the page control: its editor waits, its text is there.
    QVERIFY(w.form->Memo1->isVisible());
    QVERIFY(w.form->Memo1->isStale());
    QVERIFY(w.form->Memo1->Lines()->text().contains("<CompleteSuggestion>\r\n"));
    QVERIFY(w.form->Memo3->isStale());
    QCOMPARE(w.form->Memo3->Lines()->text(), QStringLiteral("eins\r\nzwei\r\neins\r\nzwei\r\n"));
    // Uncovered, it shows the text.
    w.form->PageControl1->hide();
    QTest::qWait(50);
    QVERIFY(!w.form->Memo1->isStale());
    QCOMPARE(w.form->Memo1->EditorText(), w.form->Memo1->Lines()->text());
}

QTEST_MAIN(TestWindow)
#include "test_window.moc"
