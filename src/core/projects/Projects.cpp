#include "core/projects/Projects.h"

#include "core/Failure.h"
#include "core/files/LineFile.h"
#include "core/model/TextBox.h"

#include <QSet>

namespace {

// Control characters would cut the message short (NUL) or break it apart; each shows as
// its control picture instead.
QString shownName(const QString& name) {
    QString shown = name;
    for (QChar& c : shown) {
        if (c.unicode() < 0x20)
            c = QChar(0x2400 + c.unicode());
        else if (c.unicode() == 0x7F)
            c = QChar(0x2421);
        else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
                 c == QChar::ParagraphSeparator)
            c = QChar(QChar::ReplacementCharacter);
    }
    return shown;
}

// A line break in a name would split its entry of the project list file in two; no other
// control character belongs in a file name either.
bool holdsControlCharacter(const QString& name) {
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            return true;
    }
    return false;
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
    if (holdsControlCharacter(name)) {
        throw Failure(QStringLiteral("Der Projektname \"%1\" ist als Dateiname nicht zulässig. "
                                     "Er darf keine Zeilenumbrüche, Tabulatoren oder anderen "
                                     "Steuerzeichen enthalten.")
                          .arg(shownName(name)));
    }
}

QStringList LoadProjectList(const QString& appDir) {
    const QString path = ProjectListPath(appDir);
    if (!LineFile::FileExists(path))
        return {};
    return LineFile::LoadList(path);
}

void LoadProjectList(const QString& appDir, ProjectListHolder& list) {
    list.unread = true;
    list.setItems(LoadProjectList(appDir));
    list.unread = false;
}

void StoreProject(const QString& appDir, const QString& name, ProjectListHolder& list,
                  const QString& keywordText) {
    CheckProjectName(name);

    const QString folder = ProjectFolder(appDir);
    if (!LineFile::DirectoryExists(folder))
        LineFile::CreateDir(folder);

    if (list.unread) {
        // The names the file holds never reached the box: written now, the list would
        // hold only this name. Read again, the file either fails as at start, and the run
        // stops here with nothing written, or its names come in now.
        list.setItems(LoadProjectList(appDir));
        list.unread = false;
    }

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
