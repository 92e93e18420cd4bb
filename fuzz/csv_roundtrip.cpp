// The CSV writer checked by reading its bytes back, with a reader of its own (as spreadsheet
// programs read CSV) and with the CSV unit's. A spreadsheet program reads the file in the
// code page it was written in, so every value must come back as the code page holds it:
// the value itself where the code page has all its characters, else with the substitutes.
//
// Input: the first byte chooses the text form; in the text, U+FFFF separates values and
// U+FFFE rows (in the one-byte form, the bytes FF and FE).
#include "core/files/AnsiCodePage.h"
#include "core/results/Csv.h"
#include "core/text/FormulaCells.h"
#include "fuzz/FuzzSupport.h"

#include <QBuffer>

namespace {

using Table = QList<QStringList>;

// RFC 4180 as spreadsheet programs read it: a field that begins with a double quote runs to
// the closing one, with "" for a quote inside; any other field runs to the next comma, taken
// as it stands; rows end at CR LF outside quotes. False for text that is no such CSV.
bool readCsv(const QString& text, Table* table) {
    table->clear();
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        QStringList row;
        for (;;) {
            QString field;
            if (i < n && text[i] == u'"') {
                ++i;
                for (;;) {
                    if (i >= n)
                        return false;
                    if (text[i] == u'"') {
                        if (i + 1 < n && text[i + 1] == u'"') {
                            field += u'"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    field += text[i++];
                }
            } else {
                while (i < n && text[i] != u',' && text[i] != u'\r' && text[i] != u'\n')
                    field += text[i++];
            }
            row.append(field);
            if (i < n && text[i] == u',') {
                ++i;
                continue;
            }
            break;
        }
        if (text.mid(i, 2) != QLatin1String("\r\n"))
            return false;
        i += 2;
        table->append(row);
    }
    return true;
}

// Every character is written as one byte, and a control character or line break never
// stands in for another character.
void checkSubstitute(char32_t c) {
    // Not fromUcs4(), which would take a U+FEFF for a byte-order mark and drop it.
    QString alone;
    if (QChar::requiresSurrogates(c)) {
        alone += QChar(QChar::highSurrogate(c));
        alone += QChar(QChar::lowSurrogate(c));
    } else {
        alone += QChar(char16_t(c));
    }
    const QByteArray encoded = AnsiCodePage::Encode(alone);
    FUZZ_CHECK(encoded.size() == 1, Shown(alone));
    const auto byte = static_cast<unsigned char>(encoded[0]);
    if (AnsiCodePage::Decode(encoded) != alone)
        FUZZ_CHECK(byte >= 0x20, Shown(alone));
}

void checkSubstitutes(const QString& value) {
    for (const char32_t c : value.toUcs4())
        checkSubstitute(c);
}

QString showTable(const Table& table) {
    QString shown;
    for (const QStringList& row : table) {
        QStringList values;
        for (const QString& value : row)
            values.append(QLatin1Char('[') + Shown(value) + QLatin1Char(']'));
        shown += values.join(QLatin1Char(' ')) + QLatin1Char('\n');
    }
    return shown;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;

    const bool oneByte = data[0] % 2 == 1;
    const QString text =
        TextFromBytes(data + 1, size - 1, oneByte ? TextForm::Latin1 : TextForm::Utf16);
    const QChar valueSeparator = oneByte ? QChar(0xFF) : QChar(0xFFFF);
    const QChar rowSeparator = oneByte ? QChar(0xFE) : QChar(0xFFFE);

    Table table;
    qsizetype columns = 1;
    for (const QString& rowText : text.split(rowSeparator).mid(0, 8)) {
        table.append(rowText.split(valueSeparator).mid(0, 64));
        columns = qMax(columns, table.back().size());
    }

    // Rows of the table as the grid holds them: as many values as it has columns. A reader
    // of another author (a spreadsheet) sees a formula cell with a "'" before it; the unit's
    // own reader gives the value back.
    Table expected;
    Table seen;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    Csv::Writer writer(buffer);
    for (qsizetype r = 0; r < table.size(); ++r) {
        table[r].resize(columns);
        QStringList substituted;
        QStringList neutralised;
        for (const QString& value : table[r]) {
            checkSubstitutes(value);
            substituted.append(AnsiCodePage::Decode(AnsiCodePage::Encode(value)));
            neutralised.append(FormulaCells::Neutralised(substituted.back()));
        }
        writer.writeRow(table[r]);
        expected.append(substituted);
        seen.append(neutralised);
    }
    writer.flush();
    const QString read = AnsiCodePage::Decode(buffer.data());

    Table back;
    const bool wellFormed = readCsv(read, &back);
    // Look-alikes of a comma or a quote included: the quoting follows the written text.
    FUZZ_CHECK(wellFormed, Shown(read.left(400)));
    FUZZ_CHECK(back == seen, QStringLiteral("wrote\n") + showTable(table) +
                                     QStringLiteral("read\n") + showTable(back));

    // The unit's own reader, line by line, gives the same where no value holds a CR LF (the
    // unit's readers take CR LF for the end of a row, as the batch program's rows have it).
    for (const QStringList& row : expected) {
        for (const QString& value : row) {
            if (value.contains(QStringLiteral("\r\n")))
                return 0;
        }
    }
    const QStringList lines =
        Csv::Decode(buffer.data(), Csv::Encoding::Ansi)->split(QStringLiteral("\r\n"));
    FUZZ_CHECK(lines.size() == expected.size() + 1 && lines.back().isEmpty(),
               Shown(read.left(400)));
    for (qsizetype r = 0; r < expected.size(); ++r) {
        // A single empty value is written as two quotes and read back as itself.
        const std::optional<QStringList> values = Csv::Values(lines[r]);
        FUZZ_CHECK(values && *values == expected[r], Shown(lines[r]));
    }
    return 0;
}
