#pragma once

#include <QPlainTextEdit>

class TextBox;

// A multi-line text box: the editor shows and edits the exact text kept in its TextBox.
// CR LF shows as a line break; a lone CR or LF, which the editor would turn into a line
// break of its own, shows as the control picture ␍ or ␊ so that it survives editing.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);

    TextBox* Lines() const { return m_text; }

    static QString ToDisplay(const QString& text);
    static QString FromDisplay(const QString& display);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onModelChanged();
    void onEdited();
    void applyScrollBars(bool both);
    void refresh();

    TextBox* m_text;
    bool m_refreshing = false;
    bool m_stale = false;
};
