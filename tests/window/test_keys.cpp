// Keys as a user presses them on the shown window: the project name box with its list
// dropped down, Enter and Space on the focused button.
#include "core/model/TextBox.h"
#include "gui/Unit1.h"
#include "gui/shell/MessageBoxes.h"
#include "gui/shell/TApplication.h"
#include "gui/widgets/TComboBox.h"
#include "gui/widgets/TMemo.h"
#include "support/FakeService.h"
#include "support/TestSupport.h"
#include "windowsupport/WindowSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>

using namespace TestSupport;

namespace {

struct Window {
    ProgramDir dir;
    ShownBoxes boxes;
    std::unique_ptr<TForm1> form;

    bool open(const QByteArray& projectList, const QString& host = QStringLiteral("127.0.0.1:1")) {
        dir.write("projekte/projekte.txt", projectList);
        form = MakeForm(host);
        form->show();
        form->activateWindow();
        return QTest::qWaitForWindowActive(form.get());
    }
    TComboBox* box() const { return form->ComboBox1; }
    QLineEdit* edit() const { return form->ComboBox1->lineEdit(); }
    QAbstractItemView* list() const { return form->ComboBox1->view(); }
    bool dropped() const { return list()->isVisible(); }
    // The entry the dropped list shows highlighted, -1 for none.
    int highlighted() const {
        const QModelIndexList rows = list()->selectionModel()->selectedIndexes();
        return rows.isEmpty() ? -1 : rows.first().row();
    }
};

// Presses keys where the keyboard focus is, one by one, as the mini language says:
// "{Name}" for a named key, any other character typed.
void press(Window& w, const QString& keys) {
    for (qsizetype i = 0; i < keys.size(); ++i) {
        QWidget* target = QApplication::focusWidget();
        if (w.dropped())
            target = w.list();
        QVERIFY(target);
        if (keys[i] != u'{') {
            QTest::keyClicks(target, QString(keys[i]));
            continue;
        }
        const qsizetype end = keys.indexOf(u'}', i);
        const QString name = keys.mid(i + 1, end - i - 1);
        i = end;
        if (name == "AltDown") {
            QTest::keyClick(target, Qt::Key_Down, Qt::AltModifier);
        } else if (name == "F4") {
            QTest::keyClick(target, Qt::Key_F4);
        } else if (name == "Arrow") {
            // The box's arrow button, clicked.
            QStyleOptionComboBox option;
            option.initFrom(w.box());
            option.editable = true;
            option.subControls = QStyle::SC_All;
            const QRect arrow = w.box()->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                                 QStyle::SC_ComboBoxArrow, w.box());
            QTest::mouseClick(w.box(), Qt::LeftButton, {}, arrow.center());
        } else if (name == "CtrlA") {
            QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        } else if (name == "Back") {
            QTest::keyClick(target, Qt::Key_Backspace);
        } else if (name == "Down") {
            QTest::keyClick(target, Qt::Key_Down);
        } else if (name == "Return") {
            QTest::keyClick(target, Qt::Key_Return);
        } else if (name == "Enter") {
            QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
        } else if (name == "Escape") {
            QTest::keyClick(target, Qt::Key_Escape);
        } else {
            QFAIL(qPrintable("unknown key " + name));
        }
        if (name == "AltDown" || name == "F4" || name == "Arrow")
            (void)QTest::qWaitFor([&] { return w.dropped(); }, 500);
    }
}

} // namespace

class TestKeys : public QObject {
    Q_OBJECT
private slots:
    void droppedListFollowsCompletion_data();
    void droppedListFollowsCompletion();
    void enterPressesFocusedButton_data();
    void enterPressesFocusedButton();
    void enterPressesMessageBoxButton_data();
    void enterPressesMessageBoxButton();
};

