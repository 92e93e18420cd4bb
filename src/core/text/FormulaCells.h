#pragma once

#include <QString>
#include <QStringView>

// Cells that a spreadsheet would take for a formula, kept as text in CSV the way the OWASP
// guidance on CSV injection describes: a single quote before the cell.
//
// A cell starts a formula when it begins with "=", "+", "-", "@", a tab or a CR. Such a cell
// is written with a "'" before it. So that every cell reads back as it was, a cell made of
// one or more "'" followed by such a character gets one more "'" as well: "'=1" is written
// "''=1". Reading back takes one "'" off a cell that is "'" followed by a cell that would
// have got one. Nothing is ambiguous then; only files written before the rule (where
// "'=1" stood for itself) read back one "'" short.
namespace FormulaCells {

// The cell begins with "=", "+", "-", "@", a tab or a CR.
bool StartsFormula(QStringView cell);

// The cell gets a "'" when written: it starts a formula, or it is "'" followed by one
// that gets a "'".
bool NeedsQuote(QStringView cell);

// The cell as written.
QString Neutralised(const QString& cell);

// The cell as it was, from the cell as written.
QString Restored(const QString& written);

} // namespace FormulaCells
