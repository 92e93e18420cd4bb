#pragma once

#include <QByteArray>
#include <QFont>

// The window's font, Tahoma 8 pt, with the line metrics Windows gives it.
namespace WindowFont {

// Tahoma 8 pt. Where the desktop has no Tahoma, Wine's look-alike is loaded (with
// WithWindowsLineMetrics) if installed, else the closest narrow sans serif stands in.
QFont Tahoma8();

// The font file with the line height Windows measures for it: the OS/2 table's
// usWinAscent and usWinDescent. FreeType takes the typographic metrics where a font asks
// for them, and for an embedded bitmap strike the strike's own line metrics; in Wine's
// Tahoma both are smaller than its accented capitals, so lines, list rows and cells sized
// by them cut the dots off "Ä". Ascender and descender of hhea and of every bitmap strike
// are set to those values, rounded per strike as Windows rounds them. Anything that is
// not a font file of that form comes back unchanged.
QByteArray WithWindowsLineMetrics(const QByteArray& font);

} // namespace WindowFont
