#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

class QIODevice;

// The CSV files of the program: the window's export and the batch program's csv output.
// Every row is one line that ends with CR LF; a value is quoted where it holds a double
// quote, a comma or a character from U+0001 to U+0020, and a quote inside is doubled. A
// value that a spreadsheet would take for a formula ("=", "+", "-", "@", tab or CR first)
// is written with a "'" before it (core/text/FormulaCells), and read back without it.
namespace Csv {

// How the text becomes bytes: the ANSI code page (Windows-1252), as every file of the
// window, or UTF-8 after a byte-order mark.
enum class Encoding { Ansi, Utf8 };

// One row's comma text: its values quoted by the rule above and joined by ",". A row of a
// single empty value is written as two double quotes.
QString CommaText(const QStringList& values);

// What a file in the encoding begins with: the UTF-8 byte-order mark, or nothing.
QByteArray Mark(Encoding encoding);

// One row as the file holds it, CR LF included. In the code page the quoting is decided on
// the text as the code page writes it: some of its look-alikes are the very characters
// that need quotes (U+FF0C is written as ",", U+02BA as a double quote).
QByteArray Line(const QStringList& values, Encoding encoding);

// Rows written one after the other into a device, gathered into pieces small enough to
// stay in the cache, so that a long table never needs its whole text at once.
class Writer {
public:
    explicit Writer(QIODevice& device, Encoding encoding = Encoding::Ansi);

    // Fails with "Stream-Schreibfehler" when a piece cannot be written whole.
    void writeRow(const QStringList& values);
    // Writes what is gathered; the device then holds every row.
    void flush();

private:
    QIODevice& m_device;
    Encoding m_encoding;
    QString m_piece;
};

// Reading back what this unit writes.
// The text of a file's bytes; none for UTF-8 bytes that lack the mark.
std::optional<QString> Decode(QByteArrayView bytes, Encoding encoding);

// The records of a text, one after the other: values in double quotes may hold commas, quotes
// (doubled) and line breaks; text after a closing quote is kept, as spreadsheet programs keep
// it. A formula cell's "'" is taken off.
class Reader {
public:
    // Where a record ends outside quotes: at CR LF only (the rows this unit writes), or at
    // CR LF, a lone CR or a lone LF (files from other programs).
    enum class LineEnds { CrLf, Any };

    explicit Reader(QStringView text, LineEnds ends = LineEnds::Any);

    // The next record's values; false at the end of the text, or when a quoted value is not
    // closed (failed() then tells).
    bool next(QStringList& values);
    bool failed() const { return m_failed; }
    // The line, from 1, on which the record last read begins.
    qsizetype line() const { return m_recordLine; }

private:
    QStringView m_text;
    LineEnds m_ends;
    qsizetype m_pos = 0;
    qsizetype m_line = 1;
    qsizetype m_recordLine = 1;
    bool m_failed = false;
};

// The values of one line (without its CR LF); none when a quoted value is not closed.
std::optional<QStringList> Values(QStringView line);

} // namespace Csv
