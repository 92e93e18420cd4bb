#include "gui/widgets/TComboBox.h"

#include "core/projects/NameCompletion.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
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

// What the user sees of the edit field, put back after the box has changed its index or
// dropped or hidden its list (each may overwrite the text and its selection).
class KeptEdit {
public:
    explicit KeptEdit(QLineEdit* edit)
        : m_edit(edit), m_text(edit->text()), m_cursor(edit->cursorPosition()),
          m_selStart(edit->selectionStart()), m_selLength(int(edit->selectedText().size())) {}

    void restore() const {
        if (m_edit->text() != m_text)
            m_edit->setText(m_text);
        if (m_selStart >= 0)
            m_edit->setSelection(m_selStart, m_selLength);
        else
            m_edit->setCursorPosition(m_cursor);
    }

private:
    QLineEdit* m_edit;
    QString m_text;
    int m_cursor;
    int m_selStart;
    int m_selLength;
};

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
    if (!m_viewWatched) {
        m_viewWatched = true;
        view()->installEventFilter(this);
        // Any other change of the highlighted entry is the user's pick.
        connect(view()->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
            if (!m_highlighting)
                m_picked = true;
        });
    }
    // The text and its selection stay as they are, so that typed letters replace the
    // selection; the list highlights the selected item, or nothing.
    const KeptEdit kept(lineEdit());
    const bool blocked = m_highlighting;
    m_highlighting = true;
    QComboBox::showPopup();
    m_highlighting = blocked;
    kept.restore();
    highlight(currentIndex());
}

void TComboBox::highlight(int index) {
    m_picked = false;
    if (!view()->isVisible())
        return;
    const bool before = m_highlighting;
    m_highlighting = true;
    QItemSelectionModel* selection = view()->selectionModel();
    if (index < 0) {
        selection->clear();
    } else {
        const QModelIndex item = model()->index(index, modelColumn(), rootModelIndex());
        selection->setCurrentIndex(item, QItemSelectionModel::ClearAndSelect);
        view()->scrollTo(item);
    }
    m_highlighting = before;
}

QStringList TComboBox::itemTexts() const {
    QStringList texts;
    texts.reserve(count());
    for (int i = 0; i < count(); ++i)
        texts.append(itemText(i));
    return texts;
}

void TComboBox::setIndexKeepingText(int index) {
    const KeptEdit kept(lineEdit());
    const bool blocked = blockSignals(true);
    setCurrentIndex(index);
    blockSignals(blocked);
    kept.restore();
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
        highlight(-1);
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
        // Nothing in the list begins with the text now.
        highlight(-1);
        return true;
    }
    const bool blocked = blockSignals(true);
    setCurrentIndex(completion.item);
    blockSignals(blocked);
    edit->setText(completion.text);
    edit->setSelection(static_cast<int>(completion.selStart),
                       static_cast<int>(completion.selLength));
    highlight(completion.item);
    return true;
}

bool TComboBox::closeKey(QKeyEvent* event) {
    const int key = event->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    const bool toggle = key == Qt::Key_F4 || ((key == Qt::Key_Down || key == Qt::Key_Up) &&
                                              (event->modifiers() & Qt::AltModifier));
    const bool cancel = key == Qt::Key_Escape;
    if (!enter && !toggle && !cancel)
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Taken as a key press, which follows.
        event->accept();
        return true;
    }
    const QModelIndex current = view()->currentIndex();
    if (m_picked && !cancel && current.isValid()) {
        // The user picked this entry in the list: it becomes the text.
        hidePopup();
        setCurrentIndex(current.row());
    } else {
        // What the user typed stays, completion and selection included.
        const KeptEdit kept(lineEdit());
        hidePopup();
        kept.restore();
    }
    event->accept();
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
    const bool shortcut = event->type() == QEvent::ShortcutOverride;
    if (event->type() == QEvent::KeyPress || shortcut) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == lineEdit() && !shortcut) {
            // Enter would put the item's own letter case over a completed name; the box
            // has no use for it (nothing is inserted).
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                return true;
            if (typeKey(key))
                return true;
        } else if (watched == view() && view()->isVisible()) {
            // The list's own handling (on the shortcut check, before the key arrives) would
            // put the highlighted entry over the text whenever the list closes.
            if (closeKey(key))
                return true;
            // Typed while the list is dropped down, the key goes to the text, not to the
            // list's own item search.
            if (!shortcut && typeKey(key))
                return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}
