// The yardstick for start-up: a bare main window with a menu bar, of the program's size.
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.menuBar()->addMenu(QStringLiteral("Datei"));
    window.menuBar()->addMenu(QStringLiteral("Tools"));
    window.resize(647, 376);
    window.show();
    return application.exec();
}
