#include "shell/KeepAlive.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

void KeepWindowAlive() {
    // Steps of a few microseconds come by the thousand, and every look may repaint;
    // ten times a second keeps the window painted and answers a ping well within the
    // desktop's patience.
    static QElapsedTimer since;
    if (since.isValid() && since.elapsed() < 100)
        return;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    since.start();
}
