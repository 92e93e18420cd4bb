#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// The modifier sets that widen a seed keyword into the queries of level 0, and the user's
// own modifiers from a file.
namespace Modifiers {

enum class Set { Az, Questions, Prepositions, Comparisons, Custom };

// The sets offered on the command line, in the order the help shows them (not Custom,
// which comes from a file).
const QList<Set>& Offered();

// "az", "questions", "prepositions", "comparisons", "custom": the name on the command line
// and in the output's "set".
QString Name(Set set);

// The name shown to users: "Alphabet", "Fragen", "Präpositionen", "Vergleiche", "Eigene";
// in English "Alphabet", "Questions", "Prepositions", "Comparisons", "Custom".
QString ShownName(Set set, bool english);

// The sets named in a comma-joined list ("az,questions"; names in any case), in its order,
// each once. An unknown or empty name gives the error message (German) and no sets.
QList<Set> ParseSets(QStringView commaJoined, QString* error);

// The lists follow the request language: German for "de" (any case, also with a region
// such as "de-AT"), English for "en" and every other language.
bool IsGerman(QStringView language);

// A set's modifiers in its language, in the order they are asked (empty for Custom).
QStringList List(Set set, bool german);

// Where a set's modifier goes: questions before the keyword, the others after it.
bool GoesBefore(Set set);

// The user's modifiers from a file's bytes (decoded as the batch input is), one per line;
// lines ending at CR LF, CR or LF; empty and white-space-only lines skipped; the others
// kept as they stand.
QStringList ReadCustom(const QByteArray& bytes);

// The query a modifier makes of a keyword. A custom modifier holding "{}" puts the
// keyword in place of every "{}" ("{} kaufen", "günstige {}", "beste {} für kinder");
// else the modifier follows the keyword after a space. Questions precede it after a space
// ("wie schuhe"), the other sets follow it ("schuhe a", "schuhe für").
QString Apply(const QString& keyword, Set set, const QString& modifier);

struct Query {
    QString text;     // the query as asked
    QString set;      // Name() of the set that made it, empty for the seed itself
    QString modifier; // the modifier (for custom ones the file's line), empty for the seed
};

// The level-0 queries of a seed, in order: the seed itself, then for every chosen set in
// its order each of its modifiers in the language's list, then the custom modifiers in the
// file's order. Repeats are left in: the run drops them by QueryKey, keeping the first.
QList<Query> LevelZero(const QString& seed, const QList<Set>& sets, bool german,
                       const QStringList& custom = {});

} // namespace Modifiers