void TestKeys::droppedListFollowsCompletion_data() {
    QTest::addColumn<QString>("keys");     // after a click into the name box
    QTest::addColumn<bool>("dropped");     // the list is down after the keys
    QTest::addColumn<QString>("text");     // the box's text then
    QTest::addColumn<QString>("selected"); // its selected part
    QTest::addColumn<int>("highlighted");  // the entry the list highlights
    QTest::addColumn<QString>("stored");   // the name a run stores afterwards

    // Items: Kaffee, tee, Teekanne.
    QTest::newRow("Backspace with the list down leaves no entry highlighted")
        << "{CtrlA}Teekanne{AltDown}{Back}{Back}{Back}{Back}{Back}" << true << "Tee"
        << "" << -1 << "Tee";
    QTest::newRow("Return after Backspace keeps the typed text")
        << "{CtrlA}Teekanne{AltDown}{Back}{Back}{Back}{Back}{Back}{Return}" << false << "Tee"
        << "" << -1 << "Tee";
    QTest::newRow("an unmatched key leaves no entry highlighted")
        << "{CtrlA}{AltDown}tx" << true << "tx"
        << "" << -1 << "tx";
    QTest::newRow("Return after an unmatched key keeps the typed text")
        << "{CtrlA}{AltDown}tx{Return}" << false << "tx"
        << "" << -1 << "tx";
    QTest::newRow("keypad Enter after an unmatched key keeps the typed text")
        << "{CtrlA}{AltDown}tx{Enter}" << false << "tx"
        << "" << -1 << "tx";
    QTest::newRow("Return after completion keeps the typed letter case")
        << "{CtrlA}{AltDown}kaf{Return}" << false << "kaffee"
        << "fee" << 0 << "kaffee";
    QTest::newRow("closing by Alt+Down keeps the typed text")
        << "{CtrlA}{AltDown}kaf{AltDown}" << false << "kaffee"
        << "fee" << 0 << "kaffee";
    QTest::newRow("opened on an unlisted name, Return keeps it")
        << "{AltDown}{Return}" << false << "Projektname"
        << "" << -1 << "Projektname";
    QTest::newRow("Escape keeps the typed text") << "{CtrlA}{AltDown}tx{Escape}" << false << "tx"
                                                 << "" << -1 << "tx";
    // Opening the list keeps the box's text selected.
    QTest::newRow("Alt+Down keeps the selection") << "{CtrlA}{AltDown}kaf" << true << "kaffee"
                                                  << "fee" << 0 << "kaffee";
    QTest::newRow("F4 keeps the selection") << "{CtrlA}{F4}kaf" << true << "kaffee"
                                            << "fee" << 0 << "kaffee";
    QTest::newRow("the arrow button keeps the selection") << "{CtrlA}{Arrow}kaf" << true << "kaffee"
                                                          << "fee" << 0 << "kaffee";
    QTest::newRow("after the arrow button, Return keeps the completed text")
        << "{CtrlA}{Arrow}kaf{Return}" << false << "kaffee"
        << "fee" << 0 << "kaffee";
}

void TestKeys::droppedListFollowsCompletion() {
    QFETCH(QString, keys);
    QFETCH(bool, dropped);
    QFETCH(QString, text);
    QFETCH(QString, selected);
    QFETCH(int, highlighted);
    QFETCH(QString, stored);

    FakeService service;
    Window w;
    QVERIFY(w.open("Kaffee\r\ntee\r\nTeekanne\r\n", service.hostAndPort()));
    QTest::mouseClick(w.edit(), Qt::LeftButton, {}, QPoint(5, w.edit()->height() / 2));
    QCOMPARE(QApplication::focusWidget(), w.box());
    press(w, keys);
    QCOMPARE(w.dropped(), dropped);
    QCOMPARE(w.edit()->text(), text);
    QCOMPARE(w.edit()->selectedText(), selected);
    if (dropped)
        QCOMPARE(w.highlighted(), highlighted);

    // What shows is what a run stores.
    if (w.dropped())
        QTest::keyClick(w.list(), Qt::Key_Escape);
    QTest::mouseClick(w.form->Button3, Qt::LeftButton);
    QCOMPARE(w.boxes.errors(), QStringList());
    QCOMPARE(w.box()->currentText(), stored);
    QVERIFY(w.dir.read("projekte/projekte.txt").endsWith(stored.toUtf8() + "\r\n"));
    QVERIFY(w.dir.exists("projekte/" + stored + ".txt"));
}

