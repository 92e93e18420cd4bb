#pragma once

#include <QComboBox>

class QKeyEvent;

// An editable combo box whose text is exactly what the user typed or chose. It completes
// a typed character from its items (also while its list is dropped down), and it never
// puts an item's text over the typed one by itself: not when the focus leaves it, not on
// Enter, not when its list closes, unless the user picked that item in the list.
class TComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TComboBox(QWidget* parent = nullptr);

    // Sets the text while no item is selected.
    void setTextUnselected(const QString& text);

    void showPopup() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Handles a key meant for the text; false if it is not the box's to complete.
    bool typeKey(QKeyEvent* event);
    // Handles a key that closes the dropped list; false if it is none.
    bool closeKey(QKeyEvent* event);
    void setIndexKeepingText(int index);
    // The entry the dropped list highlights, -1 for none, set by the box itself.
    void highlight(int index);
    QStringList itemTexts() const;

    // The highlighted entry was chosen by the user (arrow keys, the mouse), not by typing.
    bool m_picked = false;
    bool m_highlighting = false;
    bool m_viewWatched = false;
};
