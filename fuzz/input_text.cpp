// The batch program's keyword input from arbitrary bytes, against a reading of the rule
// written here from RFC 3629 and the Windows-1252 table: a byte-order mark chooses UTF-16
// LE, UTF-16 BE or UTF-8 as for the window's files; without one, bytes that are UTF-8
// throughout are read as UTF-8, any others one character per byte in Windows-1252; a NUL
// ends the text. UTF-8 written from any text without lone surrogates reads back as it.
#include "core/files/LineFile.h"
#include "core/text/InputText.h"
#include "fuzz/FuzzSupport.h"

#include <optional>

namespace {

// The code points of well-formed UTF-8 (RFC 3629, section 4), or nothing.
std::optional<std::u32string> utf8(const QByteArray& bytes) {
    std::u32string out;
    const auto at = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const auto tail = [&](qsizetype i, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return i < bytes.size() && at(i) >= lo && at(i) <= hi;
    };
    for (qsizetype i = 0; i < bytes.size();) {
        const unsigned b = at(i);
        int length = 0;
        unsigned lo = 0x80, hi = 0xBF; // of the second byte
        if (b <= 0x7F) {
            length = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0)
                lo = 0xA0; // no overlong form
            if (b == 0xED)
                hi = 0x9F; // no surrogate
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0)
                lo = 0x90;
            if (b == 0xF4)
                hi = 0x8F; // nothing beyond U+10FFFF
        } else {
            return std::nullopt;
        }
        if (length > 1 && !tail(i + 1, lo, hi))
            return std::nullopt;
        for (int k = 2; k < length; ++k) {
            if (!tail(i + k))
                return std::nullopt;
        }
        char32_t code = length == 1 ? b : b & (0xFF >> (length + 1));
        for (int k = 1; k < length; ++k)
            code = code << 6 | (at(i + k) & 0x3F);
        out += code;
        i += length;
    }
    return out;
}

QString windows1252(const QByteArray& bytes) {
    // 0x80 to 0x9F; Windows maps the five it leaves undefined to the C1 control of that code.
    static const char16_t high[32] = {
        u'€', 0x81, u'‚', u'ƒ', u'„', u'…', u'†', u'‡', u'ˆ', u'‰', u'Š',
        u'‹', u'Œ', 0x8D, u'Ž', 0x8F, 0x90, u'‘', u'’', u'“', u'”', u'•',
        u'–', u'—', u'˜', u'™', u'š', u'›', u'œ', 0x9D, u'ž', u'Ÿ',
    };
    QString out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += QChar(b >= 0x80 && b < 0xA0 ? high[b - 0x80] : char16_t(b));
    }
    return out;
}

QString upToNul(QString text) {
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.left(nul);
}

QString utf16(const QByteArray& bytes, bool bigEndian) {
    QString out;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        out += QChar(char16_t(bigEndian ? a << 8 | b : b << 8 | a));
    }
    return out;
}

QString expected(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE"))
        return upToNul(utf16(bytes.mid(2), false));
    if (bytes.startsWith("\xFE\xFF"))
        return upToNul(utf16(bytes.mid(2), true));
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        // What replaces a broken sequence is the window's reader's business.
        const std::optional<std::u32string> codes = utf8(bytes.mid(3));
        if (!codes)
            return LineFile::DecodeFileBytes(bytes);
        return upToNul(QString::fromStdU32String(*codes));
    }
    const std::optional<std::u32string> codes = utf8(bytes);
    return upToNul(codes ? QString::fromStdU32String(*codes) : windows1252(bytes));
}

void check(const QByteArray& bytes) {
    const QString text = InputText::Decode(bytes);
    FUZZ_CHECK(text == expected(bytes),
               Shown(bytes.left(200)) + QStringLiteral(" read as ") + Shown(text.left(200)));
    FUZZ_CHECK(InputText::IsUtf8(bytes) == utf8(bytes).has_value(), Shown(bytes.left(200)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    check(bytes);

    // A text as a Linux editor writes it.
    QString text = TextFromInput(data, size);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    const QByteArray written = text.toUtf8();
    check(written);
    if (!written.startsWith("\xEF\xBB\xBF"))
        FUZZ_CHECK(InputText::Decode(written) == upToNul(text), Shown(text.left(200)));
    return 0;
}
