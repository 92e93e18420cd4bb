#include "core/projects/NameCompletion.h"

namespace Projects {

Completion CompleteName(const QStringList& items, const QString& text, qsizetype selectionStart,
                        bool hasSelection, const QString& typed) {
    const QString search = (hasSelection ? text.left(selectionStart) : text) + typed;
    for (int i = 0; i < items.size(); ++i) {
        const QString& entry = items[i];
        if (entry.startsWith(search, Qt::CaseInsensitive)) {
            const QString rest = entry.mid(search.size());
            return Completion{i, search + rest, search.size(), rest.size()};
        }
    }
    return Completion{-1, QString(), 0, 0};
}

} // namespace Projects
