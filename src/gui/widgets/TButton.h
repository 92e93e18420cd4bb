#pragma once

#include <QPushButton>

// A push button as the desktop the program was made for has it: the focused button is the
// default one, so Enter (and the keypad's Enter) presses it, as Space does.
class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(const QString& text, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
