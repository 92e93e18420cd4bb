#include "batch/map/MapModel.h"
#include "batch/map/MapPage.h"
#include "batch/map/MapRows.h"
#include "core/Failure.h"
#include "core/files/AnsiCodePage.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

namespace {

QString fixturePath(const QString& name) {
    return qEnvironmentVariable("SUCHFALKE_SOURCE_DIR") + QStringLiteral("/tests/map/fixtures/") +
           name;
}

QByteArray fixture(const QString& name) {
    QFile file(fixturePath(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// A row as one line: seed|query|set|modifier|depth|parent|suggestion;suggestion
QString shown(const MapRows::QueryRow& row) {
    return QStringList{row.seed,
                       row.query,
                       row.set,
                       row.modifier,
                       QString::number(row.depth),
                       row.parent,
                       row.suggestions.join(u';')}
        .join(u'|');
}

QStringList shown(const QList<MapRows::QueryRow>& rows) {
    QStringList lines;
    for (const MapRows::QueryRow& row : rows)
        lines.append(shown(row));
    return lines;
}

MapRows::QueryRow row(const QString& seed, const QString& query, const QString& set,
                      const QString& modifier, int depth, const QString& parent,
                      const QStringList& suggestions) {
    return MapRows::QueryRow{seed, query, set, modifier, depth, parent, suggestions};
}

QByteArray cp1252(const QString& text) {
    return AnsiCodePage::Encode(text);
}

int suggestionIndex(const MapModel& model, const QString& text) {
    for (qsizetype i = 0; i < model.suggestions().size(); ++i) {
        if (model.suggestions()[i].text == text)
            return int(i);
    }
    return -1;
}

// The sectors of a seed as "key(modifier:s,s;modifier:s)".
QString sectors(const MapModel& model, int seed) {
    QStringList parts;
    for (const MapModel::Sector& sector : model.seeds()[seed].sectors) {
        QStringList spokes;
        for (const MapModel::Spoke& spoke : sector.spokes) {
            QStringList texts;
            for (const int s : spoke.suggestions)
                texts.append(model.suggestions()[s].text);
            spokes.append(spoke.modifier + u':' + texts.join(u','));
        }
        parts.append(sector.key + u'(' + spokes.join(u';') + u')');
    }
    return parts.join(u' ');
}

// The suggestions' texts as the page's script reads them from the data block's queries.
QStringList pageSuggestions(const QJsonObject& data) {
    QStringList texts;
    for (const QJsonValue& query : data.value(QStringLiteral("q")).toArray()) {
        const QString queryText = query.toArray()[4].toString();
        for (const QJsonValue& item : query.toArray()[6].toArray()) {
            if (!item.isString())
                continue;
            const QString text = item.toString();
            if (text.startsWith(QChar(1)))
                texts.append(queryText + text.mid(1));
            else if (text.startsWith(QChar(2)))
                texts.append(text.mid(1));
            else
                texts.append(text);
        }
    }
    return texts;
}

QByteArray dataBlock(const QByteArray& page) {
    const QByteArray open =
        QByteArray("<script type=\"application/json\" id=\"") + MapPage::DataBlockId + "\">";
    const qsizetype start = page.indexOf(open);
    const qsizetype end = page.indexOf("</script>", start);
    if (start < 0 || end < 0)
        return QByteArray();
    return page.mid(start + open.size(), end - start - open.size());
}

} // namespace

class TestMap : public QObject {
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void refuse_data();
    void refuse();
    void sectors_data();
    void sectors();
    void countsAndRanks_data();
    void countsAndRanks();
    void paths_data();
    void paths();
    void pageData();
    void pageEscapes_data();
    void pageEscapes();
    void pagePolicy();
    void pageLanguage();
    void pageGrowsLinearly();
    void writeFailures();
};

void TestMap::read_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("jsonl with provenance")
        << QByteArray(
               R"({"n":0,"keyword":"rote schuhe","suggestions":["rote schuhe damen","rote schuhe herren"],"depth":0,"seed":"rote schuhe","query":"rote schuhe","set":"","modifier":"","parent":""}
{"n":1,"keyword":"rote schuhe a","suggestions":["rote schuhe adidas"],"depth":0,"seed":"rote schuhe","query":"rote schuhe a","set":"az","modifier":"a","parent":""}
{"n":2,"keyword":"rote schuhe damen","suggestions":["rote schuhe damen sale"],"depth":1,"seed":"rote schuhe","query":"rote schuhe damen","set":"","modifier":"","parent":"rote schuhe damen"}
)")
        << QStringList{
               "rote schuhe|rote schuhe|||0||rote schuhe damen;rote schuhe herren",
               "rote schuhe|rote schuhe a|az|a|0||rote schuhe adidas",
               "rote schuhe|rote schuhe damen|||1|rote schuhe damen|rote schuhe damen sale"};
    QTest::newRow("jsonl of before provenance: seeds found through the parents")
        << QByteArray("{\"n\":0,\"keyword\":\"kaffee\",\"suggestions\":[\"kaffee "
                      "maschine\"],\"depth\":0}\r\n"
                      "{\"n\":1,\"keyword\":\"tee\",\"suggestions\":[],\"depth\":0}\r\n"
                      "{\"n\":2,\"keyword\":\"Kaffee  Maschine\",\"suggestions\":[\"kaffee "
                      "maschine test\"],\"depth\":1}\r\n")
        << QStringList{"kaffee|kaffee|||0||kaffee maschine", "tee|tee|||0||",
                       "kaffee|Kaffee  Maschine|||1|Kaffee  Maschine|kaffee maschine test"};
    QTest::newRow("jsonl with a byte-order mark and exact texts")
        << QByteArray("\xEF\xBB\xBF{\"keyword\":\"h&m\",\"suggestions\":[\"h&m "
                      "jacke\",\"zoll 24\\\"\",\"\\u20ac preis\",\"=1+1\"]}\n")
        << QStringList{"h&m|h&m|||0||h&m jacke;zoll 24\";€ preis;=1+1"};
    QTest::newRow("default csv of the batch program (Windows-1252)")
        << cp1252(QStringLiteral("Nummer,Original-KW,KW-1,KW-2,KW-3,KW-4,KW-5,KW-6,KW-7,KW-8,"
                                 "KW-9,KW-10\r\n"
                                 "0,kaffee,\"kaffee mühle\",\"kaffee, \"\"bio\"\"\",,,,,,,,\r\n"
                                 "1,\"kaffee a\",,,,,,,,,,\r\n"))
        << QStringList{"kaffee|kaffee|||0||kaffee mühle;kaffee, \"bio\"",
                       "kaffee a|kaffee a|||0||"};
    QTest::newRow("default csv in UTF-8 with a mark")
        << QByteArray("\xEF\xBB\xBFNummer,Original-KW,KW-1,KW-2,KW-3,KW-4,KW-5,KW-6,KW-7,KW-8,"
                      "KW-9,KW-10\r\n0,\xC5\x82\xC3\xB3\x64\xC5\xBA,\"\xC5\x82\xC3\xB3\x64\xC5\xBA "
                      "hotel\",,,,,,,,,\r\n")
        << QStringList{"łódź|łódź|||0||łódź hotel"};
    QTest::newRow("the window's export, with the table's empty last row")
        << fixture(QStringLiteral("export.csv"))
        << QStringList{"monitor 24|monitor 24|||0||monitor 24 zoll;monitor 24\" gebraucht, günstig",
                       "kaffeemühle|kaffeemühle|||0||kaffeemühle elektrisch;kaffeemühle "
                       "hand;kaffeemühle test;kaffeemühle für espresso",
                       "größe schuhe|größe schuhe|||0||größe schuhe tabelle;größe schuhe kinder",
                       "kaffeemühle|kaffeemühle|||0||kaffeemühle elektrisch;kaffeemühle manuell"};
    QTest::newRow("the window's export with five columns: no extraction ran")
        << QByteArray("Nummer,Original-KW,KW-1,KW-2,KW-3\r\n0,kaffee,,,\r\n")
        << QStringList{"kaffee|kaffee|||0||"};
    QTest::newRow("the window's export of a cleared table")
        << QByteArray(",,,,,,,,,,,\r\n,,,,,,,,,,,\r\n") << QStringList{};
    QTest::newRow("the window's export before any run")
        << QByteArray(",,,,\r\n,,,,\r\n") << QStringList{};
    QTest::newRow("a keyword holding a lone LF, quoted over two lines")
        << QByteArray("Nummer,Original-KW,KW-1,KW-2,KW-3,KW-4,KW-5,KW-6,KW-7,KW-8,KW-9,KW-10\r\n"
                      "0,\"a\nb\",x,,,,,,,,,\r\n1,c,,,,,,,,,,\r\n")
        << QStringList{"a\nb|a\nb|||0||x", "c|c|||0||"};
    QTest::newRow("cells kept from becoming formulas read back as they were")
        << QByteArray("Nummer,Original-KW,KW-1,KW-2,KW-3,KW-4,KW-5,KW-6,KW-7,KW-8,KW-9,KW-10\r\n"
                      "0,'=1+1,'+49,'-x,'@a,\"'\tt\",'abc,'',,,,\r\n")
        << QStringList{"=1+1|=1+1|||0||+49;-x;@a;\tt;'abc;''"};
    QTest::newRow("long csv: one row per suggestion")
        << QByteArray("Seed,Abfrage,Gruppe,Modifikator,Ebene,Rang,Vorschlag\r\n"
                      "rote schuhe,rote schuhe,,,0,1,rote schuhe damen\r\n"
                      "rote schuhe,rote schuhe,,,0,2,rote schuhe herren\r\n"
                      "rote schuhe,wie rote schuhe,questions,wie,0,1,wie rote schuhe putzen\r\n"
                      "rote schuhe,rote schuhe damen,,,1,1,rote schuhe damen sale\r\n"
                      "rote schuhe,rote schuhe,,,0,1,rote schuhe damen\r\n")
        << QStringList{"rote schuhe|rote schuhe|||0||rote schuhe damen;rote schuhe herren",
                       "rote schuhe|wie rote schuhe|questions|wie|0||wie rote schuhe putzen",
                       "rote schuhe|rote schuhe damen|||1|rote schuhe damen|rote schuhe damen "
                       "sale",
                       "rote schuhe|rote schuhe|||0||rote schuhe damen"};
    QTest::newRow("long jsonl")
        << QByteArray(
               R"({"seed":"tee","query":"tee a","set":"az","modifier":"a","depth":0,"rank":1,"suggestion":"tee aldi"}
{"seed":"tee","query":"tee a","set":"az","modifier":"a","depth":0,"rank":2,"suggestion":"tee apotheke"}
{"seed":"tee","query":"tee aldi","set":"","modifier":"","depth":1,"rank":1,"suggestion":"tee aldi preis"}
)")
        << QStringList{"tee|tee a|az|a|0||tee aldi;tee apotheke",
                       "tee|tee aldi|||1|tee aldi|tee aldi preis"};
    QTest::newRow("nothing") << QByteArray() << QStringList{};
    QTest::newRow("blank lines only") << QByteArray("\n \r\n") << QStringList{};
}

void TestMap::read() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, rows);
    QCOMPARE(shown(MapRows::Read(bytes)), rows);
}

