// The exact text in and out: queries percent-encoded on the wire, references in replies
// decoded, repeats found by their key, the batch input's encoding, formula cells kept as text.
#include "batch/BatchRun.h"
#include "core/analysis/Suggestions.h"
#include "core/model/TextBox.h"
#include "core/net/HttpClient.h"
#include "core/net/HttpWire.h"
#include "core/results/Csv.h"
#include "core/text/FormulaCells.h"
#include "core/text/InputText.h"
#include "core/text/PercentEncoding.h"
#include "core/text/QueryKey.h"
#include "core/text/XmlReferences.h"
#include "support/FakeService.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every toolbar request target starts with this path and the opening of the q parameter; the
// encoded keyword follows it directly, then the language fragment such as "&hl=DE".
const QByteArray PathStart = "/complete/search?output=toolbar&q=";
// The header lines that follow Host in each batch request, each ending in CRLF;
// batchSendsTheSameBytes appends the empty CRLF line that ends the request head.
const QByteArray CommonHeaders = "Accept: text/html, */*\r\n"
                                 "Accept-Encoding: identity\r\n"
                                 "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

// Builds a string of one UTF-16 code unit, so the tables can hold unpaired surrogates, which a
// string literal cannot spell.
QString lone(char16_t unit) {
    return QString(QChar(unit));
}

// Prefers the fixed interpreter path and otherwise takes the first python3 on PATH; an empty
// result means no interpreter, which formulaCellsInSpreadsheets turns into a skip.
QString python() {
    // Debian's own interpreter, where its python3 packages install.
    if (QFileInfo::exists(QStringLiteral("/usr/bin/python3")))
        return QStringLiteral("/usr/bin/python3");
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// Runs a Python script with the arguments; its standard output as JSON, or an empty
// document when it fails.
QJsonDocument runPython(const QString& script, const QStringList& arguments) {
    QProcess process;
    // With -c the script comes first, and the arguments after it become sys.argv[1] onwards in
    // Python.
    process.start(python(), QStringList{QStringLiteral("-c"), script} + arguments);
    // A run past two minutes or a nonzero exit gives a null document; stderr goes to the log so a
    // failed comparison has its cause beside it.
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        qWarning() << process.readAllStandardError();
        return {};
    }
    // Output that is not JSON also parses to a null document, so callers see an empty array
    // whichever way the run failed.
    return QJsonDocument::fromJson(process.readAllStandardOutput());
}

// A non-string element becomes an empty string through toString, so a wrong type shows up as a
// mismatch in the comparison.
QStringList strings(const QJsonArray& array) {
    QStringList list;
    for (const QJsonValue& value : array)
        list.append(value.toString());
    return list;
}

} // namespace

// QtTest calls each _data slot first to fill a table, then runs the matching slot once per row
// with QFETCH reading that row's columns.
class TestText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void queryValue_data();
    void queryValue();
    void requestUrl_data();
    void requestUrl();
    void batchSendsTheSameBytes_data();
    void batchSendsTheSameBytes();
    void references_data();
    void references();
    void extractionDecodesButBufferKeepsReply();
    void queryKey_data();
    void queryKey();
    void inputText_data();
    void inputText();
    void formulaCells_data();
    void formulaCells();
    void formulaCellsRoundTrip();
    void formulaCellsInSpreadsheets();
};

