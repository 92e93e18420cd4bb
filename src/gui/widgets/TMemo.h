#pragma once

#include <QPlainTextEdit>

class QMimeData;
class TextBox;

// A multi-line text box: the editor shows and edits the exact text kept in its TextBox.
// CR LF shows as a line break; so does every line end of text pasted or dropped from
// another program. A lone CR or LF, and the few characters the editor's
// document would take as its own structure (paragraph and frame separators), are kept as
// inline marks that show their name in a box: nothing the user can type looks the same or
// reads back as one of them. A very long line is shown in pieces, so that the editor
// never lays it out all at once.
//
// The editor follows its TextBox only while the user can see it: a hidden or covered text
// box takes its text when it is shown, painted or used.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);

    // The clipboard format that carries a text box's exact text between text boxes of ours;
    // beside it the plain text goes out with LF line ends.
    static const QString ExactTextFormat;
    // The text that pasting or dropping source inserts: the exact text where it carries
    // it, else the plain text with every LF, CR LF and CR made a line break (CR LF).
    static QString TextFromMimeData(const QMimeData* source);

    TextBox* Lines() const { return m_text; }

    // The editor's document read back exactly, marks as the characters they stand for.
    QString EditorText() const;
    // Replaces the editor's whole text with text, without passing it to the TextBox.
    void setEditorText(const QString& text);

    // True while the editor is behind its TextBox.
    bool isStale() const { return m_stale; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void onModelChanged();
    void onEdited();
    void applyScrollBars(bool both);
    void refresh();
    void ensureFresh();
    bool seenByUser() const;
    QString textBetween(int from, int to) const;

    TextBox* m_text;
    QObject* m_markPainter;
    bool m_refreshing = false;
    bool m_stale = false;
};