void TestMap::refuse_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    const QByteArray header =
        "Nummer,Original-KW,KW-1,KW-2,KW-3,KW-4,KW-5,KW-6,KW-7,KW-8,KW-9,KW-10\r\n";
    const QString unknown = QStringLiteral(
        "unbekanntes Format; erwartet wird eine Ausgabe von suchfalke-batch (jsonl oder csv) "
        "oder ein CSV-Export des Fensters");

    QTest::newRow("plain text") << QByteArray("rote schuhe\nwanderschuhe\n")
                                << QStringLiteral("Zeile 1: ") + unknown;
    QTest::newRow("a spreadsheet of something else")
        << QByteArray("Name;Wert\r\nx;1\r\n") << QStringLiteral("Zeile 1: ") + unknown;
    QTest::newRow("JSON of something else")
        << QByteArray("{\"name\":\"x\"}\n") << QStringLiteral("Zeile 1: ") + unknown;
    QTest::newRow("a broken jsonl line")
        << QByteArray("{\"keyword\":\"a\",\"suggestions\":[]}\n\n{\"keyword\":\"b\",\n")
        << QStringLiteral("Zeile 3: kein gültiges JSON-Objekt");
    QTest::newRow("suggestions that are no list")
        << QByteArray("{\"keyword\":\"a\",\"suggestions\":\"x\"}\n")
        << QStringLiteral("Zeile 1: \"suggestions\" ist keine Liste");
    QTest::newRow("a suggestion that is no text")
        << QByteArray("{\"keyword\":\"a\",\"suggestions\":[\"x\",3]}\n")
        << QStringLiteral("Zeile 1: \"suggestions\" enthält etwas anderes als Text");
    QTest::newRow("no query") << QByteArray("{\"suggestions\":[]}\n")
                              << QStringLiteral("Zeile 1: \"keyword\" fehlt");
    QTest::newRow("a seed that is no text")
        << QByteArray("{\"keyword\":\"a\",\"suggestions\":[],\"seed\":1}\n")
        << QStringLiteral("Zeile 1: \"seed\" ist kein Text");
    QTest::newRow("a depth below 0")
        << QByteArray("{\"keyword\":\"a\",\"suggestions\":[],\"depth\":-1}\n")
        << QStringLiteral("Zeile 1: \"depth\" ist keine ganze Zahl ab 0");
    QTest::newRow("a depth that is no whole number")
        << QByteArray("{\"keyword\":\"a\",\"suggestions\":[],\"depth\":1.5}\n")
        << QStringLiteral("Zeile 1: \"depth\" ist keine ganze Zahl ab 0");
    // Converting such a value to an integer first was undefined behaviour.
    QTest::newRow("a depth beyond every integer")
        << QByteArray("{\"keyword\":\"a\",\"suggestions\":[],\"depth\":1e300}\n")
        << QStringLiteral("Zeile 1: \"depth\" ist keine ganze Zahl ab 0");
    QTest::newRow("a depth far below 0")
        << QByteArray("{\"keyword\":\"a\",\"suggestions\":[],\"depth\":-1e300}\n")
        << QStringLiteral("Zeile 1: \"depth\" ist keine ganze Zahl ab 0");
    QTest::newRow("a quote left open")
        << header + "0,a,b,,,,,,,,,\r\n1,\"c\r\nd,,,,,,,,,,\r\n"
        << QStringLiteral("Zeile 3: ein Anführungszeichen wird nicht geschlossen");
    QTest::newRow("the line after a value over two lines")
        << header + "0,\"a\nb\",,,,,,,,,,\r\nx,b,,,,,,,,,,\r\n"
        << QStringLiteral("Zeile 4: keine Zeile \"Nummer,Original-KW,KW-1,...\"");
    QTest::newRow("more columns than the header")
        << header + "0,a,,,,,,,,,,,\r\n"
        << QStringLiteral("Zeile 2: 13 Spalten, die Kopfzeile hat 12");
    QTest::newRow("a number that is none")
        << header + "eins,a,,,,,,,,,,\r\n"
        << QStringLiteral("Zeile 2: keine Zeile \"Nummer,Original-KW,KW-1,...\"");
    QTest::newRow("content in a cleared export")
        << QByteArray(",,,,\r\n0,a,,,\r\n")
        << QStringLiteral("Zeile 2: Zeile mit Inhalt in einem Export ohne Kopfzeile");
    QTest::newRow("long csv with a rank left out")
        << QByteArray("Seed,Abfrage,Gruppe,Modifikator,Ebene,Rang,Vorschlag\r\n"
                      "a,a,,,0,1,a b\r\na,a,,,0,3,a c\r\n")
        << QStringLiteral("Zeile 3: Rang 3 folgt nicht auf Rang 2 derselben Abfrage");
    QTest::newRow("long csv with a depth that is none")
        << QByteArray("Seed,Abfrage,Gruppe,Modifikator,Ebene,Rang,Vorschlag\r\na,a,,,x,1,a b\r\n")
        << QStringLiteral("Zeile 2: die Ebene \"x\" ist keine Zahl ab 0");
    QTest::newRow("long csv with a rank of 0")
        << QByteArray("Seed,Abfrage,Gruppe,Modifikator,Ebene,Rang,Vorschlag\r\na,a,,,0,0,a b\r\n")
        << QStringLiteral("Zeile 2: der Rang \"0\" ist keine Zahl ab 1");
    QTest::newRow("long csv with a column missing")
        << QByteArray("Seed,Abfrage,Gruppe,Modifikator,Ebene,Rang,Vorschlag\r\na,a,,,0,1\r\n")
        << QStringLiteral("Zeile 2: 6 Spalten, die Kopfzeile hat 7");
    QTest::newRow("long jsonl without its suggestion")
        << QByteArray("{\"seed\":\"a\",\"query\":\"a\",\"rank\":1,\"suggestion\":\"x\"}\n"
                      "{\"seed\":\"a\",\"query\":\"a\",\"rank\":2}\n")
        << QStringLiteral("Zeile 2: \"suggestion\" fehlt");
}

