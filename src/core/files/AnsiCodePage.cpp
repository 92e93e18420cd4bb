#include "core/files/AnsiCodePage.h"

#include <QList>

#include <array>
#include <unordered_map>

namespace {

// Bytes 0x80..0x9F; the five bytes Windows leaves undefined map to the C1 control
// characters of the same code, as Windows itself does.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

const std::unordered_map<char16_t, char>& reverseHighTable() {
    static const std::unordered_map<char16_t, char> table = [] {
        std::unordered_map<char16_t, char> t;
        for (std::size_t i = 0; i < kHighControls.size(); ++i)
            t.emplace(kHighControls[i], static_cast<char>(0x80 + i));
        return t;
    }();
    return table;
}

// Look-alikes that have no decomposition to build on.
const std::unordered_map<char16_t, char>& bestFitTable() {
    static const std::unordered_map<char16_t, char> table = {
        {0x0110, 'D'},  {0x0111, 'd'},  {0x0126, 'H'}, {0x0127, 'h'},  {0x0131, 'i'},
        {0x013F, 'L'},  {0x0140, 'l'},  {0x0141, 'L'}, {0x0142, 'l'},  {0x0166, 'T'},
        {0x0167, 't'},  {0x0180, 'b'},  {0x0189, 'D'}, {0x0197, 'I'},  {0x019A, 'l'},
        {0x01B6, 'z'},  {0x01E4, 'G'},  {0x01E5, 'g'}, {0x0261, 'g'},  {0x02B9, '\''},
        {0x02BA, '"'},  {0x02BC, '\''}, {0x02C4, '^'}, {0x02C8, '\''}, {0x02CB, '`'},
        {0x02CD, '_'},  {0x2010, '-'},  {0x2011, '-'}, {0x2012, '-'},  {0x2015, '-'},
        {0x2017, '_'},  {0x201B, '\''}, {0x201F, '"'}, {0x2032, '\''}, {0x2033, '"'},
        {0x2035, '`'},  {0x2043, '-'},  {0x2044, '/'}, {0x2212, '-'},  {0x2215, '/'},
        {0x2216, '\\'}, {0x2217, '*'},  {0x2223, '|'}, {0x2236, ':'},  {0x223C, '~'},
        {0x2264, '<'},  {0x2265, '>'},  {0x2303, '^'}, {0x3000, ' '},
    };
    return table;
}

int directByte(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<int>(c);
    if (c > 0xFFFF)
        return -1;
    const auto& high = reverseHighTable();
    auto it = high.find(static_cast<char16_t>(c));
    return it == high.end() ? -1 : static_cast<unsigned char>(it->second);
}

int bestFitByte(char32_t c) {
    if (c <= 0xFFFF) {
        const auto& table = bestFitTable();
        auto it = table.find(static_cast<char16_t>(c));
        if (it != table.end())
            return static_cast<unsigned char>(it->second);
        // General punctuation spaces look like a space.
        if (c >= 0x2000 && c <= 0x200A)
            return ' ';
    }
    // A letter with marks, or a compatibility form (full-width, ligature-free variants):
    // the base character stands in when everything after it is a combining mark.
    QString decomposed = QChar::decomposition(c);
    for (int depth = 0; depth < 4 && !decomposed.isEmpty(); ++depth) {
        const QList<uint> points = decomposed.toUcs4();
        bool onlyMarksAfterBase = true;
        for (qsizetype i = 1; i < points.size(); ++i)
            onlyMarksAfterBase = onlyMarksAfterBase && QChar::isMark(points[i]);
        if (!onlyMarksAfterBase)
            return -1;
        const int byte = directByte(points.front());
        if (byte >= 0 && points.front() >= 0x20)
            return byte;
        decomposed = QChar::decomposition(points.front());
    }
    return -1;
}

} // namespace

namespace AnsiCodePage {

QByteArray Encode(const QString& text) {
    // One byte per character, a surrogate pair included, so the result never outgrows
    // the text's length.
    QByteArray out(text.size(), Qt::Uninitialized);
    char* dst = out.data();
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* end = p + text.size();
    while (p < end) {
        char32_t c = *p++;
        // Most text is ASCII or Latin-1, whose code is its byte.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            *dst++ = static_cast<char>(c);
            continue;
        }
        if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p))
            c = QChar::surrogateToUcs4(static_cast<char16_t>(c), *p++);
        int byte = directByte(c);
        if (byte < 0)
            byte = bestFitByte(c);
        *dst++ = byte < 0 ? '?' : static_cast<char>(byte);
    }
    out.truncate(dst - out.constData());
    return out;
}

QString Decode(const QByteArray& bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* dst = out.data();
    for (char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        *dst++ = (u >= 0x80 && u < 0xA0) ? QChar(kHighControls[u - 0x80]) : QChar(u);
    }
    return out;
}

} // namespace AnsiCodePage
