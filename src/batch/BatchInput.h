#pragma once

#include <QString>
#include <QStringList>

// The keyword list of a batch run.
namespace BatchInput {

// The keyword lines of the file (standard input for an empty path), read as the window
// reads a keyword file, each cut as a text box line is. Throws Failure.
QStringList ReadKeywords(const QString& path);

} // namespace BatchInput