// The rows fix the rules: text goes to UTF-8, every byte outside A-Z a-z 0-9 - . _ ~ becomes %XX
// with capital hex digits, and space alone becomes "+". Because a typed "+" is escaped as %2B, a
// plus and a space stay apart on the wire: "a+ b" gives "a%2B+b".
void TestText::queryValue_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded");

    QTest::newRow("&") << "h&m" << QByteArray("h%26m");
    QTest::newRow("+") << "c++" << QByteArray("c%2B%2B");
    QTest::newRow("%") << "100%" << QByteArray("100%25");
    QTest::newRow("#") << "a#b" << QByteArray("a%23b");
    QTest::newRow("backslash") << "a\\b" << QByteArray("a%5Cb");
    QTest::newRow("umlaut") << u"schön"_qs << QByteArray("sch%C3%B6n");
    QTest::newRow("space") << "rote schuhe" << QByteArray("rote+schuhe");
    // Each space gets its own "+": runs are not collapsed and the ends are not trimmed.
    QTest::newRow("every space a plus") << " a  b " << QByteArray("+a++b+");
    QTest::newRow("typed plus and space") << "a+ b" << QByteArray("a%2B+b");
    QTest::newRow("unreserved") << "AZaz09-._~" << QByteArray("AZaz09-._~");
    QTest::newRow("reserved") << "!*'();:@=$,/?[]"
                              << QByteArray("%21%2A%27%28%29%3B%3A%40%3D%24%2C%2F%3F%5B%5D");
    QTest::newRow("quotes, angles, braces")
        << "\"<>{}|^`" << QByteArray("%22%3C%3E%7B%7D%7C%5E%60");
    QTest::newRow("controls") << "\t\r\n\x7f" << QByteArray("%09%0D%0A%7F");
    QTest::newRow("euro") << u"€"_qs << QByteArray("%E2%82%AC");
    QTest::newRow("emoji") << u"😀"_qs << QByteArray("%F0%9F%98%80");
    QTest::newRow("byte-order mark") << u"\uFEFFx"_qs << QByteArray("%EF%BB%BFx");
    // An unpaired surrogate cannot go into UTF-8, so it becomes the replacement character U+FFFD,
    // written as %EF%BF%BD.
    QTest::newRow("lone high surrogate") << "a" + lone(0xD800) + "b" << QByteArray("a%EF%BF%BDb");
    QTest::newRow("lone low surrogate at the end")
        << "a" + lone(0xDC00) << QByteArray("a%EF%BF%BD");
    // A low surrogate before a high one is no pair, so each unit is replaced on its own, giving
    // two replacement characters.
    QTest::newRow("surrogates the wrong way round")
        << lone(0xDC00) + lone(0xD800) << QByteArray("%EF%BF%BD%EF%BF%BD");
    // The QString holds the NUL, so it does not end the text and is escaped like any other
    // control, as %00.
    QTest::newRow("NUL") << QString("a") + QChar(u'\0') + "b" << QByteArray("a%00b");
    QTest::newRow("empty") << "" << QByteArray("");
}

void TestText::queryValue() {
    QFETCH(QString, text);
    QFETCH(QByteArray, encoded);
    QCOMPARE(PercentEncoding::QueryValue(text), encoded);
}

// The language column already carries its leading "&" and is appended unchanged after the encoded
// keyword.
void TestText::requestUrl_data() {
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("target");

    // Traced: the space in "rote schuhe" becomes "+", so the query reads q=rote+schuhe, followed
    // by &hl=DE.
    QTest::newRow("two words") << "rote schuhe"
                               << "&hl=DE" << false
                               << "http://h.test/complete/search?output=toolbar&q=rote+schuhe&hl=DE"
                               << PathStart + "rote+schuhe&hl=DE";
    QTest::newRow("h&m over TLS") << "h&m"
                                  << "&hl=EN" << true
                                  << "https://h.test/complete/search?output=toolbar&q=h%26m&hl=EN"
                                  << PathStart + "h%26m&hl=EN";
    // The request line keeps the "%" of the encoding as it is, and no backslash is left
    // for the client to turn into "/".
    QTest::newRow("100% a\\b")
        << "100% a\\b"
        << "&hl=DE" << false << "http://h.test/complete/search?output=toolbar&q=100%25+a%5Cb&hl=DE"
        << PathStart + "100%25+a%5Cb&hl=DE";
    QTest::newRow("schön") << u"schön"_qs << "&hl=DE" << false
                           << "http://h.test/complete/search?output=toolbar&q=sch%C3%B6n&hl=DE"
                           << PathStart + "sch%C3%B6n&hl=DE";
}

// Checks both the URL string and the target that Http::TargetFromUrl cuts from it, so an escape
// that survives in the URL but changes once scheme and host are dropped fails the second
// comparison.
void TestText::requestUrl() {
    QFETCH(QString, keyword);
    QFETCH(QString, language);
    QFETCH(bool, https);
    QFETCH(QString, url);
    QFETCH(QByteArray, target);
    const QString built =
        Suggestions::RequestUrl(QStringLiteral("h.test"), keyword, language, https);
    QCOMPARE(built, url);
    QCOMPARE(Http::TargetFromUrl(built).pathAndQuery, target);
}

