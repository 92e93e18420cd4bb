// A long run in the shown window on a private Xvfb (xcb): the window repaints what gets
// exposed and answers the desktop's ping while the run goes on; a key typed and the close
// button pressed meanwhile are handled once the run has ended. The desktop's side is
// played by a thread with an X connection of its own.
#include "core/model/CellGrid.h"
#include "gui/Unit1.h"
#include "gui/widgets/TStringGrid.h"
#include "support/FakeService.h"
#include "support/TestSupport.h"
#include "windowsupport/WindowSupport.h"
#include "windowsupport/XServer.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <poll.h>
#include <xcb/xcb.h>

using namespace TestSupport;

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

void sendProtocol(xcb_connection_t* c, xcb_window_t window, xcb_atom_t protocols,
                  xcb_atom_t protocol, uint32_t stamp) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols;
    message.data.data32[0] = protocol;
    message.data.data32[1] = stamp;
    message.data.data32[2] = window;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(c);
}

// What reaches the window while the run goes on and after it.
class Recorder : public QObject {
public:
    std::atomic<bool> running{false};
    std::atomic<bool> covered{false};
    int paintsAfterCover = 0;
    int keysDuringRun = 0;
    int keysAfterRun = 0;
    int closesDuringRun = 0;
    int closesAfterRun = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Keys and closes counted once, where they reach the window from the system.
        const bool atWindow = watched->isWindowType();
        switch (event->type()) {
        case QEvent::Paint:
            if (running && covered)
                ++paintsAfterCover;
            break;
        case QEvent::KeyPress:
            if (atWindow && static_cast<QKeyEvent*>(event)->key() == Qt::Key_X)
                ++(running ? keysDuringRun : keysAfterRun);
            break;
        case QEvent::Close:
            if (atWindow)
                ++(running ? closesDuringRun : closesAfterRun);
            break;
        default:
            break;
        }
        return false;
    }
};

} // namespace

class TestLiveness : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runKeepsWindowAliveAndDefersInput();
};

void TestLiveness::runKeepsWindowAliveAndDefersInput() {
    ProgramDir dir;
    ShownBoxes boxes;
    FakeService service;
    // Every reply comes after a pause, so the run lasts a few seconds.
    const QStringList keywords{"eins", "zwei", "drei"};
    for (const QString& k : keywords) {
        const QByteArray reply = FakeService::toolbarReply({k + QStringLiteral(" vorschlag")});
        service.enqueuePieces({{QByteArray(), 800}, {reply, 0}});
    }
    auto form = MakeForm(service.hostAndPort());
    SetKeywords(*form, keywords.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    const xcb_window_t window = xcb_window_t(form->winId());
    const QRect frame = form->geometry();

    Recorder recorder;
    qApp->installEventFilter(&recorder);

    xcb_connection_t* desktop = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
    QVERIFY(!xcb_connection_has_error(desktop));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(desktop)).data;
    // The answer is sent to whoever listens for the root window's structure events.
    const uint32_t rootMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(desktop, screen->root, XCB_CW_EVENT_MASK, &rootMask);
    const xcb_atom_t protocols = atom(desktop, "WM_PROTOCOLS");
    const xcb_atom_t ping = atom(desktop, "_NET_WM_PING");
    const xcb_atom_t deleteWindow = atom(desktop, "WM_DELETE_WINDOW");
    const uint32_t stamp = 4242;

    std::atomic<bool> pingAnsweredDuringRun{false};
    std::atomic<bool> pingAnswered{false};
    std::thread desktopSide([&] {
        if (!service.waitForRequests(1, 10000))
            return;
        // Typed while the first reply is awaited.
        std::system("xdotool key x");
        // A window over ours and away again: ours is exposed.
        const xcb_window_t cover = xcb_generate_id(desktop);
        const uint32_t values[] = {screen->white_pixel, 1};
        xcb_create_window(desktop, XCB_COPY_FROM_PARENT, cover, screen->root, int16_t(frame.x()),
                          int16_t(frame.y()), uint16_t(frame.width()), uint16_t(frame.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(desktop, cover);
        xcb_flush(desktop);
        std::free(xcb_get_input_focus_reply(desktop, xcb_get_input_focus(desktop), nullptr));
        xcb_destroy_window(desktop, cover);
        xcb_flush(desktop);
        std::free(xcb_get_input_focus_reply(desktop, xcb_get_input_focus(desktop), nullptr));
        recorder.covered = true;
        sendProtocol(desktop, window, protocols, ping, stamp);
        sendProtocol(desktop, window, protocols, deleteWindow, stamp);
        // The answer to the ping goes to the root window.
        const int fd = xcb_get_file_descriptor(desktop);
        for (int waited = 0; waited < 100 && !pingAnswered; ++waited) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(desktop)) {
                if ((event->response_type & ~0x80) == XCB_CLIENT_MESSAGE) {
                    const auto* m = reinterpret_cast<xcb_client_message_event_t*>(event);
                    if (m->type == protocols && m->data.data32[0] == ping &&
                        m->data.data32[1] == stamp && m->data.data32[2] == window) {
                        pingAnsweredDuringRun = bool(recorder.running);
                        pingAnswered = true;
                    }
                }
                std::free(event);
            }
            pollfd wait{fd, POLLIN, 0};
            ::poll(&wait, 1, 100);
        }
    });

    recorder.running = true;
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    recorder.running = false;
    desktopSide.join();
    xcb_disconnect(desktop);

    // The run itself went through undisturbed.
    QVERIFY(boxes.errors().isEmpty());
    QCOMPARE(service.requests().size(), 3);
    const CellGrid& grid = *form->StringGrid1->Cells();
    for (int i = 0; i < 3; ++i)
        QCOMPARE(grid.cell(2, i + 1), keywords[i] + QStringLiteral(" vorschlag"));
    QVERIFY(form->windowTitle().endsWith(QStringLiteral("drei")));

    QVERIFY(pingAnswered);
    QVERIFY(pingAnsweredDuringRun);
    QVERIFY(recorder.paintsAfterCover > 0);
    QCOMPARE(recorder.keysDuringRun, 0);
    QCOMPARE(recorder.closesDuringRun, 0);
    QVERIFY(form->isVisible());

    // Afterwards the waiting input is handled: the key arrives, the close is honoured.
    QTRY_COMPARE(recorder.keysAfterRun, 1);
    QTRY_COMPARE(recorder.closesAfterRun, 1);
    QTRY_VERIFY(!form->isVisible());
    qApp->removeEventFilter(&recorder);
}

int main(int argc, char** argv) {
    XServer x;
    QByteArray error;
    if (!x.start(&error)) {
        std::printf("test_liveness: skipped, %s\n", error.constData());
        return 77;
    }
    QApplication application(argc, argv);
    TestLiveness test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_liveness.moc"
