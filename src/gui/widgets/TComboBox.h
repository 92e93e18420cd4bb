#pragma once

#include <QComboBox>

// An editable combo box whose text is exactly what the user typed or chose. It completes
// a typed character from its items (also while its list is dropped down), and it never
// puts an item's text over the typed one by itself: not when the focus leaves it, not on
// Enter.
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
    bool typeKey(class QKeyEvent* event);
    void setIndexKeepingText(int index);
    QStringList itemTexts() const;
};