void TestMap::refuse() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    try {
        MapRows::Read(bytes);
        QFAIL("read");
    } catch (const Failure& failure) {
        QCOMPARE(failure.message(), message);
    }
}

void TestMap::sectors_data() {
    QTest::addColumn<QList<MapRows::QueryRow>>("rows");
    QTest::addColumn<QStringList>("expected"); // per seed

    QTest::newRow("every set in its sector, in a fixed order, deeper levels last")
        << QList<MapRows::QueryRow>{
               row("s", "s", "", "", 0, "", {"s 1", "s 2"}),
               row("s", "s a", "az", "a", 0, "", {"s a1", "s 1"}),
               row("s", "s b", "az", "b", 0, "", {"s b1"}),
               row("s", "s vs", "comparisons", "vs", 0, "", {"s vs t"}),
               row("s", "wie s", "questions", "wie", 0, "", {"wie s"}),
               row("s", "s kaufen", "custom", "{} kaufen", 0, "", {"s kaufen online"}),
               row("s", "s marke", "brands", "marke", 0, "", {"s marke x"}),
               row("s", "s 1", "", "", 1, "s 1", {"s 1 x"}),
               row("s", "s 1 x", "", "", 2, "s 1 x", {"s 1 x y"}),
               row("s", "s 2", "", "", 1, "s 2", {"s 2 x"}),
               row("s", "s für", "prepositions", "für", 0, "", {"s für k"}),
           }
        << QStringList{"direct(:s 1,s 2) questions(wie:wie s) prepositions(für:s für k) "
                       "comparisons(vs:s vs t) az(a:s a1;b:s b1) custom({} kaufen:s kaufen online) "
                       "brands(marke:s marke x) further(1:s 1 x,s 2 x;2:s 1 x y)"};
    QTest::newRow("each seed its own wheel; the same suggestion under two seeds twice")
        << QList<MapRows::QueryRow>{row("a", "a", "", "", 0, "", {"x", "a b"}),
                                    row("b", "b", "", "", 0, "", {"x"})}
        << QStringList{"direct(:x,a b)", "direct(:x)"};
    QTest::newRow("a suggestion sits under the first query it came under")
        << QList<MapRows::QueryRow>{row("a", "a b", "az", "b", 0, "", {"a bc"}),
                                    row("a", "a", "", "", 0, "", {"A  BC", "a d"})}
        << QStringList{"direct(:a d) az(b:a bc)"};
    QTest::newRow("an empty suggestion is no suggestion")
        << QList<MapRows::QueryRow>{row("a", "a", "", "", 0, "", {"", "a b", ""})}
        << QStringList{"direct(:a b)"};
    QTest::newRow("a query without suggestions keeps its spoke")
        << QList<MapRows::QueryRow>{row("a", "a", "", "", 0, "", {}),
                                    row("a", "a q", "az", "q", 0, "", {})}
        << QStringList{"direct(:) az(q:)"};
}

