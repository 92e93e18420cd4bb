#include "shell/MessageBoxes.h"

#include "shell/ShellText.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QWidget>

namespace {

MessageBoxes::Presenter& presenter() {
    static MessageBoxes::Presenter instance;
    return instance;
}

void showModal(const MessageBoxes::Shown& shown) {
    QWidget* active = QApplication::activeWindow();
    const bool error = shown.kind == MessageBoxes::Kind::Error;
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::NoIcon, shown.caption, shown.text,
                    QMessageBox::Ok, error ? active : nullptr);
    if (!error) {
        // Centred on the monitor that holds the main window.
        QScreen* screen = active ? active->screen() : QGuiApplication::primaryScreen();
        box.adjustSize();
        if (screen)
            box.move(screen->geometry().center() - box.rect().center());
    }
    box.exec();
    if (active)
        active->activateWindow();
}

} // namespace

namespace MessageBoxes {

Presenter SetPresenter(Presenter next) {
    Presenter previous = std::move(presenter());
    presenter() = std::move(next);
    return previous;
}

QString ApplicationTitle() {
    return ShellText::ApplicationTitleFromPath(ShellText::ProgramFile());
}

void ShowError(const QString& message) {
    const Shown shown{Kind::Error, ApplicationTitle(), ShellText::WithFullStop(message)};
    if (presenter())
        presenter()(shown);
    else
        showModal(shown);
}

void ShowInformation(const QString& text) {
    const Shown shown{Kind::Information, ApplicationTitle(), text};
    if (presenter())
        presenter()(shown);
    else
        showModal(shown);
}

} // namespace MessageBoxes
