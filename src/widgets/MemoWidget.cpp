#include "widgets/MemoWidget.h"

#include "platform/TextBox.h"
#include "shell/Guard.h"

namespace {
constexpr char16_t kCrPicture = 0x240D;
constexpr char16_t kLfPicture = 0x240A;
} // namespace

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent), m_text(new TextBox(this)) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves on to the next control; the keyword list has no use for tab characters.
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(m_text, &TextBox::textChanged, this, &TMemo::onModelChanged);
    connect(m_text, &TextBox::scrollBarsChanged, this, &TMemo::applyScrollBars);
    connect(this, &QPlainTextEdit::textChanged, this, &TMemo::onEdited);
}

QString TMemo::ToDisplay(const QString& text) {
    QString display;
    display.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') {
            display.append(u'\n');
            ++i;
        } else if (c == u'\r') {
            display.append(QChar(kCrPicture));
        } else if (c == u'\n') {
            display.append(QChar(kLfPicture));
        } else {
            display.append(c);
        }
    }
    return display;
}

QString TMemo::FromDisplay(const QString& display) {
    QString text;
    text.reserve(display.size() + display.size() / 16);
    for (const QChar c : display) {
        if (c == u'\n' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            text.append(u"\r\n");
        else if (c == QChar(kCrPicture))
            text.append(u'\r');
        else if (c == QChar(kLfPicture))
            text.append(u'\n');
        else
            text.append(c);
    }
    return text;
}

void TMemo::onModelChanged() {
    if (m_refreshing)
        return;
    // A hidden text box is brought up to date only when it is shown.
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    refresh();
}

void TMemo::refresh() {
    m_stale = false;
    m_refreshing = true;
    setPlainText(ToDisplay(m_text->text()));
    m_refreshing = false;
}

void TMemo::showEvent(QShowEvent* event) {
    if (m_stale)
        refresh();
    QPlainTextEdit::showEvent(event);
}

void TMemo::onEdited() {
    if (m_refreshing)
        return;
    m_refreshing = true;
    RunGuarded([this] { m_text->setText(FromDisplay(toPlainText())); });
    m_refreshing = false;
}

void TMemo::applyScrollBars(bool both) {
    // With a horizontal scroll bar the box no longer wraps long lines.
    setLineWrapMode(both ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(both ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(both ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}