void TestMap::sectors() {
    QFETCH(QList<MapRows::QueryRow>, rows);
    QFETCH(QStringList, expected);
    const MapModel model(rows);
    QCOMPARE(model.seeds().size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        QCOMPARE(::sectors(model, int(i)), expected[i]);
}

void TestMap::countsAndRanks_data() {
    QTest::addColumn<QList<MapRows::QueryRow>>("rows");
    QTest::addColumn<QString>("suggestion");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("bestRank");
    QTest::addColumn<QString>("firstQuery");

    const QList<MapRows::QueryRow> small = MapRows::Read(fixture(QStringLiteral("small.jsonl")));
    QTest::newRow("came under two queries")
        << small << "rote schuhe damen" << 2 << 1 << "rote schuhe";
    QTest::newRow("once, third") << small << "rote schuhe kinder" << 1 << 3 << "rote schuhe";
    QTest::newRow("at level 2") << small << "rote schuhe damen sale 39" << 1 << 1
                                << "rote schuhe damen sale";
    const QList<MapRows::QueryRow> spellings{row("a", "a", "", "", 0, "", {"a x", "A  X", "a y"}),
                                             row("a", "a b", "az", "b", 0, "", {"a y", " a X "}),
                                             row("a", "a c", "az", "c", 0, "", {"a z", "a x"})};
    QTest::newRow("two spellings in one reply count once, the first is shown")
        << spellings << "a x" << 3 << 1 << "a";
    QTest::newRow("the best of the ranks") << spellings << "a y" << 2 << 1 << "a";
    QTest::newRow("a rank after an empty suggestion keeps its place")
        << QList<MapRows::QueryRow>{row("a", "a", "", "", 0, "", {"", "a b"})} << "a b" << 1 << 2
        << "a";
}

void TestMap::countsAndRanks() {
    QFETCH(QList<MapRows::QueryRow>, rows);
    QFETCH(QString, suggestion);
    QFETCH(int, count);
    QFETCH(int, bestRank);
    QFETCH(QString, firstQuery);
    const MapModel model(rows);
    const int s = suggestionIndex(model, suggestion);
    QVERIFY(s >= 0);
    QCOMPARE(model.suggestions()[s].count(), count);
    QCOMPARE(model.suggestions()[s].bestRank, bestRank);
    QCOMPARE(model.queries()[model.suggestions()[s].firstQuery].text, firstQuery);
}

void TestMap::paths_data() {
    QTest::addColumn<QList<MapRows::QueryRow>>("rows");
    QTest::addColumn<QString>("suggestion");
    QTest::addColumn<QStringList>("paths");

    const QList<MapRows::QueryRow> small = MapRows::Read(fixture(QStringLiteral("small.jsonl")));
    QTest::newRow("the seed's own suggestion")
        << small << "rote schuhe herren" << QStringList{"rote schuhe > rote schuhe herren"};
    QTest::newRow("through a modifier")
        << small << "wie rote schuhe putzen"
        << QStringList{"rote schuhe > wie rote schuhe > wie rote schuhe putzen"};
    QTest::newRow("both ways it came")
        << small << "rote schuhe damen"
        << QStringList{"rote schuhe > rote schuhe damen",
                       "rote schuhe > rote schuhe a > rote schuhe damen"};
    QTest::newRow("across two levels")
        << small << "rote schuhe damen sale 39"
        << QStringList{"rote schuhe > rote schuhe damen > rote schuhe damen sale > rote schuhe "
                       "damen sale 39"};
    QTest::newRow("a level below a modifier")
        << QList<MapRows::QueryRow>{row("s", "s", "", "", 0, "", {}),
                                    row("s", "wie s", "questions", "wie", 0, "", {"wie s x"}),
                                    row("s", "wie s x", "", "", 1, "wie s x", {"wie s x y"})}
        << "wie s x y" << QStringList{"s > wie s > wie s x > wie s x y"};
    QTest::newRow("a parent of another spelling")
        << QList<MapRows::QueryRow>{row("s", "s", "", "", 0, "", {"S X"}),
                                    row("s", "s x", "", "", 1, "s  x", {"s x y"})}
        << "s x y" << QStringList{"s > s x > s x y"};
    QTest::newRow("a parent the input never showed")
        << QList<MapRows::QueryRow>{row("s", "s q", "", "", 1, "s q", {"s q r"})} << "s q r"
        << QStringList{"s > s q > s q r"};
}

void TestMap::paths() {
    QFETCH(QList<MapRows::QueryRow>, rows);
    QFETCH(QString, suggestion);
    QFETCH(QStringList, paths);
    const MapModel model(rows);
    const int s = suggestionIndex(model, suggestion);
    QVERIFY(s >= 0);
    QStringList found;
    for (const QStringList& path : model.paths(s))
        found.append(path.join(QStringLiteral(" > ")));
    QCOMPARE(found, paths);
}

// The data block of the small fixture's page against the expected file; run with
// SUCHFALKE_UPDATE_EXPECTED=1 to write it anew after a deliberate change.
void TestMap::pageData() {
    const MapModel model(MapRows::Read(fixture(QStringLiteral("small.jsonl"))));
    const QByteArray page = MapPage::Page(model, MapPage::Language::German);
    const QByteArray block = dataBlock(page);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(block, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QJsonObject object = document.object();
    QCOMPARE(object.value("lang").toString(), QStringLiteral("de"));
    QCOMPARE(object.value("t").toObject().value("set.questions").toString(),
             QStringLiteral("Fragen"));
    // One line per seed, query and suggestion, so that a change shows as a readable diff.
    QByteArray shown;
    for (const char* key : {"seeds", "q"}) {
        shown += QByteArray(key) + ":\n";
        for (const QJsonValue& value : object.value(QLatin1StringView(key)).toArray())
            shown += QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact) + "\n";
    }
    const QString expectedFile = fixturePath(QStringLiteral("small.data.json"));
    if (qEnvironmentVariableIsSet("SUCHFALKE_UPDATE_EXPECTED")) {
        QFile out(expectedFile);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(shown);
    }
    QCOMPARE(QString::fromUtf8(shown),
             QString::fromUtf8(fixture(QStringLiteral("small.data.json"))));
    QVERIFY(page.contains("<title>Keyword-Karte: rote schuhe, wanderschuhe</title>"));
    QVERIFY(page.contains("2 Seeds · 12 Abfragen · 29 eindeutige Vorschläge"));
}

void TestMap::pageEscapes_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("end of svg and a script") << QStringLiteral("</svg><script>alert(1)</script>");
    QTest::newRow("end of the data block") << QStringLiteral("</script><script>alert(1)</script>");
    QTest::newRow("an image with a handler") << QStringLiteral("<img src=x onerror=alert(1)>");
    QTest::newRow("out of an attribute") << QStringLiteral("\"><svg onload=alert(1)>");
    QTest::newRow("a comment") << QStringLiteral("<!-- x");
    QTest::newRow("a template name") << QStringLiteral("{{script}}{{data}}{{csp}}");
    QTest::newRow("entities stay text") << QStringLiteral("&lt;b&gt; &amp; &#60;");
    QTest::newRow("line separators") << QStringLiteral("a\u2028b\u2029c");
    QTest::newRow("control characters") << QStringLiteral("a\tb\nc\rd") + QChar(0) + u'e';
    QTest::newRow("outside the BMP") << QStringLiteral("schuhe 👟");
    QTest::newRow("a JSON end") << QStringLiteral("\"]]}]");
    QTest::newRow("the marks of the data's own short form")
        << QString(QChar(1)) + QStringLiteral("a") + QChar(2) + QChar(1);
    QTest::newRow("the other mark") << QString(QChar(2)) + QStringLiteral("b");
}

