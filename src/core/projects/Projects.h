#pragma once

#include <QString>
#include <QStringList>

class TextBox;

// Projects are named keyword lists kept as line files in the folder "projekte" beside
// the program; the names are kept in the project list file in that folder.
namespace Projects {

// The project list as the project name box holds it.
class ProjectListHolder {
public:
    virtual ~ProjectListHolder() = default;
    virtual QStringList items() const = 0;
    // Replaces the items; the typed project name stays as it is.
    virtual void setItems(const QStringList& items) = 0;

    // True while the list file exists but could not be read at start: the items are then
    // not the stored list, and storing them would replace it.
    bool unread = false;
};

QString ProjectFolder(const QString& appDir);                        // appDir + "/projekte/"
QString ProjectListPath(const QString& appDir);                      // .../projekte.txt
QString KeywordFilePath(const QString& appDir, const QString& name); // .../<name>.txt

// Removes every later repeat of an entry in place; the first occurrence keeps its place.
// Entries are equal when their code units are. Linear in the number of entries.
void RemoveDuplicates(QStringList& list);
// The same as its passes read: for every index i of the list at the start, every later
// entry equal to entry i is removed, from the end down. Quadratic; RemoveDuplicates is
// checked against it.
void RemoveDuplicatesByPasses(QStringList& list);

// Fails with a message when the name cannot be used as a project's file name.
void CheckProjectName(const QString& name);

// Start-up: the project list from its file; empty when there is no such file.
QStringList LoadProjectList(const QString& appDir);
// The same into the holder. When the file cannot be read the holder stays empty and
// unread, and the reading error is thrown.
void LoadProjectList(const QString& appDir, ProjectListHolder& list);

// At the start of every run: the name joins the list, repeats go, and the list and the
// keyword text are written to their files. A list left unread at start is read first;
// if it still cannot be read, that error is thrown and nothing is written.
void StoreProject(const QString& appDir, const QString& name, ProjectListHolder& list,
                  const QString& keywordText);

// "Laden": the project's keyword file into the keyword list, when it exists.
void LoadProject(const QString& appDir, const QString& name, TextBox& keywords);

} // namespace Projects
