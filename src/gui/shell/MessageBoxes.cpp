#include "gui/shell/MessageBoxes.h"

#include "core/app/ShellText.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QWidget>

namespace {

MessageBoxes::Presenter& presenter() {
    static MessageBoxes::Presenter instance;
    return instance;
}

// A box that centres itself on a screen once it has its final size, which it takes only
// as it is shown.
class CentredBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    QScreen* centreOn = nullptr;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        if (centreOn) {
            QRect frame = geometry();
            frame.moveCenter(centreOn->geometry().center());
            move(frame.topLeft());
        }
    }
};

void showModal(const MessageBoxes::Shown& shown) {
    QWidget* active = QApplication::activeWindow();
    const bool error = shown.kind == MessageBoxes::Kind::Error;
    CentredBox box(error ? QMessageBox::Critical : QMessageBox::NoIcon, shown.caption, shown.text,
                   QMessageBox::Ok, error ? active : nullptr);
    // The text is shown as composed, never read as markup.
    box.setTextFormat(Qt::PlainText);
    if (!error) {
        // Centred on the monitor that holds the main window.
        box.centreOn = active ? active->screen() : QGuiApplication::primaryScreen();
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
