#include "shell/KeepAlive.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

void KeepWindowAlive() {
    // A glance at the queue costs little, but steps of a few microseconds come by the
    // thousand; looking a hundred times a second is plenty for painting and pings.
    static QElapsedTimer since;
    if (since.isValid() && since.elapsed() < 10)
        return;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    since.start();
}
