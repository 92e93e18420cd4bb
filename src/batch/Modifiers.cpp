#include "batch/Modifiers.h"

#include "core/files/LineFile.h"
#include "core/text/InputText.h"

namespace Modifiers {

namespace {

// The lists the README shows. The first eight questions of each language, and a-z before
// 0-9, are the batch program's earlier expansion, in its order, so that what it asked
// before is asked first still.
const QStringList& germanQuestions() {
    static const QStringList list{
        u"wie"_qs,    u"was"_qs,     u"warum"_qs,   u"wo"_qs,   u"wann"_qs,    u"wer"_qs,
        u"welche"_qs, u"kann"_qs,    u"wieso"_qs,   u"weshalb"_qs, u"woher"_qs, u"wohin"_qs,
        u"wozu"_qs,   u"womit"_qs,   u"welcher"_qs, u"welches"_qs, u"ist"_qs,   u"sind"_qs,
        u"gibt es"_qs, u"darf"_qs,   u"muss"_qs,    u"soll"_qs,    u"wird"_qs};
    return list;
}

const QStringList& englishQuestions() {
    static const QStringList list{u"how"_qs,   u"what"_qs, u"why"_qs,  u"where"_qs,
                                  u"when"_qs,  u"who"_qs,  u"which"_qs, u"can"_qs,
                                  u"are"_qs,   u"is"_qs,   u"will"_qs, u"does"_qs,
                                  u"do"_qs,    u"should"_qs, u"could"_qs, u"would"_qs};
    return list;
}

const QStringList& germanPrepositions() {
    static const QStringList list{u"für"_qs,  u"mit"_qs,    u"ohne"_qs,     u"bei"_qs,
                                  u"nach"_qs, u"gegen"_qs,  u"in"_qs,       u"zu"_qs,
                                  u"von"_qs,  u"unter"_qs,  u"auf"_qs,      u"aus"_qs,
                                  u"über"_qs, u"vor"_qs,    u"neben"_qs,    u"zwischen"_qs,
                                  u"bis"_qs,  u"ab"_qs,     u"statt"_qs};
    return list;
}

const QStringList& englishPrepositions() {
    static const QStringList list{u"for"_qs,   u"with"_qs,  u"without"_qs, u"near"_qs,
                                  u"to"_qs,    u"from"_qs,  u"like"_qs,    u"in"_qs,
                                  u"on"_qs,    u"at"_qs,    u"by"_qs,      u"of"_qs,
                                  u"under"_qs, u"over"_qs,  u"about"_qs,   u"after"_qs,
                                  u"before"_qs, u"into"_qs};
    return list;
}

const QStringList& germanComparisons() {
    static const QStringList list{u"vs"_qs,          u"oder"_qs,        u"und"_qs,
                                  u"wie"_qs,         u"gegen"_qs,       u"versus"_qs,
                                  u"im vergleich zu"_qs, u"unterschied"_qs, u"besser als"_qs,
                                  u"alternative"_qs};
    return list;
}

const QStringList& englishComparisons() {
    static const QStringList list{u"vs"_qs,          u"or"_qs,         u"and"_qs,
                                  u"like"_qs,        u"versus"_qs,     u"compared to"_qs,
                                  u"difference"_qs,  u"better than"_qs, u"alternative"_qs,
                                  u"instead of"_qs};
    return list;
}

QStringList alphabet(bool german) {
    QStringList list;
    for (char c = 'a'; c <= 'z'; ++c)
        list.append(QString(QChar(c)));
    for (char c = '0'; c <= '9'; ++c)
        list.append(QString(QChar(c)));
    if (german)
        list += QStringList{u"ä"_qs, u"ö"_qs, u"ü"_qs, u"ß"_qs};
    return list;
}

} // namespace

const QList<Set>& Offered() {
    static const QList<Set> sets{Set::Az, Set::Questions, Set::Prepositions, Set::Comparisons};
    return sets;
}

QString Name(Set set) {
    switch (set) {
    case Set::Az:
        return QStringLiteral("az");
    case Set::Questions:
        return QStringLiteral("questions");
    case Set::Prepositions:
        return QStringLiteral("prepositions");
    case Set::Comparisons:
        return QStringLiteral("comparisons");
    case Set::Custom:
        break;
    }
    return QStringLiteral("custom");
}

QString ShownName(Set set, bool english) {
    switch (set) {
    case Set::Az:
        return QStringLiteral("Alphabet");
    case Set::Questions:
        return english ? QStringLiteral("Questions") : QStringLiteral("Fragen");
    case Set::Prepositions:
        return english ? QStringLiteral("Prepositions") : u"Präpositionen"_qs;
    case Set::Comparisons:
        return english ? QStringLiteral("Comparisons") : QStringLiteral("Vergleiche");
    case Set::Custom:
        break;
    }
    return english ? QStringLiteral("Custom") : QStringLiteral("Eigene");
}

QList<Set> ParseSets(QStringView commaJoined, QString* error) {
    QList<Set> sets;
    error->clear();
    for (const QStringView name : commaJoined.split(u',')) {
        bool known = false;
        for (const Set set : Offered()) {
            if (name.compare(Name(set), Qt::CaseInsensitive) == 0) {
                known = true;
                if (!sets.contains(set))
                    sets.append(set);
            }
        }
        if (!known) {
            QStringList names;
            for (const Set set : Offered())
                names.append(Name(set));
            *error = QStringLiteral("Unbekannte Modifikatorgruppe: \"%1\" (möglich: %2)")
                         .arg(name.toString(), names.join(QStringLiteral(", ")));
            return {};
        }
    }
    return sets;
}

bool IsGerman(QStringView language) {
    qsizetype end = 0;
    while (end < language.size() && language[end] != u'-' && language[end] != u'_')
        ++end;
    return language.first(end).compare(u"de", Qt::CaseInsensitive) == 0;
}

QStringList List(Set set, bool german) {
    switch (set) {
    case Set::Az:
        return alphabet(german);
    case Set::Questions:
        return german ? germanQuestions() : englishQuestions();
    case Set::Prepositions:
        return german ? germanPrepositions() : englishPrepositions();
    case Set::Comparisons:
        return german ? germanComparisons() : englishComparisons();
    case Set::Custom:
        break;
    }
    return {};
}

bool GoesBefore(Set set) {
    return set == Set::Questions;
}

QStringList ReadCustom(const QByteArray& bytes) {
    QStringList modifiers;
    for (const QString& line : LineFile::SplitListLines(InputText::Decode(bytes))) {
        if (!line.trimmed().isEmpty())
            modifiers.append(line);
    }
    return modifiers;
}

QString Apply(const QString& keyword, Set set, const QString& modifier) {
    if (set == Set::Custom && modifier.contains(QStringLiteral("{}")))
        return QString(modifier).replace(QStringLiteral("{}"), keyword);
    return GoesBefore(set) ? modifier + u' ' + keyword : keyword + u' ' + modifier;
}

QList<Query> LevelZero(const QString& seed, const QList<Set>& sets, bool german,
                       const QStringList& custom) {
    QList<Query> queries{{seed, QString(), QString()}};
    for (const Set set : sets) {
        for (const QString& modifier : List(set, german))
            queries.append({Apply(seed, set, modifier), Name(set), modifier});
    }
    for (const QString& modifier : custom)
        queries.append({Apply(seed, Set::Custom, modifier), Name(Set::Custom), modifier});
    return queries;
}

} // namespace Modifiers
