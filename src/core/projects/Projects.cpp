#include "core/projects/Projects.h"

#include "core/Failure.h"
#include "core/files/LineFile.h"
#include "core/model/TextBox.h"

#include <QSet>

namespace {

// A NUL would cut the message short in the box; show its control picture instead.
QString shownName(const QString& name) {
    QString shown = name;
    shown.replace(QChar(u'\0'), QChar(u'\u2400'));
    return shown;
}

} // namespace

namespace Projects {

QString ProjectFolder(const QString& appDir) {
    return appDir + QStringLiteral("/projekte/");
}

QString ProjectListPath(const QString& appDir) {
    return appDir + QStringLiteral("/projekte/projekte.txt");
}

QString KeywordFilePath(const QString& appDir, const QString& name) {
    return appDir + QStringLiteral("/projekte/") + name + QStringLiteral(".txt");
}

void RemoveDuplicates(QStringList& list) {
    // The passes leave the first of every group of equal entries, in order; one look-up
    // per entry gives the same list without comparing every pair.
    const qsizetype n = list.size();
    if (n < 2)
        return;
    QSet<QString> seen;
    seen.reserve(n);
    qsizetype kept = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QString& entry = list.at(i);
        if (seen.contains(entry))
            continue;
        seen.insert(entry);
        if (kept != i)
            list[kept] = entry;
        ++kept;
    }
    list.resize(kept);
}

void RemoveDuplicatesByPasses(QStringList& list) {
    const qsizetype n = list.size();
    if (n < 2)
        return;
    // The number of passes is fixed at the start; a pass whose entry has moved past the
    // shrinking end does nothing.
    for (qsizetype i = 0; i <= n - 2; ++i) {
        for (qsizetype j = list.size() - 1; j > i; --j) {
            if (list[j] == list[i])
                list.removeAt(j);
        }
    }
}

void CheckProjectName(const QString& name) {
    // The keyword file of "projekte" would be the project list file itself.
    if (name.compare(QLatin1String("projekte"), Qt::CaseInsensitive) == 0) {
        throw Failure(QStringLiteral("Der Projektname \"%1\" ist nicht zulässig, weil unter "
                                     "diesem Namen die Projektliste gespeichert wird.")
                          .arg(shownName(name)));
    }
    // The name becomes part of a path: it must stay one file name inside the project
    // folder. A backslash is an ordinary character of a file name here.
    if (name.contains(u'/') || name.contains(QChar(u'\0')) || name == QLatin1String(".") ||
        name == QLatin1String("..")) {
        throw Failure(QStringLiteral("Der Projektname \"%1\" ist als Dateiname nicht zulässig. "
                                     "Er darf weder \"/\" noch ein Nullzeichen enthalten und "
                                     "nicht \".\" oder \"..\" lauten.")
                          .arg(shownName(name)));
    }
}

QStringList LoadProjectList(const QString& appDir) {
    const QString path = ProjectListPath(appDir);
    if (!LineFile::FileExists(path))
        return {};
    return LineFile::LoadList(path);
}

void StoreProject(const QString& appDir, const QString& name, ProjectListHolder& list,
                  const QString& keywordText) {
    CheckProjectName(name);

    const QString folder = ProjectFolder(appDir);
    if (!LineFile::DirectoryExists(folder))
        LineFile::CreateDir(folder);

    QStringList items = list.items();
    items.append(name);
    RemoveDuplicates(items);
    // The box holds the name before any file is written, so that it stays in the list
    // when a write fails.
    list.setItems(items);

    LineFile::SaveList(ProjectListPath(appDir), items);
    LineFile::SaveText(KeywordFilePath(appDir, name), keywordText);
}

void LoadProject(const QString& appDir, const QString& name, TextBox& keywords) {
    CheckProjectName(name);
    const QString path = KeywordFilePath(appDir, name);
    if (!LineFile::FileExists(path))
        return;
    keywords.setText(LineFile::LoadText(path));
}

} // namespace Projects
