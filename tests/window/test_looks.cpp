// What the shown window looks like, measured in its pixels: German capitals keep their
// dots in lists, cells and lines; fitted columns fit the drawn text; message boxes show
// their whole text; the menu bar speaks in the menus' font; a run shows the busy cursor.
#include "core/model/CellGrid.h"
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

#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

using namespace TestSupport;

namespace {

struct Window {
    ProgramDir dir;
    ShownBoxes boxes;
    std::unique_ptr<TForm1> form;

    bool open(const QByteArray& projectList = {}, const QString& host = "127.0.0.1:1") {
        if (!projectList.isEmpty())
            dir.write("projekte/projekte.txt", projectList);
        form = MakeForm(host);
        form->show();
        form->activateWindow();
        // The pointer away from everything, so that nothing shows hovered.
        QCursor::setPos(form->screen()->geometry().bottomRight() - QPoint(5, 5));
        return QTest::qWaitForWindowActive(form.get());
    }
};

bool isInk(QRgb pixel) {
    return qGray(pixel) < 160;
}

// Rows and columns of an image that hold ink.
QList<int> inkRows(const QImage& image) {
    QList<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (isInk(image.pixel(x, y))) {
                rows.append(y);
                break;
            }
        }
    }
    return rows;
}

int rightmostInk(const QImage& image) {
    for (int x = image.width() - 1; x >= 0; --x) {
        for (int y = 0; y < image.height(); ++y) {
            if (isInk(image.pixel(x, y)))
                return x;
        }
    }
    return -1;
}

QImage grabbed(QWidget* widget, const QRect& rect) {
    return widget->grab(rect).toImage().convertToFormat(QImage::Format_RGB32);
}

enum Place { DroppedList, ClippedCell, KeywordLines };

} // namespace

class TestLooks : public QObject {
    Q_OBJECT
private slots:
    void umlautsKeepTheirDots_data();
    void umlautsKeepTheirDots();
    void fittedColumnEndsAfterItsText_data();
    void fittedColumnEndsAfterItsText();
    void messageBoxShowsWholeText_data();
    void messageBoxShowsWholeText();
    void menuBarUsesMenuFont_data();
    void menuBarUsesMenuFont();
    void busyCursorForTheRun_data();
    void busyCursorForTheRun();
};

void TestLooks::umlautsKeepTheirDots_data() {
    QTest::addColumn<int>("place");
    QTest::addColumn<QString>("dotted");
    QTest::addColumn<QString>("plain");
    QTest::newRow("list row Ägypten") << int(DroppedList) << u"Ägypten"_qs << "Agypten";
    QTest::newRow("list row Übung") << int(DroppedList) << u"Übung"_qs << "Ubung";
    QTest::newRow("list row Öl") << int(DroppedList) << u"Öl"_qs << "Ol";
    QTest::newRow("clipped cell Ärger")
        << int(ClippedCell) << u"Ärger Ärger Ärger Ärger"_qs << "Arger Arger Arger Arger";
    QTest::newRow("clipped cell Übernachtung")
        << int(ClippedCell) << u"Übernachtungsmöglichkeiten"_qs << "Ubernachtungsmöglichkeiten";
    QTest::newRow("keyword lines Ägypten") << int(KeywordLines) << u"Ägypten"_qs << "Agypten";
}