void TestKeys::enterPressesFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return on Analyse") << "Button3" << int(Qt::Key_Return) << 0;
    QTest::newRow("keypad Enter on Analyse")
        << "Button3" << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("Return on Laden") << "Button4" << int(Qt::Key_Return) << 0;
    QTest::newRow("keypad Enter on Laden")
        << "Button4" << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
}

void TestKeys::enterPressesFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(int, modifiers);

    FakeService service;
    service.enqueue(FakeService::toolbarReply({"eins"}));
    Window w;
    w.dir.write("projekte/Projektname.txt", "geladen");
    QVERIFY(w.open("Projektname\r\n", service.hostAndPort()));
    w.form->Memo2->Lines()->setText("kaffee");
    // Focus by Tab, from the keyword list, as a user moves it.
    QTest::mouseClick(w.form->Memo2->viewport(), Qt::LeftButton);
    QWidget* target = w.form->findChild<QPushButton*>(button);
    for (int i = 0; i < 10 && QApplication::focusWidget() != target; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), target);

    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(w.boxes.errors(), QStringList());
    if (button == "Button3") {
        QVERIFY(service.waitForRequests(1, 100));
        QCOMPARE(w.form->caption(), QStringLiteral("Borvanti Suchfalke 0.1b analysiere: kaffee"));
    } else {
        QCOMPARE(w.form->Memo2->Lines()->text(), QStringLiteral("geladen"));
    }
    // Space still presses it too, once.
    const qsizetype before = service.requests().size();
    w.form->Memo2->Lines()->setText("kaffee");
    service.enqueue(FakeService::toolbarReply({"zwei"}));
    QTest::keyClick(target, Qt::Key_Space);
    if (button == "Button3")
        QCOMPARE(service.requests().size(), before + 1);
    else
        QCOMPARE(w.form->Memo2->Lines()->text(), QStringLiteral("geladen"));
}

void TestKeys::enterPressesMessageBoxButton_data() {
    QTest::addColumn<bool>("error");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("error box, Return") << true << int(Qt::Key_Return) << 0;
    QTest::newRow("error box, keypad Enter")
        << true << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("error box, Space") << true << int(Qt::Key_Space) << 0;
    QTest::newRow("information box, Return") << false << int(Qt::Key_Return) << 0;
    QTest::newRow("information box, keypad Enter")
        << false << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
}

// The box's one button has the focus; Enter and Space press it.
void TestKeys::enterPressesMessageBoxButton() {
    QFETCH(bool, error);
    QFETCH(int, key);
    QFETCH(int, modifiers);

    Window w;
    QVERIFY(w.open(""));
    const MessageBoxes::Presenter previous = MessageBoxes::SetPresenter({});
    bool closed = false;
    bool focused = false;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = nullptr;
        (void)QTest::qWaitFor([&] {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box && box->isVisible();
        });
        if (!box)
            return;
        QTest::qWait(50);
        QWidget* button = QApplication::focusWidget();
        focused = qobject_cast<QPushButton*>(button) != nullptr;
        QTest::keyClick(button ? button : box, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        closed = QTest::qWaitFor([&] { return !box->isVisible(); }, 1000);
        if (!closed)
            box->reject();
    });
    if (error)
        MessageBoxes::ShowError(QStringLiteral("Fehler"));
    else
        MessageBoxes::ShowInformation(QStringLiteral("Hinweis"));
    MessageBoxes::SetPresenter(previous);
    QVERIFY(focused);
    QVERIFY(closed);
}

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    TestKeys test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_keys.moc"
