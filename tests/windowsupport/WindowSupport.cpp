#include "windowsupport/WindowSupport.h"

#include "core/model/TextBox.h"
#include "gui/Unit1.h"
#include "gui/widgets/TMemo.h"

#include <QTest>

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

void TypeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F) {
            QTest::keyClicks(widget, QString(c));
        } else {
            QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c),
                                Qt::NoModifier);
        }
    }
}

} // namespace TestSupport
