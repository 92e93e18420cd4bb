#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

class CellGrid;
class TextBox;

// What the results table offers besides the runs: CSV export, clearing and carrying the
// suggestions back into the keyword list.
namespace Results {

// The date in the user's short date pattern with ".", ":", "-" and "/" removed.
QString DateText(const QDate& date);
// The project name with ".", ":", "-", "/" and '"' removed.
QString NamePart(const QString& projectName);

// The results table's header row: "Nummer", "Original-KW", "KW-1" to "KW-10".
const QStringList& HeaderTexts();
// A keyword's row as the table holds it: number, keyword, the first ten suggestions,
// empty cells where there are fewer.
QStringList KeywordRow(qsizetype number, const QString& keyword, const QStringList& suggestions);

// Writes every row of the grid, from the header row to the last row, as a CSV file in the
// code page (Csv), replacing the file atomically.
void SaveGridToCsv(const CellGrid& grid, const QString& path);

// Empties every row and leaves two; column count and widths stay.
void ClearResults(CellGrid& grid);

// The keyword list's whole text becomes the suggestion collection's.
void TransferSuggestions(const TextBox& collection, TextBox& keywords);

} // namespace Results
