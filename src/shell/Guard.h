#pragma once

#include <QApplication>

#include <functional>

// Runs one command; a failure that escapes it goes to the default error display and
// the program carries on. Every handler is started through this, because an exception
// must never travel through Qt's signal emission.
void RunGuarded(const std::function<void()>& command);

// The application object; its notify() is the backstop for a failure that escapes any
// other handling of an event.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    // Installs Qt's German translations; false where they are not installed.
    static bool LoadQtTranslations();
    bool notify(QObject* receiver, QEvent* event) override;
};
