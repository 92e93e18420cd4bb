// The modifier sets and the level-0 queries they make of a seed.
#include "batch/BatchRun.h"
#include "batch/Modifiers.h"

#include <QTest>

using Modifiers::Set;

Q_DECLARE_METATYPE(Modifiers::Set)

namespace {

QStringList texts(const QList<Modifiers::Query>& queries) {
    QStringList list;
    for (const Modifiers::Query& query : queries)
        list.append(query.text);
    return list;
}

QStringList alphabet() {
    QStringList list;
    for (char c = 'a'; c <= 'z'; ++c)
        list.append(QString(QChar(c)));
    for (char c = '0'; c <= '9'; ++c)
        list.append(QString(QChar(c)));
    return list;
}

} // namespace

class TestModifiers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lists_data();
    void lists();
    void listsAreClean();
    void levelZero_data();
    void levelZero();
    void earlierExpansionComesFirst();
    void isGerman_data();
    void isGerman();
    void parseSets_data();
    void parseSets();
    void readCustom_data();
    void readCustom();
    void names();
};

void TestModifiers::lists_data() {
    QTest::addColumn<Set>("set");
    QTest::addColumn<bool>("german");
    QTest::addColumn<QStringList>("start");
    QTest::addColumn<QStringList>("alsoHolds");

    QTest::newRow("az DE") << Set::Az << true
                           << alphabet() + QStringList{u"ä"_qs, u"ö"_qs, u"ü"_qs, u"ß"_qs}
                           << QStringList{};
    QTest::newRow("az EN") << Set::Az << false << alphabet() << QStringList{};
    QTest::newRow("questions DE") << Set::Questions << true
                                  << QStringList{"wie",  "was", "warum",  "wo",
                                                 "wann", "wer", "welche", "kann"}
                                  << QStringList{"wieso", "weshalb", "woher", "wohin",
                                                 "wozu",  "ist",     "sind",  "gibt es"};
    QTest::newRow("questions EN") << Set::Questions << false
                                  << QStringList{"how",  "what", "why",   "where",
                                                 "when", "who",  "which", "can"}
                                  << QStringList{"are", "is", "will"};
    QTest::newRow("prepositions DE")
        << Set::Prepositions << true
        << QStringList{u"für"_qs, "mit", "ohne", "bei", "nach", "gegen"}
        << QStringList{"in", "zu", "von", "unter"};
    QTest::newRow("prepositions EN")
        << Set::Prepositions << false << QStringList{"for", "with", "without", "near", "to", "from"}
        << QStringList{"like"};
    QTest::newRow("comparisons DE")
        << Set::Comparisons << true << QStringList{"vs", "oder", "und", "wie", "gegen"}
        << QStringList{"versus"};
    QTest::newRow("comparisons EN")
        << Set::Comparisons << false << QStringList{"vs", "or", "and", "like", "versus"}
        << QStringList{};
    QTest::newRow("custom has no list") << Set::Custom << true << QStringList{} << QStringList{};
}

void TestModifiers::lists() {
    QFETCH(Set, set);
    QFETCH(bool, german);
    QFETCH(QStringList, start);
    QFETCH(QStringList, alsoHolds);
    const QStringList list = Modifiers::List(set, german);
    if (set == Set::Az || set == Set::Custom)
        QCOMPARE(list, start);
    else
        QCOMPARE(list.mid(0, start.size()), start);
    for (const QString& modifier : alsoHolds)
        QVERIFY2(list.contains(modifier), qPrintable(modifier));
}

// Every list: lower case, no blank at either end, no repeats, nothing empty.
void TestModifiers::listsAreClean() {
    for (const Set set : Modifiers::Offered()) {
        for (const bool german : {true, false}) {
            const QStringList list = Modifiers::List(set, german);
            QVERIFY(!list.isEmpty());
            QCOMPARE(QSet<QString>(list.begin(), list.end()).size(), list.size());
            for (const QString& modifier : list) {
                QVERIFY2(!modifier.isEmpty() && modifier.trimmed() == modifier &&
                             modifier.toLower() == modifier,
                         qPrintable(modifier));
            }
        }
    }
}

