#pragma once

#include <QString>

#include <functional>

// The one way the program shows a message box. Tests install a presenter and read what
// would have been shown instead of blocking on a modal box.
namespace MessageBoxes {

enum class Kind { Error, Information };

struct Shown {
    Kind kind;
    QString caption;
    QString text;
};

using Presenter = std::function<void(const Shown&)>;

// Installs a presenter and returns the previous one; an empty presenter restores the
// real modal boxes.
Presenter SetPresenter(Presenter presenter);

// The caption of both boxes: the application's title from the program file's name.
QString ApplicationTitle();

// The default error display: the failure's message with the full-stop rule applied,
// error icon, "OK".
void ShowError(const QString& message);

// The information box: no icon, "OK", centred on the screen.
void ShowInformation(const QString& text);

} // namespace MessageBoxes
