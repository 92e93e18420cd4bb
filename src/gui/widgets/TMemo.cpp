#include "gui/widgets/TMemo.h"

#include "core/files/LineFile.h"
#include "core/model/TextBox.h"
#include "gui/shell/TApplication.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextObjectInterface>

#include <algorithm>

namespace {

constexpr int kMarkObject = QTextFormat::UserObject + 1;
constexpr int kMarkCode = QTextFormat::UserProperty + 1;
constexpr char16_t kBeginningOfFrame = 0xFDD0;
constexpr char16_t kEndOfFrame = 0xFDD1;

// Characters that QTextDocument would turn into structure of its own when inserted.
bool needsMark(QChar c) {
    return c == u'\r' || c == u'\n' || c == QChar::ParagraphSeparator ||
           c == QChar(kBeginningOfFrame) || c == QChar(kEndOfFrame);
}

QString markName(char16_t code) {
    switch (code) {
    case u'\r':
        return QStringLiteral("CR");
    case u'\n':
        return QStringLiteral("LF");
    case QChar::ParagraphSeparator:
        return QStringLiteral("PS");
    default:
        return QStringLiteral("U+%1").arg(int(code), 4, 16, QChar(u'0')).toUpper();
    }
}

QTextCharFormat markFormat(char16_t code) {
    QTextCharFormat format;
    format.setObjectType(kMarkObject);
    format.setProperty(kMarkCode, int(code));
    return format;
}

// Draws a mark as its name, small, in a frame.
class MarkPainter : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument* document, int, const QTextFormat& format) override {
        const QFontMetricsF metrics(smallFont(document->defaultFont()));
        const QFontMetricsF full(document->defaultFont());
        const QString name = markName(char16_t(format.intProperty(kMarkCode)));
        return QSizeF(metrics.horizontalAdvance(name) + 4, full.ascent());
    }

    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int,
                    const QTextFormat& format) override {
        const QString name = markName(char16_t(format.intProperty(kMarkCode)));
        painter->save();
        painter->setFont(smallFont(document->defaultFont()));
        const QRectF box = rect.adjusted(0.5, 0.5, -1.5, -0.5);
        painter->setPen(QColor(128, 128, 128));
        painter->drawRect(box);
        painter->setPen(QColor(64, 64, 64));
        painter->drawText(box, Qt::AlignCenter, name);
        painter->restore();
    }

private:
    static QFont smallFont(QFont font) {
        font.setPointSizeF(font.pointSizeF() * 0.7);
        return font;
    }
};

// A line longer than this is shown in pieces of at most this length, each a block of its
// own that continues the one before; the editor then never lays out more than one piece
// at a time, however long the line.
constexpr qsizetype kPieceLength = 16384;
constexpr int kContinuesLine = QTextFormat::UserProperty + 2;

QTextBlockFormat lineStart() {
    return QTextBlockFormat();
}

QTextBlockFormat continuation() {
    QTextBlockFormat format;
    format.setProperty(kContinuesLine, true);
    return format;
}

bool continuesLine(const QTextBlock& block) {
    return block.blockFormat().boolProperty(kContinuesLine);
}

// Inserts text at the cursor: CR LF becomes a new line, what needsMark() a mark, the rest
// goes in as it is.
void insertExact(QTextCursor& cursor, const QString& text) {
    const QTextCharFormat plain;
    const qsizetype n = text.size();
    qsizetype runStart = 0;
    qsizetype pieceStart = 0;
    const auto flush = [&](qsizetype end) {
        if (end > runStart)
            cursor.insertText(text.mid(runStart, end - runStart), plain);
        runStart = end;
    };
    for (qsizetype i = 0; i < n; ++i) {
        if (i - pieceStart >= kPieceLength && !text[i].isLowSurrogate()) {
            flush(i);
            cursor.insertBlock(continuation());
            pieceStart = i;
        }
        const QChar c = text[i];
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') {
            flush(i);
            cursor.insertBlock(lineStart());
            ++i;
            runStart = pieceStart = i + 1;
        } else if (needsMark(c)) {
            flush(i);
            cursor.insertText(QString(QChar::ObjectReplacementCharacter), markFormat(c.unicode()));
            runStart = i + 1;
        }
    }
    flush(n);
}

} // namespace

const QString TMemo::ExactTextFormat = QStringLiteral("application/x-suchfalke-text");

TMemo::TMemo(QWidget* parent)
    : QPlainTextEdit(parent), m_text(new TextBox(this)), m_markPainter(new MarkPainter(this)) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves on to the next control; the keyword list has no use for tab characters.
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    document()->documentLayout()->registerHandler(kMarkObject, m_markPainter);
    connect(m_text, &TextBox::textChanged, this, &TMemo::onModelChanged);
    connect(m_text, &TextBox::scrollBarsChanged, this, &TMemo::applyScrollBars);
    connect(this, &QPlainTextEdit::textChanged, this, &TMemo::onEdited);
}

QString TMemo::textBetween(int from, int to) const {
    QString text;
    const QTextDocument* doc = document();
    bool firstBlock = true;
    for (QTextBlock block = doc->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        if (!firstBlock && !continuesLine(block))
            text.append(u"\r\n");
        firstBlock = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int start = qMax(from, fragment.position());
            const int end = qMin(to, fragment.position() + fragment.length());
            if (end <= start)
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.objectType() == kMarkObject) {
                text.append(QString(end - start, QChar(format.intProperty(kMarkCode))));
            } else {
                text.append(
                    QStringView(fragment.text()).mid(start - fragment.position(), end - start));
            }
        }
    }
    return text;
}