// The row, the cell or the line with the capital umlaut differs from the one without, and
// the text is no higher than its place: the dots show.
void TestLooks::umlautsKeepTheirDots() {
    QFETCH(int, place);
    QFETCH(QString, dotted);
    QFETCH(QString, plain);

    Window w;
    QImage withDots;
    QImage without;
    switch (Place(place)) {
    case DroppedList: {
        QVERIFY(w.open(("Kaffee\r\n" + dotted + "\r\n" + plain + "\r\n").toUtf8()));
        QTest::mouseClick(w.form->ComboBox1->lineEdit(), Qt::LeftButton);
        QTest::keyClick(w.form->ComboBox1, Qt::Key_Down, Qt::AltModifier);
        QAbstractItemView* list = w.form->ComboBox1->view();
        QVERIFY(QTest::qWaitFor([&] { return list->isVisible(); }));
        QTest::qWait(100);
        const QModelIndex first = list->model()->index(1, 0);
        const QModelIndex second = list->model()->index(2, 0);
        const QRect a = list->visualRect(first);
        const QRect b = list->visualRect(second);
        QCOMPARE(a.size(), b.size());
        // As high as the font's full height: 13 pixels for Tahoma 8 pt at 96 dpi.
        QVERIFY2(a.height() >= 13, qPrintable(QString::number(a.height())));
        withDots = grabbed(list->viewport(), a);
        without = grabbed(list->viewport(), b);
        break;
    }
    case ClippedCell: {
        QVERIFY(w.open());
        CellGrid& grid = *w.form->StringGrid1->Cells();
        grid.setRowCount(3);
        // Clipped in the narrow first column, whole in the wide second one.
        grid.setCell(0, 0, dotted);
        grid.setCell(0, 1, plain);
        grid.setCell(1, 0, dotted);
        grid.setColWidth(1, 400);
        QVERIFY(grid.measure(dotted) > grid.colWidth(0));
        w.form->PageControl1->setCurrentIndex(1);
        QVERIFY(QTest::qWaitForWindowExposed(w.form->StringGrid1));
        QTest::qWait(50);
        TStringGrid* view = w.form->StringGrid1;
        const QRect clipped = view->visualRect(view->model()->index(0, 0));
        const QRect a = clipped.adjusted(0, 0, 0, -1);
        const QRect whole = view->visualRect(view->model()->index(0, 1));
        const QRect b = QRect(whole.topLeft(), a.size());
        withDots = grabbed(view->viewport(), a);
        without = grabbed(view->viewport(),
                          view->visualRect(view->model()->index(1, 0)).adjusted(0, 0, 0, -1));
        // Cut at the cell's edges only: the clipped cell shows what the whole text shows
        // there, dots and all.
        const QImage unclipped = grabbed(view->viewport(), b);
        QVERIFY2(withDots == unclipped, "the clipped cell is cut inside its edges");
        const QList<int> rows = inkRows(withDots);
        QVERIFY(!rows.isEmpty());
        QVERIFY2(rows.first() >= 2, qPrintable(QString::number(rows.first())));
        break;
    }
    case KeywordLines: {
        QVERIFY(w.open());
        // The line above ends low (descenders), the capital reaches high.
        w.form->Memo2->Lines()->setText("gypsy\r\n" + dotted + "\r\ngypsy\r\n" + plain);
        w.form->Memo2->repaint();
        QTest::qWait(50);
        QWidget* viewport = w.form->Memo2->viewport();
        const QTextBlock block = w.form->Memo2->document()->firstBlock();
        const int top = w.form->Memo2->cursorRect(QTextCursor(block)).top();
        const int lineHeight = w.form->Memo2->cursorRect(QTextCursor(block.next())).top() - top;
        QVERIFY2(lineHeight >= 13, qPrintable(QString::number(lineHeight)));
        const QRect pair(0, top, viewport->width(), 2 * lineHeight);
        withDots = grabbed(viewport, pair);
        without = grabbed(viewport, pair.translated(0, 2 * lineHeight));
        // A free pixel row between the descenders above and the dots below.
        const QList<int> rows = inkRows(withDots);
        bool gap = false;
        for (qsizetype i = 1; i < rows.size(); ++i)
            gap = gap || rows[i] > rows[i - 1] + 1;
        QVERIFY2(gap, "the dots touch the line above");
        break;
    }
    }
    QCOMPARE(withDots.size(), without.size());
    QVERIFY2(withDots != without, "the capital with dots looks like the one without");
}

void TestLooks::fittedColumnEndsAfterItsText_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("40 f") << QString(40, u'f');
    QTest::newRow("40 l") << QString(40, u'l');
    QTest::newRow("Übernachtung") << u"Übernachtung"_qs;
    QTest::newRow("80 i") << QString(80, u'i');
    QTest::newRow("30 W") << QString(30, u'W');
    QTest::newRow("mixed") << u"Fünf Äpfel für die Wöchnerin, fff lll iii"_qs;
}

