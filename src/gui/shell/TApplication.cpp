#include "gui/shell/TApplication.h"

#include "core/Failure.h"
#include "core/app/DesktopSession.h"
#include "gui/shell/MessageBoxes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLibraryInfo>
#include <QTranslator>

#include <new>

void TApplication::RunGuarded(const std::function<void()>& command) {
    try {
        command();
    } catch (const Failure& failure) {
        MessageBoxes::ShowError(failure.message());
    } catch (const std::bad_alloc&) {
        MessageBoxes::ShowError(QStringLiteral("Zu wenig Arbeitsspeicher"));
    } catch (const std::exception& error) {
        MessageBoxes::ShowError(QString::fromUtf8(error.what()));
    }
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The platform is up: the display was there.
    DesktopSession::EndStartWatch();
    setDesktopFileName(QStringLiteral("suchfalke"));
    LoadQtTranslations();
}

bool TApplication::LoadQtTranslations() {
    // Qt's own texts (context menus, standard buttons) in the program's language.
    auto* translator = new QTranslator(qApp);
    if (!translator->load(QStringLiteral("qtbase_de"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    RunGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

void TApplication::KeepWindowAlive() {
    // Steps of a few microseconds come by the thousand, and every look may repaint;
    // ten times a second keeps the window painted and answers a ping well within the
    // desktop's patience.
    static QElapsedTimer since;
    if (since.isValid() && since.elapsed() < 100)
        return;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    since.start();
}

TApplication::BusyCursor::BusyCursor() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

TApplication::BusyCursor::~BusyCursor() {
    QGuiApplication::restoreOverrideCursor();
}