QString TMemo::EditorText() const {
    return textBetween(0, document()->characterCount());
}

void TMemo::setEditorText(const QString& text) {
    // Built apart from any layout and then handed over whole: the editor lays out only
    // the blocks it shows, and no piece is laid out as it is inserted.
    QPointer<QTextDocument> old = document();
    auto* doc = new QTextDocument(this);
    doc->setDefaultFont(old->defaultFont());
    doc->setDefaultTextOption(old->defaultTextOption());
    doc->setDocumentMargin(old->documentMargin());
    doc->setUndoRedoEnabled(false);
    {
        QTextCursor cursor(doc);
        cursor.beginEditBlock();
        insertExact(cursor, text);
        cursor.endEditBlock();
    }
    doc->setUndoRedoEnabled(true);
    auto* layout = new QPlainTextDocumentLayout(doc);
    layout->registerHandler(kMarkObject, m_markPainter);
    doc->setDocumentLayout(layout);
    setDocument(doc);
    // The editor deletes a document of its own; one it left alone goes here.
    if (old && old->parent() == this)
        delete old.data();
}

bool TMemo::seenByUser() const {
    return isVisible() && !visibleRegion().isEmpty();
}

void TMemo::onModelChanged() {
    if (m_refreshing)
        return;
    m_stale = true;
    // What nobody can see is brought up to date when it is shown, painted or used.
    if (seenByUser())
        refresh();
}

void TMemo::refresh() {
    m_stale = false;
    m_refreshing = true;
    setEditorText(m_text->text());
    m_refreshing = false;
}

void TMemo::ensureFresh() {
    if (m_stale)
        refresh();
}

void TMemo::showEvent(QShowEvent* event) {
    QPlainTextEdit::showEvent(event);
    if (m_stale && seenByUser())
        refresh();
}

void TMemo::paintEvent(QPaintEvent* event) {
    ensureFresh();
    QPlainTextEdit::paintEvent(event);
}

void TMemo::focusInEvent(QFocusEvent* event) {
    ensureFresh();
    QPlainTextEdit::focusInEvent(event);
}

void TMemo::keyPressEvent(QKeyEvent* event) {
    ensureFresh();
    if (isReadOnly()) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Every Enter is a line break, CR LF; the editor's own Shift+Enter would put a
        // line separator character into the text.
        QTextCursor cursor = textCursor();
        cursor.insertBlock(lineStart());
        setTextCursor(cursor);
        ensureCursorVisible();
        event->accept();
        return;
    }
    // Where a long line is shown in pieces, Backspace and Delete go across the seam as
    // though it were not there.
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection() && event->modifiers() == Qt::NoModifier) {
        if (event->key() == Qt::Key_Backspace && cursor.atBlockStart() &&
            continuesLine(cursor.block())) {
            cursor.deletePreviousChar();
            setTextCursor(cursor);
        } else if (event->key() == Qt::Key_Delete && cursor.atBlockEnd() &&
                   cursor.block().next().isValid() && continuesLine(cursor.block().next())) {
            cursor.deleteChar();
            setTextCursor(cursor);
        }
    }
    const QString typed = event->text();
    if (!typed.isEmpty() && std::any_of(typed.begin(), typed.end(), needsMark) &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        cursor.beginEditBlock();
        insertExact(cursor, typed);
        cursor.endEditBlock();
        setTextCursor(cursor);
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TMemo::inputMethodEvent(QInputMethodEvent* event) {
    ensureFresh();
    QPlainTextEdit::inputMethodEvent(event);
}

void TMemo::contextMenuEvent(QContextMenuEvent* event) {
    ensureFresh();
    QPlainTextEdit::contextMenuEvent(event);
}

QMimeData* TMemo::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    const QString exact = textBetween(cursor.selectionStart(), cursor.selectionEnd());
    auto* data = new QMimeData;
    // Other programs on this desktop end their lines with LF; a lone CR or LF inside a line
    // goes out as it is.
    data->setText(QString(exact).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // Pasted or dropped back into a text box of ours, the text is the same again.
    data->setData(ExactTextFormat, exact.toUtf8());
    return data;
}

bool TMemo::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasFormat(ExactTextFormat) || source->hasText();
}

QString TMemo::TextFromMimeData(const QMimeData* source) {
    if (source->hasFormat(ExactTextFormat))
        return QString::fromUtf8(source->data(ExactTextFormat));
    // What other programs hand over (clipboard, selection, drag and drop) ends its lines
    // as their platform does: LF here, CR LF or CR elsewhere. Each such end is a line break.
    return LineFile::NormaliseLineBreaks(source->text());
}

void TMemo::insertFromMimeData(const QMimeData* source) {
    ensureFresh();
    if (isReadOnly() || !canInsertFromMimeData(source))
        return;
    const QString text = TextFromMimeData(source);
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    insertExact(cursor, text);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

void TMemo::onEdited() {
    if (m_refreshing)
        return;
    m_refreshing = true;
    bool taken = false;
    TApplication::RunGuarded([&] {
        m_text->setText(EditorText());
        taken = true;
    });
    m_refreshing = false;
    if (!taken) {
        // The text box kept its text; the editor shows it again once this edit is over.
        m_stale = true;
        QMetaObject::invokeMethod(this, &TMemo::ensureFresh, Qt::QueuedConnection);
    }
}

void TMemo::applyScrollBars(bool both) {
    // With a horizontal scroll bar the box no longer wraps long lines.
    setLineWrapMode(both ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(both ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(both ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

#include "TMemo.moc"