// The same table as the window's (tests/analysis): both programs ask the same bytes.
void TestText::batchSendsTheSameBytes_data() {
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QByteArray>("query");

    QTest::newRow("h&m") << "h&m" << QByteArray("h%26m");
    QTest::newRow("c++") << "c++" << QByteArray("c%2B%2B");
    QTest::newRow("100%") << "100%" << QByteArray("100%25");
    QTest::newRow("a#b") << "a#b" << QByteArray("a%23b");
    QTest::newRow("a\\b") << "a\\b" << QByteArray("a%5Cb");
    QTest::newRow("schön") << u"schön"_qs << QByteArray("sch%C3%B6n");
    QTest::newRow("rote schuhe") << "rote schuhe" << QByteArray("rote+schuhe");
    // "x" followed by a high surrogate with no low half: the batch path has to replace it just as
    // the encoder does.
    QTest::newRow("lone surrogate") << "x" + lone(0xD83D) << QByteArray("x%EF%BF%BD");
}

void TestText::batchSendsTheSameBytes() {
    QFETCH(QString, keyword);
    QFETCH(QByteArray, query);

    // One queued reply whose suggestions hold XML references, so the same run also checks that
    // BatchRun::Ask decodes what it returns.
    FakeService fake;
    fake.enqueue(FakeService::rawToolbarReply({"h&amp;m jacke", "zoll 24&quot;", "&#8364; preis"}));
    HttpClient client;
    BatchSettings settings;
    // Only the host is set; with the other settings left as they are, the run sends plain HTTP
    // with the "&hl=DE" suffix expected below.
    settings.service.host = fake.hostAndPort();
    const QStringList found = BatchRun::Ask(client, settings, keyword);
    // The whole request head is compared byte for byte: request line, Host with the fake's host
    // and port, the common headers and the empty line. The one-element list also shows that
    // exactly one request was sent.
    QCOMPARE(fake.requests(),
             QList<QByteArray>{"GET " + PathStart + query + "&hl=DE HTTP/1.1\r\nHost: " +
                               fake.hostAndPort().toLatin1() + "\r\n" + CommonHeaders + "\r\n"});
    // The decoded suggestions come back in the order of the reply.
    QCOMPARE(found, (QStringList{"h&m jacke", "zoll 24\"", u"€ preis"_qs}));
}

// Only the five names amp, quot, lt, gt and apos, in lower case, and numeric references &#digits;
// or &#xhex; closed by ";" are decoded; anything else is copied exactly as it stands.
void TestText::references_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");

    QTest::newRow("&amp;") << "h&amp;m jacke"
                           << "h&m jacke";
    QTest::newRow("&quot;") << "zoll 24&quot;"
                            << "zoll 24\"";
    QTest::newRow("decimal") << "&#8364; preis" << u"€ preis"_qs;
    QTest::newRow("hex") << "&#x20AC;&#x20ac;" << u"€€"_qs;
    QTest::newRow("&lt; &gt; &apos;") << "&lt;b&gt; &apos;s"
                                      << "<b> 's";
    // Decoding is a single pass: "&amp;amp;" gives "&amp;", not "&", because the output is never
    // scanned again.
    QTest::newRow("one pass") << "&amp;amp; &#x26;lt;"
                              << "&amp; &lt;";
    QTest::newRow("beyond the BMP") << "&#128512;&#x1F600;" << u"😀😀"_qs;
    QTest::newRow("leading zeros") << "&#0065;&#x0000041;"
                                   << "AA";
    QTest::newRow("tab") << "a&#9;b"
                         << "a\tb";
    // U+10FFFF is the highest value that decodes, and it comes out as a surrogate pair.
    QTest::newRow("highest") << "&#x10FFFF;" << QString::fromUcs4(U"\U0010FFFF", 1);
    QTest::newRow("next to each other") << "&amp;&amp;&lt;"
                                        << "&&<";
    QTest::newRow("no references") << "rote schuhe"
                                   << "rote schuhe";
    QTest::newRow("empty") << ""
                           << "";

    // What is no reference stays as it stands.
    QTest::newRow("lone &") << "a & b &"
                            << "a & b &";
    QTest::newRow("unknown name") << "&nbsp;&euro;"
                                  << "&nbsp;&euro;";
    QTest::newRow("names are case-sensitive") << "&AMP;&Amp;"
                                              << "&AMP;&Amp;";
    QTest::newRow("no ;") << "&amp x &#8364 y &#x20AC"
                          << "&amp x &#8364 y &#x20AC";
    // "&amp" without ";" stays as text, and the scan carries on at the next "&", so the "&amp;"
    // after it still decodes.
    QTest::newRow("no ; then a reference") << "&amp&amp;"
                                           << "&amp&";
    QTest::newRow("empty name") << "&; &#; &#x;"
                                << "&; &#; &#x;";
    // Only a lower-case "x" marks a hex reference.
    QTest::newRow("capital X") << "&#X41;"
                               << "&#X41;";
    QTest::newRow("not digits") << "&#12a; &#x1G; &#-1; &#+1;"
                                << "&#12a; &#x1G; &#-1; &#+1;";
    // Values above U+10FFFF stay as text, including a decimal too large for 64 bits, which must
    // not wrap around into a valid code point.
    QTest::newRow("out of range") << "&#1114112; &#x110000; &#99999999999999999999;"
                                  << "&#1114112; &#x110000; &#99999999999999999999;";
    // Surrogate code points are no characters on their own and stay as written.
    QTest::newRow("surrogates") << "&#xD800; &#55296; &#xDFFF;"
                                << "&#xD800; &#55296; &#xDFFF;";
    // Among the controls in this table, NUL, CR and LF stay as references, while tab, 1, 0x1F and
    // 127 are decoded.
    QTest::newRow("NUL") << "&#0; &#x0; &#00;"
                         << "&#0; &#x0; &#00;";
    QTest::newRow("other controls")
        << "&#1; &#x1F; &#127;" << QString("&#1; &#x1F; ") + QChar(0x7F);
    QTest::newRow("CR and LF") << "a&#13;&#10;b &#xD; &#xA;"
                               << "a&#13;&#10;b &#xD; &#xA;";
    QTest::newRow("non-characters") << "&#xFFFE; &#xFFFF;"
                                    << "&#xFFFE; &#xFFFF;";
    // A space after "&" or "&#" makes the sequence plain text.
    QTest::newRow("space inside") << "& amp; &# 65;"
                                  << "& amp; &# 65;";
}

