// Another program on the desktop that hands text over, for the paste tests: it owns the
// clipboard or the primary selection with the text, or shows a small window at the given
// place from which the text is dragged. It prints "ready" once it owns the selection or its
// window is shown, and ends when its standard input closes.
// "print" reads the clipboard as another program gets it and prints its plain text.
//
//     suchfalke_clipboard_owner clipboard|selection|drag HEX-UTF8 [X Y]
//     suchfalke_clipboard_owner print -
#include <QClipboard>
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

QMimeData* textData(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    return data;
}

class DragSource : public QRasterWindow {
public:
    explicit DragSource(const QString& text) : m_text(text) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkGreen);
    }
    void exposeEvent(QExposeEvent* event) override {
        QRasterWindow::exposeEvent(event);
        if (isExposed() && !m_shown) {
            m_shown = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
    void mousePressEvent(QMouseEvent*) override {}
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton) || m_dragging)
            return;
        m_dragging = true;
        auto* drag = new QDrag(this);
        drag->setMimeData(textData(m_text));
        // Stays until told to end: the target fetches the text after the drop.
        drag->exec(Qt::CopyAction);
    }

private:
    QString m_text;
    bool m_dragging = false;
    bool m_shown = false;
};

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QByteArray mode = argv[1];
    const QString text = QString::fromUtf8(QByteArray::fromHex(argv[2]));
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0)
            QGuiApplication::quit();
    });
    std::unique_ptr<DragSource> source;
    if (mode == "print") {
        const QByteArray text = QGuiApplication::clipboard()->text().toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return 0;
    }
    if (mode == "clipboard" || mode == "selection") {
        QGuiApplication::clipboard()->setMimeData(
            textData(text), mode == "clipboard" ? QClipboard::Clipboard : QClipboard::Selection);
        std::printf("ready\n");
        std::fflush(stdout);
    } else if (mode == "drag" && argc >= 5) {
        source = std::make_unique<DragSource>(text);
        source->setFlags(Qt::Window | Qt::FramelessWindowHint);
        source->setGeometry(atoi(argv[3]), atoi(argv[4]), 60, 40);
        source->show();
    } else {
        return 2;
    }
    return app.exec();
}
