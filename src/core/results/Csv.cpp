#include "core/results/Csv.h"

#include "core/files/AnsiCodePage.h"
#include "core/files/LineFile.h"
#include "core/text/FormulaCells.h"

#include <QIODevice>

namespace {

// Pieces of this many characters at least; a piece ends after a CR LF, so no character
// is split between two.
constexpr qsizetype Piece = 32 * 1024;

const char* const Utf8Mark = "\xEF\xBB\xBF";

bool needsQuotes(const QChar* p, qsizetype n) {
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i].unicode();
        if (u <= 0x20 ? u != 0 : (u == u'"' || u == u','))
            return true;
    }
    return false;
}

void appendValue(QString& out, const QString& value) {
    const QChar* p = value.constData();
    const qsizetype n = value.size();
    if (!needsQuotes(p, n)) {
        out.append(p, n);
        return;
    }
    out.append(u'"');
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] == u'"') {
            out.append(p + start, i + 1 - start);
            out.append(u'"');
            start = i + 1;
        }
    }
    out.append(p + start, n - start);
    out.append(u'"');
}

// The text as the code page writes it; only characters above U+00FF can change.
QString asWritten(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            return AnsiCodePage::Decode(AnsiCodePage::Encode(text));
    }
    return text;
}

// The comma text, quoted as the text will be written: UTF-8 holds every value as it is. A
// value that a spreadsheet would take for a formula is kept as text.
void appendCommaText(QString& out, const QStringList& values, Csv::Encoding encoding) {
    const auto value = [&](qsizetype k) {
        return FormulaCells::Neutralised(encoding == Csv::Encoding::Ansi ? asWritten(values[k])
                                                                         : values[k]);
    };
    if (values.size() == 1) {
        const QString only = value(0);
        if (only.isEmpty())
            out.append(u"\"\"");
        else
            appendValue(out, only);
        return;
    }
    for (qsizetype k = 0; k < values.size(); ++k) {
        if (k > 0)
            out.append(u',');
        appendValue(out, value(k));
    }
}

QByteArray encode(const QString& text, Csv::Encoding encoding) {
    return encoding == Csv::Encoding::Ansi ? AnsiCodePage::Encode(text) : text.toUtf8();
}

} // namespace

namespace Csv {

QString CommaText(const QStringList& values) {
    qsizetype size = values.size() + 2;
    for (const QString& value : values)
        size += value.size();
    QString out;
    out.reserve(size + size / 8);
    // The values as they stand.
    appendCommaText(out, values, Encoding::Utf8);
    return out;
}

QByteArray Mark(Encoding encoding) {
    return encoding == Encoding::Utf8 ? QByteArray(Utf8Mark) : QByteArray();
}

QByteArray Line(const QStringList& values, Encoding encoding) {
    QString line;
    appendCommaText(line, values, encoding);
    line.append(u"\r\n");
    return encode(line, encoding);
}

Writer::Writer(QIODevice& device, Encoding encoding) : m_device(device), m_encoding(encoding) {
    m_piece.reserve(2 * Piece);
}

void Writer::writeRow(const QStringList& values) {
    appendCommaText(m_piece, values, m_encoding);
    m_piece.append(u"\r\n");
    if (m_piece.size() >= Piece)
        flush();
}

void Writer::flush() {
    if (m_piece.isEmpty())
        return;
    LineFile::WriteAll(m_device, encode(m_piece, m_encoding));
    m_piece.resize(0);
}

std::optional<QString> Decode(QByteArrayView bytes, Encoding encoding) {
    if (encoding == Encoding::Ansi)
        return AnsiCodePage::Decode(bytes.toByteArray());
    if (!bytes.startsWith(Utf8Mark))
        return std::nullopt;
    return QString::fromUtf8(bytes.sliced(3));
}

Reader::Reader(QStringView text, LineEnds ends) : m_text(text), m_ends(ends) {}

bool Reader::next(QStringList& values) {
    values.clear();
    if (m_failed || m_pos >= m_text.size())
        return false;
    m_recordLine = m_line;
    const qsizetype n = m_text.size();
    const auto lineEndAt = [&](qsizetype i) -> qsizetype {
        const QChar c = m_text[i];
        if (c == u'\r' && i + 1 < n && m_text[i + 1] == u'\n')
            return 2;
        if (m_ends == LineEnds::Any && (c == u'\r' || c == u'\n'))
            return 1;
        return 0;
    };
    QString value;
    bool quoted = false;
    bool wasQuoted = false;
    while (m_pos < n) {
        const QChar c = m_text[m_pos];
        if (quoted) {
            if (c == u'"') {
                if (m_pos + 1 < n && m_text[m_pos + 1] == u'"') {
                    value += c;
                    ++m_pos;
                } else {
                    quoted = false;
                }
            } else if (const qsizetype end = lineEndAt(m_pos)) {
                value += m_text.sliced(m_pos, end);
                m_pos += end - 1;
                ++m_line;
            } else {
                value += c;
            }
            ++m_pos;
            continue;
        }
        if (const qsizetype end = lineEndAt(m_pos)) {
            m_pos += end;
            ++m_line;
            values.append(FormulaCells::Restored(value));
            return true;
        }
        if (c == u',') {
            values.append(FormulaCells::Restored(value));
            value.clear();
            wasQuoted = false;
        } else if (c == u'"' && value.isEmpty() && !wasQuoted) {
            quoted = true;
            wasQuoted = true;
        } else {
            value += c;
        }
        ++m_pos;
    }
    if (quoted) {
        m_failed = true;
        values.clear();
        return false;
    }
    values.append(FormulaCells::Restored(value));
    return true;
}

std::optional<QStringList> Values(QStringView line) {
    Reader reader(line, Reader::LineEnds::CrLf);
    QStringList values;
    if (!reader.next(values))
        return line.isEmpty() ? std::optional<QStringList>(QStringList{QString()}) : std::nullopt;
    return values;
}

} // namespace Csv
