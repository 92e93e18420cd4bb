#include "analysis/Suggestions.h"

#include "net/HttpClient.h"
#include "platform/CellGrid.h"
#include "platform/TextBox.h"

namespace Suggestions {

QString PlusForm(const QString& keyword) {
    QString plus = keyword;
    plus.replace(u' ', u'+');
    return plus;
}

QString RequestUrl(const QString& host, const QString& plusKeyword, const QString& languageParam,
                   bool https) {
    return (https ? QStringLiteral("https://") : QStringLiteral("http://")) + host +
           QStringLiteral("/complete/search?output=toolbar&q=") + plusKeyword + languageParam;
}

QString Reformat(const QString& reply) {
    QString text = reply;
    text.replace(u'<', QStringLiteral("\r\n<"));
    text.replace(u'>', QStringLiteral(">\r\n"));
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
    for (qsizetype i = 0; i < n; ++i) {
        if (buffer.line(i) != opening)
            continue;
        QString suggestion = buffer.line(i + 2);
        suggestion.remove(opener, Qt::CaseInsensitive);
        suggestion.remove(closer, Qt::CaseInsensitive);
        // Kept in the table for the rest of the session: no room left over from the tags.
        suggestion.squeeze();
        onSuggestion(suggestion);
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