void TestText::references() {
    QFETCH(QString, text);
    QFETCH(QString, decoded);
    QCOMPARE(XmlReferences::Decoded(text), decoded);
}

// Reformat's output goes into a TextBox and Extract hands each suggestion to the callback. The
// decoded text reaches only the callback; the buffer keeps the reply as it came, references and
// all.
void TestText::extractionDecodesButBufferKeepsReply() {
    // The second value decodes to a quote, "/" and ">", which looks like the end of the element.
    // Since the closer is removed before decoding, decoded text cannot cut the value short.
    const QString reply = QStringLiteral(
        "<CompleteSuggestion><suggestion data=\"h&amp;m &quot;x&quot;\"/></CompleteSuggestion>"
        "<CompleteSuggestion><suggestion data=\"&quot;/&gt;\"/></CompleteSuggestion>");
    TextBox buffer;
    buffer.setText(Suggestions::Reformat(reply));
    const QString kept = buffer.text();
    QStringList found;
    // The lambda is called once per suggestion, in reply order.
    Suggestions::Extract(buffer, [&](const QString& suggestion) { found.append(suggestion); });
    // An escaped quote and ">" are text: the closer is removed before decoding.
    QCOMPARE(found, (QStringList{"h&m \"x\"", "\"/>"}));
    QCOMPARE(buffer.text(), kept);
    QVERIFY(kept.contains(QStringLiteral("h&amp;m &quot;x&quot;")));
}

// Each row lists spellings that must all give the same key: ends trimmed, inner runs of any white
// space (no-break, ideographic and thin spaces included) cut to one space, NFC applied, and case
// folded.
void TestText::queryKey_data() {
    QTest::addColumn<QStringList>("spellings");
    QTest::addColumn<QString>("key");

    QTest::newRow("case and blanks")
        << QStringList{"Schuhe", "schuhe", " schuhe", "schuhe  ", "SCHUHE", "\tschuhe\r\n"}
        << "schuhe";
    QTest::newRow("runs of blanks, Unicode spaces")
        << QStringList{"rote  schuhe",         "rote\tschuhe",          u"rote\u00A0schuhe"_qs,
                       u"rote\u3000schuhe"_qs, u"rote\u2009 schuhe"_qs, " Rote Schuhe "}
        << "rote schuhe";
    // "o" plus a combining diaeresis composes to "ö", so all three spellings give the precomposed
    // key.
    QTest::newRow("NFC") << QStringList{u"schön"_qs, u"scho\u0308n"_qs, u"SCHO\u0308N"_qs}
                         << u"schön"_qs;
    QTest::newRow("capital sharp s") << QStringList{u"STRAẞE"_qs, u"straße"_qs} << u"straße"_qs;
    // Qt's simple folding: "ss" is another query than "ß".
    QTest::newRow("ss stays ss") << QStringList{"STRASSE", "strasse"} << "strasse";
    // Capital sigma and final sigma both fold to the plain small sigma, so all three spellings
    // meet in "κοσμοσ".
    QTest::newRow("final sigma") << QStringList{u"ΚΟΣΜΟΣ"_qs, u"κοσμος"_qs, u"κοσμοσ"_qs}
                                 << u"κοσμοσ"_qs;
    // Text of white space alone, Unicode spaces included, gives the empty key.
    QTest::newRow("white space only is empty")
        << QStringList{"", " ", "   ", "\t", u"\u00A0\u2003"_qs, "\r\n"} << "";
    // Only letters are folded; punctuation such as "&" stays in the key.
    QTest::newRow("inner characters stay") << QStringList{"h&m", "H&M"} << "h&m";
}

