#include "gui/widgets/TComboBox.h"

#include "core/projects/NameCompletion.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>

namespace {

bool isPrintable(const QString& text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

} // namespace

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setDuplicatesEnabled(true);
    // Completion is ours: Qt's completer would look its match up again on its own terms.
    setCompleter(nullptr);
    // The box would otherwise, when editing finishes (focus out, Enter), select the item
    // equal to the text ignoring letter case and put that item's text over the typed one.
    QObject::disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
    lineEdit()->installEventFilter(this);
    // The list's filter is installed when the list first drops down: asking for the view
    // now would build the whole popup before the window is shown.
}

void TComboBox::showPopup() {
    view()->installEventFilter(this);
    QComboBox::showPopup();
}

QStringList TComboBox::itemTexts() const {
    QStringList texts;
    texts.reserve(count());
    for (int i = 0; i < count(); ++i)
        texts.append(itemText(i));
    return texts;
}

void TComboBox::setIndexKeepingText(int index) {
    QLineEdit* edit = lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    const int selStart = edit->selectionStart();
    const int selLength = edit->selectedText().size();
    const bool blocked = blockSignals(true);
    setCurrentIndex(index);
    blockSignals(blocked);
    if (edit->text() != text)
        edit->setText(text);
    if (selStart >= 0)
        edit->setSelection(selStart, selLength);
    else
        edit->setCursorPosition(cursor);
}

void TComboBox::setTextUnselected(const QString& text) {
    const bool blocked = blockSignals(true);
    setCurrentIndex(-1);
    setEditText(text);
    blockSignals(blocked);
}

bool TComboBox::typeKey(QKeyEvent* event) {
    QLineEdit* edit = lineEdit();
    const Qt::KeyboardModifiers commands = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (event->key() == Qt::Key_Backspace && !(event->modifiers() & commands)) {
        edit->backspace();
        setIndexKeepingText(-1);
        return true;
    }
    if (!isPrintable(event->text()) ||
        (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
        return false;
    const QString text = edit->text();
    const Projects::Completion completion = Projects::CompleteName(
        itemTexts(), text, edit->selectionStart(), edit->hasSelectedText(), event->text());
    if (completion.item < 0) {
        edit->insert(event->text());
        return true;
    }
    const bool blocked = blockSignals(true);
    setCurrentIndex(completion.item);
    blockSignals(blocked);
    edit->setText(completion.text);
    edit->setSelection(static_cast<int>(completion.selStart),
                       static_cast<int>(completion.selLength));
    if (view()->isVisible())
        view()->setCurrentIndex(model()->index(completion.item, modelColumn(), rootModelIndex()));
    return true;
}

void TComboBox::keyPressEvent(QKeyEvent* event) {
    // The box keeps the focus and hands keys to its editor itself, past any filter there.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    if (typeKey(event)) {
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

bool TComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == lineEdit()) {
            // Enter would put the item's own letter case over a completed name; the box
            // has no use for it (nothing is inserted).
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                return true;
            if (typeKey(key))
                return true;
        } else if (watched == view() && key->key() != Qt::Key_Escape &&
                   key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
            // Typed while the list is dropped down, the key goes to the text, not to the
            // list's own item search.
            if (typeKey(key))
                return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}
