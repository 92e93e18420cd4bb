#include "gui/widgets/WindowFont.h"

#include <QFile>
#include <QFontDatabase>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <optional>

namespace {

struct Table {
    qsizetype offset;
    qsizetype length;
};

// The table's place in the file, if the directory names it and it lies inside the file.
std::optional<Table> findTable(const QByteArray& font, const char (&tag)[5]) {
    if (font.size() < 12)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const uchar*>(font.constData());
    const quint16 count = qFromBigEndian<quint16>(bytes + 4);
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype entry = 12 + 16 * i;
        if (entry + 16 > font.size())
            return std::nullopt;
        if (std::memcmp(font.constData() + entry, tag, 4) != 0)
            continue;
        const qsizetype offset = qFromBigEndian<quint32>(bytes + entry + 8);
        const qsizetype length = qFromBigEndian<quint32>(bytes + entry + 12);
        if (offset > font.size() || length > font.size() - offset)
            return std::nullopt;
        return Table{offset, length};
    }
    return std::nullopt;
}

quint16 readU16(const QByteArray& font, qsizetype at) {
    return qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(font.constData()) + at);
}

void writeU16(QByteArray& font, qsizetype at, quint16 value) {
    qToBigEndian<quint16>(value, reinterpret_cast<uchar*>(font.data()) + at);
}

} // namespace

namespace WindowFont {

QByteArray WithWindowsLineMetrics(const QByteArray& font) {
    const quint32 version = font.size() >= 4 ? qFromBigEndian<quint32>(font.constData()) : 0;
    if (version != 0x00010000 && version != 0x74727565) // TrueType outlines: 1.0 or "true"
        return font;
    const auto head = findTable(font, "head");
    const auto os2 = findTable(font, "OS/2");
    const auto hhea = findTable(font, "hhea");
    if (!head || head->length < 54 || !os2 || os2->length < 78 || !hhea || hhea->length < 36)
        return font;
    const int unitsPerEm = readU16(font, head->offset + 18);
    const int winAscent = readU16(font, os2->offset + 74);
    const int winDescent = readU16(font, os2->offset + 76);
    if (unitsPerEm == 0 || winAscent > 0x7FFF || winDescent > 0x7FFF)
        return font;

    QByteArray fixed = font;
    // Outlines: hhea's values, no longer the typographic ones (fsSelection bit 7).
    writeU16(fixed, os2->offset + 62, readU16(font, os2->offset + 62) & ~quint16(0x80));
    writeU16(fixed, hhea->offset + 4, quint16(winAscent));
    writeU16(fixed, hhea->offset + 6, quint16(-winDescent));

    // Bitmap strikes: each has its line metrics in pixels, at its own size.
    if (const auto eblc = findTable(font, "EBLC"); eblc && eblc->length >= 8) {
        const auto* bytes = reinterpret_cast<const uchar*>(font.constData()) + eblc->offset;
        const qsizetype strikes = qFromBigEndian<quint32>(bytes + 4);
        for (qsizetype i = 0; i < strikes && 8 + 48 * (i + 1) <= eblc->length; ++i) {
            const qsizetype strike = eblc->offset + 8 + 48 * i;
            const int ppem = uchar(font[strike + 45]);
            const auto pixels = [&](int units) {
                return qBound(0, int(std::lround(double(units) * ppem / unitsPerEm)), 127);
            };
            fixed[strike + 16] = char(pixels(winAscent));
            fixed[strike + 17] = char(-pixels(winDescent));
        }
    }
    return fixed;
}

QFont Tahoma8() {
    static const bool loaded = [] {
        if (QFontDatabase::families().contains(QStringLiteral("Tahoma")))
            return true;
        bool any = false;
        for (const char* file :
             {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
            QFile in(QString::fromLatin1(file));
            if (!in.open(QIODevice::ReadOnly))
                continue;
            any = QFontDatabase::addApplicationFontFromData(WithWindowsLineMetrics(in.readAll())) >=
                      0 ||
                  any;
        }
        QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                                   {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                    QStringLiteral("DejaVu Sans Condensed")});
        return any;
    }();
    Q_UNUSED(loaded);
    return QFont(QStringLiteral("Tahoma"), 8);
}

} // namespace WindowFont
