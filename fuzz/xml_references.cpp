// Entity decoding of any text against a plain model: at every "&", the characters up to the
// next ";" are a reference if they are one of the five predefined names, "#" and decimal
// digits, or "#x" and hex digits, naming a character XML allows other than CR and LF;
// such a reference becomes its character, anything else stays as it stands, and the text
// is read once from left to right. Also: a text of references to its own characters
// decodes back to the text.
#include "core/text/XmlReferences.h"
#include "fuzz/FuzzSupport.h"

namespace {

bool xmlChar(char32_t c) {
    return c == 0x9 || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The character a reference body names, or -1.
qint64 reference(QStringView body) {
    static const std::pair<const char16_t*, char16_t> names[] = {
        {u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"apos", u'\''}};
    for (const auto& [name, c] : names) {
        if (body == QStringView(name))
            return c;
    }
    if (!body.startsWith(u'#'))
        return -1;
    int base = 10;
    QStringView digits = body.mid(1);
    if (digits.startsWith(u'x')) {
        base = 16;
        digits = digits.mid(1);
    }
    if (digits.isEmpty())
        return -1;
    qint64 value = 0;
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        int d = -1;
        if (u >= u'0' && u <= u'9')
            d = u - u'0';
        else if (base == 16 && u >= u'a' && u <= u'f')
            d = u - u'a' + 10;
        else if (base == 16 && u >= u'A' && u <= u'F')
            d = u - u'A' + 10;
        if (d < 0)
            return -1;
        value = qMin<qint64>(value * base + d, 0x7FFFFFFF);
    }
    if (!xmlChar(char32_t(value)) || value == 0xD || value == 0xA || value > 0x10FFFF)
        return -1;
    return value;
}

QString model(const QString& text) {
    // The next ";" from each place, found once.
    QList<qsizetype> nextSemicolon(text.size() + 1, -1);
    for (qsizetype i = text.size(); i-- > 0;)
        nextSemicolon[i] = text[i] == u';' ? i : nextSemicolon[i + 1];
    QString out;
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] == u'&' && i + 1 < text.size() && nextSemicolon[i + 1] >= 0) {
            const qsizetype end = nextSemicolon[i + 1];
            const qint64 c = reference(QStringView(text).sliced(i + 1, end - i - 1));
            if (c >= 0) {
                const char32_t code = char32_t(c);
                out += QString::fromUcs4(&code, 1);
                i = end + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = TextFromInput(data, size);
    const QString decoded = XmlReferences::Decoded(text);
    const QString expected = model(text);
    FUZZ_CHECK(decoded == expected, Shown(text.left(300)) + QStringLiteral(" gives ") +
                                        Shown(decoded.left(300)) + QStringLiteral(", not ") +
                                        Shown(expected.left(300)));

    // Every character of the text written as a reference, in turn decimal, hex with small
    // and with capital digits, or by name where it has one.
    QString written;
    const QList<uint> codes = text.toUcs4();
    for (qsizetype i = 0; i < codes.size(); ++i) {
        const uint c = codes[i];
        if (!xmlChar(c) || c == 0xA || c == 0xD) {
            written += QStringLiteral("?");
            continue;
        }
        switch (i % 4) {
        case 0:
            written += QStringLiteral("&#%1;").arg(c);
            break;
        case 1:
            written += QStringLiteral("&#x%1;").arg(c, 0, 16);
            break;
        case 2:
            written += QStringLiteral("&#x%1;").arg(c, 0, 16).toUpper().replace(u'X', u'x');
            break;
        default:
            written += c == '&'   ? QStringLiteral("&amp;")
                       : c == '<' ? QStringLiteral("&lt;")
                                  : QStringLiteral("&#0%1;").arg(c);
            break;
        }
    }
    QString plain;
    for (qsizetype i = 0; i < codes.size(); ++i) {
        const uint c = codes[i];
        const char32_t code = c;
        plain +=
            !xmlChar(c) || c == 0xA || c == 0xD ? QStringLiteral("?") : QString::fromUcs4(&code, 1);
    }
    FUZZ_CHECK(XmlReferences::Decoded(written) == plain, Shown(written.left(300)));
    return 0;
}
