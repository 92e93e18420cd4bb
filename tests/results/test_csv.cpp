// The CSV unit: the comma text of a row, the lines and pieces written to a device, and the
// values read back.
#include "core/Failure.h"
#include "core/results/Csv.h"

#include <QBuffer>
#include <QTest>

namespace {

// Takes the first limit bytes, then refuses: a full disk, say.
class FullDevice : public QIODevice {
public:
    // The device opens itself write-only, so a Writer can use it at once; limit is the total
    // number of bytes it will ever accept.
    explicit FullDevice(qint64 limit) : m_limit(limit) { open(QIODevice::WriteOnly); }
    // Holds every byte accepted so far; its size against m_limit decides how much of the next
    // write still fits.
    QByteArray written;

protected:
    // Nothing is ever read from this device, and -1 reports that as a read error.
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        // Accepts only what still fits: with a limit of 10 and 8 bytes taken, a 30-byte write gets
        // 2.
        const qint64 n = qMin(size, m_limit - written.size());
        // Once the limit is reached, -1 reports a write error rather than a write of zero bytes.
        if (n <= 0)
            return -1;
        written.append(data, n);
        return n;
    }

private:
    qint64 m_limit;
};

// Runs the action and returns the message of the Failure it throws, or an empty string when it
// throws none; other exceptions pass through.
QString failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& failure) {
        return failure.message();
    }
    return QString();
}

} // namespace

class TestCsv : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void commaText_data();
    void commaText();
    // Reuses the CommaText rows, so every line that is written is also checked as read back.
    void valuesReadBack_data() { commaText_data(); }
    void valuesReadBack();
    void valuesOfBrokenLines();
    void line_data();
    void line();
    void writerGathersPieces();
    void writerFailsWhenTheDeviceIsFull();
    void decode();
};

// Each row pairs values with the exact line CommaText builds; the rows show that a comma, quote,
// space, tab, line break or a control character from U+0001 to U+001F brings quotes, while NUL,
// DEL, semicolons and characters above that range do not.
void TestCsv::commaText_data() {
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << QStringList{"a", "b", "1"} << "a,b,1";
    // An empty list gives an empty line, while one empty value is written as two quotes so that
    // its line is not empty.
    QTest::newRow("no values") << QStringList() << "";
    QTest::newRow("one empty value") << QStringList{""} << "\"\"";
    QTest::newRow("one value") << QStringList{"a"} << "a";
    // Empty values leave only their commas: n values give n - 1 commas.
    QTest::newRow("two empty values") << QStringList{"", ""} << ",";
    QTest::newRow("five empty values") << QStringList(5, QString()) << ",,,,";
    // A quote inside a value is doubled and the whole value is quoted.
    QTest::newRow("quote doubled") << QStringList{"24\" zoll"} << "\"24\"\" zoll\"";
    QTest::newRow("only quotes") << QStringList{"\"", "\"\""} << "\"\"\"\",\"\"\"\"\"\"";
    QTest::newRow("comma") << QStringList{"a,b", "c"} << "\"a,b\",c";
    QTest::newRow("space") << QStringList{"rote schuhe"} << "\"rote schuhe\"";
    QTest::newRow("leading and trailing spaces") << QStringList{" a", "b "} << "\" a\",\"b \"";
    QTest::newRow("line breaks") << QStringList{"a\r\nb", "c\rd", "e\nf"}
                                 << "\"a\r\nb\",\"c\rd\",\"e\nf\"";
    QTest::newRow("tab") << QStringList{"a\tb"} << "\"a\tb\"";
    QTest::newRow("U+0001") << QStringList{"a\u0001"} << "\"a\u0001\"";
    QTest::newRow("U+001F") << QStringList{"\u001F"} << "\"\u001F\"";
    QTest::newRow("NUL is not quoted")
        << QStringList{QString(QChar(u'\0'))} << QString(QChar(u'\0'));
    QTest::newRow("DEL is not quoted") << QStringList{"a\u007F"} << "a\u007F";
    QTest::newRow("semicolon") << QStringList{"a;b"} << "a;b";
    QTest::newRow("no-break space") << QStringList{"a\u00A0b"} << "a\u00A0b";
    QTest::newRow("above U+00FF") << QStringList{"\u20AC\u2028\U0001F600"}
                                  << "\u20AC\u2028\U0001F600";
    QTest::newRow("apostrophe") << QStringList{"it's"} << "it's";
    // A spreadsheet keeps these as text: a single quote before the value.
    QTest::newRow("formula =") << QStringList{"=1+1", "x"} << "'=1+1,x";
    // The single quote goes in front before quoting is decided, so "+49 30" becomes '+49 30 and is
    // then quoted for its space, while '-1 needs no quotes.
    QTest::newRow("formula + - @")
        << QStringList{"+49 30", "-1", "@SUM(A1)"} << "\"'+49 30\",'-1,'@SUM(A1)";
    // A tab or CR before a formula character also gets the single quote, and the control character
    // makes the value quoted.
    QTest::newRow("formula tab and CR") << QStringList{"\t=1", "\r=1"} << "\"'\t=1\",\"'\r=1\"";
    QTest::newRow("formula with comma")
        << QStringList{"=HYPERLINK(\"x\",\"y\")"} << "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\"";
    // Leading quotes before a formula character get one more quote, which Values removes again on
    // reading.
    QTest::newRow("quote before a formula") << QStringList{"'=1", "''-1"} << "''=1,'''-1";
    // A lone quote, or one before plain text, stays as it is; = inside a value does nothing.
    QTest::newRow("quote alone, inside, after") << QStringList{"'", "a=1", "'a"} << "',a=1,'a";
    QTest::newRow("umlauts") << QStringList{"g\u00FCnstig"} << "g\u00FCnstig";
    // A whole results row: number, keyword, two suggestions and eight empty cells, which leave
    // eight trailing commas.
    QTest::newRow("worked example") << QStringList{"0",
                                                   "monitor 24",
                                                   "monitor 24 zoll",
                                                   "monitor 24\" gebraucht, g\u00FCnstig",
                                                   "",
                                                   "",
                                                   "",
                                                   "",
                                                   "",
                                                   "",
                                                   "",
                                                   ""}
                                    << "0,\"monitor 24\",\"monitor 24 zoll\",\"monitor 24\"\" "
                                       "gebraucht, g\u00FCnstig\",,,,,,,,";
}

