#pragma once

#include <QString>
#include <QStringList>

// Completion of a typed project name from the project list.
namespace Projects {

struct Completion {
    int item = -1;      // the list entry that matched, -1 for none
    QString text;       // the box's new text
    qsizetype selStart; // the selected, added rest
    qsizetype selLength;
};

// The search text is the text up to the selection start (the whole text without a
// selection) followed by the typed character; the first entry in list order that begins
// with it, ignoring letter case, completes it. Without a match item is -1 and the caller
// inserts the character in the ordinary way.
Completion CompleteName(const QStringList& items, const QString& text, qsizetype selectionStart,
                        bool hasSelection, const QString& typed);

} // namespace Projects