// QCOMPARE returns at the first mismatch, so a failure names only the first spelling that gives
// another key.
void TestText::queryKey() {
    QFETCH(QStringList, spellings);
    QFETCH(QString, key);
    for (const QString& spelling : spellings)
        QCOMPARE(QueryKey::Of(spelling), key);
}

// IsUtf8 accepts only well-formed UTF-8: no overlong forms, no encoded surrogates, nothing above
// U+10FFFF, and no cut-off or stray continuation bytes. Otherwise Decode reads the whole input as
// Windows-1252, so one bad byte changes how every line reads.
void TestText::inputText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QString>("text");

    // Empty input counts as UTF-8 and decodes to an empty string.
    QTest::newRow("empty") << QByteArray() << true << "";
    QTest::newRow("ASCII") << QByteArray("rote schuhe\nc++\n") << true << "rote schuhe\nc++\n";
    QTest::newRow("umlauts as UTF-8") << QByteArray("sch\xC3\xB6n gr\xC3\xB6\xC3\x9F"
                                                    "e")
                                      << true << u"schön größe"_qs;
    QTest::newRow("4-byte emoji") << QByteArray("emoji \xF0\x9F\x98\x80") << true << u"emoji 😀"_qs;
    QTest::newRow("highest code point")
        << QByteArray("\xF4\x8F\xBF\xBF") << true << QString::fromUcs4(U"\U0010FFFF", 1);
    QTest::newRow("Windows-1252 umlauts") << QByteArray("sch\xF6n gr\xF6\xDF"
                                                        "e")
                                          << false << u"schön größe"_qs;
    QTest::newRow("Windows-1252 euro") << QByteArray("\x80 preis") << false << u"€ preis"_qs;
    // F6 on its own is not UTF-8, so the whole input goes to Windows-1252, and the valid UTF-8 "ö"
    // in the first line turns into two characters.
    QTest::newRow("one bad byte makes it all Windows-1252")
        << QByteArray("sch\xC3\xB6n\nsch\xF6n") << false << u"schÃ¶n\nschön"_qs;
    QTest::newRow("overlong /") << QByteArray("\xC0\xAF") << false << u"À¯"_qs;
    QTest::newRow("overlong 3 bytes") << QByteArray("\xE0\x80\xAF") << false << u"à€¯"_qs;
    QTest::newRow("overlong NUL") << QByteArray("a\xC0\x80") << false << u"aÀ€"_qs;
    // The bytes of an encoded surrogate are rejected; in Windows-1252 the A0 in the middle is a
    // no-break space.
    QTest::newRow("surrogate in UTF-8") << QByteArray("\xED\xA0\x80") << false << u"í\u00A0€"_qs;
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false << u"ô\u0090€€"_qs;
    QTest::newRow("truncated 2 bytes") << QByteArray("sch\xC3") << false << u"schÃ"_qs;
    QTest::newRow("truncated emoji") << QByteArray("\xF0\x9F\x98") << false << u"ðŸ˜"_qs;
    QTest::newRow("continuation alone") << QByteArray("a\x80"
                                                      "b")
                                        << false << u"a€b"_qs;
    // Windows-1252 text that happens to be UTF-8 reads as UTF-8: "Ã¶" is the bytes of "ö".
    QTest::newRow("Windows-1252 that is UTF-8") << QByteArray("\xC3\xB6") << true << u"ö"_qs;
    // Decoding stops at the first zero byte whichever encoding is chosen, and the bytes after it
    // are dropped.
    QTest::newRow("NUL ends the text") << QByteArray("ab\0cd", 5) << true << "ab";
    QTest::newRow("NUL ends Windows-1252 too") << QByteArray("\xF6\0cd", 4) << false << u"ö"_qs;
    // Byte-order marks as in the window's files.
    QTest::newRow("UTF-8 mark") << QByteArray("\xEF\xBB\xBFsch\xC3\xB6n") << true << u"schön"_qs;
    // After a UTF-8 mark, a bad byte does not switch to Windows-1252: the mark settles the
    // encoding and the byte becomes U+FFFD, while IsUtf8 still reports false.
    QTest::newRow("UTF-8 mark, bad byte after it")
        << QByteArray("\xEF\xBB\xBF\xF6") << false << u"\uFFFD"_qs;
    // A UTF-16 mark makes Decode read two-byte units in the marked byte order and drop the mark;
    // IsUtf8 reports false.
    QTest::newRow("UTF-16 LE mark") << QByteArray("\xFF\xFEs\0\xF6\0", 6) << false << u"sö"_qs;
    QTest::newRow("UTF-16 BE mark") << QByteArray("\xFE\xFF\0s\0\xF6", 6) << false << u"sö"_qs;
}