void TestMap::pageEscapes() {
    QFETCH(QString, text);
    const QList<MapRows::QueryRow> rows{
        row(text, text, "questions", text, 0, "", {text}),
        row(text, text + u'x', "", "", 1, text, {text + u'y', "", text + u'x' + text, text})};
    const MapModel model(rows);
    const QByteArray page = MapPage::Page(model, MapPage::Language::German);
    const QByteArray block = dataBlock(page);
    QVERIFY(!block.isEmpty());
    // Nothing in the data can end the block or open markup.
    QVERIFY(!block.contains('<'));
    QVERIFY(!block.contains('>'));
    QVERIFY(!block.contains('&'));
    QCOMPARE(page.count("<script"), 2);
    QCOMPARE(page.count("</script>"), 2);
    // The page outside the data block is the one any input gives.
    const MapModel plain({row("p", "p", "questions", "p", 0, "", {"p"}),
                          row("p", "px", "", "", 1, "p", {"py", "", "pxp", "p"})});
    QByteArray withoutData = page;
    withoutData.replace(block, "DATA");
    const QByteArray title =
        page.mid(page.indexOf("<title>"), page.indexOf("</title>") - page.indexOf("<title>"));
    withoutData.replace(title, "TITLE");
    QByteArray plainPage = MapPage::Page(plain, MapPage::Language::German);
    plainPage.replace(dataBlock(plainPage), "DATA");
    plainPage.replace(plainPage.mid(plainPage.indexOf("<title>"),
                                    plainPage.indexOf("</title>") - plainPage.indexOf("<title>")),
                      "TITLE");
    QCOMPARE(withoutData, plainPage);
    QVERIFY(!title.mid(7).contains('<'));
    // Every text comes back from the data exactly.
    const QJsonObject data = QJsonDocument::fromJson(block).object();
    QCOMPARE(data.value("seeds").toArray()[0].toArray()[0].toString(), text);
    QCOMPARE(data.value("q").toArray()[0].toArray()[2].toString(), text);
    QCOMPARE(data.value("q").toArray()[0].toArray()[4].toString(), text);
    QCOMPARE(pageSuggestions(data), (QStringList{text, text + u'y', text + u'x' + text}));
}