void TestModifiers::levelZero_data() {
    QTest::addColumn<QString>("seed");
    QTest::addColumn<QList<Set>>("sets");
    QTest::addColumn<bool>("german");
    QTest::addColumn<QStringList>("custom");
    QTest::addColumn<QStringList>("start"); // "text|set|modifier"
    QTest::addColumn<qsizetype>("count");

    QTest::newRow("seed alone") << "rote schuhe" << QList<Set>{} << true << QStringList{}
                                << QStringList{"rote schuhe||"} << qsizetype(1);
    QTest::newRow("az after the keyword")
        << "schuhe" << QList<Set>{Set::Az} << true << QStringList{}
        << QStringList{"schuhe||", "schuhe a|az|a", "schuhe b|az|b"} << qsizetype(1 + 40);
    QTest::newRow("questions before it")
        << "schuhe" << QList<Set>{Set::Questions} << true << QStringList{}
        << QStringList{"schuhe||", "wie schuhe|questions|wie", "was schuhe|questions|was"}
        << qsizetype(1 + Modifiers::List(Set::Questions, true).size());
    QTest::newRow("prepositions and comparisons after it, in the sets' order")
        << "schuhe" << QList<Set>{Set::Comparisons, Set::Prepositions} << true << QStringList{}
        << QStringList{"schuhe||", "schuhe vs|comparisons|vs", "schuhe oder|comparisons|oder"}
        << qsizetype(1 + Modifiers::List(Set::Comparisons, true).size() +
                     Modifiers::List(Set::Prepositions, true).size());
    QTest::newRow("English") << "shoes" << QList<Set>{Set::Questions, Set::Prepositions} << false
                             << QStringList{} << QStringList{"shoes||", "how shoes|questions|how"}
                             << qsizetype(1 + Modifiers::List(Set::Questions, false).size() +
                                          Modifiers::List(Set::Prepositions, false).size());
    QTest::newRow("custom: prefix, suffix, infix, plain, twice")
        << "schuhe" << QList<Set>{} << true
        << QStringList{"{} kaufen", u"günstige {}"_qs, u"beste {} für kinder"_qs, "kaufen",
                       "{} oder {}"}
        << QStringList{"schuhe||",
                       "schuhe kaufen|custom|{} kaufen",
                       u"günstige schuhe|custom|günstige {}"_qs,
                       u"beste schuhe für kinder|custom|beste {} für kinder"_qs,
                       "schuhe kaufen|custom|kaufen",
                       "schuhe oder schuhe|custom|{} oder {}"}
        << qsizetype(6);
    QTest::newRow("custom after the sets")
        << "x" << QList<Set>{Set::Comparisons} << false << QStringList{"{}!"}
        << QStringList{"x||", "x vs|comparisons|vs"}
        << qsizetype(2 + Modifiers::List(Set::Comparisons, false).size());
    // A seed with "{}" in it is no template: only the modifier's "{}" is replaced.
    QTest::newRow("braces in the seed")
        << "a{}b" << QList<Set>{} << true << QStringList{"{} c"}
        << QStringList{"a{}b||", "a{}b c|custom|{} c"} << qsizetype(2);
}

void TestModifiers::levelZero() {
    QFETCH(QString, seed);
    QFETCH(QList<Set>, sets);
    QFETCH(bool, german);
    QFETCH(QStringList, custom);
    QFETCH(QStringList, start);
    QFETCH(qsizetype, count);
    const QList<Modifiers::Query> queries = Modifiers::LevelZero(seed, sets, german, custom);
    QCOMPARE(queries.size(), count);
    QStringList shown;
    for (qsizetype i = 0; i < qMin(queries.size(), start.size()); ++i)
        shown.append(queries[i].text + u'|' + queries[i].set + u'|' + queries[i].modifier);
    QCOMPARE(shown, start);
    // The last of a custom list is the file's last line.
    if (!custom.isEmpty())
        QCOMPARE(queries.last().modifier, custom.last());
}

// The batch program's earlier expansion is where the sets begin: its runs ask the same
// queries first.
void TestModifiers::earlierExpansionComesFirst() {
    QStringList earlierAz{"k"};
    for (char c = 'a'; c <= 'z'; ++c)
        earlierAz.append(QStringLiteral("k ") + QChar(c));
    for (char c = '0'; c <= '9'; ++c)
        earlierAz.append(QStringLiteral("k ") + QChar(c));
    const QStringList earlierQuestions[] = {
        {"k", "wie k", "was k", "warum k", "wo k", "wann k", "wer k", "welche k", "kann k"},
        {"k", "how k", "what k", "why k", "where k", "when k", "who k", "which k", "can k"}};
    for (const bool english : {false, true}) {
        const QStringList az = texts(Modifiers::LevelZero("k", {Set::Az}, !english));
        QCOMPARE(az.mid(0, earlierAz.size()), earlierAz);
        const QStringList questions = texts(Modifiers::LevelZero("k", {Set::Questions}, !english));
        QCOMPARE(questions.mid(0, earlierQuestions[english].size()), earlierQuestions[english]);
    }
    QCOMPARE(texts(Modifiers::LevelZero("k", {Set::Az}, false)), earlierAz);
}

