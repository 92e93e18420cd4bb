#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

// The exact text of a multi-line text box. Lines are the pieces between CR LF pairs: a
// lone CR or LF stays inside its line, a final CR LF adds no empty line, and an empty
// text has no lines. The editor that shows the text keeps it here, so that reading the
// lines never depends on how the editor breaks paragraphs.
class TextBox : public QObject {
    Q_OBJECT
public:
    // What a text box can take; beyond it setting the text fails.
    static constexpr qsizetype Capacity = 64 * 1024 * 1024;
    // A line is read as at most this many characters.
    static constexpr qsizetype MaxLineLength = 4096;

    explicit TextBox(QObject* parent = nullptr);

    const QString& text() const;
    // The text ends at its first NUL. Fails with "Text überschreitet Memo-Kapazität"
    // when the text is too long; the old text then stays.
    void setText(const QString& text);
    void clear();

    qsizetype lineCount() const;
    // Line i, cut to MaxLineLength; the empty text for i at or beyond the line count.
    QString line(qsizetype i) const;
    QStringList lines() const;
    // Appends the line and CR LF.
    void addLine(const QString& line);

    bool scrollBars() const { return m_scrollBars; }
    void setScrollBars(bool both);

Q_SIGNALS:
    void textChanged();
    void scrollBarsChanged(bool both);

private:
    void indexLines() const;
    void materialise() const;

    // Lines added since the text was last read, each with its CR LF, one byte a character
    // while every character fits in Latin-1: a long collection nobody reads costs half
    // (43 MB less after a run of 100,000 keywords, docs/performance.md). They join the
    // text when it is next read.
    mutable QString m_text;
    mutable QByteArray m_pending;
    // Where each pending line starts in m_pending; kept only while the lines are indexed.
    mutable std::vector<qsizetype> m_pendingStarts;
    bool m_scrollBars = false;
    // Start offsets of the lines, built on first use and kept up to date by addLine.
    mutable std::vector<qsizetype> m_lineStarts;
    mutable bool m_indexed = false;
};
