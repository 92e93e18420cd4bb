#pragma once

#include "gui/shell/MessageBoxes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QWidget;
class TForm1;

// What the window tests share: the message boxes the program would show, and a fresh
// window in the current program directory.
namespace TestSupport {

// Collects every message box the program would show while it lives.
class ShownBoxes {
public:
    ShownBoxes();
    ~ShownBoxes();
    ShownBoxes(const ShownBoxes&) = delete;
    ShownBoxes& operator=(const ShownBoxes&) = delete;

    const QList<MessageBoxes::Shown>& all() const { return m_shown; }
    QStringList errors() const;
    QStringList informations() const;
    void clear() { m_shown.clear(); }

private:
    QList<MessageBoxes::Shown> m_shown;
    MessageBoxes::Presenter m_previous;
};

// Resets the strings the commands share, so that one test does not see another's.
void ResetGlobals();

// A window built in the current ProgramDir, with the suggestion service at host
// (e.g. "127.0.0.1:PORT"), or the built-in one when host is empty.
std::unique_ptr<TForm1> MakeForm(const QString& suggestHost = {});

// Sets the keyword list's exact text.
void SetKeywords(TForm1& form, const QString& text);

// Types text key by key where the keyboard focus is, also characters without a key of
// their own on the keyboard.
void TypeText(QWidget* widget, const QString& text);

} // namespace TestSupport
