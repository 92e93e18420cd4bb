#include "shell/Guard.h"

#include "platform/Failure.h"
#include "shell/DesktopSession.h"
#include "shell/MessageBoxes.h"

#include <QLibraryInfo>
#include <QTranslator>

#include <new>

void RunGuarded(const std::function<void()>& command) {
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
