#include "core/text/XmlReferences.h"

namespace XmlReferences {

namespace {

constexpr char32_t NoCharacter = 0xFFFFFFFF;

// The characters that XML lets a reference name, less the line ends.
bool allowed(char32_t code) {
    return code == 0x9 || (code >= 0x20 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD) ||
           (code >= 0x10000 && code <= 0x10FFFF);
}

int digitValue(QChar c, int base) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (base == 16 && u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (base == 16 && u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The code point of the numeric reference body ("#8364" or "#x20AC", without "&" and ";").
char32_t numeric(QStringView body) {
    const bool hex = body.startsWith(u"#x");
    const int base = hex ? 16 : 10;
    const QStringView digits = body.sliced(hex ? 2 : 1);
    if (digits.isEmpty())
        return NoCharacter;
    char32_t code = 0;
    for (const QChar c : digits) {
        const int value = digitValue(c, base);
        if (value < 0)
            return NoCharacter;
        code = code * base + char32_t(value);
        if (code > 0x10FFFF) // leading zeros are fine, but no overflow
            return NoCharacter;
    }
    return code;
}

char32_t named(QStringView name) {
    if (name == u"amp")
        return u'&';
    if (name == u"lt")
        return u'<';
    if (name == u"gt")
        return u'>';
    if (name == u"quot")
        return u'"';
    if (name == u"apos")
        return u'\'';
    return NoCharacter;
}

} // namespace

QString Decoded(QStringView text) {
    qsizetype amp = text.indexOf(u'&');
    if (amp < 0)
        return text.toString();
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    while (amp >= 0) {
        out += text.sliced(from, amp - from);
        from = amp;
        // A reference holds only letters, digits and "#": the scan ends before the next "&",
        // so every character is looked at a bounded number of times.
        qsizetype semicolon = amp + 1;
        while (semicolon < text.size() &&
               (text[semicolon].isLetterOrNumber() || text[semicolon] == u'#'))
            ++semicolon;
        if (semicolon < text.size() && text[semicolon] == u';' && semicolon > amp + 1) {
            const QStringView body = text.sliced(amp + 1, semicolon - amp - 1);
            const char32_t code = body.startsWith(u'#') ? numeric(body) : named(body);
            if (code != NoCharacter && allowed(code)) {
                const char32_t units[] = {code};
                out += QString::fromUcs4(units, 1);
                from = semicolon + 1;
            }
        }
        if (from == amp) {
            out += u'&';
            from = amp + 1;
        }
        amp = text.indexOf(u'&', from);
    }
    out += text.sliced(from);
    return out;
}

} // namespace XmlReferences