// A fitted column is its widest text + 6 pixels wide: the drawn text, 2 pixels in from the
// left edge, ends 3 to 5 pixels before the column's edge, whatever its letters.
void TestLooks::fittedColumnEndsAfterItsText() {
    QFETCH(QString, text);

    FakeService service;
    service.enqueue(FakeService::toolbarReply({text}));
    Window w;
    QVERIFY(w.open({}, service.hostAndPort()));
    w.form->Memo2->Lines()->setText("k");
    QTest::mouseClick(w.form->Button3, Qt::LeftButton);
    QCOMPARE(w.boxes.errors(), QStringList());
    const CellGrid& grid = *w.form->StringGrid1->Cells();
    QCOMPARE(grid.cell(2, 1), text);
    const int width = grid.colWidth(2);
    QCOMPARE(width, grid.widestText(2) + 6);

    w.form->PageControl1->setCurrentIndex(1);
    TStringGrid* view = w.form->StringGrid1;
    QVERIFY(QTest::qWaitForWindowExposed(view));
    view->scrollTo(view->model()->index(1, 2));
    QTest::qWait(50);
    const QRect cell = view->visualRect(view->model()->index(1, 2));
    QCOMPARE(cell.width(), width); // the grid line follows
    const QImage image =
        grabbed(view->viewport(), QRect(cell.left(), cell.top(), width, cell.height() - 1));
    const int last = rightmostInk(image);
    QVERIFY(last >= 0);
    const int gap = width - (last + 1);
    QVERIFY2(
        gap >= 3 && gap <= 5,
        qPrintable(
            QStringLiteral("width %1, text ends %2 pixels before the edge").arg(width).arg(gap)));
}

void TestLooks::messageBoxShowsWholeText_data() {
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("text");
    const QString name = "Projekt" + QString(253, u'x');
    QTest::newRow("error, long file name")
        << true
        << "Datei \"/tmp/suchfalke/projekte/" + name +
               ".txt\" kann nicht erstellt werden. File name too long";
    QTest::newRow("information, long path")
        << false
        << "Analyseergebnisse unter: /tmp/" + QString(400, u'y') + "_161226.csv gespeichert...";
    QTest::newRow("error, long words and spaces")
        << true
        << QString(150, u'a') + " " + QString(150, u'b') + " " + QString(150, u'c') + " Ende";
}

// The box fits on the screen and its text fits in the box: every line of it, as the box
// lays it out, is within the label's width.
void TestLooks::messageBoxShowsWholeText() {
    QFETCH(bool, error);
    QFETCH(QString, text);

    Window w;
    QVERIFY(w.open());
    const MessageBoxes::Presenter previous = MessageBoxes::SetPresenter({});
    QRect frame;
    QRect available;
    QString shown;
    QString composed;
    qreal widest = 0;
    int labelWidth = 0;
    qreal height = 0;
    int labelHeight = 0;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = nullptr;
        (void)QTest::qWaitFor([&] {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box && box->isVisible();
        });
        if (!box)
            return;
        QTest::qWait(50);
        frame = box->frameGeometry();
        available = box->screen()->availableGeometry();
        // The label shown; it may mark places to break long words with zero width spaces.
        const auto* label = box->findChild<QLabel*>(QStringLiteral("MessageText"));
        if (!label || !label->isVisible())
            label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        composed = box->text();
        shown = label->text();
        labelWidth = label->contentsRect().width();
        labelHeight = label->contentsRect().height();
        QTextLayout layout(label->text(), label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(labelWidth);
            widest = qMax(widest, line.naturalTextWidth());
            height += line.height();
        }
        layout.endLayout();
        box->accept();
    });
    if (error)
        MessageBoxes::ShowError(text);
    else
        MessageBoxes::ShowInformation(text);
    MessageBoxes::SetPresenter(previous);

    QVERIFY(!frame.isNull());
    QVERIFY2(available.contains(frame),
             qPrintable(QStringLiteral("box %1 x %2").arg(frame.width()).arg(frame.height())));
    QCOMPARE(composed, error ? text + u'.' : text);
    QCOMPARE(shown.remove(QChar(0x200B)), composed);
    QVERIFY2(
        widest <= labelWidth,
        qPrintable(
            QStringLiteral("a line of %1 pixels in a label of %2").arg(widest).arg(labelWidth)));
    QVERIFY2(height <= labelHeight + 1,
             qPrintable(QStringLiteral("%1 pixels of text in %2").arg(height).arg(labelHeight)));
}

