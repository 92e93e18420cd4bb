#include "core/analysis/Suggestions.h"

#include "core/Failure.h"
#include "core/Messages.h"
#include "core/model/CellGrid.h"
#include "core/model/TextBox.h"
#include "core/net/HttpClient.h"
#include "core/text/PercentEncoding.h"
#include "core/text/XmlReferences.h"

namespace Suggestions {

QString PlusForm(const QString& keyword) {
    QString plus = keyword;
    plus.replace(u' ', u'+');
    return plus;
}

QString RequestUrl(const QString& host, const QString& keyword, const QString& languageParam,
                   bool https) {
    return (https ? QStringLiteral("https://") : QStringLiteral("http://")) + host +
           QStringLiteral("/complete/search?output=toolbar&q=") +
           QString::fromLatin1(PercentEncoding::QueryValue(keyword)) + languageParam;
}

QString Reformat(const QString& reply) {
    // One pass into a buffer of the final size: replacing in place moves the tail again
    // for every tag.
    qsizetype tags = 0;
    qsizetype tagsBeforeNul = -1;
    for (qsizetype i = 0; i < reply.size(); ++i) {
        const char16_t c = reply[i].unicode();
        if (c == u'<' || c == u'>')
            ++tags;
        else if (c == u'\0' && tagsBeforeNul < 0)
            tagsBeforeNul = i + 2 * tags;
    }
    // The text is bound for a text box, which keeps it up to its first NUL: what cannot
    // fit there fails before it is built.
    if ((tagsBeforeNul < 0 ? reply.size() + 2 * tags : tagsBeforeNul) > TextBox::Capacity)
        throw Failure(Messages::MemoCapacity());
    if (tags == 0)
        return reply;
    QString text(reply.size() + 2 * tags, Qt::Uninitialized);
    QChar* out = text.data();
    for (const QChar c : reply) {
        if (c == u'<') {
            *out++ = u'\r';
            *out++ = u'\n';
            *out++ = c;
        } else if (c == u'>') {
            *out++ = c;
            *out++ = u'\r';
            *out++ = u'\n';
        } else {
            *out++ = c;
        }
    }
    return text;
}

void Request(HttpClient& client, const QString& url, TextBox& buffer) {
    buffer.setText(client.Get(url));
    // The buffer's own text: it ends at a NUL of the reply.
    buffer.setText(Reformat(buffer.text()));
}

void Extract(const TextBox& buffer, const std::function<void(const QString&)>& onSuggestion) {
    static const QString opening = QStringLiteral("<CompleteSuggestion>");
    static const QString opener = QStringLiteral("<suggestion data=\"");
    static const QString closer = QStringLiteral("\"/>");
    const qsizetype n = buffer.lineCount();
    QString scratch;
    for (qsizetype i = 0; i < n; ++i) {
        if (buffer.line(i) != opening)
            continue;
        scratch = buffer.line(i + 2);
        scratch.remove(opener, Qt::CaseInsensitive);
        scratch.remove(closer, Qt::CaseInsensitive);
        // Decoded after the closer is gone, so that an escaped quote cannot end the text.
        // Kept in the table for the rest of the session: a copy of exactly its size, made
        // in one piece, so that no room is left over from the tags and no trimmed
        // remainder stays behind among the cells.
        const QString decoded = XmlReferences::Decoded(scratch);
        onSuggestion(QString(decoded.constData(), decoded.size()));
    }
}

void AutoSizeColumns(CellGrid& grid, quint16 threshold) {
    for (int c = 0; c < grid.colCount(); ++c) {
        const int widest = grid.widestText(c);
        if (widest > threshold)
            grid.setColWidth(c, widest + grid.gridLineWidth() + 5);
    }
}

} // namespace Suggestions
