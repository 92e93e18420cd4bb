#include "TestSupport.h"

#include "Unit1.h"
#include "net/HttpClient.h"
#include "platform/Failure.h"
#include "platform/TextBox.h"
#include "shell/ShellText.h"
#include "widgets/MemoWidget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TestSupport {

ShownBoxes::ShownBoxes() {
    m_previous = MessageBoxes::SetPresenter(
        [this](const MessageBoxes::Shown& shown) { m_shown.append(shown); });
}

ShownBoxes::~ShownBoxes() {
    MessageBoxes::SetPresenter(std::move(m_previous));
}

QStringList ShownBoxes::errors() const {
    QStringList texts;
    for (const auto& shown : m_shown) {
        if (shown.kind == MessageBoxes::Kind::Error)
            texts.append(shown.text);
    }
    return texts;
}

QStringList ShownBoxes::informations() const {
    QStringList texts;
    for (const auto& shown : m_shown) {
        if (shown.kind == MessageBoxes::Kind::Information)
            texts.append(shown.text);
    }
    return texts;
}

ProgramDir::ProgramDir(const QString& programName) {
    // One level down, so that the folder above the program is private to the test too.
    QDir(m_dir.path()).mkdir(QStringLiteral("program"));
    ShellText::SetProgramFileForTesting(appDir() + programName);
}

ProgramDir::~ProgramDir() {
    ShellText::SetProgramFileForTesting(QString());
}

QString ProgramDir::appDir() const {
    return m_dir.path() + QStringLiteral("/program/");
}

QByteArray ProgramDir::read(const QString& relative) const {
    QFile file(path(relative));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void ProgramDir::write(const QString& relative, const QByteArray& bytes) const {
    const QString full = path(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

bool ProgramDir::exists(const QString& relative) const {
    return QFileInfo::exists(path(relative));
}

void ResetGlobals() {
    AppDir.clear();
    AppTitle.clear();
    CurrentKeyword.clear();
    LanguageParam.clear();
    ExportFile.clear();
}

std::unique_ptr<TForm1> MakeForm(const QString& suggestHost) {
    ResetGlobals();
    auto form = std::make_unique<TForm1>();
    if (!suggestHost.isEmpty())
        form->SuggestHost = suggestHost;
    return form;
}

void SetKeywords(TForm1& form, const QString& text) {
    form.Memo2->Lines()->setText(text);
}

Outcome Fetch(HttpClient& client, const QString& url) {
    Outcome outcome;
    try {
        outcome.body = client.Get(url);
    } catch (const Failure& failure) {
        outcome.failure = failure.message();
        if (outcome.failure.isEmpty())
            outcome.failure = QStringLiteral("(failure without message)");
    }
    return outcome;
}

} // namespace TestSupport