void TestCsv::commaText() {
    QFETCH(QStringList, values);
    QFETCH(QString, expected);
    QCOMPARE(Csv::CommaText(values), expected);
}

// What CommaText writes, Values reads back (no values at all and one empty value are the
// same line).
void TestCsv::valuesReadBack() {
    QFETCH(QStringList, values);
    QFETCH(QString, expected);
    // Values cannot tell an empty line from one empty value, so the row with no values has nothing
    // to come back to.
    if (values.isEmpty())
        QSKIP("no values give the line of one empty value");
    // A good line comes back wrapped; Values gives nullopt only for a broken one.
    QCOMPARE(Csv::Values(expected), std::optional<QStringList>(values));
}

void TestCsv::valuesOfBrokenLines() {
    // A quote that is opened and never closed makes the line broken.
    QCOMPARE(Csv::Values(u"a,\"b"), std::nullopt);
    // The doubled quote stands for a quote inside the value, so the value is never closed.
    QCOMPARE(Csv::Values(u"\"a\"\"b"), std::nullopt);
    // Read as spreadsheet programs read them: a quote inside an unquoted value stays.
    QCOMPARE(Csv::Values(u"a\"b,c"), std::optional<QStringList>({"a\"b", "c"}));
    // An empty line reads as one empty value, not as no values.
    QCOMPARE(Csv::Values(u""), std::optional<QStringList>(QStringList{QString()}));
}

void TestCsv::line_data() {
    // Each row gives the bytes Line produces: the comma text in the chosen encoding, followed by
    // CR LF.
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QByteArray>("expected");

    // The trailing empty value leaves a comma just before CR LF.
    const QStringList example{"0", "monitor 24", "monitor 24\" gebraucht, g\u00FCnstig", ""};
    QTest::newRow("worked example, code page")
        << example << false
        << QByteArray("0,\"monitor 24\",\"monitor 24\"\" gebraucht, g\xFCnstig\",\r\n");
    QTest::newRow("worked example, UTF-8")
        << example << true
        << QByteArray("0,\"monitor 24\",\"monitor 24\"\" gebraucht, g\xC3\xBCnstig\",\r\n");
    // Look-alikes of a comma and a quote are written as those: quoted as they are written.
    QTest::newRow("full-width comma, code page")
        << QStringList{"a\uFF0Cb", "c"} << false << QByteArray("\"a,b\",c\r\n");
    // In UTF-8 the full-width comma stays itself and needs no quotes.
    QTest::newRow("full-width comma, UTF-8") << QStringList{"a\uFF0Cb", "c"} << true
                                             << QByteArray("a\xEF\xBC\x8C"
                                                           "b,c\r\n");
    // The double prime is written as a plain quote in the code page and then doubled like any
    // quote.
    QTest::newRow("double prime, code page")
        << QStringList{"24\u02BA"} << false << QByteArray("\"24\"\"\"\r\n");
    // Both characters have a form in the code page, the second as a close letter, so no substitute
    // is written.
    QTest::newRow("no substitute")
        << QStringList{"\u20AC", "\u0142"} << false << QByteArray("\x80,l\r\n");
    // One empty value still gives a line with content, unlike an empty list.
    QTest::newRow("one empty value") << QStringList{""} << false << QByteArray("\"\"\r\n");
}

