#pragma once

#include <QApplication>

#include <functional>

// The application object. Every command runs through RunGuarded(), and notify() is the
// backstop for a failure that escapes any other handling of an event: an exception must
// never travel through Qt's signal emission.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);

    // Runs one command; a failure that escapes it goes to the default error display and
    // the program carries on.
    static void RunGuarded(const std::function<void()>& command);

    // Called by a long command between its steps: the window repaints what was exposed and
    // answers the desktop's "is it alive" check, so that the desktop does not offer to kill
    // it. Keys, clicks and the close button are not handled here; they wait, in their
    // order, until the command has ended.
    static void KeepWindowAlive();

    // While one lives, the pointer shows the busy cursor over the program's windows: for the
    // length of a command that holds the window, also when the command fails.
    class BusyCursor {
    public:
        BusyCursor();
        ~BusyCursor();
        BusyCursor(const BusyCursor&) = delete;
        BusyCursor& operator=(const BusyCursor&) = delete;
    };

    // Installs Qt's German translations; false where they are not installed.
    static bool LoadQtTranslations();

    bool notify(QObject* receiver, QEvent* event) override;
};