void TestText::inputText() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, utf8);
    QFETCH(QString, text);
    QCOMPARE(InputText::IsUtf8(bytes), utf8);
    QCOMPARE(InputText::Decode(bytes), text);
}

// A cell gets one "'" in front when it starts with =, +, -, @, tab or CR, or with a run of quotes
// followed by one of these. Every other cell is written unchanged, including those starting with a
// space, LF, a full-width "=" or quotes before plain text.
void TestText::formulaCells_data() {
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("written");

    QTest::newRow("=") << "=1+1"
                       << "'=1+1";
    QTest::newRow("+") << "+49 30 123"
                       << "'+49 30 123";
    QTest::newRow("-") << "-5"
                       << "'-5";
    QTest::newRow("@") << "@SUM(A1)"
                       << "'@SUM(A1)";
    QTest::newRow("tab") << "\t=1"
                         << "'\t=1";
    QTest::newRow("CR") << "\r=1"
                        << "'\r=1";
    QTest::newRow("only =") << "="
                            << "'=";
    QTest::newRow("plain") << "rote schuhe"
                           << "rote schuhe";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("= inside") << "a=b"
                              << "a=b";
    QTest::newRow("space first") << " =1"
                                 << " =1";
    QTest::newRow("LF first") << "\n=1"
                              << "\n=1";
    QTest::newRow("full-width =") << u"＝1"_qs << u"＝1"_qs;
    QTest::newRow("quote alone") << "'"
                                 << "'";
    QTest::newRow("quote, text") << "'s gravenhage"
                                 << "'s gravenhage";
    // A quote before a formula character gets one more, so that it reads back.
    QTest::newRow("quote, =") << "'=1"
                              << "''=1";
    // A run of quotes before a formula character gets one more quote, so Restored removes exactly
    // one and gives back the run.
    QTest::newRow("quotes, -") << "''-x"
                               << "'''-x";
    QTest::newRow("quote, @") << "'@"
                              << "''@";
}

// Each row is checked three ways: Neutralised gives the written form, NeedsQuote is true exactly
// when that form differs from the cell, and Restored turns the written form back into the cell.
void TestText::formulaCells() {
    QFETCH(QString, cell);
    QFETCH(QString, written);
    QCOMPARE(FormulaCells::Neutralised(cell), written);
    QCOMPARE(FormulaCells::NeedsQuote(cell), written != cell);
    QCOMPARE(FormulaCells::Restored(written), cell);
}

