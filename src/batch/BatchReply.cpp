/*
 * Decides whether a reply body may count as the service's suggestions. Problem trims surrounding
 * whitespace and checks the body in order: empty, gzip bytes, an HTML page, a root that is not
 * "toplevel", and a root left unclosed. Each case yields a short reason, and quoted text goes
 * through excerpt so it stays printable and on one line. IsBlockPage looks only at the path of a
 * redirect target.
 */
#include "batch/BatchReply.h"

#include <QRegularExpression>
#include <QUrl>

namespace BatchReply {

namespace {

// Longest part of a text a message quotes; anything longer gets an ellipsis (U+2026) appended.
constexpr qsizetype ShownChars = 60;

// Counts a byte order mark as whitespace, so a body that starts with one is still checked by its
// content.
bool isSpace(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == QChar(0xFEFF);
}

// The start of a text as a message may quote it: printable, one line, short.
QString excerpt(QStringView text) {
    QString shown;
    for (const QChar c : text.left(ShownChars)) {
        const ushort u = c.unicode();
        // Control characters become a middle dot, so "a\nb" is shown as "a·b" and the message
        // keeps to one line.
        shown += (u < 0x20 || u == 0x7F) ? QChar(u'·') : c;
    }
    if (text.size() > ShownChars)
        shown += QChar(0x2026);
    return shown;
}

QString htmlTitle(const QString& body) {
    // Compiled once and shared by every call; only a title with no tag inside it matches, and its
    // text is simplified before use.
    static const QRegularExpression title(QStringLiteral("<title[^>]*>([^<]*)</title>"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = title.match(body);
    return match.hasMatch() ? match.captured(1).simplified() : QString();
}

} // namespace

// Whitespace alone is reported apart from an empty body: "" gives "leer", while " \n" gives "nur
// Leerraum".
QString Problem(const QString& body) {
    qsizetype start = 0;
    while (start < body.size() && isSpace(body[start]))
        ++start;
    qsizetype end = body.size();
    while (end > start && isSpace(body[end - 1]))
        --end;
    if (start == end)
        return body.isEmpty() ? QStringLiteral("leer") : QStringLiteral("nur Leerraum");
    const QStringView text = QStringView(body).sliced(start, end - start);
    // One byte a character unless the reply named UTF-8: the gzip magic is 1F 8B either way
    // as Latin-1, and no XML text begins with 1F.
    if (text.startsWith(QChar(0x1F)))
        return QStringLiteral("komprimiert (gzip), obwohl keine Kompression erbeten war");
    if (text.startsWith(u"<!doctype html", Qt::CaseInsensitive) ||
        text.startsWith(u"<html", Qt::CaseInsensitive)) {
        const QString title = htmlTitle(body);
        return title.isEmpty() ? QStringLiteral("eine HTML-Seite")
                               : QStringLiteral("eine HTML-Seite (\"%1\")").arg(excerpt(title));
    }
    QStringView rest = text;
    if (rest.startsWith(u"<?xml")) {
        const qsizetype close = rest.indexOf(u"?>");
        if (close < 0)
            return QStringLiteral("unvollständig: \"%1\"").arg(excerpt(text));
        rest = rest.sliced(close + 2);
        while (!rest.isEmpty() && isSpace(rest.front()))
            rest = rest.sliced(1);
    }
    const QStringView root = u"<toplevel";
    // The character after "<toplevel" must be '>', '/' or whitespace, so "<toplevelx>" is refused;
    // a body that ends right after the name is refused too.
    if (!rest.startsWith(root) || rest.size() == root.size() ||
        !(rest[root.size()] == u'>' || rest[root.size()] == u'/' || isSpace(rest[root.size()])))
        return QStringLiteral("keine Vorschlagsliste: \"%1\"").arg(excerpt(text));
    // The root closed at the end, or an empty one closed in its own tag.
    if (rest.endsWith(u"</toplevel>"))
        return {};
    const qsizetype tagEnd = rest.indexOf(u'>');
    // Takes a self-closing root such as "<toplevel/>": its first '>' must be the last character of
    // the text and follow a '/'.
    if (tagEnd > 0 && tagEnd == rest.size() - 1 && rest[tagEnd - 1] == u'/')
        return {};
    // Quotes the last 30 characters, where a cut-off reply shows where it stopped.
    return QStringLiteral("unvollständig: sie endet ohne </toplevel> (\"…%1\")")
        .arg(excerpt(rest.right(30)));
}

bool IsBlockPage(const QByteArray& location) {
    // A location that is not a valid URL is checked as a whole, as if it were the path.
    const QUrl url(QString::fromLatin1(location));
    const QString path = url.isValid() ? url.path() : QString::fromLatin1(location);
    return path.startsWith(QStringLiteral("/sorry"), Qt::CaseInsensitive) ||
           path.contains(QStringLiteral("/sorry/"), Qt::CaseInsensitive);
}

} // namespace BatchReply
