#include "core/net/HttpWire.h"

#include "core/net/HttpFailure.h"

#include <QList>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArray withoutTrailingBlanks(QByteArray text) {
    qsizetype end = text.size();
    while (end > 0 && isBlank(text[end - 1]))
        --end;
    text.truncate(end);
    return text;
}

qsizetype lengthWithoutTrailingBlanks(const QByteArray& text, qsizetype end) {
    while (end > 0 && isBlank(text[end - 1]))
        --end;
    return end;
}

QByteArray encodedForRequest(const QString& url) {
    QString slashed = url;
    slashed.replace('\\', '/');
    const QByteArray utf8 = slashed.toUtf8();
    QByteArray encoded;
    encoded.reserve(utf8.size());
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            encoded += '%';
            encoded += QByteArray::number(byte >> 4, 16).toUpper();
            encoded += QByteArray::number(byte & 0xF, 16).toUpper();
        } else {
            encoded += c;
        }
    }
    return encoded;
}

// Header lines go out as 7-bit ASCII; a control character from a stored cookie must not
// break the request apart.
QByteArray asciiOnly(QByteArray text) {
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || (byte < 0x20 && byte != '\t') || byte == 0x7F)
            c = '?';
    }
    return text;
}

QByteArray headerLine(const char* name, const QByteArray& value) {
    return Http::FoldHeaderLine(name + QByteArray(": ") + asciiOnly(value)) + "\r\n";
}

} // namespace

namespace Http {

HttpTarget TargetFromUrl(const QString& url) {
    const QByteArray encoded = encodedForRequest(url);
    HttpTarget target;
    const QByteArray lowered = encoded.left(8).toLower();
    target.tls = lowered.startsWith("https://");
    if (!target.tls && !lowered.startsWith("http://"))
        throw HttpFailure::url(QStringLiteral("Unknown Protocol"));
    const QByteArray scheme = target.tls ? "https://" : "http://";
    const quint16 defaultPort = target.tls ? 443 : 80;
    target.port = defaultPort;
    const qsizetype slash = encoded.indexOf('/', scheme.size());
    const QByteArray authority =
        slash < 0 ? encoded.mid(scheme.size()) : encoded.mid(scheme.size(), slash - scheme.size());
    target.pathAndQuery = slash < 0 ? QByteArray("/") : encoded.mid(slash);

    const qsizetype colon = authority.lastIndexOf(':');
    target.host = colon < 0 ? authority : authority.left(colon);
    if (colon >= 0 && colon + 1 < authority.size()) {
        const QByteArray portText = authority.mid(colon + 1);
        bool digits = true;
        for (const char c : portText)
            digits = digits && c >= '0' && c <= '9';
        const uint port = digits && portText.size() <= 5 ? portText.toUInt() : 0;
        if (port < 1 || port > 65535)
            throw HttpFailure::url(
                QStringLiteral("Invalid port: %1").arg(QString::fromLatin1(portText)));
        target.port = quint16(port);
    }
    target.hostHeader = target.host;
    if (target.port != defaultPort)
        target.hostHeader += ':' + QByteArray::number(target.port);
    return target;
}

QByteArray CookiePath(const HttpTarget& target) {
    qsizetype pathEnd = target.pathAndQuery.size();
    for (const char end : {'?', '#'}) {
        const qsizetype at = target.pathAndQuery.indexOf(end);
        if (at >= 0 && at < pathEnd)
            pathEnd = at;
    }
    return target.pathAndQuery.left(pathEnd);
}

QByteArray Request(const HttpTarget& target, const QByteArray& cookies) {
    QByteArray request = "GET " + target.pathAndQuery + " HTTP/1.1\r\n";
    request += headerLine("Host", target.hostHeader);
    request += headerLine("Accept", "text/html, */*");
    request += headerLine("Accept-Encoding", "identity");
    request += headerLine("User-Agent", "Mozilla/3.0 (compatible; Indy Library)");
    if (!cookies.isEmpty())
        request += headerLine("Cookie", cookies);
    return request + "\r\n";
}

QByteArray FoldHeaderLine(const QByteArray& line, int limit) {
    if (line.size() <= limit)
        return line;

    QByteArray folded;
    QByteArray rest = line;
    // No break inside "Name: ", nor right after the leading space of a further piece.
    const qsizetype colon = line.indexOf(':');
    qsizetype firstBreak = colon < 0 ? 1 : colon + 2;
    while (rest.size() > limit) {
        qsizetype within = -1;
        qsizetype beyond = -1;
        bool quoted = false;
        for (qsizetype i = 0; i < rest.size(); ++i) {
            const char c = rest[i];
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            if (quoted || i < firstBreak || !(isBlank(c) || c == ','))
                continue;
            if (lengthWithoutTrailingBlanks(rest, i + 1) <= limit) {
                within = i;
            } else {
                beyond = i;
                break;
            }
        }
        const qsizetype at = within >= 0 ? within : beyond;
        if (at < 0)
            break;
        QByteArray next = rest.mid(at + 1);
        qsizetype start = 0;
        while (start < next.size() && isBlank(next[start]))
            ++start;
        if (start == next.size()) // only blanks follow: nothing left to fold
            break;
        folded += withoutTrailingBlanks(rest.left(at + 1)) + "\r\n";
        rest = ' ' + next.mid(start);
        firstBreak = 1;
    }
    return folded + withoutTrailingBlanks(rest);
}

int StatusCode(const QByteArray& statusLine) {
    QList<QByteArray> words = statusLine.split(' ');
    words.removeAll(QByteArray());
    if (words.size() < 2 || words[1].size() > 9)
        return -1;
    for (const char c : words[1]) {
        if (c < '0' || c > '9')
            return -1;
    }
    return words[1].toInt();
}

bool CharsetIsUtf8(const QByteArray& contentType) {
    const qsizetype word = contentType.toUpper().indexOf("CHARSET");
    if (word < 0)
        return false;
    qsizetype i = word + 7;
    while (i < contentType.size() && contentType[i] == ' ')
        ++i;
    if (i < contentType.size() && contentType[i] == '=')
        ++i;
    while (i < contentType.size() && contentType[i] == ' ')
        ++i;
    QByteArray value;
    if (i < contentType.size() && contentType[i] == '"') {
        const qsizetype close = contentType.indexOf('"', i + 1);
        value = contentType.mid(i + 1, close < 0 ? -1 : close - i - 1);
    } else {
        const qsizetype semicolon = contentType.indexOf(';', i);
        value = contentType.mid(i, semicolon < 0 ? -1 : semicolon - i);
    }
    value = value.trimmed().toUpper();
    return value == "UTF-8" || value == "UTF8";
}

} // namespace Http