// Every cell of quotes and formula characters, up to four long, reads back as it was, and
// no two cells are written alike.
void TestText::formulaCellsRoundTrip() {
    // Nine characters: the quote, every formula character and two plain letters, so quote runs
    // land before, between and after formula characters.
    const QString alphabet = QStringLiteral("'=+-@\t\rax");
    // Starting from the empty cell, each round appends every one-character extension of the
    // previous length, giving 1 + 9 + 81 + 729 + 6561 = 7381 cells.
    QList<QString> cells{QString()};
    for (int length = 1; length <= 4; ++length) {
        // The loop runs over a copy because cells grows inside it.
        const QList<QString> shorter = cells;
        for (const QString& cell : shorter) {
            if (cell.size() == length - 1) {
                for (const QChar c : alphabet)
                    cells.append(cell + c);
            }
        }
    }
    QSet<QString> written;
    for (const QString& cell : cells) {
        const QString out = FormulaCells::Neutralised(cell);
        // No written form may still start a formula by StartsFormula's test; the failure message
        // names the original cell.
        QVERIFY2(!FormulaCells::StartsFormula(out), qPrintable(cell));
        QCOMPARE(FormulaCells::Restored(out), cell);
        written.insert(out);
    }
    // The set is as large as the list only if no two different cells share a written form, which
    // together with the restore check shows that Neutralised loses nothing.
    QCOMPARE(written.size(), cells.size());
}

// A CSV line of written cells, quoted as the export quotes: Python's csv reads back the
// written cells, which restore to the originals; LibreOffice, where it is installed, opens
// every one of them as text, the "'" shown.
void TestText::formulaCellsInSpreadsheets() {
    if (python().isEmpty())
        QSKIP("python3 is missing");
    // Each formula character, quote runs before a formula, and plain text with and without a
    // leading quote.
    const QStringList cells{"=1+1", "+1",  "-1",   "@SUM(1)", "\t=1",
                            "\r=1", "'=1", "''-1", "plain",   "'s"};
    QStringList written;
    for (const QString& cell : cells)
        written.append(FormulaCells::Neutralised(cell));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cells.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The CSV unit neutralises the cells as it writes them.
    file.write((Csv::CommaText(cells) + QStringLiteral("\r\n")).toUtf8());
    file.close();

    // The script prints the first record as a JSON list; newline='' keeps a CR inside a quoted
    // field as part of its cell.
    const QJsonDocument read =
        runPython(QStringLiteral("import csv, json, sys\n"
                                 "print(json.dumps(next(csv.reader(open(sys.argv[1], newline='', "
                                 "encoding='utf-8')))))"),
                  {path});
    // The file must hold the written forms, not the originals: the quotes go through the CSV
    // unchanged.
    QCOMPARE(strings(read.array()), written);
    QStringList restored;
    for (const QString& cell : strings(read.array()))
        restored.append(FormulaCells::Restored(cell));
    QCOMPARE(restored, cells);

    // The checks above run without LibreOffice; only the rest is skipped when it is missing.
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        QSKIP("LibreOffice (soffice) is not installed");
    QProcess office;
    // The profile is put inside the temporary directory, so the conversion runs without the user's
    // own LibreOffice profile and the profile goes away with the directory.
    office.start(soffice,
                 {QStringLiteral("-env:UserInstallation=file://") + dir.filePath("lo"),
                  QStringLiteral("--headless"), QStringLiteral("--infilter=CSV:44,34,76,1"),
                  QStringLiteral("--convert-to"), QStringLiteral("xlsx"),
                  QStringLiteral("--outdir"), dir.path(), path});
    // The conversion writes cells.xlsx next to the CSV, where the script below reads it.
    QVERIFY(office.waitForFinished(180000));
    // For each cell of the first row, the script prints the openpyxl data type and the value with
    // the format's escapes removed.
    const QJsonDocument opened = runPython(
        QStringLiteral("import json, sys, openpyxl\n"
                       "from openpyxl.utils.escape import unescape\n"
                       "row = next(openpyxl.load_workbook(sys.argv[1]).active.iter_rows())\n"
                       "print(json.dumps([[c.data_type, unescape(str(c.value))] for c in row]))"),
        {dir.filePath(QStringLiteral("cells.xlsx"))});
    QVERIFY2(!opened.isNull(), "python3-openpyxl missing, or LibreOffice wrote no workbook");
    QStringList types;
    QStringList values;
    for (const QJsonValue& cell : opened.array()) {
        types.append(cell.toArray()[0].toString());
        values.append(cell.toArray()[1].toString());
    }
    // Type "s" for every cell means none was opened as a number, boolean or formula.
    QCOMPARE(types, QStringList(cells.size(), QStringLiteral("s")));
    // LibreOffice reads a CR inside a field as a line break of its own (LF).
    QStringList shown = written;
    for (QString& cell : shown)
        cell.replace(u'\r', u'\n');
    QCOMPARE(values, shown);
}

QTEST_GUILESS_MAIN(TestText)
#include "test_text.moc"