void TestCsv::line() {
    QFETCH(QStringList, values);
    QFETCH(bool, utf8);
    QFETCH(QByteArray, expected);
    QCOMPARE(Csv::Line(values, utf8 ? Csv::Encoding::Utf8 : Csv::Encoding::Ansi), expected);
}

// A long table goes out in pieces, each ending after a row; the device gets the rows'
// lines one after the other, nothing else, and nothing before flush() for a short table.
void TestCsv::writerGathersPieces() {
    // Both encodings must gather and hand over pieces in the same way.
    for (const Csv::Encoding encoding : {Csv::Encoding::Ansi, Csv::Encoding::Utf8}) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        Csv::Writer writer(buffer, encoding);
        QByteArray expected;
        // 5000 rows are enough for the writer to hand at least one piece to the device before
        // flush, which the check after the loop needs.
        for (int r = 0; r < 5000; ++r) {
            const QStringList row{QString::number(r), QStringLiteral("gr\u00F6\u00DFe %1").arg(r),
                                  QStringLiteral("\"x\", \u20AC"), QString()};
            writer.writeRow(row);
            expected += Csv::Line(row, encoding);
            // After one short row nothing has reached the device yet.
            if (r == 0)
                QCOMPARE(buffer.size(), 0);
        }
        // Some output has arrived, but not all of it, and what has arrived ends on a row boundary.
        QVERIFY(buffer.size() > 0 && buffer.size() < expected.size());
        QVERIFY(buffer.data().endsWith("\r\n"));
        writer.flush();
        // After flush the device holds just the rows' lines in order, with nothing in front of
        // them even in UTF-8.
        QCOMPARE(buffer.data(), expected);
    }

    QBuffer empty;
    empty.open(QIODevice::WriteOnly);
    // A Writer made with only the device, given no rows, writes nothing even on flush.
    Csv::Writer(empty).flush();
    QCOMPARE(empty.size(), 0);
}

void TestCsv::writerFailsWhenTheDeviceIsFull() {
    // Ten bytes cannot hold the row's line, so the device refuses partway through.
    FullDevice device(10);
    Csv::Writer writer(device);
    // writeRow does not throw here; the row is gathered and only flush reaches the device.
    writer.writeRow({"eine Zeile", "die nicht passt"});
    // The failure comes from flush, and its message is checked word for word.
    QCOMPARE(failureOf([&] { writer.flush(); }), QStringLiteral("Stream-Schreibfehler"));
}

void TestCsv::decode() {
    // In the code page each umlaut is one byte, and line breaks pass through unchanged.
    QCOMPARE(Csv::Decode("gr\xF6\xDF"
                         "e\r\n",
                         Csv::Encoding::Ansi),
             std::optional<QString>(QStringLiteral("gr\u00F6\u00DFe\r\n")));
    // UTF-8 input starts with the mark, which Decode drops from the text.
    QCOMPARE(Csv::Decode("\xEF\xBB\xBFgr\xC3\xB6\xC3\x9F"
                         "e",
                         Csv::Encoding::Utf8),
             std::optional<QString>(QStringLiteral("gr\u00F6\u00DFe")));
    // UTF-8 bytes without the mark are refused with nullopt.
    QCOMPARE(Csv::Decode("gr\xC3\xB6\xC3\x9F"
                         "e",
                         Csv::Encoding::Utf8),
             std::nullopt);
    // Mark gives the bytes a UTF-8 file starts with, and nothing for the code page.
    QCOMPARE(Csv::Mark(Csv::Encoding::Utf8), QByteArray("\xEF\xBB\xBF"));
    QCOMPARE(Csv::Mark(Csv::Encoding::Ansi), QByteArray());
}

QTEST_GUILESS_MAIN(TestCsv)

#include "test_csv.moc"