void TestLooks::menuBarUsesMenuFont_data() {
    QTest::addColumn<QString>("menu");
    QTest::newRow("Datei") << "Datei1";
    QTest::newRow("Tools") << "ools1";
    QTest::newRow("popup menu") << "PopupMenu1";
}

void TestLooks::menuBarUsesMenuFont() {
    QFETCH(QString, menu);
    Window w;
    QVERIFY(w.open());
    auto* opened = w.form->findChild<QMenu*>(menu);
    QVERIFY(opened);
    const QFontInfo bar(w.form->MainMenu1->font());
    const QFontInfo items(opened->font());
    QCOMPARE(bar.family(), items.family());
    QCOMPARE(bar.pixelSize(), items.pixelSize());
    // The window's own font stays in the window's controls.
    QCOMPARE(QFontInfo(w.form->Button3->font()).family(), QStringLiteral("Tahoma"));
    // The bar is drawn as high as its font needs.
    QVERIFY(w.form->MainMenu1->height() >= QFontMetrics(w.form->MainMenu1->font()).height());
}

void TestLooks::busyCursorForTheRun_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("failAt"); // the request that fails, -1 for none
    QTest::newRow("a run over three keywords") << "Projektname" << -1;
    QTest::newRow("a run whose second request fails") << "Projektname" << 1;
    QTest::newRow("a run whose third request fails") << "Projektname" << 2;
    // Guards, already so before: the cursor is the normal one once a run has failed early.
    QTest::newRow("a run whose first request fails") << "Projektname" << 0;
    QTest::newRow("a run refused at the store step") << "projekte" << -1;
}

// While the run holds the window the pointer shows the busy cursor; when it has ended,
// also by a failure, the pointer is the normal one again before any box shows.
void TestLooks::busyCursorForTheRun() {
    QFETCH(QString, name);
    QFETCH(int, failAt);
    const bool storeFails = name == "projekte";

    FakeService service;
    for (int i = 0; i < 3; ++i) {
        const QByteArray reply = i == failAt ? FakeService::reply(503, "Service Unavailable", "")
                                             : FakeService::toolbarReply({"eins"});
        service.enqueuePieces({{reply.left(20), 150}, {reply.mid(20), 0}});
    }
    Window w;
    QVERIFY(w.open({}, service.hostAndPort()));
    w.form->ComboBox1->setEditText(name);
    w.form->Memo2->Lines()->setText("a\r\nb\r\nc");

    QList<int> during;
    QTimer look;
    look.setInterval(10);
    connect(&look, &QTimer::timeout, this, [&] {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        during.append(cursor ? int(cursor->shape()) : -1);
    });
    bool busyAtBox = true;
    const MessageBoxes::Presenter previous =
        MessageBoxes::SetPresenter([&](const MessageBoxes::Shown&) {
            busyAtBox = QGuiApplication::overrideCursor() != nullptr;
        });
    look.start();
    const QCursor* before = QGuiApplication::overrideCursor();
    QTest::mouseClick(w.form->Button3, Qt::LeftButton);
    look.stop();
    MessageBoxes::SetPresenter(previous);

    QVERIFY(before == nullptr);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    if (failAt >= 0 || storeFails)
        QVERIFY(!busyAtBox);
    if (!storeFails && failAt != 0) {
        // Looked at between keywords, while the window was kept painted.
        QVERIFY(!during.isEmpty());
        QVERIFY2(std::all_of(during.begin(), during.end(),
                             [](int shape) { return shape == Qt::WaitCursor; }),
                 qPrintable(QString::number(during.first())));
    }
    // The same again: nothing is left over from a run.
    QTest::qWait(20);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    TestLooks test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_looks.moc"
