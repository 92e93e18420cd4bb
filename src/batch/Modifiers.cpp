#include "batch/Modifiers.h"

#include "core/files/LineFile.h"
#include "core/text/InputText.h"

namespace Modifiers {

namespace {

// The lists as the README shows them, joined by ", ". The first eight questions of each
// language, and a-z before 0-9, are the batch program's earlier expansion in its order, so
// that what it asked before is asked first still.
constexpr const char16_t* GermanQuestions =
    u"wie, was, warum, wo, wann, wer, welche, kann, wieso, weshalb, woher, wohin, wozu, "
    u"womit, welcher, welches, ist, sind, gibt es, darf, muss, soll, wird";
constexpr const char16_t* EnglishQuestions =
    u"how, what, why, where, when, who, which, can, are, is, will, does, do, should, could, "
    u"would";
constexpr const char16_t* GermanPrepositions =
    u"für, mit, ohne, bei, nach, gegen, in, zu, von, unter, auf, aus, über, vor, neben, "
    u"zwischen, bis, ab, statt";
constexpr const char16_t* EnglishPrepositions =
    u"for, with, without, near, to, from, like, in, on, at, by, of, under, over, about, after, "
    u"before, into";
constexpr const char16_t* GermanComparisons =
    u"vs, oder, und, wie, gegen, versus, im vergleich zu, unterschied, besser als, alternative";
constexpr const char16_t* EnglishComparisons =
    u"vs, or, and, like, versus, compared to, difference, better than, alternative, instead of";

QStringList split(const char16_t* list) {
    return QString::fromUtf16(list).split(QStringLiteral(", "));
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
        return split(german ? GermanQuestions : EnglishQuestions);
    case Set::Prepositions:
        return split(german ? GermanPrepositions : EnglishPrepositions);
    case Set::Comparisons:
        return split(german ? GermanComparisons : EnglishComparisons);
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