void TestMap::pagePolicy() {
    const QByteArray page = MapPage::Page(
        MapModel(MapRows::Read(fixture(QStringLiteral("small.jsonl")))), MapPage::Language::German);
    const auto hash = [](QByteArrayView bytes) {
        return "'sha256-" + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toBase64() +
               "'";
    };
    // The one script the page runs is the last element of its body, exactly ours.
    const qsizetype scriptStart = page.lastIndexOf("<script>") + 8;
    const qsizetype scriptEnd = page.indexOf("</script>", scriptStart);
    QCOMPARE(QByteArrayView(page).sliced(scriptStart, scriptEnd - scriptStart), MapPage::Script());
    const qsizetype styleStart = page.indexOf("<style>") + 7;
    const qsizetype styleEnd = page.indexOf("</style>", styleStart);
    QCOMPARE(QByteArrayView(page).sliced(styleStart, styleEnd - styleStart), MapPage::Style());
    const QByteArray policy = MapPage::ContentSecurityPolicy();
    QVERIFY(policy.startsWith("default-src 'none'; "));
    QVERIFY(policy.contains("script-src " + hash(MapPage::Script()) + ";"));
    QVERIFY(policy.contains("style-src " + hash(MapPage::Style()) + ";"));
    QVERIFY(!policy.contains("unsafe"));
    QVERIFY(
        page.contains("<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">"));
    // Our own files could not end their element early.
    QVERIFY(!MapPage::Script().contains("</script"));
    QVERIFY(!MapPage::Style().contains("</style"));
    // Nothing points anywhere else.
    static const QRegularExpression remote(QStringLiteral("(https?:)?//[a-z]"));
    QVERIFY(
        !remote.match(QString::fromUtf8(page).remove(QStringLiteral("http://www.w3.org/2000/svg")))
             .hasMatch());
}

void TestMap::pageLanguage() {
    const MapModel model(MapRows::Read(fixture(QStringLiteral("small.jsonl"))));
    const QByteArray german = MapPage::Page(model, MapPage::Language::German);
    const QByteArray english = MapPage::Page(model, MapPage::Language::English);
    QVERIFY(german.contains("<html lang=\"de\">"));
    QVERIFY(german.contains(">Räder</button>"));
    QVERIFY(english.contains("<html lang=\"en\">"));
    QVERIFY(english.contains(">Wheels</button>"));
    QVERIFY(english.contains("2 seeds · 12 queries · 29 unique suggestions"));
    QVERIFY(english.contains("\"set.further\":\"Further levels\""));
}

// The data is one JSON block: the file grows with the suggestions, not faster.
void TestMap::pageGrowsLinearly() {
    const auto pageSize = [](int queries) {
        QList<MapRows::QueryRow> rows;
        for (int q = 0; q < queries; ++q) {
            QStringList suggestions;
            for (int k = 0; k < 25; ++k)
                suggestions.append(
                    QStringLiteral("schuhe %1 vorschlag %2").arg(q, 5, 10, QChar(u'0')).arg(k, 2));
            rows.append(row(QStringLiteral("seed %1").arg(q / 40, 5, 10, QChar(u'0')),
                            QStringLiteral("schuhe %1").arg(q, 5, 10, QChar(u'0')), "az",
                            QStringLiteral("m%1").arg(q % 40, 2), 0, "", suggestions));
        }
        return double(MapPage::Page(MapModel(rows), MapPage::Language::German).size());
    };
    const double base = pageSize(0);
    const double small = pageSize(40) - base;
    const double large = pageSize(400) - base;
    // The ids in the data gain a digit for ten times the suggestions.
    QVERIFY2(large / small > 9.5 && large / small < 11,
             qPrintable(QStringLiteral("%1 / %2").arg(large).arg(small)));
}

void TestMap::writeFailures() {
    QBuffer readOnly;
    QVERIFY(readOnly.open(QIODevice::ReadOnly));
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
    try {
        MapPage::WriteFromFile(fixture(QStringLiteral("small.jsonl")), MapPage::Language::German,
                               &readOnly);
        QFAIL("written");
    } catch (const Failure& failure) {
        QCOMPARE(failure.message(), QStringLiteral("Stream-Schreibfehler"));
    }
    // Input that is no output writes nothing.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY_THROWS_EXCEPTION(
        Failure, MapPage::WriteFromFile("kein format\n", MapPage::Language::German, &buffer));
    QVERIFY(bytes.isEmpty());
    MapPage::WriteFromFile(fixture(QStringLiteral("export.csv")), MapPage::Language::German,
                           &buffer);
    QVERIFY(bytes.startsWith("<!DOCTYPE html>\n<html lang=\"de\">"));
    QVERIFY(bytes.endsWith("</html>\n"));
}

QTEST_GUILESS_MAIN(TestMap)
#include "test_map.moc"
