#include "core/model/TextBox.h"

#include "core/Failure.h"
#include "core/Messages.h"

TextBox::TextBox(QObject* parent) : QObject(parent) {}

void TextBox::setText(const QString& text) {
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    const qsizetype length = nul < 0 ? text.size() : nul;
    if (length > Capacity)
        throw Failure(Messages::MemoCapacity());
    m_text = nul < 0 ? text : text.left(nul);
    m_pending.clear();
    m_pendingStarts.clear();
    m_indexed = false;
    m_lineStarts.clear();
    Q_EMIT textChanged();
}

void TextBox::clear() {
    setText(QString());
}

const QString& TextBox::text() const {
    materialise();
    return m_text;
}

void TextBox::materialise() const {
    if (m_pending.isEmpty())
        return;
    if (m_indexed) {
        for (const qsizetype start : m_pendingStarts)
            m_lineStarts.push_back(m_text.size() + start);
    }
    m_text.append(QLatin1String(m_pending.constData(), m_pending.size()));
    m_pending.clear();
    m_pendingStarts.clear();
}

void TextBox::indexLines() const {
    materialise();
    if (m_indexed)
        return;
    m_lineStarts.clear();
    const qsizetype n = m_text.size();
    if (n > 0) {
        m_lineStarts.push_back(0);
        for (qsizetype i = 0; i + 1 < n; ++i) {
            if (m_text[i] == u'\r' && m_text[i + 1] == u'\n') {
                m_lineStarts.push_back(i + 2);
                ++i;
            }
        }
        // A CR LF at the very end opens no further line.
        if (m_lineStarts.back() == n)
            m_lineStarts.pop_back();
    }
    m_indexed = true;
}

qsizetype TextBox::lineCount() const {
    indexLines();
    return static_cast<qsizetype>(m_lineStarts.size());
}

QString TextBox::line(qsizetype i) const {
    indexLines();
    if (i < 0 || i >= static_cast<qsizetype>(m_lineStarts.size()))
        return QString();
    const qsizetype start = m_lineStarts[static_cast<std::size_t>(i)];
    qsizetype end = m_text.size();
    if (i + 1 < static_cast<qsizetype>(m_lineStarts.size()))
        end = m_lineStarts[static_cast<std::size_t>(i + 1)] - 2;
    else if (m_text.endsWith(u"\r\n"))
        end -= 2;
    return m_text.mid(start, qMin(end - start, MaxLineLength));
}

QStringList TextBox::lines() const {
    QStringList result;
    const qsizetype n = lineCount();
    result.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        result.append(line(i));
    return result;
}

namespace {

bool fitsLatin1(QStringView text) {
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            return false;
    }
    return true;
}

} // namespace

void TextBox::addLine(const QString& line) {
    const qsizetype nul = line.indexOf(QChar(u'\0'));
    const QStringView piece = nul < 0 ? QStringView(line) : QStringView(line).left(nul);
    if (m_text.size() + m_pending.size() + piece.size() + 2 > Capacity)
        throw Failure(Messages::MemoCapacity());
    if (m_pending.isEmpty() && !m_text.isEmpty() && !m_text.endsWith(u"\r\n")) {
        // The new line joins the last one: no longer a line of its own to keep apart.
        m_text.append(piece);
        m_text.append(u"\r\n");
        m_indexed = false;
    } else if (fitsLatin1(piece)) {
        if (m_indexed)
            m_pendingStarts.push_back(m_pending.size());
        const qsizetype at = m_pending.size();
        const qsizetype needed = at + piece.size() + 2;
        if (needed > m_pending.capacity())
            m_pending.reserve(qMax(needed, 2 * m_pending.capacity()));
        m_pending.resize(needed);
        char* out = m_pending.data() + at;
        for (const QChar c : piece)
            *out++ = static_cast<char>(c.unicode());
        *out++ = '\r';
        *out = '\n';
    } else {
        materialise();
        if (m_indexed)
            m_lineStarts.push_back(m_text.size());
        m_text.append(piece);
        m_text.append(u"\r\n");
    }
    Q_EMIT textChanged();
}

void TextBox::setScrollBars(bool both) {
    if (m_scrollBars == both)
        return;
    m_scrollBars = both;
    Q_EMIT scrollBarsChanged(both);
}
