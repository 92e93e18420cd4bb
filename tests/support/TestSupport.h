#pragma once

#include "shell/MessageBoxes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class HttpClient;
class TForm1;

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

// A fresh program directory, inside a temporary folder of its own: the program file is
// pretended to live in it while this object lives.
class ProgramDir {
public:
    explicit ProgramDir(const QString& programName = QStringLiteral("suchfalke"));
    ~ProgramDir();
    ProgramDir(const ProgramDir&) = delete;
    ProgramDir& operator=(const ProgramDir&) = delete;

    // The directory, ending with "/" (what the window takes as its program directory).
    QString appDir() const;
    // appDir() + relative, with no separator added.
    QString path(const QString& relative) const { return appDir() + relative; }

    QByteArray read(const QString& relative) const;
    void write(const QString& relative, const QByteArray& bytes) const;
    bool exists(const QString& relative) const;

private:
    QTemporaryDir m_dir;
};

// Resets the strings the commands share, so that one test does not see another's.
void ResetGlobals();

// A window built in the current ProgramDir, with the suggestion service at host
// (e.g. "127.0.0.1:PORT"), or the built-in one when host is empty.
std::unique_ptr<TForm1> MakeForm(const QString& suggestHost = {});

// Sets the keyword list's exact text.
void SetKeywords(TForm1& form, const QString& text);

// One GET: the body, or the failure's message (never empty for a failure).
struct Outcome {
    QString body;
    QString failure; // empty on success
};
Outcome Fetch(HttpClient& client, const QString& url);

} // namespace TestSupport
