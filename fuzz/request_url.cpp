// The request built from arbitrary keyword text: the plus form, the URL and the request
// that goes out. The keyword goes out percent-encoded: only letters, digits, "-._~", "+"
// for a space and "%XX" reach its part of the request line, and decoding it gives the
// keyword back exactly (a lone surrogate as U+FFFD).
#include "core/Failure.h"
#include "core/analysis/Suggestions.h"
#include "core/net/HttpClient.h"
#include "core/net/HttpWire.h"
#include "fuzz/FuzzSupport.h"

#include <memory>

namespace {

const QByteArray PathStart = "/complete/search?output=toolbar&q=";

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The keyword as UTF-8 can hold it: a lone surrogate as U+FFFD.
QByteArray expectedUtf8(const QString& keyword) {
    QString text = keyword;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text.toUtf8();
}

QByteArray percentDecoded(const QByteArray& text) {
    QByteArray decoded;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            decoded += char(hexValue(text[i + 1]) << 4 | hexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString keyword = TextFromInput(data, size);
    const QString language =
        size > 0 && data[0] & 0x80 ? QStringLiteral("&hl=EN") : QStringLiteral("&hl=DE");

    const QString plus = Suggestions::PlusForm(keyword);
    FUZZ_CHECK(plus.size() == keyword.size() && !plus.contains(u' '), Shown(plus));
    for (qsizetype i = 0; i < keyword.size(); ++i)
        FUZZ_CHECK(plus[i] == (keyword[i] == u' ' ? QChar(u'+') : keyword[i]), Shown(keyword));

    const QString url = Suggestions::RequestUrl(QStringLiteral("fuzz.test"), keyword, language);
    const HttpTarget target = Http::TargetFromUrl(url);
    FUZZ_CHECK(target.host == "fuzz.test" && target.port == 80 && target.hostHeader == "fuzz.test",
               Shown(target.hostHeader));
    const QByteArray& sentTarget = target.pathAndQuery;
    FUZZ_CHECK(sentTarget.startsWith(PathStart) && sentTarget.endsWith(language.toLatin1()),
               Shown(sentTarget));
    const QByteArray sentKeyword =
        sentTarget.mid(PathStart.size(), sentTarget.size() - PathStart.size() - language.size());
    for (qsizetype i = 0; i < sentKeyword.size(); ++i) {
        const char c = sentKeyword[i];
        if (c == '%') {
            FUZZ_CHECK(i + 2 < sentKeyword.size() && hexValue(sentKeyword[i + 1]) >= 0 &&
                           hexValue(sentKeyword[i + 2]) >= 0,
                       Shown(sentKeyword));
            i += 2;
        } else {
            FUZZ_CHECK(unreserved(c) || c == '+', Shown(sentKeyword));
        }
    }
    // Exactly the keyword: every "+" a space, every escape its byte.
    QByteArray spaced = sentKeyword;
    spaced.replace('+', ' ');
    FUZZ_CHECK(percentDecoded(spaced) == expectedUtf8(keyword), Shown(sentKeyword));

    // The same bytes go out on the wire, in a request of exactly the described lines.
    HttpClient client;
    auto owned = std::make_unique<SocketPairConnector>(
        QList<QByteArray>{"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"});
    SocketPairConnector* connector = owned.get();
    client.setConnector(std::move(owned));
    FUZZ_CHECK(client.Get(url).isEmpty(), Shown(url));
    const QByteArray request = connector->sent(0);
    const QByteArray expected = "GET " + sentTarget +
                                " HTTP/1.1\r\n"
                                "Host: fuzz.test\r\n"
                                "Accept: text/html, */*\r\n"
                                "Accept-Encoding: identity\r\n"
                                "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                "\r\n";
    FUZZ_CHECK(request == expected, Shown(request));
    return 0;
}
