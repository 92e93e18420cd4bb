#include "gui/shell/MessageBoxes.h"

#include "core/app/ShellText.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QWidget>

namespace {

MessageBoxes::Presenter& presenter() {
    static MessageBoxes::Presenter instance;
    return instance;
}

constexpr QChar BreakOpportunity = QChar(0x200B); // zero width space

// The box wraps its text at spaces; a word longer than the box is wide would be cut off at
// its edge (a long project name in a path). Such words may break after any character.
QString breakableText(const QString& text) {
    constexpr qsizetype LongWord = 30;
    QString out;
    out.reserve(text.size() + text.size() / 2);
    qsizetype wordStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text[i].isSpace())
            continue;
        const QStringView word = QStringView(text).mid(wordStart, i - wordStart);
        if (word.size() > LongWord) {
            for (qsizetype k = 0; k < word.size(); ++k) {
                out.append(word[k]);
                if (k + 1 < word.size() && !word[k].isHighSurrogate())
                    out.append(BreakOpportunity);
            }
        } else {
            out.append(word);
        }
        if (i < text.size())
            out.append(text[i]);
        wordStart = i + 1;
    }
    return out;
}

// A box that never grows past the screen and centres itself on a screen once it has its
// final size, which it takes only as it is shown. Its text shows in a label of its own
// that may break long words; the box's own label keeps the text as composed (what
// text() and copying give) but is not shown.
class CentredBox : public QMessageBox {
public:
    CentredBox(Icon icon, const QString& title, const QString& text, QWidget* parent)
        : QMessageBox(icon, title, text, QMessageBox::Ok, parent) {
        auto* grid = qobject_cast<QGridLayout*>(layout());
        m_composed = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (!grid || !m_composed)
            return;
        int row = 0, column = 0, rows = 1, columns = 1;
        grid->getItemPosition(grid->indexOf(m_composed), &row, &column, &rows, &columns);
        m_shown = new QLabel(breakableText(text), this);
        m_shown->setObjectName(QStringLiteral("MessageText"));
        m_shown->setTextFormat(Qt::PlainText);
        m_shown->setWordWrap(true);
        m_shown->setTextInteractionFlags(m_composed->textInteractionFlags());
        m_shown->setAlignment(m_composed->alignment());
        grid->addWidget(m_shown, row, column, rows, columns);
    }
    QScreen* centreOn = nullptr;

protected:
    void showEvent(QShowEvent* event) override {
        const QRect available = (centreOn ? centreOn : screen())->availableGeometry();
        if (m_shown) {
            m_composed->hide();
            // As wide as the text's longest line, up to half the screen; beyond that the
            // text wraps.
            int longest = 0;
            for (const QString& line : m_composed->text().split(u'\n'))
                longest = qMax(longest, m_shown->fontMetrics().horizontalAdvance(line) + 2);
            m_shown->setMinimumWidth(qMin(longest, qMin(available.width() / 2, 500)));
        }
        QMessageBox::showEvent(event);
        QRect frame = geometry();
        if (frame.width() > available.width() || frame.height() > available.height()) {
            setFixedSize(qMin(frame.width(), available.width()),
                         qMin(frame.height(), available.height()));
            frame = geometry();
        }
        if (centreOn) {
            frame.moveCenter(centreOn->geometry().center());
            move(frame.topLeft());
        }
    }

private:
    QLabel* m_composed = nullptr;
    QLabel* m_shown = nullptr;
};

void showModal(const MessageBoxes::Shown& shown) {
    QWidget* active = QApplication::activeWindow();
    const bool error = shown.kind == MessageBoxes::Kind::Error;
    CentredBox box(error ? QMessageBox::Critical : QMessageBox::NoIcon, shown.caption, shown.text,
                   error ? active : nullptr);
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