void TestModifiers::isGerman_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("german");
    QTest::newRow("DE") << "DE" << true;
    QTest::newRow("de") << "de" << true;
    QTest::newRow("de-AT") << "de-AT" << true;
    QTest::newRow("de_CH") << "de_CH" << true;
    QTest::newRow("EN") << "EN" << false;
    QTest::newRow("fr") << "fr" << false;
    QTest::newRow("pt-BR") << "pt-BR" << false;
    QTest::newRow("dsb (Lower Sorbian)") << "dsb" << false;
    QTest::newRow("d") << "d" << false;
    QTest::newRow("empty") << "" << false;
}

void TestModifiers::isGerman() {
    QFETCH(QString, language);
    QFETCH(bool, german);
    QCOMPARE(Modifiers::IsGerman(language), german);
}

void TestModifiers::parseSets_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<Set>>("sets");
    QTest::addColumn<QString>("error");

    const QString known = QStringLiteral(" (möglich: az, questions, prepositions, comparisons)");
    QTest::newRow("one") << "az" << QList<Set>{Set::Az} << "";
    QTest::newRow("two in order") << "questions,az" << QList<Set>{Set::Questions, Set::Az} << "";
    QTest::newRow("all, any case")
        << "AZ,Questions,prepositions,COMPARISONS"
        << QList<Set>{Set::Az, Set::Questions, Set::Prepositions, Set::Comparisons} << "";
    QTest::newRow("repeat once") << "az,comparisons,az" << QList<Set>{Set::Az, Set::Comparisons}
                                 << "";
    QTest::newRow("unknown") << "az,fragen" << QList<Set>{}
                             << "Unbekannte Modifikatorgruppe: \"fragen\"" + known;
    QTest::newRow("custom comes from a file")
        << "custom" << QList<Set>{} << "Unbekannte Modifikatorgruppe: \"custom\"" + known;
    QTest::newRow("empty") << "" << QList<Set>{} << "Unbekannte Modifikatorgruppe: \"\"" + known;
    QTest::newRow("trailing comma")
        << "az," << QList<Set>{} << "Unbekannte Modifikatorgruppe: \"\"" + known;
    QTest::newRow("space") << "az, questions" << QList<Set>{}
                           << "Unbekannte Modifikatorgruppe: \" questions\"" + known;
}

void TestModifiers::parseSets() {
    QFETCH(QString, text);
    QFETCH(QList<Set>, sets);
    QFETCH(QString, error);
    QString message = QStringLiteral("(unchanged)");
    QCOMPARE(Modifiers::ParseSets(text, &message), sets);
    QCOMPARE(message, error);
}

void TestModifiers::readCustom_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("modifiers");

    QTest::newRow("UTF-8, blank lines skipped")
        << QByteArray("{} kaufen\n\ng\xC3\xBCnstige {}\r\n  \t\nbeste {} f\xC3\xBCr kinder\rkaufen")
        << QStringList{"{} kaufen", u"günstige {}"_qs, u"beste {} für kinder"_qs, "kaufen"};
    QTest::newRow("Windows-1252") << QByteArray("f\xFCr {}\n") << QStringList{u"für {}"_qs};
    QTest::newRow("UTF-8 mark") << QByteArray("\xEF\xBB\xBF{} test\n") << QStringList{"{} test"};
    QTest::newRow("kept as they stand") << QByteArray(" kaufen \n") << QStringList{" kaufen "};
    QTest::newRow("empty file") << QByteArray() << QStringList{};
}

void TestModifiers::readCustom() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, modifiers);
    QCOMPARE(Modifiers::ReadCustom(bytes), modifiers);
}

void TestModifiers::names() {
    const QList<Set> all{Set::Az, Set::Questions, Set::Prepositions, Set::Comparisons, Set::Custom};
    QStringList names, german, english;
    for (const Set set : all) {
        names.append(Modifiers::Name(set));
        german.append(Modifiers::ShownName(set, false));
        english.append(Modifiers::ShownName(set, true));
    }
    QCOMPARE(names, (QStringList{"az", "questions", "prepositions", "comparisons", "custom"}));
    QCOMPARE(german,
             (QStringList{"Alphabet", "Fragen", u"Präpositionen"_qs, "Vergleiche", "Eigene"}));
    QCOMPARE(english,
             (QStringList{"Alphabet", "Questions", "Prepositions", "Comparisons", "Custom"}));
}

QTEST_GUILESS_MAIN(TestModifiers)
#include "test_modifiers.moc"
